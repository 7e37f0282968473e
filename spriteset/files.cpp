// The three files of a sprite set as kolbrix reads them, and what it says
// about them.
#include "spriteset.h"

#include "commn.h"

#include <algorithm>
#include <cstdio>

using namespace vgset;

// Always returns num_entries numbers, whatever the file's length. An odd last byte 0x12 gives
// 0x1200 - 1 = 0x11FF, and an entry wholly past the end gives -257 & 0xFFFF = 0xFEFF (65279),
// which the decoder refuses as too large and shows blank.
std::vector<std::int32_t> sprite_index_table(const unsigned char *index, std::size_t size)
{
    // High byte, low byte, a byte past the end counting as -1, taken
    // modulo 2^16: what one read_short_be_file after another gives.
    std::vector<std::int32_t> table(num_entries);
    for (std::size_t k = 0; k < table.size(); ++k) {
        int const hi = 2 * k < size ? index[2 * k] : -1;
        int const lo = 2 * k + 1 < size ? index[2 * k + 1] : -1;
        table[k] = (hi * 256 + lo) & 0xFFFF;
    }
    return table;
}

// The result only points into look_up_table and data, so both must outlive it and the table must
// not be resized meanwhile.
VGSPRITETILE vg_map_sprite_set(std::vector<std::int32_t> &look_up_table, unsigned char *data,
                               std::int32_t datasize)
{
    // The decoder sees the part of the data block within its reach; every
    // sub-tile it accepts lies within it, so its pictures and counts are
    // those of the whole block.
    return VGSPRITETILE{subwidth,   subheight,  num_blocks,
                        subcount_w, subcount_h, look_up_table.data(),
                        std::min(datasize, reachable_raw_bytes), data};
}

std::vector<unsigned char> kolbrix_palette(const unsigned char *pal, std::size_t size)
{
    // A short file leaves the remaining colours black; bytes beyond pal_size are ignored.
    std::vector<unsigned char> palette(256 * 3, 0);
    std::copy(pal, pal + std::min(size, pal_size), palette.begin());
    return palette;
}

// The stile points into this object's own table and into files.raw, so the files must stay alive
// and unchanged while the set is in use. The const_cast only satisfies the field's type; the
// decoder reads through it and writes nothing.
LOADEDSET::LOADEDSET(const SPRITESETFILES &files) : table(sprite_index_table(files.index.data(), files.index.size()))
{
    // With a file shorter than the header, the data pointer stops at the file's end and datasize
    // is 0, so every sub-tile decodes as blank.
    std::size_t const header = std::min(files.raw.size(), static_cast<std::size_t>(raw_header_size));
    std::size_t const bytes = files.raw.size() - header;
    datasize = static_cast<std::int32_t>(std::min<std::size_t>(bytes, INT32_MAX));
    stile = vg_map_sprite_set(table, const_cast<unsigned char *>(files.raw.data()) + header, datasize);
}

std::string raw_too_short_text(const std::string &name)
{
    return "Error: RAW image file " + name + " is shorter than its " + std::to_string(raw_header_size) +
           "-byte header.\n";
}

// Returns 0, 2 or 3 for pal_result_text; code 1 has to come from whoever opens the file.
// Compression is looked at only when the file is too short, and only once four bytes are there to
// test.
int pal_result(const unsigned char *pal, std::size_t size)
{
    if (size >= pal_size)
        return 0;
    return size >= 4 && rnc_compressed_buf(pal) != 0 ? 3 : 2;
}

std::string pal_result_text(int result, const std::string &name)
{
    switch (result) {
    case 0:
        return "Done.\n";
    case 1:
        return "\nError: Cannot open PAL file: " + name + "\n";
    case 2:
        return "\nError: Cannot read " + std::to_string(pal_colours) + " colors from PAL file: " + name + "\n";
    case 3:
        return "\nError: PAL file is compressed with RNC, please decompress it\n";
    default:
        return "\nError: Loading palette file " + name + " returned fail code " + std::to_string(result) + "\n";
    }
}

std::string raw_warnings(std::int32_t datasize, const unsigned char *data)
{
    std::string text;
    constexpr std::uint32_t proper_stile_size = subtile_bytes * num_entries;  // 65536
    // Integer division puts the limit at 21845 bytes: 21844 warns, 21845 does not.
    if (static_cast<std::uint32_t>(datasize) < proper_stile_size / 3)
        text += "Warning: RAW file is surprisingly small!\n";
    if (rnc_compressed_buf(data) != 0)
        text += "Warning: RAW file seems to be RNC-compressed!\n"
                "         Decompress it first with SQUNPAK!\n";
    return text;
}

std::string EXTRACTSUMMARY::text() const
{
    char line[120];
    std::string out;
    std::snprintf(line, sizeof line, "Processed %d of %d bytes of RAW file.\n", processed, datasize);
    out += line;
    // Negative when entries share sub-tiles, since the decoder counts a sub-tile's bytes each time
    // it is named: 70000 processed of 65536 gives -4464, printed as 4464 overlapping.
    std::int32_t const left_over = datasize - processed;
    if (left_over < 0)
        std::snprintf(line, sizeof line, "Bytes overlapping: %d\n", -left_over);
    else
        std::snprintf(line, sizeof line, "Bytes skipped: %d\n", left_over);
    out += line;
    return out;
}

// Both summary and notes may be null; otherwise their old contents are replaced, with one note
// string per block in block order.
std::vector<BLOCKCOLOURS> decode_sprite_set(const SPRITESETFILES &set, EXTRACTSUMMARY *summary,
                                            std::vector<std::string> *notes)
{
    LOADEDSET const loaded(set);
    std::vector<BLOCKCOLOURS> blocks(num_blocks);
    std::array<unsigned char, block_pixels> pix{}, alpha{};
    std::string block_notes;
    if (summary != nullptr)
        *summary = EXTRACTSUMMARY{num_entries * 4, loaded.datasize};
    if (notes != nullptr)
        notes->clear();
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // The decoder appends to its notes, so without this each block would repeat those before
        // it.
        block_notes.clear();
        std::int32_t const consumed =
            decode_sprite_block(pix.data(), alpha.data(), static_cast<std::int32_t>(b), loaded.stile, block_notes);
        if (summary != nullptr)
            summary->add_block(consumed);
        if (notes != nullptr)
            notes->push_back(block_notes);
        // Blank pixels return to colour 0, the form the packer takes. Missing data and refused
        // entries thus look the same as stored colour 0.
        for (std::size_t i = 0; i < pix.size(); ++i)
            blocks[b][i] = pix[i] == blank_value ? 0 : pix[i];
    }
    return blocks;
}
