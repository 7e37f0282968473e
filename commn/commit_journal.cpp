// The journal of a commit of several files, and the recovery from one.
#include "commit_journal.h"

#include "hidden_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The names in the folder that begin with a dot ("." and ".." aside): the
// hidden files of commits and locks. Every run that claims a file reads
// its folder, which may hold thousands of files (an unpacked disk); on
// POSIX systems the other names are passed over as readdir gives them,
// without a path made for each.
std::vector<std::string> dot_names_in(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
#if defined(_WIN32)
    std::error_code ec;
    // An error sets ec and ends the loop, so the caller gets the names gathered so far, or none,
    // and no exception.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.')
            names.push_back(std::move(name));
    }
#else
    DIR *dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, the same answer as a folder without
    // hidden files.
    if (dir == nullptr)
        return names;
    while (dirent const *entry = readdir(dir)) {
        char const *name = entry->d_name;
        // The index steps over a second dot: "." ends at index 1 and ".." at index 2, so both are
        // skipped, while ".a" and "..a" have a character there and are kept.
        if (name[0] != '.' || name[1 + (name[1] == '.')] == '\0')
            continue;
        names.emplace_back(name);
    }
    closedir(dir);
#endif
    return names;
}

constexpr char header[] = "kolbrix commit\n";
// The header has 15 characters and sizeof counts its closing zero too, so the stage is byte 15,
// its line end byte 16, and the body begins at 17.
constexpr std::size_t stage_at = sizeof header - 1;  // the byte after the header
constexpr std::size_t body_at = stage_at + 2;        // after the stage and its line end
// The reader takes a longer file for a journal that is not whole, which bounds what it holds in
// memory.
constexpr std::size_t largest_journal = std::size_t{1} << 20;

// The length in front lets a name hold colons or line ends and still be read back exactly: "a.bmp"
// becomes "5:a.bmp\n", an empty field "0:\n". take_field is the inverse.
void put_field(std::string &text, const std::string &field)
{
    text += std::to_string(field.size());
    text += ':';
    text += field;
    text += '\n';
}

// The field at pos ("LENGTH:BYTES\n"); false when there is none.
bool take_field(const std::string &text, std::size_t &pos, std::string &field)
{
    std::size_t const colon = text.find(':', pos);
    // At least one and at most nine digits: the largest, 999999999, fits an unsigned long of 32
    // bits, so stoul below cannot throw for range.
    if (colon == std::string::npos || colon == pos || colon - pos > 9)
        return false;
    std::string const digits = text.substr(pos, colon - pos);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::size_t const size = std::stoul(digits);
    // The byte after the field must exist and be a line end, so a length that points past the text
    // or into the middle of a name is refused.
    if (size > text.size() || colon + 1 + size >= text.size() || text[colon + 1 + size] != '\n')
        return false;
    field = text.substr(colon + 1, size);
    // Moves past the colon, the bytes and the line end: for "5:a.bmp\n" at 0 the colon is at 1 and
    // pos becomes 8. On failure pos and field keep their values.
    pos = colon + 2 + size;
    return true;
}

// Works on the text of the path alone: "." and ".." are folded without following links. It serves
// to compare folders that may be spelled in different ways.
std::filesystem::path absolute_of(const std::filesystem::path &path)
{
    std::error_code ec;
    return std::filesystem::absolute(path, ec).lexically_normal();
}

// A path to be written in the journal of folder: relative to it.
std::string relative_to(const std::filesystem::path &path, const std::filesystem::path &folder)
{
    std::filesystem::path const relative = absolute_of(path).lexically_relative(absolute_of(folder));
    // There is no relative path between two Windows drives, for example; the absolute one is
    // written then. The reader copes with both, since appending an absolute path to a folder
    // yields the absolute path.
    return (relative.empty() ? absolute_of(path) : relative).generic_string();
}

