// Mapped views of whole files.
#include "file_view.h"

#include "whole_file.h"

#include <array>
#include <atomic>
#include <cstdint>

#if defined(__linux__) && defined(__x86_64__)
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// A read from a mapped page that the file no longer has raises SIGBUS. The
// handler puts a page of zeros in its place, marks the mapping cut, and
// lets the read go on. A fault outside every mapping of ours, and a SIGBUS
// that another process sent (which no page of ours caused), are left to
// what was there before.
namespace {

// On x86-64 Linux, where the handler is tried; elsewhere (and under an
// emulator such as qemu, which does not pass such a fault on to the
// program) files are read in.
#if defined(__linux__) && defined(__x86_64__)
#define COMMN_MAPS_FILES 1
constexpr std::size_t map_from_size = std::size_t{1} << 20;

struct mapped_range {
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<bool> cut{false};
};
std::array<mapped_range, 8> mapped_ranges;
std::uintptr_t page_size = 4096;
struct sigaction bus_error_before {};

void on_bus_error(int signal, siginfo_t *info, void *context)
{
    // Only the kernel's own faults have a positive code (BUS_ADRERR for a
    // page past the end of a file); a sent signal has SI_USER, SI_QUEUE or
    // the like, and its si_addr is no address at all.
    bool const fault = info != nullptr && info->si_code > 0;
    std::uintptr_t const at = fault ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    for (mapped_range &range : mapped_ranges) {
        if (!fault || at < range.begin.load() || at >= range.end.load())
            continue;
        void *const page = reinterpret_cast<void *>(at & ~(page_size - 1));
        if (mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            range.cut.store(true);
            return;
        }
    }
    // Not ours: what was done before (by default, the end).
    if ((bus_error_before.sa_flags & SA_SIGINFO) != 0 && bus_error_before.sa_sigaction != nullptr) {
        bus_error_before.sa_sigaction(signal, info, context);
        return;
    }
    if (bus_error_before.sa_handler == SIG_IGN)
        return;
    if (bus_error_before.sa_handler != SIG_DFL && bus_error_before.sa_handler != nullptr) {
        bus_error_before.sa_handler(signal);
        return;
    }
    // A fault happens again once the handler returns, and then ends the
    // process as it would have; a sent signal does not come again, so it
    // is raised once more with the default action.
    sigaction(SIGBUS, &bus_error_before, nullptr);
    if (!fault)
        raise(SIGBUS);
}

bool watch_bus_errors()
{
    static bool const watching = [] {
        long const size = sysconf(_SC_PAGESIZE);
        if (size > 0)
            page_size = static_cast<std::uintptr_t>(size);
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &bus_error_before) == 0;
    }();
    return watching;
}
#endif

}  // namespace

file_view::~file_view()
{
    release();
}

void file_view::release()
{
#if defined(COMMN_MAPS_FILES)
    if (map_ != nullptr) {
        if (slot_ >= 0) {
            mapped_ranges[static_cast<std::size_t>(slot_)].end.store(0);
            mapped_ranges[static_cast<std::size_t>(slot_)].begin.store(0);
        }
        munmap(const_cast<unsigned char *>(map_), mapped_size_);
    }
#endif
    map_ = nullptr;
    mapped_size_ = 0;
    slot_ = -1;
    read_.clear();
}

bool file_view::intact() const
{
#if defined(COMMN_MAPS_FILES)
    if (slot_ >= 0)
        return !mapped_ranges[static_cast<std::size_t>(slot_)].cut.load();
#endif
    return true;
}

int file_view::open(const char *path, std::size_t max_size)
{
    release();
#if defined(COMMN_MAPS_FILES)
    if (kind_of_file(path, true) == file_kind::regular && watch_bus_errors()) {
        int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            static_cast<std::uintmax_t>(st.st_size) >= map_from_size &&
            static_cast<std::uintmax_t>(st.st_size) <= max_size) {
            std::size_t const size = static_cast<std::size_t>(st.st_size);
            for (std::size_t k = 0; k < mapped_ranges.size() && map_ == nullptr; ++k) {
                std::uintptr_t expected = 0;
                // A slot taken by setting its begin to 1 until the range is known.
                if (!mapped_ranges[k].begin.compare_exchange_strong(expected, 1))
                    continue;
                void *const map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
                if (map == MAP_FAILED) {
                    mapped_ranges[k].begin.store(0);
                    break;
                }
                std::uintptr_t const begin = reinterpret_cast<std::uintptr_t>(map);
                mapped_ranges[k].cut.store(false);
                mapped_ranges[k].end.store(begin + size);
                mapped_ranges[k].begin.store(begin);
                map_ = static_cast<const unsigned char *>(map);
                mapped_size_ = size;
                slot_ = static_cast<int>(k);
            }
        }
        if (fd >= 0)
            close(fd);
        if (map_ != nullptr)
            return 0;
    }
#endif
    return load_whole_file(path, read_, max_size);
}
