// The frame of a console program of the family (standard output guarded,
// out of memory reported) and the words for an option that getopt_long
// refused.
#ifndef COMMN_CONSOLE_PROGRAM_H
#define COMMN_CONSOLE_PROGRAM_H

#include <string>

// Standard output that was closed when the program started, or that could
// not take what was printed (a full disk under a redirected log), is not a
// success. guard_standard_output, called first, finds a closed standard
// output (and keeps any file from taking its place); standard_output_failed,
// called last, flushes it and tells whether anything was lost.
void guard_standard_output();
bool standard_output_failed();

// Runs the body of a console program of the family: standard output in
// binary mode on Windows (the same bytes as elsewhere) and guarded; a failed
// allocation ends with out_of_memory printed and status 1; console text
// that could not be written ends with "PROGRAM: cannot write to standard
// output" on standard error and status 1 (an error's own status stands).
int run_console_program(const char *program, const char *out_of_memory, int (*body)(int, char **), int argc,
                        char **argv);

// The option that getopt_long has just refused (optind and optopt as it
// left them), as the user typed it, for the message: "--name" (without any
// "=value") or "-c". missing_argument
// tells a ':' result (the option stood last, without its argument) from a
// '?' one. Long options without a short form take values above 255.
std::string option_in_error(char **argv, int next_index, int refused, bool missing_argument);

// What was wrong with that option, as a sentence for "Error: ...": "X needs
// an argument.", "--name takes no argument." (given one with =), "--f is
// ambiguous: --fresh or --from." (the long options it begins), or "unknown
// option X.". long_options is the table given to getopt_long.
struct option;
std::string option_error_text(char **argv, int next_index, int refused, bool missing_argument,
                              const option *long_options);

#endif
