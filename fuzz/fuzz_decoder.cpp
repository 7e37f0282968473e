// libFuzzer harness: the sprite decoder over arbitrary descriptors. The
// input gives the geometry, the block's place in the set, the block's table
// entries, a data size (zero and negative included) and the data. A layout
// that cannot be indexed in 32 bits must be refused without a write; any
// other must fill the planes completely with only the values the format
// allows, and the count must stay in range.
#include "spriteset.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::int32_t take_int32(const std::uint8_t *&data, std::size_t &size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size)
        value = value << 8 | *data;
    return static_cast<std::int32_t>(value);
}

// A size: one byte below 0xF0 gives 1 .. limit; from 0xF0 on, the next four
// bytes give any 32-bit number, zero, negative and huge ones included.
std::int32_t take_size(const std::uint8_t *&data, std::size_t &size, int limit)
{
    if (size == 0)
        return 1;
    int const first = *data;
    ++data, --size;
    if (first >= 0xF0)
        return take_int32(data, size);
    return 1 + first % limit;
}

// The largest planes and table the harness allocates.
constexpr std::int64_t max_plane = std::int64_t{1} << 20;
constexpr std::int64_t max_table = std::int64_t{1} << 16;

// The layout rule, stated apart from the decoder: every size and count
// positive, the block's planes indexable in 32 bits, the set's table too,
// and the block inside the set.
bool layout_usable(std::int64_t sw, std::int64_t sh, std::int64_t cw, std::int64_t ch,
                   std::int64_t tiles, std::int64_t num)
{
    if (sw <= 0 || sh <= 0 || cw <= 0 || ch <= 0 || sw * sh > INT32_MAX)
        return false;
    std::int64_t const bw = sw * cw, bh = sh * ch;
    if (bw > INT32_MAX || bh > INT32_MAX || bw * bh > INT32_MAX)
        return false;
    return cw * ch * tiles <= INT32_MAX && num >= 0 && num < tiles;
}

void check_untouched(const std::vector<unsigned char> &plane)
{
    for (unsigned char b : plane)
        if (b != 0x5A)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The decoder's notes would flood the fuzzer's output.
    return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::int32_t const subwidth = take_size(data, size, 16);
    std::int32_t const subheight = take_size(data, size, 16);
    std::int32_t const subcount_w = take_size(data, size, 4);
    std::int32_t const subcount_h = take_size(data, size, 4);
    // The block's place: by default block 0 of 1; from 0xF0 on, any count
    // and number.
    std::int32_t num_tiles = 1, num = 0;
    if (size > 0 && *data++ >= 0xF0) {
        --size;
        num_tiles = take_int32(data, size);
        num = take_int32(data, size);
    } else if (size > 0) {
        --size;
    }

    // The sub-tile functions on their own: a size that cannot be indexed
    // does nothing, so the small planes stay as they were.
    std::vector<unsigned char> small_pix(16, 0x5A), small_alpha(16, 0x5A);
    bool const sub_fits = subwidth > 0 && subheight > 0 && std::int64_t{subwidth} * subheight <= INT32_MAX;
    if (!sub_fits) {
        fill_sprite_subtile(small_pix.data(), small_alpha.data(), subwidth, subheight, 0);
        if (get_vgsprite_subtile(small_pix.data(), small_alpha.data(), data, 0, subwidth, subheight) != 0)
            std::abort();
        check_untouched(small_pix);
        check_untouched(small_alpha);
    }

    if (!layout_usable(subwidth, subheight, subcount_w, subcount_h, num_tiles, num)) {
        std::vector<std::int32_t> table(16, 0);
        std::vector<unsigned char> raw(data, data + size);
        VGSPRITETILE const src{subwidth, subheight, num_tiles, subcount_w, subcount_h,
                               table.data(), static_cast<std::int32_t>(raw.size()), raw.data()};
        if (get_vgsprite_tile(small_pix.data(), small_alpha.data(), num, src) != 0)
            std::abort();
        check_untouched(small_pix);
        check_untouched(small_alpha);
        return 0;
    }
    std::int64_t const per_block = std::int64_t{subcount_w} * subcount_h;
    std::int64_t const plane_size = std::int64_t{subwidth} * subheight * per_block;
    if (plane_size > max_plane || (num + 1) * per_block > max_table)
        return 0;  // usable, but more than the harness allocates

    // The block's entries from the input, behind the earlier blocks' ones.
    std::vector<std::int32_t> table(static_cast<std::size_t>((num + 1) * per_block), 0x7FFF);
    for (std::int64_t i = 0; i < per_block; ++i)
        table[static_cast<std::size_t>(num * per_block + i)] = take_int32(data, size);
    // The data size may be anything up to the bytes that are really there.
    std::int32_t datasize = take_int32(data, size);
    if (datasize > static_cast<std::int32_t>(size))
        datasize = static_cast<std::int32_t>(size);
    std::vector<unsigned char> raw(data, data + size);

    VGSPRITETILE const src{subwidth, subheight, num_tiles, subcount_w, subcount_h, table.data(), datasize, raw.data()};
    std::vector<unsigned char> pix(static_cast<std::size_t>(plane_size), 0x5A), alpha(pix.size(), 0x5A);
    std::int32_t const processed = get_vgsprite_tile(pix.data(), alpha.data(), num, src);

    std::int64_t const row_bytes = subwidth / 2 + subwidth % 2;
    if (processed < 0 || processed > per_block * row_bytes * subheight || processed % row_bytes != 0)
        std::abort();
    for (std::size_t i = 0; i < pix.size(); ++i) {
        bool const blank = pix[i] == 0xFF && alpha[i] == 0xFF;
        bool const colour = pix[i] >= 1 && pix[i] <= 15 && alpha[i] == 0;
        if (!blank && !colour)
            std::abort();
    }
    return 0;
}
