// Whole files, for the programs and the common module: what a name leads
// to (found without opening it), opening a file for writing without
// waiting on a pipe, reading a whole regular file in one read, and room
// for a large buffer.
#ifndef COMMN_WHOLE_FILE_H
#define COMMN_WHOLE_FILE_H

#include <cstddef>
#include <cstdio>
#include <vector>

// What a path names, found without opening it (opening a named pipe waits
// for its other end). none: nothing there (or it cannot be looked at);
// link: a symbolic link, only when follow_links is false; other: a folder,
// pipe, device or socket.
enum class file_kind { none, regular, link, other };
file_kind kind_of_file(const char *path, bool follow_links);

// Opens path for writing in binary mode, creating the file or replacing a
// regular one; null when that fails. A name that is itself a folder, pipe,
// device or socket is refused, and the open never waits (a link to a pipe
// with no reader fails at once). A link to a regular file is followed.
std::FILE *open_for_writing(const char *path);

// Reads the whole regular file at path into content, at most max_size
// bytes. 0 read; 1 cannot be opened; 2 not a regular file, or larger than
// max_size; 3 a read error.
int load_whole_file(const char *path, std::vector<unsigned char> &content, std::size_t max_size);

// Room for size bytes in content, taken before any of it is touched and,
// for a large buffer on a system that offers it (Linux), on large pages:
// a few faults of the kernel where 4 KiB pages cost one each. Holds no
// bytes afterwards; the caller fills it.
void reserve_large(std::vector<unsigned char> &content, std::size_t size);

#endif
