// Advisory locks beside the files a run replaces, with their files' stamps.
#include "file_lock.h"

#include "hidden_names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// What a file was when its lock was taken: equal stamps, the same file
// with the same content as far as the system tells.
struct file_stamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;
    bool operator==(const file_stamp &) const = default;
};

file_stamp stamp_of(const std::filesystem::path &file)
{
    file_stamp stamp;
#if defined(_WIN32)
    HANDLE const h = CreateFileW(file.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info)) {
        stamp.exists = true;
        stamp.device = info.dwVolumeSerialNumber;
        stamp.inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
        stamp.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
        stamp.modified = static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                                   info.ftLastWriteTime.dwLowDateTime);
        stamp.changed = static_cast<std::int64_t>(std::uint64_t{info.ftCreationTime.dwHighDateTime} << 32 |
                                                  info.ftCreationTime.dwLowDateTime);
    }
    CloseHandle(h);
#else
    struct stat st{};
    if (stat(file.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
    return stamp;
}

#if defined(_WIN32)
using lock_handle = HANDLE;
lock_handle const no_handle = INVALID_HANDLE_VALUE;
#else
using lock_handle = int;
lock_handle const no_handle = -1;
#endif

struct held_lock {
    std::string key;
    std::filesystem::path lock_file;
    lock_handle handle = no_handle;  // none where the lock is done without
    int slot = -1;                   // of its name, for the signal handler
    file_stamp stamp;
    std::filesystem::path file;
    bool made = false;  // on a lock file made here, where none stood
};

std::mutex locks_mutex;

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// The lock files' names where a signal handler can reach them: a run that
// SIGINT, SIGTERM or SIGHUP ends (where the program left them to their
// default) removes its lock files on the way out. A lock beyond the slots
// only leaves its file to the next run.
// A name of fewer than short_size bytes goes to its slot's short place,
// so that the usual few locks touch one page, not a page each (a fresh
// page costs a fault of the kernel's).
constexpr std::size_t slot_count = 16;
constexpr std::size_t slot_size = 4096;
constexpr std::size_t short_size = 256;
struct short_slots {
    std::array<volatile std::sig_atomic_t, slot_count> used;  // 0 free, 1 the short place, 2 the long
    std::array<std::array<char, short_size>, slot_count> names;
};
alignas(1024) short_slots slots{};  // the marks and the first short places in one page
auto &slot_used = slots.used;
auto &short_names = slots.names;
std::array<std::array<char, slot_size>, slot_count> slot_names{};
constexpr std::array<int, 3> ending_signals{SIGINT, SIGTERM, SIGHUP};
bool handlers_installed = false;

// The signal whose handling is being set (see install_handlers), and
// whether it came meanwhile.
volatile std::sig_atomic_t installing = 0;
volatile std::sig_atomic_t came_while_installing = 0;

extern "C" void remove_lock_files_and_end(int signal)
{
    if (signal == installing) {
        came_while_installing = 1;  // acted on once it is known what was there
        return;
    }
    for (std::size_t i = 0; i < slot_count; ++i)
        if (slot_used[i] != 0)
            unlink(slot_used[i] == 1 ? short_names[i].data() : slot_names[i].data());
    // The handler was reset to the default when it was called; the signal,
    // blocked while it runs, then ends the process.
    raise(signal);
}

void install_handlers()
{
    if (handlers_installed)
        return;
    handlers_installed = true;
    for (int signal : ending_signals) {
        // One call sets the handler and tells what was there; the program's
        // own handling, or an ignored signal, is then put back as it was. A
        // signal that came in between acts as it would have after.
        struct sigaction mine{};
        mine.sa_handler = remove_lock_files_and_end;
        sigemptyset(&mine.sa_mask);
        mine.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);  // (SA_RESETHAND is unsigned in glibc)
        struct sigaction before{};
        came_while_installing = 0;
        installing = signal;
        if (sigaction(signal, &mine, &before) != 0) {
            installing = 0;
            continue;
        }
        bool const ours = before.sa_handler == SIG_DFL && (before.sa_flags & SA_SIGINFO) == 0;
        if (!ours)
            sigaction(signal, &before, nullptr);
        installing = 0;
        if (came_while_installing == 0)
            continue;
        if (ours)
            sigaction(signal, &mine, nullptr);  // reset to the default when it was called
        if (ours || (before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_IGN)
            raise(signal);
    }
}

int take_slot(const std::filesystem::path &lock_file)
{
    std::string const name = lock_file.string();
    if (name.size() >= slot_size)
        return -1;
    for (std::size_t i = 0; i < slot_count; ++i)
        if (slot_used[i] == 0) {
            bool const short_name = name.size() < short_size;
            std::memcpy(short_name ? short_names[i].data() : slot_names[i].data(), name.c_str(), name.size() + 1);
            slot_used[i] = short_name ? 1 : 2;
            install_handlers();
            return static_cast<int>(i);
        }
    return -1;
}

void free_slot(int slot)
{
    if (slot >= 0)
        slot_used[static_cast<std::size_t>(slot)] = 0;
}
#else
int take_slot(const std::filesystem::path &) { return -1; }
void free_slot(int) {}
#endif

// Lets go of a lock and removes its lock file: while it is still locked,
// so that nobody takes a lock on a file that is then removed (one who
// opened it before, and gets the lock after, finds its name gone and
// tries again).
void let_go(held_lock &lock)
{
    free_slot(lock.slot);
    if (lock.handle == no_handle)
        return;
#if defined(_WIN32)
    // (Windows removes no file that another has open: one who waits on it
    // keeps it, and removes it in its turn.)
    OVERLAPPED whole{};
    UnlockFileEx(lock.handle, 0, 1, 0, &whole);
    CloseHandle(lock.handle);
    DeleteFileW(lock.lock_file.wstring().c_str());
#else
    unlink(lock.lock_file.c_str());
    close(lock.handle);
#endif
    lock.handle = no_handle;
}

// The locks this process holds; those left at the end of the process are
// let go (and their files removed) on the way out, by std::exit too.
class lock_table {
public:
    ~lock_table()
    {
        for (auto &lock : locks)
            let_go(lock);
    }
    std::vector<held_lock> locks;
};
lock_table table;

held_lock *find_lock(const std::string &key)
{
    for (auto &lock : table.locks)
        if (lock.key == key)
            return &lock;
    return nullptr;
}

enum class try_result { taken, busy, again, without };

#if !defined(__EMSCRIPTEN__)
// What a lock file of ours holds, so that one a killed run left can be
// told from another program's file of a like name.
constexpr char lock_signature[] = "kolbrix lock\n";
#endif

#if defined(_WIN32)
bool same_identity(HANDLE h, const std::filesystem::path &name)
{
    BY_HANDLE_FILE_INFORMATION mine{}, named{};
    if (!GetFileInformationByHandle(h, &mine))
        return false;
    HANDLE const other = CreateFileW(name.wstring().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE)
        return false;
    bool const got = GetFileInformationByHandle(other, &named) != 0;
    CloseHandle(other);
    return got && mine.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == named.nFileIndexHigh && mine.nFileIndexLow == named.nFileIndexLow;
}
#endif

// One try at the lock file's lock, without waiting.
try_result try_lock_once(const std::filesystem::path &lock_file, lock_handle &handle, bool &made)
{
    made = false;
#if defined(__EMSCRIPTEN__)
    (void)lock_file;
    (void)handle;
    return try_result::without;
#elif defined(_WIN32)
    // Made with the signature, or opened as another run made it.
    HANDLE h = CreateFileW(lock_file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD wrote = 0;
        WriteFile(h, lock_signature, sizeof lock_signature - 1, &wrote, nullptr);
    } else if (GetLastError() == ERROR_FILE_EXISTS) {
        h = CreateFileW(lock_file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Gone meanwhile, or about to go (its last holder removes it):
            // tried again; one that cannot be opened at all is done without.
            DWORD const why = GetLastError();
            return why == ERROR_FILE_NOT_FOUND || why == ERROR_ACCESS_DENIED ? try_result::busy : try_result::without;
        }
    } else {
        return try_result::without;  // the commit, if any, finds out why
    }
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        CloseHandle(h);
        return try_result::busy;
    }
    if (!same_identity(h, lock_file)) {  // removed by its last holder meanwhile
        UnlockFileEx(h, 0, 1, 0, &whole);
        CloseHandle(h);
        return try_result::busy;
    }
    handle = h;
    return try_result::taken;
#else
    // Made with the signature, or opened (for reading: it may be another
    // user's) as another run made it.
    int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    bool const fresh = fd >= 0;
    if (fd >= 0) {
        if (write(fd, lock_signature, sizeof lock_signature - 1) < 0) {
            // An empty lock file is still a lock; it is only not known as ours.
        }
    } else if (errno == EEXIST) {
        fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return errno == ENOENT ? try_result::busy : try_result::without;
    } else {
        return try_result::without;  // the commit, if any, finds out why
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int const why = errno;
        close(fd);
        if (why == EWOULDBLOCK || why == EINTR)
            return try_result::busy;
        return try_result::without;  // a file system without locks
    }
    // The name may have been removed (by the holder before) while this
    // waited on it: a lock on a file that nobody else can find is none.
    // One made here and removed before it was locked was taken for one a
    // stopped run left (by a run that read the folder), or its holder was
    // done with it: either way nobody holds it, and it is made again at
    // once, with no wait and nothing said.
    struct stat mine{}, named{};
    if (fstat(fd, &mine) != 0 || lstat(lock_file.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
        mine.st_ino != named.st_ino) {
        close(fd);
        return fresh ? try_result::again : try_result::busy;
    }
    handle = fd;
    made = fresh;
    return try_result::taken;
#endif
}

}  // namespace

