// kolbrix-pack: pictures of the 256 sprite blocks back into a sprite set.
//
// A block is 4 x 2 sub-tiles of 8 x 8 pixels; sub-tile s of block b takes
// look-up entry 8b + s of the index file (2048 big-endian 16-bit numbers),
// and sub-tile number n is the 32 bytes at n * 32 of the RAW data (behind
// the file's 118-byte header), two pixels a byte, the left one in the low
// nibble. So a picture's sub-tile in packed form is exactly the 32 bytes
// that must be stored for it, and two sub-tiles look the same exactly when
// their packed bytes are equal.
#include "kolbrix_pack.h"

#include "commn.h"
#include "kolbrix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <new>
#include <optional>
#include <unordered_map>

namespace {

constexpr int num_blocks = 256;
constexpr int block_w = 32, block_h = 16;
constexpr int subtiles_per_block = 8;
constexpr int num_entries = num_blocks * subtiles_per_block;  // 2048
constexpr std::size_t subtile_bytes = 32;
constexpr std::size_t raw_header_size = 118;
constexpr std::size_t index_size = 2 * num_entries;            // 4096
constexpr std::size_t pal_size = 48;                           // 16 colours
constexpr int max_stored = max_subtile_number + 1;             // 1799
constexpr int sheet_w = 16 * block_w, sheet_h = 16 * block_h;  // 512 x 256

using rgb = std::array<unsigned char, 3>;
using packed_subtile = std::array<unsigned char, subtile_bytes>;

struct packed_hash {
    std::size_t operator()(const packed_subtile &p) const
    {
        std::uint64_t h = 1469598103934665603u;  // FNV-1a
        for (unsigned char b : p)
            h = (h ^ b) * 1099511628211u;
        return static_cast<std::size_t>(h);
    }
};

// ---------------------------------------------------------------------------
// Sub-tiles.

// Sub-tile s (0..7) of a block in packed form.
packed_subtile pack_block_subtile(const BLOCKCOLOURS &block, int s)
{
    packed_subtile packed{};
    int const x0 = 8 * (s % 4), y0 = 8 * (s / 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; x += 2) {
            std::size_t const at = static_cast<std::size_t>((y0 + y) * block_w + x0 + x);
            packed[static_cast<std::size_t>(4 * y + x / 2)] = static_cast<unsigned char>(block[at] | block[at + 1] << 4);
        }
    return packed;
}

// Entry k of an index file as kolbrix reads it: high byte, low byte, a byte
// past the end counting as -1, taken modulo 2^16.
std::int32_t index_entry(const std::vector<unsigned char> &index, std::size_t k)
{
    int const hi = 2 * k < index.size() ? index[2 * k] : -1;
    int const lo = 2 * k + 1 < index.size() ? index[2 * k + 1] : -1;
    return (hi * 256 + lo) & 0xFFFF;
}

// The look-up table and the descriptor of a set's files, with blocks decoded
// through kolbrix's own decoder.
struct loaded_set {
    std::vector<std::int32_t> table;
    VGSPRITETILE stile;

    explicit loaded_set(const SPRITESETFILES &set) : table(num_entries)
    {
        for (std::size_t k = 0; k < table.size(); ++k)
            table[k] = index_entry(set.index, k);
        std::size_t const datasize = set.raw.size() > raw_header_size ? set.raw.size() - raw_header_size : 0;
        // The decoder reads no further than sub-tile 1798.
        std::size_t const reachable = std::min<std::size_t>(datasize, max_stored * subtile_bytes);
        stile = VGSPRITETILE{8, 8, num_blocks, 4, 2, table.data(), static_cast<std::int32_t>(reachable),
                             const_cast<unsigned char *>(set.raw.data()) + std::min(set.raw.size(), raw_header_size)};
    }

