// The drawings of the sample sprite set: a palette, a house for each block
// and plates with white digits, in cells of 8 x 16 pixels (two sub-tiles,
// one above the other). Colour numbers 0..15; 0 is transparent.
#ifndef KOLBRIX_SAMPLE_ART_H
#define KOLBRIX_SAMPLE_ART_H

#include <array>
#include <cstddef>

namespace sample_art {

using cell = std::array<std::array<unsigned char, 8>, 16>;  // [y][x], 8 wide, 16 high

// Colours on the 0..63 scale; 0 is transparent in the game.
inline constexpr std::array<std::array<unsigned char, 3>, 16> palette = {{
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
inline constexpr std::array<std::array<const char *, 5>, 10> font = {{
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"}, {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", ".#.", ".#.", ".#."},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "###"},
}};

inline constexpr std::array<unsigned char, 3> plate_colour = {13, 14, 11};  // hundreds, tens, units
inline constexpr unsigned char glyph_colour = 15;
inline constexpr unsigned char shadow_colour = 1;

// A digit on its plate: the 3 x 5 glyph doubled to 6 x 10 at (1, 3), a
// shadow one pixel down and right, transparent plate corners.
inline cell digit_cell(int place, int digit)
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
inline cell house_cell(int block)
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

// Block `block` as the extractor shows it, 32 x 16, rows from the top: the
// house, then the plates of its three digits.
inline std::array<std::array<unsigned char, 32>, 16> block_picture(int block)
{
    std::array<std::array<unsigned char, 32>, 16> picture{};
    int const digits[3] = {block / 100, block / 10 % 10, block % 10};
    for (int column = 0; column < 4; ++column) {
        cell const c = column == 0 ? house_cell(block) : digit_cell(column - 1, digits[column - 1]);
        for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t x = 0; x < 8; ++x)
                picture[y][8 * static_cast<std::size_t>(column) + x] = c[y][x];
    }
    return picture;
}

}  // namespace sample_art

#endif
