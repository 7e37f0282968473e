// Files that replace others, and the commit of several files.
#include "file_commit.h"

#include "commit_journal.h"
#include "file_lock.h"
#include "held_signals.h"
#include "hidden_names.h"

#include <algorithm>
#include <map>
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

namespace {

// linked_file, with the type of what it leads to where the last look at
// it (not following a link) told it: unknown where it did not (a link
// still, or one that could not be read).
std::filesystem::path followed_link(const std::string &name, std::filesystem::file_type &type)
{
    std::error_code ec;
    std::filesystem::path path(name);
    type = std::filesystem::file_type::unknown;
    for (int hops = 0; hops < 40; ++hops) {
        std::filesystem::file_type const seen = std::filesystem::symlink_status(path, ec).type();
        if (seen != std::filesystem::file_type::symlink) {
            type = seen;
            break;
        }
        std::filesystem::path const next = std::filesystem::read_symlink(path, ec);
        if (ec)
            break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

// What a file that followed_link led to is (a link followed), looked at
// again only where followed_link could not tell.
std::filesystem::file_type type_of(const std::filesystem::path &final_path, std::filesystem::file_type seen)
{
    if (seen != std::filesystem::file_type::unknown)
        return seen;
    std::error_code ec;
    return std::filesystem::status(final_path, ec).type();
}

}  // namespace

std::filesystem::path linked_file(const std::string &name)
{
    std::filesystem::file_type type{};
    return followed_link(name, type);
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

// Writes size bytes of data to a new file at name, made exclusively,
// flushed to the disk when durable. On failure returns false with the
// errno of the failing step in failed_errno (EEXIST: the name is taken),
// and leaves nothing behind; created tells whether the file was made.
bool write_new_file(const std::string &name, const unsigned char *data, std::size_t size, bool durable,
                    int &failed_errno, bool &created)
{
    created = false;
#if defined(_WIN32)
    int const fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int const fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
        failed_errno = errno;
        return false;
    }
    created = true;
    // Written with the descriptor itself: one write for the whole content
    // (a short write goes on from where it stopped), then the flush to the
    // disk before the name can take the place of another.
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
        failed_errno = written ? errno : (write_errno != 0 ? write_errno : ENOSPC);
        std::remove(name.c_str());
        return false;
    }
    return true;
}

// The reason a new file could not be made beside final_path.
std::string creation_error(int failed_errno, const std::filesystem::path &final_path)
{
    std::string error = std::strerror(failed_errno);
    // A writable file in a folder that is not writable: the new content is
    // made beside the old file and renamed onto it.
    if (failed_errno == EACCES || failed_errno == EPERM || failed_errno == EROFS) {
        std::string const folder = final_path.parent_path().string();
        error += " (the folder " + (folder.empty() ? std::string(".") : folder) + " must be writable)";
    }
    return error;
}

void keep_permissions(const std::filesystem::path &from, const std::filesystem::path &to)
{
    std::error_code ec;
    std::filesystem::perms const perms = std::filesystem::status(from, ec).permissions();
    if (!ec && perms != std::filesystem::perms::unknown)
        std::filesystem::permissions(to, perms, ec);
}

}  // namespace

namespace {

// write_beside for the file that a target leads to; the permissions of an
// old file kept only where there may be one (old_file).
bool write_beside_file(const std::filesystem::path &final_path, const unsigned char *data, std::size_t size,
                       bool durable, bool old_file, std::string &temporary, std::string &error, bool &created)
{
    created = false;
    name_numbers seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path const candidate = hidden_numbered_beside(final_path, "new", seed() % 1000000000u);
        std::string const name = candidate.string();
        int failed_errno = 0;
        if (write_new_file(name, data, size, durable, failed_errno, created)) {
            if (old_file)
                keep_permissions(final_path, candidate);
            temporary = name;
            return true;
        }
        if (failed_errno == EEXIST && !created)
            continue;
        error = created ? std::strerror(failed_errno) : creation_error(failed_errno, final_path);
        return false;
    }
    error = "no free temporary name";
    return false;
}

}  // namespace

