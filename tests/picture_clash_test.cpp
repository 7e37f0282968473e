// kolbrix, end to end, with inputs that are named like its pictures or that
// a picture name leads to: such a run is refused before anything is made or
// written, every file left as it was; any other name runs as the plain
// three-name run does, byte for byte.
#include "test_support.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string const banner = kolbrix_banner;

// Everything before the refusal: the inputs are read first.
std::string const loaded = banner + "Loading palette ...Done.\nWarning: RAW file is surprisingly small!\n";

std::string picture_name(int block, const char *ext)
{
    char name[16];
    std::snprintf(name, sizeof name, "pic%04d%s", block, ext);
    return name;
}

// Every file and link under a folder: regular files by their content,
// links by what they name, folders as empty entries.
std::map<std::string, bytes> snapshot(const fs::path &folder)
{
    std::map<std::string, bytes> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        std::string const name = fs::relative(entry.path(), folder).generic_string();
        if (entry.is_symlink())
            files[name] = text_bytes("link to " + fs::read_symlink(entry.path()).generic_string());
        else if (entry.is_regular_file())
            files[name] = read_file(entry.path().string());
        else
            files[name] = text_bytes("folder");
    }
    return files;
}

// One case: the inputs' contents put under the names it chooses, in a
// folder of its own, and the names given to the program.
struct Case {
    std::string what;
    std::function<void(const fs::path &folder)> make;  // places the inputs (and links)
    std::vector<std::string> args;
    std::string refusal;  // after "Error: the picture "; empty: runs as the plain run
    std::string out_folder = ".";
    bool png = false;
};

class PictureClashTest : public ::testing::Test {
protected:
    TempDir dir_;
    bytes index_, raw_, pal_;
    std::string plain_out_;
    std::vector<bytes> bmp_, png_;  // the plain run's pictures, without and with --png

    void SetUp() override
    {
        for (int k = 0; k < 2048; ++k) {
            int const entry = k % 89 == 3 ? 1901 : (k * 13) % 500;
            index_.push_back(static_cast<unsigned char>(entry >> 8));
            index_.push_back(static_cast<unsigned char>(entry));
        }
        raw_.assign(118, 0x41);
        bytes const data = pattern_data(500);
        raw_.insert(raw_.end(), data.begin(), data.end());
        for (int i = 0; i < 48; ++i)
            pal_.push_back(static_cast<unsigned char>((i * 7) % 64));
        fs::path const plain = dir_.path() / "plain";
        fs::create_directory(plain);
        put_inputs(plain, "a.idx", "a.raw", "a.pal");
        for (bool png : {false, true}) {
            std::vector<std::string> args = {"a.idx", "a.raw", "a.pal"};
            if (png)
                args.insert(args.begin(), "--png");
            Outcome const got = run(plain, args);
            ASSERT_EQ(got.status, 0) << got.out;
            plain_out_ = got.out;
            for (int b = 0; b < 256; ++b)
                (png ? png_ : bmp_).push_back(read_file((plain / picture_name(b, png ? ".png" : ".bmp")).string()));
        }
    }

    void put_inputs(const fs::path &folder, const std::string &index, const std::string &raw,
                    const std::string &pal) const
    {
        write_file((folder / index).string(), index_);
        write_file((folder / raw).string(), raw_);
        write_file((folder / pal).string(), pal_);
    }

    Outcome run(const fs::path &folder, const std::vector<std::string> &args) const
    {
        return run_program(folder.string(), KOLBRIX_EXE, args, dir_ / "stdout.txt");
    }

    void check(const Case &c, int number)
    {
        fs::path const folder = dir_.path() / ("case" + std::to_string(number));
        fs::create_directory(folder);
        c.make(folder);
        std::map<std::string, bytes> const before = snapshot(folder);
        Outcome const got = run(folder, c.args);
        if (!c.refusal.empty()) {
            EXPECT_EQ(got.out, loaded + "Error: the picture " + c.refusal + "; nothing written.\n") << c.what;
            EXPECT_EQ(got.status, 1) << c.what;
            EXPECT_EQ(snapshot(folder), before) << c.what << ": nothing made, nothing changed";
            return;
        }
        EXPECT_EQ(got.out, plain_out_) << c.what;
        EXPECT_EQ(got.status, 0) << c.what;
        // The pictures as the plain run's, and every other file as it was.
        std::map<std::string, bytes> after = snapshot(folder), others = before;
        for (int b = 0; b < 256; ++b) {
            std::string const name =
                (fs::path(c.out_folder) / picture_name(b, c.png ? ".png" : ".bmp")).lexically_normal().generic_string();
            ASSERT_EQ(after[name], (c.png ? png_ : bmp_)[static_cast<std::size_t>(b)]) << c.what << ": " << name;
            after.erase(name);
            others.erase(name);
        }
        after.erase(c.out_folder);
        others.erase(c.out_folder);
        EXPECT_EQ(after, others) << c.what << ": the pictures and nothing else written";
    }
};

// A picture name as the program forms it: the folder, then the name.
std::string in(const std::string &folder, const std::string &name) { return (fs::path(folder) / name).string(); }

