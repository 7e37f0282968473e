// kolbrix: sprite blocks of the VG Map graphic (Quorvane engine) as BMP pictures.
#ifndef KOLBRIX_H
#define KOLBRIX_H

#include <cstdint>
#include <vector>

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
// appends its notes to standard output, and returns the RAW bytes consumed.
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

// The inputs of the VG Map graphic's sprite set. Each loader prints its
// error message and returns the exit status for it, or 0 when loaded.
// RAW file: the data block behind the 118-byte header, as far as the decoder
// can reach, with four zero bytes behind it; datasize is the block's size.
int load_raw_file(const char *name, std::vector<unsigned char> &raw, std::int32_t &datasize);
// PAL file: 16 colours into a 256-entry palette whose other entries are black.
int load_pal_file(const char *name, std::vector<unsigned char> &palette);
// Sprite index file: 2048 big-endian entries, 0xFEFF for those past its end.
int load_index_file(const char *name, std::vector<std::int32_t> &look_up_table);

// The descriptor of the loaded sprite set: 256 blocks of 4 x 2 sub-tiles of
// 8 x 8 pixels, over the loaded table and data.
VGSPRITETILE vg_map_sprite_set(std::vector<std::int32_t> &look_up_table,
                               std::vector<unsigned char> &raw, std::int32_t datasize);

// The whole extraction: kolbrix <indexfile> <rawfile> <palfile>.
// Returns the exit status.
int run_extraction(int argc, char **argv);

#endif
