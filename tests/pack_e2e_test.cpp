// End to end: kolbrix and kolbrix-pack run in a temporary folder. Pictures
// that kolbrix writes pack back to the same files byte for byte, a new set
// extracts to the same pictures, edits change only what they touch, and
// every error leaves the existing files as they were.
#include "bmp_fixtures.h"
#include "picture.h"
#include "test_support.h"

#include <functional>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Block 7 gives "pic0007.bmp": 11 characters and the terminating null fit the buffer of 16 for
// block numbers 0 to 255. stray_files tells pictures by that length of 11, so the two must change
// together.
std::string picture_name(int block)
{
    char name[16];
    std::snprintf(name, sizeof name, "pic%04d.bmp", block);
    return name;
}

// Stores each entry as two bytes, high byte first: 1798 (0x0706) becomes 07 06. 2048 entries fill
// 4096 bytes exactly, so the default size adds nothing. A larger size appends 0x42 bytes after the
// last entry, which a pack onto the set has to keep; a size below two bytes per entry would cut
// entries off.
bytes index_of(const std::vector<std::int32_t> &entries, std::size_t size = 4096)
{
    bytes out;
    for (std::int32_t e : entries) {
        out.push_back(static_cast<unsigned char>(e >> 8));
        out.push_back(static_cast<unsigned char>(e));
    }
    out.resize(size, 0x42);
    return out;
}

// Puts a header of 118 bytes before the sub-tile data, so a RAW file of n whole sub-tiles has 118
// + 32 * n bytes. The header bytes differ from one another and none is zero (i stays below 0xC3),
// so a header that was cleared, shifted or rebuilt fails the byte comparison.
bytes raw_of(const bytes &data)
{
    bytes raw;
    for (int i = 0; i < 118; ++i)
        raw.push_back(static_cast<unsigned char>(0xC3 ^ i));
    raw.insert(raw.end(), data.begin(), data.end());
    return raw;
}

// Sixteen colours, none black, one component above 63 (shows wrapped).
bytes pal_of()
{
    // Colour i takes three bytes, so colour 1 starts as 4, 10, 60. Having no black colour matters
    // to the true-colour tests, where black stands for transparent and must not match a real
    // colour as well.
    bytes pal;
    for (int i = 0; i < 16; ++i)
        for (int c : {4 * i, (9 * i + 1) % 64, 63 - 3 * i})
            pal.push_back(static_cast<unsigned char>(c));
    // The green of colour 1. A picture's colour byte divided by 4 is at most 63, so 65 cannot be
    // worked out from the pictures; it survives a pack only if the existing PAL bytes are kept.
    pal[4] = 65;
    // Three bytes beyond the 48 of the sixteen colours, giving a file of 51 bytes. A pack onto the
    // set must carry them along.
    pal.insert(pal.end(), {9, 8, 7});
    return pal;
}

// Most tests here write a set with write_set, turn it into pictures with extract, change some of
// them, and call pack; set_files and pictures take the snapshots that are compared. The programs
// run in work_. Helper files that stray_files must not report go into dir_, the folder above it.
class PackTest : public WorkFolderTest {
protected:
    Outcome extract(const std::string &set = "a") const
    {
        return run(KOLBRIX_EXE, {set + ".idx", set + ".raw", set + ".pal"});
    }
    // The options are taken by value because the three file names are appended to them, in the
    // order index, RAW, PAL that the command line requires. Naming a set that exists makes the run
    // an update of it; naming one that does not, such as "b", builds a new set without --fresh.
    Outcome pack(std::vector<std::string> options, const std::string &set = "a") const
    {
        for (const char *ext : {".idx", ".raw", ".pal"})
            options.push_back(set + ext);
        return run(KOLBRIX_PACK_EXE, options);
    }
    void write_set(const bytes &index, const bytes &raw, const bytes &pal, const std::string &set = "a")
    {
        write_file(at(set + ".idx"), index);
        write_file(at(set + ".raw"), raw);
        write_file(at(set + ".pal"), pal);
    }
    // The order is index, RAW, PAL, the same as the parameters of write_set, so element 1 is the
    // RAW file. Tests that restore or copy single files rely on these positions.
    std::vector<bytes> set_files(const std::string &set = "a") const
    {
        return {read_file(at(set + ".idx")), read_file(at(set + ".raw")), read_file(at(set + ".pal"))};
    }
    std::vector<bytes> pictures() const
    {
        std::vector<bytes> out;
        for (int b = 0; b < 256; ++b)
            out.push_back(read_file(at(picture_name(b))));
        return out;
    }
    // Nothing but the set's files and the pictures: no temporary file left.
    std::vector<std::string> stray_files() const
    {
        std::vector<std::string> stray;
        for (const auto &entry : fs::directory_iterator(work_)) {
            std::string const name = entry.path().filename().string();
            // Goes by length and prefix only, so pic0000.png passes as well as pic0000.bmp. A
            // temporary file is noticed because its name is longer or shorter than these, or
            // starts differently.
            bool const picture = name.size() == 11 && name.rfind("pic", 0) == 0;
            bool const set = name.size() == 5 && (name[0] == 'a' || name[0] == 'b') && name[1] == '.';
            if (!picture && !set && name != "sheet.bmp")
                stray.push_back(name);
        }
        return stray;
    }
};

// The numbers hang together: 256 blocks of 8 sub-tiles give the 2048 kept, and 700 stored
// sub-tiles give 118 + 700 * 32 = 22518 bytes of RAW. A change to the sample generator changes
// these figures.
std::string const sample_summary =
    "Read 256 pictures from the current folder.\n"
    "Blocks changed: 0 of 256.\n"
    "Sub-tiles: 2048 kept, 0 reused, 0 added; 700 stored.\n"
    "Palette colours changed: 0 of 16.\n"
    "Unchanged a.idx: 4096 bytes.\n"
    "Unchanged a.raw: 22518 bytes.\n"
    "Unchanged a.pal: 48 bytes.\n";

