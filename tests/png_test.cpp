// PNG: the writer's chunks byte by byte, its pictures decoded back, and the
// reader on every colour type libpng's simplified writer makes, on damaged
// and cut files.
#include "picture.h"
#include "test_support.h"

#include <png.h>
#include <zlib.h>

#include <string>

namespace {

struct Chunk {
    std::string type;
    bytes data;
    bool crc_ok;
};

// The high bytes are widened before the shift; as plain int, a byte of 0x80 or more shifted by 24
// would reach the sign bit. The caller makes sure that four bytes can be read from at.
std::uint32_t be32(const bytes &b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Walks the chunks from behind the 8-byte signature. Each has 12 bytes around its data: length,
// type and CRC, four bytes each. A chunk that runs past the end stops the walk, so the result
// holds the whole chunks before it.
std::vector<Chunk> chunks_of(const bytes &png)
{
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        std::uint32_t const length = be32(png, at);
        if (at + 12 + length > png.size())
            break;
        Chunk chunk{std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                    bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8), png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)), false};
        // The CRC covers the type and the data but not the length field, hence the start at 4 and
        // the 4 extra bytes.
        uLong crc = crc32(0, png.data() + at + 4, static_cast<uInt>(length + 4));
        chunk.crc_ok = crc == be32(png, at + 8 + length);
        chunks.push_back(chunk);
        at += 12 + length;
    }
    return chunks;
}

TEST(PngWriter, ChunksOfAPictureWithEveryIndex)
{
    TempDir dir;
    std::string const name = dir / "every.png";
    bytes pal(768);
    // The added 64 makes no difference to the byte written: at 97, 39 + 64 = 103, and 103 * 4 =
    // 412 wraps to 156, which is 39 * 4.
    for (std::size_t i = 0; i < 768; ++i)
        pal[i] = static_cast<unsigned char>(i * 7 % 64 + (i % 97 == 0 ? 64 : 0));  // some above 63: they wrap
    bytes indices(16 * 16);
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<unsigned char>(i);
    // The last four arguments are the places of red, green and blue in a palette entry and the
    // factor for each component.
    write_png_idx(name.c_str(), 16, 16, pal.data(), indices.data(), 0, 1, 2, 4);
    bytes const png = read_file(name);

    ASSERT_TRUE(is_png(png));
    std::vector<Chunk> const chunks = chunks_of(png);
    std::vector<std::string> types;
    for (const auto &c : chunks) {
        types.push_back(c.type);
        EXPECT_TRUE(c.crc_ok) << c.type;
    }
    // Fatal, because the lines below take the first three chunks by number. More than five are
    // allowed, since PNG lets the pixel data be split over several IDAT chunks.
    ASSERT_GE(types.size(), 5u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types[1], "PLTE");
    EXPECT_EQ(types[2], "tRNS");
    EXPECT_EQ(types.back(), "IEND");
    EXPECT_EQ(chunks[0].data, (bytes{0, 0, 0, 16, 0, 0, 0, 16, 8, 3, 0, 0, 0})) << "16 x 16, 8 bits, indexed";
    bytes expected_plte(768);
    for (std::size_t i = 0; i < 768; ++i)
        expected_plte[i] = static_cast<unsigned char>(pal[i] * 4);
    EXPECT_EQ(chunks[1].data, expected_plte);
    // The transparent entry is the last, so tRNS needs all 256 bytes; a shorter one would leave
    // 255 opaque.
    bytes expected_trns(256, 255);
    expected_trns[255] = 0;
    EXPECT_EQ(chunks[2].data, expected_trns);

    PICTURE got;
    std::string error;
    ASSERT_TRUE(read_png(png, got, error)) << error;
    EXPECT_TRUE(got.indexed);
    EXPECT_EQ(got.indices, indices);
    ASSERT_EQ(got.palette.size(), 256u);
    // Byte 16 is the green of colour 5: 3 * 5 + 1.
    EXPECT_EQ(got.palette[5][1], expected_plte[16]);
    EXPECT_EQ(got.palette_alpha, expected_trns);
}

TEST(PngWriter, PaletteOffsetsAndOddSizes)
{
    TempDir dir;
    std::string const name = dir / "odd.png";
    bytes pal(768, 0);
    pal[3 * 1 + 0] = 10, pal[3 * 1 + 1] = 20, pal[3 * 1 + 2] = 30;
    bytes const indices = {1, 255, 1, 0, 1, 255, 1};
    // Colour 1 is stored as 10, 20, 30. Red from offset 2 and blue from offset 0 turn it into 30,
    // 20, 10, and the factor 1 leaves the values as they are.
    write_png_idx(name.c_str(), 7, 1, pal.data(), indices.data(), 2, 1, 0, 1);  // red at offset 2
    PICTURE got;
    std::string error;
    ASSERT_TRUE(read_png(read_file(name), got, error)) << error;
    EXPECT_EQ(got.width, 7);
    EXPECT_EQ(got.height, 1);
    EXPECT_EQ(got.indices, indices);
    EXPECT_EQ(got.palette[1], (std::array<unsigned char, 3>{30, 20, 10}));
}

