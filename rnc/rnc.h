// RNC ProPack streams: an 18-byte big-endian header, then the packed bytes
// of method 1 (LZ77 with three Huffman tables a chunk, bits read low first
// from 16-bit little-endian words) or method 2 (LZ77 with fixed codes, bits
// read high first from single bytes). Both methods interleave whole bytes
// (literals, offset bytes) with the bits.
#ifndef RNC_H
#define RNC_H

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::size_t rnc_header_size = 18;
// The largest unpacked length accepted, checked before anything is allocated.
inline constexpr std::uint32_t rnc_max_unpacked = 256u << 20;

struct RNCHEADER {
    int method = 0;                  // 1 or 2
    std::uint32_t unpacked_length = 0;
    std::uint32_t packed_length = 0;  // the bytes after the header
    std::uint16_t unpacked_crc = 0;
    std::uint16_t packed_crc = 0;
    std::uint8_t leeway = 0;
    std::uint8_t chunks = 0;          // the number of chunks modulo 256
    // The old method 1 (a 12-byte header, no CRCs, leeway or chunks;
    // method is 1), and the two flags at the start of a newer stream.
    bool old = false;
    bool locked = false;  // the packer's own tools should refuse it; games ignore it
    bool keyed = false;   // its literal bytes were packed with a 16-bit key
};

// Progress of long work, for a progress line: tell is called now and then
// with the bytes done (of the output, or of the input when packing) out of
// the total.
struct RNCPROGRESS {
    void (*tell)(void *context, std::size_t done, std::size_t total);
    void *context;
};

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR;
// folded with carry-less products where the processor has them, else
// sixteen bytes a step through tables. rnc_crc_bytewise is the plain
// byte-at-a-time form.
std::uint16_t rnc_crc(const unsigned char *data, std::size_t size);
std::uint16_t rnc_crc_bytewise(const unsigned char *data, std::size_t size);

// What unpacking found; rnc_ok is 0.
enum rnc_result {
    rnc_ok = 0,
    rnc_no_signature,       // no "RNC" there, or too few bytes for a header
    rnc_unknown_method,     // a method other than 1 and 2
    rnc_too_large,          // an unpacked length above rnc_max_unpacked
    rnc_packed_past_end,    // the packed length runs past the end of the file
    rnc_packed_crc,         // the packed bytes do not have their CRC
    rnc_bad_code,           // a code that the tables do not hold, or a bad table
    rnc_bad_distance,       // a match from before the start of the output
    rnc_output_long,        // the codes make more output than the header says
    rnc_output_short,       // the packed bytes end before the output is complete
    rnc_unpacked_crc,       // the output does not have its CRC
    rnc_in_place_overrun,   // in place, the output would overwrite packed bytes not read yet
    rnc_check_stopped,      // a check ended at its limit, before the end of the output
    rnc_keyed,              // a keyed stream, and no key given
    rnc_wrong_key,          // a keyed stream whose output with the key given does not have its CRC
    rnc_left_over,          // an old stream with bytes or bits left when its output is complete
};

// One line of text for a result ("the packed CRC does not match", ...).
const char *rnc_result_text(int result);

// Reads the header at the start of data (size bytes there): rnc_ok, or
// rnc_no_signature / rnc_unknown_method.
int rnc_read_header(const unsigned char *data, std::size_t size, RNCHEADER &header);

// Whether a stream stands at offset in file (size bytes): the signature, a
// method of 1 or 2, an unpacked length within the limit, packed bytes that
// fit the file and match their CRC. Fills header when it does. What list
// shows, and what a search of a file counts as a stream.
bool rnc_stream_at(const unsigned char *file, std::size_t size, std::size_t offset, RNCHEADER &header);

// Streams searched for in a whole file, in time close to its size however
// many headers it holds and whatever they claim: the CRC of any stretch
// follows from the CRCs of the file's beginnings (CRC-16/ARC is linear),
// kept every 16 bytes. The file must outlive the search.
class RNCSEARCH {
public:
    RNCSEARCH(const unsigned char *file, std::size_t size);
    // As rnc_stream_at.
    bool stream_at(std::size_t offset, RNCHEADER &header) const;
    // The CRC of the bytes from begin to end.
    std::uint16_t crc_of(std::size_t begin, std::size_t end) const;

private:
    std::uint16_t crc_up_to(std::size_t end) const;  // of file[0, end)

    static constexpr std::size_t step = 16;
    const unsigned char *file_;
    std::size_t size_;
    std::vector<std::uint16_t> prefix_crcs_;  // of file[0, step * k)
};

// Checks that the stream at offset (whose header stream_at has read)
// unpacks to its length and unpacked CRC, without holding its output:
// rnc_ok, or the fault as rnc_unpack gives it.
int rnc_check_stream(const unsigned char *file, std::size_t size, std::size_t offset, const RNCHEADER &header);

// rnc_check_stream with at most limit bytes of output decoded (decoded gets
// how many were): a stream that unpacks to more gives rnc_check_stopped,
// unless its codes fail before the limit (rnc_bad_code, rnc_bad_distance,
// rnc_output_short), which then stands as it would for the whole stream.
int rnc_check_stream_within(const unsigned char *file, std::size_t size, std::size_t offset, const RNCHEADER &header,
                            std::size_t limit, std::size_t &decoded);

// Unpacks the stream at offset in file (size bytes), checking the packed
// CRC before decoding and the unpacked CRC after. out holds the output
// only when the result is rnc_ok (or rnc_unpacked_crc, where it holds what
// was decoded).
int rnc_unpack(const unsigned char *file, std::size_t size, std::size_t offset, RNCHEADER &header,
               std::vector<unsigned char> &out, const RNCPROGRESS *progress = nullptr);

// Unpacks in place, as a game does: buffer holds unpacked_length + leeway
// bytes with the packed bytes (no header) at its end; the output fills it
// from the start. rnc_in_place_overrun when the output would reach packed
// bytes not yet read (a leeway too small), else as rnc_unpack.
int rnc_unpack_in_place(std::vector<unsigned char> &buffer, const RNCHEADER &header);

// The largest amount by which an unpack of the stream's packed bytes runs
// its output ahead of the packed bytes it has read, beyond the difference
// of the two lengths: the leeway that an in-place unpack needs (the packed
// bytes at the end of a buffer of unpacked + leeway bytes). -1 when the
// stream does not decode. output, when given, gets what they decode to.
long rnc_measure_leeway(const unsigned char *packed, std::size_t packed_length, int method,
                        std::uint32_t unpacked_length, std::vector<unsigned char> *output = nullptr);

// The number of chunks in a stream's packed bytes (the header holds it
// modulo 256), or -1 when they do not decode.
long rnc_count_chunks(const unsigned char *packed, std::size_t packed_length, int method, std::uint32_t unpacked_length);

// A whole stream (header and packed bytes) for data with method 1 or 2.
// The result is decoded again and compared with data before it is
// returned; empty when that fails, which would be a fault of the packer.
std::vector<unsigned char> rnc_pack(const unsigned char *data, std::size_t size, int method,
                                    const RNCPROGRESS *progress = nullptr);

// As rnc_pack, at the packer's hardest level: a deeper search, each chunk
// parsed again for as long as it gets smaller, and for method 1 the chunk
// lengths chosen; about 1.5 % smaller for method 1 and 0.5 % for method 2,
// in many times the time. The same stream on any number of cores.
std::vector<unsigned char> rnc_pack_best(const unsigned char *data, std::size_t size, int method,
                                         const RNCPROGRESS *progress = nullptr);

#endif
