// kolbrix-rnc: RNC ProPack streams unpacked, packed and found.
//
//   kolbrix-rnc unpack [--offset N] [--key K] <packed> <unpacked>
//   kolbrix-rnc unpack --all [--key K] <file> <folder>
//   kolbrix-rnc pack [--method 1|2|old] [--best] [--key K] <plain> <packed>
//   kolbrix-rnc replace [--method 1|2|old] [--offset N] [--key K] [--no-checksum] [--use-free-space]
//                       [--allow-leeway] <container> <plain>
//   kolbrix-rnc list [--check] <file>
#include "kolbrix_rnc.h"

#include "commn.h"
#include "console_program.h"
#include "file_commit.h"
#include "file_view.h"
#include "whole_file.h"
#include "rnc.h"
#include "rnc_container.h"
#include "rnc_kinds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <new>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
// The Microsoft runtime spells these two POSIX names with a leading underscore; mapped here,
// progress_line's constructor reads the same on every platform.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// Files far larger than a packed game file are refused before reading.
constexpr std::size_t max_file_size = std::size_t{1} << 30;

void print_usage()
{
    std::printf("Usage:\n");
    std::printf("  kolbrix-rnc unpack [--offset N] [--key K] <packed> <unpacked>\n");
    std::printf("  kolbrix-rnc unpack --all [--key K] <file> <folder>\n");
    std::printf("  kolbrix-rnc pack [--method 1|2|old] [--best] [--key K] <plain> <packed>\n");
    std::printf("  kolbrix-rnc replace [--method 1|2|old] [--offset N] [--key K] [--no-checksum]\n");
    std::printf("                      [--use-free-space] [--allow-leeway] <container> <plain>\n");
    std::printf("  kolbrix-rnc list [--check] <file>\n");
    std::printf("  kolbrix-rnc --help | --version\n");
    std::printf("unpack: the RNC stream at offset N of the file (default 0; decimal or 0x hex),\n");
    std::printf("        both CRCs checked; the output is written only when it is complete.\n");
    std::printf("        With --all, every good stream that list finds, as FOLDER/0xOFFSET.bin.\n");
    std::printf("replace: packs plain (by default with the method of the stream there) over\n");
    std::printf("        the stream at offset N of the container, when it fits in its bytes;\n");
    std::printf("        the rest of the old stream becomes zeros; packed with --best when the\n");
    std::printf("        default does not fit. A Mega Drive ROM (SEGA at 0x100) gets its\n");
    std::printf("        checksum at 0x18E set again, unless --no-checksum.\n");
    std::printf("        --use-free-space: the stream may grow into the run of one fill byte\n");
    std::printf("        (0x00 or 0xFF) right behind it, up to the next stream, the file's end\n");
    std::printf("        or a Mega Drive ROM's header. --allow-leeway: write a stream that needs\n");
    std::printf("        more leeway than its header holds (255) to be unpacked in place.\n");
    std::printf("pack:   method 1 (default, Huffman-coded), method 2 (fixed codes), or old: the\n");
    std::printf("        old method 1 (a 12-byte header without CRCs, read backwards).\n");
    // This text is a printf format like the rest, so a percent sign in it must be doubled to come
    // out as one.
    std::printf("        --best: the hardest search, about 1.5 %% smaller (method 2: 0.5 %%)\n");
    std::printf("        in many times the time (not with old, always parsed for the fewest bits).\n");
    std::printf("--key K: the 16-bit key (decimal or 0x hex) of keyed streams: unpack and\n");
    std::printf("        replace read them with it, pack and replace make them with it.\n");
    std::printf("        Streams without a key ignore it; old streams take none.\n");
    std::printf("list:   every stream in the file whose header is plausible and whose packed\n");
    std::printf("        CRC matches: offset, method, unpacked and packed lengths, leeway,\n");
    std::printf("        chunks, and whether the unpacked CRC matches (streams that claim more\n");
    std::printf("        than 16 MiB and 4 times the file's size in all are not decoded unless\n");
    std::printf("        --check). An old stream shows as old 1, ok when it decodes exactly; a\n");
    std::printf("        keyed one as keyed (its CRC wants the key); locked for the lock flag.\n");
}

// One progress line on standard error, for work that runs past a second
// while standard error is a terminal: the bytes done of the total and the
// rate, a few times a second, cleared at the end. Nothing otherwise, and
// never anything on standard output.
class progress_line {
public:
    // The terminal test is made once, here, and holds for the object's whole life. The default of
    // after_ is set before this body runs, so a value from the environment replaces it; one that
    // is empty, longer than 6 characters or not all digits leaves the second in place. The 6-digit
    // limit keeps the number within what atoi can return.
    explicit progress_line(const char *what) : what_(what), terminal_(isatty(fileno(stderr)) != 0)
    {
        // KOLBRIX_PROGRESS_AFTER_MS: another wait than a second before the
        // line shows (the tests' way to see it on work of any length).
        if (const char *after = std::getenv("KOLBRIX_PROGRESS_AFTER_MS");
            after != nullptr && *after != '\0' && std::strlen(after) <= 6 &&
            std::strspn(after, "0123456789") == std::strlen(after))
            after_ = std::chrono::milliseconds(std::atoi(after));
    }
    // hook_ holds this object's own address, so a copy would report to the object it was copied
    // from, and both destructors would clear the line.
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;
    // Covers the paths that leave without calling clear; after an explicit clear it prints nothing
    // more.
    ~progress_line() { clear(); }

