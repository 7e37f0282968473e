// The sprite tile decoder: sub-tiles of packed 4-bit pixels, placed in the
// grid of a block, with the notes kolbrix prints beside each block.
#include "spriteset.h"

#include "numbered_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Sprite tile decoding.

namespace {

// Whether width x height planes can be indexed with 32-bit numbers: both
// sizes positive and their product within range.
bool plane_fits(std::int32_t width, std::int32_t height)
{
    return width > 0 && height > 0 && std::int64_t{width} * height <= INT32_MAX;
}

}  // namespace

void fill_sprite_subtile(unsigned char *pix_map, unsigned char *alpha_map,
                         std::int32_t width, std::int32_t height, std::int32_t hstart)
{
    if (!plane_fits(width, height) || hstart >= height)
        return;
    std::size_t const from = static_cast<std::size_t>(std::max(hstart, 0)) * static_cast<std::size_t>(width);
    std::size_t const count = static_cast<std::size_t>(height) * static_cast<std::size_t>(width) - from;
    std::memset(pix_map + from, blank_value, count);
    std::memset(alpha_map + from, blank_value, count);
}

namespace {

// The values that one packed byte gives its two pixels in each plane: the
// even column from the low nibble, the odd one from the high nibble; colour
// 0 is blank and transparent, colours 1 to 15 stand as they are and are
// opaque.
struct pixel_pairs {
    std::array<std::array<unsigned char, 2>, 256> pix;
    std::array<std::array<unsigned char, 2>, 256> alpha;
};

constexpr pixel_pairs packed_byte_pixels = [] {
    pixel_pairs pairs{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned half = 0; half < 2; ++half) {
            unsigned const colour = (byte >> (4 * half)) & 0x0Fu;
            pairs.pix[byte][half] = colour != 0 ? static_cast<unsigned char>(colour) : blank_value;
            pairs.alpha[byte][half] = colour != 0 ? 0 : blank_value;
        }
    return pairs;
}();

// Stores the eight bytes of v lowest first, whatever the host's byte order.
void store_le64(unsigned char *out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

// One row of an 8-pixel-wide sub-tile: four packed bytes into eight pixel
// and eight alpha bytes, as the table above would give them, with the eight
// pixels held in one 64-bit number (pixel k in bits 8k..8k+7).
void decode_row_of_eight(const unsigned char *row, unsigned char *pix_row, unsigned char *alpha_row)
{
    // Byte i to bits 16i..16i+15, then its low nibble to pixel 2i and its
    // high nibble to pixel 2i + 1.
    std::uint64_t bytes = std::uint64_t{row[0]} | std::uint64_t{row[1]} << 16 |
                          std::uint64_t{row[2]} << 32 | std::uint64_t{row[3]} << 48;
    std::uint64_t const colours = (bytes & 0x000F000F000F000Fu) | (bytes & 0x00F000F000F000F0u) << 4;
    // 0x80 in each byte whose colour is not 0 (colours are below 16, so the
    // additions carry into no other byte); then 0xFF in each byte whose is.
    std::uint64_t const opaque = ((colours + 0x7F7F7F7F7F7F7F7Fu) | colours) & 0x8080808080808080u;
    std::uint64_t const transparent = ((opaque ^ 0x8080808080808080u) >> 7) * 0xFF;
    store_le64(pix_row, colours | transparent);
    store_le64(alpha_row, transparent);
}

}  // namespace

std::int32_t get_vgsprite_subtile(unsigned char *pix_map, unsigned char *alpha_map,
                                  const unsigned char *src_buf, std::int32_t src_bufsize,
                                  std::int32_t width, std::int32_t height)
{
    // Each row takes width / 2 bytes, rounded up; with an odd width the high
    // nibble of a row's last byte is unused. The rows that src_bufsize holds
    // whole are decoded, the rest are blank. Planes that cannot be indexed
    // (a size of zero or less, or more pixels than 32 bits count) are not
    // touched.
    if (!plane_fits(width, height))
        return 0;
    std::int32_t const chunk_size = width / 2 + width % 2;
    std::int32_t rows = height;
    if (src_bufsize < 0)
        rows = 0;
    else if (chunk_size > 0)
        rows = std::min(height, src_bufsize / chunk_size);
    std::int32_t const pairs = width / 2;
    for (std::int32_t hidx = 0; hidx < rows; ++hidx) {
        const unsigned char *row = src_buf + chunk_size * hidx;
        unsigned char *pix_row = pix_map + hidx * width;
        unsigned char *alpha_row = alpha_map + hidx * width;
        if (width == 8) {  // the common row: four bytes, eight pixels at once
            decode_row_of_eight(row, pix_row, alpha_row);
            continue;
        }
        for (std::int32_t i = 0; i < pairs; ++i) {
            unsigned const packed = row[i];
            std::memcpy(pix_row + 2 * i, packed_byte_pixels.pix[packed].data(), 2);
            std::memcpy(alpha_row + 2 * i, packed_byte_pixels.alpha[packed].data(), 2);
        }
        if (width % 2 != 0) {
            unsigned const packed = row[pairs];
            pix_row[width - 1] = packed_byte_pixels.pix[packed][0];
            alpha_row[width - 1] = packed_byte_pixels.alpha[packed][0];
        }
    }
    fill_sprite_subtile(pix_map, alpha_map, width, height, rows);
    return std::max(rows, 0) * chunk_size;
}

std::int32_t get_vgsprite_entry(unsigned char *pix_map, unsigned char *alpha_map, std::int32_t look_up_item,
                                const VGSPRITETILE &src)
{
    if (!plane_fits(src.subwidth, src.subheight))
        return 0;
    // Sub-tiles follow each other with no gap, each as many rows of packed
    // bytes as the sub-tile decoder reads (32 bytes for 8 x 8).
    std::int64_t const subtile_src_size = std::int64_t{src.subwidth / 2 + src.subwidth % 2} * src.subheight;
    std::int64_t const offset = look_up_item * subtile_src_size;
    if (offset < 0 || offset > max_subtile_number * subtile_src_size) {
        fill_sprite_subtile(pix_map, alpha_map, src.subwidth, src.subheight, 0);
        return -1;
    }
    // Past the end of the data the sub-tile is blank and reads nothing.
    std::int64_t const available = src.datasize - offset;
    const unsigned char *from = available > 0 ? src.data + offset : src.data;
    return get_vgsprite_subtile(pix_map, alpha_map, from,
                                static_cast<std::int32_t>(std::max<std::int64_t>(available, INT32_MIN)),
                                src.subwidth, src.subheight);
}

namespace {

// The decoder's notes, appended to the block's text.
void note_too_large(std::string &notes, std::int32_t item)
{
    char text[40];
    int const length = std::snprintf(text, sizeof text, "(item %d too large)", item);
    notes.append(text, static_cast<std::size_t>(length));
}

}  // namespace

std::int32_t get_vgsprite_tile(unsigned char *pix_map, unsigned char *alpha_map,
                               std::int32_t num, VGSPRITETILE src)
{
    std::string notes;
    std::int32_t const consumed = decode_sprite_block(pix_map, alpha_map, num, src, notes);
    std::fwrite(notes.data(), 1, notes.size(), stdout);
    return consumed;
}

std::int32_t decode_sprite_block(unsigned char *pix_map, unsigned char *alpha_map, std::int32_t num,
                                 const VGSPRITETILE &src, std::string &notes)
{
    // A layout whose planes or table cannot be indexed in 32 bits, or a
    // block outside the set, is refused before anything is computed.
    bool const usable = plane_fits(src.subwidth, src.subheight) && src.subcount_w > 0 && src.subcount_h > 0 &&
                        std::int64_t{src.subwidth} * src.subcount_w <= INT32_MAX &&
                        std::int64_t{src.subheight} * src.subcount_h <= INT32_MAX &&
                        plane_fits(src.subwidth * src.subcount_w, src.subheight * src.subcount_h) &&
                        std::int64_t{src.subcount_w} * src.subcount_h * src.num_tiles <= INT32_MAX &&
                        num >= 0 && num < src.num_tiles;
    if (!usable) {
        notes += "(layout unusable)";
        return 0;
    }

    std::int32_t const subtile_dst_size = src.subwidth * src.subheight;
    std::int32_t const per_block = src.subcount_w * src.subcount_h;
    std::int32_t const block_width = src.subwidth * src.subcount_w;

    std::vector<unsigned char> sub_pix(static_cast<std::size_t>(subtile_dst_size));
    std::vector<unsigned char> sub_alpha(static_cast<std::size_t>(subtile_dst_size));
    std::int32_t processed = 0;
    std::int32_t debug_maxidx = 0;

    for (std::int32_t subnum = 0; subnum < per_block; ++subnum) {
        std::int32_t const look_up_item = src.look_up_table[num * per_block + subnum];
        debug_maxidx = std::max(debug_maxidx, look_up_item);  // out-of-range ones too
        std::int32_t const consumed = get_vgsprite_entry(sub_pix.data(), sub_alpha.data(), look_up_item, src);
        if (consumed < 0)
            note_too_large(notes, look_up_item);
        else
            processed += consumed;
        // Sub-tiles fill the block row by row, left to right.
        std::int32_t const sub_w0 = src.subwidth * (subnum % src.subcount_w);
        std::int32_t const sub_h0 = src.subheight * (subnum / src.subcount_w);
        for (std::int32_t h = 0; h < src.subheight; ++h) {
            std::size_t const map_idx = static_cast<std::size_t>(sub_w0 + (sub_h0 + h) * block_width);
            std::size_t const sub_idx = static_cast<std::size_t>(h * src.subwidth);
            std::size_t const width = static_cast<std::size_t>(src.subwidth);
            std::memcpy(pix_map + map_idx, sub_pix.data() + sub_idx, width);
            std::memcpy(alpha_map + map_idx, sub_alpha.data() + sub_idx, width);
        }
    }
    numbered_text("(max index", static_cast<std::uint32_t>(debug_maxidx), 5, ' ', ")").append_to(notes);
    return processed;
}

void free_map_tiles_rawlist(MAPTILELIST *list)
{
    for (std::int32_t i = 0; i < list->num_tiles; ++i) {
        delete[] list->tiles[i].data;
        delete[] list->tiles[i].alpha;
    }
    list->num_tiles = 0;
    delete[] list->palette;
    list->palette = nullptr;
    delete[] list->tiles;
    list->tiles = nullptr;
}

