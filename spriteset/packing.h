// Packing blocks of colour numbers into a sprite set's three files, the
// inverse of decoding: onto an existing set, everything the blocks do not
// change stays byte for byte as it was.
//
// Onto a base, an entry whose sub-tile already shows what the block shows
// stays as it is (entries out of range or past the data included, where
// the block is blank there); a changed one takes an identical stored
// sub-tile, or a new one appended behind the data, or, once the data
// reaches sub-tile 1798, a stored one that no entry uses any more. The RAW
// header, spare sub-tiles, and bytes past the index's 2048 entries and past
// the PAL's 48 all stay. A short index file is completed to 4096 bytes with
// the values kolbrix reads for its missing entries. A new set gets a RAW
// header of 118 zero bytes, sub-tile 0 empty, then the distinct sub-tiles
// in the order of their first use.
#ifndef SPRITESET_PACKING_H
#define SPRITESET_PACKING_H

#include "spriteset.h"

#include <string>
#include <vector>

// What a pack did, for the summary.
struct PACKREPORT {
    int blocks_changed = 0;
    int subtiles_kept = 0;      // entries left as they were
    int subtiles_reused = 0;    // changed entries that took a sub-tile already stored
    int subtiles_added = 0;     // sub-tiles stored anew
    int subtiles_stored = 0;    // sub-tiles in the RAW data afterwards (a ragged last one counts)
    int colours_changed = 0;    // PAL colours 0..15 that the pictures changed
};

// The three files for the 256 blocks: onto base (null for a new set). pal
// is the PAL file to write. False with the reason in error when the set
// would need more sub-tiles than kolbrix reads.
bool pack_sprite_set(const std::vector<BLOCKCOLOURS> &blocks, const SPRITESETFILES *base,
                     const std::vector<unsigned char> &pal, SPRITESETFILES &out, PACKREPORT &report,
                     std::string &error);

#endif