    // Null where standard error is no terminal, so the work is then given no hook at all. The
    // pointer leads into this object, which must outlive the call it is handed to.
    const RNCPROGRESS *hook() { return terminal_ ? &hook_ : nullptr; }

    // Called from inside the work, possibly very often, so it leaves early unless a new line is
    // due.
    void tell(std::size_t done, std::size_t total)
    {
        auto const now = std::chrono::steady_clock::now();
        // With the usual wait of 1000 ms, a call at 900 ms prints nothing and one at 1010 ms
        // prints; then one at 1200 ms is too soon (190 ms after the last) and one at 1260 ms
        // prints again, 250 ms being enough.
        if (!terminal_ || now - start_ < after_ || now - last_ < std::chrono::milliseconds(250))
            return;
        last_ = now;
        double const seconds = std::chrono::duration<double>(now - start_).count();
        // The carriage return goes back to the start of the same terminal line, so each report
        // overwrites the one before; the trailing blanks cover what a slightly longer one left. A
        // megabyte is 1e6 bytes here: 5000000 bytes after 2 seconds show as 2.5 MB/s.
        std::fprintf(stderr, "\r%s: %zu of %zu bytes, %.1f MB/s  ", what_, done, total,
                     static_cast<double>(done) / seconds / 1e6);
        // No newline ends the text, so it is pushed out by hand rather than left in a line buffer.
        std::fflush(stderr);
        shown_ = true;
    }

    void clear()
    {
        // 78 blanks wipe the line and the second carriage return leaves the cursor at its start,
        // ready for the command's next message.
        if (shown_)
            std::fprintf(stderr, "\r%78s\r", "");
        shown_ = false;
    }

private:
    // Static, since RNCPROGRESS takes a plain function and a context; the context is the this
    // pointer stored in hook_, so the cast back is to the type that went in.
    static void tell_hook(void *context, std::size_t done, std::size_t total)
    {
        static_cast<progress_line *>(context)->tell(done, total);
    }

    const char *what_;
    bool terminal_;
    bool shown_ = false;
    std::chrono::milliseconds after_{1000};
    // The clock runs from construction, so a progress_line is made right before the work it
    // reports on: time spent loading the file would otherwise count in the wait and lower the
    // rate.
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    // Starts at the clock's epoch, not at construction, so that the wait in after_ and not the 250
    // ms spacing decides when the first line shows.
    std::chrono::steady_clock::time_point last_{};
    RNCPROGRESS hook_{tell_hook, this};
};

// Says why a file could not be read (load_whole_file's results).
bool loaded(const std::string &name, int result)
{
    // 0 is the only success; any code without its own words counts as a failed read. Each failure
    // prints its one message here, so callers just stop.
    switch (result) {
    case 0:
        return true;
    case 1:
        std::printf("Error: Can't open %s.\n", name.c_str());
        return false;
    case 2:
        std::printf("Error: %s is not a regular file of at most 1 GiB.\n", name.c_str());
        return false;
    default:
        std::printf("Error: Can't read %s.\n", name.c_str());
        return false;
    }
}

// The file is this run's until it ends (see claim_files): another run's
// commit of it waits, and an earlier run's unfinished one is settled first.
bool claimed(const std::string &name, bool to_replace)
{
    std::string why;
    // On failure why holds the reason, without the "Error:" and the full stop that are added
    // below.
    if (claim_files({name}, to_replace, why))
        return true;
    std::printf("Error: %s.\n", why.c_str());
    return false;
}

bool load(const std::string &name, std::vector<unsigned char> &content)
{
    // The order matters: the file is claimed before its first byte is read, and the && keeps a
    // failed claim from being followed by a read and a second message.
    return claimed(name, false) && loaded(name, load_whole_file(name.c_str(), content, max_file_size));
}

// pack's input: its folder is read only where a stopped run may have left
// a commit of it (claim_input), since it is often one of thousands there.
bool load_input(const std::string &name, std::vector<unsigned char> &content)
{
    std::string why;
    // Takes the place of claimed in this overload's order of steps: claim first, then read, with
    // one message from whichever fails.
    if (!claim_input(name, why)) {
        std::printf("Error: %s.\n", why.c_str());
        return false;
    }
    return loaded(name, load_whole_file(name.c_str(), content, max_file_size));
}

// A file only read, mapped where it is large (no copy to make).
bool load(const std::string &name, file_view &view)
{
    // The bytes are reached through view afterwards, so it must stay alive as long as they are
    // used, and what is worked out from them is to be confirmed with still_whole before it is
    // kept.
    return claimed(name, false) && loaded(name, view.open(name.c_str(), max_file_size));
}

