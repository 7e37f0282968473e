// Common file and picture utilities of the Quorvane games utilities.
#include "commn.h"

#include "file_commit.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#endif

// The type and the full size of a file. On Windows the plain stat() and
// ftell() hold 32 bits, which would wrap the size of a file of 4 GiB or
// more, so the 64-bit calls are used.
namespace {
#if defined(_WIN32)
using file_status = struct _stat64;
int status_of(std::FILE *fp, file_status &st) { return _fstat64(_fileno(fp), &st); }
int status_of(const char *path, file_status &st, bool) { return _stat64(path, &st); }
#else
using file_status = struct stat;
int status_of(std::FILE *fp, file_status &st) { return fstat(fileno(fp), &st); }
int status_of(const char *path, file_status &st, bool follow_links)
{
    return follow_links ? stat(path, &st) : lstat(path, &st);
}
#endif
bool is_regular(const file_status &st) { return (st.st_mode & S_IFMT) == S_IFREG; }
}  // namespace

file_kind kind_of_file(const char *path, bool follow_links)
{
    file_status st{};
    if (status_of(path, st, follow_links) != 0)
        return file_kind::none;
    if (is_regular(st))
        return file_kind::regular;
#if !defined(_WIN32)
    if ((st.st_mode & S_IFMT) == S_IFLNK)
        return file_kind::link;
#endif
    return file_kind::other;
}

std::FILE *open_for_writing(const char *path)
{
    // A folder, pipe, device or socket of that name is not replaced.
    if (kind_of_file(path, false) == file_kind::other)
        return nullptr;
#if defined(_WIN32)
    return std::fopen(path, "wb");
#else
    // Without blocking: a link to a named pipe that nobody reads would
    // otherwise wait for a reader for ever; now it fails at once.
    int const fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    int const flags = fcntl(fd, F_GETFL);
    std::FILE *fp = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "wb") : nullptr;
    if (fp == nullptr)
        close(fd);
    return fp;
#endif
}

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
// Whole files.

void reserve_large(std::vector<unsigned char> &content, std::size_t size)
{
    content.clear();
    if (content.capacity() >= size)
        return;
    std::vector<unsigned char> fresh;
    fresh.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block; below 4 MiB it is not worth a call.
    constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
    if (size >= 2 * large_page) {
        std::uintptr_t const begin = reinterpret_cast<std::uintptr_t>(fresh.data());
        std::uintptr_t const first = (begin + large_page - 1) & ~(large_page - 1);
        std::uintptr_t const end = (begin + fresh.capacity()) & ~(large_page - 1);
        if (end > first)
            madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    }
#endif
    content.swap(fresh);
}

