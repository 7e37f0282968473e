// libFuzzer harness: the picture readers (BMP and PNG, told by content) over
// arbitrary files. They must not read
// out of bounds or allocate without bound; a picture it accepts has as many
// pixels as its size says, and the packer takes or refuses it cleanly.
#include "kolbrix_pack.h"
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
    std::vector<unsigned char> const base_pal(48, 20);
    if (pictures_to_blocks(pictures, &base_pal, blocks, pal, changed, error)) {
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
