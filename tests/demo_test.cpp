// The sample sprite set and the demo: the generator's bytes are fixed, the
// run is clean, and the pictures show the numbers they must show.
#include "test_support.h"

#include <set>
#include <string>

namespace {

// FNV-1a, to pin the generated files to the same bytes everywhere.
std::uint32_t fnv1a(const bytes &data)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char b : data)
        hash = (hash ^ b) * 16777619u;
    return hash;
}

// How each digit must look: 3 x 5, drawn twice as large.
const char *const digit_art[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"}, {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", ".#.", ".#.", ".#."},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "###"},
};

// Pixel (x, y) of a 32 x 16 picture, counting rows from the top.
unsigned char pixel(const bytes &bmp, int x, int y)
{
    return bmp[static_cast<std::size_t>(1078 + (15 - y) * 32 + x)];
}

class DemoTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::string work_ = dir_ / "work";
    void SetUp() override { std::filesystem::create_directory(work_); }
    Outcome run(const std::string &program, const std::vector<std::string> &args)
    {
        return run_program(work_, program, args, dir_ / "stdout.txt");
    }
};

TEST_F(DemoTest, SampleSetExtractsCleanlyIntoNumberedPictures)
{
    ASSERT_EQ(run(KOLBRIX_SAMPLE_EXE, {"."}).status, 0);
    bytes const idx = read_file(work_ + "/sample.idx");
    bytes const raw = read_file(work_ + "/sample.raw");
    bytes const pal = read_file(work_ + "/sample.pal");
    EXPECT_EQ(idx.size(), 4096u);
    EXPECT_EQ(raw.size(), 118u + 700u * 32u);
    EXPECT_EQ(pal.size(), 48u);
    // Pinned: the sample set is the same bytes on every platform.
    EXPECT_EQ(fnv1a(idx), 43776355u);
    EXPECT_EQ(fnv1a(raw), 3541452242u);
    EXPECT_EQ(fnv1a(pal), 1135673516u);
    for (unsigned char b : pal)
        EXPECT_LE(b, 63);

    Outcome const got = run(KOLBRIX_EXE, {"sample.idx", "sample.raw", "sample.pal"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out.find("Warning"), std::string::npos);
    EXPECT_EQ(got.out.find("too large"), std::string::npos);
    std::string const summary = "\nExtraction complete.\nProcessed 73728 of 22400 bytes of RAW file.\n"
                                "Bytes overlapping: 51328\n";
    ASSERT_GE(got.out.size(), summary.size());
    EXPECT_EQ(got.out.substr(got.out.size() - summary.size()), summary);

    // Each picture shows its number: white (15) glyph pixels where the
    // digit has them, none elsewhere in the glyph box.
    std::set<unsigned char> colours;
    for (int block = 0; block < 256; ++block) {
        char name[16];
        std::snprintf(name, sizeof name, "pic%04d.bmp", block);
        bytes const bmp = read_file(work_ + "/" + name);
        ASSERT_EQ(bmp.size(), 1590u) << name;
        int const digits[3] = {block / 100, block / 10 % 10, block % 10};
        for (int place = 0; place < 3; ++place)
            for (int gy = 0; gy < 5; ++gy)
                for (int gx = 0; gx < 3; ++gx) {
                    bool const set = digit_art[digits[place]][gy][gx] == '#';
                    int const x = 8 * (place + 1) + 1 + 2 * gx, y = 3 + 2 * gy;
                    for (int d = 0; d < 4; ++d)
                        ASSERT_EQ(pixel(bmp, x + d % 2, y + d / 2) == 15, set)
                            << name << " place " << place << " glyph " << gx << "," << gy;
                }
        EXPECT_EQ(pixel(bmp, 8, 0), 0xFF) << name << ": plate corners are transparent";
        EXPECT_EQ(pixel(bmp, 3, 13), 0xFF) << name << ": the door is transparent";
        for (std::size_t i = 1078; i < bmp.size(); ++i)
            colours.insert(bmp[i]);
    }
    EXPECT_EQ(colours.size(), 16u) << "colours 1 to 15 and the blank value";

    // The sheet holds every block at its place in the 16 x 16 grid.
    ASSERT_EQ(run(KOLBRIX_EXE, {"--sheet", "sheet.bmp", "sample.idx", "sample.raw", "sample.pal"}).status, 0);
    bytes const sheet = read_file(work_ + "/sheet.bmp");
    ASSERT_EQ(sheet.size(), 1078u + 512u * 256u);
    bytes const first = read_file(work_ + "/pic0000.bmp");
    EXPECT_EQ(bytes(sheet.begin() + 6, sheet.begin() + 18), bytes(first.begin() + 6, first.begin() + 18));
    EXPECT_EQ(bytes(sheet.begin() + 54, sheet.begin() + 1078), bytes(first.begin() + 54, first.begin() + 1078));
    for (int block : {0, 17, 123, 255}) {
        char name[16];
        std::snprintf(name, sizeof name, "pic%04d.bmp", block);
        bytes const bmp = read_file(work_ + "/" + name);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                int const sx = block % 16 * 32 + x, sy = block / 16 * 16 + y;
                ASSERT_EQ(sheet[static_cast<std::size_t>(1078 + (255 - sy) * 512 + sx)], pixel(bmp, x, y))
                    << name << " at " << x << "," << y;
            }
    }
}

}  // namespace
