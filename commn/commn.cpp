// Common file and picture utilities of the Quorvane games utilities.
#include "commn.h"

#include "picture_file.h"
#include "whole_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#endif

// The type and the full size of a file. On Windows the plain stat() and
// ftell() hold 32 bits, which would wrap the size of a file of 4 GiB or
// more, so the 64-bit calls are used.
namespace {
#if defined(_WIN32)
using file_status = struct _stat64;
int status_of(std::FILE *fp, file_status &st) { return _fstat64(_fileno(fp), &st); }
#else
using file_status = struct stat;
int status_of(std::FILE *fp, file_status &st) { return fstat(fileno(fp), &st); }
#endif
bool is_regular(const file_status &st) { return (st.st_mode & S_IFMT) == S_IFREG; }
}  // namespace

// ---------------------------------------------------------------------------
// Byte order. File readers take one byte at a time; a byte that cannot be
// read is EOF (-1), and the sum of the bytes shifted into place is taken
// modulo 2^16 or 2^32, so a missing byte shows in the value.

void write_short_le_file(std::FILE *fp, std::uint16_t x)
{
    std::fputc(x & 0xFF, fp);
    std::fputc((x >> 8) & 0xFF, fp);
}

void write_short_le_buf(unsigned char *buff, std::uint16_t x)
{
    buff[0] = static_cast<unsigned char>(x);
    buff[1] = static_cast<unsigned char>(x >> 8);
}

void write_long_le_file(std::FILE *fp, std::uint32_t x)
{
    std::fputc(static_cast<int>(x & 0xFF), fp);
    std::fputc(static_cast<int>((x >> 8) & 0xFF), fp);
    std::fputc(static_cast<int>((x >> 16) & 0xFF), fp);
    std::fputc(static_cast<int>((x >> 24) & 0xFF), fp);
}

void write_long_le_buf(unsigned char *buff, std::uint32_t x)
{
    buff[0] = static_cast<unsigned char>(x);
    buff[1] = static_cast<unsigned char>(x >> 8);
    buff[2] = static_cast<unsigned char>(x >> 16);
    buff[3] = static_cast<unsigned char>(x >> 24);
}

// One byte from fp as an unsigned 32-bit term: EOF (-1) becomes 2^32 - 1,
// which is -1 in the modulo-2^32 sums below.
static std::uint32_t file_byte(std::FILE *fp)
{
    return static_cast<std::uint32_t>(std::fgetc(fp));
}

std::int32_t read_long_le_file(std::FILE *fp)
{
    std::uint32_t const b0 = file_byte(fp);
    std::uint32_t const b1 = file_byte(fp);
    std::uint32_t const b2 = file_byte(fp);
    std::uint32_t const b3 = file_byte(fp);
    return static_cast<std::int32_t>(b0 + b1 * 0x100u + b2 * 0x10000u + b3 * 0x1000000u);
}

std::int32_t read_long_le_buf(const unsigned char *buff)
{
    return static_cast<std::int32_t>(
        std::uint32_t{buff[0]} | std::uint32_t{buff[1]} << 8 |
        std::uint32_t{buff[2]} << 16 | std::uint32_t{buff[3]} << 24);
}

std::uint16_t read_short_le_buf(const unsigned char *buff)
{
    return static_cast<std::uint16_t>(buff[0] | buff[1] << 8);
}

std::uint16_t read_short_le_file(std::FILE *fp)
{
    std::uint32_t const b0 = file_byte(fp);
    std::uint32_t const b1 = file_byte(fp);
    return static_cast<std::uint16_t>(b0 + b1 * 0x100u);
}

std::int32_t read_long_be_buf(const unsigned char *buff)
{
    return static_cast<std::int32_t>(
        std::uint32_t{buff[0]} << 24 | std::uint32_t{buff[1]} << 16 |
        std::uint32_t{buff[2]} << 8 | std::uint32_t{buff[3]});
}

std::uint16_t read_short_be_file(std::FILE *fp)
{
    std::uint32_t const b0 = file_byte(fp);
    std::uint32_t const b1 = file_byte(fp);
    return static_cast<std::uint16_t>(b0 * 0x100u + b1);
}

void write_short_be_buf(unsigned char *buff, std::uint16_t x)
{
    buff[0] = static_cast<unsigned char>(x >> 8);
    buff[1] = static_cast<unsigned char>(x);
}

void write_long_be_buf(unsigned char *buff, std::uint32_t x)
{
    buff[0] = static_cast<unsigned char>(x >> 24);
    buff[1] = static_cast<unsigned char>(x >> 16);
    buff[2] = static_cast<unsigned char>(x >> 8);
    buff[3] = static_cast<unsigned char>(x);
}

