// PNG writing and reading through libpng, in memory: a picture is made in
// full and goes to its file in one write, and a file is read whole before
// it is decoded. libpng reports errors by longjmp, so the functions that
// call it hold no object with a destructor of its own; what they fill lives
// in their callers.
#include "picture.h"

#include "commn.h"
#include "picture_file.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

namespace {

// ---------------------------------------------------------------------------
// Errors: the message is kept, nothing is printed, and control goes back
// to the setjmp of the call.

struct png_error_text {
    char text[200];
    bool refused = false;  // a size refused here, not a fault of the file
};

void png_failed(png_structp png, png_const_charp message)
{
    auto *error = static_cast<png_error_text *>(png_get_error_ptr(png));
    std::strncpy(error->text, message != nullptr ? message : "unknown error", sizeof error->text - 1);
    error->text[sizeof error->text - 1] = '\0';
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

// ---------------------------------------------------------------------------
// Writing.

// Where a PNG is written: a growing buffer. An allocation that fails is
// caught here, before it could unwind through libpng's C frames, and
// becomes a libpng error that the caller tells from the others.
struct png_sink {
    std::vector<unsigned char> *out;
    bool out_of_memory = false;
};

void png_append(png_structp png, png_bytep data, png_size_t length)
{
    auto *sink = static_cast<png_sink *>(png_get_io_ptr(png));
    bool grown = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (const std::bad_alloc &) {
        grown = false;
    }
    if (!grown) {
        sink->out_of_memory = true;
        png_error(png, "out of memory");
    }
}

void png_flush_nothing(png_structp) {}

// The whole PNG of an indexed picture into out; false on a libpng error.
bool encode_indexed_png(png_sink *out, const unsigned char *data, png_uint_32 width,
                        png_uint_32 height, const png_color *palette, const png_byte *alpha,
                        png_error_text *error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, png_failed, png_warned);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, png_append, png_flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 256);
    png_set_tRNS(png, info, alpha, 256, nullptr);
    // Fast: indices compress well at the lowest level, and filters do not
    // help a palette picture.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y)
        png_write_row(png, data + std::size_t{y} * width);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// ---------------------------------------------------------------------------
// Reading.

struct png_source {
    const unsigned char *data;
    std::size_t size;
    std::size_t at;
};

void png_take(png_structp png, png_bytep data, png_size_t length)
{
    auto *source = static_cast<png_source *>(png_get_io_ptr(png));
    if (length > source->size - source->at)
        png_error(png, "truncated file");
    std::memcpy(data, source->data + source->at, length);
    source->at += length;
}

// Decodes the PNG into out (rows into the buffers that out holds, through
// the row pointers in rows); false on a libpng error or a size refused.
bool decode_png(const std::vector<unsigned char> *file, PICTURE *out, std::vector<png_bytep> *rows,
                png_error_text *error)
{
    png_source source{file->data(), file->size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, png_failed, png_warned);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, png_take);
    png_set_user_limits(png, 1u << 16, 1u << 16);
    png_read_info(png, info);

    png_uint_32 const width = png_get_image_width(png, info);
    png_uint_32 const height = png_get_image_height(png, info);
    int const colour_type = png_get_color_type(png, info);
    int const bit_depth = png_get_bit_depth(png, info);
    if (std::uint64_t{width} * height > static_cast<std::uint64_t>(max_picture_pixels)) {
        error->refused = true;
        png_error(png, "picture too large");
    }
    out->width = static_cast<std::int32_t>(width);
    out->height = static_cast<std::int32_t>(height);
    std::size_t const w = width, h = height;

    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        out->indexed = true;
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) == 0)
            png_error(png, "indexed picture without a palette");
        out->palette.resize(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < out->palette.size(); ++i)
            out->palette[i] = {palette[i].red, palette[i].green, palette[i].blue};
        png_bytep alpha = nullptr;
        int alpha_count = 0;
        if (png_get_tRNS(png, info, &alpha, &alpha_count, nullptr) != 0 && alpha != nullptr) {
            out->palette_alpha.assign(out->palette.size(), 255);
            for (std::size_t i = 0; i < static_cast<std::size_t>(alpha_count) && i < out->palette_alpha.size(); ++i)
                out->palette_alpha[i] = alpha[i];
        }
        if (bit_depth < 8)
            png_set_packing(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != w)
            png_error(png, "unexpected row size");
        out->indices.resize(w * h);
        rows->resize(h);
        for (std::size_t y = 0; y < h; ++y)
            (*rows)[y] = out->indices.data() + y * w;
    } else {
        // Grey, grey with alpha, RGB, RGBA, with tRNS or not: all as 8-bit
        // red, green, blue and alpha.
        out->has_alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        png_set_strip_16(png);
        png_set_expand(png);
        if ((colour_type & PNG_COLOR_MASK_COLOR) == 0)
            png_set_gray_to_rgb(png);
        if (!out->has_alpha)
            png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != 4 * w)
            png_error(png, "unexpected row size");
        out->rgba.resize(4 * w * h);
        rows->resize(h);
        for (std::size_t y = 0; y < h; ++y)
            (*rows)[y] = out->rgba.data() + 4 * y * w;
    }
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

