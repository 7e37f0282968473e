// The packer in process: generated sets go back to the same bytes, edits
// change only what they touch, and pictures are read by index and by colour
// with every error named.
#include "packing.h"
#include "reading.h"
#include "test_support.h"

#include <string>

namespace {

// A set's files from a table of 2048 entries (or fewer), data and PAL.
SPRITESETFILES make_set(const std::vector<std::int32_t> &entries, const bytes &data, const bytes &pal,
                        std::size_t index_bytes = 4096)
{
    SPRITESETFILES set;
    // Each entry becomes two bytes, high byte first: 1798 is 0x0706 and is stored as 07 06.
    for (std::int32_t e : entries) {
        set.index.push_back(static_cast<unsigned char>(e >> 8));
        set.index.push_back(static_cast<unsigned char>(e));
    }
    // The size is set after the entries, so a smaller index_bytes cuts the table, even in the
    // middle of an entry, and a larger one adds filler behind it. The filler is not 0, so a tail
    // that was cleared or dropped would be noticed.
    set.index.resize(index_bytes, 0x5C);
    // The 118 header bytes run from 0x31 to 0xA6 without a 0, so a header that was kept can be
    // told from the zero header of a new set.
    for (int i = 0; i < 118; ++i)
        set.raw.push_back(static_cast<unsigned char>(0x31 + i));
    set.raw.insert(set.raw.end(), data.begin(), data.end());
    set.pal = pal;
    return set;
}

// The sixteen colours already differ in their red, and their blue stays at 18 or more, so no two
// are alike and none is black. Looking up a pixel by its colour therefore has one answer, unless a
// test makes twins or a black entry on purpose. Components stay below 64: colour 1 is 4, 10, 60
// and shows as 16, 40, 240.
bytes test_pal()
{
    bytes pal;
    for (int i = 0; i < 16; ++i)
        for (int c : {4 * i, (9 * i + 1) % 64, 63 - 3 * i})
            pal.push_back(static_cast<unsigned char>(c));
    return pal;
}

// The pictures that kolbrix writes for blocks: its 256-entry palette (PAL
// times 4, the rest black) and index 255 for blank pixels.
std::vector<NAMEDPICTURE> kolbrix_pictures(const std::vector<BLOCKCOLOURS> &blocks, const bytes &pal)
{
    std::vector<NAMEDPICTURE> pictures;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        NAMEDPICTURE named{"pic" + std::to_string(b), PICTURE{}};
        PICTURE &p = named.picture;
        p.width = 32;
        p.height = 16;
        p.indexed = true;
        p.palette.assign(256, {0, 0, 0});
        // The product is cut to a byte, so a PAL value above 63 wraps: 200 * 4 is 800 and shows as
        // 32.
        for (std::size_t k = 0; k < 16; ++k)
            for (std::size_t c = 0; c < 3; ++c)
                p.palette[k][c] = static_cast<unsigned char>(pal[3 * k + c] * 4);
        // Colour 0 is the blank one in a block. Written as 255 it lands on a black entry and not
        // on the set's own colour 0, which test_pal() does not make black.
        for (unsigned char colour : blocks[b])
            p.indices.push_back(colour == 0 ? 255 : colour);
        pictures.push_back(std::move(named));
    }
    return pictures;
}

struct Packed {
    bool ok;
    SPRITESETFILES files;
    PACKREPORT report;
    std::string error;
};

// Runs both stages as one: the pictures become colour numbers and a PAL, and these become files. A
// null base asks for a new set; otherwise base is the set being edited, and both stages get it.
// The && stops at the first failure, so error keeps the message of the stage that failed.
Packed pack(const std::vector<NAMEDPICTURE> &pictures, const SPRITESETFILES *base)
{
    Packed out{false, {}, {}, {}};
    std::vector<BLOCKCOLOURS> blocks;
    bytes pal;
    int colours_changed = 0;
    out.ok = pictures_to_blocks(pictures, base, blocks, pal, colours_changed, out.error) &&
             pack_sprite_set(blocks, base, pal, out.files, out.report, out.error);
    // Set after pack_sprite_set, which is handed the whole report to fill; set earlier, the count
    // could be overwritten.
    out.report.colours_changed = colours_changed;
    return out;
}

// Entry k names sub-tile 7 * k modulo count: with 60, entry 9 gives 63 % 60 = 3. As long as 7 does
// not divide count, each number below it turns up (count being at most 2048). 1799 is 7 * 257, so
// there the entries name just the multiples of 7 from 0 to 1792.
std::vector<std::int32_t> spread_entries(int count)
{
    std::vector<std::int32_t> entries(2048);
    for (std::size_t k = 0; k < entries.size(); ++k)
        entries[k] = static_cast<std::int32_t>((k * 7) % static_cast<std::size_t>(count));
    return entries;
}

