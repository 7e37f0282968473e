// kolbrix_sample <folder>: writes a synthetic sprite set, sample.idx,
// sample.raw and sample.pal, in the three formats that kolbrix reads.
//
// Every block shows a small house in its own colours beside its number in
// three digits (white on a coloured plate, with a shadow). Houses have a
// transparent sky, door and plate corners (colour 0). The digit plates are
// sub-tiles shared by all blocks, as a real index table shares them:
//
//   sub-tile 0          empty (all transparent)
//   sub-tiles 1..60     digit plates: 2 * (10 * place + digit) + 1 + half
//   sub-tiles 61..572   houses: 61 + 2 * block + half
//   sub-tiles 573..699  a test card that no block uses
//
// half 0 is the top 8 x 8 of a 8 x 16 cell, half 1 the bottom. The output
// is the same bytes on every run and every platform.
#include "commn.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using cell = std::array<std::array<unsigned char, 8>, 16>;  // [y][x], 8 wide, 16 high

constexpr int num_blocks = 256;
constexpr int first_digit_subtile = 1;
constexpr int first_house_subtile = first_digit_subtile + 3 * 10 * 2;
constexpr int first_spare_subtile = first_house_subtile + 2 * num_blocks;
constexpr int num_subtiles_stored = 700;  // 22400 bytes: no "surprisingly small" warning

// Colours on the 0..63 scale; 0 is transparent in the game.
constexpr std::array<std::array<unsigned char, 3>, 16> palette = {{
    {0, 0, 0},      // 0 transparent
    {10, 10, 14},   // 1 outline and shadow
    {63, 20, 16},   // 2 red
    {63, 40, 10},   // 3 orange
    {60, 56, 12},   // 4 yellow
    {20, 48, 18},   // 5 green
    {10, 40, 44},   // 6 teal
    {16, 28, 60},   // 7 blue
    {40, 20, 56},   // 8 purple
    {56, 28, 44},   // 9 pink
    {36, 24, 14},   // 10 brown
    {28, 30, 34},   // 11 grey
    {44, 46, 50},   // 12 light grey
    {14, 24, 40},   // 13 navy
    {30, 14, 16},   // 14 maroon
    {63, 63, 63},   // 15 white
}};

// Digits 3 wide and 5 high, one string a row, '#' set.
constexpr std::array<std::array<const char *, 5>, 10> font = {{
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"}, {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", ".#.", ".#.", ".#."},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "###"},
}};

constexpr std::array<unsigned char, 3> plate_colour = {13, 14, 11};  // hundreds, tens, units
constexpr unsigned char glyph_colour = 15;
constexpr unsigned char shadow_colour = 1;

