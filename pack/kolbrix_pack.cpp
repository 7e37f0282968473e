// kolbrix-pack: pictures of the 256 sprite blocks back into a sprite set.
// The pictures are read by the rules in reading.h, packed by packing.h, and
// the files that change are committed all or nothing.
#include "kolbrix_pack.h"

#include "commn.h"
#include "console_program.h"
#include "file_commit.h"
#include "packing.h"
#include "picture_load.h"
#include "reading.h"
#include "side_by_side.h"
#include "whole_file.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <getopt.h>
#include <new>
#include <string>
#include <vector>

using namespace vgset;

namespace {

// The message in load_input spells this limit out as 64 MiB, so the two must change together.
constexpr std::size_t max_input_size = std::size_t{64} << 20;  // any file of a set, or a picture

void print_usage()
{
    std::printf("Usage:\n");
    std::printf("  kolbrix-pack [--png] [--from DIR | --sheet FILE] [--fresh] <indexfile> <rawfile> <palfile>\n");
    std::printf("Reads pic0000.bmp ... pic0255.bmp (32 x 16, from the current folder or DIR),\n");
    std::printf("or one 512 x 256 sheet of 16 x 16 blocks, and writes the sprite index, RAW and\n");
    std::printf("PAL files that kolbrix turns back into those pictures. Existing files are the\n");
    std::printf("base of the update: whatever the pictures do not change stays as it was.\n");
    std::printf("Options:\n");
    std::printf("  --png          read pic0000.png ... pic0255.png instead of the BMP pictures\n");
    std::printf("  --from DIR     read the 256 pictures from DIR\n");
    std::printf("  --sheet FILE   read one overview sheet (BMP or PNG) instead of 256 pictures\n");
    std::printf("  --fresh        build a new set from the pictures alone\n");
    std::printf("  -h, --help     show this help\n");
    std::printf("  -V, --version  show the version\n");
}

struct pack_options {
    bool png = false;
    // "." also works as a mark: picture_path then leaves the folder out of the names, and the
    // closing message speaks of the current folder.
    std::string from = ".";
    // Empty means that the 256 single pictures are read.
    std::string sheet;
    bool fresh = false;
    // In the order of the command line: index, RAW, PAL. pack() takes them by position.
    std::vector<std::string> names;
};

// Long options without a short form.
enum { option_png = 256, option_from, option_sheet, option_fresh };

// Options go anywhere, as with GNU programs; "--" ends them. 0 to go on,
// else the exit status (-1 for help, -2 for the version: status 0).
int parse_options(int argc, char **argv, pack_options &options)
{
    // The codes of the long-only options start at 256, above any character, so they cannot be
    // mistaken for 'h', 'V', ':' or the 1 that marks a plain name.
    static const option long_options[] = {
        {"png", no_argument, nullptr, option_png},     {"from", required_argument, nullptr, option_from},
        {"sheet", required_argument, nullptr, option_sheet}, {"fresh", no_argument, nullptr, option_fresh},
        {"help", no_argument, nullptr, 'h'},           {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Needed because "--from ." leaves options.from equal to its default, and the clash with
    // --sheet must still be seen.
    bool from_given = false;
    // Turns off getopt's own messages; the default case below prints the program's.
    opterr = 0;
    optind = 0;  // a fresh scan, however often the program runs in one process
    while (true) {
        // "-" first: each name comes back in its place (as 1), so that
        // options after the names work whatever POSIXLY_CORRECT says.
        int const c = getopt_long(argc, argv, "-:hV", long_options, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 1:
            options.names.emplace_back(optarg);
            break;
        case 'h':
            // Help and version return at once, before the number of names is checked, so they work
            // without any names.
            return -1;
        case 'V':
            return -2;
        case option_fresh:
            options.fresh = true;
            break;
        case option_png:
            options.png = true;
            break;
        case option_from:
            options.from = optarg;
            from_given = true;
            break;
        case option_sheet:
            options.sheet = optarg;
            break;
        default:
            // The ':' behind the "-" in the option string makes getopt_long return ':' for a
            // missing argument and '?' for an unknown option, which is how the two errors are told
            // apart here.
            std::printf("Error: %s\n", option_error_text(argv, optind, optopt, c == ':', long_options).c_str());
            print_usage();
            return 1;
        }
    }
    // Tested after the loop, since the two options may come in either order.
    if (from_given && !options.sheet.empty()) {
        std::printf("Error: --from and --sheet cannot go together.\n");
        print_usage();
        return 1;
    }
    for (int i = optind; i < argc; ++i)  // behind "--"
        options.names.emplace_back(argv[i]);
    if (options.names.size() != 3) {
        std::printf("Error: need the three names <indexfile> <rawfile> <palfile>.\n");
        print_usage();
        return 1;
    }
    return 0;
}

// The line that says why a file could not be loaded, for a result of
// load_whole_file's; empty for 0.
std::string load_error(int result, const std::string &name, const char *what)
{
    switch (result) {
    case 0:
        return {};
    case 1:
        return "Error: Can't open " + std::string(what) + " " + name + ".\n";
    case 2:
        return "Error: " + std::string(what) + " " + name + " is not a regular file of at most 64 MiB.\n";
    default:
        return "Error: Can't read " + std::string(what) + " " + name + ".\n";
    }
}

bool load_input(const std::string &name, const char *what, std::vector<unsigned char> &content)
{
    std::string const error = load_error(load_whole_file(name.c_str(), content, max_input_size), name, what);
    std::fwrite(error.data(), 1, error.size(), stdout);
    return error.empty();
}

// Reads one picture and keeps only what it shows: its size is checked from
// its header before anything is decoded, so that a run takes little time
// and memory whatever the files hold. On failure, message holds what to
// print (pictures are read side by side, their failures told in order).
bool load_picture(const std::string &path, bool sheet, SHOWNPICTURE &shown, std::string &message)
{
    std::vector<unsigned char> file;
    message = load_error(load_picture_file(path.c_str(), file, max_input_size), path, "picture");
    if (!message.empty())
        return false;
    std::string why;
    std::int64_t width = 0, height = 0;
    if (read_picture_size(file, width, height) && !picture_size_fits(path, width, height, sheet, why)) {
        message = "Error: " + why + ".\n";
        return false;
    }
    NAMEDPICTURE named{path, PICTURE{}};
    if (!read_picture(file, named.picture, why)) {
        message = "Error: Can't read picture " + path + ": " + why + ".\n";
        return false;
    }
    file = std::vector<unsigned char>();
    if (!picture_size_fits(path, named.picture.width, named.picture.height, sheet, why) ||
        !show_picture(named, shown, why)) {
        message = "Error: " + why + ".\n";
        return false;
    }
    return true;
}

// The number is padded to four digits: block 7 gives pic0007.bmp, or pic0007.png with png set.
// That makes 11 characters and the end mark, within the 16 of name.
std::string picture_path(const std::string &folder, int block, bool png)
{
    char name[16];
    std::snprintf(name, sizeof name, png ? "pic%04d.png" : "pic%04d.bmp", block);
    return folder == "." ? std::string(name) : (std::filesystem::path(folder) / name).string();
}

// Looks at the name itself and does not follow a symbolic link, so a link whose target is gone
// still counts as existing. If the status can't be found out, the answer is false.
bool exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec)) && !ec;
}

