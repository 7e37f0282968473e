// Pages made at once for a block about to be written.
#include "fresh_pages.h"

#include <cstdint>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#include <unistd.h>
#endif

void make_pages(void *data, std::size_t bytes)
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it, and nothing happens
#endif
    constexpr std::size_t least = 16384;
    if (data == nullptr || bytes < least)
        return;
    static long const page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0)
        return;
    auto const page = static_cast<std::uintptr_t>(page_size);
    std::uintptr_t const begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t const first = (begin + page - 1) & ~(page - 1);
    std::uintptr_t const end = (begin + bytes) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}