// A digit on its plate: the 3 x 5 glyph doubled to 6 x 10 at (1, 3), a
// shadow one pixel down and right, transparent plate corners.
cell digit_cell(int place, int digit)
{
    cell c{};
    for (auto &row : c)
        row.fill(plate_colour[static_cast<std::size_t>(place)]);
    c[0][0] = c[0][7] = c[15][0] = c[15][7] = 0;
    auto glyph = [&](int x, int y) {
        int const gx = (x - 1) / 2, gy = (y - 3) / 2;
        return x >= 1 && y >= 3 && gx < 3 && gy < 5 &&
               font[static_cast<std::size_t>(digit)][static_cast<std::size_t>(gy)][gx] == '#';
    };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
            if (glyph(x, y))
                c[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = glyph_colour;
            else if (glyph(x - 1, y - 1))
                c[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = shadow_colour;
        }
    return c;
}

// A house whose roof, walls and windows take their colours from the block
// number, so that neighbouring blocks differ at a glance.
cell house_cell(int block)
{
    auto const wall = static_cast<unsigned char>(2 + block % 13);
    auto const roof = static_cast<unsigned char>(2 + (block / 13 + 6) % 13);
    auto const window = static_cast<unsigned char>(block % 2 == 0 ? 15 : 4);
    cell c{};  // sky: transparent
    for (int y = 2; y <= 6; ++y) {
        int const half_width = y - 1 < 4 ? y - 1 : 4;  // 1, 2, 3, 4, 4
        for (int x = 4 - half_width; x < 4 + half_width; ++x)
            c[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = y == 6 ? shadow_colour : roof;
    }
    for (int y = 7; y <= 14; ++y)
        for (int x = 1; x <= 6; ++x)
            c[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = wall;
    for (int y = 8; y <= 9; ++y) {
        c[static_cast<std::size_t>(y)][2] = window;
        c[static_cast<std::size_t>(y)][5] = window;
    }
    for (int y = 11; y <= 14; ++y)  // an open door: transparent
        c[static_cast<std::size_t>(y)][3] = c[static_cast<std::size_t>(y)][4] = 0;
    for (auto &pixel : c[15])
        pixel = shadow_colour;
    return c;
}

// Appends the 32 packed bytes of one half of a cell: even columns in the
// low nibble, odd ones in the high nibble.
void pack_half(const cell &c, int half, std::vector<unsigned char> &out)
{
    for (int y = 8 * half; y < 8 * half + 8; ++y)
        for (int x = 0; x < 8; x += 2)
            out.push_back(static_cast<unsigned char>(c[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] |
                                                     c[static_cast<std::size_t>(y)][static_cast<std::size_t>(x + 1)] << 4));
}

int digit_subtile(int place, int digit, int half)
{
    return first_digit_subtile + 2 * (10 * place + digit) + half;
}

int house_subtile(int block, int half) { return first_house_subtile + 2 * block + half; }

std::vector<unsigned char> raw_file()
{
    std::string const title = "kolbrix sample sprite set: 256 numbered houses";
    std::vector<unsigned char> raw(title.begin(), title.end());
    raw.resize(118, 0);  // the header that kolbrix skips
    raw.insert(raw.end(), 32, 0);  // sub-tile 0
    for (int place = 0; place < 3; ++place)
        for (int digit = 0; digit < 10; ++digit) {
            cell const c = digit_cell(place, digit);
            pack_half(c, 0, raw);
            pack_half(c, 1, raw);
        }
    for (int block = 0; block < num_blocks; ++block) {
        cell const c = house_cell(block);
        pack_half(c, 0, raw);
        pack_half(c, 1, raw);
    }
    for (int n = first_spare_subtile; n < num_subtiles_stored; ++n)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; x += 2)
                raw.push_back(static_cast<unsigned char>((n + x + y) % 16 | ((n + x + 1 + y) % 16) << 4));
    return raw;
}

std::vector<unsigned char> index_file()
{
    std::vector<unsigned char> index;
    auto put = [&](int entry) {
        index.resize(index.size() + 2);
        write_short_be_buf(index.data() + index.size() - 2, static_cast<std::uint16_t>(entry));
    };
    for (int block = 0; block < num_blocks; ++block) {
        int const digits[3] = {block / 100, block / 10 % 10, block % 10};
        for (int half = 0; half < 2; ++half) {  // a top row of four sub-tiles, then a bottom row
            put(house_subtile(block, half));
            for (int place = 0; place < 3; ++place)
                put(digit_subtile(place, digits[place], half));
        }
    }
    return index;
}

std::vector<unsigned char> pal_file()
{
    std::vector<unsigned char> pal;
    for (const auto &colour : palette)
        pal.insert(pal.end(), colour.begin(), colour.end());
    return pal;
}

bool write_whole(const std::string &path, const std::vector<unsigned char> &content)
{
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        std::printf("Error: Can't create %s.\n", path.c_str());
        return false;
    }
    bool const written = std::fwrite(content.data(), 1, content.size(), fp) == content.size();
    if (std::fclose(fp) != 0 || !written) {
        std::printf("Error: Can't write %s.\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("Usage: kolbrix_sample <folder>\n"
                    "Writes sample.idx, sample.raw and sample.pal into the folder.\n");
        return 1;
    }
    std::string const folder = std::string(argv[1]) + "/";
    bool const ok = write_whole(folder + "sample.idx", index_file()) &&
                    write_whole(folder + "sample.raw", raw_file()) &&
                    write_whole(folder + "sample.pal", pal_file());
    return ok ? 0 : 1;
}
