// kolbrix's options, end to end: every run with options is held against
// the plain three-name run (which the extraction tests hold against the
// model): the same console text, the same pictures, as PNG the same
// indices with entry 255 transparent, and the sheet made of the blocks.
#include "picture.h"
#include "test_support.h"

#include <cstdio>
#include <string>

namespace {

namespace fs = std::filesystem;

// Expected texts are compared in full, so a change to the program's wording has to be made here as
// well. The banner comes before the loading messages and before the too-few-names text, but not
// before the help, the version or an option error.
std::string const banner = kolbrix_banner;

// Used alone for --help and -h, and appended to the error line when an option is refused.
std::string const help =
    "Usage:\n"
    "  kolbrix [options] <indexfile> <rawfile> <palfile>\n"
    "Extracts the 256 sprite blocks of a VG Map graphic as 32 x 16 pictures\n"
    "pic0000.bmp ... pic0255.bmp in the current folder.\n"
    "Options:\n"
    "  --png              write pic0000.png ... pic0255.png, indexed PNG in which\n"
    "                     transparent pixels are transparent\n"
    "  -o, --output DIR   write the pictures (and a relative sheet name) into DIR,\n"
    "                     made when it does not exist\n"
    "  --sheet FILE       also write all blocks as one 512 x 256 sheet of 16 x 16\n"
    "                     blocks (PNG when FILE ends in .png, else BMP)\n"
    "  -j, --jobs N       write the pictures with N threads (1 to 64; default:\n"
    "                     one a core, at most 8)\n"
    "  -h, --help         show this help\n"
    "  -V, --version      show the version\n"
    "  --                 end the options (for a name that starts with -)\n";

// Follows the banner when fewer than three names are left once the options are taken out; unlike
// an option error, it does not bring the full help.
std::string const too_few =
    "Not enought parameters.\nUsage:\n  kolbrix <indexfile> <rawfile> <palfile>\nOutput: pic????.bmp\n";

std::string picture_name(int block, const char *ext = ".bmp")
{
    // "pic0255.bmp" needs 12 bytes with its terminator, so 16 are enough for blocks 0 to 255 and a
    // four-character extension; snprintf would cut a longer name short.
    char name[16];
    std::snprintf(name, sizeof name, "pic%04d%s", block, ext);
    return name;
}

// A set with every colour, blank pixels and out-of-range entries.
class OptionsTest : public ::testing::Test {
protected:
    // Must stay declared before work_, whose initializer uses it. Captured console text goes here,
    // beside work_ and not inside it, so that it does not disturb the counts of files_in.
    TempDir dir_;
    std::string work_ = dir_ / "work";

    // Builds the three input files, makes the plain run, keeps its pictures in memory and deletes
    // them from disk. Each test then starts with just the three inputs in work_. A failed
    // assertion here makes GoogleTest skip the test body, so no test goes on with an incomplete
    // pictures_.
    void SetUp() override
    {
        fs::create_directory(work_);
        bytes index;
        // 2048 entries are eight for each of the 256 blocks. 11 and 600 share no factor, so k * 11
        // % 600 runs through all the entries 0 to 599, while k = 5, 102, 199 and so on get 1900,
        // far beyond the 600 that exist in the data.
        for (int k = 0; k < 2048; ++k) {
            int const entry = k % 97 == 5 ? 1900 : (k * 11) % 600;
            // High byte first: 1900 is stored as 7, 108.
            index.push_back(static_cast<unsigned char>(entry >> 8));
            index.push_back(static_cast<unsigned char>(entry));
        }
        // The pattern data begins at offset 118, after a run of zero bytes.
        bytes raw(118, 0);
        bytes const data = pattern_data(600);
        raw.insert(raw.end(), data.begin(), data.end());
        bytes pal;
        // 48 values from 0 to 63, wrapping at i = 13 (65 becomes 1). As 5 and 64 share no factor,
        // no two of them are equal, so a swapped or shifted colour component shows up in the
        // comparisons.
        for (int i = 0; i < 48; ++i)
            pal.push_back(static_cast<unsigned char>((i * 5) % 64));
        write_file(at("a.idx"), index);
        write_file(at("a.raw"), raw);
        write_file(at("a.pal"), pal);
        reference_ = run({"a.idx", "a.raw", "a.pal"});
        ASSERT_EQ(reference_.status, 0);
        for (int b = 0; b < 256; ++b)
            pictures_.push_back(read_file(at(picture_name(b))));
        // The pictures must go: otherwise a run that wrote nothing could pass on the files left
        // from this one, and the file counts in the tests would be off by 256.
        for (int b = 0; b < 256; ++b)
            fs::remove(at(picture_name(b)));
    }
    // An absolute name replaces work_ here, as the path operator / does; a relative one may
    // contain folders, as in "out/pic0000.png".
    std::string at(const std::string &name) const { return (fs::path(work_) / name).string(); }
    Outcome run(const std::vector<std::string> &args) const
    {
        return run_program(work_, KOLBRIX_EXE, args, dir_ / "stdout.txt");
    }
    // Counts direct entries only, and a folder counts as one whatever it holds.
    std::size_t files_in(const std::string &folder) const
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder))
            ++count;
        return count;
    }

    Outcome reference_;
    std::vector<bytes> pictures_;  // of the three-name run
};

