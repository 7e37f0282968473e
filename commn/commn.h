// Common file and picture utilities of the Quorvane games utilities.
//
// Byte-order readers and writers for files and memory, file sizes, the
// palette loader with the RNC signature test, the 8- and 24-bit BMP
// writers, and small path and bit operations. No result depends on an
// earlier call (the 8-bit writer only remembers the last palette it
// converted, to save converting it again).
//
// Conventions: a short is an unsigned 16-bit number, a long a 32-bit number
// (signed where read, unsigned where written); sizes are signed 32-bit, -1
// meaning failure. Files are opened in binary mode. The file readers test
// neither for the end of the file nor for errors: a byte that cannot be read
// counts as -1, so a short read wholly past the end is 0xFEFF.
#ifndef COMMN_H
#define COMMN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Byte order: operation, width, byte order, medium.
void write_short_le_file(std::FILE *fp, std::uint16_t x);
void write_short_le_buf(unsigned char *buff, std::uint16_t x);
void write_long_le_file(std::FILE *fp, std::uint32_t x);
void write_long_le_buf(unsigned char *buff, std::uint32_t x);
std::int32_t read_long_le_file(std::FILE *fp);
std::int32_t read_long_le_buf(const unsigned char *buff);
std::uint16_t read_short_le_buf(const unsigned char *buff);
std::uint16_t read_short_le_file(std::FILE *fp);
std::int32_t read_long_be_buf(const unsigned char *buff);
std::uint16_t read_short_be_file(std::FILE *fp);
void write_short_be_buf(unsigned char *buff, std::uint16_t x);
void write_long_be_buf(unsigned char *buff, std::uint32_t x);

// Size in bytes of an open file, or -1 for a null file, one that is not a
// regular file, or one larger than a signed 32-bit number holds. The read
// position is left where it was.
std::int32_t file_length_opened(std::FILE *fp);

// Size in bytes of the file named path, or -1 when it cannot be opened, is
// not a regular file, or is larger than a signed 32-bit number holds.
std::int32_t file_length(const char *path);

// Loads nColors colours (red, green, blue; 0..63 each) from the PAL file
// fname into the first nColors * 3 bytes of palette.
// 0 loaded; 1 cannot open; 2 too short; 3 too short and RNC-packed.
int read_palette_rgb(unsigned char *palette, const char *fname, unsigned int nColors);

// 0 when the four bytes at buff do not start with "RNC"; otherwise the
// version byte, or 255 when that byte is 0.
int rnc_compressed_buf(const unsigned char *buff);

// The same test on the next four bytes of an open file (0 when fewer are
// left); the read position is left where it was.
int rnc_compressed_file(std::FILE *fp);

// Writes width x height colour numbers (rows from the top) as an 8-bit BMP
// picture with the 256-entry palette pal (3 bytes an entry; red, green and
// blue give the positions within an entry, mult scales every component).
// Ends the process with status 1 when the file cannot be created or written.
void write_bmp_idx(const char *fname, std::int32_t width, std::int32_t height,
                   const unsigned char *pal, const unsigned char *data,
                   std::int32_t red, std::int32_t green, std::int32_t blue,
                   std::int32_t mult);

// write_bmp_idx's picture, with the result of save_picture_file instead of
// an end on failure. Threads may call it at once: the palette it remembers
// is each thread's own.
int save_bmp_idx(const char *fname, std::int32_t width, std::int32_t height, const unsigned char *pal,
                 const unsigned char *data, std::int32_t red, std::int32_t green, std::int32_t blue,
                 std::int32_t mult);

// Writes width x height pixels of three bytes (blue, green, red; rows from
// the top) as a 24-bit BMP picture. Ends the process with status 1 when the
// file cannot be created or written.
void write_bmp_24b(const char *fname, std::int32_t width, std::int32_t height,
                   const unsigned char *data);

// The file-name part of a path: after the last '/', or when there is no '/'
// at all, after the last '\'. Points into pathname; null for null.
const char *filename_from_path(const char *pathname);

// Bit n of c (bit 0 the least significant); 0 for n outside 0..7.
int nth_bit(unsigned char c, std::int32_t n);

// Bit n of the big-endian 32-bit number in the four bytes at c (bit 0 the
// lowest bit of c[3]); 0 for n outside 0..31.
int nth_bit_fourbytes(const unsigned char *c, std::int32_t n);

#endif
