// Keyed and locked streams made from rnc_pack's, and the one call that
// packs with any method.
#include "rnc_kinds.h"

#include <algorithm>

std::vector<unsigned char> rnc_set_flags(std::vector<unsigned char> stream, int key, bool locked,
                                         const unsigned char *data, std::size_t size)
{
    if (key < 0 && !locked)
        return stream;
    RNCHEADER header;
    if (key > 0xFFFF || rnc_read_header(stream.data(), stream.size(), header) != rnc_ok ||
        header.packed_length == 0 || header.packed_length > stream.size() - rnc_header_size)
        return {};
    unsigned char *const packed = stream.data() + rnc_header_size;
    // The key changes literal bytes only, so the codes walked in the
    // unkeyed stream stand as they are.
    if (key >= 0) {
        std::vector<unsigned char> const plain(packed, packed + header.packed_length);
        if (rnc_apply_key(plain.data(), plain.size(), header.method, header.unpacked_length,
                          static_cast<std::uint16_t>(key), packed) != rnc_ok)
            return {};
        packed[0] |= header.method == 2 ? 0x40 : 0x02;
    }
    if (locked)
        packed[0] |= header.method == 2 ? 0x80 : 0x01;
    std::uint16_t const crc = rnc_crc(packed, header.packed_length);
    stream[14] = static_cast<unsigned char>(crc >> 8);
    stream[15] = static_cast<unsigned char>(crc);
    // As rnc_pack does: decoded again before it is given out.
    std::vector<unsigned char> check;
    if (rnc_unpack_keyed(stream.data(), stream.size(), 0, header, check, key) != rnc_ok || check.size() != size ||
        !std::equal(check.begin(), check.end(), data))
        return {};
    return stream;
}

std::vector<unsigned char> rnc_pack_kind(const unsigned char *data, std::size_t size, int method, int key, bool locked,
                                         const RNCPROGRESS *progress, bool best)
{
    if (method == rnc_method_old)
        return key == rnc_no_key && !locked ? rnc_pack_old(data, size) : std::vector<unsigned char>{};
    std::vector<unsigned char> stream =
        best ? rnc_pack_best(data, size, method, progress) : rnc_pack(data, size, method, progress);
    if (stream.empty())
        return stream;
    return rnc_set_flags(std::move(stream), key, locked, data, size);
}