// False, with the reason, when a mapped file shrank while it was read:
// nothing worked out from it may be kept.
bool still_whole(const std::string &name, const file_view &view)
{
    // Asked after the work, not before it: the file can shrink at any moment while it is mapped,
    // so only a check behind the last read covers all of them.
    if (view.intact())
        return true;
    std::printf("Error: Can't read %s: it shrank while it was read.\n", name.c_str());
    return false;
}

// only_output: the run's one output, claimed by nothing before (pack's):
// its folder is read only where a stopped run may have left a commit of it
// (replace_output).
bool save(const std::string &name, const std::vector<unsigned char> &content, bool only_output = false)
{
    // Looked at before any commit begins, so a name that stands for something other than a regular
    // file is refused with nothing written.
    if (kind_of_file(name.c_str(), true) == file_kind::other) {
        std::printf("Error: %s is not a regular file.\n", name.c_str());
        return false;
    }
    std::string error;
    // Both routes take the whole content at once and fill error on failure. replace_files takes a
    // list of names and pointers to contents; here the list has one entry, whose content stays the
    // caller's.
    if (!(only_output ? replace_output(name, content, error) : replace_files({{name, &content}}, error))) {
        std::printf("Error: %s.\n", error.c_str());
        return false;
    }
    return true;
}

// A decimal or 0x hexadecimal offset.
bool parse_offset(const std::string &text, std::size_t &offset)
{
    // More than two characters are asked for, so a bare "0x" is not taken as hexadecimal and then
    // fails on its x as a decimal number. A leading zero alone means nothing: "010" is ten, "0x10"
    // is sixteen.
    bool const hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string const digits = hex ? text.substr(2) : text;
    // Everything that stoull could choke on is refused first. Signs, blanks and trailing letters
    // are not in the digit sets, and 16 digits fit in 64 bits in either base (the largest
    // hexadecimal one is exactly 2^64 - 1), so the conversion below cannot throw.
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    // Written only on success; after a false return the caller's offset is as it was.
    offset = static_cast<std::size_t>(std::stoull(digits, nullptr, hex ? 16 : 10));
    return true;
}

// Returns the exit status 1 so that a command can report and leave in one statement; the take
// functions ignore it and return false instead.
int usage_error(const std::string &message)
{
    std::printf("Error: %s\n", message.c_str());
    print_usage();
    return 1;
}

// Long options without a short form.
enum { option_offset = 256, option_method, option_all, option_no_checksum, option_check, option_use_free_space,
       // The numbering starts at 256, above every character code, so an option's number cannot be
       // mistaken for 'h', 'V', ':', '?' or the 1 that getopt_long returns for a name. A new entry
       // before option_key must stay below 300.
       option_allow_leeway, option_key = 300 };

// The arguments of --method and --offset; false (the usage printed) for a
// value they do not take.
bool take_method(const char *value, int &method)
{
    // Only the exact one-character texts match, so "12" or "1 " is refused; subtracting '0' turns
    // the character into the number 1 or 2.
    if (std::strcmp(value, "1") == 0 || std::strcmp(value, "2") == 0) {
        method = value[0] - '0';
        return true;
    }
    if (std::strcmp(value, "old") == 0) {
        method = rnc_method_old;
        return true;
    }
    usage_error("--method needs 1, 2 or old.");
    return false;
}

// A stream's 16-bit key: decimal or 0x hexadecimal.
bool take_key(const char *value, int &key)
{
    std::size_t number = 0;
    // parse_offset lets through numbers of up to 16 digits, so the 16-bit range is tested here
    // before the narrowing to int: 0xFFFF gives 65535, 0x10000 is refused.
    if (parse_offset(value, number) && number <= 0xFFFF) {
        key = static_cast<int>(number);
        return true;
    }
    usage_error("--key needs a number from 0 to 65535 (decimal, or hexadecimal after 0x).");
    return false;
}

// How a stream's method is named in what is printed.
std::string method_name(const RNCHEADER &header)
{
    // The old flag is looked at first, because it and not the method number sets old streams apart
    // in a parsed header.
    return header.old ? "old method 1" : "method " + std::to_string(header.method);
}
std::string method_name(int method)
{
    // The same words from a method number alone, where old streams are marked by rnc_method_old
    // instead of a flag.
    return method == rnc_method_old ? "old method 1" : "method " + std::to_string(method);
}

// The words of an unpacking fault, for one that the key explains.
void print_unpack_fault(const std::string &name, std::size_t offset, int result)
{
    // A missing key and a wrong key are told apart, since the user can act on either. The
    // wrong-key words are printed with no full stop added, unlike those of every other result.
    if (result == rnc_keyed)
        std::printf("Error: the stream at offset 0x%08zx is keyed: give its key with --key.\n", offset);
    else if (result == rnc_wrong_key)
        std::printf("Error: %s at offset %zu: %s\n", name.c_str(), offset, rnc_result_text(result));
    else
        std::printf("Error: %s at offset %zu: %s.\n", name.c_str(), offset, rnc_result_text(result));
}

bool take_offset(const char *value, std::size_t &offset)
{
    if (parse_offset(value, offset))
        return true;
    usage_error("--offset needs a number (decimal, or hexadecimal after 0x).");
    return false;
}

