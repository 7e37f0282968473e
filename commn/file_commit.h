// Writing files that replace others without a moment in which a reader (or
// a crash) sees half a file, and the commit of several files that belong
// together: all of them or none.
//
// The content goes to a new temporary file beside the target, flushed to
// the disk, then the temporary file is renamed onto the target and the
// folder is flushed too. A target that is a symbolic link has the file it
// names replaced. The replacement takes the permissions of the file it
// replaces. Since a replacement renames, the folder of a target must be
// writable, even where the file itself is.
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

// One file of a commit: the name it is known by and its new content.
struct FILEREPLACEMENT {
    std::string target;
    const std::vector<unsigned char> *content;
};

// Replaces every target with its content, all of them or none. Every
// content is written beside its target first; then each old file is kept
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

#endif
