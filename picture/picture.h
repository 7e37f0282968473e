// Reading pictures as image editors save them, BMP and PNG, and writing
// indexed PNG with real transparency. A picture comes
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
    std::vector<unsigned char> palette_alpha;  // one a palette entry, or none: all opaque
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
// RLE8), 16-bit (5-5-5, or bit-field masks such as 5-6-5), 24-bit, 32-bit
// (uncompressed or with bit-field masks), rows bottom-up
// or top-down; information headers of 12, 40, 52, 56, 108 and 124 bytes.
// On failure returns false with a short reason in error ("truncated pixel
// data", ...) and leaves out in an unspecified state.
bool read_bmp(const std::vector<unsigned char> &file, PICTURE &out, std::string &error);

// Whether the file starts with the PNG signature.
bool is_png(const std::vector<unsigned char> &file);

// Reads a PNG file held in memory: indexed (any bit depth, with its tRNS as
// palette_alpha), grey, grey with alpha, RGB and RGBA, 8 or 16 bits,
// interlaced or not; all but indexed come out as true colour, alpha from
// the file's alpha channel or tRNS. False with the reason in error: libpng's
// after "damaged PNG: ", or a size refused.
bool read_png(const std::vector<unsigned char> &file, PICTURE &out, std::string &error);

// A BMP or a PNG, told by its content; anything else is refused as
// "neither a BMP nor a PNG picture". A PNG that libpng refuses is a
// "damaged PNG: " followed by libpng's reason.
bool read_picture(const std::vector<unsigned char> &file, PICTURE &out, std::string &error);

// The width and height that a BMP or PNG file's header gives, read before
// anything is decoded (rows stored from the top count as a positive
// height). False when the file is too short or neither kind to tell.
bool read_picture_size(const std::vector<unsigned char> &file, std::int64_t &width, std::int64_t &height);

// Palette entry of blank and transparent pixels in the pictures written.
inline constexpr std::size_t blank_index = 255;

// Writes width x height palette indices (rows from the top) as an 8-bit
// indexed PNG: the 256-entry palette pal (3 bytes an entry, components at
// the offsets red, green and blue, each times mult cut to 8 bits), and a
// tRNS chunk that makes entry 255 fully transparent and all others opaque.
// Compressed fast, written with one write; ends the process like the BMP
// writers when the file cannot be created or written.
void write_png_idx(const char *fname, std::int32_t width, std::int32_t height, const unsigned char *pal,
                   const unsigned char *data, std::int32_t red, std::int32_t green, std::int32_t blue,
                   std::int32_t mult);
// The same with the result of save_picture_file instead of an end on
// failure; threads may call it at once.
// png_idx_bytes makes that picture's file in memory (false for a size of
// zero or less).
bool png_idx_bytes(std::int32_t width, std::int32_t height, const unsigned char *pal, const unsigned char *data,
                   std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t mult,
                   std::vector<unsigned char> &file);
int save_png_idx(const char *fname, std::int32_t width, std::int32_t height, const unsigned char *pal,
                 const unsigned char *data, std::int32_t red, std::int32_t green, std::int32_t blue,
                 std::int32_t mult);

#endif
