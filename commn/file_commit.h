// Writing files that replace others without a moment in which a reader (or
// a crash) sees half a file, and the commit of several files that belong
// together: all of them or none.
//
// The content goes to a new temporary file beside the target, flushed to
// the disk, then the temporary file is renamed onto the target and the
// folder is flushed too. A target that is a symbolic link has the file it
// names replaced. The replacement takes the permissions of the file it
// replaces; a file its user may not write is not replaced. Since a
// replacement renames, the folder of a target must be writable, even where
// the file itself is. The replacement is a new file: another name (a hard
// link) of the old one keeps the old content.
//
// Runs on one file take their turns (file_lock.h): a run claims the files
// it reads and replaces before it reads them, and holds them until it ends;
// a commit claims for itself those not claimed yet. A claim first finishes
// or undoes the commit of a run that stopped in the middle
// (commit_journal.h) and removes what such runs left behind.
#ifndef COMMN_FILE_COMMIT_H
#define COMMN_FILE_COMMIT_H

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// The file that name leads to: the one its symbolic link names (link after
// link), or name itself.
std::filesystem::path linked_file(const std::string &name);

// Whether two names lead to one file: the same file (device and inode,
// after following links) where both exist, the same place where neither
// does yet.
bool same_file(const std::string &a, const std::string &b);

// Writes size bytes of data to a new temporary file beside the file that
// target leads to, flushed to the disk when durable, and names it in
// temporary. On failure returns false, with the system's reason in error,
// and leaves nothing behind; created tells whether the file could be made
// at all.
bool write_beside(const std::string &target, const unsigned char *data, std::size_t size, bool durable,
                  std::string &temporary, std::string &error, bool &created);

// write_beside for a whole content, always flushed to the disk.
bool write_temporary_beside(const std::string &target, const std::vector<unsigned char> &content,
                            std::string &temporary, std::string &error);

// Claims the files that the names lead to for the rest of the run: takes
// their locks, waiting for another run that holds one (up to 10 minutes,
// with a line on standard error), then finishes or undoes the commit of an
// earlier run that stopped while writing them, and removes the hidden
// files stopped runs left, saying so on standard output ("An earlier run
// stopped while writing sample.idx, sample.raw, sample.pal; the set is now
// all new."). With to_replace, a name whose file its user may not write is
// refused at once. On failure returns false with one line in error ("NAME
// is write-protected; nothing written").
// wait_seconds: how long to wait for another run before giving up ("another
// run has held NAME for 10 minutes; nothing written").
constexpr int claim_wait_seconds = 600;
bool claim_files(const std::vector<std::string> &names, bool to_replace, std::string &error,
                 int wait_seconds = claim_wait_seconds);

// As claim_files for one file that the run only reads, where its folder is
// not read when no stopped commit can name the file (the lock file made
// here: see file_lock.h): a pack of one of thousands of files in a folder
// reads one file, not the folder. The hidden files that stopped runs left
// for other files there are removed by the next claim_files in it.
bool claim_input(const std::string &name, std::string &error);

// One file of a commit: the name it is known by and its new content.
struct FILEREPLACEMENT {
    std::string target;
    const std::vector<unsigned char> *content;
};

// Replaces every target with its content, all of them or none. A target
// its user may not write is refused ("NAME is write-protected; nothing
// written"), and so is one that another program changed since it was
// claimed. Several targets have a journal beside them (commit_journal.h)
// from before the first new content is written until the last rename.
// Every content is written beside its target first; then each old file is kept
// under a hidden name while the new one takes its place, and the old ones
// are put back, the last replaced first, if any step fails, so that a
// failure leaves every target as it was. Only when every rename has
// succeeded are the old files let go. A content that replaces an old file
// is flushed to the disk before its rename, and the folder after it; one
// that replaces none is not (a crash can cost it, never an old file).
//
// SIGINT, SIGTERM and SIGHUP are held while it runs (see held_signals.h):
// one that comes while the new contents are written ends the run once the
// temporary files are gone, with every target as it was; one that comes
// during the renames acts once they (or their undoing) are through.
//
// On failure returns false with one line in error, naming the file and the
// system's reason, and saying what the targets hold: "nothing written", or
// "every file is as it was", or, when even putting back failed, which files
// are new, which are missing, which are as they were, and where an old one
// is kept.
bool replace_files(const std::vector<FILEREPLACEMENT> &files, std::string &error);

// replace_files for the one file that a run writes, where the run has not
// claimed it before: its folder is read (for what stopped runs left) only
// where a stopped commit can have left something of it, the lock file not
// made here (as claim_input does for a file read): a pack of one of
// thousands of files does not read the folder it writes into either.
bool replace_output(const std::string &target, const std::vector<unsigned char> &content, std::string &error);

#endif
