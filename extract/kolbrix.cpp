// kolbrix: extracts the 256 building sprite blocks of a VG Map graphic as
// pic0000.bmp .. pic0255.bmp, 32 x 16 8-bit BMP pictures (the format is in
// spriteset.h). Here: the file loaders with their messages and statuses, the
// options, the pool of writing threads and the console text.
#include "kolbrix.h"

#include "commn.h"
#include "console_program.h"
#include "file_commit.h"
#include "numbered_text.h"
#include "picture_file.h"
#include "picture.h"
#include "picture_clash.h"
#include "spriteset.h"
#include "whole_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <getopt.h>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

using namespace vgset;

namespace {

// kolbrix's own names for the geometry.
constexpr std::int32_t num_tiles = num_blocks;
constexpr std::int32_t num_subtiles = num_entries;  // 2048
constexpr std::int32_t tile_size = block_pixels;    // 512
constexpr std::int32_t sheet_width = sheet_w;
constexpr std::int32_t sheet_height = sheet_h;

}  // namespace

// Loads the RAW data block (the file without its header) into raw, with four
// zero bytes behind the data. Sets datasize to the block's full size; only
// the bytes the decoder can reach are read. Returns 0 or the exit status.
int load_raw_file(const char *name, std::vector<unsigned char> &raw, std::int32_t &datasize)
{
    // A folder, pipe or device has no data block; it is looked at before
    // opening, since opening a named pipe would wait for a writer.
    bool const regular = kind_of_file(name, true) != file_kind::other;
    std::FILE *fp = regular ? std::fopen(name, "rb") : nullptr;
    if (regular && fp == nullptr) {
        std::printf("Error: Can't open RAW image file %s.\n", name);
        return 1;
    }
    std::int32_t const size = fp != nullptr ? file_length_opened(fp) : -1;
    if (size < 0) {
        if (fp != nullptr)
            std::fclose(fp);
        std::printf("Error: RAW image file %s is not a regular file of at most 2 GiB.\n", name);
        return 1;
    }
    if (size < raw_header_size) {
        std::fclose(fp);
        std::string const text = raw_too_short_text(name);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 1;
    }
    datasize = size - raw_header_size;
    std::int32_t const loaded = std::min(datasize, reachable_raw_bytes);
    raw.assign(static_cast<std::size_t>(loaded) + 4, 0);
    // The size says how much is there; getting less (a read error, a file
    // cut short meanwhile) would pass blank sub-tiles off as the data.
    bool const read = std::fseek(fp, raw_header_size, SEEK_SET) == 0 &&
                      std::fread(raw.data(), 1, static_cast<std::size_t>(loaded), fp) ==
                          static_cast<std::size_t>(loaded);
    std::fclose(fp);
    if (!read) {
        std::printf("Error: Can't read RAW image file %s.\n", name);
        return 1;
    }
    return 0;
}

// Loads the 16 colours into entries 0..15 of a 256-entry palette whose other
// entries are black. Returns 0 or the exit status.
int load_pal_file(const char *name, std::vector<unsigned char> &palette)
{
    std::printf("Loading palette ...");
    palette.assign(256 * 3, 0);
    int const result = read_palette_rgb(palette.data(), name, pal_colours);
    std::string const text = pal_result_text(result, name);
    std::fwrite(text.data(), 1, text.size(), stdout);
    switch (result) {
    case 0:
        return 0;
    case 1:
        return 11;
    case 2:
        return 12;
    case 3:
        return 13;
    default:
        return 19;
    }
}

// Reads the first 2048 entries of the sprite index file; entries past its end
// read as 0xFEFF. Returns 0 or the exit status.
int load_index_file(const char *name, std::vector<std::int32_t> &look_up_table)
{
    std::FILE *fp = std::fopen(name, "rb");
    if (fp == nullptr) {
        std::printf("Error: Can't open sprite index file %s.\n", name);
        return 1;
    }
    // The first 4096 bytes, or as many as there are: a short file is
    // expected, and read by the format's rule. A file that cannot be read
    // at all (a directory, a failing disk) would only give a table of
    // 0xFEFF.
    std::array<unsigned char, index_size> bytes{};
    std::size_t const got = std::fread(bytes.data(), 1, bytes.size(), fp);
    bool const failed = std::ferror(fp) != 0;
    std::fclose(fp);
    if (failed) {
        std::printf("Error: Can't read sprite index file %s.\n", name);
        return 1;
    }
    look_up_table = sprite_index_table(bytes.data(), got);
    return 0;
}