void write_png_idx(const char *fname, std::int32_t width, std::int32_t height, const unsigned char *pal,
                   const unsigned char *data, std::int32_t red, std::int32_t green, std::int32_t blue,
                   std::int32_t mult)
{
    end_on_picture_failure(fname, save_png_idx(fname, width, height, pal, data, red, green, blue, mult));
}

bool png_idx_bytes(std::int32_t width, std::int32_t height, const unsigned char *pal, const unsigned char *data,
                   std::int32_t red, std::int32_t green, std::int32_t blue, std::int32_t mult,
                   std::vector<unsigned char> &file)
{
    std::array<png_color, 256> palette{};
    std::array<png_byte, 256> alpha{};
    for (std::size_t i = 0; i < 256; ++i) {
        const unsigned char *entry = pal + 3 * i;
        palette[i].red = static_cast<png_byte>(entry[red] * mult);
        palette[i].green = static_cast<png_byte>(entry[green] * mult);
        palette[i].blue = static_cast<png_byte>(entry[blue] * mult);
        alpha[i] = i == blank_index ? 0 : 255;
    }
    file.clear();
    if (width <= 0 || height <= 0)
        return false;
    file.reserve(1024 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    png_sink sink{&file};
    png_error_text error{};
    if (!encode_indexed_png(&sink, data, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                            palette.data(), alpha.data(), &error)) {
        if (sink.out_of_memory)
            throw std::bad_alloc();  // back in C++ frames: reported as any other
        return false;
    }
    return true;
}

int save_png_idx(const char *fname, std::int32_t width, std::int32_t height, const unsigned char *pal,
                 const unsigned char *data, std::int32_t red, std::int32_t green, std::int32_t blue,
                 std::int32_t mult)
{
    std::vector<unsigned char> file;
    if (!png_idx_bytes(width, height, pal, data, red, green, blue, mult, file))
        return picture_not_written;
    return save_picture_file(fname, file.data(), file.size());
}

bool is_png(const std::vector<unsigned char> &file)
{
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return file.size() >= 8 && std::memcmp(file.data(), signature, 8) == 0;
}

bool read_png(const std::vector<unsigned char> &file, PICTURE &out, std::string &error)
{
    out = PICTURE{};
    if (!is_png(file)) {
        error = "not a PNG picture";
        return false;
    }
    std::vector<png_bytep> rows;
    png_error_text text{};
    if (!decode_png(&file, &out, &rows, &text)) {
        if (text.text[0] == '\0')
            error = "out of memory";
        else
            error = text.refused ? std::string(text.text) : "damaged PNG: " + std::string(text.text);
        return false;
    }
    return true;
}

bool read_picture(const std::vector<unsigned char> &file, PICTURE &out, std::string &error)
{
    if (is_png(file))
        return read_png(file, out, error);
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
        out = PICTURE{};
        error = "neither a BMP nor a PNG picture";
        return false;
    }
    return read_bmp(file, out, error);
}

bool read_picture_size(const std::vector<unsigned char> &file, std::int64_t &width, std::int64_t &height)
{
    auto be32 = [&file](std::size_t at) {
        return std::uint32_t{file[at]} << 24 | std::uint32_t{file[at + 1]} << 16 | std::uint32_t{file[at + 2]} << 8 |
               file[at + 3];
    };
    auto le = [&file](std::size_t at, int count) {
        std::uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | file[at + static_cast<std::size_t>(i)];
        return value;
    };
    if (is_png(file)) {
        // The first chunk is IHDR: its width and height, big-endian.
        if (file.size() < 24 || std::memcmp(file.data() + 12, "IHDR", 4) != 0)
            return false;
        width = be32(16);
        height = be32(20);
        return true;
    }
    if (file.size() < 26 || file[0] != 'B' || file[1] != 'M')
        return false;
    if (le(14, 4) == 12) {  // the OS/2 core header: 16-bit sizes
        width = le(18, 2);
        height = le(20, 2);
        return true;
    }
    // A negative height stands for rows stored from the top.
    width = static_cast<std::int32_t>(le(18, 4));
    height = static_cast<std::int32_t>(le(22, 4));
    height = height < 0 ? -height : height;
    return true;
}