// The indices of a BMP that kolbrix wrote, rows from the top.
bytes bmp_indices(const bytes &bmp, int width, int height)
{
    // The pixels start at 1078, which is 54 bytes of headers plus 256 palette entries of four
    // bytes.
    bytes out(static_cast<std::size_t>(width * height));
    // BMP rows are stored from the bottom up: for a 32 x 16 picture, row 0 is read from 1078 + 15
    // * 32 = 1558. Rows are taken as having no padding, which holds only for widths that are a
    // multiple of four, such as 32 and 512.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[static_cast<std::size_t>(y * width + x)] =
                bmp[static_cast<std::size_t>(1078 + (height - 1 - y) * width + x)];
    return out;
}

// A failed ASSERT leaves only this helper, so the caller's loop goes on to its next picture. The
// name appears in the messages to tell which one failed.
void expect_png_like_bmp(const bytes &png, const bytes &bmp, int width, int height, const std::string &name)
{
    PICTURE got;
    std::string error;
    ASSERT_TRUE(read_png(png, got, error)) << name << ": " << error;
    ASSERT_TRUE(got.indexed) << name;
    EXPECT_EQ(got.width, width) << name;
    EXPECT_EQ(got.height, height) << name;
    EXPECT_EQ(got.indices, bmp_indices(bmp, width, height)) << name;
    ASSERT_EQ(got.palette.size(), 256u) << name;
    for (std::size_t k = 0; k < 256; ++k)  // the BMP's palette is blue, green, red, 0
        ASSERT_EQ(got.palette[k], (std::array<unsigned char, 3>{bmp[54 + 4 * k + 2], bmp[54 + 4 * k + 1], bmp[54 + 4 * k]}))
            << name << " entry " << k;
    // Alpha is 255 (opaque) for entries 0 to 254 and 0 for entry 255 alone.
    bytes transparent_255(256, 255);
    transparent_255[255] = 0;
    EXPECT_EQ(got.palette_alpha, transparent_255) << name;
}