// ---------------------------------------------------------------------------

TEST(Pack, GeneratedSetsComeBackByteForByte)
{
    // The odd values and the extra bytes have to survive packing onto the base. The pictures carry
    // what a PAL value shows as, so an untouched colour must keep its stored byte; written anew
    // from the picture, 64 would turn into 0.
    bytes pal_high = test_pal();
    pal_high[3] = 64;   // shows as 0
    pal_high[7] = 200;  // shows as 32
    pal_high.insert(pal_high.end(), {1, 2, 3});  // bytes past the 16 colours

    // 1798 is not a multiple of 7, so the spread leaves it out and it is put in by hand, beside
    // two numbers past the last one kolbrix reads. Sub-tile 1799 does have data in this set
    // (pattern_data(1800)), while 65279 lies far past the end.
    std::vector<std::int32_t> edges = spread_entries(1799);
    for (std::size_t k : {3u, 100u, 777u})
        edges[k] = 1798;
    for (std::size_t k : {5u, 200u})
        edges[k] = 1799;
    for (std::size_t k : {6u, 2047u})
        edges[k] = 65279;

    // The spread itself also names 13 to 39, past the thirteen sub-tiles stored, so the packer
    // meets many entries without data.
    std::vector<std::int32_t> ragged = spread_entries(40);
    ragged[9] = 12;    // the ragged last sub-tile
    ragged[10] = 500;  // past the data

    bytes ragged_data = pattern_data(13);
    ragged_data.resize(12 * 32 + 13);  // three whole rows and one byte of a fourth

    // The entries name 0, 1 and 2 over and over while the file stores 50 sub-tiles; the 47 that no
    // entry names must stay in the file.
    std::vector<std::int32_t> shared(2048);
    for (std::size_t k = 0; k < shared.size(); ++k)
        shared[k] = static_cast<std::int32_t>(k % 3);

    struct Case {
        const char *name;
        SPRITESETFILES set;
    };
    std::vector<Case> cases = {
        {"entries 1798, 1799, 65279; PAL above 63", make_set(edges, pattern_data(1800), pal_high)},
        {"data ending inside a sub-tile", make_set(ragged, ragged_data, test_pal())},
        {"three shared sub-tiles and spare ones", make_set(shared, pattern_data(50), test_pal())},
        {"an index longer than 2048 entries", make_set(spread_entries(60), pattern_data(60), test_pal(), 5000)},
        {"no data at all", make_set(spread_entries(60), {}, test_pal())},
    };
    // Each set goes back in two ways. Packed onto itself with nothing edited, it must give the
    // same three files; packed without a base, the files may differ but have to decode to the same
    // blocks.
    for (const auto &c : cases) {
        std::vector<BLOCKCOLOURS> const blocks = decode_sprite_set(c.set);
        Packed const onto = pack(kolbrix_pictures(blocks, c.set.pal), &c.set);
        ASSERT_TRUE(onto.ok) << c.name << ": " << onto.error;
        EXPECT_EQ(onto.files.index, c.set.index) << c.name;
        EXPECT_EQ(onto.files.raw, c.set.raw) << c.name;
        EXPECT_EQ(onto.files.pal, c.set.pal) << c.name;
        EXPECT_EQ(onto.report.blocks_changed, 0) << c.name;
        // This counts table entries, 256 blocks of 8, and not different sub-tiles: the case with
        // three shared ones gives 2048 too.
        EXPECT_EQ(onto.report.subtiles_kept, 2048) << c.name;

        Packed const fresh = pack(kolbrix_pictures(blocks, c.set.pal), nullptr);
        ASSERT_TRUE(fresh.ok) << c.name << ": " << fresh.error;
        // Blocks hold colour numbers, not shown colours, so a new set made from these indexed
        // pictures has to keep the numbers as well.
        EXPECT_EQ(decode_sprite_set(fresh.files), blocks) << c.name;
        EXPECT_EQ(bytes(fresh.files.raw.begin(), fresh.files.raw.begin() + 150), bytes(150, 0))
            << c.name << ": a zero header, then the empty sub-tile 0";
        EXPECT_EQ(fresh.files.index.size(), 4096u) << c.name;
    }
}

