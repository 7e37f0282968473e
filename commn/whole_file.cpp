// Whole files: what a name leads to, opening for writing, reading a whole
// file, and room for a large buffer.
#include "whole_file.h"

#include "fresh_pages.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include <sys/stat.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#endif

// The type and the full size of a file. On Windows the plain stat() and
// ftell() hold 32 bits, which would wrap the size of a file of 4 GiB or
// more, so the 64-bit calls are used.
namespace {
#if defined(_WIN32)
using file_status = struct _stat64;
int status_of(std::FILE *fp, file_status &st) { return _fstat64(_fileno(fp), &st); }
int status_of(const char *path, file_status &st, bool) { return _stat64(path, &st); }
#else
using file_status = struct stat;
int status_of(std::FILE *fp, file_status &st) { return fstat(fileno(fp), &st); }
int status_of(const char *path, file_status &st, bool follow_links)
{
    return follow_links ? stat(path, &st) : lstat(path, &st);
}
#endif
bool is_regular(const file_status &st) { return (st.st_mode & S_IFMT) == S_IFREG; }
}  // namespace

file_kind kind_of_file(const char *path, bool follow_links)
{
    file_status st{};
    if (status_of(path, st, follow_links) != 0)
        return file_kind::none;
    if (is_regular(st))
        return file_kind::regular;
#if !defined(_WIN32)
    if ((st.st_mode & S_IFMT) == S_IFLNK)
        return file_kind::link;
#endif
    return file_kind::other;
}

std::FILE *open_for_writing(const char *path)
{
    // A folder, pipe, device or socket of that name is not replaced.
    if (kind_of_file(path, false) == file_kind::other)
        return nullptr;
#if defined(_WIN32)
    return std::fopen(path, "wb");
#else
    // Without blocking: a link to a named pipe that nobody reads would
    // otherwise wait for a reader for ever; now it fails at once.
    int const fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    int const flags = fcntl(fd, F_GETFL);
    std::FILE *fp = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "wb") : nullptr;
    if (fp == nullptr)
        close(fd);
    return fp;
#endif
}

void reserve_large(std::vector<unsigned char> &content, std::size_t size)
{
    content.clear();
    if (content.capacity() >= size)
        return;
    std::vector<unsigned char> fresh;
    fresh.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block; below 4 MiB it is not worth a call.
    constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
    if (size >= 2 * large_page) {
        std::uintptr_t const begin = reinterpret_cast<std::uintptr_t>(fresh.data());
        std::uintptr_t const first = (begin + large_page - 1) & ~(large_page - 1);
        std::uintptr_t const end = (begin + fresh.capacity()) & ~(large_page - 1);
        if (end > first)
            madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
    }
#endif
    // After the advice: pages made before it would be small ones.
    make_pages(fresh.data(), size);
    content.swap(fresh);
}

int load_whole_file(const char *path, std::vector<unsigned char> &content, std::size_t max_size)
{
    if (kind_of_file(path, true) == file_kind::other)
        return 2;
    std::FILE *fp = std::fopen(path, "rb");
    if (fp == nullptr)
        return 1;
    // Read unbuffered, the size from one status call: a whole file is one
    // read, and kolbrix-pack reads 256 of them (no lseek nor buffer for each).
    std::setvbuf(fp, nullptr, _IONBF, 0);
    file_status st{};
    bool const sized = status_of(fp, st) == 0 && is_regular(st) && st.st_size >= 0 && st.st_size <= INT32_MAX;
    std::int32_t const size = sized ? static_cast<std::int32_t>(st.st_size) : -1;
    if (size < 0 || static_cast<std::size_t>(size) > max_size) {
        std::fclose(fp);
        return 2;
    }
    reserve_large(content, static_cast<std::size_t>(size));
    content.assign(static_cast<std::size_t>(size), 0);
    // One byte more than the size asks for shows a file that grew meanwhile.
    unsigned char extra = 0;
    bool const read = std::fread(content.data(), 1, content.size(), fp) == content.size() &&
                      std::fread(&extra, 1, 1, fp) == 0 && std::ferror(fp) == 0;
    std::fclose(fp);
    return read ? 0 : 3;
}
