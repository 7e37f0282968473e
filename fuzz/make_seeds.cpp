// make_seeds <sample folder> <corpus folder>: seed corpora for the three
// harnesses, made from the sample set (sample.idx, sample.raw, sample.pal)
// and from the edge cases of the formats.
#include "commn.h"
#include "picture.h"
#include "rnc.h"
#include "rnc_kinds.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty result, not an error; main's size checks on the
// sample set are what notice it.
bytes load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening replaces an existing file but makes no folders, so the folder in path must be there
// already. Empty content still leaves an empty file, which the commn/empty seed relies on.
bool save(const std::string &path, const bytes &content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
    // Closing writes out what is still buffered, so a failure at that point, such as a full disk,
    // also shows in the test below.
    out.close();
    return !out.fail();
}

// Highest byte first: 1799, which is 0x0707, becomes 0, 0, 7, 7. The counter must be signed, as
// the loop ends when it reaches -8.
void put_be32(bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Mind the brackets in the calls: a braced {16} is one byte of value 16, while bytes(26, 3) is 26
// bytes of value 3.
bytes concat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Decoder input: geometry bytes (sizes, counts, then the block's place),
// table entries, data size, data. A geometry byte from 0xF0 on is followed
// by a 32-bit number.
bytes text_bytes_of(const std::string &text) { return bytes(text.begin(), text.end()); }

// The data size is an argument of its own, so that a seed can claim a size its data does not have:
// decoder/negative_size claims 0xFFFFFF00, or -256 as a signed number, over 64 bytes.
bytes decoder_seed(const std::vector<std::uint32_t> &entries, std::uint32_t datasize, const bytes &data,
                   bytes geometry = {7, 7, 3, 1, 0})
{
    bytes out = geometry;
    for (auto e : entries)
        put_be32(out, e);
    put_be32(out, datasize);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Extraction input: index and PAL lengths, index, PAL, RAW.
bytes extract_seed(const bytes &idx, const bytes &pal, const bytes &raw)
{
    // Each length takes two bytes, high byte first: 4096 is 0x10, 0x00 and a PAL of 48 bytes is 0,
    // 48. Parts of 65536 bytes or more would lose their upper bits here.
    bytes out = {static_cast<unsigned char>(idx.size() >> 8), static_cast<unsigned char>(idx.size()),
                 static_cast<unsigned char>(pal.size() >> 8), static_cast<unsigned char>(pal.size())};
    // RAW goes last because it has no length of its own; it is whatever remains of the input.
    return concat({out, idx, pal, raw});
}

}  // namespace

// Seeds are written group by group, and the first save that fails ends the run with status 1,
// leaving the files written so far in place.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::printf("Usage: make_seeds <sample folder> <corpus folder>\n");
        return 1;
    }
    std::string const sample = argv[1], corpus = argv[2];
    bytes const idx = load(sample + "/sample.idx");
    bytes const raw = load(sample + "/sample.raw");
    bytes const pal = load(sample + "/sample.pal");
    // This also catches missing files, which load returns as empty. The exact sizes keep the cuts
    // below within their vectors: 4095 bytes of the index, 47 of the PAL, and 117 or 118 of the
    // RAW file.
    if (idx.size() != 4096 || raw.size() < 118 || pal.size() != 48) {
        std::printf("Error: no sample set in %s.\n", sample.c_str());
        return 1;
    }
    bytes const data(raw.begin() + 118, raw.end());
    // Only the start of a packed file. The seeds put filler or plain sample data behind it, not a
    // packer's output.
    bytes const rnc = {'R', 'N', 'C', 1};

    // Each name is a path below the corpus folder. In decoder/limits the data is 1799 pieces of 32
    // bytes, so entry 1798 is the last whole piece and 1799 begins at its end; the 44 bytes of
    // decoder/short_data leave entry 1 only 12 of its 32. The escaped numbers of
    // decoder/negative_sizes are -1 and -5 when read as signed, and those of the two overflow
    // seeds are 65536 twice, whose product 2^32 does not fit in 32 bits.
    std::vector<std::pair<std::string, bytes>> seeds = {
        {"decoder/sample_block", decoder_seed({61, 1, 21, 41, 62, 2, 22, 42}, static_cast<std::uint32_t>(data.size()), data)},
        {"decoder/limits", decoder_seed({1798, 1799, 65279, 0xFFFFFFFFu, 0, 1, 2, 3}, 1799 * 32, bytes(1799 * 32, 0x21))},
        {"decoder/short_data", decoder_seed({0, 1, 0, 1, 0, 1, 0, 1}, 44, bytes(44, 0x0F))},
        {"decoder/no_data", decoder_seed({0, 0, 0, 0, 0, 0, 0, 0}, 0, {})},
        {"decoder/negative_size", decoder_seed({5, 5, 5, 5, 5, 5, 5, 5}, 0xFFFFFF00u, bytes(64, 0x43))},
        {"decoder/odd_width", decoder_seed({0, 1, 2, 3}, 60, bytes(60, 0xA5), {2, 4, 1, 1, 0})},
        {"decoder/negative_sizes", decoder_seed({0}, 32, bytes(32, 1),
                                                {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 0xFB, 3, 1, 0})},
        {"decoder/zero_size", decoder_seed({0}, 32, bytes(32, 1), {0xF0, 0, 0, 0, 0, 7, 3, 1, 0})},
        {"decoder/plane_overflow", decoder_seed({0}, 32, bytes(32, 1),
                                                {0xF0, 0, 1, 0, 0, 0xF0, 0, 1, 0, 0, 3, 1, 0})},
        {"decoder/count_overflow", decoder_seed({0}, 32, bytes(32, 1),
                                                {0, 0, 0xF0, 0, 1, 0, 0, 0xF0, 0, 1, 0, 0, 0})},
        {"decoder/last_of_huge_set", decoder_seed({0}, 32, bytes(32, 1),
                                                  {7, 7, 3, 1, 0xF0, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFE})},
        {"decoder/block_past_set", decoder_seed({0, 0, 0, 0, 0, 0, 0, 0}, 32, bytes(32, 1),
                                                {7, 7, 3, 1, 0xF0, 0, 0, 0, 2, 0, 0, 0, 2})},
        {"commn/palette", concat({{16}, pal})},
        {"commn/palette_short", concat({{16}, bytes(pal.begin(), pal.begin() + 47)})},
        {"commn/palette_rnc", concat({{16}, rnc, bytes(26, 3)})},
        {"commn/rnc_only", {16, 'R', 'N', 'C'}},
        {"commn/empty", {}},
        {"commn/no_colours", {0, 1, 2, 3}},
        {"extract/sample", extract_seed(idx, pal, raw)},
        {"extract/header_only", extract_seed(idx, pal, bytes(raw.begin(), raw.begin() + 118))},
        {"extract/shorter_than_header", extract_seed(idx, pal, bytes(raw.begin(), raw.begin() + 117))},
        {"extract/short_index", extract_seed(bytes(idx.begin(), idx.begin() + 4095), pal, raw)},
        {"extract/short_palette", extract_seed(idx, bytes(pal.begin(), pal.begin() + 47), raw)},
        {"extract/packed_palette", extract_seed(idx, concat({rnc, bytes(20, 1)}), raw)},
        {"extract/packed_raw", extract_seed(idx, pal, concat({bytes(raw.begin(), raw.begin() + 118), rnc, data}))},
    };
    // Pack input: index and extra PAL lengths, index, PAL, RAW data.
    seeds.push_back({"pack/sample", concat({{0x10, 0x00, 0, 0}, idx, pal, data})});
    // 0x0F, 0xFF is 4095, one byte short of a full index, and the 3 goes with the three bytes
    // added behind the PAL. The 333 data bytes are ten pieces of 32 and 13 bytes over.
    seeds.push_back({"pack/short_index_ragged_data",
                     concat({{0x0F, 0xFF, 3, 0}, bytes(idx.begin(), idx.begin() + 4095), pal, {70, 200, 1},
                             bytes(data.begin(), data.begin() + 333)})});
    // Pictures: BMP seeds are written with the module's own writers below.
    seeds.push_back({"bmp/rle8", concat({{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 32, 0, 0, 0, 16, 0,
                                          0, 0, 1, 0, 8, 0, 1, 0, 0, 0},
                                         bytes(12, 0), {2, 0, 0, 0}, bytes(4, 0), {0, 0, 0, 0, 252, 40, 12, 0},
                                         {32, 1, 0, 0, 0, 2, 3, 1, 16, 0, 0, 3, 1, 0, 1, 0, 0, 1}})});
    for (const auto &[name, content] : seeds)
        if (!save(corpus + "/" + name, content)) {
            std::printf("Error: Can't write %s/%s.\n", corpus.c_str(), name.c_str());
            return 1;
        }

    // RNC streams of both methods, of the sample's RAW data and of a
    // stretch of text, and the plain data for the packers.
    for (int method = 1; method <= 2; ++method) {
        bytes const stream = rnc_pack(data.data(), data.size(), method);
        // The repeated words give the packers earlier text to refer back to, even in so short an
        // input.
        std::string const text = "kolbrix-rnc kolbrix-rnc kolbrix-rnc packs and unpacks";
        bytes const small = rnc_pack(reinterpret_cast<const unsigned char *>(text.data()), text.size(), method);
        // The tests for empty results come first, so a failed packing is reported and never saved
        // as a seed.
        if (stream.empty() || small.empty() ||
            !save(corpus + "/rnc_unpack/sample_m" + std::to_string(method), stream) ||
            !save(corpus + "/rnc_unpack/text_m" + std::to_string(method), small)) {
            std::printf("Error: Can't make the RNC seeds.\n");
            return 1;
        }
    }
    // Old method 1 streams as the old decoder's harness takes them: the
    // unpacked length less one (two bytes, big-endian), then the packed
    // bytes. The hand-made example of 15 bytes, and the sample's data and
    // a keyed stream of both methods for the other harness.
    {
        // The cut keeps the length within the two-byte prefix written below: 20000 less one is
        // 0x4E1F, stored as 0x4E, 0x1F. The prefix repeats the same minimum, and the two must
        // change together.
        bytes const old = rnc_pack_old(data.data(), std::min<std::size_t>(data.size(), 20000));
        bytes const text = text_bytes_of("xyz.xyz....x!x! kolbrix-rnc kolbrix-rnc packs the old method too");
        bytes const old_text = rnc_pack_old(text.data(), text.size());
        // The size of old is tested before its header is cut off. The rnc_old seeds lose that
        // header and get the length prefix instead, while the keyed streams are saved whole. The
        // prefix of the text seed has a fixed high byte of 0, so the text may not grow beyond 256
        // bytes.
        if (old.empty() || old_text.empty() || old.size() < rnc_old_header_size ||
            !save(corpus + "/rnc_old/example", {0, 14, 0x82, 0x78, 0x79, 0x7a, 0xdc, 0x40, 0x2e, 0x0d, 0x78, 0x21, 0xc1}) ||
            !save(corpus + "/rnc_old/sample",
                  concat({{static_cast<unsigned char>((std::min<std::size_t>(data.size(), 20000) - 1) >> 8),
                           static_cast<unsigned char>(std::min<std::size_t>(data.size(), 20000) - 1)},
                          bytes(old.begin() + rnc_old_header_size, old.end())})) ||
            !save(corpus + "/rnc_old/text", concat({{0, static_cast<unsigned char>(text.size() - 1)},
                                                    bytes(old_text.begin() + rnc_old_header_size, old_text.end())})) ||
            !save(corpus + "/rnc_unpack/keyed_m1", rnc_pack_kind(text.data(), text.size(), 1, 0x1984)) ||
            !save(corpus + "/rnc_unpack/keyed_m2", rnc_pack_kind(text.data(), text.size(), 2, 0xBEEF, true))) {
            std::printf("Error: Can't make the RNC seeds.\n");
            return 1;
        }
    }
    // The first byte differs between the two sample seeds, 0 for m1 and 1 for m2; the plain bytes
    // to pack follow it.
    if (!save(corpus + "/rnc_pack/sample_m1", concat({{0}, bytes(data.begin(), data.begin() + 4000)})) ||
        !save(corpus + "/rnc_pack/sample_m2", concat({{1}, bytes(data.begin(), data.begin() + 4000)})) ||
        !save(corpus + "/rnc_pack/zeros", concat({{0}, bytes(3000, 0)}))) {
        std::printf("Error: Can't make the RNC seeds.\n");
        return 1;
    }

    // A block picture and a sheet as kolbrix writes them, and a block in
    // true colour.
    bytes palette(768, 0);
    // Only the first 16 of the 256 colours are filled; the rest, 255 among them, stay black.
    std::copy(pal.begin(), pal.end(), palette.begin());
    bytes block(32 * 16), sheet(512 * 256), colours(32 * 16 * 3);
    // Pixels 0, 17, 34 and so on get 255, which moves two columns to the right with each 32-pixel
    // row. The others run through 1 to 15, so colour 0 does not occur: pixel 14 gets 15 and pixel
    // 15 gets 1.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i % 17 == 0 ? 255 : 1 + i % 15);
    // Here a colour lasts for up to seven pixels, giving runs where the block has none: pixels 1
    // to 6 get 1, 7 to 12 get 2, and 13 gets 255.
    for (std::size_t i = 0; i < sheet.size(); ++i)
        sheet[i] = static_cast<unsigned char>(i % 13 == 0 ? 255 : 1 + (i / 7) % 15);
    // The three components are taken in reverse order and multiplied by 4, so 63 becomes 252.
    // Colour 255 has to be handled apart, since pal ends after colour 15, whose last byte is at
    // 47.
    for (std::size_t i = 0; i < block.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            colours[3 * i + c] = block[i] == 255 ? 0 : static_cast<unsigned char>(pal[3 * block[i] + 2 - c] * 4);
    write_bmp_idx((corpus + "/bmp/block8.bmp").c_str(), 32, 16, palette.data(), block.data(), 0, 1, 2, 4);
    write_bmp_idx((corpus + "/bmp/sheet.bmp").c_str(), 512, 256, palette.data(), sheet.data(), 0, 1, 2, 4);
    write_bmp_24b((corpus + "/bmp/block24.bmp").c_str(), 32, 16, colours.data());
    // The same pixels and palette as the BMP files, so each indexed picture is in the corpus in
    // both formats.
    write_png_idx((corpus + "/bmp/block8.png").c_str(), 32, 16, palette.data(), block.data(), 0, 1, 2, 4);
    write_png_idx((corpus + "/bmp/sheet.png").c_str(), 512, 256, palette.data(), sheet.data(), 0, 1, 2, 4);
    return 0;
}