TEST(Pack, ShortIndexIsCompletedToTheSameTable)
{
    // The lengths stand for no index, half an entry, a table cut after entry 1499, and one whose
    // last entry lacks its low byte.
    for (std::size_t index_bytes : {std::size_t{0}, std::size_t{1}, std::size_t{3000}, std::size_t{4095}}) {
        std::vector<std::int32_t> entries = spread_entries(1799);
        // Both readings have data behind them, 1791 (0x06FF) and 1792 (0x0700), since 1799
        // sub-tiles are stored. The pattern repeats every 16, so the two look different and taking
        // the wrong one shows in the picture.
        entries[2047] = 0x0700;  // 4095 bytes: only the high byte, read as 0x06FF
        SPRITESETFILES const set = make_set(entries, pattern_data(1799), test_pal(), index_bytes);
        std::vector<BLOCKCOLOURS> const blocks = decode_sprite_set(set);
        Packed const got = pack(kolbrix_pictures(blocks, set.pal), &set);
        ASSERT_TRUE(got.ok) << got.error;
        ASSERT_EQ(got.files.index.size(), 4096u);
        // Dividing and multiplying by 2 rounds down to whole entries: 4095 gives 4094 and 1 gives
        // 0, which keeps the half entry out of this comparison.
        EXPECT_EQ(bytes(got.files.index.begin(), got.files.index.begin() + static_cast<std::ptrdiff_t>(index_bytes / 2 * 2)),
                  bytes(set.index.begin(), set.index.begin() + static_cast<std::ptrdiff_t>(index_bytes / 2 * 2)))
            << index_bytes << ": whole entries stay";
        // The entries that complete the table must look as the missing ones did, and the unchanged
        // data checked next shows that nothing had to be stored for them.
        EXPECT_EQ(decode_sprite_set(got.files), blocks) << index_bytes;
        EXPECT_EQ(got.files.raw, set.raw) << index_bytes;
    }
    // The half entry of a 4095-byte index is written as the value read.
    std::vector<std::int32_t> entries = spread_entries(1799);
    entries[2047] = 0x0700;
    SPRITESETFILES const set = make_set(entries, pattern_data(1799), test_pal(), 4095);
    Packed const got = pack(kolbrix_pictures(decode_sprite_set(set), set.pal), &set);
    EXPECT_EQ(got.files.index[4094], 0x06);
    EXPECT_EQ(got.files.index[4095], 0xFF);
}

TEST(Pack, EditOfASharedSubtileChangesOnlyThatBlock)
{
    std::vector<std::int32_t> shared(2048);
    for (std::size_t k = 0; k < shared.size(); ++k)
        shared[k] = static_cast<std::int32_t>(k % 8);  // every block the same eight sub-tiles
    SPRITESETFILES const set = make_set(shared, pattern_data(30), test_pal());
    std::vector<BLOCKCOLOURS> blocks = decode_sprite_set(set);
    // Choosing between 7 and 8 makes sure that the pixel changes whatever the pattern holds there.
    // Pixel (10, 3) belongs to table entry 8 * 5 + 1 = 41.
    blocks[5][3 * 32 + 10] = blocks[5][3 * 32 + 10] == 7 ? 8 : 7;  // sub-tile 1 of block 5

    Packed const got = pack(kolbrix_pictures(blocks, set.pal), &set);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(decode_sprite_set(got.files), blocks);
    // The other 255 blocks name the same sub-tile 1, so writing the edit in its place would alter
    // them all; it has to be appended.
    EXPECT_EQ(bytes(got.files.raw.begin(), got.files.raw.begin() + static_cast<std::ptrdiff_t>(set.raw.size())), set.raw)
        << "no stored sub-tile is overwritten";
    EXPECT_EQ(got.files.raw.size(), set.raw.size() + 32);
    EXPECT_EQ(got.report.blocks_changed, 1);
    EXPECT_EQ(got.report.subtiles_kept, 2047);
    EXPECT_EQ(got.report.subtiles_added, 1);
    // The data held sub-tiles 0 to 29, so the appended one is 30. The two bytes of entry 41 are at
    // 82 and 83, high byte first.
    EXPECT_EQ(got.files.index[2 * (8 * 5 + 1)] * 256 + got.files.index[2 * (8 * 5 + 1) + 1], 30);
}