    // What entry value shows, in packed form.
    packed_subtile decoded(std::int32_t entry) const
    {
        std::array<unsigned char, 64> pix{}, alpha{};
        get_vgsprite_entry(pix.data(), alpha.data(), entry, stile);
        packed_subtile packed{};
        for (std::size_t i = 0; i < 32; ++i) {
            unsigned const lo = pix[2 * i] == blank_value ? 0 : pix[2 * i];
            unsigned const hi = pix[2 * i + 1] == blank_value ? 0 : pix[2 * i + 1];
            packed[i] = static_cast<unsigned char>(lo | hi << 4);
        }
        return packed;
    }
};

void put_entry(std::vector<unsigned char> &index, std::size_t k, std::int32_t value)
{
    write_short_be_buf(index.data() + 2 * k, static_cast<std::uint16_t>(value));
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<NAMEDPICTURE> kolbrix_pictures(const std::vector<BLOCKCOLOURS> &blocks, const std::vector<unsigned char> &pal)
{
    PICTURE p;
    p.width = block_w;
    p.height = block_h;
    p.indexed = true;
    p.palette.assign(256, {0, 0, 0});
    for (std::size_t k = 0; k < 16; ++k)
        for (std::size_t c = 0; c < 3; ++c)
            p.palette[k][c] = static_cast<unsigned char>(pal[3 * k + c] * 4);
    std::vector<NAMEDPICTURE> pictures(blocks.size(), {"picture", p});
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        pictures[b].name = "picture " + std::to_string(b);
        pictures[b].picture.indices.resize(blocks[b].size());
        for (std::size_t i = 0; i < blocks[b].size(); ++i)
            pictures[b].picture.indices[i] = blocks[b][i] == 0 ? static_cast<unsigned char>(blank_index) : blocks[b][i];
    }
    return pictures;
}

std::vector<BLOCKCOLOURS> decode_sprite_set(const SPRITESETFILES &set)
{
    loaded_set const loaded(set);
    std::vector<BLOCKCOLOURS> blocks(num_blocks);
    for (std::size_t b = 0; b < blocks.size(); ++b)
        for (int s = 0; s < subtiles_per_block; ++s) {
            packed_subtile const packed = loaded.decoded(loaded.table[b * subtiles_per_block + static_cast<std::size_t>(s)]);
            int const x0 = 8 * (s % 4), y0 = 8 * (s / 4);
            for (int i = 0; i < 64; ++i) {
                unsigned const byte = packed[static_cast<std::size_t>(i / 2)];
                blocks[b][static_cast<std::size_t>((y0 + i / 8) * block_w + x0 + i % 8)] =
                    static_cast<unsigned char>(i % 2 == 0 ? byte & 0x0F : byte >> 4);
            }
        }
    return blocks;
}

namespace {

// A new set: a header of zeros, sub-tile 0 empty, then the distinct
// sub-tiles in the order of their first use.
bool pack_new_set(const std::vector<packed_subtile> &wanted, SPRITESETFILES &out, PACKREPORT &report,
                  std::string &error)
{
    std::unordered_map<packed_subtile, std::int32_t, packed_hash> number_of;
    std::vector<const packed_subtile *> stored;
    packed_subtile const empty{};
    number_of.emplace(empty, 0);
    stored.push_back(&empty);
    std::vector<std::int32_t> table(num_entries);
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        auto const [it, added] = number_of.emplace(wanted[k], static_cast<std::int32_t>(stored.size()));
        if (added)
            stored.push_back(&it->first);
        table[k] = it->second;
    }
    if (stored.size() > static_cast<std::size_t>(max_stored)) {
        error = "the pictures need " + std::to_string(stored.size()) +
                " different sub-tiles (the empty one included); kolbrix reads at most 1799 (numbers 0 to 1798)";
        return false;
    }
    out.index.assign(index_size, 0);
    for (std::size_t k = 0; k < table.size(); ++k)
        put_entry(out.index, k, table[k]);
    out.raw.assign(raw_header_size, 0);
    for (const packed_subtile *sub : stored)
        out.raw.insert(out.raw.end(), sub->begin(), sub->end());
    report.blocks_changed = num_blocks;
    report.subtiles_added = static_cast<int>(stored.size());
    report.subtiles_stored = report.subtiles_added;
    return true;
}

// Blocks packed onto a base set. An entry whose sub-tile already shows what
// the picture shows stays; any other takes a stored sub-tile that is
// identical, or a new one. New sub-tiles go behind the data while their
// numbers stay within reach of kolbrix; past that, into stored sub-tiles
// that no entry uses any more (never one that an entry still uses). A
// number behind the data that an unchanged entry names (and shows blank)
// gets an empty sub-tile, so that the entry still shows blank.
class packing_onto_base {
public:
    packing_onto_base(const SPRITESETFILES &base, const std::vector<packed_subtile> &wanted, PACKREPORT &report)
        : base_(base), loaded_(base), report_(report), entries_(num_entries), numbers_(max_stored)
    {
        std::size_t const datasize = base.raw.size() > raw_header_size ? base.raw.size() - raw_header_size : 0;
        complete_ = datasize / subtile_bytes;
        partial_ = datasize % subtile_bytes;
        storable_ = std::min<std::size_t>(complete_ + (partial_ != 0 ? 1 : 0), max_stored);
        for (std::size_t k = 0; k < entries_.size(); ++k)
            entries_[k] = {wanted[k], loaded_.table[k], false};
    }

