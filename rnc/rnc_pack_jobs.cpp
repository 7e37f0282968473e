// How many jobs the RNC packers run side by side.
#include "rnc_pack_jobs.h"

#include <algorithm>

namespace rnc_packing {

// The cores this process may run on: how many jobs are worth running side
// by side (the work and its results are the same for any number).
std::size_t usable_cores()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace rnc_packing
