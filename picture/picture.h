// Reading pictures as image editors save them: BMP today. A picture comes
// out either by palette index (indexed BMP) or as red, green, blue and alpha
// (true colour), rows from the top, whatever order the file stored them in.
#ifndef PICTURE_H
#define PICTURE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PICTURE {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Indexed: the palette as stored (red, green, blue), and one index a
    // pixel. An index may lie past the end of the palette.
    bool indexed = false;
    std::vector<std::array<unsigned char, 3>> palette;
    std::vector<unsigned char> indices;
    // True colour: red, green, blue, alpha for each pixel. has_alpha tells
    // whether the file gave an alpha channel; without one, alpha is 255.
    bool has_alpha = false;
    std::vector<unsigned char> rgba;
};

// Pictures larger than this many pixels are refused before anything is
// allocated for them.
inline constexpr std::int64_t max_picture_pixels = std::int64_t{1} << 24;

// Reads a BMP file held in memory: 4- and 8-bit indexed (uncompressed, RLE4,
// RLE8), 24-bit, 32-bit (uncompressed or with bit-field masks), rows bottom-up
// or top-down; information headers of 12, 40, 52, 56, 108 and 124 bytes.
// On failure returns false with a short reason in error ("truncated pixel
// data", ...) and leaves out in an unspecified state.
bool read_bmp(const std::vector<unsigned char> &file, PICTURE &out, std::string &error);

#endif
