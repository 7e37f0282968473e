// libFuzzer harness: the picture readers (BMP and PNG, told by content) over
// arbitrary files. They must not read
// out of bounds or allocate without bound; a picture it accepts has as many
// pixels as its size says, and the packer takes or refuses it cleanly.
#include "packing.h"
#include "reading.h"
#include "picture.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<unsigned char> const file(data, data + size);
    PICTURE picture;
    std::string error;
    if (!read_picture(file, picture, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    std::size_t const pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (picture.width <= 0 || picture.height <= 0 || static_cast<std::int64_t>(pixels) > max_picture_pixels)
        std::abort();
    if (picture.indexed ? picture.indices.size() != pixels || picture.palette.empty() || picture.palette.size() > 256
                        : picture.rgba.size() != 4 * pixels)
        std::abort();

    // As a sheet, or as every one of the 256 block pictures.
    std::vector<NAMEDPICTURE> pictures;
    if (picture.width == 512 && picture.height == 256)
        pictures.push_back({"sheet", picture});
    else if (picture.width == 32 && picture.height == 16)
        pictures.assign(256, {"picture", picture});
    else
        return 0;
    std::vector<BLOCKCOLOURS> blocks;
    std::vector<unsigned char> pal;
    int changed = 0;
    // A base whose colours are all alike, its blocks in a few of them.
    SPRITESETFILES base;
    base.pal.assign(48, 20);
    for (int k = 0; k < 2048; ++k)
        base.index.insert(base.index.end(), {0, static_cast<unsigned char>(k % 3)});
    base.raw.assign(118, 0);
    for (int n = 0; n < 3; ++n)
        base.raw.insert(base.raw.end(), 32, static_cast<unsigned char>(0x11 * (n + 1)));
    if (pictures_to_blocks(pictures, &base, blocks, pal, changed, error)) {
        if (blocks.size() != 256 || pal.size() != 48)
            std::abort();
        for (const auto &block : blocks)
            for (unsigned char colour : block)
                if (colour > 15)
                    std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