namespace {

void print_banner()
{
    std::printf("\nQuorvane Engine 2D Buildings Sprites Extractor for VG Map graphic");
    std::printf("\n(probably works only with Kestrovan for Megadrive)");
    std::printf("\n-------------------------------\n");
}

void print_usage()
{
    std::printf("Not enought parameters.\n");
    std::printf("Usage:\n");
    std::printf("  %s <indexfile> <rawfile> <palfile>\n", "kolbrix");
    std::printf("Output: pic????.bmp\n");
}

// A picture's failure, as the writers that end the process print it;
// always false. A picture that ran out of memory ends the run as any other
// allocation does.
bool report(const std::string &name, int result)
{
    std::printf(result == picture_not_created ? "\nCan't open file %s. Aborting.\n"
                                              : "\nCan't write file %s. Aborting.\n",
                name.c_str());
    return false;
}

// The pictures go to their files from a small pool of threads, since
// creating a file waits on the file system far more than it computes; the
// console text stays in block order: a block's progress line and notes are
// printed once its picture is written and every earlier block's text has
// been printed. With one job everything happens in the calling thread, one
// block after the other. The first block in order whose picture fails ends
// the run there, with the message of that picture.
class picture_writer {
public:
    picture_writer(int jobs, bool png, bool live_progress)
        : png_(png), live_progress_(live_progress), blocks_(num_tiles)
    {
        // Threads that cannot be started (too little memory for their
        // stacks, a limit on threads) leave the work to those that could,
        // down to the calling thread alone.
        for (int i = 0; jobs > 1 && i < jobs; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error &) {
                break;
            }
        }
    }
    picture_writer(const picture_writer &) = delete;
    picture_writer &operator=(const picture_writer &) = delete;
    ~picture_writer() { stop(); }

    // Writes (or queues) block's picture; its console text is printed in
    // turn. False once a failure has been reported: nothing more is to be
    // given.
    bool put(std::int32_t block, const std::string &name, const unsigned char *pixels, std::string console,
             const unsigned char *palette)
    {
        if (workers_.empty()) {
            print(console);
            int const result = save(name.c_str(), pixels, palette);
            return result == picture_saved || report(name, result);
        }
        std::unique_lock lock(mutex_);
        if (failed_)  // no more pictures after one failed: the run ends at it
            return print_finished(lock, true);
        slot &s = blocks_[static_cast<std::size_t>(block)];
        s.console = std::move(console);
        s.name = name;
        ++given_;
        room_.wait(lock, [this] { return queue_.size() < max_queued; });
        queue_.push_back(job{block, {}, palette});
        std::memcpy(queue_.back().pixels.data(), pixels, queue_.back().pixels.size());
        work_.notify_one();
        return print_finished(lock, false);
    }

    // Waits for every picture given; false when one failed (reported).
    bool finish()
    {
        if (workers_.empty())
            return true;
        std::unique_lock lock(mutex_);
        bool const ok = print_finished(lock, true);
        lock.unlock();
        stop();
        return ok;
    }

private:
    // Pictures waiting: all of them may (256 x 512 bytes), so that the
    // decoding thread never waits for room and workers are not woken to
    // make it.
    static constexpr std::size_t max_queued = num_tiles;

    // A worker's picture that could not get memory.
    static constexpr int picture_out_of_memory = -1;

    struct job {
        std::int32_t block;
        std::array<unsigned char, tile_size> pixels;
        const unsigned char *palette;
    };
    struct slot {
        std::string name, console;
        bool done = false;
        int result = picture_saved;
    };

    int save(const char *name, const unsigned char *pixels, const unsigned char *palette) const
    {
        int const w = subwidth * subcount_w, h = subheight * subcount_h;
        return png_ ? save_png_idx(name, w, h, palette, pixels, 0, 1, 2, 4)
                    : save_bmp_idx(name, w, h, palette, pixels, 0, 1, 2, 4);
    }

    void print(const std::string &console) const
    {
        std::fwrite(console.data(), 1, console.size(), stdout);
        if (live_progress_)
            std::fflush(stdout);
    }

