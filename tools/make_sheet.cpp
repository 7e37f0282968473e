// kolbrix_sheet <indexfile> <rawfile> <palfile> <sheet.bmp>: all 256 sprite
// blocks of a set in one 512 x 256 picture, a 16 x 16 grid with block 0 at
// the top left and block 16 below it, in the palette and blank colour of
// the pictures that kolbrix writes.
#include "commn.h"
#include "kolbrix.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::printf("Usage: kolbrix_sheet <indexfile> <rawfile> <palfile> <sheet.bmp>\n");
        return 1;
    }
    std::vector<unsigned char> raw, palette;
    std::vector<std::int32_t> look_up_table;
    std::int32_t datasize = 0;
    if (int const status = load_raw_file(argv[2], raw, datasize); status != 0)
        return status;
    if (int const status = load_pal_file(argv[3], palette); status != 0)
        return status;
    if (int const status = load_index_file(argv[1], look_up_table); status != 0)
        return status;

    VGSPRITETILE const stile = vg_map_sprite_set(look_up_table, raw, datasize);
    std::int32_t const block_w = stile.subwidth * stile.subcount_w;
    std::int32_t const block_h = stile.subheight * stile.subcount_h;
    std::int32_t const sheet_w = 16 * block_w;
    std::int32_t const sheet_h = (stile.num_tiles + 15) / 16 * block_h;
    std::vector<unsigned char> sheet(static_cast<std::size_t>(sheet_w * sheet_h), blank_value);
    std::vector<unsigned char> pix(static_cast<std::size_t>(block_w * block_h));
    std::vector<unsigned char> alpha(pix.size());

    std::printf("Decoding blocks ...");
    for (std::int32_t num = 0; num < stile.num_tiles; ++num) {
        get_vgsprite_tile(pix.data(), alpha.data(), num, stile);
        std::int32_t const x0 = num % 16 * block_w, y0 = num / 16 * block_h;
        for (std::int32_t y = 0; y < block_h; ++y)
            std::memcpy(&sheet[static_cast<std::size_t>((y0 + y) * sheet_w + x0)],
                        &pix[static_cast<std::size_t>(y * block_w)], static_cast<std::size_t>(block_w));
    }
    write_bmp_idx(argv[4], sheet_w, sheet_h, palette.data(), sheet.data(), 0, 1, 2, 4);
    std::printf("\nWrote %s.\n", argv[4]);
    return 0;
}
