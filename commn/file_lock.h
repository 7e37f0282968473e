// Advisory locks on the files that a run reads, changes and replaces, so
// that two runs on one file take their turns: the second waits until the
// first has committed, and then reads what the first wrote.
//
// A file's lock is an empty file beside it, ".NAME.lock" (see
// hidden_names.h), locked with flock on POSIX and LockFileEx on Windows:
// the file itself is no place for it, since a commit renames a new file
// onto it, and whoever waits on the old one would get a lock on a file
// that is no longer there. The lock file is removed when its lock is let
// go, by the one that holds it (a run killed outright leaves it, and the
// next run in that folder removes it: it holds a signature that tells it
// from another program's file). A lock taken where no lock
// file can be made (a folder that is not writable, a read-only file
// system) or on a file system without locks is done without: no run can
// replace a file there either. The locks are only advisory: programs that
// do not take them are not held back.
//
// Each lock keeps the stamp of its file as it was when the lock was taken
// (device, inode, size, times), so that a commit can tell whether another
// program changed the file meanwhile.
#ifndef COMMN_FILE_LOCK_H
#define COMMN_FILE_LOCK_H

#include <filesystem>
#include <string>
#include <vector>

// One file to lock: the file itself (a link followed) and its name as the
// user gave it, for the messages.
struct LOCKEDFILE {
    std::filesystem::path file;
    std::string shown;
};

// The same key for every name of one place (for two names of one file
// through folder links too): the absolute path with links of folders
// followed.
std::string lock_key(const std::filesystem::path &file);

// Takes the locks of files that this process does not hold yet, in the
// order of their keys, the same in every run, so that runs never wait for
// each other in a circle. While another run holds one, it waits, with a
// line on standard error the first time ("Waiting for another run to
// finish with NAME..."); after wait_seconds it gives up, lets go of those
// it took here and says so in error ("another run has held NAME for N
// seconds"). taken gets the keys of the locks taken here.
bool lock_files(const std::vector<LOCKEDFILE> &files, int wait_seconds, std::vector<std::string> &taken,
                std::string &error);

// Removes a lock file that a killed run left (one of ours, by what it
// holds, that nobody holds now); false when it is none such.
bool remove_stale_lock(const std::filesystem::path &lock_file);

// Whether this process holds the lock of that key on a lock file it made
// itself (none stood there: no run that held the file's lock was killed
// with it, and none holds it now). False on Windows and where locks are
// done without.
bool lock_made_here(const std::string &key);

// Whether this process holds the lock of that key.
bool holds_lock(const std::string &key);

// Whether lock_file is the lock file of a lock this process holds (and
// so there, as far as the locks go).
bool holds_lock_file(const std::filesystem::path &lock_file);

// Lets go of the lock of that key (removing its lock file).
void unlock_file(const std::string &key);

// Whether the file of a held lock is still as it was when the lock was
// taken (or when restamp was last called); true for a key not held.
bool unchanged_since_locked(const std::string &key);

// Takes the stamp of the file of a held lock again, after this process
// has replaced it.
void restamp(const std::string &key);

#endif
