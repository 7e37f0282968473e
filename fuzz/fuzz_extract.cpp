// libFuzzer harness: a whole extraction from three arbitrary inputs. The
// input is two big-endian 16-bit lengths, the index file and the PAL file
// of those lengths, and the RAW file as the rest. The run must end with one
// of the program's statuses; after a status of 0 all 256 pictures exist,
// complete. Each input starts in an empty picture folder, so no picture of
// an earlier input can stand in for one that this run failed to write.
#include "kolbrix.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The folder for the inputs and pictures: KOLBRIX_FUZZ_WORK when set (the
// fuzz tests make one in memory and remove it afterwards), else a new one.
const fs::path &work_dir()
{
    static fs::path const dir = [] {
        const char *given = std::getenv("KOLBRIX_FUZZ_WORK");
        fs::path const made = given != nullptr ? fs::path(given)
                                               : fs::temp_directory_path() / ("kolbrix-fuzz-extract-" + std::to_string(getpid()));
        fs::create_directories(made / "out");
        return made;
    }();
    return dir;
}

void save(const fs::path &path, const std::uint8_t *data, std::size_t size)
{
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (fp == nullptr)
        std::abort();
    std::fwrite(data, 1, size, fp);
    if (std::fclose(fp) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fs::path &dir = work_dir();
    if (size < 4)
        return 0;
    std::size_t const idx_len = std::min<std::size_t>(static_cast<std::size_t>(data[0] << 8 | data[1]), size - 4);
    std::size_t const pal_len = std::min<std::size_t>(static_cast<std::size_t>(data[2] << 8 | data[3]), size - 4 - idx_len);
    const std::uint8_t *rest = data + 4;
    save(dir / "in.idx", rest, idx_len);
    save(dir / "in.pal", rest + idx_len, pal_len);
    save(dir / "in.raw", rest + idx_len + pal_len, size - 4 - idx_len - pal_len);

    // The pictures land in the current folder; the fuzzer's own folder is
    // given back afterwards, since it reads its corpus by relative names.
    fs::path const fuzzer_dir = fs::current_path();
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    fs::current_path(dir / "out");
    std::array<std::string, 4> args = {"kolbrix", (dir / "in.idx").string(), (dir / "in.raw").string(),
                                       (dir / "in.pal").string()};
    std::array<char *, 4> argv = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
    int const status = run_extraction(4, argv.data());
    fs::current_path(fuzzer_dir);
    // A planted fault, for the test that shows this check can fail: a run
    // that reports success with one picture missing.
    static bool const plant_fault = std::getenv("KOLBRIX_FUZZ_PLANT_FAULT") != nullptr;
    if (plant_fault)
        fs::remove(dir / "out" / "pic0200.bmp");
    if (status != 0 && status != 1 && status != 11 && status != 12 && status != 13)
        std::abort();
    if (status == 0) {
        std::size_t pictures = 0;
        for (const auto &entry : fs::directory_iterator(dir / "out"))
            if (entry.is_regular_file() && entry.file_size() == 1590)
                ++pictures;
        if (pictures != 256)
            std::abort();
    }
    return 0;
}