TEST_F(OptionsTest, HelpVersionAndBadOptions)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // Help and version win even when names are missing or already given. A cluster such as -x.idx
    // is reported by its first unknown letter, and a shortened long option by its full name
    // (--vers=1 gives --version). A lone "--" is not counted as a name, so two names after it are
    // still too few.
    std::vector<Case> const cases = {
        {{"--help"}, help, 0},
        {{"-h"}, help, 0},
        {{"--png", "-h", "a.idx"}, help, 0},
        {{"--version"}, "kolbrix 1.0.2.1\n", 0},
        {{"-V"}, "kolbrix 1.0.2.1\n", 0},
        {{"--bogus", "a.idx", "a.raw", "a.pal"}, "Error: unknown option --bogus.\n" + help, 1},
        {{"-x.idx", "a.raw", "a.pal"}, "Error: unknown option -x.\n" + help, 1},
        // Options after the names are options too.
        {{"a.idx", "a.raw", "a.pal", "--bogus"}, "Error: unknown option --bogus.\n" + help, 1},
        {{"a.idx", "a.raw", "a.pal", "-o"}, "Error: -o needs an argument.\n" + help, 1},
        {{"a.idx", "a.raw", "a.pal", "--version"}, "kolbrix 1.0.2.1\n", 0},
        {{"-j", "0", "a.idx", "a.raw", "a.pal"},
         "Error: -j takes a number of jobs from 1 to 64, not 0.\n" + help, 1},
        {{"a.idx", "a.raw", "a.pal", "--jobs=65"},
         "Error: --jobs takes a number of jobs from 1 to 64, not 65.\n" + help, 1},
        {{"-o"}, "Error: -o needs an argument.\n" + help, 1},
        {{"--output"}, "Error: --output needs an argument.\n" + help, 1},
        {{"--png", "--sheet"}, "Error: --sheet needs an argument.\n" + help, 1},
        {{}, banner + too_few, 1},
        {{"--png", "a.idx", "a.raw"}, banner + too_few, 1},
        {{"--", "a.idx", "a.raw"}, banner + too_few, 1},
        {{"-o", "out", "--"}, banner + too_few, 1},
        {{"--png=yes", "a.idx", "a.raw", "a.pal"}, "Error: --png takes no argument.\n" + help, 1},
        {{"a.idx", "a.raw", "a.pal", "--vers=1"}, "Error: --version takes no argument.\n" + help, 1},
    };
    for (const auto &c : cases) {
        Outcome const got = run(c.args);
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        EXPECT_EQ(got.out, c.out) << line;
        EXPECT_EQ(got.status, c.status) << line;
    }
    // Checked once after all the cases, as none of them may leave anything behind, not even the
    // folder out of the case "-o out --".
    EXPECT_EQ(files_in(work_), 3u) << "no picture and no folder made";
}

// A sheet that would be written over one of the inputs or over a picture of
// the same run is refused before any picture is written.
TEST_F(OptionsTest, ASheetOverAnInputOrAPictureIsRefused)
{
    // The refusal comes after the inputs are loaded, so these messages precede the error. The
    // small test RAW file brings the warning.
    std::string const loaded = banner + "Loading palette ...Done.\nWarning: RAW file is surprisingly small!\n";
    struct Case {
        std::vector<std::string> options;
        std::string said;  // after "the sheet "
    };
    // The clash is found by which file is meant, not by spelling: ./a.idx is still a.idx. The last
    // case needs both options applied first, since pic0255.png is a picture only with --png and
    // lies in out only through -o. fs::path gives the separator of the platform.
    std::vector<Case> cases = {
        {{"--sheet", "a.raw"}, "a.raw is the RAW image file a.raw"},
        {{"--sheet", "./a.idx"}, "./a.idx is the sprite index file a.idx"},
        {{"--sheet", "pic0000.bmp"}, "pic0000.bmp is the picture of block 0, pic0000.bmp"},
        {{"-o", "out", "--png", "--sheet", "pic0255.png"},
         (fs::path("out") / "pic0255.png").string() + " is the picture of block 255, " +
             (fs::path("out") / "pic0255.png").string()},
    };
#if !defined(_WIN32)
    // The link's own name clashes with nothing; only following it leads to the PAL file. It is
    // made before files_before is counted, so it is part of that count.
    fs::create_symlink("a.pal", at("palette-link.bmp"));
    cases.push_back({{"--sheet", "palette-link.bmp"}, "palette-link.bmp is the PAL file a.pal"});
#endif
    std::vector<bytes> const inputs = {read_file(at("a.idx")), read_file(at("a.raw")), read_file(at("a.pal"))};
    std::size_t const files_before = files_in(work_);
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"a.idx", "a.raw", "a.pal"});
        Outcome const got = run(args);
        EXPECT_EQ(got.out, loaded + "Error: the sheet " + c.said + "; nothing written.\n");
        EXPECT_EQ(got.status, 1);
        // This also shows that the folder out is not left behind by the case with -o.
        EXPECT_EQ(files_in(work_), files_before) << "no picture written";
    }
    EXPECT_EQ((std::vector<bytes>{read_file(at("a.idx")), read_file(at("a.raw")), read_file(at("a.pal"))}), inputs);
}

