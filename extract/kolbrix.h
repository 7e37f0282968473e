// kolbrix: sprite blocks of the VG Map graphic (Quorvane engine) as BMP
// pictures. The set's format and its decoder are in spriteset.h; here are
// the program's loaders and its whole run.
#ifndef KOLBRIX_H
#define KOLBRIX_H

#include <cstdint>
#include <vector>

// The inputs of the VG Map graphic's sprite set. Each loader prints its
// error message and returns the exit status for it, or 0 when loaded.
// RAW file: the data block behind the 118-byte header, as far as the decoder
// can reach, with four zero bytes behind it; datasize is the block's size.
int load_raw_file(const char *name, std::vector<unsigned char> &raw, std::int32_t &datasize);
// PAL file: 16 colours into a 256-entry palette whose other entries are black.
int load_pal_file(const char *name, std::vector<unsigned char> &palette);
// Sprite index file: 2048 big-endian entries, 0xFEFF for those past its end.
int load_index_file(const char *name, std::vector<std::int32_t> &look_up_table);

// The whole extraction: kolbrix <indexfile> <rawfile> <palfile>.
// Returns the exit status.
int run_extraction(int argc, char **argv);

#endif
