// BMP reading. The file is "BM", the pixel offset at 10, an information
// header whose size at 14 tells its kind (12 bytes: OS/2 core header with
// 16-bit sizes and 3-byte palette entries; 40 and up: Windows headers with
// 32-bit sizes, compression and colour count; 52 and up hold the colour
// masks, 56 and up the alpha mask), then the palette, then the rows, bottom
// row first unless the height is negative. Every field is checked against
// the file's size before it is used.
#include "picture.h"

#include "commn.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t bi_rgb = 0, bi_rle8 = 1, bi_rle4 = 2, bi_bitfields = 3, bi_alphabitfields = 6;

// The file, with every read checked against its end.
struct bmp_bytes {
    const std::vector<unsigned char> &file;

    bool has(std::uint64_t at, std::uint64_t count) const { return at <= file.size() && count <= file.size() - at; }
    std::uint32_t u16(std::size_t at) const { return read_short_le_buf(file.data() + at); }
    std::uint32_t u32(std::size_t at) const { return static_cast<std::uint32_t>(read_long_le_buf(file.data() + at)); }
    std::int32_t i32(std::size_t at) const { return read_long_le_buf(file.data() + at); }
};

// A colour mask of a bit-field picture: which bits, and how to scale them
// to 0..255.
struct channel_mask {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;  // mask >> shift

    // A mask must be one run of set bits (or none).
    bool set(std::uint32_t m)
    {
        mask = m;
        shift = 0;
        max = 0;
        if (m == 0)
            return true;
        while ((m & 1u) == 0) {
            m >>= 1;
            ++shift;
        }
        max = m;
        return (m & (m + 1)) == 0;
    }
    unsigned char value(std::uint32_t pixel) const
    {
        if (max == 0)
            return 0;
        std::uint32_t const v = (pixel & mask) >> shift;
        return static_cast<unsigned char>((std::uint64_t{v} * 255 + max / 2) / max);
    }
};

// Decodes RLE8 or RLE4 data into indices (rows from the bottom, as the
// codes count them); pixels that the codes skip stay 0.
bool decode_rle(const bmp_bytes &bmp, std::size_t at, std::int32_t width, std::int32_t height, bool four_bit,
                std::vector<unsigned char> &bottom_up, std::string &error)
{
    std::int64_t x = 0, y = 0;
    auto put = [&](unsigned char index) {
        bottom_up[static_cast<std::size_t>(y * width + x)] = index;
        ++x;
    };
    while (true) {
        if (!bmp.has(at, 2)) {
            error = "compressed pixel data ends before its end marker";
            return false;
        }
        unsigned const count = bmp.file[at], value = bmp.file[at + 1];
        at += 2;
        if (count > 0) {  // a run of count pixels
            if (y >= height || x + count > width) {
                error = "compressed pixel data runs past the picture";
                return false;
            }
            for (unsigned i = 0; i < count; ++i)
                put(static_cast<unsigned char>(four_bit ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value));
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of picture
            return true;
        } else if (value == 2) {  // move right and up
            if (!bmp.has(at, 2)) {
                error = "compressed pixel data ends before its end marker";
                return false;
            }
            x += bmp.file[at];
            y += bmp.file[at + 1];
            at += 2;
            if (x > width || y > height) {
                error = "compressed pixel data moves past the picture";
                return false;
            }
        } else {  // value pixels as they stand, padded to an even number of bytes
            std::size_t const bytes = four_bit ? (value + 1) / 2 : value;
            if (!bmp.has(at, bytes)) {
                error = "compressed pixel data ends before its end marker";
                return false;
            }
            if (y >= height || x + value > width) {
                error = "compressed pixel data runs past the picture";
                return false;
            }
            for (unsigned i = 0; i < value; ++i) {
                unsigned const byte = bmp.file[at + (four_bit ? i / 2 : i)];
                put(static_cast<unsigned char>(four_bit ? (i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte));
            }
            at += bytes + bytes % 2;
        }
    }
}

}  // namespace

