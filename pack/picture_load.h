// Reading one of the 256 pictures: a small whole file, in as few system
// calls as a run of 256 of them allows.
#ifndef KOLBRIX_PACK_PICTURE_LOAD_H
#define KOLBRIX_PACK_PICTURE_LOAD_H

#include <cstddef>
#include <vector>

// The whole file at path into content, with load_whole_file's results: 0
// read; 1 cannot be opened; 2 not a regular file (never opened then), or
// larger than max_size or 2 GiB; 3 a read failed or gave another size than
// the file's status (a file that changed meanwhile).
int load_picture_file(const char *path, std::vector<unsigned char> &content, std::size_t max_size);

#endif