TEST_F(PackTest, SampleSetRoundTripsBothWays)
{
    ASSERT_EQ(run(KOLBRIX_SAMPLE_EXE, {"."}).status, 0);
    // The sample files get the short names that extract and pack use by default, and that
    // stray_files knows as part of a set.
    for (const char *ext : {".idx", ".raw", ".pal"})
        fs::rename(at(std::string("sample") + ext), at(std::string("a") + ext));
    std::vector<bytes> const original = set_files();
    ASSERT_EQ(extract().status, 0);
    std::vector<bytes> const extracted = pictures();

    Outcome const onto = pack({});
    EXPECT_EQ(onto.out, sample_summary);
    EXPECT_EQ(onto.status, 0);
    EXPECT_EQ(set_files(), original);

    // No b files exist yet, so the set is built from the pictures alone. It stores 230 sub-tiles
    // where set a has 700, hence 118 + 230 * 32 = 7478 bytes. The files therefore differ from
    // those of set a, and only the extracted pictures can be compared.
    Outcome const fresh = pack({}, "b");
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.out,
              "Read 256 pictures from the current folder.\n"
              "A new set: 230 sub-tiles stored, sub-tile 0 empty.\n"
              "Wrote b.idx: 4096 bytes.\n"
              "Wrote b.raw: 7478 bytes.\n"
              "Wrote b.pal: 48 bytes.\n");
    // This writes over the pictures extracted from set a, so the comparison below is between the
    // earlier snapshot and what set b shows.
    ASSERT_EQ(extract("b").status, 0);
    EXPECT_EQ(pictures(), extracted);
    EXPECT_TRUE(stray_files().empty());
}

TEST_F(PackTest, GeneratedSetsRoundTripBothWays)
{
    // 13 and 90 share no factor, so the formula reaches each number from 0 to 89. The assignments
    // that follow put the special entries at fixed places on top of that.
    std::vector<std::int32_t> entries(2048);
    for (std::size_t k = 0; k < entries.size(); ++k)
        entries[k] = static_cast<std::int32_t>((k * 13) % 90);
    // 1798 is the highest sub-tile number kolbrix reads, and 1799 below is the first one above it.
    // With 90 sub-tiles of data both lie past the end of the RAW file, so the update has to keep
    // index entries that it could not have derived from the pictures.
    for (std::size_t k : {1u, 500u})
        entries[k] = 1798;
    entries[2] = 1799;
    entries[3] = 65279;
    entries[4] = 89;   // the ragged last sub-tile
    entries[5] = 400;  // past the data
    bytes data = pattern_data(90);
    // Cuts the last sub-tile to 21 of its 32 bytes. A row of 8 pixels at 4 bits takes 4 bytes, so
    // 20 bytes make the five rows. A pack that rounded the file up or down to whole sub-tiles
    // would change its length and fail.
    data.resize(89 * 32 + 21);  // five whole rows and one byte
    struct Case {
        const char *name;
        bytes index, raw, pal;
    };
    std::vector<Case> const cases = {
        {"edge entries, ragged data, PAL above 63", index_of(entries, 4100), raw_of(data), pal_of()},
        {"shared sub-tiles, all of 1799 stored", index_of(std::vector<std::int32_t>(2048, 3)), raw_of(pattern_data(1799)),
         pal_of()},
    };
    for (const auto &c : cases) {
        // Set a is replaced for each case, and the extraction that follows renews all the
        // pictures, so nothing carries over from the case before.
        write_set(c.index, c.raw, c.pal);
        ASSERT_EQ(extract().status, 0) << c.name;
        std::vector<bytes> const extracted = pictures();
        Outcome const onto = pack({});
        EXPECT_EQ(onto.status, 0) << c.name << onto.out;
        EXPECT_EQ(set_files(), (std::vector<bytes>{c.index, c.raw, c.pal})) << c.name;

        // Without these removals the second case would find the b files of the first and update
        // them instead of building a new set. In the first round there is nothing to remove, which
        // fs::remove accepts.
        fs::remove(at("b.idx"));
        fs::remove(at("b.raw"));
        fs::remove(at("b.pal"));
        EXPECT_EQ(pack({}, "b").status, 0) << c.name;
        ASSERT_EQ(extract("b").status, 0) << c.name;
        EXPECT_EQ(pictures(), extracted) << c.name;
    }
}

// Pixel (x, y) of a 32 x 16 picture that kolbrix wrote.
unsigned char &pixel(bytes &bmp, int x, int y) { return bmp[static_cast<std::size_t>(1078 + (15 - y) * 32 + x)]; }
// Read-only twin of pixel, with the same offset. Pixels start at 1078 = 14 + 40 bytes of headers +
// 256 palette entries of 4 bytes, and rows are stored from the bottom up, 32 bytes each with no
// padding. Pixel (0, 0) is therefore at 1078 + 15 * 32 = 1558, and the file ends at 1590.
unsigned char pixel_of(const bytes &bmp, int x, int y) { return bmp[static_cast<std::size_t>(1078 + (15 - y) * 32 + x)]; }

