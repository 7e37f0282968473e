// The journal of a commit of several files: what the commit is about to do,
// written beside the files and flushed to the disk before the first new
// file is made, removed after the last rename, so that a run killed in the
// middle (kill -9, a power cut) leaves enough behind for the next run to
// finish the commit, or to undo it, and to remove every hidden file it
// left.
//
// The journal is ".NAME.commit" (see hidden_names.h), NAME that of the
// commit's first file, in the folder of every file of the commit (one copy
// a folder, all written before any new file is made). It names, relative
// to its folder, each file's target, its new content's hidden name and the
// hidden name that will keep the old file, and whether there was an old
// file; a line at its end with a hash of the rest shows that it was
// written whole. One byte near its start, flushed to the disk whenever it
// changes, says how far the commit is: writing the new contents (a
// recovery removes them: all old), renaming (from when every new content
// is on the disk: a recovery finishes the renames, all new), or undoing
// (after a rename failed: a recovery puts the old files back, all old).
// Where the copies disagree, the one furthest on counts.
#ifndef COMMN_COMMIT_JOURNAL_H
#define COMMN_COMMIT_JOURNAL_H

#include <filesystem>
#include <string>
#include <vector>

// One file of a commit: its target (a link followed), where its new
// content waits, and where the old file is kept (empty when there is none
// to keep).
struct JOURNALENTRY {
    std::filesystem::path target, fresh, kept;
    bool existed = false;
};

// How far a commit is.
enum class commit_stage : char { writing = 'W', renaming = 'R', undoing = 'U' };

class commit_journal {
public:
    // Writes the journal of entries (at least one), at the writing stage,
    // in the folder of each, flushed to the disk with its folder; false
    // with the errno of the failing step in failed_errno and the first
    // entry of the folder where it failed in failed (and no copy left).
    bool write(const std::vector<JOURNALENTRY> &entries, int &failed_errno, std::size_t &failed);
    // Moves every copy on to stage, flushed to the disk; false when that
    // fails.
    bool mark(commit_stage stage);
    // Removes every copy: the commit is through, or undone.
    void remove();

private:
    std::vector<std::filesystem::path> copies_;
};

// A journal found beside a file: the entries (as they are to be reached
// from this run) and whether the commit was being undone.
struct FOUNDJOURNAL {
    std::filesystem::path found;                // the copy found
    std::vector<std::filesystem::path> copies;  // every copy, each in its folder
    std::vector<JOURNALENTRY> entries;
    commit_stage stage = commit_stage::writing;
    bool whole = false;  // false: cut short, by a run stopped before it made any new file
};

// The journals in folder (".NAME.commit" of any NAME). A journal that was
// cut short has no entries. hidden gets the names of the folder's other
// hidden files (those that begin with a dot).
std::vector<FOUNDJOURNAL> journals_in(const std::filesystem::path &folder, std::vector<std::string> &hidden);

// Finishes or undoes the commit of a journal, as its stage says (the stage
// furthest on among its copies), and removes its hidden files and its
// copies; all_new tells which it was. The caller holds the locks of every
// file it names. False with the reason in error when a step fails; the
// journal then stays for the next run.
bool recover_journal(const FOUNDJOURNAL &journal, bool &all_new, std::string &error);

// Closes a file opened by descriptor: 0, or -1 with errno.
int close_descriptor(int fd);

// Flushes what was written to an open file down to the disk.
bool flush_to_disk(int fd);

// Flushes a folder, so that a rename in it outlives a crash. Systems and
// file systems that cannot do that (Windows has no such call) are left as
// they are: the rename itself has still happened.
void flush_folder(const std::filesystem::path &folder);

#endif
