// The floor of an extraction: the input and output that no extractor can
// avoid. Reads the three inputs whole and creates pic0000.bmp .. pic0255.bmp
// of 1590 bytes each with one write apiece. Nothing else.
#include <array>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 4)
        return 1;
    static std::array<unsigned char, 1 << 20> input;
    for (int i = 1; i <= 3; ++i) {
        std::FILE *fp = std::fopen(argv[i], "rb");
        if (fp == nullptr)
            return 1;
        if (std::fread(input.data(), 1, input.size(), fp) == 0)
            return 1;
        std::fclose(fp);
    }
    std::array<unsigned char, 1590> picture{};
    std::array<char, 20> name{};
    for (int picnum = 0; picnum < 256; ++picnum) {
        std::snprintf(name.data(), name.size(), "pic%04d.bmp", picnum);
        std::FILE *fp = std::fopen(name.data(), "wb");
        if (fp == nullptr)
            return 1;
        std::setvbuf(fp, nullptr, _IONBF, 0);
        std::fwrite(picture.data(), 1, picture.size(), fp);
        if (std::fclose(fp) != 0)
            return 1;
    }
    return 0;
}
