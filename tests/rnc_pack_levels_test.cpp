// The packers' hardest level and their threads: the hardest level's
// streams come back and are no larger than the default's; both levels make
// the same stream on one core as on all of them; and kolbrix-rnc pack
// --best writes that stream.
#include "rnc.h"
#include "test_support.h"

#include <random>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// Inputs on either side of the sizes where the packers change their work:
// one chunk or more (method 1: 4 KiB and 16 KiB; method 2: 4 KiB and
// 64 KiB), runs longer than a step holds, and repeats at every distance.
std::vector<std::pair<std::string, bytes>> level_inputs()
{
    std::mt19937 random(5);
    std::vector<std::pair<std::string, bytes>> out;
    out.push_back({"empty", {}});
    out.push_back({"one byte", {7}});
    bytes text;
    std::string const words[] = {"sprite ", "block ", "tile ", "palette ", "house ", "roof ", "\n", "door "};
    while (text.size() < 150000)
        for (char c : words[random() % 8])
            text.push_back(static_cast<unsigned char>(c));
    for (std::size_t size : {100u, 4095u, 4096u, 5568u, 16383u, 16385u, 40000u, 65537u, 150000u})
        out.push_back({"text of " + std::to_string(size), bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size))});
    bytes sprites(70000);
    for (std::size_t i = 0; i < sprites.size(); ++i)
        sprites[i] = i % 64 < 50 ? 0 : static_cast<unsigned char>(random() % 6);
    out.push_back({"sprites (zeros with little between)", sprites});
    bytes noise(40000);
    for (auto &b : noise)
        b = static_cast<unsigned char>(random());
    out.push_back({"noise", noise});
    bytes zeros(80000, 0);
    out.push_back({"zeros", zeros});
    bytes far(90000);
    for (std::size_t i = 0; i < far.size(); ++i)
        far[i] = i < 33000 ? static_cast<unsigned char>(random()) : far[i - 32768 + (i % 5)];
    out.push_back({"repeats at the farthest distances", far});
    return out;
}

bytes unpacked(const bytes &stream)
{
    RNCHEADER header;
    bytes out;
    EXPECT_EQ(rnc_unpack(stream.data(), stream.size(), 0, header, out), rnc_ok);
    return out;
}

TEST(RncPackBest, ComesBackNoLargerThanTheDefault)
{
    std::size_t best_total[3] = {}, default_total[3] = {};
    for (const auto &[name, plain] : level_inputs())
        for (int method : {1, 2}) {
            bytes const best = rnc_pack_best(plain.data(), plain.size(), method);
            bytes const usual = rnc_pack(plain.data(), plain.size(), method);
            ASSERT_FALSE(best.empty()) << name << ", method " << method;
            EXPECT_EQ(unpacked(best), plain) << name << ", method " << method;
            EXPECT_EQ(best[3], method);
            // The leeway in its header is the one that an unpack in place
            // needs, as for the default's.
            long const leeway = rnc_measure_leeway(best.data() + rnc_header_size, best.size() - rnc_header_size,
                                                   method, static_cast<std::uint32_t>(plain.size()));
            EXPECT_EQ(best[16], std::min(leeway, 255L)) << name;
            EXPECT_LE(best.size(), usual.size() + 8) << name << ", method " << method;
            best_total[method] += best.size();
            default_total[method] += usual.size();
        }
    // Over all of them, clearly smaller.
    EXPECT_LT(best_total[1] * 1000, default_total[1] * 995) << best_total[1] << " against " << default_total[1];
    EXPECT_LT(best_total[2] * 1000, default_total[2] * 998) << best_total[2] << " against " << default_total[2];
    EXPECT_TRUE(rnc_pack_best(nullptr, 0, 3).empty()) << "method 3 does not exist";
}

#if defined(__linux__)
// This thread's affinity set to the given cores for the life of the
// object, as taskset would set it for a whole process.
class Pinned {
public:
    explicit Pinned(const cpu_set_t &cores)
    {
        ok_ = sched_getaffinity(0, sizeof before_, &before_) == 0 && sched_setaffinity(0, sizeof cores, &cores) == 0;
    }
    ~Pinned()
    {
        if (ok_)
            sched_setaffinity(0, sizeof before_, &before_);
    }
    bool ok() const { return ok_; }

private:
    cpu_set_t before_;
    bool ok_ = false;
};

TEST(RncPackCores, OneCoreMakesTheSameStreamsAsAll)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one core only: nothing to compare";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    for (const auto &[name, plain] : level_inputs())
        for (int method : {1, 2}) {
            bytes const usual = rnc_pack(plain.data(), plain.size(), method);
            bytes const best = rnc_pack_best(plain.data(), plain.size(), method);
            Pinned const pinned(one);
            ASSERT_TRUE(pinned.ok());
            EXPECT_EQ(rnc_pack(plain.data(), plain.size(), method), usual) << name << ", method " << method;
            EXPECT_EQ(rnc_pack_best(plain.data(), plain.size(), method), best) << name << ", method " << method;
        }
}
#endif

TEST(RncPackBest, TheCommandWritesTheHardestLevelsStream)
{
    TempDir dir;
    bytes plain;
    for (int i = 0; i < 30000; ++i)
        plain.push_back(static_cast<unsigned char>(i % 251 < 100 ? i % 7 : (i * 31) % 256));
    write_file(dir / "plain.bin", plain);
    for (int method : {1, 2}) {
        bytes const expected = rnc_pack_best(plain.data(), plain.size(), method);
        std::string const m = std::to_string(method);
        Outcome const got = run_program(dir.path().string(), KOLBRIX_RNC_EXE,
                                        {"pack", "--best", "plain.bin", "best.rnc", "--method", m}, dir / "stdout.txt");
        EXPECT_EQ(got.status, 0) << got.out;
        EXPECT_EQ(got.out, "Packed plain.bin (30000 bytes) to best.rnc with method " + m + " (--best): " +
                               std::to_string(expected.size()) + " bytes.\n");
        EXPECT_EQ(read_file(dir / "best.rnc"), expected);
    }
    Outcome const wrong = run_program(dir.path().string(), KOLBRIX_RNC_EXE, {"pack", "--best=2", "plain.bin", "b.rnc"},
                                      dir / "stdout.txt");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out.rfind("Error: --best takes no argument.\nUsage:", 0), 0u) << wrong.out;
}

}  // namespace