// A PNG from libpng's simplified writer, which shares nothing with the
// reader under test but libpng.
bytes simple_png(png_uint_32 format, int width, int height, const bytes &pixels, const bytes &colour_map = {},
                 int colours = 0)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    image.colormap_entries = static_cast<png_uint_32>(colours);
    // libpng is called twice: without a buffer it reports the size needed, then it writes into a
    // buffer of that size. The second call sets size again, and the result is cut to it. A row
    // stride of 0 means rows without gaps.
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0,
                                          colour_map.empty() ? nullptr : colour_map.data()));
    bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0,
                                          colour_map.empty() ? nullptr : colour_map.data()));
    out.resize(size);
    return out;
}

TEST(PngReader, EveryColourTypeComesOutAsRgbaOrIndices)
{
    int const w = 5, h = 3;
    bytes rgba;
    // Every fourth pixel has alpha 0 but a colour of its own, such as 64, 223, 12 for pixel 4. The
    // reader has to hand that colour back and not clear it.
    for (int i = 0; i < w * h; ++i)
        rgba.insert(rgba.end(), {static_cast<unsigned char>(i * 16), static_cast<unsigned char>(255 - i * 8),
                                 static_cast<unsigned char>(i * 3), static_cast<unsigned char>(i % 4 == 0 ? 0 : 255)});
    bytes rgb, grey, grey_alpha;
    for (int i = 0; i < w * h; ++i) {
        rgb.insert(rgb.end(), rgba.begin() + 4 * i, rgba.begin() + 4 * i + 3);
        grey.push_back(static_cast<unsigned char>(i * 17));
        grey_alpha.insert(grey_alpha.end(), {static_cast<unsigned char>(i * 17), rgba[static_cast<std::size_t>(4 * i + 3)]});
    }
    // ASSERT_TRUE leaves just this lambda, so when one format fails the others are still tried.
    auto expect = [](const bytes &png, const bytes &want, bool alpha, const char *name) {
        PICTURE got;
        std::string error;
        ASSERT_TRUE(read_png(png, got, error)) << name << ": " << error;
        EXPECT_FALSE(got.indexed) << name;
        EXPECT_EQ(got.has_alpha, alpha) << name;
        EXPECT_EQ(got.rgba, want) << name;
    };
    expect(simple_png(PNG_FORMAT_RGBA, w, h, rgba), rgba, true, "RGBA");
    // A picture without alpha still comes out with four bytes per pixel, the fourth being 255, and
    // has_alpha is false.
    bytes opaque = rgba;
    for (std::size_t i = 3; i < opaque.size(); i += 4)
        opaque[i] = 255;
    expect(simple_png(PNG_FORMAT_RGB, w, h, rgb), opaque, false, "RGB");
    bytes grey_rgba, grey_alpha_rgba;
    for (int i = 0; i < w * h; ++i) {
        unsigned char const g = grey[static_cast<std::size_t>(i)];
        grey_rgba.insert(grey_rgba.end(), {g, g, g, 255});
        grey_alpha_rgba.insert(grey_alpha_rgba.end(), {g, g, g, rgba[static_cast<std::size_t>(4 * i + 3)]});
    }
    expect(simple_png(PNG_FORMAT_GRAY, w, h, grey), grey_rgba, false, "grey");
    expect(simple_png(PNG_FORMAT_GA, w, h, grey_alpha), grey_alpha_rgba, true, "grey with alpha");

    // Indexed with a short palette, one entry transparent (its tRNS).
    bytes const map = {0, 0, 0, 0, 252, 40, 12, 255, 8, 16, 24, 255};
    // Three colours fit into fewer than 8 bits per pixel, and the reader must give one index per
    // byte however the file packs them.
    bytes const indices = {0, 1, 2, 1, 0, 2, 2, 2, 1, 0, 0, 1, 1, 2, 0};
    PICTURE got;
    std::string error;
    ASSERT_TRUE(read_png(simple_png(PNG_FORMAT_RGBA_COLORMAP, w, h, indices, map, 3), got, error)) << error;
    EXPECT_TRUE(got.indexed);
    EXPECT_EQ(got.indices, indices);
    ASSERT_EQ(got.palette.size(), 3u);
    EXPECT_EQ(got.palette[1], (std::array<unsigned char, 3>{252, 40, 12}));
    // A tRNS chunk may stop after the last entry that is not opaque. Entries behind it count as
    // 255, so the table still has one value per colour.
    EXPECT_EQ(got.palette_alpha, (bytes{0, 255, 255}));
}

