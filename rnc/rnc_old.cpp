// The old method 1: telling it from the newer method 1, and its decoder.
// The packed bytes are read from the last towards the first, bits high
// first from single bytes, with literal bytes taken from the same place
// between them; the output is written from its end towards its start.
#include "rnc_kinds.h"

#include <array>

namespace {

std::uint32_t be32_at(const unsigned char *p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The packed bytes from their end backwards. A read past their start
// gives 0 and marks the reader spent: the decoder checks that after every
// step, so it never reads outside the stream and stops soon.
struct backward_bits {
    const unsigned char *data;
    std::size_t pos;  // the next byte read is data[pos - 1]
    unsigned acc = 0;
    int count = 0;    // bits of acc not read yet
    bool spent = false;

    unsigned fetch()
    {
        if (pos == 0) {
            spent = true;
            return 0;
        }
        return data[--pos];
    }
    unsigned bit()
    {
        if (count == 0) {
            acc = fetch();
            count = 8;
        }
        --count;
        return acc >> count & 1u;
    }
    unsigned bits(int width)
    {
        unsigned value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 1 | bit();
        return value;
    }
};

// The whole output, or only the last 8 KiB written (a match reaches at
// most 5415 bytes above the byte it writes) for a check in little memory.
struct whole_store {
    unsigned char *data;
    void put(std::size_t at, unsigned char byte) { data[at] = byte; }
    unsigned char get(std::size_t at) const { return data[at]; }
};
struct window_store {
    static constexpr std::size_t size = 8192;
    std::array<unsigned char, size> ring{};
    void put(std::size_t at, unsigned char byte) { ring[at & (size - 1)] = byte; }
    unsigned char get(std::size_t at) const { return ring[at & (size - 1)]; }
};

// Decodes packed (packed_length bytes) to length bytes, stopping with
// rnc_check_stopped once limit bytes are written. Every position is
// checked before it is written or read: literals and matches within the
// output, match sources within what is written.
template <class Store>
int decode_old(const unsigned char *packed, std::size_t packed_length, std::size_t length, Store &out,
               std::size_t limit, std::size_t &decoded)
{
    decoded = 0;
    backward_bits in{packed, packed_length};
    // The anchor: the lowest set bit of bits 0 to 6 marks where the data
    // bits above it end. (0x80 holds none; 0 is no stream, and never gets
    // here, since detection wants bit 7 set.)
    unsigned const anchor = in.fetch();
    for (int i = 0; i < 7; ++i)
        if ((anchor >> i & 1u) != 0) {
            in.acc = anchor >> (i + 1);
            in.count = 7 - i;
            break;
        }
    std::size_t cur = length;  // out[cur, length) is written
    while (true) {
        // The literal run: 0, 1, then stages of (width, base).
        std::size_t run = 0;
        if (in.bit() != 0) {
            run = 1;
            if (in.bit() != 0) {
                static constexpr std::array<int, 4> widths{2, 2, 3, 10}, bases{2, 5, 8, 15};
                for (std::size_t k = 0; k < widths.size(); ++k) {
                    unsigned const v = in.bits(widths[k]);
                    if (k + 1 == widths.size() || v != (1u << widths[k]) - 1) {
                        run = static_cast<std::size_t>(bases[k]) + v;
                        break;
                    }
                }
            }
        }
        if (in.spent)
            return rnc_output_short;
        if (run > cur)
            return rnc_output_long;
        for (std::size_t i = 0; i < run; ++i)
            out.put(--cur, static_cast<unsigned char>(in.fetch()));
        if (in.spent)
            return rnc_output_short;
        decoded = length - cur;
        if (cur == 0)
            break;
        if (decoded >= limit)
            return rnc_check_stopped;
        // The match: its length, then its distance code.
        int selector = 0;
        while (selector < 4 && in.bit() != 0)
            ++selector;
        static constexpr std::array<int, 5> length_widths{0, 0, 1, 2, 10}, length_bases{2, 3, 4, 6, 10};
        std::size_t const count = static_cast<std::size_t>(length_bases[static_cast<std::size_t>(selector)]) +
                                  in.bits(length_widths[static_cast<std::size_t>(selector)]);
        std::size_t d = 0;
        if (count == 2)
            d = in.bit() != 0 ? 64 + in.bits(9) : in.bits(6);
        else if (in.bit() == 0)
            d = 32 + in.bits(8);
        else
            d = in.bit() != 0 ? 288 + in.bits(12) : in.bits(5);
        if (in.spent)
            return rnc_output_short;
        std::size_t const distance = d == 0 ? 1 : d + count - 1;
        if (count > cur)
            return rnc_output_long;
        if (distance > length - cur)
            return rnc_bad_distance;
        for (std::size_t i = 0; i < count; ++i) {
            --cur;
            out.put(cur, out.get(cur + distance));
        }
        decoded = length - cur;
    }
    // Every packed byte and bit used, as every real stream and the packer
    // have it.
    return in.pos == 0 && in.count == 0 ? rnc_ok : rnc_left_over;
}

// Whether the packed bytes can code as much output as the header says: a
// step takes 22 bits at least (an empty run, a match of 1033 bytes from
// near), the first run of up to 1038 literals aside.
bool codable(const RNCHEADER &header)
{
    return header.unpacked_length <= (std::uint64_t{header.packed_length} * 8 / 22 + 2) * 1038;
}

}  // namespace

bool rnc_old_stream_at(const unsigned char *file, std::size_t size, std::size_t offset, RNCHEADER &header,
                       const RNCSEARCH *crc)
{
    if (offset > size || size - offset < rnc_old_header_size)
        return false;
    const unsigned char *at = file + offset;
    std::size_t const available = size - offset;
    if (at[0] != 'R' || at[1] != 'N' || at[2] != 'C' || at[3] != 1)
        return false;
    std::uint32_t const unpacked = be32_at(at + 4), packed = be32_at(at + 8);
    if (unpacked == 0 || packed == 0 || unpacked > rnc_max_unpacked || packed > available - rnc_old_header_size)
        return false;
    // The first bit read opens the first literal run, which must hold one.
    if ((at[rnc_old_header_size + packed - 1] & 0x80) == 0)
        return false;
    // A newer stream whose packed CRC matches is one.
    if (available >= rnc_header_size && packed <= available - rnc_header_size) {
        std::uint16_t const stored = static_cast<std::uint16_t>(at[14] << 8 | at[15]);
        std::size_t const begin = offset + rnc_header_size, end = begin + packed;
        std::uint16_t const actual = crc != nullptr ? crc->crc_of(begin, end) : rnc_crc(file + begin, packed);
        if (actual == stored)
            return false;
    }
    header = RNCHEADER{};
    header.method = 1;
    header.old = true;
    header.unpacked_length = unpacked;
    header.packed_length = packed;
    return true;
}

int rnc_old_unpack(const unsigned char *file, std::size_t size, std::size_t offset, const RNCHEADER &header,
                   std::vector<unsigned char> &out)
{
    out.clear();
    if (offset > size || header.packed_length > size - offset ||
        size - offset - header.packed_length < rnc_old_header_size || header.unpacked_length > rnc_max_unpacked)
        return rnc_packed_past_end;
    // A header that claims more than its packed bytes can code gets no
    // allocation.
    if (!codable(header))
        return rnc_output_short;
    out.resize(header.unpacked_length);
    whole_store store{out.data()};
    std::size_t decoded = 0;
    int const result = decode_old(file + offset + rnc_old_header_size, header.packed_length, out.size(), store,
                                  out.size(), decoded);
    if (result != rnc_ok)
        out.clear();
    return result;
}

int rnc_old_check_within(const unsigned char *file, std::size_t size, std::size_t offset, const RNCHEADER &header,
                         std::size_t limit, std::size_t &decoded)
{
    decoded = 0;
    if (offset > size || header.packed_length > size - offset ||
        size - offset - header.packed_length < rnc_old_header_size)
        return rnc_packed_past_end;
    if (!codable(header))  // as rnc_old_unpack tells it
        return rnc_output_short;
    window_store store;
    int const result = decode_old(file + offset + rnc_old_header_size, header.packed_length,
                                  header.unpacked_length, store, limit, decoded);
    if (result == rnc_check_stopped || limit >= header.unpacked_length)
        return result;
    // Stopped short: only a fault in the codes before the limit is certain.
    return result == rnc_bad_distance || result == rnc_output_short || result == rnc_output_long ? result
                                                                                                 : rnc_check_stopped;
}