int pack(int argc, char **argv)
{
    pack_options options;
    if (int const status = parse_options(argc, argv, options); status != 0) {
        if (status == -1)
            print_usage();
        if (status == -2)
            std::printf("kolbrix-pack %s\n", KOLBRIX_VERSION);
        return status < 0 ? 0 : status;
    }
    const std::string &index_name = options.names[0], &raw_name = options.names[1], &pal_name = options.names[2];

    // The three files are this run's until it ends, an earlier run's
    // unfinished commit of them settled first.
    if (std::string why; !claim_files(options.names, false, why)) {
        std::printf("Error: %s.\n", why.c_str());
        return 1;
    }
    // The base: the three files as they are, unless a new set is asked for.
    int const existing = exists(index_name) + exists(raw_name) + exists(pal_name);
    bool const with_base = !options.fresh && existing > 0;
    if (with_base && existing < 3) {
        std::printf("Error: Only some of %s, %s and %s exist; give all three of a set, or --fresh.\n",
                    index_name.c_str(), raw_name.c_str(), pal_name.c_str());
        return 1;
    }
    // Only regular files are replaced: never a device, pipe or folder.
    for (const std::string *name : {&index_name, &raw_name, &pal_name})
        if (kind_of_file(name->c_str(), true) == file_kind::other) {
            std::printf("Error: %s is not a regular file.\n", name->c_str());
            return 1;
        }
    // Three names of fewer files would have one content written over
    // another's, and the file hold the last of them.
    for (std::size_t i = 0; i < options.names.size(); ++i)
        for (std::size_t j = i + 1; j < options.names.size(); ++j)
            if (same_file(options.names[i], options.names[j])) {
                std::printf("Error: %s and %s are the same file; the index, RAW and PAL files must be three "
                            "different files.\n", options.names[i].c_str(), options.names[j].c_str());
                return 1;
            }
    SPRITESETFILES base;
    if (with_base) {
        if (!load_input(index_name, "sprite index file", base.index) || !load_input(raw_name, "RAW image file", base.raw) ||
            !load_input(pal_name, "PAL file", base.pal))
            return 1;
        if (base.raw.size() < static_cast<std::size_t>(raw_header_size)) {
            std::printf("Error: RAW image file %s is shorter than its 118-byte header.\n", raw_name.c_str());
            return 1;
        }
        if (base.pal.size() < pal_size) {
            std::printf("Error: PAL file %s holds fewer than 16 colours.\n", pal_name.c_str());
            return 1;
        }
    }

    std::vector<SHOWNPICTURE> pictures(options.sheet.empty() ? num_blocks : 1);
    std::vector<std::string> messages(pictures.size());
    int const failed = options.sheet.empty()
                           ? run_side_by_side(num_blocks, picture_threads(),
                                              [&](int b) {
                                                  std::size_t const at = static_cast<std::size_t>(b);
                                                  return load_picture(picture_path(options.from, b, options.png), false,
                                                                      pictures[at], messages[at]);
                                              })
                           : (load_picture(options.sheet, true, pictures[0], messages[0]) ? 1 : 0);
    if (failed < static_cast<int>(pictures.size())) {
        const std::string &message = messages[static_cast<std::size_t>(failed)];
        std::fwrite(message.data(), 1, message.size(), stdout);
        return 1;
    }

    std::vector<BLOCKCOLOURS> blocks;
    std::vector<unsigned char> pal;
    int colours_changed = 0;
    std::string error;
    if (!pictures_to_blocks(pictures, with_base ? &base : nullptr, blocks, pal, colours_changed, error)) {
        std::printf("Error: %s.\n", error.c_str());
        return 1;
    }
    SPRITESETFILES out;
    PACKREPORT report;
    if (!pack_sprite_set(blocks, with_base ? &base : nullptr, pal, out, report, error)) {
        std::printf("Error: %s; nothing written.\n", error.c_str());
        return 1;
    }
    report.colours_changed = colours_changed;

    // All three, or none: a file whose bytes stay the same is left alone.
    struct output {
        const std::string *name;
        const std::vector<unsigned char> *content;
        bool same;
    };
    std::array<output, 3> const outputs = {{{&index_name, &out.index, with_base && out.index == base.index},
                                            {&raw_name, &out.raw, with_base && out.raw == base.raw},
                                            {&pal_name, &out.pal, with_base && out.pal == base.pal}}};
    std::vector<FILEREPLACEMENT> changes;
    for (const auto &o : outputs)
        if (!o.same)
            changes.push_back({*o.name, o.content});
    if (!replace_files(changes, error)) {
        std::printf("Error: %s.\n", error.c_str());
        return 1;
    }

    if (!options.sheet.empty())
        std::printf("Read the sheet %s.\n", options.sheet.c_str());
    else if (options.from == ".")
        std::printf("Read 256 pictures from the current folder.\n");
    else
        std::printf("Read 256 pictures from %s.\n", options.from.c_str());
    if (with_base) {
        std::printf("Blocks changed: %d of 256.\n", report.blocks_changed);
        std::printf("Sub-tiles: %d kept, %d reused, %d added; %d stored.\n", report.subtiles_kept,
                    report.subtiles_reused, report.subtiles_added, report.subtiles_stored);
        std::printf("Palette colours changed: %d of 16.\n", report.colours_changed);
    } else {
        std::printf("A new set: %d sub-tiles stored, sub-tile 0 empty.\n", report.subtiles_stored);
    }
    for (const auto &o : outputs)
        std::printf("%s %s: %s bytes.\n", o.same ? "Unchanged" : "Wrote", o.name->c_str(),
                    std::to_string(o.content->size()).c_str());
    return 0;
}

}  // namespace

// pack() catches no exceptions itself; it is handed to run_console_program together with the
// program's name and the message for a lack of memory.
int run_pack(int argc, char **argv)
{
    return run_console_program("kolbrix-pack", "Error: Not enough memory.\n", pack, argc, argv);
}