    // Every entry gets its number; false with the reason when the set would
    // need more sub-tiles than kolbrix reads.
    bool place(std::string &error)
    {
        keep_or_reuse();
        return store_new(error);
    }

    // The three files: the base's bytes with what changed.
    void write(const std::vector<unsigned char> &pal, SPRITESETFILES &out) const
    {
        out.pal = pal;
        write_index(out.index);
        write_raw(out.raw);
        std::size_t const out_data = out.raw.size() - raw_header_size;
        report_.subtiles_stored = static_cast<int>((out_data + subtile_bytes - 1) / subtile_bytes);
    }

private:
    struct entry {
        packed_subtile wanted;   // what the picture shows there
        std::int32_t number;     // the sub-tile number it names
        bool needs_new;          // no stored sub-tile shows it
    };
    struct stored_number {
        bool used = false;          // stored (below storable_), and an entry names it
        bool named_behind = false;  // behind the data, named by an entry that keeps its number
    };

    bool in_store(std::int32_t number) const
    {
        return number >= 0 && static_cast<std::size_t>(number) < storable_;
    }

    void keep_or_reuse()
    {
        std::unordered_map<packed_subtile, std::int32_t, packed_hash> stored_as;
        stored_as.reserve(storable_);
        for (std::size_t n = 0; n < storable_; ++n)
            stored_as.emplace(loaded_.decoded(static_cast<std::int32_t>(n)), static_cast<std::int32_t>(n));
        std::vector<bool> block_changed(num_blocks, false);
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            entry &e = entries_[k];
            if (loaded_.decoded(e.number) == e.wanted) {
                ++report_.subtiles_kept;
            } else {
                block_changed[k / subtiles_per_block] = true;
                auto const found = stored_as.find(e.wanted);
                if (found == stored_as.end()) {
                    e.needs_new = true;
                    continue;
                }
                e.number = found->second;
                ++report_.subtiles_reused;
            }
            if (in_store(e.number))
                numbers_[static_cast<std::size_t>(e.number)].used = true;
        }
        report_.blocks_changed = static_cast<int>(std::count(block_changed.begin(), block_changed.end(), true));
        for (const entry &e : entries_)
            if (!e.needs_new && e.number >= static_cast<std::int32_t>(storable_) && e.number < max_stored)
                numbers_[static_cast<std::size_t>(e.number)].named_behind = true;
    }

    bool store_new(std::string &error)
    {
        std::unordered_map<packed_subtile, std::int32_t, packed_hash> added_as;
        std::size_t next_append = complete_ + (partial_ != 0 ? 1 : 0);
        std::size_t next_free = 0;
        std::size_t const free_end = std::min(complete_, storable_);
        for (entry &e : entries_) {
            if (!e.needs_new)
                continue;
            auto const found = added_as.find(e.wanted);
            if (found != added_as.end()) {
                e.number = found->second;
                ++report_.subtiles_reused;
                continue;
            }
            while (next_append < static_cast<std::size_t>(max_stored) && numbers_[next_append].named_behind) {
                appended_.push_back(packed_subtile{});
                ++next_append;
            }
            std::size_t number = 0;
            if (next_append < static_cast<std::size_t>(max_stored)) {
                number = next_append++;
                appended_.push_back(e.wanted);
            } else {
                while (next_free < free_end && numbers_[next_free].used)
                    ++next_free;
                if (next_free >= free_end) {
                    error = "the pictures need " + std::to_string(stored_needed()) +
                            " different stored sub-tiles; kolbrix reads at most 1799 (numbers 0 to 1798)";
                    return false;
                }
                number = next_free;
                numbers_[next_free++].used = true;
                taken_over_.emplace_back(number, e.wanted);
            }
            added_as.emplace(e.wanted, static_cast<std::int32_t>(number));
            e.number = static_cast<std::int32_t>(number);
            ++report_.subtiles_added;
        }
        return true;
    }