// ---------------------------------------------------------------------------
// File sizes. Only regular files have a size worth trusting: a directory, a
// pipe or a device would report nothing or nonsense, and a size beyond
// INT32_MAX cannot be expressed, so all of these answer -1.

std::int32_t file_length_opened(std::FILE *fp)
{
    if (fp == nullptr)
        return -1;
    file_status st{};
    if (status_of(fp, st) != 0 || !is_regular(st) || st.st_size > INT32_MAX)
        return -1;
    long const pos = std::ftell(fp);
    if (pos < 0 || std::fseek(fp, 0, SEEK_END) != 0)
        return -1;
    long const length = std::ftell(fp);
    std::fseek(fp, pos, SEEK_SET);
    if (length < 0 || length > INT32_MAX)
        return -1;
    return static_cast<std::int32_t>(length);
}

std::int32_t file_length(const char *path)
{
    // Looked at before opening: opening a named pipe would wait for a writer.
    if (kind_of_file(path, true) != file_kind::regular)
        return -1;
    std::FILE *fp = std::fopen(path, "rb");
    if (fp == nullptr)
        return -1;
    std::int32_t const length = file_length_opened(fp);
    std::fclose(fp);
    return length;
}

// ---------------------------------------------------------------------------
// Palette and RNC signature.

int rnc_compressed_buf(const unsigned char *buff)
{
    if (buff[0] != 'R' || buff[1] != 'N' || buff[2] != 'C')
        return 0;
    return buff[3] != 0 ? buff[3] : 255;
}

int rnc_compressed_file(std::FILE *fp)
{
    std::array<unsigned char, 4> head{};
    long const pos = std::ftell(fp);
    std::size_t const got = std::fread(head.data(), 1, head.size(), fp);
    std::fseek(fp, pos, SEEK_SET);
    return got == head.size() ? rnc_compressed_buf(head.data()) : 0;
}

int read_palette_rgb(unsigned char *palette, const char *fname, unsigned int nColors)
{
    std::FILE *fp = std::fopen(fname, "rb");
    if (fp == nullptr)
        return 1;
    std::size_t const wanted = std::size_t{nColors} * 3;
    std::size_t const got = std::fread(palette, 1, wanted, fp);
    int result = 0;
    if (got != wanted) {
        // A short palette may be a packed one: look at its first bytes.
        std::rewind(fp);
        result = rnc_compressed_file(fp) != 0 ? 3 : 2;
    }
    std::fclose(fp);
    return result;
}

// ---------------------------------------------------------------------------
// BMP pictures: "BM", a 40-byte information header, for 8 bits a palette of
// 256 blue-green-red-zero entries, then the rows from the bottom up, each
// padded with zero bytes to a multiple of 4. A picture is put together in
// memory and goes to its file in one write.

