// RNC ProPack packers. Both parse the input optimally for the cost of
// their codes: method 1 with the code lengths of Huffman tables fitted to
// each chunk (parsed again with the tables of the parse before), method 2
// with its fixed codes. Every stream made is decoded again and compared
// with the input before it is returned.
#include "rnc.h"
#include "rnc_pack_methods.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

void put_be32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The whole stream, at the default level or the hardest.
std::vector<unsigned char> pack_stream(const unsigned char *data, std::size_t size, int method,
                                       const RNCPROGRESS *progress, bool best)
{
    if ((method != 1 && method != 2) || size > rnc_max_unpacked)
        return {};
    std::size_t chunks = 0;
    // The packed bytes, behind room for the header. Where memory runs out
    // with threads (each of which takes a stack and an allocator of its
    // own), it is done again on this thread alone, which makes the same.
    auto pack_with = [&](bool threads) {
        return method == 1 ? rnc_packing::pack_method1(data, size, chunks, progress, threads, best)
                           : rnc_packing::pack_method2(data, size, chunks, progress, threads, best);
    };
    std::vector<unsigned char> stream;
    try {
        stream = pack_with(true);
    } catch (const std::bad_alloc &) {
        stream = pack_with(false);
    }
    const unsigned char *const packed = stream.data() + rnc_header_size;
    std::size_t const packed_size = stream.size() - rnc_header_size;
    // The one decoding of the packed bytes: the leeway they need, and what
    // they give, which must be the input.
    std::vector<unsigned char> check;
    long const leeway = rnc_measure_leeway(packed, packed_size, method, static_cast<std::uint32_t>(size), &check);
    if (leeway < 0 || check.size() != size || (size > 0 && std::memcmp(check.data(), data, size) != 0))
        return {};
    stream[0] = 'R';
    stream[1] = 'N';
    stream[2] = 'C';
    stream[3] = static_cast<unsigned char>(method);
    put_be32(&stream[4], static_cast<std::uint32_t>(size));
    put_be32(&stream[8], static_cast<std::uint32_t>(packed_size));
    std::uint16_t const unpacked_crc = rnc_crc(data, size), packed_crc = rnc_crc(packed, packed_size);
    stream[12] = static_cast<unsigned char>(unpacked_crc >> 8);
    stream[13] = static_cast<unsigned char>(unpacked_crc);
    stream[14] = static_cast<unsigned char>(packed_crc >> 8);
    stream[15] = static_cast<unsigned char>(packed_crc);
    stream[16] = static_cast<unsigned char>(std::min(leeway, 255L));
    stream[17] = static_cast<unsigned char>(chunks % 256);  // as the original packer stores it

    // The header read back as a decoder reads it.
    RNCHEADER header;
    if (rnc_read_header(stream.data(), stream.size(), header) != rnc_ok || header.unpacked_length != size ||
        header.packed_length != packed_size || header.packed_crc != packed_crc)
        return {};
    return stream;
}

}  // namespace

std::vector<unsigned char> rnc_pack(const unsigned char *data, std::size_t size, int method,
                                    const RNCPROGRESS *progress)
{
    return pack_stream(data, size, method, progress, false);
}

std::vector<unsigned char> rnc_pack_best(const unsigned char *data, std::size_t size, int method,
                                         const RNCPROGRESS *progress)
{
    return pack_stream(data, size, method, progress, true);
}
