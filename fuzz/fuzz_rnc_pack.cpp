// libFuzzer harness: the RNC packers over arbitrary data. The first byte
// chooses the method (its low bit) and the level (the next bit: the
// hardest); each must give a stream that unpacks to the same bytes, with
// the leeway it needs.
#include "rnc.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    int const method = data[0] % 2 + 1;
    bool const best = (data[0] & 2) != 0;
    std::vector<unsigned char> const plain(data + 1, data + size);
    std::vector<unsigned char> const stream = best ? rnc_pack_best(plain.data(), plain.size(), method)
                                                   : rnc_pack(plain.data(), plain.size(), method);
    if (stream.empty())
        std::abort();
    RNCHEADER header;
    std::vector<unsigned char> out;
    if (rnc_unpack(stream.data(), stream.size(), 0, header, out) != rnc_ok || out != plain || header.method != method)
        std::abort();
    long const leeway = rnc_measure_leeway(stream.data() + rnc_header_size, header.packed_length, method,
                                           header.unpacked_length);
    if (header.leeway != std::min(leeway, 255L))
        std::abort();
    return 0;
}
