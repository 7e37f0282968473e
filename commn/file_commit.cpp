// Files that replace others, and the commit of several files.
#include "file_commit.h"

#include "held_signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <system_error>

#include <sys/stat.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

std::filesystem::path linked_file(const std::string &name)
{
    std::error_code ec;
    std::filesystem::path path(name);
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, ec); ++hops) {
        std::filesystem::path const next = std::filesystem::read_symlink(path, ec);
        if (ec)
            break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

bool same_file(const std::string &a, const std::string &b)
{
    std::error_code ec;
    std::filesystem::path const first = linked_file(a), second = linked_file(b);
    bool const first_exists = std::filesystem::exists(first, ec);
    bool const second_exists = std::filesystem::exists(second, ec);
    if (first_exists && second_exists) {
        bool const same = std::filesystem::equivalent(first, second, ec);
        return same && !ec;
    }
    if (first_exists != second_exists)
        return false;
    // Neither is there yet: the same place if the same name in the same folder.
    std::filesystem::path const first_place = std::filesystem::weakly_canonical(std::filesystem::absolute(first, ec), ec);
    std::filesystem::path const second_place = std::filesystem::weakly_canonical(std::filesystem::absolute(second, ec), ec);
#if defined(_WIN32)
    // Windows' file systems ignore case in names.
    auto folded = [](std::wstring name) {
        for (wchar_t &c : name)
            c = c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        return name;
    };
    return folded(first_place.wstring()) == folded(second_place.wstring());
#else
    return first_place == second_place;
#endif
}

namespace {

// Numbers for hidden names, different from run to run and from process to
// process: the clock and the process, mixed (splitmix64). A name that is
// taken all the same is only tried again (the files are made exclusively),
// so they need not be random; std::random_device, which asks the
// processor what it has, cost a short run more than its commit.
class name_numbers {
public:
    name_numbers()
        : state_(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 20 ^
                 static_cast<std::uint64_t>(process_number()) << 40)
    {
    }
    std::uint64_t operator()()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

private:
    static long process_number()
    {
#if defined(_WIN32)
        return static_cast<long>(_getpid());
#else
        return static_cast<long>(getpid());
#endif
    }
    std::uint64_t state_;
};

// A hidden name beside path that nothing has yet: ".NAME.KIND-NUMBER".
std::filesystem::path hidden_name_beside(const std::filesystem::path &path, const char *kind, name_numbers &seed)
{
    std::string hidden(1, '.');
    hidden.append(path.filename().string()).append(1, '.').append(kind).append(1, '-');
    hidden.append(std::to_string(seed() % 1000000000u));
    return path.parent_path() / hidden;
}

int close_descriptor(int fd)
{
#if defined(_WIN32)
    return _close(fd);
#else
    return close(fd);
#endif
}

// Flushes what was written to an open file down to the disk.
bool flush_to_disk(int fd)
{
#if defined(_WIN32)
    return _commit(fd) == 0;
#else
    return fsync(fd) == 0;
#endif
}

// Flushes a folder, so that a rename in it outlives a crash. Systems and
// file systems that cannot do that (Windows has no such call) are left as
// they are: the rename itself has still happened.
void flush_folder(const std::filesystem::path &folder)
{
#if !defined(_WIN32)
    std::string const name = folder.empty() ? std::string(".") : folder.string();
    int const fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
#else
    (void)folder;
#endif
}

}  // namespace

bool write_beside(const std::string &target, const unsigned char *data, std::size_t size, bool durable,
                  std::string &temporary, std::string &error, bool &created)
{
    created = false;
    std::filesystem::path const final_path = linked_file(target);
    std::error_code ec;
    std::filesystem::perms const perms = std::filesystem::status(final_path, ec).permissions();
    bool const keep_perms = !ec && perms != std::filesystem::perms::unknown;

    name_numbers seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path const candidate = hidden_name_beside(final_path, "new", seed);
        std::string const name = candidate.string();
#if defined(_WIN32)
        int const fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        int const fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            int const open_errno = errno;
            error = std::strerror(open_errno);
            // A writable file in a folder that is not writable: the new
            // content is made beside the old file and renamed onto it.
            if (open_errno == EACCES || open_errno == EPERM || open_errno == EROFS) {
                std::string const folder = final_path.parent_path().string();
                error += " (the folder " + (folder.empty() ? std::string(".") : folder) + " must be writable)";
            }
            return false;
        }
        created = true;
        // Written with the descriptor itself: one write for the whole
        // content (a short write goes on from where it stopped), then the
        // flush to the disk before the name can take the place of another.
        const unsigned char *from = data;
        std::size_t left = size;
        bool written = true;
        while (left > 0) {
            unsigned const piece = static_cast<unsigned>(std::min<std::size_t>(left, std::size_t{1} << 30));
#if defined(_WIN32)
            int const done = _write(fd, from, piece);
#else
            ssize_t const done = write(fd, from, piece);
#endif
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                written = false;
                break;
            }
            from += done;
            left -= static_cast<std::size_t>(done);
        }
        written = written && (!durable || flush_to_disk(fd));
        int const write_errno = errno;
        bool const closed = close_descriptor(fd) == 0;
        if (!written || !closed) {
            error = std::strerror(written ? errno : (write_errno != 0 ? write_errno : ENOSPC));
            std::remove(name.c_str());
            return false;
        }
        if (keep_perms)
            std::filesystem::permissions(candidate, perms, ec);
        temporary = name;
        return true;
    }
    error = "no free temporary name";
    return false;
}