    // Prints the text of the blocks finished in order; with wait, until all
    // given are. On a failure, what is still queued is dropped untouched.
    bool print_finished(std::unique_lock<std::mutex> &lock, bool wait)
    {
        while (next_print_ < given_) {
            slot &s = blocks_[static_cast<std::size_t>(next_print_)];
            if (!s.done) {
                if (!wait)
                    return true;
                finished_.wait(lock, [&s] { return s.done; });
            }
            print(s.console);
            ++next_print_;
            if (s.result != picture_saved) {
                queue_.clear();
                room_.notify_all();
                if (s.result == picture_out_of_memory)
                    throw std::bad_alloc();
                return report(s.name, s.result);
            }
        }
        return true;
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job const next = queue_.front();
            queue_.pop_front();
            room_.notify_one();
            slot &s = blocks_[static_cast<std::size_t>(next.block)];
            std::string const name = s.name;
            lock.unlock();
            int result = picture_saved;
            try {
                result = save(name.c_str(), next.pixels.data(), next.palette);
            } catch (const std::bad_alloc &) {
                result = picture_out_of_memory;  // thrown again in the printing thread
            }
            lock.lock();
            s.result = result;
            s.done = true;
            if (result != picture_saved && !failed_) {
                // The pictures still queued come after this one in block
                // order: none of them is written. Only those already being
                // written by other workers may still land.
                failed_ = true;
                for (const job &dropped : queue_) {
                    slot &later = blocks_[static_cast<std::size_t>(dropped.block)];
                    later.done = true;
                    later.result = picture_not_created;
                }
                queue_.clear();
                room_.notify_all();
                finished_.notify_one();
            }
            // The printing thread waits only for the next block in order.
            if (next.block == next_print_)
                finished_.notify_one();
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_.notify_all();
        for (auto &worker : workers_)
            worker.join();
        workers_.clear();
    }

    bool png_;
    bool live_progress_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_, room_, finished_;
    std::deque<job> queue_;
    std::vector<slot> blocks_;
    std::int32_t given_ = 0;       // blocks put so far
    std::int32_t next_print_ = 0;  // the first block whose text is not printed yet
    bool closing_ = false;
    bool failed_ = false;  // a picture failed: nothing more is handed out
};