// Checks that an edit of one block does not reach the others although they all share its
// sub-tiles: the changed ones must be added under new numbers. Changing the shared data in place
// would alter all 256 pictures.
TEST_F(PackTest, AnEditChangesOnlyItsBlock)
{
    // Every block is made of the same eight sub-tiles.
    std::vector<std::int32_t> entries(2048);
    // Entries 8 * b to 8 * b + 7 belong to block b, so each block gets the numbers 0 to 7. The RAW
    // file holds 40 sub-tiles, 32 of them unused, and these have to survive the update too.
    for (std::size_t k = 0; k < entries.size(); ++k)
        entries[k] = static_cast<std::int32_t>(k % 8);
    write_set(index_of(entries), raw_of(pattern_data(40)), pal_of());
    ASSERT_EQ(extract().status, 0);
    std::vector<bytes> expected = pictures();
    bytes &edited = expected[42];
    // The choice between 3 and 4 guarantees a real change whatever the pattern holds there. This
    // pixel and the one at (1, 0) lie in different 8 x 8 cells, so two sub-tiles change: 2048 - 2
    // = 2046 are kept, 40 + 2 = 42 are stored, and the RAW file grows to 118 + 42 * 32 = 1462
    // bytes.
    pixel(edited, 12, 9) = pixel(edited, 12, 9) == 3 ? 4 : 3;
    // The value is 255 and not 0, although both read as transparent, because the edited picture
    // must later equal byte for byte what kolbrix extracts.
    pixel(edited, 1, 0) = 255;  // transparent
    write_file(at(picture_name(42)), edited);

    Outcome const got = pack({});
    EXPECT_EQ(got.out,
              "Read 256 pictures from the current folder.\n"
              "Blocks changed: 1 of 256.\n"
              "Sub-tiles: 2046 kept, 0 reused, 2 added; 42 stored.\n"
              "Palette colours changed: 0 of 16.\n"
              "Wrote a.idx: 4096 bytes.\n"
              "Wrote a.raw: 1462 bytes.\n"
              "Unchanged a.pal: 51 bytes.\n");
    ASSERT_EQ(got.status, 0);
    bytes const raw = read_file(at("a.raw"));
    // The header and the 40 old sub-tiles must still be the start of the file, in their old order.
    // New sub-tiles go behind them, which is what keeps the index entries of the other blocks
    // valid.
    EXPECT_EQ(bytes(raw.begin(), raw.begin() + 118 + 40 * 32), raw_of(pattern_data(40)));
    // With the old pictures gone, the comparison below can only succeed on files that this
    // extraction wrote.
    for (int b = 0; b < 256; ++b)
        fs::remove(at(picture_name(b)));
    ASSERT_EQ(extract().status, 0);
    EXPECT_EQ(pictures(), expected);
}

// One picture is saved again in the forms an image editor might choose: other depths, run-length
// coding, row order, palette order and ways to show transparency. Each form carries the same
// content, so each pack must leave the set unchanged, byte for byte.
TEST_F(PackTest, EditorVariantsOfAPictureReadTheSame)
{
    std::vector<std::int32_t> entries(2048);
    for (std::size_t k = 0; k < entries.size(); ++k)
        entries[k] = static_cast<std::int32_t>((k * 7) % 300);
    write_set(index_of(entries), raw_of(pattern_data(300)), pal_of());
    std::vector<bytes> const original = set_files();
    ASSERT_EQ(extract().status, 0);
    bytes const kolbrix_picture = read_file(at(picture_name(9)));

    // The picture as indices (0 transparent) and as its colours.
    std::vector<std::array<unsigned char, 3>> shown(256, {0, 0, 0});
    // The palette follows 54 bytes of headers, and each entry is stored as blue, green, red and a
    // fourth byte. The offsets 2, 1, 0 turn that into red, green, blue.
    for (std::size_t k = 0; k < 256; ++k)
        shown[k] = {kolbrix_picture[54 + 4 * k + 2], kolbrix_picture[54 + 4 * k + 1], kolbrix_picture[54 + 4 * k]};
    bytes indices(512), rgba;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            unsigned char const index = pixel_of(kolbrix_picture, x, y);
            // kolbrix marks transparent pixels with 255, which a 4-bit picture cannot hold, so the
            // common form of the picture uses 0 for them. The variants below are derived from it.
            indices[static_cast<std::size_t>(32 * y + x)] = index == 255 ? 0 : index;
            const auto &c = shown[index];
            // A transparent pixel keeps the colour of palette entry 255 and gets alpha 0. In the
            // 32-bit variant the alpha alone therefore has to mark it as transparent.
            rgba.insert(rgba.end(), {c[0], c[1], c[2], static_cast<unsigned char>(index == 255 ? 0 : 255)});
        }
    std::vector<std::array<unsigned char, 3>> sixteen(shown.begin(), shown.begin() + 16);
    sixteen[0] = {0, 0, 0};  // transparent shown as black

    auto indexed = [&](int bits, int compression, bool top_down, std::vector<std::array<unsigned char, 3>> palette,
                       bytes picture_indices) {
        bmp_layout layout;
        layout.bits = bits;
        layout.compression = compression;
        layout.top_down = top_down;
        layout.palette = std::move(palette);
        layout.indices = std::move(picture_indices);
        return bmp_file(layout);
    };
    // Colour i moves to place 15 - i, and the indices follow, so the picture looks the same. Its
    // transparent pixels now have index 15 and its index 0 means colour 15: a reader that took the
    // indices at face value would get both wrong, so the pack has to go by the colours.
    std::vector<std::array<unsigned char, 3>> reversed(sixteen.rbegin(), sixteen.rend());
    bytes reversed_indices = indices;
    for (auto &i : reversed_indices)
        i = static_cast<unsigned char>(15 - i);
    // Transparent pixels as 255 again, the way kolbrix writes them. The RLE8 case uses these and
    // the top-down case keeps 0, so both transparent indices are tried with the full palette of
    // 256.
    bytes with_255 = indices;
    for (auto &i : with_255)
        i = i == 0 ? 255 : i;
    bmp_layout true24, true32;
    true24.bits = 24;
    true24.rgba = rgba;
    // i stands on the alpha byte of a pixel, and the three bytes before it are its colour. 24-bit
    // pictures have no alpha, so transparent pixels are painted black, which no colour of this set
    // is.
    for (std::size_t i = 3; i < rgba.size(); i += 4)
        if (rgba[i] == 0)
            std::fill(true24.rgba.begin() + static_cast<std::ptrdiff_t>(i - 3),
                      true24.rgba.begin() + static_cast<std::ptrdiff_t>(i), 0);
    true32.bits = 32;
    // Compression 3 means that the header gives a bit mask for each channel, and the header of 124
    // bytes has room for an alpha mask.
    true32.compression = 3;
    true32.header_size = 124;
    true32.rgba = rgba;

    struct Case {
        const char *name;
        bytes file;
    };
    std::vector<Case> const cases = {
        {"4-bit", indexed(4, 0, false, sixteen, indices)},
        {"4-bit RLE4", indexed(4, 2, false, sixteen, indices)},
        {"8-bit RLE8, 256 colours", indexed(8, 1, false, shown, with_255)},
        {"8-bit top-down, 256 colours", indexed(8, 0, true, shown, indices)},
        {"8-bit, a reordered palette of 16", indexed(8, 0, false, reversed, reversed_indices)},
        {"24-bit", bmp_file(true24)},
        {"32-bit with alpha", bmp_file(true32)},
    };
    for (const auto &c : cases) {
        // Only picture 9 is replaced; the other 255 stay as kolbrix wrote them. Since a passing
        // case leaves the set as it was, each variant is packed onto the same base.
        write_file(at(picture_name(9)), c.file);
        Outcome const got = pack({});
        EXPECT_EQ(got.status, 0) << c.name << ": " << got.out;
        EXPECT_EQ(set_files(), original) << c.name;
    }
}

