// kolbrix-pack: edited sprite block pictures back into the sprite set of a
// VG Map graphic, the inverse of kolbrix. It reads the 256 pictures (or one
// overview sheet) and makes the sprite index, RAW and PAL files that kolbrix
// turns back into those same pictures, changing nothing of an existing set
// that the pictures do not change.
#ifndef KOLBRIX_PACK_H
#define KOLBRIX_PACK_H

#include "picture.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The contents of the three files of a sprite set.
struct SPRITESETFILES {
    std::vector<unsigned char> index;
    std::vector<unsigned char> raw;
    std::vector<unsigned char> pal;
};

// One block's colour numbers, 32 x 16, rows from the top: 0 transparent
// (or no data), 1 to 15 the set's colours.
using BLOCKCOLOURS = std::array<unsigned char, 512>;

// A picture with the name that errors give it.
struct NAMEDPICTURE {
    std::string name;
    PICTURE picture;
};

// What a pack did, for the summary.
struct PACKREPORT {
    int blocks_changed = 0;
    int subtiles_kept = 0;      // entries left as they were
    int subtiles_reused = 0;    // changed entries that took a sub-tile already stored
    int subtiles_added = 0;     // sub-tiles stored anew
    int subtiles_stored = 0;    // sub-tiles in the RAW data afterwards (a ragged last one counts)
    int colours_changed = 0;    // PAL colours 0..15 that the pictures changed
};

// A picture as it shows, all that the reading needs of it: each pixel's
// red, green, blue and alpha (255 where the picture has no alpha), and for
// a picture in kolbrix's own palette layout its indices and palette
// entries 0 to 15. 256 of these take little memory, whatever the files.
struct SHOWNPICTURE {
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool has_alpha = false;          // transparent where alpha is 0; else where black
    bool in_kolbrix_layout = false;  // may carry a palette edit
    std::array<std::array<unsigned char, 3>, 16> layout_colours{};
    std::vector<unsigned char> indices;                // in kolbrix's layout only
    std::vector<std::array<unsigned char, 4>> shown;   // rows from the top
};

// Whether a picture has kolbrix's own palette layout (indexed, 256
// entries), the only kind whose indices may be read as colour numbers.
bool in_kolbrix_layout(const PICTURE &picture);

// Whether a picture of width x height fits: a block's 32 x 16, or with
// sheet a sheet's 512 x 256; else false with "NAME is W x H pixels, not ...".
bool picture_size_fits(const std::string &name, std::int64_t width, std::int64_t height, bool sheet,
                       std::string &error);

// What a picture shows; false with the reason for an index past the end
// of its palette.
bool show_picture(const NAMEDPICTURE &named, SHOWNPICTURE &out, std::string &error);

// The pictures as the set's colour numbers and the PAL file that goes with
// them. pictures holds 256 block pictures (32 x 16) or one sheet (512 x 256,
// block b at column 32 (b mod 16), row 16 (b / 16)). base is the existing
// set, or null for a new one. Read by colour or by index as the rules in
// reading.cpp give; on failure returns false with a one-line reason in
// error (naming the picture and, for a pixel, its place and value).
bool pictures_to_blocks(const std::vector<SHOWNPICTURE> &pictures, const SPRITESETFILES *base,
                        std::vector<BLOCKCOLOURS> &blocks, std::vector<unsigned char> &pal, int &colours_changed,
                        std::string &error);
// The same for pictures as read.
bool pictures_to_blocks(const std::vector<NAMEDPICTURE> &pictures, const SPRITESETFILES *base,
                        std::vector<BLOCKCOLOURS> &blocks, std::vector<unsigned char> &pal, int &colours_changed,
                        std::string &error);

// The three files for the 256 blocks: onto base (null for a new set) so that
// everything the blocks do not change stays as it was. pal is the PAL file
// made by pictures_to_blocks. False with the reason in error when the set
// would need more sub-tiles than kolbrix reads.
bool pack_sprite_set(const std::vector<BLOCKCOLOURS> &blocks, const SPRITESETFILES *base,
                     const std::vector<unsigned char> &pal, SPRITESETFILES &out, PACKREPORT &report,
                     std::string &error);

// The 256 pictures that kolbrix writes for blocks, in memory: its 256-entry
// palette (the PAL's colours times 4, the other entries black) and index
// 255 for blank pixels.
std::vector<NAMEDPICTURE> kolbrix_pictures(const std::vector<BLOCKCOLOURS> &blocks, const std::vector<unsigned char> &pal);

// The blocks that kolbrix decodes from a set's files (colour 0 for blank).
std::vector<BLOCKCOLOURS> decode_sprite_set(const SPRITESETFILES &set);

// The whole program: kolbrix-pack [options] <indexfile> <rawfile> <palfile>.
// Returns the exit status.
int run_pack(int argc, char **argv);

#endif
