// How many jobs the RNC packers run side by side: the cores of the
// process's affinity and its cgroup's CPU quota.
#include "rnc_pack_jobs.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

namespace rnc_packing {

namespace {

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
// The quota in cores of one cgroup directory (v2's cpu.max, "max" or
// "quota period"; v1's cpu.cfs_quota_us, -1 for none, and
// cpu.cfs_period_us), or infinity where it sets none.
double quota_in(const std::string &directory, bool v2)
{
    double const none = std::numeric_limits<double>::infinity();
    if (v2) {
        std::ifstream file(directory + "/cpu.max");
        std::string quota;
        double period = 0;
        if (!(file >> quota >> period) || quota == "max" || period <= 0)
            return none;
        try {
            return std::stod(quota) / period;
        } catch (const std::exception &) {
            return none;
        }
    }
    std::ifstream quota_file(directory + "/cpu.cfs_quota_us"), period_file(directory + "/cpu.cfs_period_us");
    double quota = 0, period = 0;
    if (!(quota_file >> quota) || !(period_file >> period) || quota <= 0 || period <= 0)
        return none;
    return quota / period;
}

// The least quota of the process's cgroup and of those above it (each
// limits all below it), in cores; infinity where none sets one. Read from
// /proc/self/cgroup and the cgroup file system where it is mounted as
// usual; whatever cannot be read sets no limit.
double cgroup_quota()
{
    double least = std::numeric_limits<double>::infinity();
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // hierarchy-id:controllers:path; v2 has id 0 and no controllers.
        std::size_t const first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::string const controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string root;
        bool v2 = false;
        if (controllers.empty()) {
            root = "/sys/fs/cgroup";
            v2 = true;
        } else {
            bool cpu = false;
            for (std::size_t at = 0; at <= controllers.size();) {
                std::size_t const comma = std::min(controllers.find(',', at), controllers.size());
                cpu = cpu || controllers.compare(at, comma - at, "cpu") == 0;
                at = comma + 1;
            }
            if (!cpu)
                continue;
            root = "/sys/fs/cgroup/" + controllers;
            if (!std::ifstream(root + "/cpu.cfs_period_us"))
                root = "/sys/fs/cgroup/cpu";
        }
        // The group and each one above it, up to the root of the mount.
        for (;;) {
            least = std::min(least, quota_in(root + path, v2));
            if (path.empty() || path == "/")
                break;
            path.erase(path.find_last_of('/'));
        }
    }
    return least;
}
#endif

}  // namespace

std::size_t usable_cores()
{
#if defined(__linux__)
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
#if !defined(__EMSCRIPTEN__)
    // Read once: a process's cgroup and its quota do not change under it
    // as a rule, and the files take tens of microseconds to read.
    static double const quota = cgroup_quota();
    if (quota < static_cast<double>(cores))
        cores = static_cast<std::size_t>(std::max(1.0, std::floor(quota)));
#endif
    return cores;
#else
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

}  // namespace rnc_packing