// The folder of a file, as a path that names it ("." for none).
std::filesystem::path folder_of(const std::filesystem::path &file)
{
    std::filesystem::path const folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The folders of the entries, each once, in the order of their first entry.
std::vector<std::filesystem::path> folders_of(const std::vector<JOURNALENTRY> &entries)
{
    std::vector<std::filesystem::path> folders;
    // Duplicates are found by the absolute form, but the folder is returned as the entry spelled
    // it, so "." and its full path count as one.
    std::vector<std::filesystem::path> seen;
    for (const auto &entry : entries) {
        std::filesystem::path const folder = folder_of(entry.target);
        std::filesystem::path const absolute = absolute_of(folder);
        if (std::find(seen.begin(), seen.end(), absolute) == seen.end()) {
            seen.push_back(absolute);
            folders.push_back(folder);
        }
    }
    return folders;
}

// Creating insists that the file is new, so a journal left by another run is never overwritten.
// Opening an existing one does not truncate it, which mark() needs to change a single byte in
// place.
int open_descriptor(const std::filesystem::path &path, bool create)
{
    std::string const name = path.string();
#if defined(_WIN32)
    return create ? _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE)
                  : _open(name.c_str(), _O_RDWR | _O_BINARY);
#else
    return create ? open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                  : open(name.c_str(), O_RDWR | O_CLOEXEC);
#endif
}