TEST(Pack, ChangedSubtileTakesAnIdenticalStoredOne)
{
    // Pattern sub-tiles repeat every 16; sub-tile 77 is made unlike any other.
    bytes data = pattern_data(100);
    // Left as it was, 77 would equal sub-tile 13 (77 % 16), and the packer could rightly choose
    // another number than the one checked below.
    for (std::size_t i = 0; i < 32; ++i)
        data[77 * 32 + i] = static_cast<unsigned char>(0xA1 + i);
    SPRITESETFILES const set = make_set(spread_entries(20), data, test_pal());
    SPRITESETFILES const donor = make_set(std::vector<std::int32_t>(2048, 77), data, test_pal());
    std::vector<BLOCKCOLOURS> blocks = decode_sprite_set(set);
    // The donor names 77 in each of its entries, so its block 0 shows it eight times; copied into
    // block 9 it changes entries 72 to 79.
    blocks[9] = decode_sprite_set(donor)[0];  // sub-tile 77, which no entry uses, everywhere

    Packed const got = pack(kolbrix_pictures(blocks, set.pal), &set);
    ASSERT_TRUE(got.ok) << got.error;
    // The table names 0 to 19, so the match has to be found among stored sub-tiles that are not in
    // use. Once it is found, the data does not grow.
    EXPECT_EQ(got.files.raw, set.raw);
    EXPECT_EQ(got.report.subtiles_reused, 8);
    for (std::size_t s = 0; s < 8; ++s)
        EXPECT_EQ(got.files.index[2 * (72 + s) + 1], 77);
    EXPECT_EQ(decode_sprite_set(got.files), blocks);
}

TEST(Pack, NewSubtilesBehindARaggedEndAndPastNamedNumbers)
{
    // Data ends one byte into row 3 of sub-tile 10, and that byte is not 0;
    // block 0 shows sub-tile 10, block 1 shows sub-tiles 11 and 12, which
    // lie past the data and are blank.
    bytes data = pattern_data(11);
    data.resize(10 * 32 + 13);
    // The partial row is shown blank. If this byte stayed when the sub-tile is padded to 32 bytes,
    // the row would be whole and the byte would appear in block 0.
    data.back() = 0x77;
    std::vector<std::int32_t> entries(2048, 1);
    entries[0] = 10;
    entries[8] = 11;
    entries[9] = 12;
    SPRITESETFILES const set = make_set(entries, data, test_pal());
    std::vector<BLOCKCOLOURS> blocks = decode_sprite_set(set);
    // Blocks 2 and 3 start out alike. One gets 3 or 4 and the other 5 or 6, so the results cannot
    // be equal and share one new sub-tile.
    blocks[2][0] = blocks[2][0] == 3 ? 4 : 3;  // two new sub-tiles
    blocks[3][0] = blocks[3][0] == 5 ? 6 : 5;

    Packed const got = pack(kolbrix_pictures(blocks, set.pal), &set);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(decode_sprite_set(got.files), blocks);
    // Sub-tile 10 padded (its partial row now zeros), 11 and 12 kept blank,
    // the new ones at 13 and 14.
    EXPECT_EQ(got.files.raw.size(), 118u + 15u * 32u);
    EXPECT_EQ(got.files.raw[118 + 10 * 32 + 12], 0);
    // Block 1 names 11 and 12 although they had no data. Handing these numbers to the new
    // sub-tiles would make block 1 show the edits.
    EXPECT_EQ(bytes(got.files.raw.begin() + 118 + 11 * 32, got.files.raw.begin() + 118 + 13 * 32), bytes(64, 0));
    // Block 2 begins at entry 16 and block 3 at entry 24, so the low bytes are at 33 and 49.
    EXPECT_EQ(got.files.index[2 * 16 + 1], 13);
    EXPECT_EQ(got.files.index[2 * 24 + 1], 14);
    EXPECT_EQ(got.report.subtiles_stored, 15);
}

