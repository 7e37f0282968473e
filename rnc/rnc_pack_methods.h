// What the RNC packers share: each method's packer, and the room and the
// progress of a stream being packed.
#ifndef RNC_PACK_METHODS_H
#define RNC_PACK_METHODS_H

#include "rnc.h"

#include <cstddef>
#include <vector>

namespace rnc_packing {

// The room a stream of size input bytes is given at once: the header and
// as many bytes again, with some over for the codes (a stream that needs
// more grows). The packed bytes then do not move as they grow, and room
// that is never written to takes no memory.
inline std::size_t packed_room(std::size_t size) { return rnc_header_size + size + size / 8 + 64; }

inline void tell(const RNCPROGRESS *progress, std::size_t done, std::size_t total)
{
    if (progress != nullptr)
        progress->tell(progress->context, done, total);
}

// The packed bytes of method 1 or 2 behind room for the header (which
// rnc_pack fills in), and the number of chunks; threads: whether side
// jobs may be used (the bytes are the same either way); best: the hardest
// level, which spends time for bytes.
std::vector<unsigned char> pack_method1(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                        const RNCPROGRESS *progress, bool threads, bool best);
std::vector<unsigned char> pack_method2(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                        const RNCPROGRESS *progress, bool threads, bool best);

}  // namespace rnc_packing

#endif
