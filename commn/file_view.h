// Mapped views of whole files, for programs that only read a file: on x86-64
// Linux a large file is mapped rather than copied, and a file that another
// program cuts short while it is read is reported rather than a crash.
#ifndef COMMN_FILE_VIEW_H
#define COMMN_FILE_VIEW_H

#include <cstddef>
#include <vector>

// A whole regular file to read, at most max_size bytes: on x86-64 Linux a
// file of 1 MiB or more is mapped into memory (its bytes without a copy,
// and no fresh memory to clear), any other read in as load_whole_file
// does. A mapped file that another program shrinks meanwhile does not end
// the process: the bytes it lost read as 0, and intact() turns false, so
// that nothing worked out from them is kept.
class file_view {
public:
    file_view() = default;
    file_view(const file_view &) = delete;
    file_view &operator=(const file_view &) = delete;
    ~file_view();
    // load_whole_file's results.
    int open(const char *path, std::size_t max_size);
    const unsigned char *data() const { return map_ != nullptr ? map_ : read_.data(); }
    std::size_t size() const { return map_ != nullptr ? mapped_size_ : read_.size(); }
    bool intact() const;

private:
    void release();
    std::vector<unsigned char> read_;
    const unsigned char *map_ = nullptr;
    std::size_t mapped_size_ = 0;
    int slot_ = -1;  // of the mapping, among those the bus-error handler knows
};

#endif
