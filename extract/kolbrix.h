// kolbrix: sprite blocks of the VG Map graphic (Quorvane engine) as BMP pictures.
#ifndef KOLBRIX_H
#define KOLBRIX_H

#include <cstdint>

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

// The whole extraction: kolbrix <indexfile> <rawfile> <palfile>.
// Returns the exit status; a picture that cannot be written ends the process.
int run_extraction(int argc, char **argv);

#endif