    // The stored sub-tiles that the pictures need: those the entries keep
    // using (as counted before any was taken over) and the distinct new ones.
    std::size_t stored_needed() const
    {
        std::size_t in_use = 0;
        for (std::size_t n = 0; n < storable_; ++n)
            in_use += numbers_[n].used ? 1 : 0;
        in_use -= taken_over_.size();
        std::unordered_map<packed_subtile, int, packed_hash> distinct;
        for (const entry &e : entries_)
            if (e.needs_new)
                distinct.emplace(e.wanted, 0);
        return in_use + distinct.size();
    }

    // The base's bytes, completed to 2048 entries, with the entries that
    // changed.
    void write_index(std::vector<unsigned char> &index) const
    {
        index = base_.index;
        if (index.size() < index_size) {
            std::size_t const whole = index.size() / 2;
            index.resize(index_size, 0);
            for (std::size_t k = whole; k < static_cast<std::size_t>(num_entries); ++k)
                put_entry(index, k, entries_[k].number);
        }
        for (std::size_t k = 0; k < entries_.size(); ++k)
            if (entries_[k].number != loaded_.table[k])
                put_entry(index, k, entries_[k].number);
    }

    // The base's bytes; sub-tiles taken over in place, the others appended.
    // Appending behind a ragged last sub-tile first pads it to its 32 bytes
    // with zeros; if an entry shows it, the bytes of its partial row (which
    // kolbrix leaves blank) become zeros too, so that it still shows the
    // same.
    void write_raw(std::vector<unsigned char> &raw) const
    {
        raw = base_.raw;
        if (raw.size() < raw_header_size)
            raw.resize(raw_header_size, 0);
        std::size_t const data_start = raw_header_size;
        if (!appended_.empty() && partial_ != 0) {
            std::size_t const ragged = complete_;
            if (ragged < storable_ && numbers_[ragged].used)
                std::fill(raw.begin() + static_cast<std::ptrdiff_t>(data_start + ragged * subtile_bytes + partial_ / 4 * 4),
                          raw.end(), 0);
            raw.resize(data_start + (complete_ + 1) * subtile_bytes, 0);
        }
        for (const auto &[number, content] : taken_over_)
            std::copy(content.begin(), content.end(),
                      raw.begin() + static_cast<std::ptrdiff_t>(data_start + number * subtile_bytes));
        for (const packed_subtile &content : appended_)
            raw.insert(raw.end(), content.begin(), content.end());
    }

    const SPRITESETFILES &base_;
    loaded_set loaded_;
    PACKREPORT &report_;
    std::size_t complete_ = 0;  // whole sub-tiles stored
    std::size_t partial_ = 0;   // bytes of a ragged last one
    std::size_t storable_ = 0;  // sub-tiles that kolbrix can read from the data
    std::vector<entry> entries_;
    std::vector<stored_number> numbers_;  // for each number kolbrix reads, 0 to 1798
    std::vector<packed_subtile> appended_;                            // behind the data, in order
    std::vector<std::pair<std::size_t, packed_subtile>> taken_over_;  // stored number, new content
};

}  // namespace

bool pack_sprite_set(const std::vector<BLOCKCOLOURS> &blocks, const SPRITESETFILES *base,
                     const std::vector<unsigned char> &pal, SPRITESETFILES &out, PACKREPORT &report,
                     std::string &error)
{
    report = PACKREPORT{};
    std::vector<packed_subtile> wanted(num_entries);
    for (std::size_t k = 0; k < wanted.size(); ++k)
        wanted[k] = pack_block_subtile(blocks[k / subtiles_per_block], static_cast<int>(k % subtiles_per_block));
    if (base == nullptr) {
        out.pal = pal;
        return pack_new_set(wanted, out, report, error);
    }
    packing_onto_base packing(*base, wanted, report);
    if (!packing.place(error))
        return false;
    packing.write(pal, out);
    return true;
}

// ---------------------------------------------------------------------------
// The program.

namespace {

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
}

struct pack_options {
    bool png = false;
    std::string from = ".";
    std::string sheet;
    bool fresh = false;
    std::vector<std::string> names;
};

// Long options without a short form.
enum { option_png = 256, option_from, option_sheet, option_fresh };

