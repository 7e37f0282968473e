// libFuzzer harness: the common module's readers, the palette loader and
// the RNC tests over an arbitrary file. The first byte chooses how many
// colours to load; the rest is the file.
#include "commn.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The file the input is written to, in KOLBRIX_FUZZ_WORK when set (the
// fuzz tests make that folder and remove it afterwards).
const std::string &file_path()
{
    static std::string const path = [] {
        const char *given = std::getenv("KOLBRIX_FUZZ_WORK");
        std::string const dir = given != nullptr ? given : "/tmp";
        return dir + "/kolbrix-fuzz-commn-" + std::to_string(getpid()) + ".bin";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    unsigned const colours = size > 0 ? data[0] : 16;
    std::vector<unsigned char> content(data + (size > 0 ? 1 : 0), data + size);
    std::string const &path = file_path();

    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return 0;
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);

    // Palette: the bytes read stand at the start, the rest keeps its value.
    std::vector<unsigned char> palette(3 * 256 + 1, 0xEE);
    int const result = read_palette_rgb(palette.data(), path.c_str(), colours);
    std::size_t const wanted = 3 * static_cast<std::size_t>(colours);
    std::size_t const got = std::min(wanted, content.size());
    if (result < 0 || result > 3 || (result == 0) != (content.size() >= wanted))
        std::abort();
    for (std::size_t i = 0; i < palette.size(); ++i)
        if (palette[i] != (i < got ? content[i] : 0xEE))
            std::abort();
    if (result == 3 && rnc_compressed_buf(content.data()) == 0)
        std::abort();

    // Sizes and position-keeping tests, then the readers to the end and past it.
    if (file_length(path.c_str()) != static_cast<std::int32_t>(content.size()))
        std::abort();
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        std::abort();
    for (std::size_t pos = 0; pos <= content.size() + 4; pos += 1 + pos / 4) {
        std::fseek(in, static_cast<long>(pos), SEEK_SET);
        int const rnc = rnc_compressed_file(in);
        if (std::ftell(in) != static_cast<long>(pos) || file_length_opened(in) != static_cast<std::int32_t>(content.size()) ||
            std::ftell(in) != static_cast<long>(pos))
            std::abort();
        bool const four_left = pos + 4 <= content.size();
        if (rnc != (four_left ? rnc_compressed_buf(content.data() + pos) : 0))
            std::abort();
    }
    std::rewind(in);
    std::size_t pos = 0;
    while (pos < content.size() + 8) {
        auto byte = [&](std::size_t at) { return at < content.size() ? content[at] : -1; };
        std::uint16_t const expected = static_cast<std::uint16_t>(byte(pos) * 256 + byte(pos + 1));
        if (read_short_be_file(in) != expected)
            std::abort();
        std::uint16_t const expected_le = static_cast<std::uint16_t>(byte(pos + 2) + byte(pos + 3) * 256);
        if (read_short_le_file(in) != expected_le)
            std::abort();
        std::uint32_t const expected_long = static_cast<std::uint32_t>(byte(pos + 4)) +
                                            static_cast<std::uint32_t>(byte(pos + 5)) * 0x100u +
                                            static_cast<std::uint32_t>(byte(pos + 6)) * 0x10000u +
                                            static_cast<std::uint32_t>(byte(pos + 7)) * 0x1000000u;
        if (read_long_le_file(in) != static_cast<std::int32_t>(expected_long))
            std::abort();
        pos += 8;
    }
    std::fclose(in);

    // Memory readers against writers, on every four bytes of the input.
    for (std::size_t at = 0; at + 4 <= content.size(); at += 4) {
        std::array<unsigned char, 4> copy{};
        write_long_le_buf(copy.data(), static_cast<std::uint32_t>(read_long_le_buf(&content[at])));
        if (!std::equal(copy.begin(), copy.end(), content.begin() + static_cast<long>(at)))
            std::abort();
        write_long_be_buf(copy.data(), static_cast<std::uint32_t>(read_long_be_buf(&content[at])));
        if (!std::equal(copy.begin(), copy.end(), content.begin() + static_cast<long>(at)))
            std::abort();
        write_short_le_buf(copy.data(), read_short_le_buf(&content[at]));
        if (!std::equal(copy.begin(), copy.begin() + 2, content.begin() + static_cast<long>(at)))
            std::abort();
    }
    return 0;
}