// No single pictures are extracted here, so the sheet is the only source the pack can read. It
// shows the 256 blocks in 16 rows of 16, which makes 16 * 32 = 512 by 16 * 16 = 256 pixels.
TEST_F(PackTest, SheetsFromKolbrixPackBack)
{
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(10)), pal_of());
    std::vector<bytes> const original = set_files();
    ASSERT_EQ(run(KOLBRIX_EXE, {"--sheet", "sheet.bmp", "a.idx", "a.raw", "a.pal"}).status, 0);
    Outcome const got = pack({"--sheet", "sheet.bmp"});
    // The first 26 characters are the whole first line with its line break. The rest of the
    // summary is left out of the comparison.
    EXPECT_EQ(got.out.substr(0, 26), "Read the sheet sheet.bmp.\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(set_files(), original);
}

TEST_F(PackTest, ErrorsLeaveTheFilesAsTheyWere)
{
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(10)), pal_of());
    std::vector<bytes> const original = set_files();
    ASSERT_EQ(extract().status, 0);
    std::vector<bytes> const good = pictures();
    // An empty folder beside work_, reached from there as "../elsewhere". It exists but has no
    // pictures, so the case that uses it fails on the first picture.
    fs::create_directory(dir_ / "elsewhere");

    struct Case {
        const char *name;
        std::function<void()> spoil;  // undone by writing the good pictures again
        std::vector<std::string> options;
        std::string out;
    };
    // Makes a function that writes one damaged copy of a good picture. The block number and the
    // change are captured by value because the function is called long after this call has
    // returned; the good pictures are captured by reference and outlive the table. Working on a
    // copy leaves them intact for restoring.
    auto spoil_picture = [&](int block, std::function<void(bytes &)> change) {
        return [=, &good, this] {
            bytes picture = good[static_cast<std::size_t>(block)];
            change(picture);
            write_file(at(picture_name(block)), picture);
        };
    };
    // Several cases overwrite the low byte of a BMP header field: offset 14 is the header's own
    // size (40 becomes 41), 18 the width (32 becomes 16) and 30 the compression. The truncated
    // case keeps 1200 bytes, which is past the start of the pixels at 1078 but short of the 1590
    // of a whole file.
    std::vector<Case> const cases = {
        {"index 20, of a colour not in the set", spoil_picture(7, [](bytes &p) {
             // Index 20 alone need not be an error, because the pack looks at the colour behind
             // it. That is why the palette entry is changed as well, to a colour that no PAL
             // component times 4 can give.
             pixel(p, 5, 6) = 20;
             p[54 + 4 * 20] = 1;  // blue 1: no set colour
         }), {},
         "Error: pic0007.bmp: pixel (5, 6) has index 20; the set's colours are 1 to 15, and 0 and 255 are "
         "transparent.\n"},
        {"truncated", spoil_picture(8, [](bytes &p) { p.resize(1200); }), {},
         "Error: Can't read picture pic0008.bmp: truncated pixel data.\n"},
        {"bad header", spoil_picture(9, [](bytes &p) { p[14] = 41; }), {},
         "Error: Can't read picture pic0009.bmp: unknown BMP header of 41 bytes.\n"},
        {"unknown compression", spoil_picture(10, [](bytes &p) { p[30] = 5; }), {},
         "Error: Can't read picture pic0010.bmp: 8-bit pictures with compression 5 are not supported.\n"},
        {"wrong size", spoil_picture(11, [](bytes &p) { p[18] = 16; }), {},
         "Error: pic0011.bmp is 16 x 16 pixels, not 32 x 16.\n"},
        {"palette colour not a multiple of 4", [&] {
             // All pictures get the same wrong value, so that they still agree with one another.
             // The case after this one does the opposite: it gives a single picture 12, a multiple
             // of 4, so that only the disagreement is left to report.
             for (int b = 0; b < 256; ++b) {
                 bytes picture = good[static_cast<std::size_t>(b)];
                 picture[54 + 4 * 3] = 13;  // blue of colour 3
                 write_file(at(picture_name(b)), picture);
             }
         }, {}, "Error: pic0000.bmp: palette colour 3 has a component of 13, not a multiple of 4 (the PAL file holds "
                "component / 4).\n"},
        {"palettes that disagree", spoil_picture(200, [](bytes &p) { p[54 + 4 * 3] = 12; }), {},
         "Error: pic0200.bmp: its colours 0 to 15 differ from those of pic0000.bmp; all pictures must carry the "
         "same palette.\n"},
        {"a true-colour picture with a colour not in the set", [&] {
             bmp_layout layout;
             layout.bits = 24;
             layout.rgba.assign(32 * 16 * 4, 0);
             // Four bytes per pixel, 32 pixels per row: byte 4 * (2 * 32 + 30) = 376 is the red of
             // pixel (30, 2). All other pixels are black, which counts as transparent, so this is
             // the only one to complain about.
             layout.rgba[4 * (32 * 2 + 30)] = 1;  // (30, 2): #010000
             write_file(at(picture_name(12)), bmp_file(layout));
         }, {}, "Error: pic0012.bmp: pixel (30, 2) has colour #010000, which is none of the set's colours 1 to 15.\n"},
        {"a 16-colour picture with an index past its palette", [&] {
             bmp_layout layout;
             layout.bits = 8;
             layout.palette.assign(16, {0, 0, 0});
             layout.indices.assign(32 * 16, 0);
             // The last of the 512 pixels gets index 16, one more than the highest index of a
             // palette of 16. The other pixels stay at 0, so the reader must check right up to the
             // end to find it.
             layout.indices[32 * 15 + 31] = 16;
             write_file(at(picture_name(13)), bmp_file(layout));
         }, {}, "Error: pic0013.bmp: pixel (31, 15) has index 16, past the end of its palette of 16 colours.\n"},
        {"missing picture", [&] { fs::remove(at(picture_name(255))); }, {},
         "Error: Can't open picture pic0255.bmp.\n"},
        {"pictures of another folder", [] {}, {"--from", "../elsewhere"},
         "Error: Can't open picture " + (fs::path("../elsewhere") / "pic0000.bmp").string() + ".\n"},
        {"a picture that is a folder", [&] {
             fs::remove(at(picture_name(3)));
             fs::create_directory(at(picture_name(3)));
         }, {}, "Error: picture pic0003.bmp is not a regular file of at most 64 MiB.\n"},
    };
    for (const auto &c : cases) {
        for (int b = 0; b < 256; ++b) {
            // remove_all also clears the folder that one case puts in the place of a picture,
            // where no file could be written. Restoring all 256 pictures before each case means
            // that only the current spoil function is at work.
            fs::remove_all(at(picture_name(b)));
            write_file(at(picture_name(b)), good[static_cast<std::size_t>(b)]);
        }
        c.spoil();
        Outcome const got = pack(c.options);
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.status, 1) << c.name;
        // The set is compared after each case, not once at the end, so a failure names the case
        // that touched the files.
        EXPECT_EQ(set_files(), original) << c.name;
        EXPECT_TRUE(stray_files().empty()) << c.name;
    }
}

