// The frame of a console program of the family, and the words for an
// option that getopt_long refused.
#include "console_program.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
bool standard_output_was_closed = false;
}

void guard_standard_output()
{
#if !defined(_WIN32)
    if (fcntl(1, F_GETFD) == -1 && errno == EBADF) {
        // Hold descriptor 1, so that no file this program opens becomes
        // its standard output; what is printed there is lost, and reported.
        standard_output_was_closed = true;
        int const fd = open("/dev/null", O_WRONLY);
        if (fd >= 0 && fd != 1) {
            dup2(fd, 1);
            close(fd);
        }
    }
#endif
}

bool standard_output_failed()
{
    bool const flushed = std::fflush(stdout) == 0;
    return standard_output_was_closed || !flushed || std::ferror(stdout) != 0;
}

int run_console_program(const char *program, const char *out_of_memory, int (*body)(int, char **), int argc,
                        char **argv)
{
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    guard_standard_output();
    int status = 1;
    try {
        status = body(argc, argv);
    } catch (const std::bad_alloc &) {
        std::printf("%s", out_of_memory);
        status = 1;
    }
    if (standard_output_failed()) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", program);
        if (status == 0)
            status = 1;
    }
    return status;
}

std::string option_in_error(char **argv, int next_index, int refused, bool missing_argument)
{
    // A long option leaves its whole word behind next_index: one that is not
    // known (refused 0), one without a short form, or one whose argument is
    // missing (nothing stands after it, so its word is the last). A short
    // one may stand inside a group of letters: it is named by its letter.
    const char *word = next_index > 0 ? argv[next_index - 1] : "";
    bool const long_word = std::strncmp(word, "--", 2) == 0;
    if (refused == 0 || refused > 255 || (missing_argument && long_word)) {
        std::string text = word;
        return text.substr(0, text.find('='));
    }
    return std::string(1, '-') + static_cast<char>(refused);
}

std::string option_error_text(char **argv, int next_index, int refused, bool missing_argument,
                              const option *long_options)
{
    const char *word = next_index > 0 ? argv[next_index - 1] : "";
    // (BSD's getopt_long, mingw-w64's, gives ':' also for a value given to
    // an option that takes none: a word with '=' has its value.)
    if (missing_argument && !(std::strncmp(word, "--", 2) == 0 && std::strchr(word, '=') != nullptr))
        return option_in_error(argv, next_index, refused, missing_argument) + " needs an argument.";
    if (std::strncmp(word, "--", 2) != 0 || long_options == nullptr)
        return "unknown option " + option_in_error(argv, next_index, refused, missing_argument) + ".";
    std::string const named = std::string(word).substr(0, std::string(word).find('='));
    std::string const name = named.substr(2);
    bool const with_value = std::strchr(word, '=') != nullptr;
    // The options the word can stand for: itself, or those it begins.
    std::vector<const option *> candidates;
    for (const option *o = long_options; o->name != nullptr; ++o) {
        if (name == o->name) {
            candidates.assign(1, o);
            break;
        }
        if (!name.empty() && std::strncmp(o->name, name.c_str(), name.size()) == 0)
            candidates.push_back(o);
    }
    if (candidates.size() == 1 && with_value && candidates[0]->has_arg == no_argument)
        return std::string("--") + candidates[0]->name + " takes no argument.";
    if (candidates.size() > 1) {
        std::string text = named + " is ambiguous: ";
        for (std::size_t i = 0; i < candidates.size(); ++i)
            text += (i == 0 ? "--" : i + 1 == candidates.size() ? " or --" : ", --") + std::string(candidates[i]->name);
        return text + ".";
    }
    return "unknown option " + named + ".";
}