namespace {

// A folder's absolute name without its "." and empty parts (".." kept:
// after a link it leads elsewhere than its text says), so that "F", "F/."
// and "F/" are one entry below.
std::string plain_folder_name(const std::filesystem::path &absolute_folder)
{
    std::filesystem::path plain = absolute_folder.root_path();
    for (const auto &part : absolute_folder.relative_path())
        if (!part.empty() && part != ".")
            plain /= part;
    return plain.string();
}

}  // namespace

std::string lock_key(const std::filesystem::path &file)
{
    // Kept for the run: a claim asks for the key of one name many times,
    // and each answer costs a look at every folder of the path. The folders
    // are kept too, by their absolute names: a run names one folder in many
    // ways (the file, its lock file, the folder itself), and each would
    // otherwise be resolved again. A folder resolved before it was made
    // (unpack --all makes its own) keeps its answer: the program makes only
    // real folders, where its resolved name is its name.
    static std::mutex keys_mutex;
    static std::map<std::string, std::string> keys;
    static std::map<std::string, std::filesystem::path> folders;
    // ("./NAME" is NAME: one entry for both.)
    std::string name = file.string();
    auto const separator = std::filesystem::path::preferred_separator;
    while (name.size() > 2 && name[0] == '.' && name[1] == separator && name[2] != separator)
        name.erase(0, 2);
    {
        std::lock_guard<std::mutex> const guard(keys_mutex);
        if (auto const known = keys.find(name); known != keys.end())
            return known->second;
    }
    std::error_code ec;
    std::filesystem::path const absolute = std::filesystem::absolute(file, ec);
    std::string const folder_name = plain_folder_name(absolute.parent_path());
    std::filesystem::path folder;
    {
        std::lock_guard<std::mutex> const guard(keys_mutex);
        if (auto const known = folders.find(folder_name); known != folders.end())
            folder = known->second;
    }
    if (folder.empty()) {
        folder = std::filesystem::weakly_canonical(absolute.parent_path(), ec);
        std::lock_guard<std::mutex> const guard(keys_mutex);
        folders.emplace(folder_name, folder);
    }
    std::string key = (folder / absolute.filename()).lexically_normal().string();
#if defined(_WIN32)
    // Windows' file systems ignore case in names.
    for (char &c : key)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
#endif
    std::lock_guard<std::mutex> const guard(keys_mutex);
    keys.emplace(name, key);
    return key;
}

