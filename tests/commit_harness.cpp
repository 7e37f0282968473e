// Runs one commit of several files, or holds files, for the tests of the
// commit, its locks and its journal (strace injects the faults, signals
// and kills from outside):
//
//   commit_harness TARGET TEXT [TARGET TEXT ...]
//       puts each TEXT into its TARGET with replace_files, and on a failure
//       prints its error and ends with status 1;
//   commit_harness --hold SECONDS NAME...
//       claims the files, prints "Claimed.", and holds them for SECONDS;
//   commit_harness --wait SECONDS NAME...
//       claims the files, waiting at most SECONDS for another run, and
//       prints "Claimed." or the error (status 1);
//   commit_harness --changed TARGET TEXT
//       claims TARGET, then appends a byte to it as another program would,
//       then puts TEXT into it.
#include "file_commit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv)
{
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as elsewhere
#endif
    std::string const mode = argc > 1 ? argv[1] : "";
    std::string error;
    if ((mode == "--hold" || mode == "--wait") && argc > 3) {
        int const seconds = std::atoi(argv[2]);
        std::vector<std::string> const names(argv + 3, argv + argc);
        if (!claim_files(names, false, error, mode == "--wait" ? seconds : claim_wait_seconds)) {
            std::printf("%s\n", error.c_str());
            return 1;
        }
        std::printf("Claimed.\n");
        std::fflush(stdout);
        if (mode == "--hold")
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return 0;
    }
    std::vector<std::vector<unsigned char>> texts;
    texts.reserve(static_cast<std::size_t>(argc));
    std::vector<FILEREPLACEMENT> files;
    int const first = mode == "--changed" ? 2 : 1;
    for (int i = first; i + 1 < argc; i += 2) {
        std::string const text = argv[i + 1];
        texts.emplace_back(text.begin(), text.end());
        files.push_back({argv[i], &texts.back()});
    }
    if (mode == "--changed" && !files.empty()) {
        if (!claim_files({files[0].target}, true, error)) {
            std::printf("%s\n", error.c_str());
            return 1;
        }
        std::FILE *fp = std::fopen(files[0].target.c_str(), "ab");
        if (fp == nullptr || std::fputc('!', fp) == EOF || std::fclose(fp) != 0)
            return 2;
    }
    if (!replace_files(files, error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    return 0;
}