TEST(Pack, MoreSubtilesThanKolbrixReads)
{
    // 1800 different sub-tiles (and the empty one): too many for a new set.
    SPRITESETFILES const many = make_set(spread_entries(2048), pattern_data(2048), test_pal());
    std::vector<BLOCKCOLOURS> blocks(256);
    // The fixed seed gives the same pixels on each run. The 2048 sub-tiles drawn here all differ
    // and none is blank, hence 2048 + 1 in the message.
    std::mt19937 random(1);
    for (auto &block : blocks)
        for (auto &pixel : block)
            pixel = static_cast<unsigned char>(random() % 16);
    Packed const fresh = pack(kolbrix_pictures(blocks, many.pal), nullptr);
    EXPECT_FALSE(fresh.ok);
    EXPECT_EQ(fresh.error,
              "the pictures need 2049 different sub-tiles (the empty one included); kolbrix reads at most 1799 "
              "(numbers 0 to 1798)");

    // A full base: 1799 stored, 1700 of them used. An edit takes a sub-tile
    // that no entry uses any more; too many edits are refused.
    std::vector<std::int32_t> entries(2048);
    // Entries 0 to 1699 name their own number and the rest start again at 0, so sub-tiles 1700 to
    // 1798 are stored but free.
    for (std::size_t k = 0; k < entries.size(); ++k)
        entries[k] = static_cast<std::int32_t>(k % 1700);
    SPRITESETFILES const full = make_set(entries, pattern_data(1799), test_pal());
    std::vector<BLOCKCOLOURS> edited = decode_sprite_set(full);
    edited[0][0] = edited[0][0] == 9 ? 10 : 9;
    Packed const one = pack(kolbrix_pictures(edited, full.pal), &full);
    ASSERT_TRUE(one.ok) << one.error;
    // The base is already at the limit of 1799, so the edited sub-tile cannot be appended; it goes
    // into a free place and the size stays.
    EXPECT_EQ(one.files.raw.size(), full.raw.size());
    // Byte 1 is the low byte of entry 0, and 1700 is 0x06A4, so it holds 164. Sub-tile 0 itself
    // must not be overwritten, because entry 1700 names it as well.
    EXPECT_EQ(one.files.index[1], 1700 % 256) << "the first sub-tile no entry uses";
    EXPECT_EQ(decode_sprite_set(one.files), edited);

    Packed const too_many = pack(kolbrix_pictures(blocks, full.pal), &full);
    EXPECT_FALSE(too_many.ok);
    // With position 0, rfind tests whether the message starts this way; the number that follows is
    // left open.
    EXPECT_EQ(too_many.error.rfind("the pictures need ", 0), 0u) << too_many.error;
}

// ---------------------------------------------------------------------------
// Palettes and colours.

TEST(Pack, PaletteEditsGoIntoThePal)
{
    bytes pal = test_pal();
    pal[3 * 2] = 70;  // colour 2's red shows as 24 and stays as long as it shows so
    pal.push_back(99);
    SPRITESETFILES const set = make_set(spread_entries(60), pattern_data(60), pal);
    std::vector<NAMEDPICTURE> pictures = kolbrix_pictures(decode_sprite_set(set), pal);
    // The colour is changed in all the pictures, as they have to agree on colours 0 to 15. The
    // components are multiples of 4 and go into the PAL as 63, 0 and 32.
    for (auto &named : pictures)
        named.picture.palette[5] = {252, 0, 128};
    Packed const got = pack(pictures, &set);
    ASSERT_TRUE(got.ok) << got.error;
    // Starting from pal puts the 70 and the extra byte 99 into the expected file. 70 * 4 is 280
    // and shows as 24, which the pictures still carry, so colour 2 does not count as changed.
    bytes expected = pal;
    expected[15] = 63;
    expected[16] = 0;
    expected[17] = 32;
    EXPECT_EQ(got.files.pal, expected);
    EXPECT_EQ(got.report.colours_changed, 1);
    // A palette edit leaves the colour numbers of the pixels alone, so no sub-tile changes.
    EXPECT_EQ(got.files.raw, set.raw);

    std::vector<NAMEDPICTURE> odd = pictures;
    for (auto &named : odd)
        named.picture.palette[5] = {250, 0, 128};
    EXPECT_EQ(pack(odd, &set).error,
              "pic0: palette colour 5 has a component of 250, not a multiple of 4 (the PAL file holds component / 4)");

    std::vector<NAMEDPICTURE> disagree = pictures;
    // These components are multiples of 4, so the message has to be about the disagreement and not
    // about a component.
    disagree[17].picture.palette[1] = {0, 4, 8};
    EXPECT_EQ(pack(disagree, &set).error,
              "pic17: its colours 0 to 15 differ from those of pic0; all pictures must carry the same palette");
}

// The same pictures in true colour: each pixel the RGB of its colour,
// blank ones transparent (alpha 0) or, without alpha, black.
std::vector<NAMEDPICTURE> true_colour(const std::vector<NAMEDPICTURE> &indexed, bool alpha)
{
    std::vector<NAMEDPICTURE> out;
    for (const auto &named : indexed) {
        NAMEDPICTURE copy{named.name, PICTURE{}};
        copy.picture.width = 32;
        copy.picture.height = 16;
        copy.picture.has_alpha = alpha;
        for (unsigned char index : named.picture.indices) {
            const auto &c = named.picture.palette[index];
            // Each pixel takes four bytes with or without alpha, and has_alpha tells the two kinds
            // apart. Entry 255 is black, so a blank pixel becomes 0, 0, 0, 0 with alpha and 0, 0,
            // 0, 255 without.
            bool const blank = index == 255;
            copy.picture.rgba.insert(copy.picture.rgba.end(),
                                     {c[0], c[1], c[2], static_cast<unsigned char>(blank && alpha ? 0 : 255)});
        }
        out.push_back(std::move(copy));
    }
    return out;
}

