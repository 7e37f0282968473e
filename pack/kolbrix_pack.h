// kolbrix-pack: edited sprite block pictures back into the sprite set of a
// VG Map graphic, the inverse of kolbrix. It reads the 256 pictures (or one
// overview sheet) and makes the sprite index, RAW and PAL files that kolbrix
// turns back into those same pictures, changing nothing of an existing set
// that the pictures do not change.
#ifndef KOLBRIX_PACK_H
#define KOLBRIX_PACK_H

// The whole program: kolbrix-pack [options] <indexfile> <rawfile> <palfile>.
// Returns the exit status.
int run_pack(int argc, char **argv);

#endif