bool write_temporary_beside(const std::string &target, const std::vector<unsigned char> &content,
                            std::string &temporary, std::string &error)
{
    bool created = false;
    return write_beside(target, content.data(), content.size(), true, temporary, error, created);
}

namespace {

// One file of a commit on its way: where the new content waits, and where
// the old file is kept until the commit is through.
struct pending_file {
    std::string target;                // the name as the caller gave it
    std::filesystem::path final_path;  // the file that is replaced (a link followed)
    std::string temporary;             // the new content, until it is renamed
    std::filesystem::path backup;      // the old file, when there was one and it is kept
    bool replaced = false;
    bool existed = false;  // an old file stands at final_path
};

std::string joined_names(const std::vector<const pending_file *> &files)
{
    std::string text;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0)
            text += i + 1 == files.size() ? " and " : ", ";
        text += files[i]->target;
    }
    return text;
}

// Keeps the old file at final_path under a hidden name beside it: a second
// link where the file system allows (the target never goes missing), else
// a rename. Nothing to keep when there is no old file.
bool keep_old_file(pending_file &file, name_numbers &seed, std::string &error)
{
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file.final_path, ec)))
        return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path const backup = hidden_name_beside(file.final_path, "old", seed);
        if (std::filesystem::exists(std::filesystem::symlink_status(backup, ec)))
            continue;
        std::filesystem::create_hard_link(file.final_path, backup, ec);
        if (!ec) {
            file.backup = backup;
            return true;
        }
        std::filesystem::rename(file.final_path, backup, ec);
        if (!ec) {
            file.backup = backup;
            return true;
        }
        error = ec.message();
        return false;
    }
    error = "no free temporary name";
    return false;
}

// Puts the old file back in the place of the new one (or removes the new
// one where there was none); false when that cannot be done.
bool put_back(pending_file &file)
{
    std::error_code ec;
    if (!file.backup.empty()) {
        std::filesystem::rename(file.backup, file.final_path, ec);
        if (ec)
            return false;
        file.backup.clear();
    } else if (file.replaced) {
        std::filesystem::remove(file.final_path, ec);
        if (ec)
            return false;
    }
    file.replaced = false;
    return true;
}

}  // namespace