bool write_all(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
#if defined(_WIN32)
        int const wrote = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
#else
        ssize_t const wrote = write(fd, text.data() + done, text.size() - done);
#endif
        // A write stopped by a signal before it wrote anything is tried again; a short write just
        // moves done on. Zero bytes written counts as failure, or the loop might never end.
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The stage byte of a journal copy; 0 when it cannot be read.
char stage_of(const std::filesystem::path &copy)
{
    std::FILE *fp = std::fopen(copy.string().c_str(), "rb");
    if (fp == nullptr)
        return 0;
    char head[body_at] = {};
    bool const read = std::fread(head, 1, sizeof head, fp) == sizeof head;
    std::fclose(fp);
    // Only the header is checked here, not the hash. A copy that is missing, too short or of
    // another kind gives 0, which matches no stage.
    return read && std::memcmp(head, header, stage_at) == 0 ? head[stage_at] : 0;
}

bool is_there(const std::filesystem::path &path)
{
    std::error_code ec;
    // Looks at the name itself and does not follow a link, so a dangling link counts as there. A
    // path that cannot be examined counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

int close_descriptor(int fd)
{
#if defined(_WIN32)
    return _close(fd);
#else
    return close(fd);
#endif
}

bool flush_to_disk(int fd)
{
#if defined(_WIN32)
    return _commit(fd) == 0;
#else
    return fsync(fd) == 0;
#endif
}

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

bool commit_journal::write(const std::vector<JOURNALENTRY> &entries, int &failed_errno, std::size_t &failed)
{
    // One name, taken from the first entry, serves in every folder; journals_in relies on that to
    // find the other copies from any one of them. This is also why entries must not be empty.
    std::filesystem::path const name = hidden_beside(entries.front().target, "commit").filename();
    for (const auto &folder : folders_of(entries)) {
        std::string body = std::to_string(entries.size()) + "\n";
        // Each copy lists all entries, not just those of its folder, with paths relative to where
        // it lies. Any one whole copy is therefore enough to recover the entire commit.
        for (const auto &entry : entries) {
            body += entry.existed ? "1\n" : "0\n";
            put_field(body, relative_to(entry.target, folder));
            put_field(body, relative_to(entry.fresh, folder));
            put_field(body, entry.kept.empty() ? std::string() : relative_to(entry.kept, folder));
        }
        // The hash covers the body only. The stage byte lies outside it, so mark() can change the
        // stage without making the hash wrong.
        std::string const text = std::string(header) + static_cast<char>(commit_stage::writing) + "\n" + body +
                                 "end " + hash_digits(body) + "\n";
        std::filesystem::path const copy = folder / name;
        int const fd = open_descriptor(copy, true);
        bool written = fd >= 0;
        // Kept at once, because later calls may change errno.
        int why = errno;
        if (written) {
            // Noted only once the file has been created here, so that remove() after a failed open
            // does not delete a journal that was already there.
            copies_.push_back(copy);
            written = write_all(fd, text) && flush_to_disk(fd);
            why = errno;
            // Some file systems report a failed write only at close. An earlier failure keeps its
            // own errno.
            if (close_descriptor(fd) != 0 && written) {
                written = false;
                why = errno;
            }
        }
        if (!written) {
            // A write that returns 0 need not set errno; a full disk is then reported in place of
            // "no error".
            failed_errno = why != 0 ? why : ENOSPC;
            failed = 0;
            // Finds the first entry that lies in the failing folder. The search stops at the last
            // entry at the latest, so failed is a valid index.
            while (failed + 1 < entries.size() && absolute_of(folder_of(entries[failed].target)) != absolute_of(folder))
                ++failed;
            remove();
            return false;
        }
        // Flushing the file secures its contents; the folder must be flushed too for the new name
        // to outlive a power cut.
        flush_folder(folder);
    }
    return true;
}

bool commit_journal::mark(commit_stage stage)
{
    bool marked = true;
    for (const auto &copy : copies_) {
        int const fd = open_descriptor(copy, false);
        if (fd < 0) {
            marked = false;
            // A copy that fails does not stop the others from being marked: recovery goes by the
            // furthest stage, so each one that gets through helps.
            continue;
        }
        char const byte = static_cast<char>(stage);
#if defined(_WIN32)
        bool const written = _lseek(fd, static_cast<long>(stage_at), SEEK_SET) == static_cast<long>(stage_at) &&
                             _write(fd, &byte, 1) == 1;
#else
        bool const written = pwrite(fd, &byte, 1, static_cast<off_t>(stage_at)) == 1;
#endif
        // marked comes last in the condition so that this copy is flushed even when an earlier one
        // failed.
        marked = written && flush_to_disk(fd) && marked;
        close_descriptor(fd);
    }
    return marked;
}

void commit_journal::remove()
{
    for (const auto &copy : copies_)
        std::remove(copy.string().c_str());
    // With the list empty, a second call does nothing.
    copies_.clear();
}

std::vector<FOUNDJOURNAL> journals_in(const std::filesystem::path &folder, std::vector<std::string> &hidden)
{
    std::vector<FOUNDJOURNAL> found;
    for (const std::string &name : dot_names_in(folder)) {
        // The shortest journal name has 9 characters, as in ".a.commit": a dot, one character and
        // the seven of ".commit". A bare ".commit" goes to the hidden names.
        if (name.size() < 9 || name.compare(name.size() - 7, 7, ".commit") != 0) {
            hidden.push_back(name);
            continue;
        }
        FOUNDJOURNAL journal;
        journal.found = folder / name;
        journal.copies.push_back(journal.found);
        std::FILE *fp = std::fopen(journal.found.string().c_str(), "rb");
        std::string text;
        if (fp != nullptr) {
            std::vector<char> buffer(64 * 1024);
            std::size_t got = 0;
            // Stops soon after the limit is passed, so at most 64 KiB more than largest_journal is
            // read from a file that is no journal.
            while (text.size() <= largest_journal && (got = std::fread(buffer.data(), 1, buffer.size(), fp)) > 0)
                text.append(buffer.data(), got);
            std::fclose(fp);
        }
        // Whole: the header, a stage, the entries, and the hash of them.
        std::size_t const end_at = text.rfind("end ");
        // The order matters: the size is tested first, so that the indexes after it are in range.
        // The end line must be exactly "end ", 16 digits and a line end, with nothing after it.
        bool whole = text.size() > body_at && text.size() <= largest_journal &&
                     text.compare(0, stage_at, header, stage_at) == 0 && text[body_at - 1] == '\n' &&
                     end_at != std::string::npos && end_at >= body_at && text.size() == end_at + 4 + 16 + 1 &&
                     text.back() == '\n' &&
                     text.compare(end_at + 4, 16, hash_digits(text.substr(body_at, end_at - body_at))) == 0;
        std::size_t pos = body_at;
        std::size_t count = 0;
        if (whole) {
            // A line end is sure to be found, as the text of a whole journal ends with one.
            std::size_t const line_end = text.find('\n', pos);
            std::string const digits = text.substr(pos, line_end - pos);
            whole = !digits.empty() && digits.size() < 6 && digits.find_first_not_of("0123456789") == std::string::npos;
            count = whole ? std::stoul(digits) : 0;
            pos = line_end + 1;
        }
        for (std::size_t i = 0; whole && i < count; ++i) {
            JOURNALENTRY entry;
            std::string target, fresh, kept;
            // The flag and its line end take two bytes, which must lie before the end line.
            whole = pos + 2 <= end_at && (text[pos] == '0' || text[pos] == '1') && text[pos + 1] == '\n';
            if (!whole)
                break;
            entry.existed = text[pos] == '1';
            pos += 2;
            // take_field knows only the end of the text, so pos is checked against end_at to keep
            // a field from running into the end line. An empty kept is allowed, the other two are
            // not.
            whole = take_field(text, pos, target) && take_field(text, pos, fresh) && take_field(text, pos, kept) &&
                    !target.empty() && !fresh.empty() && pos <= end_at;
            if (!whole)
                break;
            entry.target = (folder / std::filesystem::path(target)).lexically_normal();
            entry.fresh = (folder / std::filesystem::path(fresh)).lexically_normal();
            if (!kept.empty())
                entry.kept = (folder / std::filesystem::path(kept)).lexically_normal();
            journal.entries.push_back(entry);
        }
        // The entries must fill the body exactly: a count that is too small leaves bytes over, and
        // a count of 0 is refused as well.
        journal.whole = whole && count > 0 && pos == end_at;
        if (!journal.whole) {
            // A list read halfway must not be acted on.
            journal.entries.clear();
        } else {
            // This is the stage of the found copy alone; recover_journal asks all copies again
            // before it decides.
            journal.stage = static_cast<commit_stage>(text[stage_at]);
            // The other copies, beside the other files.
            std::vector<std::filesystem::path> const folders = folders_of(journal.entries);
            for (const auto &other : folders)
                if (absolute_of(other) != absolute_of(folder))
                    journal.copies.push_back(other / name);
        }
        found.push_back(std::move(journal));
    }
    // Folders are read in no fixed order; sorting makes the result the same from run to run.
    std::sort(found.begin(), found.end(),
              [](const FOUNDJOURNAL &a, const FOUNDJOURNAL &b) { return a.found < b.found; });
    return found;
}

bool recover_journal(const FOUNDJOURNAL &journal, bool &all_new, std::string &error)
{
    all_new = false;
    auto remove_copies = [&journal] {
        for (const auto &copy : journal.copies)
            std::remove(copy.string().c_str());
    };
    if (!journal.whole) {
        // Cut short while it was written: nothing else was made yet.
        remove_copies();
        return true;
    }
    // The stage furthest on among the copies.
    char furthest = static_cast<char>(commit_stage::writing);
    // Undoing outranks renaming, and renaming outranks writing: copies at R, W and U give U, and R
    // and W give R, in whatever order they come. Copies that give 0 are passed over.
    for (const auto &copy : journal.copies) {
        char const stage = stage_of(copy);
        if (stage == static_cast<char>(commit_stage::undoing) ||
            (stage == static_cast<char>(commit_stage::renaming) && furthest == static_cast<char>(commit_stage::writing)))
            furthest = stage;
    }
    std::error_code ec;
    if (furthest == static_cast<char>(commit_stage::renaming)) {
        // Every new content is whole on the disk: the renames are finished.
        for (const auto &entry : journal.entries)
            if (is_there(entry.fresh)) {
                // A new content that is gone from its hidden name has already been renamed, so a
                // recovery that was itself interrupted can be run again.
                std::filesystem::rename(entry.fresh, entry.target, ec);
                if (ec) {
                    error = "Can't replace " + entry.target.string() + ": " + ec.message();
                    return false;
                }
            }
        all_new = true;
    } else if (furthest == static_cast<char>(commit_stage::undoing)) {
        // The old files go back, the last replaced first; a new file that
        // had no old one goes.
        for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
            // The old file is renamed over whatever is at the target, new or absent. If kept is no
            // longer there, this entry needs nothing put back.
            if (!it->kept.empty() && is_there(it->kept)) {
                std::filesystem::rename(it->kept, it->target, ec);
            } else if (!it->existed && !is_there(it->fresh) && is_there(it->target)) {
                // With no old file and the new content gone from its hidden name, the target is
                // that new content. While fresh is still there the rename never happened, and
                // whatever is at the target is left alone.
                std::filesystem::remove(it->target, ec);
            }
            if (ec) {
                error = "Can't put back " + it->target.string() + ": " + ec.message();
                return false;
            }
        }
    }
    // At the writing stage neither branch above ran and the targets are untouched; only the
    // clearing up below is left to do. The renames are flushed before the journal that could
    // repeat them goes.
    std::vector<std::filesystem::path> const folders = folders_of(journal.entries);
    for (const auto &folder : folders)
        flush_folder(folder);
    // What is left of the commit: new contents that never took a place,
    // old files no longer needed.
    for (const auto &entry : journal.entries) {
        // The results of these removals are not looked at: a leftover hidden file does not make
        // the recovery fail.
        if (is_there(entry.fresh))
            std::filesystem::remove(entry.fresh, ec);
        if (!entry.kept.empty() && is_there(entry.kept))
            std::filesystem::remove(entry.kept, ec);
    }
    // Last of all, so that a run stopped during the clearing up still leaves a journal from which
    // the next can carry on.
    remove_copies();
    return true;
}
