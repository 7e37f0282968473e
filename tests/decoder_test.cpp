// The sprite tile decoder: nibble order, sub-tile placement, range limit,
// data running out, byte counting and the notes it prints.
#include "spriteset.h"
#include "test_support.h"

#include <string>

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Each source byte holds two pixels, the low nibble on the left, so 0x5A in the last byte gives
// colours 10 and 5. Colour 0 becomes 0xFF in both planes; other colours keep their value with
// alpha 0.
TEST(Subtile, NibbleOrderAndTransparency)
{
    // Row 0: 0x21 0x0F 0xF0 0x43 -> 1 2 | 15 blank | blank 15 | 3 4.
    bytes src(32, 0x00);
    src[0] = 0x21, src[1] = 0x0F, src[2] = 0xF0, src[3] = 0x43;
    src[31] = 0x5A;  // last row: ... 10 5
    // Both planes start as 0x11, a value not expected anywhere in the results, so a pixel the
    // decoder leaves untouched fails a comparison.
    bytes pix(64, 0x11), alpha(64, 0x11);
    EXPECT_EQ(get_vgsprite_subtile(pix.data(), alpha.data(), src.data(), 32, 8, 8), 32);
    EXPECT_EQ(bytes(pix.begin(), pix.begin() + 8), (bytes{1, 2, 15, 0xFF, 0xFF, 15, 3, 4}));
    EXPECT_EQ(bytes(alpha.begin(), alpha.begin() + 8), (bytes{0, 0, 0, 0xFF, 0xFF, 0, 0, 0}));
    // Pixels 8 to 61 come from the zero bytes 4 to 30; the last byte supplies pixels 62 and 63.
    EXPECT_EQ(bytes(pix.begin() + 8, pix.begin() + 62), bytes(54, 0xFF)) << "colour 0 is blank";
    EXPECT_EQ(bytes(pix.begin() + 62, pix.end()), (bytes{10, 5}));
    EXPECT_EQ(bytes(alpha.begin() + 62, alpha.end()), (bytes{0, 0}));
}

TEST(Subtile, MatchesTheModelForAPatternedSubtile)
{
    auto const colours = pattern_subtile(7);
    bytes const src = pack_subtile(colours);
    bytes pix(64), alpha(64);
    // A buffer size of 1000 is far more than one sub-tile needs. The count must still be 32, 8
    // rows of 4 bytes, because the sub-tile's own size limits it.
    EXPECT_EQ(get_vgsprite_subtile(pix.data(), alpha.data(), src.data(), 1000, 8, 8), 32);
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(pix[i], colours[i] == 0 ? 0xFF : colours[i]) << i;
        EXPECT_EQ(alpha[i], colours[i] == 0 ? 0xFF : 0) << i;
    }
}

