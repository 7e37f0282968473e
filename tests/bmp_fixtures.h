// BMP files as image editors save them, made byte by byte for the tests:
// any bit depth the reader takes, RLE4 and RLE8, rows either way up, and
// the header kinds in use. Written apart from the program's own code.
#ifndef KOLBRIX_BMP_FIXTURES_H
#define KOLBRIX_BMP_FIXTURES_H

#include "test_support.h"

#include <array>
#include <cstdint>
#include <vector>

// Builds whole BMP files in memory from a description of the picture: the caller fills the fields,
// and bmp_file turns them into header, palette or masks, and pixel rows. Pixels are given once,
// from the top, and their stored order, packing and padding follow from the layout, so one picture
// can be written in many ways and compared with what a reader returns. Pictures of up to 8 bits
// take palette and indices; deeper ones take rgba, with masks when compression is 3. Lengths are
// not checked, so indices must hold width * height values and rgba four times as many.
struct bmp_layout {
    int width = 32;
    int height = 16;
    int bits = 8;                 // 1, 4, 8, 16, 24 or 32
    int compression = 0;          // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    bool top_down = false;
    int header_size = 40;         // 12, 40, 108 or 124
    std::vector<std::array<unsigned char, 3>> palette;  // red, green, blue
    bool write_colours_used = true;
    // Indexed: one index a pixel; true colour: red, green, blue, alpha a pixel.
    // Both rows from the top.
    std::vector<unsigned char> indices;
    std::vector<unsigned char> rgba;
    std::array<std::uint32_t, 4> masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
};