#if !defined(_WIN32)
// With POSIXLY_CORRECT set, options after the names still work (and a bad
// one is still refused) in every program.
TEST_F(OptionsTest, OptionsAfterTheNamesWorkUnderPosixlyCorrect)
{
    // This variable makes GNU getopt stop at the first name by default. If that happened here, the
    // console text would be the same, so the test looks at the disk: PNG pictures in out, and no
    // BMP in the current folder.
    Outcome const extracted =
        run_shell(work_, "POSIXLY_CORRECT=1 " + wrapped_command(KOLBRIX_EXE) + " a.idx a.raw a.pal -o out --png",
                  dir_ / "stdout.txt");
    EXPECT_EQ(extracted.out, reference_.out);
    EXPECT_EQ(extracted.status, 0);
    EXPECT_TRUE(fs::exists(at("out/pic0000.png")));
    EXPECT_FALSE(fs::exists(at("pic0000.bmp")));
    // No files a, b and c exist, so the option has to be refused before the names are opened.
    Outcome const packed = run_shell(work_, "POSIXLY_CORRECT=1 " + wrapped_command(KOLBRIX_PACK_EXE) + " a b c --bogus",
                                     dir_ / "stdout.txt");
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // output and leaves the help text after it open.
    EXPECT_EQ(packed.out.rfind("Error: unknown option --bogus.\n", 0), 0u) << packed.out;
    EXPECT_EQ(packed.status, 1);
    Outcome const listed = run_shell(work_, "POSIXLY_CORRECT=1 " + wrapped_command(KOLBRIX_RNC_EXE) + " list a.raw --bogus",
                                     dir_ / "stdout.txt");
    EXPECT_EQ(listed.out.rfind("Error: unknown option --bogus.\n", 0), 0u) << listed.out;
    EXPECT_EQ(listed.status, 1);
}
#endif

TEST_F(OptionsTest, OutputFolderAndNamesThatStartWithAHyphen)
{
    // Into a folder that is made, and into one that exists: the same text
    // and pictures as the plain run.
    for (const char *folder : {"new/deeper", "new/deeper"}) {
        Outcome const got = run({"-o", folder, "a.idx", "a.raw", "a.pal"});
        EXPECT_EQ(got.out, reference_.out) << folder;
        EXPECT_EQ(got.status, 0) << folder;
        for (int b = 0; b < 256; ++b)
            ASSERT_EQ(read_file(at(std::string(folder) + "/" + picture_name(b))), pictures_[static_cast<std::size_t>(b)]);
    }
    // The three inputs and the folder new.
    EXPECT_EQ(files_in(work_), 4u) << "nothing but the folder beside the inputs";

    // "--" ends the options; "-" alone is a name.
    for (const char *ext : {".idx", ".raw", ".pal"})
        fs::copy_file(at(std::string("a") + ext), at(std::string("-a") + ext));
    // Without "--" the name -a.idx is read as options and the run fails.
    Outcome const dashed = run({"--output=x", "-a.idx", "-a.raw", "-a.pal"});
    EXPECT_EQ(dashed.status, 1);
    // After "--" even --png is just a further name: the run succeeds, and the next check finds
    // picture 77 as a BMP.
    Outcome const ended = run({"--", "-a.idx", "-a.raw", "-a.pal", "--png"});
    EXPECT_EQ(ended.out, reference_.out);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(read_file(at(picture_name(77))), pictures_[77]);
}

TEST_F(OptionsTest, OutputFolderThatCannotBeMadeStopsBeforeAnyPicture)
{
    // A plain file where a folder is needed: first as the parent of the output folder, then as the
    // output folder itself.
    write_file(at("taken"), text_bytes("a file"));
    Outcome const got = run({"--output", "taken/sub", "a.idx", "a.raw", "a.pal"});
    std::string const loaded = banner + "Loading palette ...Done.\nWarning: RAW file is surprisingly small!\n";
    std::string const start = loaded + "Error: Can't make output folder taken/sub: ";
    // The reason after the colon is left unchecked apart from its final newline; only the fixed
    // part is compared.
    EXPECT_EQ(got.out.substr(0, start.size()), start) << got.out;
    EXPECT_EQ(got.out.back(), '\n');
    EXPECT_EQ(got.status, 1);
    Outcome const file = run({"-o", "taken", "a.idx", "a.raw", "a.pal"});
    // Compares up to and including "taken" (five letters). If the word is missing, npos + 5 wraps
    // round to 4, and the four characters left cannot equal the expected text.
    EXPECT_EQ(file.out.substr(0, file.out.find("taken") + 5),
              loaded + "Error: Can't make output folder taken");
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(files_in(work_), 4u) << "no picture written";
}