TEST(Subtile, RowsPastTheDataAreBlank)
{
    bytes const src = pack_subtile(pattern_subtile(1));
    // full_rows is bufsize / 4, with nothing for zero or negative sizes. A row with only some of
    // its bytes is blanked whole and not counted: 31 bytes give 7 rows and a return value of 28.
    struct Case {
        std::int32_t bufsize;
        int full_rows;
    };
    // 12 or 15 bytes: three whole rows; 0 or less: nothing.
    for (auto c : {Case{12, 3}, Case{15, 3}, Case{4, 1}, Case{31, 7}, Case{0, 0}, Case{-40, 0}}) {
        bytes pix(64, 0x33), alpha(64, 0x33);
        EXPECT_EQ(get_vgsprite_subtile(pix.data(), alpha.data(), src.data(), c.bufsize, 8, 8),
                  4 * c.full_rows)
            << c.bufsize;
        // A decode of the complete 32 bytes serves as the reference for the rows that survive the
        // cut.
        bytes full(64, 0), full_alpha(64, 0);
        get_vgsprite_subtile(full.data(), full_alpha.data(), src.data(), 32, 8, 8);
        // cut is a pixel index, not a byte count: 3 full rows give 24, so pixels 0 to 23 must
        // match the reference and 24 to 63 must be 0xFF.
        std::size_t const cut = static_cast<std::size_t>(8 * c.full_rows);
        EXPECT_EQ(bytes(pix.begin(), pix.begin() + static_cast<std::ptrdiff_t>(cut)),
                  bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(bytes(pix.begin() + static_cast<std::ptrdiff_t>(cut), pix.end()), bytes(64 - cut, 0xFF));
        EXPECT_EQ(bytes(alpha.begin() + static_cast<std::ptrdiff_t>(cut), alpha.end()), bytes(64 - cut, 0xFF));
    }
}

TEST(Subtile, OddWidthUsesRoundedUpRows)
{
    // Width 3: two bytes a row, the high nibble of the second unused.
    bytes const src = {0x21, 0xF3, 0x54, 0xE6};
    // The unused nibbles are 0xF and 0xE rather than 0, so a decoder that let them into the
    // picture or lost its place between rows would not give 1 to 6.
    bytes pix(6), alpha(6);
    EXPECT_EQ(get_vgsprite_subtile(pix.data(), alpha.data(), src.data(), 4, 3, 2), 4);
    EXPECT_EQ(pix, (bytes{1, 2, 3, 4, 5, 6}));
}

TEST(Subtile, FillBlanksFromAStartRow)
{
    bytes pix(12, 1), alpha(12, 0);
    // Start row 1 in a plane 4 wide keeps pixels 0 to 3 and blanks the remaining 8.
    fill_sprite_subtile(pix.data(), alpha.data(), 4, 3, 1);
    EXPECT_EQ(pix, (bytes{1, 1, 1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(alpha, (bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    fill_sprite_subtile(pix.data(), alpha.data(), 4, 3, 3);
    fill_sprite_subtile(pix.data(), alpha.data(), 4, 3, 7);
    EXPECT_EQ(pix[0], 1) << "a start at or past the height writes nothing";
}

TEST(Subtile, SizesThatCannotBeIndexedDoNothing)
{
    // Planes of 16 bytes: any write of the huge or negative sizes below
    // would land outside them (and show under the sanitizers).
    struct Size {
        std::int32_t width, height, hstart;
    };
    // These sizes defeat simple checks: 65536 x 65536 is 2^32, which wraps to 0 in 32 bits; two
    // negative sizes have a positive product; and a start row of -5 lies below a height of -1, so
    // a plain row loop would run and write before the plane.
    for (Size const size : {Size{8, -1, -5}, Size{-8, 8, 0}, Size{0, 8, 0}, Size{8, 0, 0},
                            Size{65536, 65536, 0}, Size{INT32_MAX, 2, 1}, Size{INT32_MIN, INT32_MIN, 0}}) {
        bytes pix(16, 0x5A), alpha(16, 0x5A);
        fill_sprite_subtile(pix.data(), alpha.data(), size.width, size.height, size.hstart);
        bytes const data(32, 0x11);
        EXPECT_EQ(get_vgsprite_subtile(pix.data(), alpha.data(), data.data(), 32, size.width, size.height), 0)
            << size.width << " x " << size.height;
        // A refused size leaves the planes as they were; it does not even blank them.
        EXPECT_EQ(pix, bytes(16, 0x5A)) << size.width << " x " << size.height;
        EXPECT_EQ(alpha, bytes(16, 0x5A)) << size.width << " x " << size.height;
    }
}

TEST(Tile, LayoutsThatCannotBeIndexedAreRefusedWithANote)
{
    struct Layout {
        const char *name;
        std::int32_t subwidth, subheight, num_tiles, subcount_w, subcount_h, num;
    };
    // Each layout breaks one limit. The block of 2^31 pixels is 64 pixels times 8192 x 4096
    // sub-tiles, one more than a signed 32-bit number holds. In the largest set the last block
    // number is in range, but its first table entry would be near 2^34. Block numbers run from 0
    // to num_tiles - 1, so 2 is refused in a set of 2.
    std::vector<Layout> const layouts = {
        {"negative sub-tile height", 8, -1, 1, 4, 2, 0},
        {"zero sub-tile width", 0, 8, 1, 4, 2, 0},
        {"negative count across", 8, 8, 1, -4, 2, 0},
        {"zero count down", 8, 8, 1, 4, 0, 0},
        {"sub-tile of 2^32 pixels", 65536, 65536, 1, 1, 1, 0},
        {"block of 2^31 pixels", 8, 8, 1, 8192, 4096, 0},
        {"block width past 32 bits", 65536, 1, 1, 65536, 1, 0},
        {"table of 2^34 entries", 1, 1, INT32_MAX, 4, 2, 0},
        {"last block of the largest set", 8, 8, INT32_MAX, 4, 2, INT32_MAX - 1},
        {"block number past the set", 8, 8, 2, 4, 2, 2},
        {"negative block number", 8, 8, 2, 4, 2, -1},
    };
    // The table has entries for one block only, so the oversized layouts have to be refused before
    // any entry is looked up.
    std::vector<std::int32_t> table(8, 0);
    bytes data = pattern_data(2);
    for (const auto &layout : layouts) {
        VGSPRITETILE const src{layout.subwidth, layout.subheight, layout.num_tiles, layout.subcount_w,
                               layout.subcount_h, table.data(), 64, data.data()};
        bytes pix(512, 0x5A), alpha(512, 0x5A);
        // The capture is ended right after the call, before the checks, since only one capture of
        // standard output can be active at a time.
        CaptureStdout();
        std::int32_t const processed = get_vgsprite_tile(pix.data(), alpha.data(), layout.num, src);
        // The whole output is compared, so a refused layout must not print the closing "max index"
        // note as well.
        EXPECT_EQ(GetCapturedStdout(), "(layout unusable)") << layout.name;
        EXPECT_EQ(processed, 0) << layout.name;
        EXPECT_EQ(pix, bytes(512, 0x5A)) << layout.name;
        EXPECT_EQ(alpha, bytes(512, 0x5A)) << layout.name;
    }
    // The last block of a set is inside it.
    std::vector<std::int32_t> two_blocks(16, 1);
    // Block 1 is the last of two. Its entries all name sub-tile 1, bytes 32 to 63, which just fits
    // the 64 bytes of data.
    bytes pix(512), alpha(512);
    CaptureStdout();
    EXPECT_EQ(get_vgsprite_tile(pix.data(), alpha.data(), 1, {8, 8, 2, 4, 2, two_blocks.data(), 64, data.data()}),
              8 * 32);
    EXPECT_EQ(GetCapturedStdout(), "(max index    1)");
}

// ---------------------------------------------------------------------------
// Whole blocks.

struct Decoded {
    std::int32_t processed;
    bytes pix, alpha;
    std::string notes;
};

// Fixture for a set of three blocks, each 4 x 2 sub-tiles of 8 x 8 pixels, which makes 32 x 16 or
// 512 pixels. Tests fill the table, decode one block, then compare it with the model.
class TileTest : public ::testing::Test {
protected:
    // 1800 pattern sub-tiles (numbers 0 to 1799) unless a test shortens it.
    bytes data_ = pattern_data(1800);
    std::vector<std::int32_t> table_ = std::vector<std::int32_t>(3 * 8, 0);

    // Copies without a size check: block must be 0 to 2, and more than 8 entries would run into
    // the next block or past the table.
    void set_block(int block, std::vector<std::int32_t> entries)
    {
        std::copy(entries.begin(), entries.end(), table_.begin() + 8 * block);
    }
    // datasize is passed apart from data_ so that a test can end the data early without shortening
    // the vector. It must not exceed data_.size().
    Decoded decode(int block, std::int32_t datasize)
    {
        VGSPRITETILE const src{8, 8, 3, 4, 2, table_.data(), datasize, data_.data()};
        Decoded out{0, bytes(512, 0x5A), bytes(512, 0x5A), ""};
        CaptureStdout();
        out.processed = get_vgsprite_tile(out.pix.data(), out.alpha.data(), block, src);
        out.notes = GetCapturedStdout();
        return out;
    }
    // Takes the datasize given to decode(), or the model would blank different rows. Alpha has no
    // model of its own: it must be 0xFF exactly where the expected pixel is 0xFF, and 0 elsewhere.
    void expect_model(const Decoded &got, int block, std::int32_t datasize)
    {
        bytes const expected = model_block(table_, data_, datasize, block);
        EXPECT_EQ(got.pix, expected);
        for (std::size_t i = 0; i < 512; ++i)
            ASSERT_EQ(got.alpha[i], expected[i] == 0xFF ? 0xFF : 0) << "pixel " << i;
    }
};

TEST_F(TileTest, EightSubtilesFillTheGridRowByRow)
{
    // The neighbouring blocks hold only entry 9, so a lookup at the wrong table offset gives a
    // different picture and a different largest entry.
    set_block(0, {9, 9, 9, 9, 9, 9, 9, 9});
    set_block(1, {11, 2, 303, 4, 1505, 6, 17, 1798});
    set_block(2, {9, 9, 9, 9, 9, 9, 9, 9});
    Decoded const got = decode(1, static_cast<std::int32_t>(data_.size()));
    EXPECT_EQ(got.processed, 8 * 32);
    EXPECT_EQ(got.notes, "(max index 1798)");
    expect_model(got, 1, static_cast<std::int32_t>(data_.size()));
    // Spot checks written out: sub-tile 1 (entry 2) starts at column 8 of
    // row 0, with colour 2; sub-tile 4 (entry 1505) starts row 8 at column 0.
    EXPECT_EQ(got.pix[8], 2);
    EXPECT_EQ(got.pix[9], 5);
    // Index 8 * 32 is row 8, column 0, where the lower row of sub-tiles begins; 1505 % 16 is 1.
    EXPECT_EQ(got.pix[8 * 32], 1505 % 16);
    EXPECT_EQ(got.pix[32 + 8], (2 + 5) % 16);
}

TEST_F(TileTest, EntriesAboveTheLimitAreBlankAndNoted)
{
    // 1798 is the largest entry decoded. The data does hold sub-tile 1799, so its blank square
    // shows the limit at work and not the end of the data. Entries 0, 1798, 3 and 1 give the 4 *
    // 32 bytes counted, while the largest index noted includes refused entries.
    set_block(0, {1799, 0, 65279, 1798, -1, 3, 2000, 1});
    Decoded const got = decode(0, static_cast<std::int32_t>(data_.size()));
    EXPECT_EQ(got.notes,
              "(item 1799 too large)(item 65279 too large)(item -1 too large)"
              "(item 2000 too large)(max index65279)");
    EXPECT_EQ(got.processed, 4 * 32);
    expect_model(got, 0, static_cast<std::int32_t>(data_.size()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(got.pix[static_cast<std::size_t>(32 * y + x)], 0xFF) << "1799 is never decoded";
}

TEST_F(TileTest, LargestEntryWiderThanItsField)
{
    set_block(1, {3, 1234567, 2, 2147483647, 0, 0, 0, 0});
    Decoded const got = decode(1, static_cast<std::int32_t>(data_.size()));
    // The field of five characters is a minimum width, so longer numbers print in full.
    EXPECT_EQ(got.notes, "(item 1234567 too large)(item 2147483647 too large)(max index2147483647)");
}

TEST_F(TileTest, OneSubtileUsedEightTimesCountsEightTimes)
{
    set_block(2, {47, 47, 47, 47, 47, 47, 47, 47});
    Decoded const got = decode(2, static_cast<std::int32_t>(data_.size()));
    // The count adds up decoded bytes per use, not distinct source bytes: 8 * 32 is 256 although
    // only 32 different bytes are read.
    EXPECT_EQ(got.processed, 256);
    EXPECT_EQ(got.notes, "(max index   47)");
    expect_model(got, 2, static_cast<std::int32_t>(data_.size()));
}

TEST_F(TileTest, AllZeroEntries)
{
    // The table starts out all zero, so no block needs setting. Entry 0 is an ordinary sub-tile,
    // decoded and counted like the others.
    Decoded const got = decode(0, static_cast<std::int32_t>(data_.size()));
    EXPECT_EQ(got.notes, "(max index    0)");
    EXPECT_EQ(got.processed, 256);
}

TEST_F(TileTest, DataEndingInsideAndBeforeSubtiles)
{
    // The data block holds sub-tiles 0 to 4 and three rows of sub-tile 5.
    std::int32_t const datasize = 5 * 32 + 12 + 2;
    // With 174 bytes, sub-tile 5 starts at byte 160 and has 14 left, which is 3 rows or 12 bytes.
    // Sub-tile 6 would start at 192, past the end, and so gives nothing.
    set_block(1, {5, 0, 6, 1798, 4, 5, 100, 1});
    Decoded const got = decode(1, datasize);
    EXPECT_EQ(got.processed, 12 + 32 + 0 + 0 + 32 + 12 + 0 + 32);
    EXPECT_EQ(got.notes, "(max index 1798)") << "running out of data is not noted";
    expect_model(got, 1, datasize);
    EXPECT_NE(got.pix[2 * 32 + 1], 0xFF) << "row 2 of sub-tile 0 decoded";
    EXPECT_EQ(got.pix[3 * 32 + 1], 0xFF) << "row 3 of sub-tile 0 blank";
}

TEST_F(TileTest, EmptyOrNegativeDataGivesABlankBlock)
{
    // All eight entries are within the limit, so the blank picture comes from the lack of data
    // alone and the largest index is still noted.
    set_block(0, {0, 1, 2, 3, 4, 5, 6, 7});
    for (std::int32_t datasize : {0, -5}) {
        Decoded const got = decode(0, datasize);
        EXPECT_EQ(got.processed, 0);
        EXPECT_EQ(got.pix, bytes(512, 0xFF));
        EXPECT_EQ(got.alpha, bytes(512, 0xFF));
        EXPECT_EQ(got.notes, "(max index    7)");
    }
}

TEST(MapTiles, FreeingAListEmptiesIt)
{
    MAPTILELIST list{2, new MAPTILE[2], new unsigned char[768]};
    // The list owns its tile array and palette, and each tile owns its two planes. The test frees
    // none of them itself; that is left to the call below, which must also reset the fields so
    // that no stale pointer remains.
    for (std::int32_t i = 0; i < 2; ++i)
        list.tiles[i] = MAPTILE{4, 4, new unsigned char[16], new unsigned char[16]};
    free_map_tiles_rawlist(&list);
    EXPECT_EQ(list.num_tiles, 0);
    EXPECT_EQ(list.tiles, nullptr);
    EXPECT_EQ(list.palette, nullptr);
}

}  // namespace