TEST_F(PackTest, TooManySubtilesWritesNothing)
{
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(1799)), pal_of());
    std::vector<bytes> const original = set_files();
    ASSERT_EQ(extract().status, 0);
    // Every block different: 2048 sub-tiles, one colour each in a pattern.
    for (int b = 0; b < 256; ++b) {
        bytes picture = read_file(at(picture_name(b)));
        // Number n = b * 8 + s runs from 0 to 2047 over all cells, four across and two down in
        // each block. The three loops write its base-15 digits, plus 1, into the first three
        // pixels of the cell, so no two cells are alike. n = 2047 has the digits 7, 1, 9 and gets
        // the colours 8, 2, 10; the results stay within 1 to 15, so none is transparent.
        for (int s = 0; s < 8; ++s)
            pixel(picture, 8 * (s % 4), 8 * (s / 4)) = static_cast<unsigned char>(1 + (b * 8 + s) % 15);
        for (int s = 0; s < 8; ++s)
            pixel(picture, 8 * (s % 4) + 1, 8 * (s / 4)) = static_cast<unsigned char>(1 + (b * 8 + s) / 15 % 15);
        for (int s = 0; s < 8; ++s)
            pixel(picture, 8 * (s % 4) + 2, 8 * (s / 4)) = static_cast<unsigned char>(1 + (b * 8 + s) / 225);
        write_file(at(picture_name(b)), picture);
    }
    Outcome const got = pack({});
    EXPECT_EQ(got.out, "Error: the pictures need 2048 different stored sub-tiles; kolbrix reads at most 1799 (numbers "
                       "0 to 1798); nothing written.\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(set_files(), original);
    EXPECT_TRUE(stray_files().empty());
}

TEST_F(PackTest, TargetsThatCannotBeWrittenLeaveTheOthers)
{
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(10)), pal_of());
    ASSERT_EQ(extract().status, 0);
    // A new set whose RAW file would go into a folder that is not there.
    Outcome const got = run(KOLBRIX_PACK_EXE, {"--fresh", "b.idx", "missing/b.raw", "b.pal"});
    EXPECT_EQ(got.out.rfind("Error: Can't write missing/b.raw: ", 0), 0u) << got.out;
    EXPECT_EQ(got.out.substr(got.out.size() - 19), "; nothing written.\n") << got.out;
    EXPECT_EQ(got.status, 1);
    EXPECT_FALSE(fs::exists(at("b.idx")));
    EXPECT_TRUE(stray_files().empty());

