// Jobs run side by side give what running them in order gives: the first
// failure in order, every item before it run, and a lack of memory tried
// again alone, thrown on only when nothing failed before it.
#include "side_by_side.h"
#include "test_support.h"

#include <atomic>
#include <new>
#include <set>
#include <string>

namespace {

TEST(SideBySide, TheFirstFailureInOrderAtEveryThreadCount)
{
    struct Case {
        std::string name;
        std::set<int> failing;
        std::set<int> out_of_memory;  // every time it runs
        std::set<int> short_of_memory;  // the first time only
        int result;  // the item reported; -1: std::bad_alloc thrown
    };
    std::vector<Case> const cases = {
        {"none fails", {}, {}, {}, 256},
        {"the first", {0}, {}, {}, 0},
        {"the last", {255}, {}, {}, 255},
        {"several: the first in order", {200, 17, 90}, {}, {}, 17},
        {"out of memory", {}, {40}, {}, -1},
        {"a failure before the lack of memory", {12}, {40}, {}, 12},
        {"the lack of memory before a failure", {41}, {40}, {}, -1},
        {"short of memory once: all run", {}, {}, {100}, 256},
        {"short of memory once, then a failure", {150}, {}, {100}, 150},
        {"short of memory once, then out of it", {}, {160}, {100}, -1},
    };
    for (int threads : {1, 2, 4, 8, 64}) {
        for (const Case &c : cases) {
            std::vector<std::atomic<int>> runs(256);
            auto job = [&](int item) {
                int const before = runs[static_cast<std::size_t>(item)].fetch_add(1);
                if (c.out_of_memory.contains(item) || (c.short_of_memory.contains(item) && before == 0))
                    throw std::bad_alloc();
                return !c.failing.contains(item);
            };
            std::string const what = c.name + ", " + std::to_string(threads) + " threads";
            int got = -2;
            try {
                got = run_side_by_side(256, threads, job);
            } catch (const std::bad_alloc &) {
                got = -1;
            }
            EXPECT_EQ(got, c.result) << what;
            // Every item up to the one that decides has run: once, or twice
            // from the first lack of memory on.
            int const decides = c.result >= 0 ? std::min(c.result, 255) : *c.out_of_memory.begin();
            for (int item = 0; item <= decides; ++item) {
                int const ran = runs[static_cast<std::size_t>(item)].load();
                ASSERT_GE(ran, 1) << what << ": item " << item;
                ASSERT_LE(ran, 2) << what << ": item " << item;
            }
            std::set<int> lacking = c.out_of_memory;
            lacking.insert(c.short_of_memory.begin(), c.short_of_memory.end());
            int const first_lack = lacking.empty() ? 256 : *lacking.begin();
            for (int item = 0; item < std::min(decides, first_lack); ++item) {
                ASSERT_EQ(runs[static_cast<std::size_t>(item)].load(), 1) << what << ": item " << item;
            }
        }
    }
}

TEST(SideBySide, NoItemsRunsNothing)
{
    int runs = 0;
    EXPECT_EQ(run_side_by_side(0, 4, [&](int) { return ++runs > 0; }), 0);
    EXPECT_EQ(runs, 0);
}

}  // namespace