TEST(Pack, PicturesReadByColour)
{
    SPRITESETFILES const set = make_set(spread_entries(300), pattern_data(300), test_pal());
    std::vector<BLOCKCOLOURS> const blocks = decode_sprite_set(set);
    std::vector<NAMEDPICTURE> const indexed = kolbrix_pictures(blocks, set.pal);
    for (bool alpha : {true, false}) {
        Packed const got = pack(true_colour(indexed, alpha), &set);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.files.raw, set.raw);
        EXPECT_EQ(got.files.index, set.index);
    }
    // A short palette, reordered: read by colour too.
    std::vector<NAMEDPICTURE> reordered = indexed;
    for (auto &named : reordered) {
        auto &p = named.picture;
        // Colour k moves to place 15 - k: colour 3 goes to 12 and blank to 15. Place 15 gets black
        // and not the set's colour 0, since a blank pixel without alpha has to show black to be
        // read as transparent.
        std::vector<std::array<unsigned char, 3>> palette(16);
        for (std::size_t k = 0; k < 16; ++k)
            palette[15 - k] = k == 0 ? std::array<unsigned char, 3>{0, 0, 0} : p.palette[k];
        for (auto &index : p.indices)
            index = static_cast<unsigned char>(15 - (index == 255 ? 0 : index));
        p.palette = palette;
    }
    Packed const got = pack(reordered, &set);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.files.index, set.index);

    // A new set from true colour alone gathers its colours, in the order
    // they first appear: the same pictures, other colour numbers.
    Packed const fresh = pack(true_colour(indexed, true), nullptr);
    ASSERT_TRUE(fresh.ok) << fresh.error;
    std::vector<BLOCKCOLOURS> const renumbered = decode_sprite_set(fresh.files);
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t i = 0; i < 512; ++i) {
            // The numbers may differ, so pixels are compared through their PALs: blank must stay
            // blank, and the others must have the same red, green and blue. The colour loop passes
            // over blank pixels, which show no PAL colour.
            ASSERT_EQ(renumbered[b][i] == 0, blocks[b][i] == 0) << b << " " << i;
            for (std::size_t c = 0; c < 3 && blocks[b][i] != 0; ++c)
                ASSERT_EQ(fresh.files.pal[3 * renumbered[b][i] + c], set.pal[3 * blocks[b][i] + c]) << b << " " << i;
        }
}

// A true-colour picture, every pixel `ground`, but (x, y) `value`.
NAMEDPICTURE colour_picture(const std::string &name, std::array<unsigned char, 4> ground, std::size_t x,
                            std::size_t y, std::array<unsigned char, 4> value, bool has_alpha)
{
    NAMEDPICTURE named{name, PICTURE{}};
    named.picture.width = 32;
    named.picture.height = 16;
    named.picture.has_alpha = has_alpha;
    for (std::size_t i = 0; i < 512; ++i) {
        // Pixels run row by row, so (x, y) is number 32 * y + x; (31, 15) is 511, the last one.
        const auto &c = i == 32 * y + x ? value : ground;
        named.picture.rgba.insert(named.picture.rgba.end(), c.begin(), c.end());
    }
    return named;
}

