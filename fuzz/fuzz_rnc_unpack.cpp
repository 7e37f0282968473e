// libFuzzer harness: the RNC decoders over arbitrary streams. No crash, no
// read outside the input, an allocation bounded by the 256 MiB limit. The
// first bytes of an input may be a header or anything; when the packed CRC
// does not fit, the harness fixes it, so that the decoders themselves see
// the damaged bytes.
#include "rnc.h"
#include "rnc_kinds.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<unsigned char> stream(data, data + size);
    RNCHEADER header;
    if (size >= rnc_header_size && rnc_read_header(stream.data(), stream.size(), header) == rnc_ok) {
        // Keep the output small enough for the fuzzer; fit the packed CRC.
        if (header.unpacked_length > (1u << 20))
            stream[4] = stream[5] = 0;
        std::size_t const packed = std::min<std::size_t>(header.packed_length, size - rnc_header_size);
        std::uint16_t const crc = rnc_crc(stream.data() + rnc_header_size, packed);
        stream[8] = static_cast<unsigned char>(packed >> 24), stream[9] = static_cast<unsigned char>(packed >> 16);
        stream[10] = static_cast<unsigned char>(packed >> 8), stream[11] = static_cast<unsigned char>(packed);
        stream[14] = static_cast<unsigned char>(crc >> 8), stream[15] = static_cast<unsigned char>(crc);
    }
    std::vector<unsigned char> out;
    int const result = rnc_unpack(stream.data(), stream.size(), 0, header, out);
    if (result == rnc_ok && out.size() != header.unpacked_length)
        std::abort();
    // The search of a whole file finds the same streams as the one-off
    // look, and checks them, in its window, as the full unpack does.
    RNCSEARCH const search(stream.data(), stream.size());
    for (std::size_t at = 0; at + rnc_header_size <= stream.size() && at < 64; ++at) {
        RNCHEADER found, again;
        bool const there = search.stream_at(at, found);
        if (there != rnc_stream_at(stream.data(), stream.size(), at, again))
            std::abort();
        if (!there || found.unpacked_length > (1u << 20))
            continue;
        std::vector<unsigned char> whole;
        int full = rnc_unpack(stream.data(), stream.size(), at, again, whole);
        // A keyed stream, refused without its key, is decoded with any key
        // for its codes: the check tells their fault, or that it is keyed.
        if (full == rnc_keyed) {
            full = rnc_unpack_keyed(stream.data(), stream.size(), at, again, whole, 0);
            if (full == rnc_ok || full == rnc_wrong_key)
                full = rnc_keyed;
        }
        if (rnc_check_stream(stream.data(), stream.size(), at, found) != full)
            std::abort();
    }
    // A keyed stream with a key made of its first bytes: the walk of its
    // literals meets the same faults as the decoder, and the output its CRC.
    if (result == rnc_keyed) {
        RNCHEADER keyed;
        std::vector<unsigned char> with_key;
        int const unkeyed = rnc_unpack_keyed(stream.data(), stream.size(), 0, keyed, with_key, data[4] << 8 | data[5]);
        if (unkeyed == rnc_keyed || (unkeyed == rnc_ok && with_key.size() != header.unpacked_length))
            std::abort();
    }
    if (result == rnc_ok && !header.old) {
        // What decodes also decodes in place with its measured leeway.
        long const leeway = rnc_measure_leeway(stream.data() + rnc_header_size, header.packed_length, header.method,
                                               header.unpacked_length);
        if (leeway < 0)
            std::abort();
        if (leeway <= 255) {
            RNCHEADER in_place = header;
            in_place.leeway = static_cast<std::uint8_t>(leeway);
            std::vector<unsigned char> buffer(header.unpacked_length + in_place.leeway);
            if (buffer.size() >= header.packed_length) {
                std::copy(stream.begin() + rnc_header_size, stream.begin() + rnc_header_size + header.packed_length,
                          buffer.end() - header.packed_length);
                if (rnc_unpack_in_place(buffer, in_place) != rnc_ok ||
                    !std::equal(out.begin(), out.end(), buffer.begin()))
                    std::abort();
            }
        }
    }
    return 0;
}
