// Whether a picture that kolbrix is about to write is one of its inputs.
#ifndef KOLBRIX_PICTURE_CLASH_H
#define KOLBRIX_PICTURE_CLASH_H

#include <array>
#include <cstdint>
#include <string>

// The first picture of the run, in block order, whose name (prefix, then
// pic0000 .. pic0255 with .bmp or, with png, .png) leads to one of the
// inputs: the same file after following links, by any name or spelling the
// file system takes for it. block is -1 when there is none; input says
// which (0, 1, 2 in the order given).
struct PICTURECLASH {
    std::int32_t block = -1;
    std::size_t input = 0;
    std::string picture;
};

PICTURECLASH picture_over_input(const std::string &prefix, bool png, const std::array<const char *, 3> &inputs);

#endif
