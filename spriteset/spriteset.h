// The sprite set of a VG Map graphic (Quorvane engine): its three files,
// how kolbrix reads them, and the decoder of its blocks.
//
// A set is 256 sprite blocks of 32 x 16 pixels. A block is 4 x 2 sub-tiles
// of 8 x 8 pixels, filled row by row, left to right.
//
//   Sprite index file: big-endian 16-bit sub-tile numbers, eight a block,
//     entry 8b + s for sub-tile s of block b. The first 2048 (4096 bytes)
//     are read, the rest ignored. A short file reads as kolbrix has always
//     read it: each missing byte counts as -1, so a missing entry is 0xFEFF
//     and one with only its high byte h is h * 256 - 1 (in 16 bits).
//   RAW file: a 118-byte header, skipped, then the data block: sub-tile n
//     is the 32 bytes at n * 32, four bytes a row, two pixels a byte (the
//     left one in the low nibble). Colour 0 is transparent. A number above
//     1798, or a row that the data does not hold whole, shows blank, so no
//     byte past 1799 * 32 = 57568 is ever read.
//   PAL file: 16 colours of red, green, blue, each 0 to 63 (shown times 4,
//     cut to 8 bits). Only the first 48 bytes are read.
//
// Nothing here touches a console or a file: the programs and the page load
// the bytes and print the texts. The decoder's notes and the run's summary
// are texts made here, in the words kolbrix prints.
#ifndef SPRITESET_H
#define SPRITESET_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// The decoder, for any geometry.

// A sprite set: geometry, the look-up table of sub-tile numbers (block after
// block, subcount_w * subcount_h entries a block) and the RAW data block of
// packed 4-bit sub-tiles. Owns nothing; passed by value.
struct VGSPRITETILE {
    std::int32_t subwidth;      // sub-tile width in pixels
    std::int32_t subheight;     // sub-tile height in pixels
    std::int32_t num_tiles;     // sprite blocks in the set
    std::int32_t subcount_w;    // sub-tiles per block, across
    std::int32_t subcount_h;    // sub-tiles per block, down
    std::int32_t *look_up_table;
    std::int32_t datasize;      // bytes in data
    unsigned char *data;
};

// A decoded map tile: a pixel plane and an alpha plane of width x height.
struct MAPTILE {
    std::int32_t width;
    std::int32_t height;
    unsigned char *data;
    unsigned char *alpha;
};

// Map tiles with their palette. Every buffer it points at (tiles, each
// tile's data and alpha, palette) is taken with new[].
struct MAPTILELIST {
    std::int32_t num_tiles;
    MAPTILE *tiles;
    unsigned char *palette;
};

// Value of a pixel without colour: transparent, out of range or past the data.
inline constexpr unsigned char blank_value = 0xFF;

// Sub-tile numbers above this one are refused whatever the size of the data.
inline constexpr std::int32_t max_subtile_number = 1798;

// Decodes block num of src into the two planes (each at least
// subwidth * subcount_w * subheight * subcount_h bytes, rows from the top),
// appends its notes to notes ("(item N too large)" for each entry above
// max_subtile_number, then "(max index N)"; "(layout unusable)" alone for a
// layout that cannot be indexed or a block outside the set), and returns
// the RAW bytes consumed.
std::int32_t decode_sprite_block(unsigned char *pix_map, unsigned char *alpha_map, std::int32_t num,
                                 const VGSPRITETILE &src, std::string &notes);

// The same, with the notes appended to standard output.
std::int32_t get_vgsprite_tile(unsigned char *pix_map, unsigned char *alpha_map,
                               std::int32_t num, VGSPRITETILE src);

// Decodes the sub-tile that a look-up entry names into two planes of
// subwidth x subheight: blank with the result -1 when the number is
// negative or above max_subtile_number, else as get_vgsprite_subtile on the
// data from that sub-tile on (blank past the end). Returns the bytes
// consumed, or -1 for a number out of range.
std::int32_t get_vgsprite_entry(unsigned char *pix_map, unsigned char *alpha_map, std::int32_t look_up_item,
                                const VGSPRITETILE &src);

// Decodes one width x height sub-tile from at most src_bufsize bytes of
// src_buf (zero or negative allowed); rows the data cannot supply come out
// blank. Returns the bytes consumed.
std::int32_t get_vgsprite_subtile(unsigned char *pix_map, unsigned char *alpha_map,
                                  const unsigned char *src_buf, std::int32_t src_bufsize,
                                  std::int32_t width, std::int32_t height);

// Sets rows hstart to height - 1 of both width x height planes to blank.
void fill_sprite_subtile(unsigned char *pix_map, unsigned char *alpha_map,
                         std::int32_t width, std::int32_t height, std::int32_t hstart);

// Releases every buffer of list, the tile array included, and empties it.
void free_map_tiles_rawlist(MAPTILELIST *list);

// ---------------------------------------------------------------------------
// The VG Map graphic's set and its files.

