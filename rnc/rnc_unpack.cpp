// RNC ProPack: the header, the CRC, and the two decoders.
#include "rnc.h"
#include "rnc_kinds.h"

#include "commn.h"
#include "whole_file.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// CRC-16/ARC tables for sixteen bytes a step ("slicing by 16"): table k
// gives what a byte does to the register when k more bytes follow it.
constexpr std::size_t crc_slice = 16;
constexpr std::array<std::array<std::uint16_t, 256>, crc_slice> crc_tables = [] {
    std::array<std::array<std::uint16_t, 256>, crc_slice> tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ 0xA001 : value >> 1;
        tables[0][i] = static_cast<std::uint16_t>(value);
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (unsigned i = 0; i < 256; ++i) {
            unsigned const previous = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>(tables[0][previous & 0xFF] ^ (previous >> 8));
        }
    return tables;
}();
constexpr const std::array<std::uint16_t, 256> &crc_table = crc_tables[0];

// The CRC register crc carried on through size bytes of data: sixteen
// bytes a step (the register meets the first two), the rest one at a time.
std::uint16_t crc_tables_from(unsigned crc, const unsigned char *data, std::size_t size)
{
    std::size_t i = 0;
    for (; i + crc_slice <= size; i += crc_slice) {
        unsigned next = crc_tables[crc_slice - 1][(crc ^ data[i]) & 0xFF] ^
                        crc_tables[crc_slice - 2][((crc >> 8) ^ data[i + 1]) & 0xFF];
        for (std::size_t k = 2; k < crc_slice; ++k)
            next ^= crc_tables[crc_slice - 1 - k][data[i + k]];
        crc = next;
    }
    for (; i < size; ++i)
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return static_cast<std::uint16_t>(crc);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Where the processor multiplies without carries (PCLMULQDQ), the data is
// folded 64 bytes a step into four 16-byte blocks, and what is left goes
// through the tables. A block stands for a polynomial of degree below 128,
// bit 0 of its first byte the highest term, as the CRC reads it: the
// message keeps its remainder when a block A that stands d bits before
// another is replaced by A x^d, added to that one. A x^d = A_hi x^(64+d) +
// A_lo x^d, each half multiplied by that power modulo the polynomial (of
// 16 bits, so the products stay inside a block). Multiplying bit-reversed
// halves gives a product one place short, made up by one power less in
// the constant. The folded block is then simply 16 bytes of the message.
namespace crc_fold {

// x^n modulo x^16 + x^15 + x^2 + 1, bit-reversed into the top of 64 bits.
constexpr std::uint64_t power(unsigned n)
{
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & 0x10000u) != 0)
            r ^= 0x18005u;
    }
    std::uint64_t reversed = 0;
    for (unsigned d = 0; d < 16; ++d)
        if ((r >> d & 1u) != 0)
            reversed |= std::uint64_t{1} << (63 - d);
    return reversed;
}

// The multipliers of a block's halves, to move it 64 and 16 bytes on.
constexpr std::uint64_t by_64_low = power(575), by_64_high = power(511);
constexpr std::uint64_t by_16_low = power(191), by_16_high = power(127);

[[gnu::target("pclmul,sse2")]] inline __m128i fold(__m128i block, __m128i constants, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                                       _mm_clmulepi64_si128(block, constants, 0x11)),
                         next);
}

// The register crc carried through size (at least 64) bytes: the folded
// blocks, and the bytes after them, through tables.
[[gnu::target("pclmul,sse2")]] std::uint16_t crc(unsigned crc, const unsigned char *data, std::size_t size)
{
    auto load = [](const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    __m128i const by_64 = _mm_set_epi64x(static_cast<long long>(by_64_high), static_cast<long long>(by_64_low));
    __m128i const by_16 = _mm_set_epi64x(static_cast<long long>(by_16_high), static_cast<long long>(by_16_low));
    // The register counts as added to the first two bytes.
    __m128i block0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i block1 = load(data + 16);
    __m128i block2 = load(data + 32);
    __m128i block3 = load(data + 48);
    std::size_t i = 64;
    for (; i + 64 <= size; i += 64) {
        block0 = fold(block0, by_64, load(data + i));
        block1 = fold(block1, by_64, load(data + i + 16));
        block2 = fold(block2, by_64, load(data + i + 32));
        block3 = fold(block3, by_64, load(data + i + 48));
    }
    __m128i const block = fold(fold(fold(block0, by_16, block1), by_16, block2), by_16, block3);
    std::array<unsigned char, 16> bytes{};
    _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes.data()), block);
    std::uint16_t result = crc_tables_from(0, bytes.data(), bytes.size());
    return crc_tables_from(result, data + i, size - i);
}

}  // namespace crc_fold
#endif

// The CRC register crc carried on through size bytes of data, by the
// fastest means this processor has.
std::uint16_t crc_from(unsigned crc, const unsigned char *data, std::size_t size)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Asked of the processor itself, once: the compiler's own check
    // (__builtin_cpu_supports) would survey every feature at each start.
    static bool const multiplies = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0;
    }();
    if (size >= 64 && multiplies)
        return crc_fold::crc(crc, data, size);