bool lock_files(const std::vector<LOCKEDFILE> &files, int wait_seconds, std::vector<std::string> &taken,
                std::string &error)
{
    std::lock_guard<std::mutex> const guard(locks_mutex);
    std::vector<std::pair<std::string, const LOCKEDFILE *>> wanted;
    for (const auto &file : files) {
        std::string key = lock_key(file.file);
        if (find_lock(key) == nullptr &&
            std::find_if(wanted.begin(), wanted.end(), [&key](const auto &w) { return w.first == key; }) == wanted.end())
            wanted.emplace_back(std::move(key), &file);
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    bool told = false;
    for (const auto &[key, file] : wanted) {
        held_lock lock;
        lock.key = key;
        lock.file = file->file;
        lock.lock_file = hidden_beside(file->file, "lock");
        auto pause = std::chrono::milliseconds(2);
        int turns = 0;  // found busy
        while (true) {
            try_result tried = try_lock_once(lock.lock_file, lock.handle, lock.made);
            for (int again = 0; tried == try_result::again && again < 16; ++again)
                tried = try_lock_once(lock.lock_file, lock.handle, lock.made);
            if (tried != try_result::busy && tried != try_result::again)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                int const minutes = wait_seconds / 60;
                std::string const time = wait_seconds % 60 != 0 || minutes == 0
                                             ? std::to_string(wait_seconds) + (wait_seconds == 1 ? " second" : " seconds")
                                             : std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
                error = "another run has held " + file->shown + " for " + time;
                for (auto it = taken.rbegin(); it != taken.rend(); ++it)
                    if (held_lock *mine = find_lock(*it); mine != nullptr) {
                        let_go(*mine);
                        table.locks.erase(table.locks.begin() + (mine - table.locks.data()));
                    }
                taken.clear();
                return false;
            }
            // Said from the second turn on: a run that reads the folder
            // holds a lock file that a stopped run left for a moment, to
            // see whether it is stale, and no run holds it for longer.
            if (!told && ++turns >= 2) {
                std::fprintf(stderr, "Waiting for another run to finish with %s...\n", file->shown.c_str());
                std::fflush(stderr);
                told = true;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        if (lock.handle != no_handle)
            lock.slot = take_slot(lock.lock_file);
        lock.stamp = stamp_of(lock.file);
        table.locks.push_back(std::move(lock));
        taken.push_back(key);
    }
    return true;
}

bool remove_stale_lock(const std::filesystem::path &lock_file)
{
#if defined(__EMSCRIPTEN__)
    (void)lock_file;
    return false;
#else
    std::lock_guard<std::mutex> const guard(locks_mutex);
    std::string const key = lock_key(lock_file);
    for (const auto &lock : table.locks)
        if (lock_key(lock.lock_file) == key)
            return false;  // this run's own
    char head[sizeof lock_signature] = {};
#if defined(_WIN32)
    HANDLE const h = CreateFileW(lock_file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD got = 0;
    OVERLAPPED whole{};
    bool const stale = ReadFile(h, head, sizeof head, &got, nullptr) && got == sizeof lock_signature - 1 &&
                       std::memcmp(head, lock_signature, got) == 0 &&
                       LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole);
    if (stale)
        UnlockFileEx(h, 0, 1, 0, &whole);
    CloseHandle(h);
    return stale && DeleteFileW(lock_file.wstring().c_str());
#else
    int const fd = open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat mine{}, named{};
    bool const stale = read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof lock_signature - 1) &&
                       std::memcmp(head, lock_signature, sizeof lock_signature - 1) == 0 &&
                       flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &mine) == 0 &&
                       lstat(lock_file.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
                       mine.st_ino == named.st_ino;
    bool const removed = stale && unlink(lock_file.c_str()) == 0;
    close(fd);
    return removed;
#endif
#endif
}

bool lock_made_here(const std::string &key)
{
    std::lock_guard<std::mutex> const guard(locks_mutex);
    held_lock const *lock = find_lock(key);
    return lock != nullptr && lock->made;
}

bool holds_lock(const std::string &key)
{
    std::lock_guard<std::mutex> const guard(locks_mutex);
    return find_lock(key) != nullptr;
}

bool holds_lock_file(const std::filesystem::path &lock_file)
{
    std::lock_guard<std::mutex> const guard(locks_mutex);
    std::string const key = lock_key(lock_file);
    for (const auto &lock : table.locks)
        if (lock.handle != no_handle && lock_key(lock.lock_file) == key)
            return true;
    return false;
}

void unlock_file(const std::string &key)
{
    std::lock_guard<std::mutex> const guard(locks_mutex);
    if (held_lock *lock = find_lock(key); lock != nullptr) {
        let_go(*lock);
        table.locks.erase(table.locks.begin() + (lock - table.locks.data()));
    }
}

bool unchanged_since_locked(const std::string &key)
{
    std::lock_guard<std::mutex> const guard(locks_mutex);
    held_lock *lock = find_lock(key);
    return lock == nullptr || stamp_of(lock->file) == lock->stamp;
}

void restamp(const std::string &key)
{
    std::lock_guard<std::mutex> const guard(locks_mutex);
    if (held_lock *lock = find_lock(key); lock != nullptr)
        lock->stamp = stamp_of(lock->file);
}
