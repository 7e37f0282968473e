// Common file and picture utilities of the Quorvane games utilities.
#include "commn.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#if defined(_WIN32)
#define fileno _fileno
#endif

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
    struct stat st {};
    if (fstat(fileno(fp), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG)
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
    // Look before opening: opening a named pipe would wait for a writer.
    struct stat st {};
    if (stat(path, &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG)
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
// padded with zero bytes to a multiple of 4.

namespace {

constexpr std::int32_t bmp_headers_size = 54;  // file header 14 + info header 40

// A picture file being written: one buffered stream whose buffer holds a
// small picture whole, so that it reaches the disk in one write.
struct picture_file {
    const char *name;
    std::FILE *fp;
    std::unique_ptr<char[]> buffer;
};

std::size_t non_negative(std::int32_t n)
{
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

picture_file create_picture(const char *fname, std::size_t file_size)
{
    std::FILE *fp = std::fopen(fname, "wb");
    if (fp == nullptr) {
        std::printf("\nCan't open file %s. Aborting.\n", fname);
        std::exit(1);
    }
    std::size_t const buffer_size = file_size < 65536 ? file_size + 1 : 65536;
    picture_file pic{fname, fp, std::make_unique_for_overwrite<char[]>(buffer_size)};
    std::setvbuf(fp, pic.buffer.get(), _IOFBF, buffer_size);
    return pic;
}

void write_bmp_headers(std::FILE *fp, std::uint32_t file_size, std::uint32_t pixels_offset,
                       std::int32_t width, std::int32_t height, std::uint16_t bits_per_pixel)
{
    std::fputc('B', fp);
    std::fputc('M', fp);
    write_long_le_file(fp, file_size);
    write_long_le_file(fp, 0);
    write_long_le_file(fp, pixels_offset);
    write_long_le_file(fp, 40);
    write_long_le_file(fp, static_cast<std::uint32_t>(width));
    write_long_le_file(fp, static_cast<std::uint32_t>(height));
    write_short_le_file(fp, 1);
    write_short_le_file(fp, bits_per_pixel);
    for (int field = 0; field < 6; ++field)  // compression, image size, resolutions, colours
        write_long_le_file(fp, 0);
}

// Rows bottom first, each row_bytes long and padded to a multiple of 4.
void write_bmp_rows(std::FILE *fp, const unsigned char *data, std::size_t row_bytes,
                    std::size_t rows)
{
    static constexpr std::array<unsigned char, 3> zeros{};
    std::size_t const padding = (4 - row_bytes % 4) % 4;
    for (std::size_t i = 1; i <= rows; ++i) {
        std::fwrite(data + (rows - i) * row_bytes, 1, row_bytes, fp);
        std::fwrite(zeros.data(), 1, padding, fp);
    }
}

// Closes the picture; a write or close that failed leaves a truncated
// picture, which is removed before the run ends with status 1.
void finish_picture(picture_file &pic)
{
    bool const written = std::ferror(pic.fp) == 0;
    bool const closed = std::fclose(pic.fp) == 0;
    if (!written || !closed) {
        std::remove(pic.name);
        std::printf("\nCan't write file %s. Aborting.\n", pic.name);
        std::exit(1);
    }
}

}  // namespace

void write_bmp_idx(const char *fname, std::int32_t width, std::int32_t height,
                   const unsigned char *pal, const unsigned char *data,
                   std::int32_t red, std::int32_t green, std::int32_t blue,
                   std::int32_t mult)
{
    constexpr std::int32_t pixels_offset = bmp_headers_size + 256 * 4;
    std::size_t const row_bytes = non_negative(width);
    std::size_t const rows = non_negative(height);
    std::size_t const stride = (row_bytes + 3) / 4 * 4;
    std::size_t const file_size = pixels_offset + stride * rows;

    picture_file pic = create_picture(fname, file_size);
    write_bmp_headers(pic.fp, static_cast<std::uint32_t>(file_size), pixels_offset, width,
                      height, 8);
    std::array<unsigned char, 256 * 4> colours{};
    for (std::size_t i = 0; i < 256; ++i) {
        const unsigned char *entry = pal + 3 * i;
        colours[4 * i + 0] = static_cast<unsigned char>(entry[blue] * mult);
        colours[4 * i + 1] = static_cast<unsigned char>(entry[green] * mult);
        colours[4 * i + 2] = static_cast<unsigned char>(entry[red] * mult);
    }
    std::fwrite(colours.data(), 1, colours.size(), pic.fp);
    write_bmp_rows(pic.fp, data, row_bytes, rows);
    finish_picture(pic);
}

void write_bmp_24b(const char *fname, std::int32_t width, std::int32_t height,
                   const unsigned char *data)
{
    std::size_t const row_bytes = 3 * non_negative(width);
    std::size_t const rows = non_negative(height);
    std::size_t const stride = (row_bytes + 3) / 4 * 4;
    std::size_t const file_size = bmp_headers_size + stride * rows;

    picture_file pic = create_picture(fname, file_size);
    write_bmp_headers(pic.fp, static_cast<std::uint32_t>(file_size), bmp_headers_size, width,
                      height, 24);
    write_bmp_rows(pic.fp, data, row_bytes, rows);
    finish_picture(pic);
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