bool read_bmp(const std::vector<unsigned char> &file, PICTURE &out, std::string &error)
{
    bmp_bytes const bmp{file};
    if (!bmp.has(0, 18) || file[0] != 'B' || file[1] != 'M') {
        error = "not a BMP picture";
        return false;
    }
    std::uint32_t const pixel_offset = bmp.u32(10);
    std::uint32_t const header_size = bmp.u32(14);
    bool const core = header_size == 12;
    if (!core && header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
        header_size != 124) {
        error = "unknown BMP header of " + std::to_string(header_size) + " bytes";
        return false;
    }
    if (!bmp.has(14, header_size)) {
        error = "truncated header";
        return false;
    }
    std::int64_t width = 0, height = 0;
    std::uint32_t planes = 0, bits = 0, compression = bi_rgb, colours_used = 0;
    if (core) {
        width = bmp.u16(18);
        height = bmp.u16(20);
        planes = bmp.u16(22);
        bits = bmp.u16(24);
    } else {
        width = bmp.i32(18);
        height = bmp.i32(22);
        planes = bmp.u16(26);
        bits = bmp.u16(28);
        compression = bmp.u32(30);
        colours_used = bmp.u32(46);
    }
    bool const top_down = height < 0;
    height = top_down ? -height : height;
    if (width <= 0 || height == 0 || planes != 1) {
        error = "bad picture size or plane count";
        return false;
    }
    if (width * height > max_picture_pixels) {
        error = "picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is too large";
        return false;
    }

    bool const indexed = bits == 1 || bits == 4 || bits == 8;
    bool const rle = compression == bi_rle8 || compression == bi_rle4;
    bool const fields = compression == bi_bitfields || compression == bi_alphabitfields;
    bool const supported = (compression == bi_rgb && (indexed || bits == 16 || bits == 24 || bits == 32)) ||
                           (compression == bi_rle8 && bits == 8) || (compression == bi_rle4 && bits == 4) ||
                           (fields && (bits == 16 || bits == 32));
    if (!supported) {
        error = std::to_string(bits) + "-bit pictures with compression " + std::to_string(compression) +
                " are not supported";
        return false;
    }
    if (rle && top_down) {
        error = "compressed picture stored top-down";
        return false;
    }

    // Colour masks: inside the header from 52 bytes on, else right behind it.
    std::size_t palette_at = 14 + header_size;
    std::array<channel_mask, 4> masks{};  // red, green, blue, alpha
    if (bits == 16 && !fields) {  // 5-5-5, the top bit unused
        masks[0].set(0x7C00u);
        masks[1].set(0x03E0u);
        masks[2].set(0x001Fu);
    }
    if (fields) {
        std::size_t mask_at = 54;
        std::size_t const mask_count = compression == bi_alphabitfields || header_size >= 56 ? 4 : 3;
        if (header_size == 40)
            palette_at += 4 * mask_count;
        if (!bmp.has(mask_at, 4 * mask_count)) {
            error = "truncated colour masks";
            return false;
        }
        for (std::size_t i = 0; i < mask_count; ++i, mask_at += 4)
            if (!masks[i].set(bmp.u32(mask_at))) {
                error = "colour mask is not one run of bits";
                return false;
            }
    }

    // The palette: colours_used entries, or all that the bit depth can index.
    out = PICTURE{};
    out.width = static_cast<std::int32_t>(width);
    out.height = static_cast<std::int32_t>(height);
    out.indexed = indexed;
    if (indexed) {
        std::uint32_t const possible = 1u << bits;
        std::uint32_t const count = colours_used == 0 ? possible : colours_used;
        std::size_t const entry_size = core ? 3 : 4;
        if (count > 256 || !bmp.has(palette_at, std::uint64_t{count} * entry_size)) {
            error = "bad or truncated palette";
            return false;
        }
        out.palette.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned char *entry = file.data() + palette_at + i * entry_size;
            out.palette[i] = {entry[2], entry[1], entry[0]};
        }
    }

    std::size_t const w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Row r of the picture counted from the top is row (h - 1 - r) of the
    // file when it is stored bottom-up.
    auto file_row = [&](std::size_t r) { return top_down ? r : h - 1 - r; };

    if (rle) {
        std::vector<unsigned char> bottom_up(w * h, 0);
        if (!decode_rle(bmp, pixel_offset, out.width, out.height, compression == bi_rle4, bottom_up, error))
            return false;
        out.indices.resize(w * h);
        for (std::size_t r = 0; r < h; ++r)
            std::memcpy(&out.indices[r * w], &bottom_up[file_row(r) * w], w);
        return true;
    }

    std::uint64_t const row_bits = std::uint64_t{w} * bits;
    std::uint64_t const stride = (row_bits + 31) / 32 * 4;
    // The last row's padding may be left out, as some writers do.
    if (!bmp.has(pixel_offset, stride * (h - 1) + (row_bits + 7) / 8)) {
        error = "truncated pixel data";
        return false;
    }
    auto row_start = [&](std::size_t r) { return file.data() + pixel_offset + file_row(r) * stride; };

    if (indexed && bits == 8) {  // a byte a pixel: the rows as they stand
        out.indices.resize(w * h);
        for (std::size_t r = 0; r < h; ++r)
            std::memcpy(&out.indices[r * w], row_start(r), w);
        return true;
    }
    if (indexed) {
        out.indices.resize(w * h);
        unsigned const per_byte = 8 / bits, mask = (1u << bits) - 1;
        for (std::size_t r = 0; r < h; ++r) {
            const unsigned char *row = row_start(r);
            for (std::size_t x = 0; x < w; ++x) {
                // The leftmost pixel is in the highest bits of its byte.
                unsigned const shift = bits * (per_byte - 1 - static_cast<unsigned>(x % per_byte));
                out.indices[r * w + x] = static_cast<unsigned char>((row[x / per_byte] >> shift) & mask);
            }
        }
        return true;
    }

    out.rgba.resize(4 * w * h);
    if (bits == 24 || (bits == 32 && !fields)) {
        std::size_t const step = bits / 8;
        for (std::size_t r = 0; r < h; ++r) {
            const unsigned char *row = row_start(r);
            for (std::size_t x = 0; x < w; ++x) {
                unsigned char *px = &out.rgba[4 * (r * w + x)];
                px[0] = row[step * x + 2];
                px[1] = row[step * x + 1];
                px[2] = row[step * x];
                px[3] = step == 4 ? row[4 * x + 3] : 255;
            }
        }
        // The fourth byte of an uncompressed 32-bit pixel is formally unused:
        // writers that fill it give alpha, writers that leave it zero give
        // nothing, and such a picture is opaque.
        if (bits == 32) {
            bool any_alpha = false;
            for (std::size_t i = 3; i < out.rgba.size() && !any_alpha; i += 4)
                any_alpha = out.rgba[i] != 0;
            out.has_alpha = any_alpha;
            if (!any_alpha)
                for (std::size_t i = 3; i < out.rgba.size(); i += 4)
                    out.rgba[i] = 255;
        }
        return true;
    }

    // Bit fields (16 or 32 bits), and 16 bits as 5-5-5.
    out.has_alpha = masks[3].mask != 0;
    for (std::size_t r = 0; r < h; ++r) {
        const unsigned char *row = row_start(r);
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t const pixel = bits == 16 ? read_short_le_buf(row + 2 * x)
                                                   : static_cast<std::uint32_t>(read_long_le_buf(row + 4 * x));
            unsigned char *px = &out.rgba[4 * (r * w + x)];
            for (std::size_t c = 0; c < 3; ++c)
                px[c] = masks[c].value(pixel);
            px[3] = out.has_alpha ? masks[3].value(pixel) : 255;
        }
    }
    return true;
}
