// kolbrix_icon <file.ico>: the program's icon, a 32 x 32 picture of the
// sample set's block 0 (a house beside the plates "000") on a transparent
// ground, written as a Windows icon with one 32-bit image.
#include "commn.h"
#include "sample_art.h"

#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("Usage: kolbrix_icon <file.ico>\n");
        return 1;
    }
    constexpr int size = 32, top = 8;  // the 16 rows of the block at rows 8..23
    auto const block = sample_art::block_picture(0);

    constexpr std::size_t image_bytes = 40 + size * size * 4 + size * 4;  // header, colours, mask
    std::vector<unsigned char> ico(6 + 16 + image_bytes, 0);
    unsigned char *p = ico.data();
    write_short_le_buf(p + 2, 1);  // an icon
    write_short_le_buf(p + 4, 1);  // with one image:
    p[6] = size, p[7] = size;      // 32 x 32, no palette
    write_short_le_buf(p + 10, 1);
    write_short_le_buf(p + 12, 32);
    write_long_le_buf(p + 14, image_bytes);
    write_long_le_buf(p + 18, 6 + 16);

    unsigned char *bmp = p + 22;  // a BMP information header, height doubled for the mask
    write_long_le_buf(bmp, 40);
    write_long_le_buf(bmp + 4, size);
    write_long_le_buf(bmp + 8, 2 * size);
    write_short_le_buf(bmp + 12, 1);
    write_short_le_buf(bmp + 14, 32);
    write_long_le_buf(bmp + 20, size * size * 4 + size * 4);
    unsigned char *colours = bmp + 40;
    unsigned char *mask = colours + size * size * 4;
    for (int row = 0; row < size; ++row) {  // bottom row first
        int const y = size - 1 - row - top;
        for (int x = 0; x < size; ++x) {
            unsigned char const colour =
                y >= 0 && y < 16 ? block[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] : 0;
            unsigned char *pixel = colours + 4 * (row * size + x);
            if (colour == 0) {
                mask[row * 4 + x / 8] = static_cast<unsigned char>(mask[row * 4 + x / 8] | 0x80 >> (x % 8));
                continue;
            }
            auto const &rgb = sample_art::palette[colour];
            pixel[0] = static_cast<unsigned char>(rgb[2] * 4);
            pixel[1] = static_cast<unsigned char>(rgb[1] * 4);
            pixel[2] = static_cast<unsigned char>(rgb[0] * 4);
            pixel[3] = 255;
        }
    }

    std::FILE *fp = std::fopen(argv[1], "wb");
    if (fp == nullptr) {
        std::printf("Error: Can't create %s.\n", argv[1]);
        return 1;
    }
    bool const written = std::fwrite(ico.data(), 1, ico.size(), fp) == ico.size();
    if (std::fclose(fp) != 0 || !written) {
        std::printf("Error: Can't write %s.\n", argv[1]);
        return 1;
    }
    return 0;
}
