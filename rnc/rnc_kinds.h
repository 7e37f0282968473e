// The other kinds of RNC stream: the old method 1 (a 12-byte header and a
// bit stream read backwards from its end, with fixed codes) and keyed
// streams (literal bytes packed with a 16-bit key, either method).
#ifndef RNC_KINDS_H
#define RNC_KINDS_H

#include "rnc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The old header: "RNC" 1, the unpacked and the packed length (big-endian).
inline constexpr std::size_t rnc_old_header_size = 12;
// What pack and replace take for the old method 1 (the header says 1).
inline constexpr int rnc_method_old = 3;
// No key given.
inline constexpr int rnc_no_key = -1;

// Whether the bytes at offset of file are taken for an old stream: "RNC" 1,
// both lengths non-zero, the unpacked one within the limit, the packed
// bytes within the file, the first bit read (bit 7 of the last packed
// byte) set, and no newer stream there (too short for one, or its packed
// CRC does not match). Fills header (old set) when they are. crc, when
// given, works out CRCs of the file's stretches.
bool rnc_old_stream_at(const unsigned char *file, std::size_t size, std::size_t offset, RNCHEADER &header,
                       const RNCSEARCH *crc = nullptr);

// Decodes the old stream at offset (as rnc_old_stream_at found it) into
// out, strictly: the output whole and every packed byte and bit used.
int rnc_old_unpack(const unsigned char *file, std::size_t size, std::size_t offset, const RNCHEADER &header,
                   std::vector<unsigned char> &out);

// The same without keeping the output, at most limit bytes of it decoded
// (decoded gets how many): as rnc_check_stream_within.
int rnc_old_check_within(const unsigned char *file, std::size_t size, std::size_t offset, const RNCHEADER &header,
                         std::size_t limit, std::size_t &decoded);

// rnc_unpack with a key (0 to 0xFFFF, or rnc_no_key) for keyed streams:
// without one a keyed stream gives rnc_keyed, with a wrong one
// rnc_wrong_key; unkeyed streams ignore it. Old streams are read too.
int rnc_unpack_keyed(const unsigned char *file, std::size_t size, std::size_t offset, RNCHEADER &header,
                     std::vector<unsigned char> &out, int key, const RNCPROGRESS *progress = nullptr);

// Walks packed bytes of method 1 or 2 as the decoder does and XORs each
// literal byte of target (a copy of them, packed_length bytes) with the
// key as keyed streams have it: keying and unkeying are the same. rnc_ok,
// or the fault that decoding the stream meets.
int rnc_apply_key(const unsigned char *packed, std::size_t packed_length, int method, std::uint32_t unpacked_length,
                  std::uint16_t key, unsigned char *target);

// A whole stream made with method 1 or 2 (rnc_pack's) given the flags:
// keyed with key (unless rnc_no_key), locked when locked. Empty when the
// result does not unpack to data.
std::vector<unsigned char> rnc_set_flags(std::vector<unsigned char> stream, int key, bool locked,
                                         const unsigned char *data, std::size_t size);

// A whole old stream for data: empty when data is empty, larger than the
// limit, or has a stretch the codes cannot reach over (more than 1038
// bytes with no repeat to code between them), or the result does not
// decode to data (a fault of the packer).
std::vector<unsigned char> rnc_pack_old(const unsigned char *data, std::size_t size);

// A stream of data by method 1, 2 or rnc_method_old, keyed with key
// (rnc_no_key for none; old streams take none) and locked if asked; with
// best, methods 1 and 2 at the packer's hardest level (rnc_pack_best; the
// old packer always parses for the fewest bits).
std::vector<unsigned char> rnc_pack_kind(const unsigned char *data, std::size_t size, int method, int key,
                                         bool locked = false, const RNCPROGRESS *progress = nullptr,
                                         bool best = false);

#endif