namespace {

constexpr std::size_t bmp_headers_size = 54;  // file header 14 + info header 40

std::size_t non_negative(std::int32_t n)
{
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A picture being put together, zeroed: a small one (the extractor's are
// 1590 bytes) in place, a larger one on the heap.
class bmp_buffer {
public:
    explicit bmp_buffer(std::size_t size) : size_(size)
    {
        if (size > small_.size())
            large_.resize(size);
        else
            std::memset(small_.data(), 0, size);
    }
    bmp_buffer(const bmp_buffer &) = delete;
    bmp_buffer &operator=(const bmp_buffer &) = delete;

    unsigned char *data() { return size_ > small_.size() ? large_.data() : small_.data(); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::array<unsigned char, 4096> small_;
    std::vector<unsigned char> large_;
};

// Fills in the file header and the information header; the fields not set
// here (30..53: compression, image size, resolutions, colours) stay 0.
void put_bmp_headers(bmp_buffer &bmp, std::size_t pixels_offset, std::int32_t width,
                     std::int32_t height, std::uint16_t bits_per_pixel)
{
    unsigned char *h = bmp.data();
    h[0] = 'B';
    h[1] = 'M';
    write_long_le_buf(h + 2, static_cast<std::uint32_t>(bmp.size()));
    write_long_le_buf(h + 6, 0);
    write_long_le_buf(h + 10, static_cast<std::uint32_t>(pixels_offset));
    write_long_le_buf(h + 14, 40);
    write_long_le_buf(h + 18, static_cast<std::uint32_t>(width));
    write_long_le_buf(h + 22, static_cast<std::uint32_t>(height));
    write_short_le_buf(h + 26, 1);
    write_short_le_buf(h + 28, bits_per_pixel);
}

// Copies rows of row_bytes from data (top row first) into the picture at
// pixels, bottom row first, rows stride bytes apart; the padding stays 0.
void put_bmp_rows(unsigned char *pixels, const unsigned char *data, std::size_t row_bytes,
                  std::size_t stride, std::size_t rows)
{
    if (row_bytes == 0)
        return;
    for (std::size_t i = 1; i <= rows; ++i)
        std::memcpy(pixels + (i - 1) * stride, data + (rows - i) * row_bytes, row_bytes);
}

using bmp_colours = std::array<unsigned char, 256 * 4>;

// The palette of an 8-bit BMP: for each of the 256 entries of pal (3 bytes
// an entry, components at the offsets red, green and blue) the bytes blue,
// green, red and 0, each component times mult and cut to its low 8 bits.
// A tool writes many pictures with one palette, so the last palette
// converted is kept: comparing its 768 bytes costs far less than
// converting it again, and the result is the same.
const bmp_colours &bmp_palette(const unsigned char *pal, std::int32_t red, std::int32_t green,
                               std::int32_t blue, std::int32_t mult)
{
    struct converted_palette {
        bool valid;
        std::array<std::int32_t, 4> how;
        std::array<unsigned char, 256 * 3> source;
        bmp_colours colours;
    };
    thread_local converted_palette last{};
    std::array<std::int32_t, 4> const how{red, green, blue, mult};
    if (last.valid && last.how == how && std::memcmp(last.source.data(), pal, last.source.size()) == 0)
        return last.colours;

    std::memcpy(last.source.data(), pal, last.source.size());
    last.how = how;
    for (std::size_t i = 0; i < 256; ++i) {
        const unsigned char *entry = pal + 3 * i;
        last.colours[4 * i + 0] = static_cast<unsigned char>(entry[blue] * mult);
        last.colours[4 * i + 1] = static_cast<unsigned char>(entry[green] * mult);
        last.colours[4 * i + 2] = static_cast<unsigned char>(entry[red] * mult);
        last.colours[4 * i + 3] = 0;
    }
    last.valid = true;
    return last.colours;
}

}  // namespace

void write_bmp_idx(const char *fname, std::int32_t width, std::int32_t height,
                   const unsigned char *pal, const unsigned char *data,
                   std::int32_t red, std::int32_t green, std::int32_t blue,
                   std::int32_t mult)
{
    end_on_picture_failure(fname, save_bmp_idx(fname, width, height, pal, data, red, green, blue, mult));
}

int save_bmp_idx(const char *fname, std::int32_t width, std::int32_t height, const unsigned char *pal,
                 const unsigned char *data, std::int32_t red, std::int32_t green, std::int32_t blue,
                 std::int32_t mult)
{
    constexpr std::size_t pixels_offset = bmp_headers_size + 256 * 4;
    std::size_t const row_bytes = non_negative(width);
    std::size_t const rows = non_negative(height);
    std::size_t const stride = (row_bytes + 3) / 4 * 4;

    bmp_buffer bmp(pixels_offset + stride * rows);
    put_bmp_headers(bmp, pixels_offset, width, height, 8);
    const bmp_colours &colours = bmp_palette(pal, red, green, blue, mult);
    std::memcpy(bmp.data() + bmp_headers_size, colours.data(), colours.size());
    put_bmp_rows(bmp.data() + pixels_offset, data, row_bytes, stride, rows);
    return save_picture_file(fname, bmp.data(), bmp.size());
}

void write_bmp_24b(const char *fname, std::int32_t width, std::int32_t height,
                   const unsigned char *data)
{
    std::size_t const row_bytes = 3 * non_negative(width);
    std::size_t const rows = non_negative(height);
    std::size_t const stride = (row_bytes + 3) / 4 * 4;

    bmp_buffer bmp(bmp_headers_size + stride * rows);
    put_bmp_headers(bmp, bmp_headers_size, width, height, 24);
    put_bmp_rows(bmp.data() + bmp_headers_size, data, row_bytes, stride, rows);
    write_picture_file(fname, bmp.data(), bmp.size());
}

// ---------------------------------------------------------------------------
// Paths and bits.

const char *filename_from_path(const char *pathname)
{
    if (pathname == nullptr)
        return nullptr;
    const char *sep = std::strrchr(pathname, '/');
    if (sep == nullptr)
        sep = std::strrchr(pathname, '\\');
    return sep != nullptr ? sep + 1 : pathname;
}

int nth_bit(unsigned char c, std::int32_t n)
{
    if (n < 0 || n > 7)
        return 0;
    return (c >> n) & 1;
}

int nth_bit_fourbytes(const unsigned char *c, std::int32_t n)
{
    if (n < 0 || n > 31)
        return 0;
    return nth_bit(c[3 - n / 8], n % 8);
}
