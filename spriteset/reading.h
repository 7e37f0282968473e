// Pictures read as a sprite set's colour numbers, by the rules that make
// a picture that shows the set leave the set as it was.
//
// What a picture shows is what the packed set must extract to. A pixel
// shows a colour, or transparency: in a picture with alpha (a PNG's tRNS or
// alpha channel, a 32-bit BMP's alpha) exactly where alpha is 0; in one
// without, where it is black, as kolbrix's own pictures show it. Two
// readings can give that:
//
//   by colour: each pixel the set colour 1 to 15 that it shows. The PAL
//     stays as it is. Any palette order, bit depth or format reads so.
//   by index: pictures in kolbrix's own palette layout (indexed, 256
//     entries) read by their indices 1 to 15, 0 and 255 transparent, and
//     their palette entries 0 to 15 are the new PAL: a palette edit. Other
//     pictures are read by colour against those colours.
//
// Where both hold, the one that changes fewer pixels of the set is taken,
// and on a tie the one by colour (which changes no PAL byte); so a picture
// that shows exactly what the set shows leaves all three files as they
// were, and a palette edit in kolbrix's layout goes into the PAL. Where a
// colour is the colour of two set colours (or black, without alpha, could
// be transparent), the pixel keeps the number that the set has there, else
// takes the lowest (transparent, for black).
#ifndef SPRITESET_READING_H
#define SPRITESET_READING_H

#include "picture.h"
#include "spriteset.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A picture with the name that errors give it.
struct NAMEDPICTURE {
    std::string name;
    PICTURE picture;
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
// above give; on failure returns false with a one-line reason in
// error (naming the picture and, for a pixel, its place and value).
bool pictures_to_blocks(const std::vector<SHOWNPICTURE> &pictures, const SPRITESETFILES *base,
                        std::vector<BLOCKCOLOURS> &blocks, std::vector<unsigned char> &pal, int &colours_changed,
                        std::string &error);
// The same for pictures as read.
bool pictures_to_blocks(const std::vector<NAMEDPICTURE> &pictures, const SPRITESETFILES *base,
                        std::vector<BLOCKCOLOURS> &blocks, std::vector<unsigned char> &pal, int &colours_changed,
                        std::string &error);

// The 256 pictures that kolbrix writes for blocks, in memory: its 256-entry
// palette (the PAL's colours times 4, the other entries black) and index
// 255 for blank pixels.
std::vector<NAMEDPICTURE> kolbrix_pictures(const std::vector<BLOCKCOLOURS> &blocks, const std::vector<unsigned char> &pal);

#endif
