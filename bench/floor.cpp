// The floor of an extraction: the input and output that no extractor can
// avoid. Reads the three inputs whole and creates pic0000.bmp .. pic0255.bmp
// of 1590 bytes each with one write apiece. Nothing else. With a fourth
// argument N, N threads create the files side by side (thread t takes the
// pictures t, t + N, ...): the floor of writing them in parallel.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

bool create_pictures(int first, int step)
{
    std::array<unsigned char, 1590> picture{};
    std::array<char, 20> name{};
    for (int picnum = first; picnum < 256; picnum += step) {
        std::snprintf(name.data(), name.size(), "pic%04d.bmp", picnum);
        std::FILE *fp = std::fopen(name.data(), "wb");
        if (fp == nullptr)
            return false;
        std::setvbuf(fp, nullptr, _IONBF, 0);
        std::fwrite(picture.data(), 1, picture.size(), fp);
        if (std::fclose(fp) != 0)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 1;
    static std::array<unsigned char, 1 << 20> input;
    for (int i = 1; i <= 3; ++i) {
        std::FILE *fp = std::fopen(argv[i], "rb");
        if (fp == nullptr)
            return 1;
        if (std::fread(input.data(), 1, input.size(), fp) == 0)
            return 1;
        std::fclose(fp);
    }
    int const threads = argc > 4 ? std::atoi(argv[4]) : 1;
    if (threads <= 1)
        return create_pictures(0, 1) ? 0 : 1;
    std::vector<std::thread> workers;
    std::vector<char> ok(static_cast<std::size_t>(threads), 0);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, threads, &ok] { ok[static_cast<std::size_t>(t)] = create_pictures(t, threads); });
    for (auto &worker : workers)
        worker.join();
    for (char each : ok)
        if (each == 0)
            return 1;
    return 0;
}
