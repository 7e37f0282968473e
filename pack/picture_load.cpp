// A picture is read with four system calls: its status (a folder, pipe or
// device is refused before it is opened), the opening, one read of a byte
// more than its size, and the closing. For a regular file a read that gives
// fewer bytes than asked has come to its end, so the byte more shows a
// file that grew, and no second read is needed to find the end.
#include "picture_load.h"

#include "whole_file.h"

#include <cerrno>
#include <cstdint>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

int load_picture_file(const char *path, std::vector<unsigned char> &content, std::size_t max_size)
{
    return load_whole_file(path, content, max_size);
}

#else

int load_picture_file(const char *path, std::vector<unsigned char> &content, std::size_t max_size)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return 1;
    if (!S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > INT32_MAX ||
        static_cast<std::uint64_t>(st.st_size) > max_size)
        return 2;
    // Not blocking: should a pipe have taken the file's place since its
    // status, the opening does not wait for a writer.
    int const fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    std::size_t const size = static_cast<std::size_t>(st.st_size);
    content.assign(size + 1, 0);
    std::size_t got = 0;
    bool failed = false;
    while (got <= size) {
        std::size_t const asked = size + 1 - got;
        ssize_t const n = read(fd, content.data() + got, asked);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;
            break;
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || (got == size && static_cast<std::size_t>(n) < asked))
            break;
    }
    close(fd);
    content.resize(size);
    return failed || got != size ? 3 : 0;
}

#endif