#if !defined(_WIN32)
    Outcome const device = run(KOLBRIX_PACK_EXE, {"--fresh", "b.idx", "/dev/null", "b.pal"});
    EXPECT_EQ(device.out, "Error: /dev/null is not a regular file.\n");
    EXPECT_EQ(device.status, 1);
#endif
    // Only some files of a set: no guess at which are the base.
    Outcome const partial = run(KOLBRIX_PACK_EXE, {"a.idx", "a.raw", "new.pal"});
    EXPECT_EQ(partial.out, "Error: Only some of a.idx, a.raw and new.pal exist; give all three of a set, or --fresh.\n");
    EXPECT_EQ(partial.status, 1);
}

#if !defined(_WIN32)
// The file behind a symbolic link gets the new content and the link itself stays. A rename onto
// the name a.raw would turn the link into a plain file and leave real.raw with the old data.
TEST_F(PackTest, ALinkedTargetHasItsFileReplaced)
{
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(10)), pal_of());
    ASSERT_EQ(extract().status, 0);
    bytes picture = read_file(at(picture_name(0)));
    // Whatever colour the pixel has, it becomes another one. That makes one new sub-tile, so the
    // RAW file must grow from 10 to 11 of them; without the change it would not be written at all
    // and the test would prove nothing.
    pixel(picture, 0, 0) = pixel(picture, 0, 0) == 2 ? 3 : 2;
    write_file(at(picture_name(0)), picture);
    fs::rename(at("a.raw"), dir_ / "real.raw");
    fs::create_symlink(dir_ / "real.raw", at("a.raw"));
    ASSERT_EQ(pack({}).status, 0);
    EXPECT_TRUE(fs::is_symlink(at("a.raw")));
    EXPECT_EQ(read_file(dir_ / "real.raw").size(), 118u + 11u * 32u);
}
#endif

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// 256 names of one small PNG of 4096 x 4096 pixels: refused by the size in
// its header at the first picture, in a fraction of the memory that
// decoding them would take (16 MiB each).
TEST_F(PackTest, HugePicturesAreRefusedBeforeTheyAreDecoded)
{
    // Wrappers and child runners need address space of their own, which the limit below would
    // count as well, so the test is skipped when either is in use.
    if (std::getenv("KOLBRIX_TEST_WRAPPER") != nullptr || !std::string(KOLBRIX_CHILD_RUNNER).empty())
        GTEST_SKIP() << "the address-space limit is for the program alone";
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(10)), pal_of());
    std::vector<bytes> const original = set_files();
    bytes const palette(768, 0), pixels(std::size_t{4096} * 4096, 0);
    // The file lies in dir_ and the 256 picture names are hard links to it, so the big image is
    // encoded and stored once.
    std::string const huge = dir_ / "huge.png";
    write_png_idx(huge.c_str(), 4096, 4096, palette.data(), pixels.data(), 0, 1, 2, 4);
    for (int b = 0; b < 256; ++b) {
        char name[16];
        std::snprintf(name, sizeof name, "pic%04d.png", b);
        fs::create_hard_link(huge, at(name));
    }
    // The limit is in units of 1024 bytes, so about 98 MiB. Seven decoded pictures of 16 MiB would
    // already exceed it, and the run can only end with the expected message if the sizes are
    // checked first. The shell sets the limit and the program inherits it.
    Outcome const got = run_shell(work_, "ulimit -v 100000 && " + wrapped_command(KOLBRIX_PACK_EXE) +
                                             " --png a.idx a.raw a.pal", dir_ / "stdout.txt");
    EXPECT_EQ(got.out, "Error: pic0000.png is 4096 x 4096 pixels, not 32 x 16.\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(set_files(), original);

    // A sheet of the wrong size, the same way.
    Outcome const sheet = run(KOLBRIX_PACK_EXE, {"--sheet", "pic0007.png", "a.idx", "a.raw", "a.pal"});
    EXPECT_EQ(sheet.out, "Error: pic0007.png is 4096 x 4096 pixels, not 512 x 256.\n");
}
#endif