// Options go anywhere, as with GNU programs; "--" ends them. 0 to go on,
// else the exit status (-1 for help: status 0).
int parse_options(int argc, char **argv, pack_options &options)
{
    static const option long_options[] = {
        {"png", no_argument, nullptr, option_png},     {"from", required_argument, nullptr, option_from},
        {"sheet", required_argument, nullptr, option_sheet}, {"fresh", no_argument, nullptr, option_fresh},
        {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0},
    };
    bool from_given = false;
    opterr = 0;
    optind = 0;  // a fresh scan, however often the program runs in one process
    while (true) {
        int const c = getopt_long(argc, argv, ":h", long_options, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'h':
            return -1;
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
        case ':':
            std::printf("Error: %s needs an argument.\n", option_in_error(argv, optind, optopt, true).c_str());
            print_usage();
            return 1;
        default:
            std::printf("Error: unknown option %s.\n", option_in_error(argv, optind, optopt, false).c_str());
            print_usage();
            return 1;
        }
    }
    if (from_given && !options.sheet.empty()) {
        std::printf("Error: --from and --sheet cannot go together.\n");
        print_usage();
        return 1;
    }
    for (int i = optind; i < argc; ++i)
        options.names.emplace_back(argv[i]);
    if (options.names.size() != 3) {
        std::printf("Error: need the three names <indexfile> <rawfile> <palfile>.\n");
        print_usage();
        return 1;
    }
    return 0;
}

bool load_input(const std::string &name, const char *what, std::vector<unsigned char> &content)
{
    switch (load_whole_file(name.c_str(), content, max_input_size)) {
    case 0:
        return true;
    case 1:
        std::printf("Error: Can't open %s %s.\n", what, name.c_str());
        return false;
    case 2:
        std::printf("Error: %s %s is not a regular file of at most 64 MiB.\n", what, name.c_str());
        return false;
    default:
        std::printf("Error: Can't read %s %s.\n", what, name.c_str());
        return false;
    }
}

// Reads one picture and keeps only what it shows: its size is checked from
// its header before anything is decoded, so that a run takes little time
// and memory whatever the files hold.
bool load_picture(const std::string &path, bool sheet, std::vector<SHOWNPICTURE> &pictures)
{
    std::vector<unsigned char> file;
    if (!load_input(path, "picture", file))
        return false;
    std::string why;
    std::int64_t width = 0, height = 0;
    if (read_picture_size(file, width, height) && !picture_size_fits(path, width, height, sheet, why)) {
        std::printf("Error: %s.\n", why.c_str());
        return false;
    }
    NAMEDPICTURE named{path, PICTURE{}};
    if (!read_picture(file, named.picture, why)) {
        std::printf("Error: Can't read picture %s: %s.\n", path.c_str(), why.c_str());
        return false;
    }
    file = std::vector<unsigned char>();
    SHOWNPICTURE shown;
    if (!picture_size_fits(path, named.picture.width, named.picture.height, sheet, why) ||
        !show_picture(named, shown, why)) {
        std::printf("Error: %s.\n", why.c_str());
        return false;
    }
    pictures.push_back(std::move(shown));
    return true;
}

std::string picture_path(const std::string &folder, int block, bool png)
{
    char name[16];
    std::snprintf(name, sizeof name, png ? "pic%04d.png" : "pic%04d.bmp", block);
    return folder == "." ? std::string(name) : (std::filesystem::path(folder) / name).string();
}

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
        return status < 0 ? 0 : status;
    }
    const std::string &index_name = options.names[0], &raw_name = options.names[1], &pal_name = options.names[2];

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
    SPRITESETFILES base;
    if (with_base) {
        if (!load_input(index_name, "sprite index file", base.index) || !load_input(raw_name, "RAW image file", base.raw) ||
            !load_input(pal_name, "PAL file", base.pal))
            return 1;
        if (base.raw.size() < raw_header_size) {
            std::printf("Error: RAW image file %s is shorter than its 118-byte header.\n", raw_name.c_str());
            return 1;
        }
        if (base.pal.size() < pal_size) {
            std::printf("Error: PAL file %s holds fewer than 16 colours.\n", pal_name.c_str());
            return 1;
        }
    }

    std::vector<SHOWNPICTURE> pictures;
    if (!options.sheet.empty()) {
        if (!load_picture(options.sheet, true, pictures))
            return 1;
    } else {
        pictures.reserve(num_blocks);
        for (int b = 0; b < num_blocks; ++b)
            if (!load_picture(picture_path(options.from, b, options.png), false, pictures))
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

int run_pack(int argc, char **argv)
{
    return run_console_program("kolbrix-pack", "Error: Not enough memory.\n", pack, argc, argv);
}
