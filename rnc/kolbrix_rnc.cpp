// kolbrix-rnc: RNC ProPack streams unpacked, packed and found.
//
//   kolbrix-rnc unpack [--offset N] <packed> <unpacked>
//   kolbrix-rnc pack [--method 1|2] <plain> <packed>
//   kolbrix-rnc list <file>
#include "kolbrix_rnc.h"

#include "commn.h"
#include "rnc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <new>
#include <string>
#include <vector>

namespace {

// Files far larger than a packed game file are refused before reading.
constexpr std::size_t max_file_size = std::size_t{1} << 30;

void print_usage()
{
    std::printf("Usage:\n");
    std::printf("  kolbrix-rnc unpack [--offset N] <packed> <unpacked>\n");
    std::printf("  kolbrix-rnc pack [--method 1|2] <plain> <packed>\n");
    std::printf("  kolbrix-rnc list <file>\n");
    std::printf("  kolbrix-rnc --help | --version\n");
    std::printf("unpack: the RNC stream at offset N of the file (default 0; decimal or 0x hex),\n");
    std::printf("        both CRCs checked; the output is written only when it is complete.\n");
    std::printf("pack:   method 1 (default, Huffman-coded) or method 2 (fixed codes).\n");
    std::printf("list:   every stream in the file whose header is plausible and whose packed\n");
    std::printf("        CRC matches: offset, method, unpacked and packed lengths, leeway,\n");
    std::printf("        chunks, and whether the unpacked CRC matches.\n");
}

bool load(const std::string &name, std::vector<unsigned char> &content)
{
    switch (load_whole_file(name.c_str(), content, max_file_size)) {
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

bool save(const std::string &name, const std::vector<unsigned char> &content)
{
    if (kind_of_file(name.c_str(), true) == file_kind::other) {
        std::printf("Error: %s is not a regular file.\n", name.c_str());
        return false;
    }
    std::string error;
    if (!replace_files({{name, &content}}, error)) {
        std::printf("Error: %s.\n", error.c_str());
        return false;
    }
    return true;
}

// A decimal or 0x hexadecimal offset.
bool parse_offset(const std::string &text, std::size_t &offset)
{
    bool const hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string const digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 16 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    offset = static_cast<std::size_t>(std::stoull(digits, nullptr, hex ? 16 : 10));
    return true;
}

int usage_error(const std::string &message)
{
    std::printf("Error: %s\n", message.c_str());
    print_usage();
    return 1;
}

// Long options without a short form.
enum { option_offset = 256, option_method };

// The options of one command (argv[0] is the command), anywhere among its
// names, as with GNU programs; "--" ends them. take gets each option and
// its argument and returns false (having printed why) to stop. names gets
// the rest. 0 to go on, else the exit status.
template <class Take>
int parse_command(int argc, char **argv, const option *long_options, Take take, std::vector<std::string> &names)
{
    opterr = 0;
    optind = 0;  // a fresh scan, however often the program runs in one process
    while (true) {
        int const c = getopt_long(argc, argv, ":", long_options, nullptr);
        if (c == -1)
            break;
        if (c == ':')
            return usage_error(option_in_error(argv, optind, optopt, true) + " needs an argument.");
        if (c == '?')
            return usage_error("unknown option " + option_in_error(argv, optind, optopt, false) + ".");
        if (!take(c, optarg))
            return 1;
    }
    names.assign(argv + optind, argv + argc);
    return 0;
}

int unpack_command(int argc, char **argv)
{
    static const option long_options[] = {{"offset", required_argument, nullptr, option_offset},
                                          {nullptr, 0, nullptr, 0}};
    std::size_t offset = 0;
    std::vector<std::string> args;
    auto take = [&offset](int, const char *value) {
        if (parse_offset(value, offset))
            return true;
        usage_error("--offset needs a number (decimal, or hexadecimal after 0x).");
        return false;
    };
    if (int const status = parse_command(argc, argv, long_options, take, args); status != 0)
        return status;
    if (args.size() != 2)
        return usage_error("unpack needs <packed> and <unpacked>.");
    std::vector<unsigned char> file;
    if (!load(args[0], file))
        return 1;
    RNCHEADER header;
    std::vector<unsigned char> out;
    int const result = rnc_unpack(file.data(), file.size(), offset, header, out);
    if (result != rnc_ok) {
        std::printf("Error: %s at offset %zu: %s.\n", args[0].c_str(), offset, rnc_result_text(result));
        return 1;
    }
    if (!save(args[1], out))
        return 1;
    std::printf("Unpacked %s (method %d, %u bytes from %u) to %s.\n", args[0].c_str(), header.method,
                header.unpacked_length, header.packed_length, args[1].c_str());
    return 0;
}

int pack_command(int argc, char **argv)
{
    static const option long_options[] = {{"method", required_argument, nullptr, option_method},
                                          {nullptr, 0, nullptr, 0}};
    int method = 1;
    std::vector<std::string> args;
    auto take = [&method](int, const char *value) {
        if (std::strcmp(value, "1") == 0 || std::strcmp(value, "2") == 0) {
            method = value[0] - '0';
            return true;
        }
        usage_error("--method needs 1 or 2.");
        return false;
    };
    if (int const status = parse_command(argc, argv, long_options, take, args); status != 0)
        return status;
    if (args.size() != 2)
        return usage_error("pack needs <plain> and <packed>.");
    std::vector<unsigned char> plain;
    if (!load(args[0], plain))
        return 1;
    if (plain.size() > rnc_max_unpacked) {
        std::printf("Error: %s is larger than 256 MiB, the most a stream unpacks to here.\n", args[0].c_str());
        return 1;
    }
    std::vector<unsigned char> const packed = rnc_pack(plain.data(), plain.size(), method);
    if (packed.empty()) {
        std::printf("Error: packing %s failed its check; nothing written.\n", args[0].c_str());
        return 1;
    }
    if (!save(args[1], packed))
        return 1;
    std::printf("Packed %s (%zu bytes) to %s with method %d: %zu bytes.\n", args[0].c_str(), plain.size(),
                args[1].c_str(), method, packed.size());
    long const leeway = rnc_measure_leeway(packed.data() + rnc_header_size, packed.size() - rnc_header_size, method,
                                           static_cast<std::uint32_t>(plain.size()));
    if (leeway > 255)
        std::printf("Warning: unpacking it in place needs a leeway of %ld bytes; the header holds at most 255.\n",
                    leeway);
    return 0;
}

int list_command(int argc, char **argv)
{
    static const option long_options[] = {{nullptr, 0, nullptr, 0}};
    std::vector<std::string> args;
    if (int const status = parse_command(argc, argv, long_options, [](int, const char *) { return true; }, args);
        status != 0)
        return status;
    if (args.size() != 1)
        return usage_error("list needs one <file>.");
    std::vector<unsigned char> file;
    if (!load(args[0], file))
        return 1;
    std::size_t found = 0;
    RNCSEARCH const search(file.data(), file.size());
    for (std::size_t at = 0; at + rnc_header_size <= file.size(); ++at) {
        RNCHEADER header;
        if (!search.stream_at(at, header))
            continue;
        int const result = rnc_check_stream(file.data(), file.size(), at, header);
        std::printf("0x%08zx  method %d  unpacked %u  packed %u  leeway %u  chunks %u  %s\n", at, header.method,
                    header.unpacked_length, header.packed_length, header.leeway, header.chunks,
                    result == rnc_ok ? "ok" : "bad crc");
        ++found;
    }
    std::printf("%zu stream%s found.\n", found, found == 1 ? "" : "s");
    return 0;
}

int run(int argc, char **argv)
{
    if (argc < 2)
        return usage_error("name a command: unpack, pack or list.");
    std::string const command = argv[1];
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
    return usage_error("unknown command " + command + ".");
}

}  // namespace

int run_rnc(int argc, char **argv)
{
    return run_console_program("kolbrix-rnc", "Error: Not enough memory.\n", run, argc, argv);
}