bool replace_files(const std::vector<FILEREPLACEMENT> &files, std::string &error)
{
    // Held from the first temporary file on: a signal then either ends the
    // run with nothing changed and nothing left behind, or waits for the
    // renames to be through (or undone).
    held_signals const held;
    std::vector<pending_file> pending;
    pending.reserve(files.size());
    auto discard_temporaries = [&pending] {
        for (auto &file : pending)
            if (!file.temporary.empty())
                std::remove(file.temporary.c_str());
    };
    std::string why;
    for (const auto &file : files) {
        std::error_code ec;
        std::filesystem::path const final_path = linked_file(file.target);
        bool const existed = std::filesystem::exists(std::filesystem::symlink_status(final_path, ec));
        pending.push_back({file.target, final_path, {}, {}, false, existed});
        // Flushed to the disk before it takes the place of an old file; a
        // file that replaces none has nothing to lose in a crash, and is
        // left to the system's own writing.
        bool created = false;
        const std::vector<unsigned char> &content = *file.content;
        bool const written =
            write_beside(file.target, content.data(), content.size(), existed, pending.back().temporary, why, created);
        if (written && held.arrived())
            why = "interrupted";
        if (!written || held.arrived()) {
            discard_temporaries();
            error = "Can't write " + file.target + ": " + why + "; nothing written";
            return false;
        }
    }

    name_numbers seed;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        pending_file &file = pending[i];
        std::error_code ec;
        // A lone file needs no keeping: its rename either happens or leaves
        // the old file in place.
        bool ok = pending.size() == 1 || keep_old_file(file, seed, why);
        if (ok) {
            std::filesystem::rename(file.temporary, file.final_path, ec);
            ok = !ec;
            if (ok) {
                file.temporary.clear();
                file.replaced = true;
            } else {
                why = ec.message();
            }
        }
        if (ok)
            continue;

        // Back to the old files in the reverse order of their replacing:
        // this one's own old file first (when it was renamed away), then
        // each one replaced before it, the last first. (Where two names
        // lead to one file, the copy kept first is the oldest, and it goes
        // back last.)
        discard_temporaries();
        error = "Can't replace " + file.target + ": " + why;
        std::vector<const pending_file *> is_new, is_missing, is_old;
        for (std::size_t j = i + 1; j-- > 0;) {
            pending_file &earlier = pending[j];
            if (j == i) {
                bool const renamed_away =
                    !earlier.backup.empty() &&
                    !std::filesystem::exists(std::filesystem::symlink_status(earlier.final_path, ec));
                if (!renamed_away) {
                    if (!earlier.backup.empty())
                        std::filesystem::remove(earlier.backup, ec);  // a second link only
                    earlier.backup.clear();
                    continue;
                }
            }
            bool const was_replaced = earlier.replaced;
            if (!put_back(earlier))
                (was_replaced ? is_new : is_missing).push_back(&earlier);
        }
        if (is_new.empty() && is_missing.empty()) {
            for (const auto &done : pending)
                flush_folder(done.final_path.parent_path());
            error += "; every file is as it was";
            return false;
        }
        for (const auto &other : pending)
            if (std::find(is_new.begin(), is_new.end(), &other) == is_new.end() &&
                std::find(is_missing.begin(), is_missing.end(), &other) == is_missing.end())
                is_old.push_back(&other);
        error += ", and the old files could not all be put back: ";
        if (!is_new.empty())
            error += joined_names(is_new) + (is_new.size() == 1 ? " is" : " are") + " new";
        if (!is_missing.empty())
            error += (is_new.empty() ? "" : ", ") + joined_names(is_missing) +
                     (is_missing.size() == 1 ? " is" : " are") + " missing";
        if (!is_old.empty())
            error += ", " + joined_names(is_old) + (is_old.size() == 1 ? " is as it was" : " are as they were");
        for (const auto *kept : {&is_new, &is_missing})
            for (const pending_file *lost : *kept)
                if (!lost->backup.empty())
                    error += "; the old " + lost->target + " is kept as " + lost->backup.string();
        return false;
    }

    // Every new file is in place: the old ones go, and the folders are
    // flushed so that the renames outlive a crash.
    for (auto &file : pending) {
        std::error_code ec;
        if (!file.backup.empty())
            std::filesystem::remove(file.backup, ec);
        if (file.existed)
            flush_folder(file.final_path.parent_path());
    }
    return true;
}