int load_whole_file(const char *path, std::vector<unsigned char> &content, std::size_t max_size)
{
    if (kind_of_file(path, true) == file_kind::other)
        return 2;
    std::FILE *fp = std::fopen(path, "rb");
    if (fp == nullptr)
        return 1;
    // Read unbuffered, the size from one status call: a whole file is one
    // read, and kolbrix-pack reads 256 of them (no lseek nor buffer for each).
    std::setvbuf(fp, nullptr, _IONBF, 0);
    file_status st{};
    bool const sized = status_of(fp, st) == 0 && is_regular(st) && st.st_size >= 0 && st.st_size <= INT32_MAX;
    std::int32_t const size = sized ? static_cast<std::int32_t>(st.st_size) : -1;
    if (size < 0 || static_cast<std::size_t>(size) > max_size) {
        std::fclose(fp);
        return 2;
    }
    reserve_large(content, static_cast<std::size_t>(size));
    content.assign(static_cast<std::size_t>(size), 0);
    // One byte more than the size asks for shows a file that grew meanwhile.
    unsigned char extra = 0;
    bool const read = std::fread(content.data(), 1, content.size(), fp) == content.size() &&
                      std::fread(&extra, 1, 1, fp) == 0 && std::ferror(fp) == 0;
    std::fclose(fp);
    return read ? 0 : 3;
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
// Pictures, and the standard output they are reported on.

int save_picture_file(const char *fname, const unsigned char *data, std::size_t size)
{
    // A name that is a link to a regular file (or to no file yet): the
    // picture goes whole beside the file it names and is renamed onto it,
    // so that a failure leaves both the link and that file as they were.
    if (kind_of_file(fname, false) == file_kind::link && kind_of_file(fname, true) != file_kind::other) {
        std::string temporary, why;
        bool created = false;
        if (!write_beside(fname, data, size, false, temporary, why, created))
            return created ? picture_not_written : picture_not_created;
        std::error_code ec;
        std::filesystem::rename(temporary, linked_file(fname), ec);
        if (ec) {
            std::remove(temporary.c_str());
            return picture_not_written;
        }
        return picture_saved;
    }
    // Anything else is written where it is: a new or regular file, which
    // is removed when it cannot be completed, or a link to a device, which
    // is written through and kept.
    std::FILE *fp = open_for_writing(fname);
    if (fp == nullptr)
        return picture_not_created;
    std::setvbuf(fp, nullptr, _IONBF, 0);  // the picture is already one block
    bool const written = std::fwrite(data, 1, size, fp) == size;
    bool const closed = std::fclose(fp) == 0;
    if (!written || !closed) {
        if (kind_of_file(fname, false) != file_kind::link)
            std::remove(fname);
        return picture_not_written;
    }
    return picture_saved;
}

void end_on_picture_failure(const char *fname, int result)
{
    if (result == picture_saved)
        return;
    if (result == picture_not_created)
        std::printf("\nCan't open file %s. Aborting.\n", fname);
    else
        std::printf("\nCan't write file %s. Aborting.\n", fname);
    std::exit(1);
}

void write_picture_file(const char *fname, const unsigned char *data, std::size_t size)
{
    end_on_picture_failure(fname, save_picture_file(fname, data, size));
}

namespace {
bool standard_output_was_closed = false;
}

void guard_standard_output()
{
#if !defined(_WIN32)
    if (fcntl(1, F_GETFD) == -1 && errno == EBADF) {
        // Hold descriptor 1, so that no file this program opens becomes
        // its standard output; what is printed there is lost, and reported.
        standard_output_was_closed = true;
        int const fd = open("/dev/null", O_WRONLY);
        if (fd >= 0 && fd != 1) {
            dup2(fd, 1);
            close(fd);
        }
    }
#endif
}

bool standard_output_failed()
{
    bool const flushed = std::fflush(stdout) == 0;
    return standard_output_was_closed || !flushed || std::ferror(stdout) != 0;
}

int run_console_program(const char *program, const char *out_of_memory, int (*body)(int, char **), int argc,
                        char **argv)
{
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    guard_standard_output();
    int status = 1;
    try {
        status = body(argc, argv);
    } catch (const std::bad_alloc &) {
        std::printf("%s", out_of_memory);
        status = 1;
    }
    if (standard_output_failed()) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", program);
        if (status == 0)
            status = 1;
    }
    return status;
}

std::string option_in_error(char **argv, int next_index, int refused, bool missing_argument)
{
    // A long option leaves its whole word behind next_index: one that is not
    // known (refused 0), one without a short form, or one whose argument is
    // missing (nothing stands after it, so its word is the last). A short
    // one may stand inside a group of letters: it is named by its letter.
    const char *word = next_index > 0 ? argv[next_index - 1] : "";
    bool const long_word = std::strncmp(word, "--", 2) == 0;
    if (refused == 0 || refused > 255 || (missing_argument && long_word)) {
        std::string text = word;
        return text.substr(0, text.find('='));
    }
    return std::string(1, '-') + static_cast<char>(refused);
}

std::string option_error_text(char **argv, int next_index, int refused, bool missing_argument,
                              const option *long_options)
{
    const char *word = next_index > 0 ? argv[next_index - 1] : "";
    // (BSD's getopt_long, mingw-w64's, gives ':' also for a value given to
    // an option that takes none: a word with '=' has its value.)
    if (missing_argument && !(std::strncmp(word, "--", 2) == 0 && std::strchr(word, '=') != nullptr))
        return option_in_error(argv, next_index, refused, missing_argument) + " needs an argument.";
    if (std::strncmp(word, "--", 2) != 0 || long_options == nullptr)
        return "unknown option " + option_in_error(argv, next_index, refused, missing_argument) + ".";
    std::string const named = std::string(word).substr(0, std::string(word).find('='));
    std::string const name = named.substr(2);
    bool const with_value = std::strchr(word, '=') != nullptr;
    // The options the word can stand for: itself, or those it begins.
    std::vector<const option *> candidates;
    for (const option *o = long_options; o->name != nullptr; ++o) {
        if (name == o->name) {
            candidates.assign(1, o);
            break;
        }
        if (!name.empty() && std::strncmp(o->name, name.c_str(), name.size()) == 0)
            candidates.push_back(o);
    }
    if (candidates.size() == 1 && with_value && candidates[0]->has_arg == no_argument)
        return std::string("--") + candidates[0]->name + " takes no argument.";
    if (candidates.size() > 1) {
        std::string text = named + " is ambiguous: ";
        for (std::size_t i = 0; i < candidates.size(); ++i)
            text += (i == 0 ? "--" : i + 1 == candidates.size() ? " or --" : ", --") + std::string(candidates[i]->name);
        return text + ".";
    }
    return "unknown option " + named + ".";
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