TEST(Pack, BadPixelsAreNamedWithTheirPlaceAndValue)
{
    bytes const pal = test_pal();
    bytes black_pal = pal;
    black_pal[3 * 4] = black_pal[3 * 4 + 1] = black_pal[3 * 4 + 2] = 0;  // colour 4 black
    bytes twin_pal = pal;
    // Colours 6 and 9 are then both 24, 55, 45, so a pixel of 96, 220, 180 fits two numbers.
    std::copy(pal.begin() + 3 * 6, pal.begin() + 3 * 7, twin_pal.begin() + 3 * 9);  // 9 as 6
    std::array<unsigned char, 4> const clear = {0, 0, 0, 0};
    std::array<unsigned char, 4> const colour_1 = {16, 40, 240, 255};
    std::array<unsigned char, 4> const colour_6 = {96, 220, 180, 255};

    // The pictures of a set in its palette, one of them replaced.
    auto pictures_with = [](const bytes &set_pal, std::size_t which, NAMEDPICTURE replacement) {
        SPRITESETFILES const set = make_set(spread_entries(300), pattern_data(300), set_pal);
        std::vector<NAMEDPICTURE> pictures = kolbrix_pictures(decode_sprite_set(set), set_pal);
        pictures[which] = std::move(replacement);
        return pictures;
    };
    // Index 16 of a PNG whose palette says which entries are transparent:
    // an opaque black that is none of the set's colours. (In a picture
    // without alpha it would show black: transparent.)
    std::vector<NAMEDPICTURE> wrong_index = pictures_with(pal, 0, {});
    // The empty replacement just filled the call. A copy of picture 1 takes its place, so that the
    // fault to be named is the one in picture 3.
    wrong_index[0] = wrong_index[1];
    wrong_index[3].picture.indices[32 * 5 + 7] = 16;
    wrong_index[3].picture.palette_alpha.assign(256, 255);
    wrong_index[3].picture.palette_alpha[255] = 0;
    std::vector<NAMEDPICTURE> wrong_size = wrong_index;
    // Each list starts from the one before, so the earlier fault is first covered with a sound
    // copy; otherwise its message could come in place of the new one.
    wrong_size[3] = wrong_size[2];
    wrong_size[200].picture.width = 33;
    std::vector<NAMEDPICTURE> past_palette = wrong_size;
    past_palette[200] = past_palette[2];
    // Colours 0 to 15 remain, so the picture still agrees with the others about the palette.
    past_palette[8].picture.palette.resize(16);
    past_palette[8].picture.indices[2] = 200;

    struct Case {
        const char *name;
        std::vector<NAMEDPICTURE> pictures;
        bytes pal;
        std::string error;
    };
    std::vector<Case> const cases = {
        {"index 16", wrong_index, pal,
         "pic3: pixel (7, 5) has index 16; the set's colours are 1 to 15, and 0 and 255 are transparent"},
        {"wrong size", wrong_size, pal, "pic200 is 33 x 16 pixels, not 32 x 16"},
        {"index past a short palette", past_palette, pal,
         "pic8: pixel (2, 0) has index 200, past the end of its palette of 16 colours"},
        {"colour not in the set", pictures_with(pal, 4, colour_picture("p4", clear, 1, 2, {1, 2, 3, 255}, true)), pal,
         "p4: pixel (1, 2) has colour #010203, which is none of the set's colours 1 to 15"},
        {"partly transparent", pictures_with(pal, 5, colour_picture("p5", clear, 31, 15, {0, 0, 0, 128}, true)), pal,
         "p5: pixel (31, 15) is partly transparent (alpha 128); use alpha 0 or 255"},
        {"index 0 that its palette shows opaque", [&] {
             std::vector<NAMEDPICTURE> pictures = wrong_index;
             // Picture 3 is mended from picture 2 before picture 2 is spoilt, so the copy is a
             // sound one.
             pictures[3] = pictures[2];
             pictures[2].picture.palette_alpha.assign(256, 255);
             pictures[2].picture.palette_alpha[255] = 0;
             pictures[2].picture.indices[32 * 1 + 2] = 0;
             return pictures;
         }(), pal,
         "pic2: pixel (2, 1) has index 0, which its palette shows opaque; transparent pixels need an entry whose "
         "alpha is 0 (kolbrix's is 255)"},
    };
    for (const auto &c : cases) {
        // The base has the same PAL as the case's pictures, so no palette edit is mixed in with
        // the fault.
        SPRITESETFILES const base = make_set(spread_entries(300), pattern_data(300), c.pal);
        Packed const got = pack(c.pictures, &base);
        EXPECT_FALSE(got.ok) << c.name;
        EXPECT_EQ(got.error, c.error) << c.name;
    }

    // With alpha, black is the black set colour; without a black set
    // colour, black without alpha is transparent.
    std::vector<BLOCKCOLOURS> blocks;
    bytes out_pal;
    int changed = 0;
    std::string error;
    SPRITESETFILES const black_set = make_set(spread_entries(300), pattern_data(300), black_pal);
    SPRITESETFILES const plain_set = make_set(spread_entries(300), pattern_data(300), pal);
    // The first stage is called by itself here, because the colour number that a pixel gets is
    // what matters, and packing would hide it inside a sub-tile.
    ASSERT_TRUE(pictures_to_blocks(pictures_with(black_pal, 7, colour_picture("p7", clear, 3, 3, {0, 0, 0, 255}, true)),
                                   &black_set, blocks, out_pal, changed, error))
        << error;
    EXPECT_EQ(blocks[7][3 * 32 + 3], 4);
    ASSERT_TRUE(pictures_to_blocks(pictures_with(pal, 7, colour_picture("p7", colour_1, 3, 3, {0, 0, 0, 255}, false)),
                                   &plain_set, blocks, out_pal, changed, error))
        << error;
    EXPECT_EQ(blocks[7][3 * 32 + 3], 0);
    // The neighbour at (4, 3) has the ground colour and shows that the rest of the picture is read
    // as usual.
    EXPECT_EQ(blocks[7][3 * 32 + 4], 1);

    // A colour that two set colours share, and black without alpha where a
    // set colour is black, show the same whichever number they take: each
    // pixel keeps the set's own number where it is one of them, and
    // otherwise takes the lowest (transparent, for black).
    SPRITESETFILES const twin_set = make_set(spread_entries(300), pattern_data(300), twin_pal);
    std::vector<BLOCKCOLOURS> const twin_blocks = decode_sprite_set(twin_set);
    std::vector<BLOCKCOLOURS> const black_blocks = decode_sprite_set(black_set);
    struct Shared {
        const char *name;
        const SPRITESETFILES *set;
        std::vector<NAMEDPICTURE> pictures;
        std::size_t block, at;
        unsigned char expected;
    };
    auto keeps = [](const std::vector<BLOCKCOLOURS> &b, std::size_t block, std::size_t at, unsigned char a,
                    unsigned char other, unsigned char otherwise) {
        // What the pattern holds at the pixel decides the answer, so it is worked out from the
        // decoded set. For colours 6 and 9, a stored 9 stays 9, a stored 6 stays 6, and a stored 2
        // gives 6.
        return b[block][at] == a || b[block][at] == other ? b[block][at] : otherwise;
    };
    std::vector<Shared> const shared = {
        {"colour 6, which 9 shares", &twin_set, pictures_with(twin_pal, 6, colour_picture("p6", clear, 0, 0, colour_6, true)),
         6, 0, keeps(twin_blocks, 6, 0, 6, 9, 6)},
        {"black without alpha, colour 4 black", &black_set,
         pictures_with(black_pal, 7, colour_picture("p7", colour_1, 3, 3, {0, 0, 0, 255}, false)), 7, 3 * 32 + 3,
         keeps(black_blocks, 7, 3 * 32 + 3, 0, 4, 0)},
    };
    for (const auto &c : shared) {
        ASSERT_TRUE(pictures_to_blocks(c.pictures, c.set, blocks, out_pal, changed, error)) << c.name << ": " << error;
        EXPECT_EQ(blocks[c.block][c.at], c.expected) << c.name;
    }
    // The set's own pictures with those colours come back as they were.
    for (const SPRITESETFILES *set : {&twin_set, &black_set}) {
        std::vector<BLOCKCOLOURS> const own = decode_sprite_set(*set);
        // Pixels of the shared colours could take either of two numbers here. A wrong choice would
        // change a sub-tile, and with it the index or the data, so equal files mean that the ties
        // went to the numbers already stored.
        Packed const got = pack(true_colour(kolbrix_pictures(own, set->pal), false), set);
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.files.index, set->index);
        EXPECT_EQ(got.files.raw, set->raw);
        EXPECT_EQ(got.files.pal, set->pal);
    }
}