// The sheet's folder is made like the output folder; one that cannot be
// made stops the run before any picture is written.
TEST_F(OptionsTest, SheetFolderIsMadeOrRefusedBeforeAnyPicture)
{
    Outcome const made = run({"--sheet", "new/deeper/s.png", "a.idx", "a.raw", "a.pal"});
    EXPECT_EQ(made.out, reference_.out + "Sheet written to new/deeper/s.png.\n");
    EXPECT_EQ(made.status, 0);
    EXPECT_TRUE(is_png(read_file(at("new/deeper/s.png"))));
    // Clears the pictures of the successful run, so that the count at the end shows what the
    // refused run wrote.
    for (int b = 0; b < 256; ++b)
        fs::remove(at(picture_name(b)));

    write_file(at("taken"), text_bytes("a file"));
    Outcome const refused = run({"a.idx", "a.raw", "a.pal", "--sheet", "taken/s.bmp"});
    // The error names the folder taken, not the sheet file in it.
    std::string const start = banner + "Loading palette ...Done.\nWarning: RAW file is surprisingly small!\n" +
                              "Error: Can't make sheet folder taken: ";
    EXPECT_EQ(refused.out.substr(0, start.size()), start) << refused.out;
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(files_in(work_), 5u) << "the inputs, the folder new and the file taken: no picture";
}

TEST_F(OptionsTest, PngPicturesHaveTheBmpIndicesAndATransparentEntry255)
{
    Outcome const got = run({"--png", "a.idx", "a.raw", "a.pal"});
    EXPECT_EQ(got.out, reference_.out);
    EXPECT_EQ(got.status, 0);
    for (int b = 0; b < 256; ++b)
        expect_png_like_bmp(read_file(at(picture_name(b, ".png"))), pictures_[static_cast<std::size_t>(b)], 32, 16,
                            picture_name(b, ".png"));
    EXPECT_EQ(files_in(work_), 3u + 256u) << "no BMP beside the PNG pictures";
}

// Options typed after the three names, in the folder of edited pictures:
// they are taken, and the pictures there are left alone.
TEST_F(OptionsTest, OptionsAfterTheNamesAreTakenAndTheEditsAreLeftAlone)
{
    fs::create_directory(at("edited"));
    bytes const edit = text_bytes("an edited picture");
    // pic0042.bmp is a name that a run ignoring -o and --png would overwrite.
    write_file(at("edited/pic0042.bmp"), edit);
    // Runs inside edited, hence the ../ before the inputs; fresh is therefore made in edited.
    Outcome const got = run_program(at("edited"), KOLBRIX_EXE, {"../a.idx", "../a.raw", "../a.pal", "-o", "fresh", "--png"},
                                    dir_ / "stdout.txt");
    EXPECT_EQ(got.out, reference_.out);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(read_file(at("edited/pic0042.bmp")), edit);
    EXPECT_EQ(files_in(at("edited")), 2u) << "the edit and the folder fresh";
    for (int b = 0; b < 256; ++b)
        expect_png_like_bmp(read_file(at("edited/fresh/" + picture_name(b, ".png"))),
                            pictures_[static_cast<std::size_t>(b)], 32, 16, picture_name(b, ".png"));
}

TEST_F(OptionsTest, SheetsOfEitherKindInTheOutputFolder)
{
    // A relative sheet name is placed in the output folder, and the message shows the joined path.
    Outcome const bmp = run({"-o", "out", "--sheet", "all.bmp", "a.idx", "a.raw", "a.pal"});
    EXPECT_EQ(bmp.out, reference_.out + "Sheet written to " + (fs::path("out") / "all.bmp").string() + ".\n");
    EXPECT_EQ(bmp.status, 0);
    bytes const sheet = read_file(at("out/all.bmp"));
    ASSERT_EQ(sheet.size(), 1078u + 512u * 256u);
    bytes const sheet_indices = bmp_indices(sheet, 512, 256);
    // The first block, its right-hand neighbour, the first of the second row, one from the middle
    // and the last: enough to catch rows and columns being swapped.
    for (int b : {0, 1, 16, 200, 255}) {
        bytes const block = bmp_indices(pictures_[static_cast<std::size_t>(b)], 32, 16);
        // Sixteen blocks a row: block 200 is in row 12, column 8, so its top left pixel is at x =
        // 256, y = 192, index 192 * 512 + 256 = 98560.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(sheet_indices[static_cast<std::size_t>((b / 16 * 16 + y) * 512 + b % 16 * 32 + x)],
                          block[static_cast<std::size_t>(y * 32 + x)])
                    << "block " << b;
    }
    // Bytes 54 to 1077 are the palette, which the sheet shares with the single pictures.
    EXPECT_EQ(bytes(sheet.begin() + 54, sheet.begin() + 1078), bytes(pictures_[0].begin() + 54, pictures_[0].begin() + 1078));

    // A sheet name ending in .png (in any case) is a PNG; an absolute name
    // is not put into the output folder.
    std::string const absolute = dir_ / "ALL.PNG";
    Outcome const png = run({"--png", "-o", "png", "--sheet", absolute, "a.idx", "a.raw", "a.pal"});
    EXPECT_EQ(png.status, 0);
    // The BMP sheet was checked against the blocks above, so it serves as the model for the PNG
    // one.
    expect_png_like_bmp(read_file(absolute), sheet, 512, 256, "sheet");
}

