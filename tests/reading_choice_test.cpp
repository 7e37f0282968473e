// Which reading of the pictures is taken onto a base: by index where it
// changes fewer pixels of the set than by colour, by colour on a tie (the
// PAL then stays), and whichever holds where the other fails. Each case is
// made so that the two readings give different blocks or PALs, and the
// expected ones are built from the edits themselves.
#include "reading.h"
#include "test_support.h"

#include <algorithm>
#include <string>

namespace {

struct Set {
    SPRITESETFILES files;
    std::vector<BLOCKCOLOURS> blocks;
};

// Sixteen different colours; the blocks show all of 2 to 15 and blank, and
// colour 1 nowhere.
Set base_set()
{
    Set set;
    for (int k = 0; k < 2048; ++k) {
        int const entry = (k * 5) % 64;
        set.files.index.push_back(static_cast<unsigned char>(entry >> 8));
        set.files.index.push_back(static_cast<unsigned char>(entry));
    }
    set.files.raw.assign(118, 0);
    bytes data = pattern_data(64);
    for (auto &byte : data) {
        unsigned lo = byte & 0x0Fu, hi = byte >> 4;
        lo = lo == 1 ? 2 : lo;
        hi = hi == 1 ? 2 : hi;
        byte = static_cast<unsigned char>(lo | hi << 4);
    }
    set.files.raw.insert(set.files.raw.end(), data.begin(), data.end());
    for (int i = 0; i < 16; ++i)
        for (int c : {4 * i, (5 * i + 2) % 64, 60 - 3 * i})
            set.files.pal.push_back(static_cast<unsigned char>(c));
    set.blocks = decode_sprite_set(set.files);
    return set;
}

// kolbrix's pictures of blocks in the palette of pal (component x 4).
std::vector<NAMEDPICTURE> pictures_of(const std::vector<BLOCKCOLOURS> &blocks, const bytes &pal)
{
    std::vector<NAMEDPICTURE> pictures = kolbrix_pictures(blocks, pal);
    for (std::size_t b = 0; b < pictures.size(); ++b)
        pictures[b].name = "pic" + std::to_string(b);
    return pictures;
}

// Colours a and b swapped: in blocks, or in a PAL.
std::vector<BLOCKCOLOURS> swapped(std::vector<BLOCKCOLOURS> blocks, unsigned char a, unsigned char b)
{
    for (auto &block : blocks)
        for (auto &n : block)
            n = n == a ? b : n == b ? a : n;
    return blocks;
}

bytes swapped(bytes pal, std::size_t a, std::size_t b)
{
    for (std::size_t c = 0; c < 3; ++c)
        std::swap(pal[3 * a + c], pal[3 * b + c]);
    return pal;
}

// The first `count` pixels of colour `from`, in block order, changed to `to`.
std::vector<BLOCKCOLOURS> edited(std::vector<BLOCKCOLOURS> blocks, unsigned char from, unsigned char to, int count)
{
    for (auto &block : blocks)
        for (auto &n : block)
            if (n == from && count > 0) {
                n = to;
                --count;
            }
    return blocks;
}

std::size_t pixels_of(const std::vector<BLOCKCOLOURS> &blocks, unsigned char colour)
{
    std::size_t count = 0;
    for (const auto &block : blocks)
        count += static_cast<std::size_t>(std::count(block.begin(), block.end(), colour));
    return count;
}

TEST(ReadingChoice, FewerChangedPixelsWinsAndATieReadsByColour)
{
    Set const set = base_set();
    const bytes &pal = set.files.pal;
    ASSERT_EQ(pixels_of(set.blocks, 1), 0u);
    ASSERT_GT(pixels_of(set.blocks, 2) + pixels_of(set.blocks, 3), 100u);
    std::vector<BLOCKCOLOURS> const five_edits = edited(set.blocks, 5, 6, 5);

    // The picture palette's colour 1 made one that is none of the set's:
    // by index it goes into the PAL; by colour it counts only where a
    // pixel shows it.
    auto new_colour_1 = [](std::vector<NAMEDPICTURE> pictures) {
        for (auto &named : pictures)
            named.picture.palette[1] = {200, 8, 16};
        return pictures;
    };
    bytes pal_with_new = pal;
    pal_with_new[3] = 50, pal_with_new[4] = 2, pal_with_new[5] = 4;
    std::vector<BLOCKCOLOURS> const with_black = [&] {
        std::vector<BLOCKCOLOURS> blocks = set.blocks;
        blocks[3][40] = 0;
        return blocks;
    }();

    struct Case {
        std::string name;
        std::vector<NAMEDPICTURE> pictures;
        std::vector<BLOCKCOLOURS> blocks;  // expected
        bytes pal;                         // expected
        int colours_changed;
    };
    std::vector<Case> const cases = {
        {"the set as it is: both change nothing, by colour", pictures_of(set.blocks, pal), set.blocks, pal, 0},
        {"colours 2 and 3 swapped in the palette only: by index (0 against all their pixels)",
         pictures_of(set.blocks, swapped(pal, 2, 3)), set.blocks, swapped(pal, 2, 3), 2},
        {"the same with five pixels edited: by index (5 against more)", pictures_of(five_edits, swapped(pal, 2, 3)),
         five_edits, swapped(pal, 2, 3), 2},
        {"palette and indices both swapped, five pixels edited: by colour (5 against more)",
         pictures_of(swapped(five_edits, 2, 3), swapped(pal, 2, 3)), five_edits, pal, 0},
        {"a new colour 1 that no pixel shows: a tie at 0, by colour", new_colour_1(pictures_of(set.blocks, pal)),
         set.blocks, pal, 0},
        {"the same with five pixels edited: a tie at 5, by colour", new_colour_1(pictures_of(five_edits, pal)),
         five_edits, pal, 0},
        {"five pixels in the new colour 1: by colour fails, by index",
         new_colour_1(pictures_of(edited(set.blocks, 5, 1, 5), pal)), edited(set.blocks, 5, 1, 5), pal_with_new, 1},
        {"an index past 15 (black, so transparent by colour): by index fails, by colour",
         [&] {
             std::vector<NAMEDPICTURE> pictures = pictures_of(set.blocks, pal);
             pictures[3].picture.indices[40] = 40;
             return pictures;
         }(),
         with_black, pal, 0},
    };
    for (const Case &c : cases) {
        std::vector<BLOCKCOLOURS> blocks;
        bytes got_pal;
        int colours_changed = -1;
        std::string error;
        ASSERT_TRUE(pictures_to_blocks(c.pictures, &set.files, blocks, got_pal, colours_changed, error))
            << c.name << ": " << error;
        EXPECT_TRUE(blocks == c.blocks) << c.name;
        EXPECT_EQ(got_pal, c.pal) << c.name;
        EXPECT_EQ(colours_changed, c.colours_changed) << c.name;
    }
}

}  // namespace