bool write_beside(const std::string &target, const unsigned char *data, std::size_t size, bool durable,
                  std::string &temporary, std::string &error, bool &created)
{
    return write_beside_file(linked_file(target), data, size, durable, true, temporary, error, created);
}

bool write_temporary_beside(const std::string &target, const std::vector<unsigned char> &content,
                            std::string &temporary, std::string &error)
{
    bool created = false;
    return write_beside(target, content.data(), content.size(), true, temporary, error, created);
}

namespace {

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : ", ") + names[i];
    return text;
}

bool is_there(const std::filesystem::path &path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The folder of a file, as a path that names it.
std::filesystem::path folder_of(const std::filesystem::path &file)
{
    std::filesystem::path const folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Whether the user may write the file (its permissions, as the system
// weighs them for this process: root may write any). A file that cannot
// be looked at, or one on a read-only file system, is left to the commit
// to find out.
bool write_protected(const std::filesystem::path &file)
{
#if defined(_WIN32)
    return _waccess(file.wstring().c_str(), 2) != 0 && errno == EACCES;
#elif defined(__EMSCRIPTEN__)
    (void)file;
    return false;
#else
    return faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
#endif
}

// Whether a rename onto the file will be refused for its folder's sticky
// bit (another user's file, in another user's folder, for a user who is
// not root): found before anything is written, since a second link to it
// could be made but not removed again.
bool sticky_refuses(const std::filesystem::path &file)
{
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
    (void)file;
    return false;
#else
    struct stat folder{}, own{};
    std::string const folder_name = folder_of(file).string();
    if (stat(folder_name.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 || lstat(file.c_str(), &own) != 0)
        return false;
    uid_t const me = geteuid();
    return me != 0 && own.st_uid != me && folder.st_uid != me;
#endif
}

// The hidden files of the folders this run has read, by the folders' keys.
std::map<std::string, std::vector<std::string>> scanned_folders;

// Locks the files (and those of any unfinished commit found beside them),
// finishes or undoes such a commit and removes what stopped runs left
// behind, saying so on standard output. taken gets the keys of the locks
// taken here. A claim of files only read, or of a run's one output
// (reading), does not read a folder where it made the lock file of each of
// them: a commit holds the
// locks of its files from before its journal and hidden files are made
// until they are gone, and a lock file stays where its run was killed
// (below, one is not taken for stale while a journal still names its file),
// so that no stopped commit can name them; the folder, which may hold
// thousands of files, and what stopped runs left in it, are left to the
// next claim that reads it.
bool claim(std::vector<LOCKEDFILE> files, int wait_seconds, std::vector<std::string> &taken, std::string &error,
           bool reading = false)
{
    for (int round = 0; round < 16; ++round) {
        if (!lock_files(files, wait_seconds, taken, error))
            return false;
        std::vector<std::string> keys;
        for (const auto &file : files)
            keys.push_back(lock_key(file.file));
        std::vector<std::filesystem::path> folders;
        std::vector<std::string> folder_keys;
        for (const auto &file : files) {
            std::string const key = lock_key(folder_of(file.file) / "");
            if (std::find(folder_keys.begin(), folder_keys.end(), key) == folder_keys.end()) {
                folder_keys.push_back(key);
                folders.push_back(folder_of(file.file));
            }
        }
        // The journals that name a file of this run; a journal cut short
        // by the name of one.
        std::vector<FOUNDJOURNAL> ours;
        std::vector<LOCKEDFILE> more;
        std::vector<std::vector<std::string>> hidden(folders.size());
        std::vector<bool> unread(folders.size(), reading);
        for (const auto &file : files) {
            std::size_t const f = static_cast<std::size_t>(
                std::find(folder_keys.begin(), folder_keys.end(), lock_key(folder_of(file.file) / "")) -
                folder_keys.begin());
            unread[f] = unread[f] && lock_made_here(lock_key(file.file));
        }
        // The lock files of files that a journal found here names: not
        // stale while the journal stands, though no run holds them.
        std::vector<std::string> named_locks;
        for (std::size_t f = 0; f < folders.size(); ++f) {
            const std::filesystem::path &folder = folders[f];
            if (unread[f])
                continue;
            // A folder is read once a run: a run that writes many files
            // into one (unpack --all) would otherwise read it for each.
            auto const seen = scanned_folders.find(folder_keys[f]);
            if (seen != scanned_folders.end()) {
                hidden[f] = seen->second;
                continue;
            }
            for (auto &journal : journals_in(folder, hidden[f])) {
                bool mine = false;
                if (!journal.whole) {
                    for (const auto &file : files)
                        mine = mine || (lock_key(folder_of(file.file) / "") == lock_key(folder / "") &&
                                        hidden_beside(file.file, "commit").filename() == journal.found.filename());
                } else {
                    for (const auto &entry : journal.entries)
                        mine = mine || std::find(keys.begin(), keys.end(), lock_key(entry.target)) != keys.end();
                }
                if (!mine) {
                    for (const auto &entry : journal.entries)
                        named_locks.push_back(lock_key(hidden_beside(entry.target, "lock")));
                    continue;
                }
                for (const auto &entry : journal.entries) {
                    std::string const key = lock_key(entry.target);
                    if (std::find(keys.begin(), keys.end(), key) == keys.end() && !holds_lock(key)) {
                        keys.push_back(key);
                        more.push_back({entry.target, entry.target.string()});
                    }
                }
                ours.push_back(std::move(journal));
            }
        }
        if (!more.empty()) {
            // Every file of such a commit is locked before it is touched,
            // all in the one order: the locks taken so far go first.
            for (const auto &key : taken)
                unlock_file(key);
            taken.clear();
            files.insert(files.end(), more.begin(), more.end());
            continue;
        }
        for (const auto &journal : ours) {
            std::vector<std::string> names;
            for (const auto &entry : journal.entries)
                if (std::find(names.begin(), names.end(), entry.target.string()) == names.end())
                    names.push_back(entry.target.string());
            bool all_new = false;
            std::string why;
            if (!recover_journal(journal, all_new, why)) {
                error = "An earlier run stopped while writing " + joined(names) + ", and finishing that failed: " + why;
                return false;
            }
            if (journal.whole)
                std::printf("An earlier run stopped while writing %s; the set is now all %s.\n", joined(names).c_str(),
                            all_new ? "new" : "old");
        }
        // New contents that a stopped run left (no journal names them
        // now): their files are as they were.
        std::vector<std::string> left;
        for (const auto &file : files) {
            std::string const base = hidden_base(file.file.filename().string());
            std::size_t const f = static_cast<std::size_t>(
                std::find(folder_keys.begin(), folder_keys.end(), lock_key(folder_of(file.file) / "")) -
                folder_keys.begin());
            bool found = false;
            for (const auto &entry : hidden[f])
                if (is_hidden_numbered(entry, base, "new")) {
                    std::error_code ec;
                    found = std::filesystem::remove(folders[f] / entry, ec) || found;  // (not one a journal took)
                }
            if (found && std::find(left.begin(), left.end(), file.shown) == left.end())
                left.push_back(file.shown);
        }
        // Lock files that killed runs left. What is left of each folder's
        // hidden files is kept for the next claim in it.
        for (std::size_t f = 0; f < folders.size(); ++f) {
            if (unread[f])
                continue;
            std::vector<std::string> kept;
            for (const auto &entry : hidden[f]) {
                bool const lock = entry.size() > 6 && entry.compare(entry.size() - 5, 5, ".lock") == 0;
                if (lock && !named_locks.empty() &&
                    std::find(named_locks.begin(), named_locks.end(), lock_key(folders[f] / entry)) != named_locks.end())
                    continue;  // (nor taken up by a later claim of this run)
                if (lock && holds_lock_file(folders[f] / entry)) {
                    kept.push_back(entry);  // this run's own, there while it is held
                    continue;
                }
                // A lock file that a stopped run left beside new contents of
                // its file stays with them: a claim of that file finds it,
                // reads the folder and removes them, saying so (a lock file
                // made afresh shows that nothing of the file's is left).
                if (lock) {
                    std::string const base = entry.substr(1, entry.size() - 6);
                    if (std::any_of(hidden[f].begin(), hidden[f].end(), [&](const std::string &other) {
                            return is_hidden_numbered(other, base, "new") && is_there(folders[f] / other);
                        })) {
                        kept.push_back(entry);
                        continue;
                    }
                }
                bool const gone = (lock && remove_stale_lock(folders[f] / entry)) ||
                                  !is_there(folders[f] / entry);
                if (!gone)
                    kept.push_back(entry);
            }
            scanned_folders[folder_keys[f]] = std::move(kept);
        }
        if (left.size() == 1)
            std::printf("An earlier run stopped while writing %s; it is as it was.\n", left[0].c_str());
        else if (!left.empty())
            std::printf("An earlier run stopped while writing %s; they are as they were.\n", joined(left).c_str());
        return true;
    }
    error = "Can't lock the files: too many unfinished commits name them";
    return false;
}

// The locks a commit takes for itself, let go when it is through.
class claimed_here {
public:
    ~claimed_here()
    {
        for (const auto &key : keys)
            unlock_file(key);
    }
    std::vector<std::string> keys;
};

// One file of a commit on its way: where the new content waits, and where
// the old file is kept until the commit is through.
struct pending_file {
    std::string target;                // the name as the caller gave it
    std::filesystem::path final_path;  // the file that is replaced (a link followed)
    std::string key;                   // of its lock
    std::string temporary;             // the new content, until it is renamed
    std::filesystem::path backup;      // the old file, once it is kept
    std::filesystem::path backup_name; // where the old file is to be kept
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

// Keeps the old file at final_path under its hidden name: a second link
// where the file system allows (the target never goes missing), else a
// rename. Nothing to keep when there is no old file.
bool keep_old_file(pending_file &file, std::string &error)
{
    if (!is_there(file.final_path))
        return true;
    std::error_code ec;
    std::filesystem::create_hard_link(file.final_path, file.backup_name, ec);
    if (!ec) {
        file.backup = file.backup_name;
        return true;
    }
    std::filesystem::rename(file.final_path, file.backup_name, ec);
    if (!ec) {
        file.backup = file.backup_name;
        return true;
    }
    error = ec.message();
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

// Flushes the folder of each file, once.
void flush_folders(const std::vector<pending_file> &files)
{
    std::vector<std::string> done;
    for (const auto &file : files) {
        std::string const key = lock_key(folder_of(file.final_path) / "");
        if (std::find(done.begin(), done.end(), key) == done.end()) {
            done.push_back(key);
            flush_folder(folder_of(file.final_path));
        }
    }
}

// A hidden name beside path that nothing has yet.
std::filesystem::path free_hidden_name(const std::filesystem::path &path, const char *kind, name_numbers &seed,
                                       const std::vector<pending_file> &chosen)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path const candidate = hidden_numbered_beside(path, kind, seed() % 1000000000u);
        bool const taken = std::any_of(chosen.begin(), chosen.end(), [&candidate](const pending_file &file) {
            return file.temporary == candidate.string() || file.backup_name == candidate;
        });
        if (!taken && !is_there(candidate))
            return candidate;
    }
    return {};
}

}  // namespace

bool claim_files(const std::vector<std::string> &names, bool to_replace, std::string &error, int wait_seconds)
{
    std::vector<LOCKEDFILE> files;
    for (const auto &name : names) {
        std::filesystem::file_type seen{};
        std::filesystem::path const final_path = followed_link(name, seen);
        std::filesystem::file_type const type = type_of(final_path, seen);
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found)
            continue;  // a folder, device or pipe: its program refuses it, or only reads it
        bool const there = seen != std::filesystem::file_type::unknown ? std::filesystem::exists(std::filesystem::file_status(seen))
                                                                        : is_there(final_path);
        if (to_replace && there && write_protected(final_path)) {
            error = name + " is write-protected; nothing written";
            return false;
        }
        files.push_back({final_path, name});
    }
    std::vector<std::string> taken;
    if (!claim(files, wait_seconds, taken, error)) {
        error += "; nothing written";
        return false;
    }
    return true;
}

bool claim_input(const std::string &name, std::string &error)
{
    std::filesystem::file_type seen{};
    std::filesystem::path const final_path = followed_link(name, seen);
    std::filesystem::file_type const type = type_of(final_path, seen);
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found)
        return true;  // its program refuses it, or only reads it
    std::vector<std::string> taken;
    if (!claim({{final_path, name}}, claim_wait_seconds, taken, error, true)) {
        error += "; nothing written";
        return false;
    }
    return true;
}

namespace {

// replace_files; with reading, the claim of targets not claimed yet reads
// a folder only where a stopped commit may name them (see claim_input).
bool replace_all(const std::vector<FILEREPLACEMENT> &files, std::string &error, bool reading)
{
    // Held from the first temporary file on: a signal then either ends the
    // run with nothing changed and nothing left behind, or waits for the
    // renames to be through (or undone).
    if (files.empty())
        return true;
    held_signals const held;
    std::vector<pending_file> pending;
    pending.reserve(files.size());
    std::vector<LOCKEDFILE> to_lock;
    for (const auto &file : files) {
        pending_file one;
        one.target = file.target;
        std::filesystem::file_type seen{};
        one.final_path = followed_link(file.target, seen);
        one.key = lock_key(one.final_path);
        one.existed = seen != std::filesystem::file_type::unknown ? std::filesystem::exists(std::filesystem::file_status(seen))
                                                                   : is_there(one.final_path);
        if (one.existed && write_protected(one.final_path)) {
            error = file.target + " is write-protected; nothing written";
            return false;
        }
        if (one.existed && sticky_refuses(one.final_path)) {
            error = "Can't replace " + file.target + ": " + std::strerror(EPERM) +
                    " (it is another user's, in a folder where only a file's owner may replace it); nothing written";
            return false;
        }
        to_lock.push_back({one.final_path, file.target});
        pending.push_back(std::move(one));
    }
    // The files that the caller has not locked are locked for the commit.
    claimed_here claimed;
    if (!claim(to_lock, claim_wait_seconds, claimed.keys, error, reading)) {
        error += "; nothing written";
        return false;
    }
    for (auto &file : pending)
        file.existed = is_there(file.final_path);

    auto discard_temporaries = [&pending] {
        for (auto &file : pending)
            if (!file.temporary.empty())
                std::remove(file.temporary.c_str());
    };
    // Several files have a journal, written before the first new content:
    // a lone one needs none, its rename either happens or leaves the old
    // file in place.
    bool const journaled = pending.size() > 1;
    commit_journal journal;
    std::vector<std::string> fresh_names;
    std::string why;
    if (journaled) {
        name_numbers seed;
        std::vector<JOURNALENTRY> entries;
        for (auto &file : pending) {
            std::filesystem::path const fresh = free_hidden_name(file.final_path, "new", seed, pending);
            file.temporary = fresh.string();
            if (file.existed)
                file.backup_name = free_hidden_name(file.final_path, "old", seed, pending);
            if (fresh.empty() || (file.existed && file.backup_name.empty())) {
                for (auto &other : pending)
                    other.temporary.clear();
                error = "Can't write " + file.target + ": no free temporary name; nothing written";
                return false;
            }
            entries.push_back({file.final_path, fresh, file.backup_name, file.existed});
            fresh_names.push_back(fresh.string());
        }
        std::size_t failed = 0;
        int failed_errno = 0;
        if (!journal.write(entries, failed_errno, failed)) {
            for (auto &other : pending)
                other.temporary.clear();
            error = "Can't write " + pending[failed].target + ": " +
                    creation_error(failed_errno, pending[failed].final_path) + "; nothing written";
            return false;
        }
        for (auto &file : pending)
            file.temporary.clear();
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        pending_file &file = pending[i];
        // Flushed to the disk before it takes the place of an old file, and
        // wherever a journal promises it; a lone file that replaces none
        // has nothing to lose in a crash, and is left to the system's own
        // writing.
        bool created = false;
        const std::vector<unsigned char> &content = *files[i].content;
        bool written = false;
        if (journaled) {
            const std::string &name = fresh_names[i];
            int failed_errno = 0;
            written = write_new_file(name, content.data(), content.size(), true, failed_errno, created);
            if (written) {
                keep_permissions(file.final_path, name);
                file.temporary = name;
            } else {
                why = created ? std::strerror(failed_errno) : creation_error(failed_errno, file.final_path);
            }
        } else {
            written = write_beside_file(file.final_path, content.data(), content.size(), file.existed, file.existed,
                                        file.temporary, why, created);
        }
        if (written && held.arrived())
            why = "interrupted";
        if (!written || held.arrived()) {
            discard_temporaries();
            journal.remove();
            error = "Can't write " + file.target + ": " + why + "; nothing written";
            return false;
        }
    }
    // No file changed since it was read (since its lock was taken).
    for (const auto &file : pending)
        if (!unchanged_since_locked(file.key)) {
            discard_temporaries();
            journal.remove();
            error = "Can't replace " + file.target + ": another program changed it after it was read; nothing written";
            return false;
        }
    if (journaled && !journal.mark(commit_stage::renaming)) {
        discard_temporaries();
        journal.remove();
        error = "Can't write the journal beside " + pending.front().target + "; nothing written";
        return false;
    }

    for (std::size_t i = 0; i < pending.size(); ++i) {
        pending_file &file = pending[i];
        std::error_code ec;
        bool ok = !journaled || keep_old_file(file, why);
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
        // back last.) The journal says so first, for a run that stops
        // meanwhile.
        if (journaled)
            journal.mark(commit_stage::undoing);
        error = "Can't replace " + file.target + ": " + why;
        std::vector<const pending_file *> is_new, is_missing, is_old;
        for (std::size_t j = i + 1; j-- > 0;) {
            pending_file &earlier = pending[j];
            if (j == i) {
                bool const renamed_away = !earlier.backup.empty() && !is_there(earlier.final_path);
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
        discard_temporaries();
        flush_folders(pending);
        journal.remove();
        if (is_new.empty() && is_missing.empty()) {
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

    // Every new file is in place: the folders are flushed so that the
    // renames outlive a crash, and the old files go, the journal last.
    if (journaled || pending.front().existed)
        flush_folders(pending);
    for (auto &file : pending) {
        std::error_code ec;
        if (!file.backup.empty())
            std::filesystem::remove(file.backup, ec);
        // (A lock taken for the commit alone is let go now, stamp and all.)
        if (std::find(claimed.keys.begin(), claimed.keys.end(), file.key) == claimed.keys.end())
            restamp(file.key);
    }
    journal.remove();
    return true;
}

}  // namespace

bool replace_files(const std::vector<FILEREPLACEMENT> &files, std::string &error)
{
    return replace_all(files, error, false);
}

bool replace_output(const std::string &target, const std::vector<unsigned char> &content, std::string &error)
{
    return replace_all({{target, &content}}, error, true);
}
