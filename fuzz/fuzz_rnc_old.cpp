// libFuzzer harness: the old method 1's decoder over arbitrary streams. The
// input is the unpacked length less one (two bytes, big-endian) and the
// packed bytes; the harness puts the 12-byte header before them. No crash,
// no read or write outside the input and the output, the checks within a
// limit agreeing with the whole decode, and what decodes packs again by
// the old packer to a stream that decodes to the same.
#include "rnc.h"
#include "rnc_kinds.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    std::size_t const unpacked = (std::size_t{data[0]} << 8 | data[1]) + 1;
    std::size_t const packed = size - 2;
    std::vector<unsigned char> file = {'R', 'N', 'C', 1};
    for (std::size_t value : {unpacked, packed})
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(static_cast<unsigned char>(value >> shift));
    file.insert(file.end(), data + 2, data + size);
    RNCHEADER header;
    bool const old = rnc_old_stream_at(file.data(), file.size(), 0, header);
    // Only the anchor bit decides here: no room behind for a newer stream.
    if (old != ((file.back() & 0x80) != 0))
        std::abort();
    std::vector<unsigned char> out;
    RNCHEADER read;
    int const result = rnc_unpack(file.data(), file.size(), 0, read, out);
    if (!old) {
        if (result == rnc_ok)
            std::abort();
        return 0;
    }
    if (!read.old || (result == rnc_ok) != (out.size() == unpacked))
        std::abort();
    // The check in a window gives what the whole decode gives, and within a
    // limit stops there or meets the same fault before it.
    std::size_t decoded = 0;
    if (rnc_old_check_within(file.data(), file.size(), 0, header, unpacked, decoded) != result)
        std::abort();
    std::size_t const limit = unpacked / 2;
    int const part = rnc_old_check_within(file.data(), file.size(), 0, header, limit, decoded);
    if (part != rnc_check_stopped && part != result)
        std::abort();
    if (part == rnc_check_stopped && (decoded < limit || decoded > unpacked))
        std::abort();
    // In a container, behind other bytes and before some.
    std::vector<unsigned char> container(5, 0x52);
    container.insert(container.end(), file.begin(), file.end());
    container.insert(container.end(), 3, 0);
    std::vector<unsigned char> again;
    RNCHEADER there;
    if (rnc_unpack(container.data(), container.size(), 5, there, again) != result || again != out)
        std::abort();
    if (result == rnc_ok) {
        std::vector<unsigned char> const stream = rnc_pack_old(out.data(), out.size());
        if (!stream.empty()) {
            std::vector<unsigned char> back;
            RNCHEADER repacked;
            if (rnc_unpack(stream.data(), stream.size(), 0, repacked, back) != rnc_ok || back != out)
                std::abort();
        }
    }
    return 0;
}
