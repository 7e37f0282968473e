// libFuzzer harness: the sprite decoder over arbitrary descriptors. The
// input gives the geometry, one block's table entries, a data size (zero and
// negative included) and the data; the planes must come out fully written
// with only the values the format allows, and the count must stay in range.
#include "kolbrix.h"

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

int take_small(const std::uint8_t *&data, std::size_t &size, int limit)
{
    if (size == 0)
        return 1;
    int const value = 1 + *data % limit;
    ++data, --size;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The decoder's notes would flood the fuzzer's output.
    return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    int const subwidth = take_small(data, size, 16);
    int const subheight = take_small(data, size, 16);
    int const subcount_w = take_small(data, size, 4);
    int const subcount_h = take_small(data, size, 4);
    int const per_block = subcount_w * subcount_h;
    std::vector<std::int32_t> table(static_cast<std::size_t>(per_block));
    for (auto &entry : table)
        entry = take_int32(data, size);
    // The data size may be anything up to the bytes that are really there.
    std::int32_t datasize = take_int32(data, size);
    if (datasize > static_cast<std::int32_t>(size))
        datasize = static_cast<std::int32_t>(size);
    std::vector<unsigned char> raw(data, data + size);

    VGSPRITETILE const src{subwidth, subheight, 1, subcount_w, subcount_h, table.data(), datasize, raw.data()};
    std::size_t const plane_size = static_cast<std::size_t>(subwidth * subheight * per_block);
    std::vector<unsigned char> pix(plane_size, 0x5A), alpha(plane_size, 0x5A);
    std::int32_t const processed = get_vgsprite_tile(pix.data(), alpha.data(), 0, src);

    std::int32_t const row_bytes = subwidth / 2 + subwidth % 2;
    if (processed < 0 || processed > per_block * row_bytes * subheight || processed % row_bytes != 0)
        std::abort();
    for (std::size_t i = 0; i < plane_size; ++i) {
        bool const blank = pix[i] == 0xFF && alpha[i] == 0xFF;
        bool const colour = pix[i] >= 1 && pix[i] <= 15 && alpha[i] == 0;
        if (!blank && !colour)
            std::abort();
    }
    return 0;
}