int default_jobs()
{
    unsigned const cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

void print_help()
{
    std::printf("Usage:\n");
    std::printf("  kolbrix [options] <indexfile> <rawfile> <palfile>\n");
    std::printf("Extracts the 256 sprite blocks of a VG Map graphic as 32 x 16 pictures\n");
    std::printf("pic0000.bmp ... pic0255.bmp in the current folder.\n");
    std::printf("Options:\n");
    std::printf("  --png              write pic0000.png ... pic0255.png, indexed PNG in which\n");
    std::printf("                     transparent pixels are transparent\n");
    std::printf("  -o, --output DIR   write the pictures (and a relative sheet name) into DIR,\n");
    std::printf("                     made when it does not exist\n");
    std::printf("  --sheet FILE       also write all blocks as one 512 x 256 sheet of 16 x 16\n");
    std::printf("                     blocks (PNG when FILE ends in .png, else BMP)\n");
    std::printf("  -j, --jobs N       write the pictures with N threads (1 to 64; default:\n");
    std::printf("                     one a core, at most 8)\n");
    std::printf("  -h, --help         show this help\n");
    std::printf("  -V, --version      show the version\n");
    std::printf("  --                 end the options (for a name that starts with -)\n");
}

struct extract_options {
    bool png = false;
    int jobs = 0;        // 0: the default
    std::string output;  // empty: the current folder
    std::string sheet;   // empty: no sheet
    std::vector<const char *> names;  // the arguments that are not options, in order
};

// Long options without a short form.
enum { option_png = 256, option_sheet };

// Options go anywhere, as with GNU programs; "--" ends them. 0 to go on;
// otherwise the exit status + 1 (help and version: 0 + 1; errors: 1 + 1).
int parse_options(int argc, char **argv, extract_options &options)
{
    static const option long_options[] = {
        {"png", no_argument, nullptr, option_png},     {"output", required_argument, nullptr, 'o'},
        {"sheet", required_argument, nullptr, option_sheet}, {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},     {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 0;  // a fresh scan, however often the program runs in one process
    while (true) {
        int long_index = -1;
        // "-" first: each name comes back in its place (as 1), so that
        // options after the names work whatever POSIXLY_CORRECT says.
        int const c = getopt_long(argc, argv, "-:o:j:hV", long_options, &long_index);
        if (c == -1)
            break;
        switch (c) {
        case 1:
            options.names.push_back(optarg);
            break;
        case 'h':
            print_help();
            return 1;
        case 'V':
            std::printf("kolbrix %s\n", KOLBRIX_VERSION);
            return 1;
        case option_png:
            options.png = true;
            break;
        case 'o':
            options.output = optarg;
            break;
        case option_sheet:
            options.sheet = optarg;
            break;
        case 'j': {
            std::string const value = optarg;
            bool const digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            options.jobs = digits ? std::stoi(value) : 0;
            if (options.jobs < 1 || options.jobs > 64) {
                std::printf("Error: %s takes a number of jobs from 1 to 64, not %s.\n",
                            long_index >= 0 ? "--jobs" : "-j", value.c_str());
                print_help();
                return 2;
            }
            break;
        }
        default:
            std::printf("Error: %s\n", option_error_text(argv, optind, optopt, c == ':', long_options).c_str());
            print_help();
            return 2;
        }
    }
    for (int i = optind; i < argc; ++i)  // behind "--"
        options.names.push_back(argv[i]);
    return 0;
}

bool ends_with_png(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string ending = name.substr(name.size() - 4);
    for (char &c : ending)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ending == ".png";
}

// Makes a folder for the output when it is not there (what: "output
// folder", "sheet folder"), and makes sure that a file can be made in it.
// Prints the error and returns false when not.
bool prepare_folder(const std::string &folder, const char *what)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        std::printf("Error: Can't make %s %s: %s.\n", what, folder.c_str(),
                    ec ? ec.message().c_str() : "it is not a folder");
        return false;
    }
    std::string temporary, why;
    if (!write_temporary_beside((std::filesystem::path(folder) / "pic0000.bmp").string(), {}, temporary, why)) {
        std::printf("Error: Can't write into %s %s: %s.\n", what, folder.c_str(), why.c_str());
        return false;
    }
    std::remove(temporary.c_str());
    return true;
}

// What the sheet's name leads to among the files the run reads or writes,
// in words ("the RAW image file a.raw"); empty when it is none of them.
std::string sheet_clash(const std::string &sheet, const std::array<const char *, 3> &inputs,
                        const std::string &picture_prefix, bool png)
{
    static const char *const roles[] = {"the sprite index file", "the RAW image file", "the PAL file"};
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (same_file(sheet, inputs[i]))
            return std::string(roles[i]) + " " + inputs[i];
    for (std::int32_t block = 0; block < num_tiles; ++block) {
        numbered_text const name = numbered_text("pic", static_cast<std::uint32_t>(block), 4, '0', png ? ".png" : ".bmp");
        std::string const picture = picture_prefix + name.c_str();
        if (same_file(sheet, picture))
            return "the picture of block " + std::to_string(block) + ", " + picture;
    }
    return {};
}

int extract(int argc, char **argv)
{
    extract_options options;
    if (int const parsed = parse_options(argc, argv, options); parsed != 0)
        return parsed - 1;
    print_banner();
    if (options.names.size() < 3) {
        print_usage();
        return 1;
    }
    const char *index_name = options.names[0];
    const char *raw_name = options.names[1];
    const char *pal_name = options.names[2];

    // The inputs are this run's until it ends: a commit of them by another
    // run waits, and an earlier run's unfinished one is settled first.
    if (std::string why; !claim_files({index_name, raw_name, pal_name}, false, why)) {
        std::printf("Error: %s.\n", why.c_str());
        return 1;
    }
    std::vector<unsigned char> raw;
    std::int32_t datasize = 0;
    if (int const status = load_raw_file(raw_name, raw, datasize); status != 0)
        return status;

    std::vector<unsigned char> palette;
    if (int const status = load_pal_file(pal_name, palette); status != 0)
        return status;

    std::string const warnings = raw_warnings(datasize, raw.data());
    std::fwrite(warnings.data(), 1, warnings.size(), stdout);

    std::vector<std::int32_t> look_up_table;
    if (int const status = load_index_file(index_name, look_up_table); status != 0)
        return status;

    // Picture names: in the current folder as they stand, else behind the
    // output folder's path.
    std::string const prefix =
        options.output.empty() ? std::string() : (std::filesystem::path(options.output) / "").string();
    std::string picture_path = prefix;
    std::string sheet_path = options.sheet;
    if (!options.sheet.empty() && !options.output.empty() && std::filesystem::path(options.sheet).is_relative())
        sheet_path = (std::filesystem::path(options.output) / options.sheet).string();
    // A sheet written over an input or over one of the pictures would lose
    // it: refused before anything is made or written.
    if (!options.sheet.empty()) {
        std::string const clash = sheet_clash(sheet_path, {index_name, raw_name, pal_name}, prefix, options.png);
        if (!clash.empty()) {
            std::printf("Error: the sheet %s is %s; nothing written.\n", sheet_path.c_str(), clash.c_str());
            return 1;
        }
    }
    // So would a picture written over an input named like one, or linked
    // to one: refused the same way.
    std::array<const char *, 3> const inputs = {index_name, raw_name, pal_name};
    if (PICTURECLASH const clash = picture_over_input(prefix, options.png, inputs); clash.block >= 0) {
        static const char *const roles[] = {"the sprite index file", "the RAW image file", "the PAL file"};
        std::printf("Error: the picture %s is %s %s; nothing written.\n", clash.picture.c_str(), roles[clash.input],
                    inputs[clash.input]);
        return 1;
    }
    if (!options.output.empty() && !prepare_folder(options.output, "output folder"))
        return 1;
    // The sheet's folder is made (and tried) before any picture is written.
    if (std::string const sheet_folder = std::filesystem::path(sheet_path).parent_path().string();
        !sheet_folder.empty() && !prepare_folder(sheet_folder, "sheet folder"))
        return 1;
    std::vector<unsigned char> sheet;
    if (!options.sheet.empty())
        sheet.assign(static_cast<std::size_t>(sheet_width) * sheet_height, blank_value);

    VGSPRITETILE const stile = vg_map_sprite_set(look_up_table, raw.data(), datasize);
    int const block_w = subwidth * subcount_w, block_h = subheight * subcount_h;

    // On a terminal each progress line should show as it is made; into a
    // file or a pipe the lines go out with the rest of the buffer.
    bool const live_progress = isatty(fileno(stdout)) != 0;
    picture_writer writer(options.jobs != 0 ? options.jobs : default_jobs(), options.png, live_progress);
    EXTRACTSUMMARY summary{num_subtiles * 4, datasize};
    std::vector<unsigned char> pix_map(tile_size);
    std::vector<unsigned char> alpha_map(tile_size);
    std::string console;
    for (std::int32_t picnum = 0; picnum < num_tiles; ++picnum) {
        // Decoded in block order; the block's text waits for its picture.
        console.clear();
        numbered_text("\rExtracting: tile number ", static_cast<std::uint32_t>(picnum), 4, ' ', "").append_to(console);
        summary.add_block(decode_sprite_block(pix_map.data(), alpha_map.data(), picnum, stile, console));
        numbered_text const picname = options.png
                                          ? numbered_text("pic", static_cast<std::uint32_t>(picnum), 4, '0', ".png")
                                          : numbered_text("pic", static_cast<std::uint32_t>(picnum), 4, '0', ".bmp");
        picture_path.replace(prefix.size(), std::string::npos, picname.c_str());
        if (!writer.put(picnum, picture_path, pix_map.data(), console, palette.data()))
            return 1;
        if (!sheet.empty()) {
            std::size_t const x0 = static_cast<std::size_t>(picnum % 16 * block_w);
            std::size_t const y0 = static_cast<std::size_t>(picnum / 16 * block_h);
            for (std::size_t y = 0; y < static_cast<std::size_t>(block_h); ++y)
                std::memcpy(&sheet[(y0 + y) * sheet_width + x0], &pix_map[y * static_cast<std::size_t>(block_w)],
                            static_cast<std::size_t>(block_w));
        }
    }
    if (!writer.finish())
        return 1;
    if (!sheet.empty()) {
        int const result =
            ends_with_png(sheet_path)
                ? save_png_idx(sheet_path.c_str(), sheet_width, sheet_height, palette.data(), sheet.data(), 0, 1, 2, 4)
                : save_bmp_idx(sheet_path.c_str(), sheet_width, sheet_height, palette.data(), sheet.data(), 0, 1, 2, 4);
        if (result != picture_saved) {
            report(sheet_path, result);
            return 1;
        }
    }

    std::printf("\nExtraction complete.\n");
    std::string const counted = summary.text();
    std::fwrite(counted.data(), 1, counted.size(), stdout);
    if (!sheet.empty())
        std::printf("Sheet written to %s.\n", sheet_path.c_str());
    return 0;
}

}  // namespace

int run_extraction(int argc, char **argv)
{
    return run_console_program("kolbrix", "\nError: Not enough memory.\n", extract, argc, argv);
}
