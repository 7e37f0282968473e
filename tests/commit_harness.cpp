// Runs one commit of several files, for the tests that make its steps fail
// from outside (strace injects the faults and signals):
//
//   commit_harness TARGET TEXT [TARGET TEXT ...]
//
// puts each TEXT into its TARGET with replace_files, and on a failure prints
// its error and ends with status 1.
#include "file_commit.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    std::vector<std::vector<unsigned char>> texts;
    texts.reserve(static_cast<std::size_t>(argc));
    std::vector<FILEREPLACEMENT> files;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const text = argv[i + 1];
        texts.emplace_back(text.begin(), text.end());
        files.push_back({argv[i], &texts.back()});
    }
    std::string error;
    if (!replace_files(files, error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    return 0;
}