namespace vgset {
inline constexpr std::int32_t subwidth = 8, subheight = 8;
inline constexpr std::int32_t subcount_w = 4, subcount_h = 2;
inline constexpr std::int32_t num_blocks = 256;
inline constexpr std::int32_t block_w = subwidth * subcount_w, block_h = subheight * subcount_h;  // 32 x 16
inline constexpr std::int32_t block_pixels = block_w * block_h;                                   // 512
inline constexpr std::int32_t subtiles_per_block = subcount_w * subcount_h;                       // 8
inline constexpr std::int32_t num_entries = num_blocks * subtiles_per_block;                      // 2048
inline constexpr std::size_t index_size = 2 * num_entries;                                        // 4096
inline constexpr std::size_t subtile_bytes = subwidth * subheight / 2;                            // 32
inline constexpr std::int32_t raw_header_size = 118;
inline constexpr unsigned pal_colours = 16;
inline constexpr std::size_t pal_size = 3 * pal_colours;  // 48
// The end of the last sub-tile that the decoder accepts: all of the data
// block that ever needs to be in memory.
inline constexpr std::int32_t reachable_raw_bytes = (max_subtile_number + 1) * static_cast<std::int32_t>(subtile_bytes);
// The overview sheet: 16 x 16 blocks, block b at column 32 (b mod 16), row 16 (b / 16).
inline constexpr std::int32_t sheet_w = 16 * block_w, sheet_h = 16 * block_h;  // 512 x 256
}  // namespace vgset

// The contents of the three files of a sprite set.
struct SPRITESETFILES {
    std::vector<unsigned char> index;
    std::vector<unsigned char> raw;
    std::vector<unsigned char> pal;
};

// The look-up table of 2048 entries from the first bytes of a sprite index
// file (any number of them), its short end read as described above.
std::vector<std::int32_t> sprite_index_table(const unsigned char *index, std::size_t size);

// The descriptor of the VG Map graphic's set over a look-up table and a
// data block of datasize bytes (data holding at least the part within the
// decoder's reach): every sub-tile that it accepts lies within what it
// sees, so its pictures and counts are those of the whole block.
VGSPRITETILE vg_map_sprite_set(std::vector<std::int32_t> &look_up_table, unsigned char *data,
                               std::int32_t datasize);

// kolbrix's 256-entry palette (3 bytes an entry, 0..63 each): the PAL's 16
// colours from the first 48 bytes of pal (fewer leave the rest black), the
// other entries black.
std::vector<unsigned char> kolbrix_palette(const unsigned char *pal, std::size_t size);

// A set's files as kolbrix reads them: the look-up table and the descriptor
// over the data block behind the RAW header. Refers to files, which must
// outlive it.
struct LOADEDSET {
    std::vector<std::int32_t> table;
    std::int32_t datasize = 0;  // the whole data block (0 for a RAW file shorter than its header)
    VGSPRITETILE stile{};

    explicit LOADEDSET(const SPRITESETFILES &files);
    LOADEDSET(const LOADEDSET &) = delete;
    LOADEDSET &operator=(const LOADEDSET &) = delete;
};

// ---------------------------------------------------------------------------
// What kolbrix says about a set.

// kolbrix's words for a RAW file shorter than its header: "Error: RAW image
// file NAME is shorter than its 118-byte header.\n".
std::string raw_too_short_text(const std::string &name);

// The PAL's result as read_palette_rgb gives it for a file's first bytes
// (size of them): 0 the 16 colours are there; 2 fewer than 48 bytes; 3
// fewer, and the file starts with the RNC signature.
int pal_result(const unsigned char *pal, std::size_t size);
// What kolbrix prints after "Loading palette ..." for a result (1: the
// file cannot be opened): "Done.\n", or a line break and the error.
std::string pal_result_text(int result, const std::string &name);

// The warnings about a RAW data block of datasize bytes that starts with
// the bytes at data (at least 4 there): "Warning: RAW file is surprisingly
// small!" under 21845 bytes, and the two lines about RNC when it starts
// with the RNC signature. Empty when there is nothing to say.
std::string raw_warnings(std::int32_t datasize, const unsigned char *data);

// The count behind the summary: the 8192 bytes of the index table, then
// every RAW byte that the decoder consumed, set against the data block.
struct EXTRACTSUMMARY {
    std::int32_t processed = vgset::num_entries * 4;
    std::int32_t datasize = 0;

    void add_block(std::int32_t consumed) { processed += consumed; }
    // "Processed P of D bytes of RAW file.\n" and "Bytes overlapping: N\n"
    // or "Bytes skipped: N\n".
    std::string text() const;
};

// ---------------------------------------------------------------------------
// Blocks as colour numbers.

// One block's colour numbers, 32 x 16, rows from the top: 0 transparent
// (or no data), 1 to 15 the set's colours.
using BLOCKCOLOURS = std::array<unsigned char, vgset::block_pixels>;

// The blocks that kolbrix decodes from a set's files, and the summary of
// their decoding (notes and all, when notes is not null: each block's
// notes one after the other).
std::vector<BLOCKCOLOURS> decode_sprite_set(const SPRITESETFILES &set, EXTRACTSUMMARY *summary = nullptr,
                                            std::vector<std::string> *notes = nullptr);

#endif
