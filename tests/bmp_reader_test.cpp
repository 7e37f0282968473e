// The BMP reader: every layout editors save gives the same picture, and
// bad files, truncated or damaged anywhere, give a reason and no crash.
#include "bmp_fixtures.h"
#include "picture.h"

#include <string>

namespace {

// A 32 x 16 picture whose indices show flips, shifted rows and swapped
// nibbles: runs (for RLE), stretches of different values, every index 0..15.
bytes test_indices(int width = 32, int height = 16, int colours = 16)
{
    bytes indices(static_cast<std::size_t>(width * height));
    // The first nine pixels of a row come in threes (row 0: 0 0 0 1 1 1 2 2 2) and give encoded
    // runs; after that neighbours differ by 7 modulo colours (15, 6, 13, 4) and give absolute
    // ones. The y terms make neighbouring rows differ, so a wrong row order is noticed.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indices[static_cast<std::size_t>(y * width + x)] =
                static_cast<unsigned char>(x < 9 ? (y + x / 3) % colours : (x * 7 + y * 3) % colours);
    return indices;
}

// The three channels follow different rules, so swapped channels show; entry 1 is 4, 254, 37.
// Green alone tells up to 256 entries apart.
std::vector<std::array<unsigned char, 3>> test_palette(std::size_t count)
{
    std::vector<std::array<unsigned char, 3>> palette(count);
    for (std::size_t i = 0; i < count; ++i)
        palette[i] = {static_cast<unsigned char>(4 * i), static_cast<unsigned char>(255 - i),
                      static_cast<unsigned char>(i * 37)};
    return palette;
}

// A failed read is reported with the reader's own reason but does not stop the test; the picture
// is returned as it stands, so the caller's comparisons run too.
PICTURE read_ok(const bytes &file)
{
    PICTURE picture;
    std::string error;
    EXPECT_TRUE(read_bmp(file, picture, error)) << error;
    return picture;
}

std::string read_error(const bytes &file)
{
    PICTURE picture;
    std::string error;
    EXPECT_FALSE(read_bmp(file, picture, error));
    return error;
}

// One picture goes through each layout and must come back the same. The expectation is the
// layout's own indices and palette, kept from the top, so a mistake with row order, padding,
// packing or compression shows as a difference.
TEST(BmpReader, IndexedLayoutsGiveTheSameIndicesAndPalette)
{
    struct Case {
        const char *name;
        int bits, compression, header_size;
        bool top_down;
        std::size_t colours;
    };
    std::vector<Case> const cases = {
        {"8-bit, 256 colours, bottom-up (as kolbrix writes it)", 8, 0, 40, false, 256},
        {"8-bit top-down", 8, 0, 40, true, 256},
        {"8-bit RLE8", 8, 1, 40, false, 256},
        {"8-bit, 16 colours, version 5 header", 8, 0, 124, false, 16},
        {"4-bit", 4, 0, 40, false, 16},
        {"4-bit top-down", 4, 0, 40, true, 16},
        {"4-bit RLE4", 4, 2, 40, false, 16},
        {"4-bit, OS/2 core header", 4, 0, 12, false, 16},
        {"1-bit", 1, 0, 40, false, 2},
    };
    for (const auto &c : cases) {
        bmp_layout layout;
        layout.bits = c.bits;
        layout.compression = c.compression;
        layout.header_size = c.header_size;
        layout.top_down = c.top_down;
        layout.palette = test_palette(c.colours);
        // Indices must fit the depth: the 1-bit case draws only 0 and 1, the others 0 to 15, also
        // where the palette has 256 entries.
        layout.indices = test_indices(32, 16, c.colours < 16 ? static_cast<int>(c.colours) : 16);
        PICTURE const got = read_ok(bmp_file(layout));
        EXPECT_TRUE(got.indexed) << c.name;
        EXPECT_EQ(got.width, 32) << c.name;
        EXPECT_EQ(got.height, 16) << c.name;
        EXPECT_EQ(got.indices, layout.indices) << c.name;
        EXPECT_EQ(got.palette, layout.palette) << c.name;
    }
}

TEST(BmpReader, ColourCountZeroMeansAllThatTheDepthIndexes)
{
    bmp_layout layout;
    layout.bits = 4;
    layout.palette = test_palette(16);
    layout.indices = test_indices();
    layout.write_colours_used = false;
    EXPECT_EQ(read_ok(bmp_file(layout)).palette.size(), 16u);
}

TEST(BmpReader, TrueColourLayoutsGiveTheSamePixels)
{
    bytes rgba(32 * 16 * 4);
    for (std::size_t i = 0; i < 32 * 16; ++i) {
        rgba[4 * i] = static_cast<unsigned char>(i * 3);
        rgba[4 * i + 1] = static_cast<unsigned char>(255 - i);
        rgba[4 * i + 2] = static_cast<unsigned char>(i * 11);
        // Every fifth pixel is transparent but keeps its colour, so a reader that clears the
        // colour under alpha 0 fails too. As 32 is no multiple of 5, the pattern shifts from row
        // to row.
        rgba[4 * i + 3] = i % 5 == 0 ? 0 : 255;
    }
    // What the layouts without alpha must give: 24 bits have no room for it, and behind a 40-byte
    // header only three masks are written, so the fourth byte holds alpha values that nothing in
    // the file declares.
    bytes opaque = rgba;
    for (std::size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;

    struct Case {
        const char *name;
        int bits, compression, header_size;
        bool top_down;
        bool alpha;
    };
    std::vector<Case> const cases = {
        {"24-bit", 24, 0, 40, false, false},
        {"24-bit top-down", 24, 0, 40, true, false},
        {"32-bit with alpha in the fourth byte", 32, 0, 40, false, true},
        {"32-bit bit fields, version 5 header (with alpha mask)", 32, 3, 124, false, true},
        {"32-bit bit fields behind a 40-byte header (no alpha)", 32, 3, 40, false, false},
        {"32-bit bit fields top-down, version 4 header", 32, 3, 108, true, true},
    };
    for (const auto &c : cases) {
        bmp_layout layout;
        layout.bits = c.bits;
        layout.compression = c.compression;
        layout.header_size = c.header_size;
        layout.top_down = c.top_down;
        layout.rgba = rgba;
        PICTURE const got = read_ok(bmp_file(layout));
        EXPECT_FALSE(got.indexed) << c.name;
        EXPECT_EQ(got.has_alpha, c.alpha) << c.name;
        EXPECT_EQ(got.rgba, c.alpha ? rgba : opaque) << c.name;
    }

    // Uncompressed 32-bit with every fourth byte zero: the byte is unused,
    // and the picture is opaque, not wholly transparent.
    bmp_layout layout;
    layout.bits = 32;
    layout.rgba = opaque;
    for (std::size_t i = 3; i < layout.rgba.size(); i += 4)
        layout.rgba[i] = 0;
    PICTURE const got = read_ok(bmp_file(layout));
    EXPECT_FALSE(got.has_alpha);
    EXPECT_EQ(got.rgba, opaque);

    // Masks of other widths are scaled to 0..255: 5 bits of 31 give 255.
    bmp_layout narrow;
    narrow.bits = 32;
    narrow.compression = 3;
    narrow.width = 1;
    narrow.height = 1;
    narrow.masks = {0x7C00u, 0x03E0u, 0x001Fu, 0};
    narrow.rgba = {255, 0, 255, 255};
    // Red and blue at 255 become 31 each, packed as 0x7C1F, and the reader must widen 31 back to
    // 255. With no alpha mask the fourth value is 255.
    EXPECT_EQ(read_ok(bmp_file(narrow)).rgba, (bytes{255, 0, 255, 255}));
}

// 16-bit pictures as some editors write them: 5-5-5 without masks, and
// 5-6-5 (or 5-5-5 with one bit of alpha) through bit fields. Each field
// comes out as it shows, scaled to 0..255 to the nearest (5 bits: 0x1F
// gives 255, 0x07 gives 58, 0x10 gives 132).
TEST(BmpReader, SixteenBitPicturesShowTheirColours)
{
    // Rounds 255 * q / max to the nearest in integers, with both sides doubled to avoid a half: 7
    // of 31 is (3570 + 31) / 62 = 58.
    auto widen = [](unsigned q, int bits) {
        unsigned const max = (1u << bits) - 1;
        return static_cast<unsigned char>((510 * q + max) / (2 * max));
    };
    EXPECT_EQ(widen(0x07, 5), 58);
    EXPECT_EQ(widen(0x10, 5), 132);
    struct Case {
        const char *name;
        int compression, header_size;
        std::array<std::uint32_t, 4> masks;
        std::array<int, 4> bits;  // of each field; 0 for none
    };
    std::vector<Case> const cases = {
        {"5-5-5", 0, 40, {}, {5, 5, 5, 0}},
        {"5-6-5 bit fields behind a 40-byte header", 3, 40, {0xF800u, 0x07E0u, 0x001Fu, 0}, {5, 6, 5, 0}},
        {"5-6-5 bit fields, version 4 header", 3, 108, {0xF800u, 0x07E0u, 0x001Fu, 0}, {5, 6, 5, 0}},
        {"1-5-5-5 with alpha, version 5 header", 3, 124, {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u}, {5, 5, 5, 1}},
    };
    for (const auto &c : cases) {
        bmp_layout layout;
        layout.bits = 16;
        layout.compression = c.compression;
        layout.header_size = c.header_size;
        layout.width = 3;  // rows padded to 8 bytes
        layout.height = 2;
        if (c.compression == 3)
            layout.masks = c.masks;
        bytes expected;
        for (unsigned i = 0; i < 6; ++i)
            for (int f = 0; f < 4; ++f) {
                int const b = c.bits[static_cast<std::size_t>(f)];
                unsigned const max = (1u << b) - 1;
                // Steps of 7 a pixel and 11 a field spread the values: pixel 1 has red 7 and green
                // 18 in 5 bits. A one-bit alpha alternates, 1 for pixel 0 and 0 for pixel 1.
                unsigned const q = b == 0 ? 0 : (i * 7 + static_cast<unsigned>(f) * 11) % (max + 1);
                expected.push_back(b == 0 ? 255 : b == 1 ? static_cast<unsigned char>(q * 255) : widen(q, b));
            }
        if (c.bits[3] == 0)
            expected[3] = 255;  // no alpha field: opaque
        // The widened values are input and expectation alike: the fixture narrows 58 to 7, and the
        // reader has to widen 7 to 58 again. One that cuts off instead of rounding would give 57.
        layout.rgba = expected;
        PICTURE const got = read_ok(bmp_file(layout));
        EXPECT_FALSE(got.indexed) << c.name;
        EXPECT_EQ(got.has_alpha, c.bits[3] != 0) << c.name;
        EXPECT_EQ(got.rgba, expected) << c.name;
    }
}

TEST(BmpReader, RleCodesForSkipsAndOddRuns)
{
    // Written out by hand: a 5 x 3 RLE8 picture with a delta that skips
    // pixels (they read as 0), an absolute run of 3 with its pad byte, and
    // a row ended early.
    bytes file(14 + 40 + 4 * 256, 0);
    file[0] = 'B';
    file[1] = 'M';
    // The pixel data starts right behind the palette, at 14 + 40 + 1024 = 1078 = 0x0436, so the
    // two bytes are 0x36 and 0x04. The colour count stays 0, which stands for 256 entries.
    file[10] = static_cast<unsigned char>(file.size() & 0xFF);
    file[11] = static_cast<unsigned char>(file.size() >> 8);
    file[14] = 40;
    file[18] = 5;
    file[22] = 3;
    file[26] = 1;
    file[28] = 8;
    file[30] = 1;
    // After the end of line the cursor is at x 0 of the middle row. The skip leaves that whole row
    // unwritten, and the top row gets only its third pixel.
    bytes const codes = {
        2, 7, 0, 3, 1, 2, 3, 0,  // bottom row: 7 7, then 1 2 3 (padded)
        0, 0,                    // end of line
        0, 2, 2, 1,              // move right 2, up 1: now x 2 of the top row
        1, 9,                    // 9 at x 2
        0, 1,                    // end of picture
    };
    file.insert(file.end(), codes.begin(), codes.end());
    PICTURE const got = read_ok(file);
    EXPECT_EQ(got.indices, (bytes{0, 0, 9, 0, 0,  0, 0, 0, 0, 0,  7, 7, 1, 2, 3}));
}

// An 8-bit, uncompressed, bottom-up file of 54 + 1024 + 512 = 1590 bytes. Damage is applied to
// fresh copies of it, so a refusal comes from that damage alone.
bytes good_file()
{
    bmp_layout layout;
    layout.palette = test_palette(256);
    layout.indices = test_indices();
    return bmp_file(layout);
}

TEST(BmpReader, BadFilesAreRefusedWithAReason)
{
    auto with = [](auto change) {
        bytes file = good_file();
        change(file);
        return file;
    };
    // Overwrites a header field, low byte first. The offsets used in the cases are 10 for the
    // start of the pixel data, 14 the header size, 18 the width, 22 the height, 30 the compression
    // and 46 the colour count.
    auto set32 = [](bytes &f, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    struct Case {
        const char *name;
        bytes file;
        std::string error;
    };
    bmp_layout rle;
    rle.compression = 1;
    rle.palette = test_palette(256);
    rle.indices = test_indices();
    bytes const rle_file = bmp_file(rle);
    // The reasons are compared word for word, so rewording the reader's errors breaks these cases.
    // 0xFFFFFFE0 is -32 as a signed width, and 300 colours are more than 8 bits can index.
    std::vector<Case> const cases = {
        {"empty", {}, "not a BMP picture"},
        {"not BM", with([](bytes &f) { f[1] = 'X'; }), "not a BMP picture"},
        {"header size 64", with([&](bytes &f) { set32(f, 14, 64); }), "unknown BMP header of 64 bytes"},
        {"width 0", with([&](bytes &f) { set32(f, 18, 0); }), "bad picture size or plane count"},
        {"negative width", with([&](bytes &f) { set32(f, 18, 0xFFFFFFE0u); }), "bad picture size or plane count"},
        {"height 0", with([&](bytes &f) { set32(f, 22, 0); }), "bad picture size or plane count"},
        {"two planes", with([](bytes &f) { f[26] = 2; }), "bad picture size or plane count"},
        {"huge", with([&](bytes &f) { set32(f, 18, 0x10000); set32(f, 22, 0x10000); }),
         "picture of 65536 x 65536 pixels is too large"},
        {"12-bit", with([](bytes &f) { f[28] = 12; }), "12-bit pictures with compression 0 are not supported"},
        {"JPEG inside", with([&](bytes &f) { set32(f, 30, 4); }), "8-bit pictures with compression 4 are not supported"},
        {"RLE4 on 8 bits", with([&](bytes &f) { set32(f, 30, 2); }), "8-bit pictures with compression 2 are not supported"},
        {"300 colours", with([&](bytes &f) { set32(f, 46, 300); }), "bad or truncated palette"},
        {"pixels cut off", with([](bytes &f) { f.resize(f.size() - 40); }), "truncated pixel data"},
        {"pixel offset past the end", with([&](bytes &f) { set32(f, 10, 0xFFFFFFF0u); }), "truncated pixel data"},
        {"RLE without its end", bytes(rle_file.begin(), rle_file.end() - 2),
         "compressed pixel data ends before its end marker"},
        {"RLE behind the end of the file", [&] { bytes f = rle_file; set32(f, 10, 0x7FFFFFFFu); return f; }(),
         "compressed pixel data ends before its end marker"},
        {"RLE top-down", [&] { bytes f = rle_file; set32(f, 22, static_cast<std::uint32_t>(-16)); return f; }(),
         "compressed picture stored top-down"},
        {"RLE run past the row", [&] {
             bytes f = rle_file;
             // The last two bytes are the end marker, so the run goes in just before it. By then
             // all 16 rows have ended, and the run starts past the last row, besides being longer
             // than a row's 32 pixels.
             std::size_t const at = f.size() - 2;
             f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), {40, 3});
             return f;
         }(), "compressed pixel data runs past the picture"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_error(c.file), c.error) << c.name;
}

TEST(BmpReader, EveryTruncationAndByteFlipIsSafe)
{
    // Under the sanitizers a read past the buffer would stop the test.
    bmp_layout rle4;
    rle4.bits = 4;
    rle4.compression = 2;
    rle4.palette = test_palette(16);
    rle4.indices = test_indices();
    bmp_layout fields;
    fields.bits = 32;
    fields.compression = 3;
    fields.header_size = 124;
    fields.width = 4;
    fields.height = 2;
    fields.rgba = bytes(32, 200);
    for (const bytes &file : {good_file(), bmp_file(rle4), bmp_file(fields)}) {
        // Picture and error are kept across reads, so pixels left over from an earlier picture of
        // another size would fail the checks below.
        PICTURE picture;
        std::string error;
        // Tries each length from 0 to one byte short of the file. A cut file may be refused or
        // accepted, but an accepted one must hold as many pixels as its size says.
        for (std::size_t size = 0; size < file.size(); ++size) {
            bytes const cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
            if (read_bmp(cut, picture, error)) {
                std::size_t const pixels = std::size_t(picture.width) * std::size_t(picture.height);
                ASSERT_EQ(picture.indexed ? picture.indices.size() : picture.rgba.size() / 4, pixels);
            }
        }
        // 200 bytes reach past the 54 bytes of headers into the palette, and in the RLE4 file,
        // whose palette ends at 118, into the codes. The values are the ends of a byte's range and
        // both sides of its sign bit.
        for (std::size_t at = 0; at < std::min<std::size_t>(file.size(), 200); ++at)
            for (unsigned char value : bytes{0x00, 0x7F, 0x80, 0xFF}) {
                bytes flipped = file;
                flipped[at] = value;
                if (read_bmp(flipped, picture, error)) {
                    std::size_t const pixels = std::size_t(picture.width) * std::size_t(picture.height);
                    ASSERT_EQ(picture.indexed ? picture.indices.size() : picture.rgba.size() / 4, pixels);
                }
            }
    }
}

}  // namespace