TEST(Pack, SheetIsReadBlockByBlock)
{
    SPRITESETFILES const set = make_set(spread_entries(1799), pattern_data(1799), test_pal());
    std::vector<BLOCKCOLOURS> const blocks = decode_sprite_set(set);
    std::vector<NAMEDPICTURE> const pictures = kolbrix_pictures(blocks, set.pal);
    NAMEDPICTURE sheet{"sheet.bmp", PICTURE{}};
    sheet.picture.width = 512;
    sheet.picture.height = 256;
    sheet.picture.indexed = true;
    sheet.picture.palette = pictures[0].picture.palette;
    sheet.picture.indices.resize(512 * 256);
    // Sixteen blocks lie across the sheet and sixteen down. Block b starts at column b % 16 * 32
    // and row b / 16 * 16, which puts block 17 at (32, 16).
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t x = 0; x < 32; ++x)
                sheet.picture.indices[(b / 16 * 16 + y) * 512 + b % 16 * 32 + x] = pictures[b].picture.indices[y * 32 + x];
    Packed const got = pack({sheet}, &set);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.files.index, set.index);
    EXPECT_EQ(got.files.raw, set.raw);

    sheet.picture.indices[(16 + 2) * 512 + 35] = 40;  // block 17, pixel (3, 2): opaque black
    // Without an alpha table, index 40 would show black and pass as transparent; marked opaque, it
    // is a colour the set does not have.
    sheet.picture.palette_alpha.assign(256, 255);
    sheet.picture.palette_alpha[255] = 0;
    // The place is given in the sheet's own pixels, (32 + 3, 16 + 2), and not within the block.
    EXPECT_EQ(pack({sheet}, &set).error,
              "sheet.bmp: pixel (35, 18) has index 40; the set's colours are 1 to 15, and 0 and 255 are transparent");
}

}  // namespace