#if !defined(_WIN32)
TEST_F(OptionsTest, ConsoleTextThatCannotBeWrittenIsAFailure)
{
    struct Case {
        const char *name;
        const char *redirect;
    };
    for (Case const c : {Case{"a full disk", ">/dev/full"}, Case{"standard output closed", ">&-"}}) {
        // The command is built here because standard output itself has to be broken; only the
        // error stream is caught in a file.
        std::string const command = "cd " + shell_quote(work_) + " && " + wrapped_command(KOLBRIX_EXE) +
                                    " a.idx a.raw a.pal " + c.redirect + " 2>" + shell_quote(dir_ / "err.txt");
        // std::system returns a wait status, so the exit code is read only after WIFEXITED has
        // shown a normal end.
        int const raw_status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw_status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(raw_status), 1) << c.name;
        // The bytes behind data() belong to a temporary that lives until the end of the whole
        // expression, long enough for the string to copy them.
        std::string const err = std::string(reinterpret_cast<const char *>(read_file(dir_ / "err.txt").data()),
                                            read_file(dir_ / "err.txt").size());
        EXPECT_EQ(err, "kolbrix: cannot write to standard output\n") << c.name;
        for (int b = 0; b < 256; ++b)
            ASSERT_EQ(read_file(at(picture_name(b))), pictures_[static_cast<std::size_t>(b)]) << c.name << ": pictures stay";
    }
}
#endif

TEST_F(OptionsTest, PackReadsWhatKolbrixWritesAsPng)
{
    // Read before packing, since kolbrix-pack is given these same names and the comparison needs
    // the earlier contents.
    bytes const idx = read_file(at("a.idx")), raw = read_file(at("a.raw")), pal = read_file(at("a.pal"));
    ASSERT_EQ(run({"--png", "--sheet", "sheet.png", "a.idx", "a.raw", "a.pal"}).status, 0);
    // Packing unedited pictures must leave the set byte for byte as it was, including the index
    // entries of 1900 that point past the data. The sheet run below is held to the same.
    Outcome const pictures = run_program(work_, KOLBRIX_PACK_EXE, {"--png", "a.idx", "a.raw", "a.pal"}, dir_ / "out.txt");
    EXPECT_EQ(pictures.status, 0) << pictures.out;
    Outcome const sheet = run_program(work_, KOLBRIX_PACK_EXE, {"--sheet", "sheet.png", "a.idx", "a.raw", "a.pal"},
                                      dir_ / "out.txt");
    EXPECT_EQ(sheet.status, 0) << sheet.out;
    EXPECT_EQ(read_file(at("a.idx")), idx);
    EXPECT_EQ(read_file(at("a.raw")), raw);
    EXPECT_EQ(read_file(at("a.pal")), pal);
    // A new set from the PNG pictures extracts to the same pictures.
    ASSERT_EQ(run_program(work_, KOLBRIX_PACK_EXE, {"--png", "--fresh", "b.idx", "b.raw", "b.pal"}, dir_ / "out.txt").status, 0);
    // For the fresh set only the extracted pictures are compared, not the bytes of its three
    // files.
    ASSERT_EQ(run({"-o", "again", "b.idx", "b.raw", "b.pal"}).status, 0);
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(read_file(at("again/" + picture_name(b))), pictures_[static_cast<std::size_t>(b)]);
}

}  // namespace
