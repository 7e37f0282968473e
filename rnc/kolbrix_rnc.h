// kolbrix-rnc: RNC ProPack streams unpacked, packed and found in a file.
#ifndef KOLBRIX_RNC_H
#define KOLBRIX_RNC_H

// The whole program: kolbrix-rnc unpack|pack|list ... Returns the exit status.
int run_rnc(int argc, char **argv);

#endif