TEST_F(PictureClashTest, InputsThatArePicturesOfTheRunAreRefusedBeforeAnythingIsWritten)
{
    auto inputs = [this](std::string index, std::string raw, std::string pal) {
        return [this, index, raw, pal](const fs::path &folder) { put_inputs(folder, index, raw, pal); };
    };
    std::vector<Case> cases = {
        {"the index named as a picture", inputs("pic0003.bmp", "a.raw", "a.pal"),
         {"pic0003.bmp", "a.raw", "a.pal"}, "pic0003.bmp is the sprite index file pic0003.bmp"},
        {"the RAW file by another spelling", inputs("a.idx", "pic0000.bmp", "a.pal"),
         {"a.idx", "./pic0000.bmp", "a.pal"}, "pic0000.bmp is the RAW image file ./pic0000.bmp"},
        {"two inputs named as pictures: the first picture in block order", inputs("pic0009.bmp", "a.raw", "pic0002.bmp"),
         {"pic0009.bmp", "a.raw", "pic0002.bmp"}, "pic0002.bmp is the PAL file pic0002.bmp"},
        {"--png, the index named as a PNG picture", inputs("pic0010.png", "a.raw", "a.pal"),
         {"--png", "pic0010.png", "a.raw", "a.pal"}, "pic0010.png is the sprite index file pic0010.png"},
        {"-o, the PAL inside the output folder",
         [this](const fs::path &folder) {
             fs::create_directory(folder / "out");
             put_inputs(folder, "a.idx", "a.raw", "out/pic0007.bmp");
         },
         {"-o", "out", "a.idx", "a.raw", "out/pic0007.bmp"},
         in("out", "pic0007.bmp") + " is the PAL file out/pic0007.bmp"},
        {"-o by another path to the current folder",
         [this](const fs::path &folder) {
             fs::create_directory(folder / "sub");
             put_inputs(folder, "pic0042.bmp", "a.raw", "a.pal");
         },
         {"--output", "sub/..", "pic0042.bmp", "a.raw", "a.pal"},
         in("sub/..", "pic0042.bmp") + " is the sprite index file pic0042.bmp"},
        // Not pictures of the run: these run as the plain run does.
        {"the index named as a PNG picture in a BMP run", inputs("pic0003.png", "a.raw", "a.pal"),
         {"pic0003.png", "a.raw", "a.pal"}, ""},
        {"the index named as a BMP picture in a PNG run", inputs("pic0003.bmp", "a.raw", "a.pal"),
         {"pic0003.bmp", "a.raw", "a.pal", "--png"}, "", ".", true},
        {"the index named as a picture, the pictures going elsewhere", inputs("pic0003.bmp", "a.raw", "a.pal"),
         {"-o", "out", "pic0003.bmp", "a.raw", "a.pal"}, "", "out"},
        {"names like pictures' that are none", inputs("pic0256.bmp", "pic003.bmp", "pic0001.bmp.pal"),
         {"pic0256.bmp", "pic003.bmp", "pic0001.bmp.pal"}, ""},
        {"pictures there already, none of them an input",
         [this](const fs::path &folder) {
             put_inputs(folder, "a.idx", "a.raw", "a.pal");
             write_file((folder / "pic0004.bmp").string(), text_bytes("an older picture"));
         },
         {"a.idx", "a.raw", "a.pal"}, ""},
    };
    // Windows' names ignore case: there the upper-case name is picture 3.
    cases.push_back({"the index named as a picture in upper case", inputs("PIC0003.BMP", "a.raw", "a.pal"),
                     {"PIC0003.BMP", "a.raw", "a.pal"},
#if defined(_WIN32)
                     "pic0003.bmp is the sprite index file PIC0003.BMP"
#else
                     ""
#endif
    });
#if !defined(_WIN32)
    // Links: a picture name that leads to an input, through a symbolic
    // link (to it, or to a link to it) or as a hard link of the same file.
    cases.push_back({"a picture linked to the PAL",
                     [this](const fs::path &folder) {
                         put_inputs(folder, "a.idx", "a.raw", "a.pal");
                         fs::create_symlink("a.pal", folder / "pic0255.bmp");
                     },
                     {"a.idx", "a.raw", "a.pal"}, "pic0255.bmp is the PAL file a.pal"});
    cases.push_back({"a PNG picture in the output folder linked through a link to the index",
                     [this](const fs::path &folder) {
                         put_inputs(folder, "a.idx", "a.raw", "a.pal");
                         fs::create_directory(folder / "out");
                         fs::create_symlink("a.idx", folder / "index-link");
                         fs::create_symlink("../index-link", folder / "out" / "pic0001.png");
                     },
                     {"--png", "-o", "out", "a.idx", "a.raw", "a.pal"}, "out/pic0001.png is the sprite index file a.idx"});
    cases.push_back({"a picture that is a hard link of the RAW file",
                     [this](const fs::path &folder) {
                         put_inputs(folder, "a.idx", "a.raw", "a.pal");
                         fs::create_hard_link(folder / "a.raw", folder / "pic0100.bmp");
                     },
                     {"a.idx", "a.raw", "a.pal"}, "pic0100.bmp is the RAW image file a.raw"});
    cases.push_back({"the output folder a link to the inputs' folder",
                     [this](const fs::path &folder) {
                         put_inputs(folder, "a.idx", "a.raw", "pic0128.bmp");
                         fs::create_directory_symlink(".", folder / "here");
                     },
                     {"-o", "here", "a.idx", "a.raw", "pic0128.bmp"}, "here/pic0128.bmp is the PAL file pic0128.bmp"});
#endif
    for (std::size_t i = 0; i < cases.size(); ++i)
        check(cases[i], static_cast<int>(i));
}

}  // namespace