TEST(PngReader, DamagedAndCutFilesGiveAReason)
{
    TempDir dir;
    bytes pal(768, 9), indices(32 * 16, 3);
    indices[40] = 255;
    std::string const name = dir / "good.png";
    write_png_idx(name.c_str(), 32, 16, pal.data(), indices.data(), 0, 1, 2, 4);
    bytes const good = read_file(name);
    PICTURE picture;
    std::string error;
    EXPECT_FALSE(read_png(bytes{'B', 'M'}, picture, error));
    EXPECT_EQ(error, "not a PNG picture");

    bytes bad_crc = good;
    // This is the low byte of the width, which turns from 32 into 33. That is still a possible
    // width, so the CRC has to give the damage away.
    bad_crc[8 + 8 + 3] ^= 1;  // inside IHDR's data
    EXPECT_FALSE(read_png(bad_crc, picture, error));
    EXPECT_EQ(error, "damaged PNG: IHDR: CRC error");

    // Tries each length from the bare signature to one byte short of the whole file; even a cut
    // inside the closing IEND has to be refused.
    for (std::size_t size = 8; size < good.size(); ++size) {
        bytes const cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(read_png(cut, picture, error)) << size;
        EXPECT_FALSE(error.empty()) << size;
    }
    for (std::size_t at = 8; at < good.size(); ++at) {
        bytes flipped = good;
        flipped[at] ^= 0x5A;
        // A changed byte need not make the file unreadable, so success is allowed. The pixels must
        // then match the size the picture claims, or indexing by width and height would run past
        // them.
        if (read_png(flipped, picture, error)) {
            std::size_t const pixels = std::size_t(picture.width) * std::size_t(picture.height);
            ASSERT_EQ(picture.indexed ? picture.indices.size() : picture.rgba.size() / 4, pixels);
        }
    }
    // The same picture object went through the failed reads above; a good file must replace
    // whatever they left in it.
    EXPECT_TRUE(read_picture(good, picture, error)) << error;
    EXPECT_EQ(picture.indices, indices);
}

// What the pack reads first: a picture's size from its header alone, and a
// plain reason for a file of another kind.
TEST(PictureFiles, SizeFromTheHeaderAndOtherKindsNamed)
{
    TempDir dir;
    bytes const pal(768, 9), indices(7 * 3, 1);
    std::string const name = dir / "seven.png";
    write_png_idx(name.c_str(), 7, 3, pal.data(), indices.data(), 0, 1, 2, 4);
    // A BMP has a 14-byte file header, and byte 14 starts the length of the header behind it. The
    // 12-byte kind holds 16-bit sizes: 0x10, 0x01 at 18 is 0x0110 = 272.
    bytes core_bmp = {'B', 'M'};
    core_bmp.resize(26, 0);
    core_bmp[14] = 12, core_bmp[18] = 0x10, core_bmp[19] = 0x01, core_bmp[20] = 5;  // 272 x 5
    // The 40-byte header holds 32-bit sizes at 18 and 22. A negative height, here 0xFFFFFFF0 =
    // -16, means rows stored from the top, and 16 is to be reported. The file ends right behind
    // the height, so the size must be found without any later field.
    bytes top_down = {'B', 'M'};
    top_down.resize(26, 0);
    top_down[14] = 40, top_down[18] = 32;
    for (int i = 22; i < 26; ++i)
        top_down[static_cast<std::size_t>(i)] = 0xFF;  // height -1
    top_down[22] = 0xF0;                               // -16
    struct Case {
        const char *name;
        bytes file;
        bool known;
        std::int64_t width, height;
    };
    bytes const png = read_file(name);
    // Cut at 20 bytes, the PNG holds its signature, the length and type of IHDR and the width, but
    // not the height.
    std::vector<Case> const cases = {
        {"PNG", png, true, 7, 3},
        {"core BMP", core_bmp, true, 272, 5},
        {"top-down BMP", top_down, true, 32, 16},
        {"cut PNG", bytes(png.begin(), png.begin() + 20), false, 0, 0},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, false, 0, 0},
    };
    for (const auto &c : cases) {
        std::int64_t width = 0, height = 0;
        EXPECT_EQ(read_picture_size(c.file, width, height), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(width, c.width) << c.name;
            EXPECT_EQ(height, c.height) << c.name;
        }
    }
    // The empty file and the lone 'B' are too short even for the two-byte BMP mark, and must get
    // the same answer as files of another kind.
    for (const bytes &other : {bytes{0xFF, 0xD8, 0xFF, 0xE0}, text_bytes("GIF89a...."), bytes{0, 0, 2, 0, 0, 0},
                               bytes{}, bytes{'B'}}) {
        PICTURE picture;
        std::string error;
        EXPECT_FALSE(read_picture(other, picture, error));
        EXPECT_EQ(error, "neither a BMP nor a PNG picture");
    }
}

}  // namespace