#if !defined(_WIN32)
// A RAW file that cannot be replaced, after the index already was: the
// commit puts the index back, and all three files are as they were (the
// RAW file a mount point of its own, as root). Another user's RAW file in
// a shared sticky folder (the pack run as nobody), which the folder keeps
// from being renamed over, is refused before anything is written.
TEST_F(PackTest, AReplacementThatFailsPutsEveryFileBack)
{
    // Both cases need root: one changes owners and switches to another user, the other mounts a
    // file over a.raw.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file of another user and a bind mount";
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(10)), pal_of());
    ASSERT_EQ(extract().status, 0);
    bytes picture = read_file(at(picture_name(0)));
    pixel(picture, 0, 0) = pixel(picture, 0, 0) == 2 ? 3 : 2;  // a new sub-tile: index and RAW change
    write_file(at(picture_name(0)), picture);
    // Everyone may create files in the folder, so the other user can write temporary files there.
    // The sticky bit then allows a file to be renamed over only by its owner, the folder's owner
    // or root.
    fs::permissions(work_, fs::perms::all | fs::perms::sticky_bit);
    std::vector<bytes> const original = set_files();

    struct Case {
        const char *name;
        std::string wrapper;  // the shell words before kolbrix-pack
        std::string reason;
    };
    // unshare gives the command a mount namespace of its own, so the mount is gone when the
    // command ends. Inside, sh receives the path of mounted.raw as $0 and the pack command as
    // "$@"; it binds the one over a.raw and then becomes the other. A rename onto a mount point
    // fails as busy.
    std::string const mount_raw = "unshare -m sh -c 'mount --bind \"$0\" a.raw && exec \"$@\"' " +
                                  shell_quote(dir_ / "mounted.raw") + " ";
    std::vector<Case> const cases = {
        {"another user's file in a sticky folder", "setpriv --reuid=65534 --regid=65534 --clear-groups ",
         "Operation not permitted (it is another user's, in a folder where only a file's owner may replace it); "
         "nothing written"},
        {"a file that is a mount point", mount_raw, "Device or resource busy; every file is as it was"},
    };
    // Some containers refuse new mount namespaces even to root. In that case only the mount case
    // is left out, and the sticky-folder case still runs.
    bool const can_mount = std::system("unshare -m true 2>/dev/null") == 0;
    for (const auto &c : cases) {
        if (c.wrapper == mount_raw && !can_mount) {
            std::printf("(%s: no mount namespace here)\n", c.name);
            continue;
        }
        // The mounted file has the same bytes as a.raw, so the program reads the same set through
        // the mount as without it.
        write_file(dir_ / "mounted.raw", original[1]);
        // Writable by anyone, so that only its rename can fail.
        fs::permissions(at("a.raw"), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                         fs::perms::others_write);
        // The index and the PAL file are handed to user 65534, the one setpriv switches to, while
        // a.raw still belongs to root. That leaves a.raw as the only file whose replacement the
        // sticky folder forbids.
        ASSERT_EQ(chown(at("a.idx").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(at("a.pal").c_str(), 65534, 65534), 0);
        std::string const command = c.wrapper + wrapped_command(KOLBRIX_PACK_EXE) + " a.idx a.raw a.pal";
        Outcome const got = run_shell(work_, command, dir_ / "stdout.txt");
        EXPECT_EQ(got.out, "Error: Can't replace a.raw: " + c.reason + ".\n") << c.name;
        EXPECT_EQ(got.status, 1) << c.name;
        EXPECT_EQ(set_files(), original) << c.name;
        EXPECT_TRUE(stray_files().empty()) << c.name;
    }
}
#endif

// Three names that lead to fewer files (the same name, a link, a second
// link) would have one file's content written over another's: refused
// before anything is read or written.
TEST_F(PackTest, NamesOfOneFileAreRefused)
{
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(10)), pal_of());
    ASSERT_EQ(extract().status, 0);
    bytes picture = read_file(at(picture_name(0)));
    // With a changed pixel the pack has something to write, so a run that got past the check on
    // the names would show up as a changed set.
    pixel(picture, 0, 0) = pixel(picture, 0, 0) == 2 ? 3 : 2;
    write_file(at(picture_name(0)), picture);
    std::vector<bytes> const original = set_files();
    struct Case {
        std::vector<std::string> names;
        std::string first, second;
    };
    // The third case needs a check on the names themselves: with no b files on disk there is
    // nothing to compare by file identity. "./a.raw" is the reverse, a different spelling of a
    // file that does exist.
    std::vector<Case> cases = {
        {{"a.idx", "a.raw", "a.idx"}, "a.idx", "a.idx"},
        {{"a.idx", "a.raw", "./a.raw"}, "a.raw", "./a.raw"},
        {{"--fresh", "b.idx", "b.raw", "b.idx"}, "b.idx", "b.idx"},
    };
#if !defined(_WIN32)
    fs::create_symlink("a.idx", at("link.idx"));
    // A hard link is not a link that could be followed: both names lead equally to one file.
    // Comparing resolved paths would miss it, so this case calls for a comparison of the files'
    // identity.
    fs::create_hard_link(at("a.pal"), dir_ / "hard.pal");
    cases.push_back({{"a.idx", "a.raw", "link.idx"}, "a.idx", "link.idx"});
    cases.push_back({{"a.idx", "../hard.pal", "a.pal"}, "../hard.pal", "a.pal"});
#endif
    for (const auto &c : cases) {
        Outcome const got = run(KOLBRIX_PACK_EXE, c.names);
        EXPECT_EQ(got.out, "Error: " + c.first + " and " + c.second +
                               " are the same file; the index, RAW and PAL files must be three different files.\n")
            << c.names.back();
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(set_files(), original);
    }
    // The --fresh case is refused before it creates its first file.
    EXPECT_FALSE(fs::exists(at("b.idx")));
}

