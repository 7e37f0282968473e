// Benchmarks of kolbrix against the floor: reading the three inputs and
// creating the 256 picture files with one write each. Compare times as
// ratios within one run; the machine is shared.
#include "commn.h"
#include "kolbrix.h"
#include "packing.h"
#include "reading.h"
#include "rnc.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A sprite set of 1799 sub-tiles, every entry in range, and a folder for
// the pictures; made once for the whole run.
struct BenchSet {
    fs::path dir;
    std::string idx, raw, pal, out;

    BenchSet()
    {
        dir = fs::temp_directory_path() / ("kolbrix-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "out");
        idx = (dir / "bench.idx").string();
        raw = (dir / "bench.raw").string();
        pal = (dir / "bench.pal").string();
        out = (dir / "out").string();
        std::mt19937 random(12345);
        std::vector<unsigned char> index(4096), data(118 + 1799 * 32), colours(48);
        for (std::size_t k = 0; k < 2048; ++k)
            write_short_be_buf(&index[2 * k], static_cast<std::uint16_t>(random() % 1799));
        for (auto &b : data)
            b = static_cast<unsigned char>(random());
        for (auto &b : colours)
            b = static_cast<unsigned char>(random() % 64);
        save(idx, index);
        save(raw, data);
        save(pal, colours);
    }
    ~BenchSet()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    static void save(const std::string &path, const std::vector<unsigned char> &content)
    {
        std::FILE *fp = std::fopen(path.c_str(), "wb");
        if (fp == nullptr || std::fwrite(content.data(), 1, content.size(), fp) != content.size() ||
            std::fclose(fp) != 0) {
            std::cerr << "cannot write " << path << "\n";
            std::exit(1);
        }
    }
};

BenchSet &bench_set()
{
    static BenchSet set;
    return set;
}

std::vector<unsigned char> read_whole(const std::string &path)
{
    std::vector<unsigned char> content(static_cast<std::size_t>(file_length(path.c_str())));
    std::FILE *fp = std::fopen(path.c_str(), "rb");
    benchmark::DoNotOptimize(std::fread(content.data(), 1, content.size(), fp));
    std::fclose(fp);
    return content;
}

// The unavoidable work: read the inputs, create 256 files of 1590 bytes.
void BM_Floor(benchmark::State &state)
{
    BenchSet &set = bench_set();
    fs::current_path(set.out);
    std::array<unsigned char, 1590> picture{};
    std::array<char, 20> name{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_whole(set.idx));
        benchmark::DoNotOptimize(read_whole(set.raw));
        benchmark::DoNotOptimize(read_whole(set.pal));
        for (int picnum = 0; picnum < 256; ++picnum) {
            std::snprintf(name.data(), name.size(), "pic%04d.bmp", picnum);
            std::FILE *fp = std::fopen(name.data(), "wb");
            std::fwrite(picture.data(), 1, picture.size(), fp);
            std::fclose(fp);
        }
    }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole extraction, in process, into the same folder.
void BM_Extraction(benchmark::State &state)
{
    BenchSet &set = bench_set();
    fs::current_path(set.out);
    std::string program = "kolbrix";
    std::array<char *, 4> argv = {program.data(), set.idx.data(), set.raw.data(), set.pal.data()};
    for (auto _ : state)
        if (run_extraction(4, argv.data()) != 0)
            state.SkipWithError("extraction failed");
}
BENCHMARK(BM_Extraction)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder over sets of 256, 4096 and 65536 blocks: the time per block
// must not grow with the set.
void BM_DecodeBlocks(benchmark::State &state)
{
    auto const blocks = static_cast<std::int32_t>(state.range(0));
    std::mt19937 random(777);
    std::vector<std::int32_t> table(static_cast<std::size_t>(blocks) * 8);
    for (auto &entry : table)
        entry = static_cast<std::int32_t>(random() % 1799);
    std::vector<unsigned char> data(1799 * 32 + 4);
    for (auto &b : data)
        b = static_cast<unsigned char>(random());
    VGSPRITETILE const set{8, 8, blocks, 4, 2, table.data(), 1799 * 32, data.data()};
    std::vector<unsigned char> pix(512), alpha(512);
    for (auto _ : state) {
        for (std::int32_t num = 0; num < blocks; ++num)
            benchmark::DoNotOptimize(get_vgsprite_tile(pix.data(), alpha.data(), num, set));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_DecodeBlocks)->Arg(256)->Arg(4096)->Arg(65536)->Unit(benchmark::kMicrosecond);

// The BMP writers on one 32 x 16 picture, to the null device (the work of
// forming it) and to a file (with the file's creation).
template <bool TrueColour> void write_picture(const char *name)
{
    static std::vector<unsigned char> const pixels(32 * 16 * 3, 7);
    static std::vector<unsigned char> const palette(768, 21);
    if constexpr (TrueColour)
        write_bmp_24b(name, 32, 16, pixels.data());
    else
        write_bmp_idx(name, 32, 16, palette.data(), pixels.data(), 0, 1, 2, 4);
}

// The writers refuse a device as a picture name, but follow a link to one.
template <bool TrueColour> void BM_WriteToNullDevice(benchmark::State &state)
{
    fs::path const link = bench_set().dir / "null.bmp";
    std::error_code ignored;
    fs::create_symlink("/dev/null", link, ignored);
    std::string const name = link.string();
    for (auto _ : state)
        write_picture<TrueColour>(name.c_str());
}
BENCHMARK(BM_WriteToNullDevice<false>)->Name("BM_WriteBmpIdx/null_device");
BENCHMARK(BM_WriteToNullDevice<true>)->Name("BM_WriteBmp24b/null_device");

template <bool TrueColour> void BM_WriteToFile(benchmark::State &state)
{
    std::string const name = (bench_set().dir / "one.bmp").string();
    for (auto _ : state)
        write_picture<TrueColour>(name.c_str());
}
BENCHMARK(BM_WriteToFile<false>)->Name("BM_WriteBmpIdx/file");
BENCHMARK(BM_WriteToFile<true>)->Name("BM_WriteBmp24b/file");

// One run of a program to its end, in its own process.
struct ProcessRun {
    double wall_ms, user_ms, sys_ms;
    bool ok;
};

// In a forked child: becomes the program args[0] in workdir, its output
// thrown away.
[[noreturn]] void exec_in(const std::vector<std::string> &args, const std::string &workdir)
{
    if (chdir(workdir.c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        _exit(127);
    std::vector<char *> argv;
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

ProcessRun run_process(const std::vector<std::string> &args, const std::string &workdir)
{
    auto const start = std::chrono::steady_clock::now();
    pid_t const child = fork();
    if (child == 0) {
        exec_in(args, workdir);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    auto const end = std::chrono::steady_clock::now();
    auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {std::chrono::duration<double, std::milli>(end - start).count(), ms(usage.ru_utime),
            ms(usage.ru_stime), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// Memory of a program run, in KiB, read as it is about to exit: the peak
// of its own address space (VmHWM) and the anonymous part (heap, stack and
// data; the rest are pages of the executable and libraries). The rusage
// figure would also count the forked copy of this benchmark before exec.
struct Memory {
    long peak_kib = -1, anonymous_kib = -1;
};

Memory memory_of(const std::vector<std::string> &args, const std::string &workdir)
{
    pid_t const child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        exec_in(args, workdir);
    }
    int status = 0;
    waitpid(child, &status, 0);  // stopped at its exec
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    waitpid(child, &status, 0);  // stopped as it exits
    Memory memory;
    std::FILE *proc = std::fopen(("/proc/" + std::to_string(child) + "/status").c_str(), "r");
    if (proc != nullptr) {
        std::array<char, 256> line{};
        while (std::fgets(line.data(), static_cast<int>(line.size()), proc) != nullptr) {
            std::sscanf(line.data(), "VmHWM: %ld kB", &memory.peak_kib);
            std::sscanf(line.data(), "RssAnon: %ld kB", &memory.anonymous_kib);
        }
        std::fclose(proc);
    }
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        memory.peak_kib = -1;
    return memory;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// kolbrix and the floor program in alternating, paired runs on the same
// inputs and folder, and peak memory against an empty program.
bool compare_processes()
{
    BenchSet &set = bench_set();
    std::vector<std::string> const kolbrix = {KOLBRIX_EXE, "-j", "1", set.idx, set.raw, set.pal};
    std::vector<std::string> const floor = {KOLBRIX_FLOOR_EXE, set.idx, set.raw, set.pal};
    constexpr int pairs = 31;
    std::vector<double> ratio, k_wall, k_user, k_sys, f_wall, f_user, f_sys;
    bool ok = true;
    for (int i = 0; i < pairs; ++i) {
        ProcessRun k{}, f{};
        if (i % 2 == 0) {
            f = run_process(floor, set.out);
            k = run_process(kolbrix, set.out);
        } else {
            k = run_process(kolbrix, set.out);
            f = run_process(floor, set.out);
        }
        ok = ok && k.ok && f.ok;
        ratio.push_back(k.wall_ms / f.wall_ms);
        k_wall.push_back(k.wall_ms), k_user.push_back(k.user_ms), k_sys.push_back(k.sys_ms);
        f_wall.push_back(f.wall_ms), f_user.push_back(f.user_ms), f_sys.push_back(f.sys_ms);
    }
    Memory const k_memory = memory_of(kolbrix, set.out);
    Memory const k_default_memory = memory_of({KOLBRIX_EXE, set.idx, set.raw, set.pal}, set.out);
    Memory const empty_memory = memory_of({KOLBRIX_EMPTY_EXE}, set.out);
    Memory const f_memory = memory_of(floor, set.out);
    ok = ok && k_memory.peak_kib > 0 && empty_memory.peak_kib > 0 && f_memory.peak_kib > 0;

    std::fprintf(stderr,
                 "Whole runs, %d pairs, medians:\n"
                 "  floor    wall %8.3f ms  user %7.3f ms  sys %7.3f ms\n"
                 "  kolbrix  wall %8.3f ms  user %7.3f ms  sys %7.3f ms\n"
                 "  kolbrix / floor, paired: %.3f (wall), median of ratios %.3f\n"
                 "Peak memory (anonymous part): kolbrix %ld KiB (%ld), empty program linked like it %ld KiB (%ld),\n"
                 "  difference %ld KiB (%ld); the default-linked floor %ld KiB (%ld);\n"
                 "  kolbrix with its default jobs %ld KiB (%ld)\n\n",
                 pairs, median(f_wall), median(f_user), median(f_sys), median(k_wall),
                 median(k_user), median(k_sys), median(k_wall) / median(f_wall), median(ratio),
                 k_memory.peak_kib, k_memory.anonymous_kib, empty_memory.peak_kib, empty_memory.anonymous_kib,
                 k_memory.peak_kib - empty_memory.peak_kib, k_memory.anonymous_kib - empty_memory.anonymous_kib,
                 f_memory.peak_kib, f_memory.anonymous_kib, k_default_memory.peak_kib, k_default_memory.anonymous_kib);
    return ok;
}

// kolbrix at 1, 2, 4 and 8 jobs against both floors, in the same run: the
// sequential one (one thread creating the 256 files) and the parallel one
// (as many threads as kolbrix's jobs). Runs alternate, so that the
// machine's drift falls on all alike; CPU time is user plus system.
bool compare_jobs()
{
    BenchSet &set = bench_set();
    constexpr int rounds = 31;
    std::fprintf(stderr, "Jobs, %d rounds, medians of paired ratios (wall):\n", rounds);
    std::fprintf(stderr, "  jobs  kolbrix ms  seq floor ms  par floor ms  k/seq   k/par   k cpu ms\n");
    bool ok = true;
    std::vector<double> serial_cpu;
    for (int jobs : {1, 2, 4, 8}) {
        std::vector<std::string> const kolbrix = {KOLBRIX_EXE, "-j", std::to_string(jobs), set.idx, set.raw, set.pal};
        std::vector<std::string> const sequential = {KOLBRIX_FLOOR_EXE, set.idx, set.raw, set.pal};
        std::vector<std::string> const parallel = {KOLBRIX_FLOOR_EXE, set.idx, set.raw, set.pal, std::to_string(jobs)};
        std::vector<double> k_wall, s_wall, p_wall, to_seq, to_par, k_cpu;
        for (int i = 0; i < rounds; ++i) {
            ProcessRun const s = run_process(sequential, set.out);
            ProcessRun const k = run_process(kolbrix, set.out);
            ProcessRun const p = run_process(parallel, set.out);
            ok = ok && s.ok && k.ok && p.ok;
            k_wall.push_back(k.wall_ms), s_wall.push_back(s.wall_ms), p_wall.push_back(p.wall_ms);
            to_seq.push_back(k.wall_ms / s.wall_ms), to_par.push_back(k.wall_ms / p.wall_ms);
            k_cpu.push_back(k.user_ms + k.sys_ms);
        }
        std::fprintf(stderr, "  %4d  %10.2f  %12.2f  %12.2f  %5.3f   %5.3f   %7.2f\n", jobs, median(k_wall),
                     median(s_wall), median(p_wall), median(to_seq), median(to_par), median(k_cpu));
    }
    // The default: as many jobs as cores, at most 8.
    std::vector<std::string> const kolbrix = {KOLBRIX_EXE, set.idx, set.raw, set.pal};
    unsigned const cores = std::thread::hardware_concurrency();
    std::string const threads = std::to_string(std::clamp(cores, 1u, 8u));
    std::vector<std::string> const sequential = {KOLBRIX_FLOOR_EXE, set.idx, set.raw, set.pal};
    std::vector<std::string> const parallel = {KOLBRIX_FLOOR_EXE, set.idx, set.raw, set.pal, threads};
    std::vector<double> to_seq, to_par, k_cpu;
    for (int i = 0; i < rounds; ++i) {
        ProcessRun const s = run_process(sequential, set.out);
        ProcessRun const k = run_process(kolbrix, set.out);
        ProcessRun const p = run_process(parallel, set.out);
        ok = ok && s.ok && k.ok && p.ok;
        to_seq.push_back(k.wall_ms / s.wall_ms), to_par.push_back(k.wall_ms / p.wall_ms);
        k_cpu.push_back(k.user_ms + k.sys_ms);
    }
    std::fprintf(stderr, "  default (%s jobs): k/seq %.3f, k/par %.3f, cpu %.2f ms\n\n", threads.c_str(),
                 median(to_seq), median(to_par), median(k_cpu));
    return ok;
}

// RNC: 8 MiB of data like a game's (text, 4-bit tiles with repeats, runs,
// some noise), packed with both methods. Unpacking by kolbrix-rnc and by
// Debian's independent decoder ancient in paired runs, whole processes
// both; packing timed in process, and a 1 MiB file on its own.
bool compare_rnc()
{
    BenchSet &set = bench_set();
    std::mt19937 random(99);
    std::vector<unsigned char> data;
    std::string const words[] = {"the ", "sprite ", "block ", "house ", "of ", "map ", "roof ", "door ", "\n"};
    while (data.size() < (std::size_t{8} << 20)) {
        switch (random() % 4) {
        case 0:
            for (int i = 0; i < 400; ++i)
                for (char c : words[random() % 9])
                    data.push_back(static_cast<unsigned char>(c));
            break;
        case 1:  // tiles: packed 4-bit pixels, rows that repeat with changes
            for (int t = 0; t < 64; ++t)
                for (int i = 0; i < 32; ++i)
                    data.push_back(static_cast<unsigned char>((t * 7 + i / 4 + (random() % 8 == 0 ? 1 : 0)) * 0x11));
            break;
        case 2:
            data.insert(data.end(), 500 + random() % 3000, static_cast<unsigned char>(random() % 4));
            break;
        default:
            for (int i = 0; i < 700; ++i)
                data.push_back(static_cast<unsigned char>(random()));
        }
    }
    std::fprintf(stderr, "RNC, %zu bytes of data:\n", data.size());
    bool ok = true;
    for (int method = 1; method <= 2; ++method) {
        auto const start = std::chrono::steady_clock::now();
        std::vector<unsigned char> const stream = rnc_pack(data.data(), data.size(), method);
        double const pack_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<unsigned char> const mib(data.begin(), data.begin() + (1 << 20));
        auto const start_mib = std::chrono::steady_clock::now();
        bool const mib_ok = !rnc_pack(mib.data(), mib.size(), method).empty();
        double const mib_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_mib).count();
        std::string const packed = (set.dir / ("bench" + std::to_string(method) + ".rnc")).string();
        BenchSet::save(packed, stream);
        ok = ok && !stream.empty() && mib_ok;
        std::vector<std::string> const ours = {KOLBRIX_RNC_EXE, "unpack", packed, (set.dir / "ours.bin").string()};
        std::vector<std::string> const theirs = {KOLBRIX_ANCIENT, "decompress", packed, (set.dir / "theirs.bin").string()};
        std::vector<double> ours_ms, theirs_ms, ratio;
        for (int i = 0; i < 15; ++i) {
            std::error_code ignored;
            fs::remove(set.dir / "theirs.bin", ignored);
            ProcessRun const a = i % 2 == 0 ? run_process(ours, set.out) : ProcessRun{};
            ProcessRun const b = run_process(theirs, set.out);
            ProcessRun const c = i % 2 == 0 ? a : run_process(ours, set.out);
            ok = ok && c.ok && b.ok;
            ours_ms.push_back(c.wall_ms), theirs_ms.push_back(b.wall_ms), ratio.push_back(c.wall_ms / b.wall_ms);
        }
        double const mb = static_cast<double>(data.size()) / 1e6;
        std::fprintf(stderr,
                     "  method %d: %zu bytes (%.4f); pack %.2f MB/s, 1 MiB in %.3f s; unpack kolbrix-rnc %.1f MB/s, "
                     "ancient %.1f MB/s, paired ratio of times %.3f\n",
                     method, stream.size(), static_cast<double>(stream.size()) / static_cast<double>(data.size()),
                     mb / pack_s, mib_s, mb / (median(ours_ms) / 1e3), mb / (median(theirs_ms) / 1e3), median(ratio));
    }
    std::fprintf(stderr, "\n");
    return ok;
}

// kolbrix-pack beside kolbrix, in paired runs: packing the 256 pictures
// that kolbrix wrote onto their own set (all read, nothing to write), and
// into a new set (all three files written).
bool compare_pack()
{
    BenchSet &set = bench_set();
    std::vector<std::string> const kolbrix = {KOLBRIX_EXE, set.idx, set.raw, set.pal};
    if (!run_process(kolbrix, set.out).ok)
        return false;
    for (const char *ext : {".idx", ".raw", ".pal"})
        fs::copy_file(set.dir / (std::string("bench") + ext), set.dir / "out" / (std::string("a") + ext),
                      fs::copy_options::overwrite_existing);
    std::vector<std::string> const onto = {KOLBRIX_PACK_EXE, "a.idx", "a.raw", "a.pal"};
    std::vector<std::string> const fresh = {KOLBRIX_PACK_EXE, "--fresh", "b.idx", "b.raw", "b.pal"};
    constexpr int pairs = 31;
    std::vector<double> k_wall, onto_wall, fresh_wall, onto_ratio, fresh_ratio, k_cpu, onto_cpu;
    bool ok = true;
    for (int i = 0; i < pairs; ++i) {
        ProcessRun const k = run_process(kolbrix, set.out);
        ProcessRun const o = run_process(onto, set.out);
        ProcessRun const f = run_process(fresh, set.out);
        ok = ok && k.ok && o.ok && f.ok;
        k_wall.push_back(k.wall_ms), onto_wall.push_back(o.wall_ms), fresh_wall.push_back(f.wall_ms);
        onto_ratio.push_back(o.wall_ms / k.wall_ms), fresh_ratio.push_back(f.wall_ms / k.wall_ms);
        k_cpu.push_back(k.user_ms + k.sys_ms), onto_cpu.push_back(o.user_ms + o.sys_ms);
    }
    std::fprintf(stderr,
                 "Packing against extracting, %d runs each, medians:\n"
                 "  kolbrix (extract)        wall %8.3f ms  cpu %7.3f ms\n"
                 "  kolbrix-pack onto set    wall %8.3f ms  cpu %7.3f ms  pack / extract, paired: %.3f\n"
                 "  kolbrix-pack --fresh     wall %8.3f ms                  pack / extract, paired: %.3f\n\n",
                 pairs, median(k_wall), median(k_cpu), median(onto_wall), median(onto_cpu), median(onto_ratio),
                 median(fresh_wall), median(fresh_ratio));
    return ok;
}

// Where the processes of a comparison run: on the machine as it is, all
// on one core (the bench's last), or with every core kept busy by a
// spinning process of normal priority, as a user's build would.
enum class machine { as_it_is, one_core, all_cores_busy };

ProcessRun run_process_on(const std::vector<std::string> &args, const std::string &workdir, int core)
{
    auto const start = std::chrono::steady_clock::now();
    pid_t const child = fork();
    if (child == 0) {
        if (core >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(core, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0)
                _exit(127);
        }
        exec_in(args, workdir);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    auto const end = std::chrono::steady_clock::now();
    auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {std::chrono::duration<double, std::milli>(end - start).count(), ms(usage.ru_utime),
            ms(usage.ru_stime), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

// One spinning process a core the bench may use, ended when this goes.
class busy_cores {
public:
    busy_cores()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        int const cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
        for (int i = 0; i < cores; ++i) {
            pid_t const child = fork();
            if (child == 0) {
                // Ended with the bench, however the bench ends.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() == 1)
                    _exit(0);
                volatile std::uint64_t spin = 0;
                while (true)
                    spin = spin + 1;
            }
            if (child > 0)
                spinners_.push_back(child);
        }
    }
    busy_cores(const busy_cores &) = delete;
    busy_cores &operator=(const busy_cores &) = delete;
    ~busy_cores()
    {
        for (pid_t child : spinners_)
            kill(child, SIGKILL);
        for (pid_t child : spinners_)
            waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> spinners_;
};

int last_allowed_core()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    int last = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed))
            last = c;
    return last;
}

// An unchanged kolbrix-pack (the pictures just extracted, packed onto
// their own set) against kolbrix extracting the same set as users run it
// (default jobs), in pairs of whole runs, the median of 15 paired ratios:
// kolbrix writing over the 256 existing pictures (how a modder runs it
// again and again), and into an empty folder (the pictures removed before
// it, untimed). In each pair the order alternates. For the bench's set
// and for the sample set of the demo.
bool compare_pack_with_extraction()
{
    BenchSet &set = bench_set();
    fs::path const sample_dir = set.dir / "sample";
    fs::create_directories(sample_dir);
    if (!run_process({KOLBRIX_SAMPLE_EXE, sample_dir.string()}, set.dir.string()).ok)
        return false;
    struct named_set {
        const char *name;
        fs::path folder;
        std::string idx, raw, pal;
    };
    std::vector<named_set> sets = {{"bench set", set.dir / "pairs", "a.idx", "a.raw", "a.pal"},
                                   {"sample set", sample_dir, "sample.idx", "sample.raw", "sample.pal"}};
    fs::create_directories(sets[0].folder);
    for (const char *ext : {".idx", ".raw", ".pal"})
        fs::copy_file(set.dir / (std::string("bench") + ext), sets[0].folder / (std::string("a") + ext),
                      fs::copy_options::overwrite_existing);
    auto remove_pictures = [](const fs::path &folder) {
        for (int b = 0; b < 256; ++b) {
            char name[16];
            std::snprintf(name, sizeof name, "pic%04d.bmp", b);
            std::error_code ignored;
            fs::remove(folder / name, ignored);
        }
    };
    constexpr int pairs = 15;
    bool ok = true;
    std::fprintf(stderr, "kolbrix-pack unchanged against kolbrix as users run it, %d pairs, medians:\n", pairs);
    std::fprintf(stderr, "  %-10s %-15s %-14s %10s %10s %9s %9s %8s\n", "set", "machine", "extraction", "kolbrix ms",
                 "pack ms", "k cpu ms", "p cpu ms", "pack/k");
    for (const named_set &s : sets) {
        std::vector<std::string> const kolbrix = {KOLBRIX_EXE, s.idx, s.raw, s.pal};
        std::vector<std::string> const pack = {KOLBRIX_PACK_EXE, s.idx, s.raw, s.pal};
        std::string const folder = s.folder.string();
        ok = ok && run_process(kolbrix, folder).ok;
        for (machine m : {machine::as_it_is, machine::one_core, machine::all_cores_busy}) {
            int const core = m == machine::one_core ? last_allowed_core() : -1;
            std::unique_ptr<busy_cores> busy;
            if (m == machine::all_cores_busy)
                busy = std::make_unique<busy_cores>();
            for (bool empty : {false, true}) {
                std::vector<double> k_wall, p_wall, k_cpu, p_cpu, ratio;
                for (int i = 0; i < pairs; ++i) {
                    ProcessRun k{}, p{};
                    if (i % 2 == 0) {
                        if (empty)
                            remove_pictures(s.folder);
                        k = run_process_on(kolbrix, folder, core);
                        p = run_process_on(pack, folder, core);
                    } else {
                        p = run_process_on(pack, folder, core);
                        if (empty)
                            remove_pictures(s.folder);
                        k = run_process_on(kolbrix, folder, core);
                    }
                    ok = ok && k.ok && p.ok;
                    k_wall.push_back(k.wall_ms), p_wall.push_back(p.wall_ms), ratio.push_back(p.wall_ms / k.wall_ms);
                    k_cpu.push_back(k.user_ms + k.sys_ms), p_cpu.push_back(p.user_ms + p.sys_ms);
                }
                const char *const where = m == machine::as_it_is ? "as it is" : m == machine::one_core ? "one core" : "all cores busy";
                std::fprintf(stderr, "  %-10s %-15s %-14s %10.2f %10.2f %9.2f %9.2f %8.3f\n", s.name, where,
                             empty ? "empty folder" : "over pictures", median(k_wall), median(p_wall), median(k_cpu),
                             median(p_cpu), median(ratio));
            }
        }
    }
    std::fprintf(stderr, "\n");
    return ok;
}

// The packer in process: 256 pictures as kolbrix shows them, read into
// blocks and packed onto their set.
void BM_PackOntoSet(benchmark::State &state)
{
    BenchSet &set = bench_set();
    SPRITESETFILES files{read_whole(set.idx), read_whole(set.raw), read_whole(set.pal)};
    std::vector<NAMEDPICTURE> const pictures = kolbrix_pictures(decode_sprite_set(files), files.pal);
    for (auto _ : state) {
        std::vector<BLOCKCOLOURS> got;
        std::vector<unsigned char> pal;
        int changed = 0;
        std::string error;
        SPRITESETFILES out;
        PACKREPORT report;
        if (!pictures_to_blocks(pictures, &files, got, pal, changed, error) ||
            !pack_sprite_set(got, &files, pal, out, report, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.raw.data());
    }
}
BENCHMARK(BM_PackOntoSet)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    // The extractor and the decoder print their progress and notes; the
    // results go to standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    // --only-pack: the comparisons of packing with extracting alone.
    if (argc > 1 && std::string(argv[1]) == "--only-pack")
        return compare_pack() && compare_pack_with_extraction() ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    bool const ok = compare_processes() && compare_jobs() && compare_pack() && compare_pack_with_extraction() &&
                    compare_rnc();

    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
