// The cores the packers may use: the CPU quota of the process's cgroups,
// read from a cgroup tree made for the test, and the affinity within it.
#include "rnc_pack_jobs.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <string>

namespace {

using rnc_packing::cores_within;

// The expected count is the quota rounded down to whole cores, capped by the affinity and at least
// 1: with 8 cores, 2.5 gives 2 and 0.5 gives 1. An affinity of 0 still gives 1.
TEST(RncPackCores, TheAffinityWithinTheQuota)
{
    // Infinity stands for no quota, which leaves the affinity alone to decide.
    double const none = std::numeric_limits<double>::infinity();
    struct Case {
        std::size_t affinity;
        double quota;
        std::size_t cores;
    };
    for (const Case c : {Case{8, none, 8}, Case{8, 2.5, 2}, Case{8, 2.0, 2}, Case{8, 0.5, 1}, Case{2, 4.0, 2},
                         Case{1, none, 1}, Case{0, none, 1}})
        EXPECT_EQ(cores_within(c.affinity, c.quota), c.cores) << c.affinity << " cores, quota " << c.quota;
}

#if defined(__linux__)
// A group's quota is its microseconds of CPU time divided by its period, so 150000 over 100000 is
// 1.5 cores. "max" in v2 and -1 in v1 set no limit, and neither does a missing or malformed file.
TEST(RncPackCores, TheQuotaIsTheLeastOfTheGroupAndThoseAbove)
{
    double const none = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        const char *groups;  // as /proc/self/cgroup
        // Keys are paths below the mount; in v1 the first directory names the hierarchy.
        std::map<std::string, std::string> files;  // in the cgroup file system
        double quota;
    };
    // The quotas under memory are decoys: only a hierarchy with the cpu controller counts. In the
    // last case v1 gives 3.0 and v2 1.2, so 1.2 wins.
    const Case cases[] = {
        {"v2, the group's own", "0::/a/b\n", {{"a/b/cpu.max", "150000 100000\n"}, {"a/cpu.max", "max 100000\n"}}, 1.5},
        {"v2, a group above is tighter",
         "0::/a/b\n",
         {{"a/b/cpu.max", "300000 100000\n"}, {"a/cpu.max", "50000 100000\n"}},
         0.5},
        {"v2, no quota anywhere", "0::/a\n", {{"a/cpu.max", "max 100000\n"}}, none},
        {"v2, nothing there to read", "0::/missing\n", {}, none},
        {"v2, a file that makes no sense", "0::/a\n", {{"a/cpu.max", "lots\n"}}, none},
        {"v1, the cpu hierarchy",
         "4:cpu,cpuacct:/grp\n3:memory:/grp\n",
         {{"cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"cpu,cpuacct/grp/cpu.cfs_quota_us", "200000\n"},
          {"cpu,cpuacct/grp/cpu.cfs_period_us", "100000\n"},
          {"memory/grp/cpu.cfs_quota_us", "10000\n"}},
         2.0},
        {"v1, mounted as cpu, the root's quota",
         "4:cpu,cpuacct:/grp\n",
         {{"cpu/cpu.cfs_quota_us", "250000\n"},
          {"cpu/cpu.cfs_period_us", "100000\n"},
          {"cpu/grp/cpu.cfs_quota_us", "-1\n"},
          {"cpu/grp/cpu.cfs_period_us", "100000\n"}},
         2.5},
        {"v1, no cpu controller", "3:memory:/x\n", {{"memory/x/cpu.cfs_quota_us", "10000\n"}}, none},
        {"v1 and v2 together, the least",
         "4:cpu:/g\n0::/h\n",
         {{"cpu/cpu.cfs_period_us", "100000\n"},
          {"cpu/g/cpu.cfs_quota_us", "300000\n"},
          {"cpu/g/cpu.cfs_period_us", "100000\n"},
          {"h/cpu.max", "120000 100000\n"}},
         1.2},
    };
    for (const Case &c : cases) {
        TempDir dir;
        std::filesystem::path const mount = dir.path() / "cgroup";
        // Made even when a case lists no files, so that only the group is missing, not the mount.
        std::filesystem::create_directories(mount);
        write_file(dir / "groups", text_bytes(c.groups));
        for (const auto &[name, text] : c.files) {
            std::filesystem::create_directories((mount / name).parent_path());
            write_file((mount / name).string(), text_bytes(text));
        }
        // Equal infinities pass this comparison too, which the cases without a quota rely on.
        EXPECT_DOUBLE_EQ(rnc_packing::cgroup_quota(dir / "groups", mount.string()), c.quota) << c.name;
    }
}
#endif

}  // namespace