// The options of one command (argv[0] is the command), anywhere among its
// names, as with GNU programs; "--" ends them. take gets each option and
// its argument and returns false (having printed why) to stop. names gets
// the rest. 0 to go on, else the exit status.
// Every command also takes -h, --help (the usage, status 0) and -V,
// --version; done is set when one of them has been answered.
template <class Take>
int parse_command(int argc, char **argv, const option *command_options, Take take, std::vector<std::string> &names,
                  bool &done)
{
    // Built anew for each call, as it joins the common options with the command's own. It must
    // live until the return: both getopt_long and option_error_text read it.
    std::vector<option> long_options = {{"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}};
    for (const option *o = command_options; o->name != nullptr; ++o)
        long_options.push_back(*o);
    // getopt_long finds the end of the table by an entry of zeros; the loop above stops before
    // copying the command's own.
    long_options.push_back({nullptr, 0, nullptr, 0});
    // Keeps getopt_long from printing messages of its own on standard error; the ':' and '?'
    // results below are worded by usage_error instead.
    opterr = 0;
    optind = 0;  // a fresh scan, however often the program runs in one process
    done = false;
    names.clear();
    while (true) {
        // "-" first: each name comes back in its place (as 1), so that
        // options after the names work whatever POSIXLY_CORRECT says.
        int const c = getopt_long(argc, argv, "-:hV", long_options.data(), nullptr);
        if (c == -1)
            break;
        // optarg points at the name itself here, so names are gathered in the order given, with
        // options between them or not.
        if (c == 1) {
            names.emplace_back(optarg);
            continue;
        }
        // The colon in the option string makes a missing argument come back as ':' and an unknown
        // option as '?', which lets the message say which it was.
        if (c == ':' || c == '?')
            return usage_error(option_error_text(argv, optind, optopt, c == ':', long_options.data()));
        if (c == 'h' || c == 'V') {
            if (c == 'h')
                print_usage();
            else
                std::printf("kolbrix-rnc %s\n", KOLBRIX_VERSION);
            // Status 0 alone would mean "go on", so callers test for status != 0 || done. Help is
            // answered as soon as the scan reaches it, before the count of names is checked; a bad
            // option earlier on the line is reported first.
            done = true;
            return 0;
        }
        if (!take(c, optarg))
            return 1;
    }
    // With names returned in place, the scan ends either at the end of the arguments, where this
    // adds nothing, or behind "--". So "unpack a -- -b" gives the names a and -b.
    names.insert(names.end(), argv + optind, argv + argc);  // behind "--"
    return 0;
}

// Every good stream of a file into a folder, named by its offset.
int unpack_all(const std::string &name, const std::string &folder, int key)
{
    file_view file;
    if (!load(name, file))
        return 1;
    // The call returns false without an error for a folder that is already there, so ec is judged
    // rather than the return value.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The second test is for a path that gave no error and still is no folder; ec is empty then,
    // and the message brings its own words.
    if (ec || !std::filesystem::is_directory(folder)) {
        std::printf("Error: Can't make folder %s: %s.\n", folder.c_str(), ec ? ec.message().c_str() : "it is not a folder");
        return 1;
    }
    // Built once for the whole file and then asked at each offset in the loop; it works on the
    // mapped bytes, so file has to outlive it.
    RNCSEARCH const search(file.data(), file.size());
    std::size_t written = 0;
    std::size_t skipped = 0;
    // Goes on by one byte even after a stream was unpacked, so a stream that begins within
    // another's bytes is tried as well. The header size is added to at, not taken from the file
    // size, so that a file shorter than a header ends the loop at once instead of wrapping below
    // zero.
    for (std::size_t at = 0; at + rnc_old_header_size <= file.size(); ++at) {
        // One decode a stream: rnc_unpack checks both CRCs itself.
        RNCHEADER header;
        std::vector<unsigned char> out;
        // A cheap refusal for nearly all offsets in an ordinary file: only where a stream is seen
        // is anything decoded.
        if (!search.stream_at(at, header))
            continue;
        // Any fault other than the two about keys is passed over in silence, since bytes that
        // merely look like a stream are to be expected in a search.
        if (int const result = rnc_unpack_keyed(file.data(), file.size(), at, header, out, key); result != rnc_ok) {
            // A keyed stream is named, since a key would unpack it.
            if (result == rnc_keyed)
                std::printf("Skipped: the stream at offset 0x%08zx is keyed: give its key with --key.\n", at);
            else if (result == rnc_wrong_key)
                std::printf("Skipped: the stream at offset 0x%08zx: %s\n", at, rnc_result_text(result));
            skipped += result == rnc_keyed || result == rnc_wrong_key ? 1 : 0;
            continue;
        }
        // Before the save, so that nothing decoded from a file that shrank reaches the folder.
        if (!still_whole(name, file))
            return 1;
        char base[24];
        // Eight digits hold every offset here, as files stop at 1 GiB, so all names are equally
        // long and sort by offset: 0x1f40 becomes 0x00001f40.bin. Even 16 digits would make 22
        // characters and the final zero, within the 24 of base.
        std::snprintf(base, sizeof base, "0x%08zx.bin", at);
        std::string const target = (std::filesystem::path(folder) / base).string();
        // Each stream is committed by itself; when one fails the run stops, and those already
        // written stay.
        if (!save(target, out))
            return 1;
        std::printf("0x%08zx  %s  %u bytes  %s\n", at, header.old ? "old 1" : header.method == 1 ? "method 1" : "method 2",
                    header.unpacked_length, target.c_str());
        ++written;
    }
    // Asked once more for the offsets behind the last saved stream: without it, a file that shrank
    // there would just seem to hold fewer streams.
    if (!still_whole(name, file))
        return 1;
    std::printf("%zu stream%s unpacked into %s.\n", written, written == 1 ? "" : "s", folder.c_str());
    if (skipped > 0)
        std::printf("%zu keyed stream%s not unpacked.\n", skipped, skipped == 1 ? "" : "s");
    // Skipped keyed streams, or none found at all, still count as success; only the printed counts
    // tell.
    return 0;
}

int unpack_command(int argc, char **argv)
{
    static const option long_options[] = {{"offset", required_argument, nullptr, option_offset},
                                          {"all", no_argument, nullptr, option_all},
                                          {"key", required_argument, nullptr, option_key},
                                          {nullptr, 0, nullptr, 0}};
    std::size_t offset = 0;
    bool all = false, offset_given = false;
    int key = rnc_no_key;
    std::vector<std::string> args;
    // parse_command passes on nothing but the entries of the table above, so what is neither --all
    // nor --key must be --offset.
    auto take = [&](int option_id, const char *value) {
        if (option_id == option_all) {
            all = true;
            return true;
        }
        if (option_id == option_key)
            return take_key(value, key);
        // Noted apart from the value, because an explicit --offset 0 equals the default and must
        // still clash with --all.
        offset_given = true;
        return take_offset(value, offset);
    };
    bool done = false;
    if (int const status = parse_command(argc, argv, long_options, take, args, done); status != 0 || done)
        return status;
    // Checked after the whole line is parsed, since the two may come in either order.
    if (all && offset_given)
        return usage_error("--all and --offset cannot go together.");
    if (all)
        return args.size() == 2 ? unpack_all(args[0], args[1], key) : usage_error("unpack --all needs <file> and <folder>.");
    if (args.size() != 2)
        return usage_error("unpack needs <packed> and <unpacked>.");
    file_view file;
    if (!load(args[0], file))
        return 1;
    RNCHEADER header;
    std::vector<unsigned char> out;
    progress_line progress("unpacking");
    int const result = rnc_unpack_keyed(file.data(), file.size(), offset, header, out, key, progress.hook());
    // Before any message: standard output is often the same terminal, and the text would otherwise
    // land behind the progress line.
    progress.clear();
    // Ahead of the result, because a file that shrank can also make the decoding fail, and the
    // stream would then get the blame.
    if (!still_whole(args[0], file))
        return 1;
    if (result != rnc_ok) {
        print_unpack_fault(args[0], offset, result);
        return 1;
    }
    // Reached only with a complete result whose checks passed, so an earlier output of that name
    // survives every fault above.
    if (!save(args[1], out))
        return 1;
    std::printf("Unpacked %s (%s%s, %u bytes from %u) to %s.\n", args[0].c_str(), method_name(header).c_str(),
                header.keyed ? ", keyed" : "", header.unpacked_length, header.packed_length, args[1].c_str());
    return 0;
}

// pack's own option, numbered well clear of the shared ones above.
constexpr int option_best = 512;

int pack_command(int argc, char **argv)
{
    static const option long_options[] = {{"method", required_argument, nullptr, option_method},
                                          {"key", required_argument, nullptr, option_key},
                                          {"best", no_argument, nullptr, option_best},
                                          {nullptr, 0, nullptr, 0}};
    int method = 1;
    int key = rnc_no_key;
    bool best = false;
    std::vector<std::string> args;
    // As in unpack_command, the last case stands for the one option left, here --method.
    auto take = [&method, &key, &best](int option_id, const char *value) {
        if (option_id == option_best) {
            best = true;
            return true;
        }
        return option_id == option_key ? take_key(value, key) : take_method(value, method);
    };
    bool done = false;
    if (int const status = parse_command(argc, argv, long_options, take, args, done); status != 0 || done)
        return status;
    if (args.size() != 2)
        return usage_error("pack needs <plain> and <packed>.");
    // These two pairs are judged here and not in take, because the options may come in any order
    // and a later --method can still change the choice.
    if (method == rnc_method_old && key != rnc_no_key)
        return usage_error("--key does not go with --method old: old streams have no key.");
    if (method == rnc_method_old && best)
        return usage_error("--best does not go with --method old: old streams are always parsed for the fewest bits.");
    std::vector<unsigned char> plain;
    if (!load_input(args[0], plain))
        return 1;
    // Before the packing, so that an oversized file costs no time; it also keeps the length within
    // 32 bits for the cast further down.
    if (plain.size() > rnc_max_unpacked) {
        std::printf("Error: %s is larger than 256 MiB, the most a stream unpacks to here.\n", args[0].c_str());
        return 1;
    }
    progress_line progress("packing");
    std::vector<unsigned char> const packed =
        rnc_pack_kind(plain.data(), plain.size(), method, key, false, progress.hook(), best);
    progress.clear();
    // The packer gives its failures as an empty result. For the old method the input tells which
    // of two reasons it was, so it has its own messages; any other method comes to the failed
    // check below.
    if (packed.empty() && method == rnc_method_old) {
        std::printf("Error: %s cannot be packed with the old method 1: %s; nothing written.\n", args[0].c_str(),
                    plain.empty() ? "it is empty, and an old stream holds at least one byte"
                                  : "it has more than 1038 bytes in a row with no repeat in reach to code");
        return 1;
    }
    if (packed.empty()) {
        std::printf("Error: packing %s failed its check; nothing written.\n", args[0].c_str());
        return 1;
    }
    // The true says that this is the run's single output: the input was claimed with claim_input,
    // and nothing has claimed this name.
    if (!save(args[1], packed, true))
        return 1;
    std::printf("Packed %s (%zu bytes) to %s with %s%s%s: %zu bytes.\n", args[0].c_str(), plain.size(),
                args[1].c_str(), method_name(method).c_str(), best ? " (--best)" : "", key != rnc_no_key ? ", keyed" : "",
                packed.size());
    if (method == rnc_method_old)  // no leeway to tell of
        return 0;
    // The header holds the leeway up to 255; only there can it be more.
    long const leeway = packed[16] < 255 ? packed[16]
                                         : rnc_measure_leeway(packed.data() + rnc_header_size,
                                                              packed.size() - rnc_header_size, method,
                                                              static_cast<std::uint32_t>(plain.size()));
    // A header byte of 40 is taken as it stands; 255 may be exact or a cap, so only then is the
    // stream measured. A measured 255 prints nothing, 300 prints this warning. The file is already
    // written and the status stays 0.
    if (leeway > 255)
        std::printf("Warning: unpacking it in place needs a leeway of %ld bytes; the header holds at most 255.\n",
                    leeway);
    return 0;
}

int replace_command(int argc, char **argv)
{
    static const option long_options[] = {{"method", required_argument, nullptr, option_method},
                                          {"offset", required_argument, nullptr, option_offset},
                                          {"no-checksum", no_argument, nullptr, option_no_checksum},
                                          {"key", required_argument, nullptr, option_key},
                                          {"use-free-space", no_argument, nullptr, option_use_free_space},
                                          {"allow-leeway", no_argument, nullptr, option_allow_leeway},
                                          {nullptr, 0, nullptr, 0}};
    RNCREPLACEOPTIONS options;  // the old stream's method
    std::size_t offset = 0;
    std::vector<std::string> args;
    // The default case is --method, the one entry of the table without a case of its own.
    auto take = [&](int option_id, const char *value) {
        switch (option_id) {
        case option_no_checksum:
            options.checksum = false;
            return true;
        case option_use_free_space:
            options.use_free_space = true;
            return true;
        case option_allow_leeway:
            options.allow_leeway = true;
            return true;
        case option_offset:
            return take_offset(value, offset);
        case option_key:
            return take_key(value, options.key);
        default:
            return take_method(value, options.method);
        }
    };
    bool done = false;
    if (int const status = parse_command(argc, argv, long_options, take, args, done); status != 0 || done)
        return status;
    if (args.size() != 2)
        return usage_error("replace needs <container> and <plain>.");
    // References into args, which is not changed from here on; growing it would leave them
    // dangling.
    const std::string &container_name = args[0], &plain_name = args[1];
    std::vector<unsigned char> container, plain;
    // The container is claimed for replacing before it is read, because the new one is built from
    // these bytes: a change by another run between the read and the save would be lost.
    if (!claimed(container_name, true) || !load(container_name, container) || !load(plain_name, plain))
        return 1;
    RNCREPLACED replaced;
    // Works on the copy in memory only. The file is not touched before the save below, which is
    // why each failure here can say that the container is unchanged.
    switch (rnc_replace_stream(container, offset, plain.data(), plain.size(), options, replaced)) {
    case rnc_replaced:
        break;
    case rnc_replace_past_end:
        std::printf("Error: %s: offset 0x%08zx is past its end (%zu bytes); the container is unchanged.\n",
                    container_name.c_str(), offset, container.size());
        return 1;
    case rnc_replace_too_large:
        std::printf("Error: %s is larger than 256 MiB, the most a stream unpacks to here.\n", plain_name.c_str());
        return 1;
    case rnc_replace_bad_stream:
        // A container fault is told through unpacked_result, with the same split by key as in
        // print_unpack_fault; the format is chosen by whether the result's words get a stop added.
        if (replaced.unpacked_result == rnc_keyed)
            std::printf("Error: the stream at offset 0x%08zx is keyed: give its key with --key. The container is "
                        "unchanged.\n", offset);
        else
            std::printf(replaced.unpacked_result == rnc_wrong_key
                            ? "Error: %s at offset 0x%08zx: %s The container is unchanged.\n"
                            : "Error: %s at offset 0x%08zx: %s; the container is unchanged.\n",
                        container_name.c_str(), offset, rnc_result_text(replaced.unpacked_result));
        return 1;
    case rnc_replace_pack_failed:
        std::printf("Error: packing %s failed its check; the container is unchanged.\n", plain_name.c_str());
        return 1;
    // The message is put together in pieces, each printed only where its figure exists, and ends
    // with the same words as the other failures.
    case rnc_replace_no_room: {
        std::printf("Error: %s packed with %s needs %zu bytes", plain_name.c_str(), method_name(replaced.method).c_str(),
                    replaced.packed_size);
        // 0 stands for no size to tell of, here and for other_size below.
        if (replaced.best_size != 0)
            std::printf(" (%zu with --best)", replaced.best_size);
        std::printf("; the stream at 0x%08zx of %s holds %zu.", offset, container_name.c_str(), replaced.place);
        // Say the stream holds 1000 bytes with 24 free ones behind it: with_free is 1024.
        std::size_t const with_free = replaced.place + replaced.free_bytes;
        // The least that this method came to. With 1040 bytes by default and 1020 with --best it
        // is 1020, which fits in the 1024 above, so the hint offers --use-free-space; judged by
        // 1040 it would wrongly say the bytes are too few.
        std::size_t const smallest =
            replaced.best_size != 0 ? std::min(replaced.best_size, replaced.packed_size) : replaced.packed_size;
        if (options.use_free_space)
            std::printf(" With the %zu free bytes behind it there is room for %zu.", replaced.free_bytes, with_free);
        else if (replaced.free_bytes > 0)
            std::printf(" %zu free byte%s (0x%02x) follow%s it%s.", replaced.free_bytes,
                        replaced.free_bytes == 1 ? "" : "s", replaced.fill, replaced.free_bytes == 1 ? "s" : "",
                        smallest <= with_free ? ": --use-free-space lets the stream grow into them"
                                                          : ", too few for it even with --use-free-space");
        else
            std::printf(" No free bytes follow it (a run of 0x00 or 0xFF that --use-free-space could use).");
        // The other method is measured against the room this run was allowed: free bytes count
        // only if the option was given, so following the hint needs no further option.
        std::size_t const room = options.use_free_space ? with_free : replaced.place;
        // 3 - method swaps the two: 1 becomes 2 and 2 becomes 1.
        if (replaced.other_size != 0 && replaced.other_size <= room)
            std::printf(" Method %d fits (%zu bytes): try --method %d.", 3 - replaced.method, replaced.other_size,
                        3 - replaced.method);
        std::printf(" The container is unchanged.\n");
        return 1;
    }
    case rnc_replace_needs_leeway:
        std::printf("Error: %s packed with method %d needs a leeway of %ld bytes to be unpacked in place; the header "
                    "holds at most 255, and a game that unpacks it in place could overwrite its own data. Give "
                    "--allow-leeway to write it all the same. The container is unchanged.\n",
                    plain_name.c_str(), replaced.method, replaced.leeway);
        return 1;
    case rnc_replace_covers_checksum:
        std::printf("Error: the stream at 0x%08zx covers the ROM's checksum at 0x18E; give --no-checksum to "
                    "leave it alone. The container is unchanged.\n", offset);
        return 1;
    default:
        return 1;
    }
    // The first and only write to disk, with the container complete in memory.
    if (!save(container_name, container))
        return 1;
    // What the default level made, when the hardest was needed.
    std::string const level =
        replaced.best ? " with --best (the default level made " + std::to_string(replaced.default_size) + " bytes)"
                      : std::string();
    // The two forms differ in what lies behind the new stream. With 1000 bytes of place, 24 free
    // and 1020 packed, 20 free bytes are used and 4 left; with 940 packed, none are used and 60
    // bytes of the old place are zeros.
    if (replaced.free_used > 0)
        std::printf("Replaced the stream at 0x%08zx of %s (%s, %zu bytes) with %s packed by %s%s: %zu bytes, "
                    "%zu of the %zu free bytes behind it used, %zu left.\n",
                    offset, container_name.c_str(), method_name(replaced.old_method).c_str(), replaced.place,
                    plain_name.c_str(), method_name(replaced.method).c_str(), level.c_str(), replaced.packed_size,
                    replaced.free_used,
                    replaced.free_bytes, replaced.free_bytes - replaced.free_used);
    else
        std::printf("Replaced the stream at 0x%08zx of %s (%s, %zu bytes) with %s packed by %s%s: %zu bytes, "
                    "%zu zero bytes behind it.\n",
                    offset, container_name.c_str(), method_name(replaced.old_method).c_str(), replaced.place,
                    plain_name.c_str(), method_name(replaced.method).c_str(), level.c_str(), replaced.packed_size,
                    replaced.place - replaced.packed_size);
    if (replaced.leeway > rnc_header_leeway_max)
        std::printf("Warning: unpacking it in place needs a leeway of %ld bytes; the header holds at most 255.\n",
                    replaced.leeway);
    // Both sums are shown either way: with the checksum switched off, the old one still stands in
    // the ROM and the new one is what its content now adds up to.
    if (replaced.rom && options.checksum)
        std::printf("Mega Drive checksum at 0x18E: 0x%04x, now 0x%04x.\n", replaced.old_sum, replaced.new_sum);
    else if (replaced.rom)
        std::printf("Mega Drive checksum at 0x18E left at 0x%04x (the sum is now 0x%04x).\n", replaced.old_sum,
                    replaced.new_sum);
    return 0;
}

int list_command(int argc, char **argv)
{
    static const option long_options[] = {{"check", no_argument, nullptr, option_check}, {nullptr, 0, nullptr, 0}};
    bool check_all = false;
    std::vector<std::string> args;
    bool done = false;
    // --check is the only entry in the table, so the number is ignored. The assignment's own
    // value, true, is what tells parse_command to go on.
    auto take = [&check_all](int, const char *) { return check_all = true; };
    if (int const status = parse_command(argc, argv, long_options, take, args, done); status != 0 || done)
        return status;
    if (args.size() != 1)
        return usage_error("list needs one <file>.");
    file_view file;
    if (!load(args[0], file))
        return 1;
    progress_line progress("searching");
    std::uint64_t left_undecoded = 0;
    // left_undecoded is filled by the call and means something only for streams whose verdict is
    // rnc_check_stopped, which are counted below.
    std::vector<RNCLISTED> const found = rnc_list_streams(file.data(), file.size(), check_all, left_undecoded,
                                                          progress.hook());
    progress.clear();
    std::size_t not_decoded = 0;
    for (const RNCLISTED &listed : found) {
        const RNCHEADER &header = listed.header;
        // Old streams have no CRCs, leeway or chunk count, so their line says so instead of
        // printing those header fields. For the others, "keyed" is left out where the verdict
        // already says it.
        if (header.old)
            std::printf("0x%08zx  old 1  unpacked %u  packed %u  no crc, leeway or chunks  %s\n", listed.offset,
                        header.unpacked_length, header.packed_length, rnc_verdict_word(listed.verdict));
        else
            std::printf("0x%08zx  method %d  unpacked %u  packed %u  leeway %u  chunks %u  %s%s%s\n", listed.offset,
                        header.method, header.unpacked_length, header.packed_length, header.leeway, header.chunks,
                        header.locked ? "locked  " : "", header.keyed && listed.verdict != rnc_keyed ? "keyed  " : "",
                        rnc_verdict_word(listed.verdict));
        not_decoded += listed.verdict == rnc_check_stopped ? 1 : 0;
    }
    std::uint64_t const budget = rnc_list_budget(file.size());
    // For a file that shrank, the run ends with status 1 and without the closing count.
    if (!still_whole(args[0], file))
        return 1;
    // The casts are for %llu, which wants exactly unsigned long long; std::uint64_t is unsigned
    // long on some platforms.
    if (not_decoded > 0)
        std::printf("Not decoded: %zu stream%s, with %llu bytes of output left when list had decoded the %llu it "
                    "decodes for a file of this size; list --check decodes every stream to its end.\n",
                    not_decoded, not_decoded == 1 ? "" : "s", static_cast<unsigned long long>(left_undecoded),
                    static_cast<unsigned long long>(budget));
    std::printf("%zu stream%s found.\n", found.size(), found.size() == 1 ? "" : "s");
    return 0;
}

int run(int argc, char **argv)
{
    if (argc < 2)
        return usage_error("name a command: unpack, pack, replace or list.");
    // The commands get the arguments moved on by one: of "kolbrix-rnc pack a b", four words,
    // pack_command sees three, "pack a b". getopt_long skips the first word of what it is given,
    // so the command itself is not taken for a name.
    std::string const command = argv[1];
    // Only for help or version asked for without a command; behind one, parse_command answers
    // them.
    if (command == "-h" || command == "--help") {
        print_usage();
        return 0;
    }
    if (command == "-V" || command == "--version") {
        std::printf("kolbrix-rnc %s\n", KOLBRIX_VERSION);
        return 0;
    }
    // The command's own words, with the command in the place of the
    // program's name.
    if (command == "unpack")
        return unpack_command(argc - 1, argv + 1);
    if (command == "pack")
        return pack_command(argc - 1, argv + 1);
    if (command == "list")
        return list_command(argc - 1, argv + 1);
    if (command == "replace")
        return replace_command(argc - 1, argv + 1);
    return usage_error("unknown command " + command + ".");
}

}  // namespace

int run_rnc(int argc, char **argv)
{
#if defined(__GLIBC__)
    // Memory freed is kept for what comes next rather than given back: a
    // packer's tables of a few hundred KiB would otherwise each be fresh
    // pages, and every fresh page is a fault of the kernel's to clear it.
    // (32 MiB is the most the first of these takes.)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Set before run starts, since allocations made earlier would not follow it. Both settings
    // only tune speed, so their results are not looked at.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    // run does the work and returns the exit status; the message for running out of memory is
    // handed over with it, so no command here deals with a failed allocation itself.
    return run_console_program("kolbrix-rnc", "Error: Not enough memory.\n", run, argc, argv);
}
