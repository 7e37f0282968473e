// How many jobs the RNC packers run side by side: the cores of the
// process's affinity and its cgroup's CPU quota.
#include "rnc_pack_jobs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rnc_packing {

namespace {

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
// A small file of the kernel's, whole (at most 4 KiB; empty where it cannot
// be read). Read with the plain calls: a file stream's first use costs a
// process about 0.1 ms of locale set-up, a tenth of packing a small input.
std::string small_file(const std::string &path)
{
    std::string text;
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        ssize_t const got = ::read(fd, buffer, sizeof buffer - text.size());
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() >= sizeof buffer)
            break;
    }
    ::close(fd);
    return text;
}

// A number at the start of text (after blanks), or nothing.
bool leading_number(const std::string &text, double &value)
{
    const char *const begin = text.c_str();
    char *end = nullptr;
    value = std::strtod(begin, &end);
    return end != begin;
}

// The quota in cores of one cgroup directory (v2's cpu.max, "max" or
// "quota period"; v1's cpu.cfs_quota_us, -1 for none, and
// cpu.cfs_period_us), or infinity where it sets none.
double quota_in(const std::string &directory, bool v2)
{
    double const none = std::numeric_limits<double>::infinity();
    double quota = 0, period = 0;
    if (v2) {
        std::string const text = small_file(directory + "/cpu.max");
        std::size_t const blank = text.find(' ');
        if (blank == std::string::npos || text.compare(0, 3, "max") == 0 || !leading_number(text, quota) ||
            !leading_number(text.substr(blank + 1), period))
            return none;
    } else if (!leading_number(small_file(directory + "/cpu.cfs_quota_us"), quota) ||
               !leading_number(small_file(directory + "/cpu.cfs_period_us"), period)) {
        return none;
    }
    return quota > 0 && period > 0 ? quota / period : none;
}

#endif

}  // namespace

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
double cgroup_quota(const std::string &process_groups, const std::string &mount)
{
    double least = std::numeric_limits<double>::infinity();
    std::string const groups = small_file(process_groups);
    for (std::size_t at = 0; at < groups.size();) {
        std::size_t const line_end = std::min(groups.find('\n', at), groups.size());
        std::string const line = groups.substr(at, line_end - at);
        at = line_end + 1;
        // hierarchy-id:controllers:path; v2 has id 0 and no controllers.
        std::size_t const first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::string const controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string root;
        bool v2 = false;
        if (controllers.empty()) {
            root = mount;
            v2 = true;
        } else {
            bool cpu = false;
            for (std::size_t from = 0; from <= controllers.size();) {
                std::size_t const comma = std::min(controllers.find(',', from), controllers.size());
                cpu = cpu || controllers.compare(from, comma - from, "cpu") == 0;
                from = comma + 1;
            }
            if (!cpu)
                continue;
            root = mount + "/" + controllers;
            if (::access((root + "/cpu.cfs_period_us").c_str(), R_OK) != 0)
                root = mount + "/cpu";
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

std::size_t cores_within(std::size_t affinity_cores, double quota)
{
    std::size_t cores = std::max<std::size_t>(1, affinity_cores);
    if (quota < static_cast<double>(cores))
        cores = static_cast<std::size_t>(std::max(1.0, std::floor(quota)));
    return cores;
}

std::size_t usable_cores()
{
#if defined(__linux__)
    // The affinity first: the count of cores online is read from a file.
    cpu_set_t set;
    std::size_t cores = sched_getaffinity(0, sizeof set, &set) == 0
                            ? static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)))
                            : std::max(1u, std::thread::hardware_concurrency());
#if !defined(__EMSCRIPTEN__)
    // Read once, and only where there is more than one core to share: a
    // process's cgroup and its quota do not change under it as a rule, and
    // the files take some microseconds to read.
    if (cores > 1) {
        static double const quota = cgroup_quota("/proc/self/cgroup", "/sys/fs/cgroup");
        cores = cores_within(cores, quota);
    }
#endif
    return cores;
#else
    return std::max(1u, std::thread::hardware_concurrency());
#endif
}

}  // namespace rnc_packing
