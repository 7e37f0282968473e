// libFuzzer harness: the round trip through both directions. The input is
// a sprite set: two big-endian 16-bit lengths, the index file and the PAL
// file of those lengths, then the RAW data block. Its blocks, as kolbrix
// decodes them and shows them in its pictures, must pack back onto the set
// to the same files (the index completed to 2048 entries), and pack into a
// new set that decodes to the same blocks.
#include "packing.h"
#include "reading.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::size_t const index_len = std::min<std::size_t>(static_cast<std::size_t>(data[0] << 8 | data[1]), size - 4);
    std::size_t const pal_len = 48 + std::min<std::size_t>(data[2], size - 4 - index_len);
    SPRITESETFILES set;
    set.index.assign(data + 4, data + 4 + index_len);
    const std::uint8_t *rest = data + 4 + index_len;
    std::size_t const rest_len = size - 4 - index_len;
    std::size_t const pal_from_input = std::min(pal_len, rest_len);
    set.pal.assign(rest, rest + pal_from_input);
    set.pal.resize(pal_len, 0);
    set.raw.assign(118, 0x55);
    set.raw.insert(set.raw.end(), rest + pal_from_input, rest + rest_len);

    std::vector<BLOCKCOLOURS> const blocks = decode_sprite_set(set);
    std::vector<NAMEDPICTURE> const pictures = kolbrix_pictures(blocks, set.pal);
    std::vector<BLOCKCOLOURS> got_blocks;
    bytes pal;
    int changed = 0;
    std::string error;
    // The pictures show the PAL's components times 4, cut to 8 bits, so a
    // component above 63 comes back as the base's own byte.
    if (!pictures_to_blocks(pictures, &set, got_blocks, pal, changed, error) || got_blocks != blocks ||
        pal != set.pal || changed != 0)
        std::abort();

    SPRITESETFILES onto;
    PACKREPORT report;
    if (!pack_sprite_set(blocks, &set, pal, onto, report, error))
        std::abort();
    bytes completed = set.index;
    if (completed.size() < 4096) {
        // Entries past a short file come back as the value they read as.
        completed = onto.index;
        if (bytes(completed.begin(), completed.begin() + static_cast<std::ptrdiff_t>(set.index.size() / 2 * 2)) !=
            bytes(set.index.begin(), set.index.begin() + static_cast<std::ptrdiff_t>(set.index.size() / 2 * 2)))
            std::abort();
    }
    if (onto.index != completed || onto.raw != set.raw || onto.pal != set.pal || report.blocks_changed != 0 ||
        decode_sprite_set(onto) != blocks)
        std::abort();

    SPRITESETFILES fresh;
    if (pack_sprite_set(blocks, nullptr, pal, fresh, report, error)) {
        if (decode_sprite_set(fresh) != blocks || fresh.index.size() != 4096)
            std::abort();
    } else if (error.rfind("the pictures need ", 0) != 0) {
        std::abort();
    }
    return 0;
}