namespace bmp_fixture_detail {

// Stores value low byte first over bytes that are already there; out does not grow, so at + count
// must lie within it.
inline void put(bytes &out, std::size_t at, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// One row in RLE: runs of equal pixels as encoded runs, other stretches
// of three or more in absolute mode, then an end of line.
inline void rle_row(bytes &out, const unsigned char *row, int width, bool four_bit)
{
    int x = 0;
    while (x < width) {
        int run = 1;
        while (x + run < width && run < 255 && row[x + run] == row[x])
            ++run;
        // Fewer than three pixels left cannot go in absolute mode, so even a single one is written
        // as an encoded run here.
        if (run >= 2 || width - x < 3) {
            out.push_back(static_cast<unsigned char>(run));
            out.push_back(static_cast<unsigned char>(four_bit ? row[x] << 4 | row[x] : row[x]));
            x += run;
            continue;
        }
        int lit = 1;
        // The stretch stops before the next equal pair so that the pair can become a run: 1 2 3 4
        // 4 gives lit 3. The last pixel has no neighbour and is taken without reading past the
        // row.
        while (x + lit < width && lit < 255 && (x + lit + 1 >= width || row[x + lit] != row[x + lit + 1]))
            ++lit;
        // After a zero byte, the values 0, 1 and 2 mean end of line, end of picture and skip, so a
        // short stretch goes out one pixel at a time as runs of 1.
        if (lit < 3) {  // absolute mode needs three pixels or more
            out.push_back(1);
            out.push_back(static_cast<unsigned char>(four_bit ? row[x] << 4 : row[x]));
            ++x;
            continue;
        }
        out.push_back(0);
        out.push_back(static_cast<unsigned char>(lit));
        std::size_t const start = out.size();
        for (int i = 0; i < lit; ++i) {
            if (four_bit && i % 2 == 1)
                out.back() = static_cast<unsigned char>(out.back() | row[x + i]);
            else
                out.push_back(static_cast<unsigned char>(four_bit ? row[x + i] << 4 : row[x + i]));
        }
        // Absolute runs end on an even byte count: five RLE4 pixels take three bytes and get one
        // zero.
        if ((out.size() - start) % 2 != 0)
            out.push_back(0);
        x += lit;
    }
    out.push_back(0);
    out.push_back(0);
}

}  // namespace bmp_fixture_detail

inline bytes bmp_file(const bmp_layout &layout)
{
    using namespace bmp_fixture_detail;
    bool const core = layout.header_size == 12;
    bool const indexed = layout.bits <= 8;
    std::size_t const entry = core ? 3 : 4;
    std::size_t const masks_behind = layout.compression == 3 && layout.header_size == 40 ? 12 : 0;
    // An 8-bit picture with 256 colours and a 40-byte header starts its pixels at 14 + 40 + 1024 =
    // 1078; with bit fields behind such a header they start at 14 + 40 + 12 = 66.
    std::size_t const pixels_at = 14 + static_cast<std::size_t>(layout.header_size) + masks_behind +
                                  (indexed ? layout.palette.size() * entry : 0);
    bytes out(pixels_at, 0);
    out[0] = 'B';
    out[1] = 'M';
    put(out, 10, static_cast<std::uint32_t>(pixels_at), 4);
    put(out, 14, static_cast<std::uint32_t>(layout.header_size), 4);
    if (core) {
        put(out, 18, static_cast<std::uint32_t>(layout.width), 2);
        put(out, 20, static_cast<std::uint32_t>(layout.height), 2);
        put(out, 22, 1, 2);
        put(out, 24, static_cast<std::uint32_t>(layout.bits), 2);
    } else {
        put(out, 18, static_cast<std::uint32_t>(layout.width), 4);
        // A negative height marks rows stored from the top: -16 is written as 0xFFFFFFF0.
        put(out, 22, static_cast<std::uint32_t>(layout.top_down ? -layout.height : layout.height), 4);
        put(out, 26, 1, 2);
        put(out, 28, static_cast<std::uint32_t>(layout.bits), 2);
        put(out, 30, static_cast<std::uint32_t>(layout.compression), 4);
        if (indexed && layout.write_colours_used)
            put(out, 46, static_cast<std::uint32_t>(layout.palette.size()), 4);
        // Offset 54 is right for both kinds: just behind a 40-byte header, or inside a longer one,
        // where a fourth mask for alpha follows.
        if (layout.compression == 3)
            for (std::size_t i = 0; i < (layout.header_size >= 56 ? 4u : 3u); ++i)
                put(out, 54 + 4 * i, layout.masks[i], 4);
    }
    std::size_t at = 14 + static_cast<std::size_t>(layout.header_size) + masks_behind;
    if (indexed)
        for (const auto &c : layout.palette) {
            out[at] = c[2];
            out[at + 1] = c[1];
            out[at + 2] = c[0];
            at += entry;
        }

    auto const w = static_cast<std::size_t>(layout.width), h = static_cast<std::size_t>(layout.height);
    auto source_row = [&](std::size_t stored) { return layout.top_down ? stored : h - 1 - stored; };
    if (layout.compression == 1 || layout.compression == 2) {
        for (std::size_t r = 0; r < h; ++r)
            rle_row(out, &layout.indices[source_row(r) * w], layout.width, layout.compression == 2);
        out.push_back(0);
        out.push_back(1);
    } else {
        // Rows are padded to four bytes: three 16-bit pixels are 48 bits, and (48 + 31) / 32 * 4 =
        // 8 bytes.
        std::size_t const stride = (w * static_cast<std::size_t>(layout.bits) + 31) / 32 * 4;
        for (std::size_t r = 0; r < h; ++r) {
            bytes row(stride, 0);
            std::size_t const y = source_row(r);
            for (std::size_t x = 0; x < w; ++x) {
                if (indexed) {
                    unsigned const per_byte = 8u / static_cast<unsigned>(layout.bits);
                    // The leftmost pixel takes the highest bits: at 4 bits pixel 0 shifts by 4 and
                    // pixel 1 by 0. An index must fit the depth, or it would spill into its
                    // neighbour.
                    unsigned const shift = static_cast<unsigned>(layout.bits) * (per_byte - 1 - static_cast<unsigned>(x % per_byte));
                    row[x / per_byte] = static_cast<unsigned char>(row[x / per_byte] | layout.indices[y * w + x] << shift);
                    continue;
                }
                const unsigned char *px = &layout.rgba[4 * (y * w + x)];
                if (layout.bits == 24) {
                    row[3 * x] = px[2];
                    row[3 * x + 1] = px[1];
                    row[3 * x + 2] = px[0];
                } else if (layout.compression == 3 || layout.bits == 16) {
                    // 16 bits without bit fields: 5-5-5, the top bit unused.
                    std::array<std::uint32_t, 4> const masks =
                        layout.compression == 3 ? layout.masks : std::array<std::uint32_t, 4>{0x7C00u, 0x03E0u, 0x001Fu, 0};
                    std::uint32_t value = 0;
                    for (int c = 0; c < 4; ++c) {
                        std::uint32_t const mask = masks[static_cast<std::size_t>(c)];
                        if (mask == 0)
                            continue;
                        int shift = 0;
                        while (((mask >> shift) & 1u) == 0)
                            ++shift;
                        std::uint32_t const max = mask >> shift;
                        // Scales 0..255 to the field's range, rounded to the nearest: in 5 bits
                        // 132 gives (132 * 31 + 127) / 255 = 16.
                        value |= ((px[c] * max + 127) / 255) << shift;
                    }
                    put(row, static_cast<std::size_t>(layout.bits / 8) * x, value, layout.bits / 8);
                } else {
                    row[4 * x] = px[2];
                    row[4 * x + 1] = px[1];
                    row[4 * x + 2] = px[0];
                    row[4 * x + 3] = px[3];
                }
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    // The file size is known only once the rows are in, since RLE rows vary in length.
    put(out, 2, static_cast<std::uint32_t>(out.size()), 4);
    return out;
}

#endif
