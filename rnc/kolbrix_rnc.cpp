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
    std::string temporary, error;
    if (kind_of_file(name.c_str(), true) == file_kind::other) {
        std::printf("Error: %s is not a regular file.\n", name.c_str());
        return false;
    }
    if (!write_temporary_beside(name, content, temporary, error) || !replace_with_temporary(temporary, name, error)) {
        if (!temporary.empty())
            std::remove(temporary.c_str());
        std::printf("Error: Can't write %s: %s.\n", name.c_str(), error.c_str());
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

int unpack_command(const std::vector<std::string> &args)
{
    std::size_t offset = 0;
    std::size_t i = 0;
    if (i < args.size() && args[i] == "--offset") {
        if (i + 1 >= args.size() || !parse_offset(args[i + 1], offset))
            return usage_error("--offset needs a number (decimal, or hexadecimal after 0x).");
        i += 2;
    }
    if (args.size() - i != 2)
        return usage_error("unpack needs <packed> and <unpacked>.");
    std::vector<unsigned char> file;
    if (!load(args[i], file))
        return 1;
    RNCHEADER header;
    std::vector<unsigned char> out;
    int const result = rnc_unpack(file.data(), file.size(), offset, header, out);
    if (result != rnc_ok) {
        std::printf("Error: %s at offset %zu: %s.\n", args[i].c_str(), offset, rnc_result_text(result));
        return 1;
    }
    if (!save(args[i + 1], out))
        return 1;
    std::printf("Unpacked %s (method %d, %u bytes from %u) to %s.\n", args[i].c_str(), header.method,
                header.unpacked_length, header.packed_length, args[i + 1].c_str());
    return 0;
}

int pack_command(const std::vector<std::string> &args)
{
    int method = 1;
    std::size_t i = 0;
    if (i < args.size() && args[i] == "--method") {
        if (i + 1 >= args.size() || (args[i + 1] != "1" && args[i + 1] != "2"))
            return usage_error("--method needs 1 or 2.");
        method = args[i + 1][0] - '0';
        i += 2;
    }
    if (args.size() - i != 2)
        return usage_error("pack needs <plain> and <packed>.");
    std::vector<unsigned char> plain;
    if (!load(args[i], plain))
        return 1;
    if (plain.size() > rnc_max_unpacked) {
        std::printf("Error: %s is larger than 256 MiB, the most a stream unpacks to here.\n", args[i].c_str());
        return 1;
    }
    std::vector<unsigned char> const packed = rnc_pack(plain.data(), plain.size(), method);
    if (packed.empty()) {
        std::printf("Error: packing %s failed its check; nothing written.\n", args[i].c_str());
        return 1;
    }
    if (!save(args[i + 1], packed))
        return 1;
    std::printf("Packed %s (%zu bytes) to %s with method %d: %zu bytes.\n", args[i].c_str(), plain.size(),
                args[i + 1].c_str(), method, packed.size());
    long const leeway = rnc_measure_leeway(packed.data() + rnc_header_size, packed.size() - rnc_header_size, method,
                                           static_cast<std::uint32_t>(plain.size()));
    if (leeway > 255)
        std::printf("Warning: unpacking it in place needs a leeway of %ld bytes; the header holds at most 255.\n",
                    leeway);
    return 0;
}

int list_command(const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return usage_error("list needs one <file>.");
    std::vector<unsigned char> file;
    if (!load(args[0], file))
        return 1;
    std::size_t found = 0;
    std::vector<unsigned char> out;
    for (std::size_t at = 0; at + rnc_header_size <= file.size(); ++at) {
        RNCHEADER header;
        if (!rnc_stream_at(file.data(), file.size(), at, header))
            continue;
        int const result = rnc_unpack(file.data(), file.size(), at, header, out);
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
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty())
        return usage_error("name a command: unpack, pack or list.");
    std::string const command = args[0];
    args.erase(args.begin());
    if (command == "-h" || command == "--help") {
        print_usage();
        return 0;
    }
    if (command == "-V" || command == "--version") {
        std::printf("kolbrix-rnc %s\n", KOLBRIX_VERSION);
        return 0;
    }
    if (command == "unpack")
        return unpack_command(args);
    if (command == "pack")
        return pack_command(args);
    if (command == "list")
        return list_command(args);
    return usage_error("unknown command " + command + ".");
}

}  // namespace

int run_rnc(int argc, char **argv)
{
    return run_console_program("kolbrix-rnc", "Error: Not enough memory.\n", run, argc, argv);
}