#if defined(__linux__)
// Ctrl-C (SIGINT, sent by strace) while the new files are written: the
// run ends with the set as it was; during the renames: it ends once they
// are through, with the whole set new. Never a mixed set, never a
// temporary file left.
TEST_F(PackTest, AnInterruptedPackLeavesTheSetAllOldOrAllNew)
{
    // The trial run fails if strace is missing or if tracing is not permitted here.
    if (std::system("strace -o /dev/null true 2> /dev/null") != 0 || std::getenv("KOLBRIX_TEST_WRAPPER") != nullptr ||
        !std::string(KOLBRIX_CHILD_RUNNER).empty())
        GTEST_SKIP() << "needs strace, and the program run alone";
    write_set(index_of(std::vector<std::int32_t>(2048, 5)), raw_of(pattern_data(10)), pal_of());
    ASSERT_EQ(extract().status, 0);
    bytes picture = read_file(at(picture_name(0)));
    pixel(picture, 0, 0) = pixel(picture, 0, 0) == 2 ? 3 : 2;  // a new sub-tile: index and RAW change
    write_file(at(picture_name(0)), picture);
    std::vector<bytes> const original = set_files();
    ASSERT_EQ(pack({}).status, 0);
    // An uninterrupted run supplies the reference for "all new". The check that it differs from
    // the original matters, since otherwise the loop could not tell an old set from a new one.
    std::vector<bytes> const packed = set_files();
    ASSERT_NE(packed, original);
    // Each entry tells strace to deliver SIGINT at the given call of that system call: the first
    // fsync, the first rename, the second link. Only the fsync case expects the old set, and the
    // loop recognises it by that prefix.
    for (const char *at_step : {"fsync:signal=INT:when=1", "rename:signal=INT:when=1", "link:signal=INT:when=2"}) {
        // The previous round may have left the new set in place, so the old one is written back
        // before each run. The edited picture stays as it is.
        write_set(original[0], original[1], original[2]);
        // (LeakSanitizer cannot work under ptrace.)
        Outcome const got = run_shell(work_, "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                                             "strace -f -o /dev/null -e inject=" + std::string(at_step) + " " +
                                                 shell_quote(KOLBRIX_PACK_EXE) + " a.idx a.raw a.pal",
                                      dir_ / "stdout.txt");
        // The program must end by the signal and not with an ordinary status. A shell reports a
        // death by signal as 128 plus its number, which is 130 for SIGINT.
        EXPECT_TRUE(got.status == -1 || got.status > 128) << at_step << ": " << got.status;
        EXPECT_EQ(set_files(), std::string(at_step).rfind("fsync", 0) == 0 ? original : packed) << at_step;
        EXPECT_TRUE(stray_files().empty()) << at_step;
    }
}
#endif

// Misuse of the command line prints an error followed by the usage text. An error met after
// parsing, such as a picture that is not there, prints its message alone. Help and version end
// with status 0, the errors with 1.
TEST_F(PackTest, CommandLine)
{
    std::string const usage =
        "Usage:\n"
        "  kolbrix-pack [--png] [--from DIR | --sheet FILE] [--fresh] <indexfile> <rawfile> <palfile>\n"
        "Reads pic0000.bmp ... pic0255.bmp (32 x 16, from the current folder or DIR),\n"
        "or one 512 x 256 sheet of 16 x 16 blocks, and writes the sprite index, RAW and\n"
        "PAL files that kolbrix turns back into those pictures. Existing files are the\n"
        "base of the update: whatever the pictures do not change stays as it was.\n"
        "Options:\n"
        "  --png          read pic0000.png ... pic0255.png instead of the BMP pictures\n"
        "  --from DIR     read the 256 pictures from DIR\n"
        "  --sheet FILE   read one overview sheet (BMP or PNG) instead of 256 pictures\n"
        "  --fresh        build a new set from the pictures alone\n"
        "  -h, --help     show this help\n"
        "  -V, --version  show the version\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    // The folder has no pictures, so "Can't open picture" shows that the arguments were accepted.
    // That is how the cases with "--" prove that names such as -a or --help after it are taken as
    // files. Options may stand between or after the names, and a shortened option works while only
    // one fits: --fre can only be --fresh, but --fr also begins --from.
    std::vector<Case> const cases = {
        {{"--help"}, usage, 0},
        {{"-h", "a", "b", "c"}, usage, 0},
        {{}, "Error: need the three names <indexfile> <rawfile> <palfile>.\n" + usage, 1},
        {{"a", "b"}, "Error: need the three names <indexfile> <rawfile> <palfile>.\n" + usage, 1},
        {{"a", "b", "c", "d"}, "Error: need the three names <indexfile> <rawfile> <palfile>.\n" + usage, 1},
        {{"--frsh", "a", "b", "c"}, "Error: unknown option --frsh.\n" + usage, 1},
        {{"--from"}, "Error: --from needs an argument.\n" + usage, 1},
        {{"a", "b", "--sheet"}, "Error: --sheet needs an argument.\n" + usage, 1},
        {{"a", "b", "c", "--frsh"}, "Error: unknown option --frsh.\n" + usage, 1},
        {{"a", "b", "c", "-x"}, "Error: unknown option -x.\n" + usage, 1},
        {{"a", "--from", "elsewhere", "b", "c"}, "Error: Can't open picture " +
                                                     (fs::path("elsewhere") / "pic0000.bmp").string() + ".\n", 1},
        {{"--from", "x", "--sheet", "y", "a", "b", "c"}, "Error: --from and --sheet cannot go together.\n" + usage, 1},
        {{"--", "-a", "-b", "-c"}, "Error: Can't open picture pic0000.bmp.\n", 1},
        {{"--fresh", "--", "--help", "b", "c"}, "Error: Can't open picture pic0000.bmp.\n", 1},
        {{"--version"}, "kolbrix-pack 1.0.2.1\n", 0},
        {{"a", "b", "c", "-V"}, "kolbrix-pack 1.0.2.1\n", 0},
        {{"--png=yes", "a", "b", "c"}, "Error: --png takes no argument.\n" + usage, 1},
        {{"--fre=1", "a", "b", "c"}, "Error: --fresh takes no argument.\n" + usage, 1},
        {{"--f", "x", "a", "b", "c"}, "Error: --f is ambiguous: --from or --fresh.\n" + usage, 1},
        {{"--fr", "a", "b", "c"}, "Error: --fr is ambiguous: --from or --fresh.\n" + usage, 1},
    };
    for (const auto &c : cases) {
        Outcome const got = run(KOLBRIX_PACK_EXE, c.args);
        EXPECT_EQ(got.out, c.out) << c.args.size();
        EXPECT_EQ(got.status, c.status) << c.args.size();
    }
}

}  // namespace
