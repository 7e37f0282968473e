// RNC streams inside a bigger file (a cartridge or disk image): listing
// them, and writing a new stream in the place of an old one, with the Mega
// Drive header checksum set again. What kolbrix-rnc's list and replace do,
// and what the page does with a container, so that both give the same
// bytes.
#ifndef RNC_CONTAINER_H
#define RNC_CONTAINER_H

#include "rnc.h"
#include "rnc_kinds.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One stream a listing found: its offset, its header, and what its check
// found: rnc_ok, rnc_unpacked_crc, rnc_check_stopped (not decoded: the
// budget ran out) or another fault of the codes ("bad data").
struct RNCLISTED {
    std::size_t offset = 0;
    RNCHEADER header;
    int verdict = rnc_ok;
};

// The word list prints for a verdict: "ok", "bad unpacked crc", "not
// decoded", "bad data".
const char *rnc_verdict_word(int verdict);

// What a listing decodes to check unpacked CRCs, unless it checks all: up to
// 16 MiB and four times the file's size of output in all, the streams in
// order. A file's headers may claim far more than it holds, and decoding
// all of that would take time in proportion to the claims rather than to
// the file.
std::uint64_t rnc_list_budget(std::size_t file_size);

// Every stream in file whose header is plausible and whose packed CRC
// matches, in order of offset, each checked within the budget (or wholly,
// with check_all). tell, when given, is called now and then with the bytes
// searched of the file's size. left_undecoded gets the output that the
// streams not decoded would have had beyond what was decoded of them.
std::vector<RNCLISTED> rnc_list_streams(const unsigned char *file, std::size_t size, bool check_all,
                                        std::uint64_t &left_undecoded, const RNCPROGRESS *progress = nullptr);

// The Mega Drive ROM header: "SEGA" at 0x100; the checksum, big-endian at
// 0x18E, is the sum of the big-endian words from 0x200 to the ROM's end as
// the header gives it (the last address, at 0x1A4), or to the end of the
// file when that lies past it; a lone last byte is the high byte of a word
// whose low byte is 0.
inline constexpr std::size_t md_checksum_at = 0x18E;
bool is_mega_drive_rom(const std::vector<unsigned char> &rom);
std::uint16_t mega_drive_checksum(const std::vector<unsigned char> &rom);

// The leeway a whole stream (header and packed bytes) needs to be unpacked
// in place: the header's, or where that shows its most (255), the measured
// one; -1 when the stream does not decode.
long rnc_stream_leeway(const std::vector<unsigned char> &stream);

// The most leeway a header holds. A stream that needs more may overwrite its
// own packed bytes where a game unpacks it in place.
inline constexpr long rnc_header_leeway_max = 255;

// The free space after the stream whose bytes are container[offset, offset
// + place): the run of one fill byte (all 0x00 or all 0xFF) that starts
// right behind it, ending before the next stream that list would show
// (none may start inside the stream's own bytes either, else there is no
// free space), at the file's end, and, on a Mega Drive ROM, before the
// header at 0x100 to 0x1FF. Its length; fill gets the byte.
std::size_t rnc_free_space_after(const std::vector<unsigned char> &container, std::size_t offset, std::size_t place,
                                 unsigned char &fill);

// A replacement's outcome, for its report or its refusal.
enum rnc_replace_result {
    rnc_replaced = 0,
    rnc_replace_past_end,     // the offset lies past the container's end
    rnc_replace_too_large,    // plain is larger than a stream unpacks to
    rnc_replace_bad_stream,   // no whole, good stream at the offset (unpacked_result says why)
    rnc_replace_pack_failed,  // the packer's own check failed
    rnc_replace_no_room,      // the new stream is larger than the old one's bytes (and the free space allowed)
    rnc_replace_covers_checksum,  // the place holds a Mega Drive ROM's checksum, and it is to be set
    rnc_replace_needs_leeway,     // the new stream needs more leeway than its header holds, and that was not allowed
};

// What a replacement may do.
struct RNCREPLACEOPTIONS {
    int method = 0;               // 0: the method of the stream there; 1, 2, or rnc_method_old
    bool checksum = true;         // set a Mega Drive ROM's checksum again
    bool allow_leeway = false;    // write a stream that needs more leeway than its header holds
    bool use_free_space = false;  // let the stream grow into the free space after it
    int key = rnc_no_key;         // the key of a keyed stream there (0 to 0xFFFF)
};

struct RNCREPLACED {
    int old_method = 0, method = 0;
    int unpacked_result = rnc_ok;  // the old stream's, for rnc_replace_bad_stream
    std::size_t place = 0;         // the old stream's bytes: header and packed ones
    std::size_t packed_size = 0;   // the new stream's (with no room: the default level's)
    bool best = false;             // packed at the hardest level, since the default's stream did not fit
    std::size_t default_size = 0;  // the default level's stream
    std::size_t best_size = 0;     // the hardest level's, where it was tried (0: not)
    std::size_t other_size = 0;    // with no room: the other method's stream (0: that failed too)
    long leeway = 0;               // what the new stream needs to unpack in place (-1: unknown, or old)
    std::size_t free_bytes = 0;    // the free space after the old stream (rnc_free_space_after)
    unsigned char fill = 0;        // and its byte
    std::size_t free_used = 0;     // of it, taken by the new stream
    bool rom = false, checksum_set = false;
    std::uint16_t old_sum = 0, new_sum = 0;
};

// Writes plain, packed with options.method (0: the method of the stream
// there; rnc_method_old: the old method 1), in the place of the stream at
// offset of container, when the new stream fits in the old one's bytes
// (with options.use_free_space, in those and the free space after them);
// packed at the default level first, and at the hardest (rnc_pack_best)
// only when that does not fit (the old method has but one level). The old
// one's bytes behind it become zeros. A keyed stream is read with
// options.key, and refused without it; the new stream is of the old one's
// kind (keyed with that key, locked when it was), unless it is old, which
// has neither. A stream that needs more leeway than its header holds is
// refused unless options.allow_leeway; an old stream has no leeway field,
// and is not measured. On a Mega Drive ROM the checksum is set again,
// unless options.checksum is false (then done.new_sum is what it would be).
// rnc_replaced, or why not, with container as it was. kolbrix-rnc replace
// and the page's container both decide here, so that they write the same
// bytes.
int rnc_replace_stream(std::vector<unsigned char> &container, std::size_t offset, const unsigned char *plain,
                       std::size_t plain_size, const RNCREPLACEOPTIONS &options, RNCREPLACED &done);

#endif
