// kolbrix_sample <folder>: writes a synthetic sprite set, sample.idx,
// sample.raw and sample.pal, in the three formats that kolbrix reads.
//
// Every block shows a small house in its own colours beside its number in
// three digits (white on a coloured plate, with a shadow). Houses have a
// transparent sky, door and plate corners (colour 0). The digit plates are
// sub-tiles shared by all blocks, as a real index table shares them:
//
//   sub-tile 0          empty (all transparent)
//   sub-tiles 1..60     digit plates: 2 * (10 * place + digit) + 1 + half
//   sub-tiles 61..572   houses: 61 + 2 * block + half
//   sub-tiles 573..699  a test card that no block uses
//
// half 0 is the top 8 x 8 of a 8 x 16 cell, half 1 the bottom. The output
// is the same bytes on every run and every platform.
#include "commn.h"
#include "sample_art.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace sample_art;

constexpr int num_blocks = 256;
constexpr int first_digit_subtile = 1;
constexpr int first_house_subtile = first_digit_subtile + 3 * 10 * 2;
constexpr int first_spare_subtile = first_house_subtile + 2 * num_blocks;
constexpr int num_subtiles_stored = 700;  // 22400 bytes: no "surprisingly small" warning

// Appends the 32 packed bytes of one half of a cell: even columns in the
// low nibble, odd ones in the high nibble.
void pack_half(const cell &c, int half, std::vector<unsigned char> &out)
{
    for (int y = 8 * half; y < 8 * half + 8; ++y)
        for (int x = 0; x < 8; x += 2)
            out.push_back(static_cast<unsigned char>(c[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] |
                                                     c[static_cast<std::size_t>(y)][static_cast<std::size_t>(x + 1)] << 4));
}

int digit_subtile(int place, int digit, int half)
{
    return first_digit_subtile + 2 * (10 * place + digit) + half;
}

int house_subtile(int block, int half) { return first_house_subtile + 2 * block + half; }

std::vector<unsigned char> raw_file()
{
    std::string const title = "kolbrix sample sprite set: 256 numbered houses";
    std::vector<unsigned char> raw(title.begin(), title.end());
    raw.resize(118, 0);  // the header that kolbrix skips
    raw.insert(raw.end(), 32, 0);  // sub-tile 0
    for (int place = 0; place < 3; ++place)
        for (int digit = 0; digit < 10; ++digit) {
            cell const c = digit_cell(place, digit);
            pack_half(c, 0, raw);
            pack_half(c, 1, raw);
        }
    for (int block = 0; block < num_blocks; ++block) {
        cell const c = house_cell(block);
        pack_half(c, 0, raw);
        pack_half(c, 1, raw);
    }
    for (int n = first_spare_subtile; n < num_subtiles_stored; ++n)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; x += 2)
                raw.push_back(static_cast<unsigned char>((n + x + y) % 16 | ((n + x + 1 + y) % 16) << 4));
    return raw;
}

std::vector<unsigned char> index_file()
{
    std::vector<unsigned char> index;
    auto put = [&](int entry) {
        index.resize(index.size() + 2);
        write_short_be_buf(index.data() + index.size() - 2, static_cast<std::uint16_t>(entry));
    };
    for (int block = 0; block < num_blocks; ++block) {
        int const digits[3] = {block / 100, block / 10 % 10, block % 10};
        for (int half = 0; half < 2; ++half) {  // a top row of four sub-tiles, then a bottom row
            put(house_subtile(block, half));
            for (int place = 0; place < 3; ++place)
                put(digit_subtile(place, digits[place], half));
        }
    }
    return index;
}

std::vector<unsigned char> pal_file()
{
    std::vector<unsigned char> pal;
    for (const auto &colour : palette)
        pal.insert(pal.end(), colour.begin(), colour.end());
    return pal;
}

bool write_whole(const std::string &path, const std::vector<unsigned char> &content)
{
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        std::printf("Error: Can't create %s.\n", path.c_str());
        return false;
    }
    bool const written = std::fwrite(content.data(), 1, content.size(), fp) == content.size();
    if (std::fclose(fp) != 0 || !written) {
        std::printf("Error: Can't write %s.\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::printf("Usage: kolbrix_sample <folder>\n"
                    "Writes sample.idx, sample.raw and sample.pal into the folder.\n");
        return 1;
    }
    std::string const folder = std::string(argv[1]) + "/";
    bool const ok = write_whole(folder + "sample.idx", index_file()) &&
                    write_whole(folder + "sample.raw", raw_file()) &&
                    write_whole(folder + "sample.pal", pal_file());
    return ok ? 0 : 1;
}
