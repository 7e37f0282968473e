// The hidden names that the commit, the locks and the journal give their
// files beside a file: ".NAME.KIND" and ".NAME.KIND-NUMBER".
//
// Every hidden name fits wherever the name of its file fits: where
// ".NAME.KIND-NUMBER" would pass the 255 bytes a name may have, NAME is
// cut to its first 200 bytes (never inside a UTF-8 character) and followed
// by "~" and 16 hexadecimal digits of a hash of the whole name, so that
// names that share their first 200 bytes still get different hidden
// names, and one name always the same.
#ifndef COMMN_HIDDEN_NAMES_H
#define COMMN_HIDDEN_NAMES_H

#include <cstdint>
#include <filesystem>
#include <string>

// The NAME part of the hidden names of a file named name (no folder).
std::string hidden_base(const std::string &name);

// 16 hexadecimal digits of a hash of text (FNV-1a, 64 bits): the same
// text always gives the same digits.
std::string hash_digits(const std::string &text);

// ".NAME.KIND" beside path.
std::filesystem::path hidden_beside(const std::filesystem::path &path, const char *kind);

// ".NAME.KIND-NUMBER" beside path.
std::filesystem::path hidden_numbered_beside(const std::filesystem::path &path, const char *kind, std::uint64_t number);

// Whether entry (a name in a folder) is ".BASE.KIND-NUMBER", with base
// what hidden_base gives.
bool is_hidden_numbered(const std::string &entry, const std::string &base, const char *kind);

// Numbers for hidden names, different from run to run and from process to
// process: the clock and the process, mixed (splitmix64). A name that is
// taken all the same is only tried again (the files are made exclusively),
// so they need not be random; std::random_device, which asks the
// processor what it has, cost a short run more than its commit.
class name_numbers {
public:
    name_numbers();
    std::uint64_t operator()();

private:
    std::uint64_t state_;
};

#endif