#endif
    return crc_tables_from(crc, data, size);
}

// The same one byte at a time: the definition, for the tests.
std::uint16_t crc_bytewise(unsigned crc, const unsigned char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return static_cast<std::uint16_t>(crc);
}

std::uint32_t be32(const unsigned char *p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint16_t be16(const unsigned char *p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Where the decoders report their progress: after each output event, the
// output written and the packed bytes read so far. The plain decoder
// ignores it; the leeway measure keeps the largest difference. For method
// 1 the bytes read are counted as the original packer counted them for the
// leeway it stores: after a literal run up to the last literal, after a
// match up to the end of the word that holds the next bit. That gives the
// stored leeway of every one of 4768 real streams.
struct no_watch {
    void progress(std::size_t, std::size_t) {}
    void chunk(std::size_t) {}
};
// Telling the output done at each chunk, for a progress line.
struct progress_watch {
    const RNCPROGRESS *tell;
    std::size_t total;
    void progress(std::size_t, std::size_t) {}
    void chunk(std::size_t done) const { tell->tell(tell->context, done, total); }
};
// Unpacking in place: the packed bytes start at `start` of the buffer that
// the output fills from its beginning; output past the packed bytes read
// would overwrite some not read yet.
struct in_place_watch {
    std::size_t start;
    bool overrun = false;
    void chunk(std::size_t) {}
    void progress(std::size_t out, std::size_t in)
    {
        if (out > start + in)
            overrun = true;
    }
};
// Counting the chunks of a stream.
struct chunk_watch {
    long chunks = 0;
    void progress(std::size_t, std::size_t) {}
    void chunk(std::size_t) { ++chunks; }
};
struct leeway_watch {
    long largest = 0;
    void chunk(std::size_t) {}
    void progress(std::size_t out, std::size_t in)
    {
        largest = std::max(largest, static_cast<long>(out) - static_cast<long>(in));
    }
};

// ---------------------------------------------------------------------------
// Method 1.

// Bits low first from 16-bit little-endian words, with one word of
// look-ahead: the next word is loaded as soon as fewer than 16 bits are
// left. Literal bytes start where the look-ahead word was read from; after
// them, the look-ahead word is dropped and the word behind the literals
// loaded in its place. Bytes past the end of the packed data read as 0, so
// that a stream cut short ends with a fault rather than a read outside it.
struct word_bits {
    const unsigned char *data;
    std::size_t size;
    std::size_t pos = 0;  // the next byte to fetch
    std::uint32_t bits = 0;
    int count = 0;

    unsigned byte_at(std::size_t at) const { return at < size ? data[at] : 0u; }
    void load()
    {
        unsigned const word = pos + 1 < size ? static_cast<unsigned>(data[pos] | data[pos + 1] << 8)
                                             : (byte_at(pos) | byte_at(pos + 1) << 8);
        bits |= word << count;
        count += 16;
        pos += 2;
    }
    void start()
    {
        load();
    }
    unsigned take(int n)
    {
        unsigned const value = bits & ((1u << n) - 1);
        bits >>= n;
        count -= n;
        if (count < 16)
            load();
        return value;
    }
    unsigned peek(int n) const { return bits & ((1u << n) - 1); }
    void skip(int n) { take(n); }
    // Past the data by more than the look-ahead: the stream has run out.
    bool overrun() const { return pos > size + 4; }
};

// A Huffman table of up to 16 symbols, codes canonical and stored
// bit-reversed. Decoded through a table indexed by the next bits.
struct huffman_table {
    static constexpr int fast_bits = 9;
    std::array<std::uint8_t, 16> lengths{};
    int symbols = 0;
    int longest = 0;
    // fast[i] = symbol << 4 | length, or 0xFF for "longer than fast_bits"
    // or no code; index: the next fast_bits bits as read (low first).
    std::array<std::uint16_t, 1 << fast_bits> fast{};
    std::array<std::uint16_t, 16> codes{};  // reversed code of each symbol

    bool read(word_bits &in)
    {
        symbols = static_cast<int>(in.take(5));
        if (symbols > 16)
            return false;
        lengths.fill(0);
        longest = 0;
        for (int s = 0; s < symbols; ++s) {
            lengths[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(in.take(4));
            longest = std::max(longest, static_cast<int>(lengths[static_cast<std::size_t>(s)]));
        }
        // Canonical codes: by length, then symbol; a code set that
        // overflows its lengths is no table.
        std::uint32_t code = 0;
        fast.fill(0xFFFF);
        for (int length = 1; length <= 16; ++length) {
            for (int s = 0; s < symbols; ++s) {
                if (lengths[static_cast<std::size_t>(s)] != length)
                    continue;
                if (code >= (1u << length))
                    return false;
                std::uint32_t reversed = 0;
                for (int b = 0; b < length; ++b)
                    reversed |= ((code >> b) & 1u) << (length - 1 - b);
                codes[static_cast<std::size_t>(s)] = static_cast<std::uint16_t>(reversed);
                if (length <= fast_bits)
                    for (std::uint32_t i = reversed; i < (1u << fast_bits); i += 1u << length)
                        fast[i] = static_cast<std::uint16_t>(s << 4 | length);
                ++code;
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for a code the table does not hold.
    int decode(word_bits &in) const
    {
        std::uint16_t const entry = fast[in.peek(fast_bits)];
        if (entry != 0xFFFF) {
            in.skip(entry & 15);
            return entry >> 4;
        }
        for (int s = 0; s < symbols; ++s) {
            int const length = lengths[static_cast<std::size_t>(s)];
            if (length > fast_bits && in.peek(length) == codes[static_cast<std::size_t>(s)]) {
                in.skip(length);
                return s;
            }
        }
        return -1;
    }
};

// The value of a symbol: 0 and 1 as they are, else 2^(s-1) and s-1 more bits.
inline std::uint32_t symbol_value(int s, word_bits &in)
{
    if (s < 2)
        return static_cast<std::uint32_t>(s);
    return (1u << (s - 1)) | in.take(s - 1);
}

// Where the decoders put the output. flat_output: a buffer of the whole
// output (in place, the packed bytes may lie within it). window_output:
// only the last 128 KiB, more than the farthest match of either method
// reaches back, with the CRC taken as the bytes go by: a stream is checked
// in little memory, whatever its header claims.
struct flat_output {
    unsigned char *data;
    std::size_t length;
    std::size_t done = 0;
    // Bytes past length that may be written over (0 in place, where the
    // packed bytes not read yet may lie there).
    std::size_t spare = 0;

    // memmove: unpacking in place, the output may run into the packed
    // bytes that it has read.
    void literals(const unsigned char *from, std::size_t count)
    {
        if (spare > 0)
            std::memcpy(data + done, from, count);
        else
            std::memmove(data + done, from, count);
        done += count;
    }
    void literal(unsigned char byte) { data[done++] = byte; }
    // A match. The copy may overlap what it writes: from 16 (or 8) bytes
    // back or more, 16 (or 8) bytes a step still read only bytes already
    // written; one byte back is that byte repeated; else byte by byte.
    // With room to spare behind the output, the last step of eight may
    // write past the match (what it leaves there is written over later).
    [[gnu::always_inline]] void match(std::size_t distance, std::size_t count)
    {
        unsigned char *to = data + done;
        const unsigned char *source = to - distance;
        done += count;
        std::size_t i = 0;
        if (distance >= 8 && spare >= 8) {
            for (; i < count; i += 8)
                std::memcpy(to + i, source + i, 8);
            return;
        }
        if (distance == 1 && count >= 16) {
            std::memset(to, *source, count);
            return;
        }
        if (distance >= 16)
            for (; i + 16 <= count; i += 16)
                std::memcpy(to + i, source + i, 16);
        if (distance >= 8)
            for (; i + 8 <= count; i += 8)
                std::memcpy(to + i, source + i, 8);
        for (; i < count; ++i)
            to[i] = source[i];
    }
    // With room behind the output: a literal (the byte at literal) or a
    // match of at most 8 bytes from 8 or more back, as one copy of eight
    // with no branch on which it is; what it writes past the event is
    // written over later. False for any other match.
    [[gnu::always_inline]] bool short_event(bool is_literal, const unsigned char *literal, std::size_t distance,
                                            std::size_t count, int &result)
    {
        bool const wide = is_literal | ((distance >= 8) & (distance <= done));
        if (!wide)
            return false;
        result = rnc_ok;
        if (count > length - done) {
            result = rnc_output_long;
            return true;
        }
        unsigned char *const to = data + done;
        std::uint64_t eight = 0;
        std::memcpy(&eight, is_literal ? literal : to - distance, 8);
        std::memcpy(to, &eight, 8);
        done += count;
        return true;
    }
};

// Room behind an output of its own, for flat_output's copies that run over.
constexpr std::size_t output_spare = 8;

struct window_output {
    static constexpr std::size_t size = std::size_t{1} << 17;
    std::vector<unsigned char> ring = std::vector<unsigned char>(size);
    std::size_t length;
    std::size_t done = 0;
    unsigned crc = 0;

    explicit window_output(std::size_t output_length) : length(output_length) {}
    void put(unsigned char byte)
    {
        ring[done & (size - 1)] = byte;
        crc = crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
        ++done;
    }
    void literals(const unsigned char *from, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            put(from[i]);
    }
    void literal(unsigned char byte) { put(byte); }
    void match(std::size_t distance, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            put(ring[(done - distance) & (size - 1)]);
    }
};

// A match of length bytes from distance back, checked against the output
// so far and the length left. Inlined into the decoders' loops (as a call,
// the output's place could not stay in a register), as is the copy.
template <class Output>
[[gnu::always_inline]] inline int copy_match(Output &out, std::size_t distance, std::size_t length)
{
    if (distance > out.done)
        return rnc_bad_distance;
    if (length > out.length - out.done)
        return rnc_output_long;
    out.match(distance, length);
    return rnc_ok;
}

template <class Output, class Watch>
int unpack_method1(const unsigned char *packed, std::size_t packed_length, Output &out, Watch &watch)
{
    word_bits in{packed, packed_length};
    in.start();
    in.skip(2);  // flags of encrypted streams
    huffman_table runs, distances, lengths;
    // Chunks until the output is whole, however many: the header's count
    // is only the number modulo 256.
    while (out.done < out.length) {
        if (in.overrun())
            return rnc_output_short;
        watch.chunk(out.done);
        if (!runs.read(in) || !distances.read(in) || !lengths.read(in))
            return rnc_bad_code;
        unsigned const steps = in.take(16);
        for (unsigned step = 0; step < steps; ++step) {
            int const run_symbol = runs.decode(in);
            if (run_symbol < 0)
                return rnc_bad_code;
            std::uint32_t const run = symbol_value(run_symbol, in);
            if (run > 0) {
                // The literals stand where the look-ahead word was read.
                std::size_t const from = in.pos - 2;
                if (run > out.length - out.done)
                    return rnc_output_long;
                if (from + run > packed_length)
                    return rnc_output_short;
                out.literals(packed + from, run);
                in.pos = from + run;
                watch.progress(out.done, in.pos);  // up to the last literal
                in.count -= 16;
                in.bits &= (1u << in.count) - 1;
                in.load();
            }
            if (step + 1 == steps)
                break;
            int const distance_symbol = distances.decode(in);
            if (distance_symbol < 0)
                return rnc_bad_code;
            std::size_t const distance = symbol_value(distance_symbol, in) + 1;
            int const length_symbol = lengths.decode(in);
            if (length_symbol < 0)
                return rnc_bad_code;
            std::size_t const length = symbol_value(length_symbol, in) + 2;
            if (int const copied = copy_match(out, distance, length); copied != rnc_ok)
                return copied;
            // The packed bytes read: up to the end of the word that holds
            // the next bit (the look-ahead word only once the current word
            // is used up).
            watch.progress(out.done, in.count > 16 ? in.pos - 2 : in.pos);
            if (in.overrun())
                return rnc_output_short;
        }
    }
    return rnc_ok;
}

// ---------------------------------------------------------------------------
// Method 2.

// Bits high first from single bytes, a new bit byte taken from the stream
// when a bit is needed and the last is used up; literal and offset bytes
// come from the stream at its current place, between the bit bytes.
//
// The codes of a method 2 event up to its first byte, decoded at once from
// the next 11 bits: a literal, a match (length, high part of the offset),
// a literal run (its k), or 1 1 1 1 (the m byte follows, then the offset).
// The codes and the offset's high part are one run of bits with no byte
// between them.
enum class m2_kind : std::uint8_t { literal, match, run, long_match };
struct m2_code {
    std::uint8_t bits = 0;  // bits used
    m2_kind kind = m2_kind::literal;
    std::uint8_t length = 0;  // a match's length (a literal's 1), or a run's k
    std::uint8_t high = 0;    // the offset's high part
};
constexpr int m2_code_bits = 11;
constexpr int m2_high_bits = 6;

// The event (or with offset_only, just an offset's high part) that the top
// bits of index start with.
constexpr m2_code m2_decode_code(unsigned index, int index_bits, bool offset_only)
{
    int used = 0;
    auto bit = [&] { return index >> (index_bits - 1 - used++) & 1u; };
    auto offset_high = [&]() -> std::uint8_t {
        unsigned high = 0;
        if (bit() != 0) {
            unsigned const x = bit();
            if (bit() != 0) {
                unsigned const y = bit();
                high = bit() != 0 ? 4 + 2 * x + y : 8 + 4 * x + 2 * y + bit();
            } else {
                high = x != 0 ? 1 : 2 + bit();
            }
        }
        return static_cast<std::uint8_t>(high);
    };
    m2_code code;
    if (offset_only) {
        code.high = offset_high();
    } else if (bit() == 0) {
        code.kind = m2_kind::literal;
        code.length = 1;
    } else if (bit() == 0) {
        unsigned const a = bit();
        if (bit() == 0) {
            code.kind = m2_kind::match;
            code.length = static_cast<std::uint8_t>(4 + a);
            code.high = offset_high();
        } else {
            unsigned const length = 2 * (3 + a) + bit();
            if (length == 9) {
                unsigned k = 0;
                for (int b = 0; b < 4; ++b)
                    k = k << 1 | bit();
                code.kind = m2_kind::run;
                code.length = static_cast<std::uint8_t>(k);
            } else {
                code.kind = m2_kind::match;
                code.length = static_cast<std::uint8_t>(length);
                code.high = offset_high();
            }
        }
    } else if (bit() == 0) {
        code.kind = m2_kind::match;
        code.length = 2;
    } else if (bit() == 0) {
        code.kind = m2_kind::match;
        code.length = 3;
        code.high = offset_high();
    } else {
        code.kind = m2_kind::long_match;
    }
    code.bits = static_cast<std::uint8_t>(used);
    return code;
}

template <int Bits, bool OffsetOnly>
constexpr std::array<m2_code, 1 << Bits> m2_table = [] {
    std::array<m2_code, 1 << Bits> table{};
    for (unsigned index = 0; index < table.size(); ++index)
        table[index] = m2_decode_code(index, Bits, OffsetOnly);
    return table;
}();
constexpr const auto &m2_codes = m2_table<m2_code_bits, false>;
constexpr const auto &m2_highs = m2_table<m2_high_bits, true>;

// Up to 11 bits at once: what is left of the bit byte, then the two bytes
// at pos, which are the next bit bytes as long as no byte is read before
// their bits are needed. An event reads at most m2_event_bytes ahead of
// pos (10 for a literal copied as eight bytes); for the last bytes of the
// stream, data is a copy of them with zeros behind, and base where that
// copy starts in the stream.
constexpr std::size_t m2_event_bytes = 16;
struct m2_bits {
    const unsigned char *data;
    std::size_t pos = 0;
    std::size_t base = 0;
    std::uint32_t bits = 0;  // the bit byte in the low count bits; those above are stale
    int count = 0;

    std::size_t read() const { return base + pos; }  // bytes of the stream read
    std::uint32_t window() const { return bits << 16 | std::uint32_t{data[pos]} << 8 | data[pos + 1]; }
    // The next n bits of the window w.
    unsigned peek(std::uint32_t w, int n) const
    {
        return static_cast<unsigned>(w >> (count + 16 - n)) & ((1u << n) - 1);
    }
    // Uses n bits of w: the bytes of it that they reach have become bit
    // bytes, the last of them the current one.
    void use(std::uint32_t w, int n)
    {
        int const left = count + 16 - n;
        int const unread = left >> 3;  // of the two bytes, those not reached
        pos += static_cast<std::size_t>(2 - unread);
        count = left & 7;
        bits = w >> (8 * unread);
    }
    unsigned take(int n)
    {
        std::uint32_t const w = window();
        unsigned const value = peek(w, n);
        use(w, n);
        return value;
    }
    unsigned byte() { return data[pos++]; }
    // The offset: the high part in bits, then the low byte.
    std::size_t offset()
    {
        std::uint32_t const w = window();
        m2_code const code = m2_highs[peek(w, m2_high_bits)];
        use(w, code.bits);
        return std::size_t{code.high} * 256 + byte() + 1;
    }
};

template <class Output, class Watch>
int unpack_method2(const unsigned char *packed, std::size_t packed_length, Output &out, Watch &watch)
{
    std::array<unsigned char, 2 * m2_event_bytes> tail{};
    m2_bits in{packed};
    // Events that start m2_event_bytes before limit need no check of their
    // bytes; in the copy of the last bytes, each is checked.
    std::size_t limit = packed_length;
    auto to_tail = [&tail, packed, packed_length](m2_bits &bits, std::size_t &end) {
        std::size_t const left = packed_length - std::min(packed_length, bits.pos);
        std::copy_n(packed + bits.pos, std::min(left, m2_event_bytes), tail.begin());
        bits.base = bits.pos;
        bits.pos = 0;
        bits.data = tail.data();
        end = 0;
    };
    if (packed_length < m2_event_bytes)
        to_tail(in, limit);
    in.take(2);  // flags of encrypted streams
    while (true) {
        if (in.pos + m2_event_bytes > limit) {
            if (in.data == packed)
                to_tail(in, limit);
            // Read past the end: bytes there count as 0, and the stream has run out.
            if (in.read() > packed_length)
                return rnc_output_short;
        }
        std::uint32_t const w = in.window();
        m2_code const code = m2_codes[in.peek(w, m2_code_bits)];
        in.use(w, code.bits);
        std::size_t length = code.length;
        std::size_t offset = 0;
        if constexpr (std::is_same_v<Output, flat_output>) {
            // Literals and short matches, nine events in ten, without a
            // branch between them (on the spare room, the same for every
            // event).
            if (code.kind <= m2_kind::match && out.spare >= 8) {
                offset = std::size_t{code.high} * 256 + in.byte() + 1;  // (for a literal, unused)
                int put = rnc_ok;
                if (out.short_event(code.kind == m2_kind::literal, in.data + in.pos - 1, offset, length, put)) {
                    if (put != rnc_ok)
                        return put;
                    watch.progress(out.done, in.read());
                    continue;
                }
                if (int const copied = copy_match(out, offset, length); copied != rnc_ok)
                    return copied;
                watch.progress(out.done, in.read());
                continue;
            }
        }
        if (code.kind == m2_kind::literal) {
            if (out.done == out.length)
                return rnc_output_long;
            // From the stream itself (the key's walk wants its place); a
            // literal past the end is a stream run out.
            std::size_t const at = in.read();
            if (at >= packed_length)
                return rnc_output_short;
            out.literals(packed + at, 1);
            ++in.pos;
            watch.progress(out.done, in.read());
            continue;
        }
        if (code.kind == m2_kind::match) {
            offset = std::size_t{code.high} * 256 + in.byte() + 1;
        } else if (code.kind == m2_kind::run) {  // 12 + 4k literals
            std::size_t const run = 12 + 4 * length;
            std::size_t const from = in.read();
            if (run > out.length - out.done)
                return rnc_output_long;
            if (from + run > packed_length)
                return rnc_output_short;
            // From the stream itself, also where the bits come from the
            // copy of its last bytes.
            out.literals(packed + from, run);
            in.pos += run;
            watch.progress(out.done, in.read());
            continue;
        } else {
            length = in.byte() + 8;
            if (length == 8) {  // no match: the end of a chunk, then 0 for the end of the stream
                watch.chunk(out.done);
                if (in.take(1) == 0)
                    return out.done == out.length ? rnc_ok : rnc_output_short;
                continue;
            }
            offset = in.offset();
        }
        if (int const copied = copy_match(out, offset, length); copied != rnc_ok)
            return copied;
        watch.progress(out.done, in.read());
        continue;
    }
}

template <class Output, class Watch>
int unpack_packed(const unsigned char *packed, std::size_t packed_length, int method, Output &out, Watch &watch)
{
    return method == 1 ? unpack_method1(packed, packed_length, out, watch)
                       : unpack_method2(packed, packed_length, out, watch);
}

// Where each literal byte stands in the packed bytes, with no output
// kept: what keying a stream changes. Each literal event (a run of one or
// more of method 1, a literal or a run of method 2) takes the key's low
// byte and then turns the key right by one bit.
struct key_walk {
    const unsigned char *base;
    unsigned char *target;
    std::size_t length;
    std::size_t done = 0;
    unsigned key;

    void literals(const unsigned char *from, std::size_t count)
    {
        std::size_t const at = static_cast<std::size_t>(from - base);
        auto const low = static_cast<unsigned char>(key);
        for (std::size_t i = 0; i < count; ++i)
            target[at + i] ^= low;
        done += count;
        key = (key >> 1 | key << 15) & 0xFFFFu;
    }
    void match(std::size_t, std::size_t count) { done += count; }
};

template <class Watch>
int unpack_packed(const unsigned char *packed, std::size_t packed_length, int method, unsigned char *out,
                  std::size_t out_length, Watch &watch, std::size_t spare = 0)
{
    flat_output flat{out, out_length, 0, spare};
    return unpack_packed(packed, packed_length, method, flat, watch);
}

}  // namespace

std::uint16_t rnc_crc(const unsigned char *data, std::size_t size)
{
    return crc_from(0, data, size);
}

std::uint16_t rnc_crc_bytewise(const unsigned char *data, std::size_t size)
{
    return crc_bytewise(0, data, size);
}

const char *rnc_result_text(int result)
{
    switch (result) {
    case rnc_ok: return "ok";
    case rnc_no_signature: return "no RNC stream there (no signature)";
    case rnc_unknown_method: return "unknown packing method";
    case rnc_too_large: return "unpacked length above 256 MiB";
    case rnc_packed_past_end: return "packed length runs past the end of the file";
    case rnc_packed_crc: return "the packed data does not match its CRC";
    case rnc_bad_code: return "a code that the tables do not hold";
    case rnc_bad_distance: return "a match from before the start of the output";
    case rnc_output_long: return "the codes make more output than the header says";
    case rnc_output_short: return "the packed data ends before the output is complete";
    case rnc_unpacked_crc: return "the unpacked data does not match its CRC";
    case rnc_in_place_overrun: return "unpacking in place would overwrite packed data not read yet";
    case rnc_check_stopped: return "the stream was not decoded to its end";
    case rnc_keyed: return "the stream is keyed: its key is needed";
    case rnc_wrong_key: return "the unpacked data does not match its CRC: is the key right?";
    case rnc_left_over: return "the packed data has bytes or bits left when the output is complete";
    default: return "unknown fault";
    }
}

int rnc_read_header(const unsigned char *data, std::size_t size, RNCHEADER &header)
{
    if (size < rnc_header_size || rnc_compressed_buf(data) == 0)
        return rnc_no_signature;
    header.method = data[3];
    header.unpacked_length = be32(data + 4);
    header.packed_length = be32(data + 8);
    header.unpacked_crc = be16(data + 12);
    header.packed_crc = be16(data + 14);
    header.leeway = data[16];
    header.chunks = data[17];
    // The flags are the first two bits of the stream: bits 0 and 1 of its
    // first byte for method 1 (read low first), bits 7 and 6 for method 2.
    header.old = false;
    header.locked = header.keyed = false;
    if (size > rnc_header_size && header.packed_length > 0) {
        unsigned const first = data[rnc_header_size];
        header.locked = (first & (data[3] == 2 ? 0x80u : 0x01u)) != 0;
        header.keyed = (first & (data[3] == 2 ? 0x40u : 0x02u)) != 0;
    }
    return header.method == 1 || header.method == 2 ? rnc_ok : rnc_unknown_method;
}

bool rnc_stream_at(const unsigned char *file, std::size_t size, std::size_t offset, RNCHEADER &header)
{
    if (offset <= size && rnc_read_header(file + offset, size - offset, header) == rnc_ok &&
        header.unpacked_length <= rnc_max_unpacked && header.packed_length <= size - offset - rnc_header_size &&
        rnc_crc(file + offset + rnc_header_size, header.packed_length) == header.packed_crc)
        return true;
    return rnc_old_stream_at(file, size, offset, header);
}

namespace {

// A linear map of the 16-bit CRC register: column i is the image of bit i.
using crc_map = std::array<std::uint16_t, 16>;

std::uint16_t apply_map(const crc_map &map, unsigned value)
{
    unsigned result = 0;
    for (unsigned i = 0; i < 16; ++i)
        if ((value >> i & 1u) != 0)
            result ^= map[i];
    return static_cast<std::uint16_t>(result);
}

// What 2^k zero bytes do to the register, for k = 0 to 63: since the CRC
// of a zero byte is T[r & 0xFF] ^ (r >> 8), linear in r, feeding n zero
// bytes is the product of the maps of the bits of n.
const std::array<crc_map, 64> &zero_byte_maps()
{
    static const std::array<crc_map, 64> maps = [] {
        std::array<crc_map, 64> out{};
        for (unsigned i = 0; i < 16; ++i) {
            unsigned const r = 1u << i;
            out[0][i] = static_cast<std::uint16_t>(crc_table[r & 0xFF] ^ (r >> 8));
        }
        for (std::size_t k = 1; k < out.size(); ++k)
            for (unsigned i = 0; i < 16; ++i)
                out[k][i] = apply_map(out[k - 1], apply_map(out[k - 1], 1u << i));
        return out;
    }();
    return maps;
}

// The register r after count zero bytes.
std::uint16_t after_zero_bytes(std::uint16_t r, std::size_t count)
{
    const auto &maps = zero_byte_maps();
    for (std::size_t k = 0; count != 0 && r != 0; ++k, count >>= 1)
        if ((count & 1) != 0)
            r = apply_map(maps[k], r);
    return r;
}

}  // namespace

RNCSEARCH::RNCSEARCH(const unsigned char *file, std::size_t size)
    : file_(file), size_(size), prefix_crcs_(size / step + 1)
{
    std::uint16_t crc = 0;
    for (std::size_t k = 1; k < prefix_crcs_.size(); ++k) {
        crc = crc_from(crc, file + (k - 1) * step, step);
        prefix_crcs_[k] = crc;
    }
}

std::uint16_t RNCSEARCH::crc_up_to(std::size_t end) const
{
    std::size_t const k = end / step;
    return crc_from(prefix_crcs_[k], file_ + k * step, end - k * step);
}

std::uint16_t RNCSEARCH::crc_of(std::size_t begin, std::size_t end) const
{
    // The register after the whole beginning is that after file[0, begin)
    // carried through as many zero bytes, plus the CRC of the stretch alone.
    return static_cast<std::uint16_t>(crc_up_to(end) ^ after_zero_bytes(crc_up_to(begin), end - begin));
}

bool RNCSEARCH::stream_at(std::size_t offset, RNCHEADER &header) const
{
    if (offset <= size_ && rnc_read_header(file_ + offset, size_ - offset, header) == rnc_ok &&
        header.unpacked_length <= rnc_max_unpacked && header.packed_length <= size_ - offset - rnc_header_size &&
        crc_of(offset + rnc_header_size, offset + rnc_header_size + header.packed_length) == header.packed_crc)
        return true;
    return rnc_old_stream_at(file_, size_, offset, header, this);
}

int rnc_check_stream(const unsigned char *file, std::size_t size, std::size_t offset, const RNCHEADER &header)
{
    std::size_t decoded = 0;
    return rnc_check_stream_within(file, size, offset, header, header.unpacked_length, decoded);
}

int rnc_check_stream_within(const unsigned char *file, std::size_t size, std::size_t offset, const RNCHEADER &header,
                            std::size_t limit, std::size_t &decoded)
{
    decoded = 0;
    if (header.old) {
        // As rnc_unpack tells it: with room for a newer stream there, a
        // fault is that one's packed CRC.
        int const result = rnc_old_check_within(file, size, offset, header, limit, decoded);
        if (result != rnc_ok && result != rnc_check_stopped && offset <= size &&
            size - offset >= rnc_header_size && header.packed_length <= size - offset - rnc_header_size)
            return rnc_packed_crc;
        return result;
    }
    if (offset > size || header.packed_length > size - offset || size - offset - header.packed_length < rnc_header_size)
        return rnc_packed_past_end;
    // Decoded as a stream of at most limit bytes: the codes are the same,
    // only the output ends sooner.
    bool const whole = limit >= header.unpacked_length;
    window_output window(whole ? header.unpacked_length : limit);
    no_watch watch;
    int const result =
        unpack_packed(file + offset + rnc_header_size, header.packed_length, header.method, window, watch);
    decoded = window.done;
    if (!whole)  // only a fault in the codes before the limit is certain
        return result == rnc_bad_code || result == rnc_bad_distance || result == rnc_output_short ? result
                                                                                                 : rnc_check_stopped;
    if (result != rnc_ok)
        return result;
    // Without the key the literals, so the output's CRC, are not known.
    if (header.keyed)
        return rnc_keyed;
    return window.crc == header.unpacked_crc ? rnc_ok : rnc_unpacked_crc;
}

int rnc_unpack(const unsigned char *file, std::size_t size, std::size_t offset, RNCHEADER &header,
               std::vector<unsigned char> &out, const RNCPROGRESS *progress)
{
    return rnc_unpack_keyed(file, size, offset, header, out, rnc_no_key, progress);
}

int rnc_unpack_keyed(const unsigned char *file, std::size_t size, std::size_t offset, RNCHEADER &header,
                     std::vector<unsigned char> &out, int key, const RNCPROGRESS *progress)
{
    out.clear();
    if (offset > size)
        return rnc_no_signature;
    std::size_t const available = size - offset;
    if (rnc_old_stream_at(file, size, offset, header)) {
        int const result = rnc_old_unpack(file, size, offset, header, out);
        // Room for a newer stream, whose packed CRC does not match: that
        // is the likelier fault than an old stream gone bad.
        if (result != rnc_ok && available >= rnc_header_size && header.packed_length <= available - rnc_header_size) {
            rnc_read_header(file + offset, available, header);
            return rnc_packed_crc;
        }
        return result;
    }
    if (int const result = rnc_read_header(file + offset, available, header); result != rnc_ok)
        return result;
    if (header.unpacked_length > rnc_max_unpacked)
        return rnc_too_large;
    if (header.packed_length > available - rnc_header_size)
        return rnc_packed_past_end;
    const unsigned char *packed = file + offset + rnc_header_size;
    if (rnc_crc(packed, header.packed_length) != header.packed_crc)
        return rnc_packed_crc;
    // A keyed stream is decoded from a copy with its literals unkeyed.
    std::vector<unsigned char> unkeyed;
    if (header.keyed) {
        if (key < 0 || key > 0xFFFF)
            return rnc_keyed;
        unkeyed.assign(packed, packed + header.packed_length);
        if (int const walked = rnc_apply_key(packed, header.packed_length, header.method, header.unpacked_length,
                                             static_cast<std::uint16_t>(key), unkeyed.data());
            walked != rnc_ok)
            return walked;
        packed = unkeyed.data();
    }
    std::size_t const length = header.unpacked_length;
    reserve_large(out, length + output_spare);
    out.resize(length + output_spare);
    int result = rnc_ok;
    if (progress != nullptr) {
        progress_watch watch{progress, length};
        result = unpack_packed(packed, header.packed_length, header.method, out.data(), length, watch, output_spare);
    } else {
        no_watch watch;
        result = unpack_packed(packed, header.packed_length, header.method, out.data(), length, watch, output_spare);
    }
    out.resize(length);
    if (result != rnc_ok) {
        out.clear();
        return result;
    }
    if (rnc_crc(out.data(), out.size()) == header.unpacked_crc)
        return rnc_ok;
    return header.keyed ? rnc_wrong_key : rnc_unpacked_crc;
}

int rnc_unpack_in_place(std::vector<unsigned char> &buffer, const RNCHEADER &header)
{
    std::size_t const size = std::size_t{header.unpacked_length} + header.leeway;
    if (header.unpacked_length > rnc_max_unpacked || buffer.size() != size || header.packed_length > size)
        return rnc_packed_past_end;
    std::size_t const start = size - header.packed_length;
    if (rnc_crc(buffer.data() + start, header.packed_length) != header.packed_crc)
        return rnc_packed_crc;
    in_place_watch watch{start};
    int const result = unpack_packed(buffer.data() + start, header.packed_length, header.method, buffer.data(),
                                     header.unpacked_length, watch);
    if (watch.overrun)
        return rnc_in_place_overrun;
    if (result != rnc_ok)
        return result;
    return rnc_crc(buffer.data(), header.unpacked_length) == header.unpacked_crc ? rnc_ok : rnc_unpacked_crc;
}

long rnc_measure_leeway(const unsigned char *packed, std::size_t packed_length, int method,
                        std::uint32_t unpacked_length, std::vector<unsigned char> *output)
{
    if (unpacked_length > rnc_max_unpacked)
        return -1;
    std::vector<unsigned char> own;
    std::vector<unsigned char> &out = output != nullptr ? *output : own;
    reserve_large(out, std::size_t{unpacked_length} + output_spare);
    out.assign(std::size_t{unpacked_length} + output_spare, 0);
    leeway_watch watch;
    int const result = unpack_packed(packed, packed_length, method, out.data(), unpacked_length, watch, output_spare);
    out.resize(unpacked_length);
    if (result != rnc_ok)
        return -1;
    long const beyond = watch.largest - (static_cast<long>(unpacked_length) - static_cast<long>(packed_length));
    return std::max(beyond, 0L);
}

int rnc_apply_key(const unsigned char *packed, std::size_t packed_length, int method, std::uint32_t unpacked_length,
                  std::uint16_t key, unsigned char *target)
{
    if (method != 1 && method != 2)
        return rnc_unknown_method;
    key_walk walk{packed, target, unpacked_length, 0, key};
    no_watch watch;
    return unpack_packed(packed, packed_length, method, walk, watch);
}

long rnc_count_chunks(const unsigned char *packed, std::size_t packed_length, int method, std::uint32_t unpacked_length)
{
    if (unpacked_length > rnc_max_unpacked)
        return -1;
    window_output window(unpacked_length);
    chunk_watch watch;
    return unpack_packed(packed, packed_length, method, window, watch) == rnc_ok ? watch.chunks : -1;
}
