// The search of a stretch of input, slice after slice.
#include "rnc_pack_finder.h"

namespace rnc_packing {

// Searches the stretch in order through the finder and packs each slice's matches end to end, with
// a count for each position to split them again.
void find_candidates(match_finder &finder, std::size_t start, std::size_t length, std::size_t skip_after,
                     std::size_t inserted_tail, candidate_list &candidates,
                     const std::function<void(std::size_t)> &complete)
{
    // Sized once, before complete is first called, so that no slice moves under a reader; a length
    // of 0 still gives one empty slice.
    candidates.slices.resize(slices_for(length));
    // Kept across slices, as a match may run on into the next.
    std::size_t skip_to = 0;
    for (std::size_t k = 0; k < candidates.slices.size(); ++k) {
        candidate_slice &slice = candidates.slices[k];
        std::size_t const from = k * slice_positions, to = std::min(length, from + slice_positions);
        std::size_t const room = finder.most_candidates();
        slice.count.resize(to - from);
        slice.matches.resize(2 * (to - from) + room);  // about two a position on the corpus
        std::size_t used = 0;
        for (std::size_t i = from; i < to; ++i) {
            std::size_t count = 0;
            if (i < skip_to) {
                // With skip_to 100 and inserted_tail 2, positions 98 and 99 are inserted.
                if (skip_to - i <= inserted_tail)
                    finder.insert(start + i);
            } else {
                // One doubling is enough: neither used nor room exceeds the present size.
                if (used + room > slice.matches.size())
                    slice.matches.resize(2 * slice.matches.size());
                // Taken after the resize, which may move the matches.
                match *const found = slice.matches.data() + used;
                match *const found_end = finder.find(start + i, start + length, found);
                count = static_cast<std::size_t>(found_end - found);
                used += count;
                if (skip_after != 0 && count > 0 && found_end[-1].length > skip_after)
                    skip_to = i + found_end[-1].length;
            }
            slice.count[i - from] = static_cast<std::uint8_t>(count);
        }
        slice.matches.resize(used);
        if (complete)
            complete(k);
    }
}

}  // namespace rnc_packing
