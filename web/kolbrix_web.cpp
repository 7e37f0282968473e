// The page's bindings: the sprite set opened, seen, edited and saved
// through the same libraries as the programs. JavaScript only draws and
// handles the pointer; every byte of a format is made here.
//
// Buffers cross as pointers into the module's memory: the page allocates
// an input with kb_alloc, and an output stays valid until the next call
// that makes one. A function that fails leaves the reason in kb_status()
// and returns a value that no success returns: null for a pointer (an
// output of no bytes is not null), -1 for a count, 0 for a yes or no.
// Running out of memory is such a failure too, never an empty result.
#include "packing.h"
#include "picture.h"
#include "reading.h"
#include "rnc.h"
#include "rnc_container.h"
#include "rnc_kinds.h"
#include "spriteset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace vgset;

namespace {

// One file of the set as opened, and how it is saved again: packed with
// the method it came with, whole or (a RAW file's) data block alone.
struct OPENEDFILE {
    std::string name;
    std::vector<unsigned char> original;  // as opened
    std::vector<unsigned char> bytes;     // unpacked
    int whole_method = 0;              // the whole file was an RNC stream of this method
    int data_method = 0;               // a RAW file's data block was one
};

// The set on the page.
struct PAGESET {
    bool open = false;
    std::array<OPENEDFILE, 3> files;  // index, RAW, PAL
    SPRITESETFILES base;              // as opened, unpacked
    std::vector<BLOCKCOLOURS> blocks;
    std::vector<BLOCKCOLOURS> opened_blocks;
    std::vector<unsigned char> pal;   // the PAL file as it stands now
    std::vector<std::int32_t> table;  // of the base
    std::int32_t datasize = 0;
    // What saving would write now, for the hover: its index's table and its
    // RAW data's size, made again after each edit when the hover asks.
    bool current_stale = true;
    std::vector<std::int32_t> current_table;
    std::int32_t current_datasize = 0;
};

PAGESET page;
std::string status;
std::vector<unsigned char> output;             // the last file made
std::array<std::vector<unsigned char>, 3> saved;  // the last set saved
std::vector<unsigned char> sheet_rgba;
std::vector<std::int32_t> hover;

// A whole stream, or nothing: the RNC method when bytes are one stream
// that fills them and unpacks with both CRCs right; -1 when it starts as one
// but fails (error says why); 0 when it is no stream.
int unpack_whole(const std::vector<unsigned char> &bytes, std::vector<unsigned char> &out, std::string &error)
{
    RNCHEADER header;
    if (bytes.size() < rnc_header_size || rnc_read_header(bytes.data(), bytes.size(), header) != rnc_ok)
        return 0;
    if (std::size_t{header.packed_length} + rnc_header_size != bytes.size())
        return 0;
    int const result = rnc_unpack(bytes.data(), bytes.size(), 0, header, out);
    if (result != rnc_ok) {
        error = rnc_result_text(result);
        return -1;
    }
    return header.method;
}

std::string stream_note(const std::string &name, int method, std::size_t size, bool data_block)
{
    return std::string(data_block ? "The data block of " : "") + name + " is" +
           " an RNC stream (method " + std::to_string(method) + "): unpacked to " + std::to_string(size) +
           " bytes; it is packed again when saved.\n";
}

// The current blocks, onto the opened set: the files that saving writes
// (before any RNC packing).
bool current_files(SPRITESETFILES &out, PACKREPORT &report, std::string &error)
{
    return pack_sprite_set(page.blocks, &page.base, page.pal, out, report, error);
}

// What kolbrix-rnc pack says of a stream made that needs more leeway than
// its header holds (nothing for one that does not).
std::string leeway_warning(const std::string &what, const std::vector<unsigned char> &stream)
{
    long const leeway = rnc_stream_leeway(stream);
    if (leeway <= rnc_header_leeway_max)
        return std::string();
    return "Warning: unpacking " + what + " in place needs a leeway of " + std::to_string(leeway) +
           " bytes; the header holds at most 255.\n";
}

// Never null, also for no bytes (an empty index file is a file to save):
// null is the page's word for a failure.
unsigned char *hand_out(std::vector<unsigned char> &&bytes)
{
    static unsigned char no_bytes = 0;
    output = std::move(bytes);
    return output.empty() ? &no_bytes : output.data();
}

// A call whose memory may run out: then failure, with the status saying
// so (of what, when given).
template <class Result, class Body>
Result guarded(Result failure, Body body, const std::string &what = std::string())
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        status = "Error: Not enough memory" + (what.empty() ? std::string() : " for " + what) + ".\n";
        return failure;
    }
}

// The set opened from files has no container (a set from one is tied to
// it by kb_container_bind after it opened).
void forget_set_container();

}  // namespace

extern "C" {

unsigned char *kb_alloc(std::size_t size) { return static_cast<unsigned char *>(std::malloc(size > 0 ? size : 1)); }
void kb_free(unsigned char *p) { std::free(p); }
const char *kb_status() { return status.c_str(); }
std::size_t kb_output_size() { return output.size(); }

// Opens a set from the three files' bytes (the page frees them). 1 opened,
// 0 refused; the status holds what kolbrix prints for them.
int kb_open(const char *index_name, const unsigned char *index, std::size_t index_size_,
            const char *raw_name, const unsigned char *raw, std::size_t raw_size, const char *pal_name,
            const unsigned char *pal, std::size_t pal_size_)
{
    return guarded(0, [&] {
        PAGESET next;
        next.files[0].bytes.assign(index, index + index_size_);
        next.files[1].bytes.assign(raw, raw + raw_size);
        next.files[2].bytes.assign(pal, pal + pal_size_);
        for (std::size_t i = 0; i < next.files.size(); ++i) {
            next.files[i].name = i == 0 ? index_name : i == 1 ? raw_name : pal_name;
            next.files[i].original = next.files[i].bytes;
        }
        std::string notes;
        for (OPENEDFILE &file : next.files) {
            std::vector<unsigned char> unpacked;
            std::string why;
            int const method = unpack_whole(file.bytes, unpacked, why);
            if (method < 0) {
                status = "Error: " + file.name + " is an RNC stream that cannot be unpacked: " + why + ".\n";
                return 0;
            }
            if (method > 0) {
                file.whole_method = method;
                file.bytes = std::move(unpacked);
                notes += stream_note(file.name, method, file.bytes.size(), false);
            }
        }
        OPENEDFILE &raw_file = next.files[1];
        if (raw_file.bytes.size() < static_cast<std::size_t>(raw_header_size)) {
            status = notes + raw_too_short_text(raw_file.name);
            return 0;
        }
        {
            std::vector<unsigned char> const block(raw_file.bytes.begin() + raw_header_size, raw_file.bytes.end());
            std::vector<unsigned char> unpacked;
            std::string why;
            int const method = unpack_whole(block, unpacked, why);
            if (method > 0) {
                raw_file.data_method = method;
                raw_file.bytes.resize(static_cast<std::size_t>(raw_header_size));
                raw_file.bytes.insert(raw_file.bytes.end(), unpacked.begin(), unpacked.end());
                notes += stream_note(raw_file.name, method, unpacked.size(), true);
            }
        }
        std::string text = notes + "Loading palette ...";
        int const pal_read = pal_result(next.files[2].bytes.data(), next.files[2].bytes.size());
        text += pal_result_text(pal_read, next.files[2].name);
        if (pal_read != 0) {
            status = text;
            return 0;
        }
        next.base = {next.files[0].bytes, next.files[1].bytes, next.files[2].bytes};
        std::size_t const datasize = next.base.raw.size() - static_cast<std::size_t>(raw_header_size);
        if (datasize > static_cast<std::size_t>(INT32_MAX)) {
            status = "Error: RAW image file " + raw_file.name + " is too large.\n";
            return 0;
        }
        next.datasize = static_cast<std::int32_t>(datasize);
        std::array<unsigned char, 4> head{};
        std::copy_n(next.base.raw.begin() + raw_header_size, std::min<std::size_t>(datasize, 4), head.begin());
        text += raw_warnings(next.datasize, head.data());
        EXTRACTSUMMARY summary;
        next.blocks = decode_sprite_set(next.base, &summary);
        next.opened_blocks = next.blocks;
        next.pal = next.base.pal;
        next.table = sprite_index_table(next.base.index.data(), next.base.index.size());
        next.open = true;
        page = std::move(next);
        forget_set_container();
        status = text + "Extraction complete.\n" + summary.text();
        return 1;
    });
}

// The sheet as red, green, blue, alpha: 512 x 256, transparent pixels alpha 0.
unsigned char *kb_sheet()
{
    return guarded(static_cast<unsigned char *>(nullptr), [&]() -> unsigned char * {
        if (!page.open)
            return nullptr;
        sheet_rgba.assign(static_cast<std::size_t>(sheet_w) * sheet_h * 4, 0);
        for (std::size_t b = 0; b < page.blocks.size(); ++b)
            for (std::size_t i = 0; i < static_cast<std::size_t>(block_pixels); ++i) {
                unsigned const colour = page.blocks[b][i];
                if (colour == 0)
                    continue;
                std::size_t const x = b % 16 * block_w + i % block_w, y = b / 16 * block_h + i / block_w;
                unsigned char *px = &sheet_rgba[4 * (y * sheet_w + x)];
                for (std::size_t c = 0; c < 3; ++c)
                    px[c] = static_cast<unsigned char>(page.pal[3 * colour + c] * 4);
                px[3] = 255;
            }
        return sheet_rgba.data();
    });
}

// The sheet's colour numbers, 512 x 256, for the page's undo of a whole
// import; kb_set_numbers puts such numbers back (as many bytes).
unsigned char *kb_numbers()
{
    return guarded(static_cast<unsigned char *>(nullptr), [&]() -> unsigned char * {
        if (!page.open)
            return nullptr;
        std::vector<unsigned char> numbers(static_cast<std::size_t>(sheet_w) * sheet_h);
        for (std::size_t b = 0; b < page.blocks.size(); ++b)
            for (std::size_t i = 0; i < static_cast<std::size_t>(block_pixels); ++i)
                numbers[(b / 16 * block_h + i / block_w) * sheet_w + b % 16 * block_w + i % block_w] = page.blocks[b][i];
        return hand_out(std::move(numbers));
    });
}

int kb_set_numbers(const unsigned char *numbers)
{
    if (!page.open)
        return 0;
    for (std::size_t b = 0; b < page.blocks.size(); ++b)
        for (std::size_t i = 0; i < static_cast<std::size_t>(block_pixels); ++i)
            page.blocks[b][i] = static_cast<unsigned char>(
                numbers[(b / 16 * block_h + i / block_w) * sheet_w + b % 16 * block_w + i % block_w] & 0x0F);
    page.current_stale = true;
    return 1;
}

// Colour number of a pixel of the sheet, or -1 outside it.
int kb_pixel(int x, int y)
{
    if (!page.open || x < 0 || y < 0 || x >= sheet_w || y >= sheet_h)
        return -1;
    return page.blocks[static_cast<std::size_t>(y / block_h * 16 + x / block_w)]
                      [static_cast<std::size_t>(y % block_h * block_w + x % block_w)];
}

// Sets a pixel of the sheet to colour (0 transparent, 1 to 15); the colour
// it had, or -1 when nothing was set.
int kb_set_pixel(int x, int y, int colour)
{
    int const old = kb_pixel(x, y);
    if (old < 0 || colour < 0 || colour > 15)
        return -1;
    page.blocks[static_cast<std::size_t>(y / block_h * 16 + x / block_w)]
               [static_cast<std::size_t>(y % block_h * block_w + x % block_w)] = static_cast<unsigned char>(colour);
    page.current_stale = true;
    return old;
}

// The PAL colour k as stored (0 to 63 each; above 63 where the file has it).
int kb_colour(int k, int component)
{
    if (!page.open || k < 0 || k > 15 || component < 0 || component > 2)
        return -1;
    return page.pal[static_cast<std::size_t>(3 * k + component)];
}

// Sets PAL colour k; 1 done, 0 refused (a component outside 0 to 63).
int kb_set_colour(int k, int red, int green, int blue)
{
    if (!page.open || k < 0 || k > 15)
        return 0;
    for (int value : {red, green, blue})
        if (value < 0 || value > 63)
            return 0;
    page.pal[static_cast<std::size_t>(3 * k)] = static_cast<unsigned char>(red);
    page.pal[static_cast<std::size_t>(3 * k + 1)] = static_cast<unsigned char>(green);
    page.pal[static_cast<std::size_t>(3 * k + 2)] = static_cast<unsigned char>(blue);
    return 1;
}

namespace {

// The table and data size that saving would write now (the base's when the
// blocks cannot be packed, say with too many sub-tiles).
void refresh_current()
{
    if (!page.current_stale)
        return;
    SPRITESETFILES out;
    PACKREPORT report;
    std::string why;
    if (current_files(out, report, why)) {
        page.current_table = sprite_index_table(out.index.data(), out.index.size());
        page.current_datasize = static_cast<std::int32_t>(out.raw.size() - static_cast<std::size_t>(raw_header_size));
    } else {
        page.current_table = page.table;
        page.current_datasize = page.datasize;
    }
    page.current_stale = false;
}

// Where sub-tile entry lies in the data: 0 whole, 1 out of range, 2 past the
// data, 3 partly past it.
int entry_note(std::int32_t entry, std::int32_t datasize)
{
    std::int64_t const start = std::int64_t{entry} * static_cast<std::int64_t>(subtile_bytes);
    if (entry > max_subtile_number)
        return 1;
    if (start >= datasize)
        return 2;
    if (start + static_cast<std::int64_t>(subtile_bytes) > datasize)
        return 3;
    return 0;
}

// The entry of sheet pixel (x, y) in a table, and the block and place in it.
std::size_t entry_at(int x, int y)
{
    std::int32_t const block = y / block_h * 16 + x / block_w;
    std::int32_t const bx = x % block_w, by = y % block_h;
    return static_cast<std::size_t>(block * subtiles_per_block + by / subheight * subcount_w + bx / subwidth);
}

}  // namespace

// What lies under sheet pixel (x, y), for the pointer, as saving would
// write the set now: block, x and y in it, the entry's sub-tile number, its
// note (0 none, 1 out of range, 2 past the data, 3 partly past it), then
// the other blocks that use the same sub-tile, their count first. Null
// outside the sheet.
const std::int32_t *kb_hover(int x, int y)
{
    return guarded(static_cast<const std::int32_t *>(nullptr), [&]() -> const std::int32_t * {
        if (kb_pixel(x, y) < 0)
            return nullptr;
        refresh_current();
        std::int32_t const block = y / block_h * 16 + x / block_w;
        std::int32_t const entry = page.current_table[entry_at(x, y)];
        hover = {block, x % block_w, y % block_h, entry, entry_note(entry, page.current_datasize), 0};
        for (std::int32_t other = 0; other < num_blocks; ++other) {
            if (other == block)
                continue;
            auto const first = page.current_table.begin() + other * subtiles_per_block;
            if (std::find(first, first + subtiles_per_block, entry) != first + subtiles_per_block) {
                hover.push_back(other);
                ++hover[5];
            }
        }
        return hover.data();
    });
}

// Swaps the eight index entries of blocks a and b (and what they show):
// the index file changes, nothing else. 1 done, 0 refused.
int kb_swap(int a, int b)
{
    return guarded(0, [&] {
        if (!page.open || a < 0 || b < 0 || a >= num_blocks || b >= num_blocks)
            return 0;
        if (a == b)
            return 1;
        // The index as a whole table first (a short file completed as it reads).
        std::vector<std::int32_t> table = page.table;
        for (std::size_t i = 0; i < static_cast<std::size_t>(subtiles_per_block); ++i)
            std::swap(table[static_cast<std::size_t>(a * subtiles_per_block) + i],
                      table[static_cast<std::size_t>(b * subtiles_per_block) + i]);
        if (table == sprite_index_table(page.files[0].bytes.data(), page.files[0].bytes.size())) {
            page.base.index = page.files[0].bytes;  // swapped back: the file as it came
        } else {
            page.base.index.assign(static_cast<std::size_t>(index_size), 0);
            for (std::size_t i = 0; i < table.size(); ++i) {
                page.base.index[2 * i] = static_cast<unsigned char>(table[i] >> 8);
                page.base.index[2 * i + 1] = static_cast<unsigned char>(table[i]);
            }
        }
        page.table = table;
        std::swap(page.blocks[static_cast<std::size_t>(a)], page.blocks[static_cast<std::size_t>(b)]);
        std::swap(page.opened_blocks[static_cast<std::size_t>(a)], page.opened_blocks[static_cast<std::size_t>(b)]);
        page.current_stale = true;
        return 1;
    });
}

// Sets a pixel of the sheet in its sub-tile itself: every block that shows
// that sub-tile (through the set as it was opened, swaps included) changes
// with it, and the RAW file only in the sub-tile's 32 bytes. The colour the
// pixel had; -1 when nothing was set; -2 when its sub-tile is no whole
// sub-tile of the data (blank, or past it), which only an ordinary edit can
// change.
int kb_set_pixel_shared(int x, int y, int colour)
{
    int const old = kb_pixel(x, y);
    if (old < 0 || colour < 0 || colour > 15)
        return -1;
    std::int32_t const entry = page.table[entry_at(x, y)];
    if (entry_note(entry, page.datasize) != 0)
        return -2;
    int const sx = x % subwidth, sy = y % subheight;
    std::size_t const at = static_cast<std::size_t>(raw_header_size) +
                           static_cast<std::size_t>(entry) * static_cast<std::size_t>(subtile_bytes) +
                           static_cast<std::size_t>(sy * subwidth / 2 + sx / 2);
    unsigned char &byte = page.base.raw[at];
    byte = static_cast<unsigned char>(sx % 2 == 0 ? (byte & 0xF0) | colour : (byte & 0x0F) | colour << 4);
    // Every place of the sheet whose entry is this sub-tile shows it.
    for (std::size_t k = 0; k < page.table.size(); ++k) {
        if (page.table[k] != entry)
            continue;
        std::size_t const block = k / static_cast<std::size_t>(subtiles_per_block);
        std::size_t const place = k % static_cast<std::size_t>(subtiles_per_block);
        std::size_t const px = place % static_cast<std::size_t>(subcount_w) * subwidth + static_cast<std::size_t>(sx);
        std::size_t const py = place / static_cast<std::size_t>(subcount_w) * subheight + static_cast<std::size_t>(sy);
        page.blocks[block][py * block_w + px] = static_cast<unsigned char>(colour);
        page.opened_blocks[block][py * block_w + px] = static_cast<unsigned char>(colour);
    }
    page.current_stale = true;
    return old;
}

// Which sub-tile pixel a shared edit of sheet pixel (x, y) writes: the
// entry's sub-tile number times 64 plus the pixel's place in it, or -1 when
// a shared edit cannot write it (outside the sheet, no whole sub-tile of
// the data). Two pixels with the same answer always show the same colour
// after a shared edit of either.
int kb_subtile_pixel(int x, int y)
{
    if (kb_pixel(x, y) < 0)
        return -1;
    std::int32_t const entry = page.table[entry_at(x, y)];
    if (entry_note(entry, page.datasize) != 0)
        return -1;
    return entry * subwidth * subheight + y % subheight * subwidth + x % subwidth;
}

// Reads a picture as kolbrix-pack would: picNNNN.bmp or .png onto block
// NNNN, anything else as a sheet of all blocks; the other blocks as the page
// shows them. 1 read, 0 refused with the reason.
int kb_import(const char *name, const unsigned char *bytes, std::size_t size)
{
    return guarded(0, [&] {
        if (!page.open) {
            status = "Error: open a set first.\n";
            return 0;
        }
        std::string const file_name = name;
        std::vector<unsigned char> const file(bytes, bytes + size);
        int block = -1;
        // picNNNN.bmp or .png in any case, as a file system that ignores
        // case would find it for kolbrix-pack.
        std::string lower = file_name;
        for (char &c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower.size() == 11 && lower.rfind("pic", 0) == 0) {
            std::string const digits = lower.substr(3, 4), ending = lower.substr(7);
            if (digits.find_first_not_of("0123456789") == std::string::npos && (ending == ".bmp" || ending == ".png"))
                block = std::stoi(digits);
            if (block > 255)
                block = -1;
        }
        bool const sheet = block < 0;
        std::string why;
        std::int64_t width = 0, height = 0;
        NAMEDPICTURE named{file_name, PICTURE{}};
        SHOWNPICTURE shown;
        if (read_picture_size(file, width, height) && !picture_size_fits(file_name, width, height, sheet, why)) {
            status = "Error: " + why + ".\n";
            return 0;
        }
        if (!read_picture(file, named.picture, why)) {
            status = "Error: Can't read picture " + file_name + ": " + why + ".\n";
            return 0;
        }
        if (!picture_size_fits(file_name, named.picture.width, named.picture.height, sheet, why) ||
            !show_picture(named, shown, why)) {
            status = "Error: " + why + ".\n";
            return 0;
        }
        // The base of the reading: the set as it stands on the page.
        SPRITESETFILES now;
        PACKREPORT report;
        if (!current_files(now, report, why)) {
            status = "Error: " + why + ".\n";
            return 0;
        }
        std::vector<SHOWNPICTURE> pictures;
        if (sheet) {
            pictures.push_back(std::move(shown));
        } else {
            for (const NAMEDPICTURE &own : kolbrix_pictures(page.blocks, page.pal)) {
                pictures.emplace_back();
                show_picture(own, pictures.back(), why);
            }
            pictures[static_cast<std::size_t>(block)] = std::move(shown);
        }
        std::vector<BLOCKCOLOURS> blocks;
        std::vector<unsigned char> pal;
        int colours_changed = 0;
        if (!pictures_to_blocks(pictures, &now, blocks, pal, colours_changed, why)) {
            status = "Error: " + why + ".\n";
            return 0;
        }
        int changed = 0;
        for (std::size_t b = 0; b < blocks.size(); ++b)
            changed += blocks[b] != page.blocks[b] ? 1 : 0;
        page.blocks = std::move(blocks);
        page.pal = std::move(pal);
        page.current_stale = true;
        status = "Read " + file_name + ". Blocks changed: " + std::to_string(changed) +
                 " of 256. Palette colours changed: " + std::to_string(colours_changed) + " of 16.\n";
        return 1;
    });
}

// Saves the set onto the opened one: the three files, each packed again as
// it came; kb_saved(i) hands out file i (0 index, 1 RAW, 2 PAL). 1 saved.
int kb_save()
{
    return guarded(0, [&] {
        if (!page.open) {
            status = "Error: open a set first.\n";
            return 0;
        }
        SPRITESETFILES out;
        PACKREPORT report;
        std::string why;
        if (!current_files(out, report, why)) {
            status = "Error: " + why + "; nothing saved.\n";
            return 0;
        }
        // What shows as opened saves as opened, byte for byte (a short index
        // file, or a stream another packer made, included); otherwise each
        // file that the packer leaves as it was stays as opened too, as
        // kolbrix-pack leaves it.
        // (A swap or a shared sub-tile's edit changes the base itself: then
        // it is what it was opened as no longer.)
        bool const as_opened = page.blocks == page.opened_blocks && page.pal == page.base.pal &&
                               page.base.index == page.files[0].bytes && page.base.raw == page.files[1].bytes;
        std::array<const std::vector<unsigned char> *, 3> const before = {&page.files[0].bytes, &page.files[1].bytes,
                                                                          &page.base.pal};
        std::array<std::vector<unsigned char>, 3> files = {out.index, out.raw, out.pal};
        std::array<bool, 3> kept{};
        for (std::size_t i = 0; i < files.size(); ++i) {
            kept[i] = as_opened || files[i] == *before[i];
            if (kept[i])
                files[i] = page.files[i].original;
        }
        OPENEDFILE const &raw_file = page.files[1];
        std::string warnings;
        if (raw_file.data_method != 0 && !kept[1]) {
            std::vector<unsigned char> const packed =
                rnc_pack(files[1].data() + raw_header_size, files[1].size() - raw_header_size, raw_file.data_method);
            warnings += leeway_warning("the data block of " + raw_file.name, packed);
            files[1].resize(static_cast<std::size_t>(raw_header_size));
            files[1].insert(files[1].end(), packed.begin(), packed.end());
        }
        for (std::size_t i = 0; i < files.size(); ++i)
            if (page.files[i].whole_method != 0 && !kept[i]) {
                files[i] = rnc_pack(files[i].data(), files[i].size(), page.files[i].whole_method);
                warnings += leeway_warning(page.files[i].name, files[i]);
            }
        for (std::size_t i = 0; i < files.size(); ++i)
            if (files[i].empty() && !page.files[i].original.empty()) {
                status = "Error: packing again failed its check; nothing saved.\n";
                return 0;
            }
        saved = std::move(files);
        status = "Blocks changed: " + std::to_string(report.blocks_changed) + " of 256.\nSub-tiles: " +
                 std::to_string(report.subtiles_kept) + " kept, " + std::to_string(report.subtiles_reused) +
                 " reused, " + std::to_string(report.subtiles_added) + " added; " +
                 std::to_string(report.subtiles_stored) + " stored.\n" + warnings;
        return 1;
    });
}

unsigned char *kb_saved(int i)
{
    return guarded(static_cast<unsigned char *>(nullptr), [&]() -> unsigned char * {
        if (i < 0 || i > 2)
            return nullptr;
        std::vector<unsigned char> copy = saved[static_cast<std::size_t>(i)];
        return hand_out(std::move(copy));
    });
}

// The sheet as kolbrix --png --sheet writes it.
unsigned char *kb_export_png()
{
    return guarded(static_cast<unsigned char *>(nullptr), [&]() -> unsigned char * {
        if (!page.open)
            return nullptr;
        std::vector<unsigned char> indices(static_cast<std::size_t>(sheet_w) * sheet_h, static_cast<unsigned char>(blank_index));
        for (std::size_t b = 0; b < page.blocks.size(); ++b)
            for (std::size_t i = 0; i < static_cast<std::size_t>(block_pixels); ++i)
                if (page.blocks[b][i] != 0)
                    indices[(b / 16 * block_h + i / block_w) * sheet_w + b % 16 * block_w + i % block_w] = page.blocks[b][i];
        std::vector<unsigned char> const palette = kolbrix_palette(page.pal.data(), page.pal.size());
        std::vector<unsigned char> png;
        if (!png_idx_bytes(sheet_w, sheet_h, palette.data(), indices.data(), 0, 1, 2, 4, png)) {
            status = "Error: the sheet could not be made.\n";
            return nullptr;
        }
        return hand_out(std::move(png));
    });
}

// ---------------------------------------------------------------------------
// A container: a ROM, a disk image or any file with the set's three parts
// in it, each an RNC stream or stored plain, as kolbrix-rnc list, unpack and
// replace see them. Two are kept apart: the one listed (the streams table,
// where parts are read from to open a set) and the one the open set came
// from, which is the only one its parts are saved into.

}  // extern "C"

namespace {

using CONTAINERBYTES = std::shared_ptr<const std::vector<unsigned char>>;

struct CONTAINERFILE {
    bool open = false;
    std::string name;
    CONTAINERBYTES bytes;
    std::vector<RNCLISTED> streams;
    std::array<std::int32_t, 3> proposal{-1, -1, -1};
};
CONTAINERFILE container;  // the one listed
std::array<std::int32_t, 6> listed_fields{};
// The key of the listed container's keyed streams, the game's, as typed
// in the page (rnc_no_key: none given). A set keeps the key its parts were
// read with, whatever is typed later.
int container_key = rnc_no_key;

// A part of a container: a stream at an offset (kind 1: its bytes are its
// header and packed bytes) or length plain bytes at an offset (kind 0).
struct CONTAINERPART {
    int kind = 0;
    std::size_t at = 0, length = 0;
};

// The container the open set came from, as it was when the set was opened
// from it, and where each of the set's files lies in it.
struct SETCONTAINER {
    bool open = false;
    std::string name;
    CONTAINERBYTES bytes;
    std::array<CONTAINERPART, 3> parts{};
    int key = rnc_no_key;  // its keyed streams' key, as its parts were read
};
SETCONTAINER set_container;

const char *const part_roles[] = {"the index file", "the RAW file", "the PAL file"};

// A reason as the end of a sentence: a full stop, unless it asks already
// ("is the key right?").
std::string full_stop(const std::string &why) { return !why.empty() && why.back() == '?' ? why : why + "."; }

// A method as the messages name it.
std::string method_words(int method)
{
    return method == rnc_method_old ? std::string("the old method 1") : "method " + std::to_string(method);
}

// An offset as kolbrix-rnc list shows it.
std::string hex_offset(std::uint64_t offset)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(offset));
    return text;
}

// A place the page gives as a number: a whole one, 0 or more, below limit.
bool whole_below(double value, double limit)
{
    return value >= 0 && value < limit && static_cast<double>(static_cast<std::uint64_t>(value)) == value;
}

// The part of kind at offset at (length bytes when plain) in bytes, its
// range checked against them before a byte is read: its unpacked bytes in
// out and where it lies in part, or false with why.
bool read_part(const std::vector<unsigned char> &bytes, int kind, double at, double length, int key,
               CONTAINERPART &part, std::vector<unsigned char> &out, std::string &why)
{
    double const size = static_cast<double>(bytes.size());
    if (kind != 0 && kind != 1) {
        why = "no such kind of part (" + std::to_string(kind) + ")";
        return false;
    }
    if (!whole_below(at, size)) {
        why = "offset " + (whole_below(at, 1e18) ? hex_offset(static_cast<std::uint64_t>(at)) : std::to_string(at)) +
              " is not inside the container (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    part.kind = kind;
    part.at = static_cast<std::size_t>(at);
    if (kind == 1) {
        RNCHEADER header;
        int const result = rnc_unpack_keyed(bytes.data(), bytes.size(), part.at, header, out, key);
        if (result == rnc_keyed) {
            why = "the stream at " + hex_offset(part.at) + " is keyed: give its key in the key field";
            return false;
        }
        if (result != rnc_ok) {
            why = "the stream at " + hex_offset(part.at) + ": " + rnc_result_text(result);
            return false;
        }
        part.length = (header.old ? rnc_old_header_size : rnc_header_size) + std::size_t{header.packed_length};
        return true;
    }
    if (!whole_below(length, size - static_cast<double>(part.at) + 1)) {
        why = "the plain part at " + hex_offset(part.at) + " runs past the container's end";
        return false;
    }
    part.length = static_cast<std::size_t>(length);
    out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(part.at),
               bytes.begin() + static_cast<std::ptrdiff_t>(part.at + part.length));
    return true;
}

// A stream of the container bytes that may be a part of the set: a good
// one, or a keyed one that unpacks with the key given.
bool usable_stream(const std::vector<unsigned char> &bytes, const RNCLISTED &s)
{
    if (s.verdict == rnc_ok)
        return true;
    RNCHEADER header;
    std::vector<unsigned char> out;
    return s.verdict == rnc_keyed && container_key != rnc_no_key &&
           rnc_unpack_keyed(bytes.data(), bytes.size(), s.offset, header, out, container_key) == rnc_ok;
}

// Ties the open set to bytes, a container named name, with its parts where
// kinds, ats and lengths say, its keyed streams read with key: each part
// must lie inside it and hold the set's file as it was opened. 1, or 0
// with the reason.
int bind_set(const std::string &name, const CONTAINERBYTES &bytes, const std::array<int, 3> &kinds,
             const std::array<double, 3> &ats, const std::array<double, 3> &lengths, int key)
{
    if (!page.open) {
        status = "Error: open a set first.\n";
        return 0;
    }
    SETCONTAINER next;
    next.name = name;
    next.bytes = bytes;
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<unsigned char> out;
        std::string why;
        if (!read_part(*bytes, kinds[i], ats[i], lengths[i], key, next.parts[i], out, why)) {
            status = "Error: " + std::string(part_roles[i]) + " in " + name + ": " + full_stop(why) + "\n";
            return 0;
        }
        if (out != page.files[i].original) {
            status = "Error: " + std::string(part_roles[i]) + " at " + hex_offset(next.parts[i].at) + " of " + name +
                     " is not the file of the set that is open.\n";
            return 0;
        }
    }
    next.open = true;
    next.key = key;
    set_container = std::move(next);
    return 1;
}

// The stretch [at, at + length) of a container overlaps another part of the
// set than part i.
bool runs_into_part(std::size_t i, std::size_t at, std::size_t length)
{
    for (std::size_t k = 0; k < 3; ++k) {
        const CONTAINERPART &other = set_container.parts[k];
        if (k != i && at < other.at + other.length && other.at < at + length)
            return true;
    }
    return false;
}

void forget_set_container() { set_container = SETCONTAINER{}; }

}  // namespace

extern "C" {

// The key for the listed container's keyed streams, from 0 to 0xFFFF
// (anything else: none), for listing and opening them; a set opened takes
// it along for saving.
void kb_container_key(int key) { container_key = key >= 0 && key <= 0xFFFF ? key : rnc_no_key; }

// Takes a container and lists its streams as kolbrix-rnc list does (within
// its budget): their count, or -1 (the status says why) with the container
// listed before, and the set's own, as they were.
int kb_container_open(const char *name, const unsigned char *bytes, std::size_t size)
{
    std::string const container_name = name;
    return guarded(
        -1,
        [&] {
            CONTAINERFILE next;
            next.name = container_name;
            next.bytes = std::make_shared<const std::vector<unsigned char>>(bytes, bytes + size);
            const std::vector<unsigned char> &file = *next.bytes;
            std::uint64_t left = 0;
            next.streams = rnc_list_streams(file.data(), file.size(), false, left);
            next.open = true;
            // Proposed roles, from what the streams hold: a palette of 48
            // bytes whose components are all 0 to 63, an index of 4096 bytes,
            // and the RAW file that holds its header and the sub-tiles the
            // index names.
            std::array<std::int32_t, 3> &proposal = next.proposal;
            std::vector<unsigned char> out;
            RNCHEADER header;
            for (std::size_t i = 0; i < next.streams.size(); ++i) {
                const RNCLISTED &s = next.streams[i];
                if (!usable_stream(file, s))
                    continue;
                if (proposal[2] < 0 && s.header.unpacked_length == pal_size &&
                    rnc_unpack_keyed(file.data(), file.size(), s.offset, header, out, container_key) == rnc_ok &&
                    std::all_of(out.begin(), out.end(), [](unsigned char c) { return c <= 63; }))
                    proposal[2] = static_cast<std::int32_t>(i);
                else if (proposal[0] < 0 && s.header.unpacked_length == index_size)
                    proposal[0] = static_cast<std::int32_t>(i);
            }
            std::int64_t needed = raw_header_size;
            if (proposal[0] >= 0) {
                if (rnc_unpack_keyed(file.data(), file.size(),
                                     next.streams[static_cast<std::size_t>(proposal[0])].offset, header, out,
                                     container_key) == rnc_ok) {
                    std::int32_t highest = -1;
                    for (std::int32_t entry : sprite_index_table(out.data(), out.size()))
                        if (entry <= max_subtile_number)
                            highest = std::max(highest, entry);
                    needed += (std::int64_t{highest} + 1) * static_cast<std::int64_t>(subtile_bytes);
                }
            }
            std::int64_t best = -1;
            for (std::size_t i = 0; i < next.streams.size(); ++i) {
                const RNCLISTED &s = next.streams[i];
                std::int64_t const length = s.header.unpacked_length;
                if (!usable_stream(file, s) || static_cast<std::int32_t>(i) == proposal[0] ||
                    static_cast<std::int32_t>(i) == proposal[2] || length < needed)
                    continue;
                if (best < 0 || length < best) {  // the smallest that holds what the index names
                    best = length;
                    proposal[1] = static_cast<std::int32_t>(i);
                }
            }
            std::size_t const count = next.streams.size();
            // Only now, with nothing left to fail, the listing changes.
            container = std::move(next);
            status = std::to_string(count) + " stream" + (count == 1 ? "" : "s") + " found in " + container.name + ".\n";
            return static_cast<int>(count);
        },
        container_name);
}

// Stream i of the container listed: offset, method (0: the old method 1),
// unpacked and packed lengths, leeway, and its verdict (0 ok, 1 bad unpacked
// crc, 2 not decoded, 3 bad data, 4 keyed); chunks follow in the word list
// prints. Null outside the list.
const std::int32_t *kb_container_stream(int i)
{
    if (!container.open || i < 0 || static_cast<std::size_t>(i) >= container.streams.size())
        return nullptr;
    const RNCLISTED &s = container.streams[static_cast<std::size_t>(i)];
    int verdict = s.verdict == rnc_ok ? 0 : s.verdict == rnc_unpacked_crc ? 1 : s.verdict == rnc_check_stopped ? 2 : 3;
    if (s.verdict == rnc_keyed)
        verdict = 4;
    listed_fields = {static_cast<std::int32_t>(s.offset), s.header.old ? 0 : s.header.method,
                     static_cast<std::int32_t>(s.header.unpacked_length),
                     static_cast<std::int32_t>(s.header.packed_length), s.header.leeway, verdict};
    return listed_fields.data();
}

// The streams of the container listed proposed for the index, RAW and PAL
// files (-1: none).
const std::int32_t *kb_container_proposal() { return container.proposal.data(); }

// The bytes of a part of the container listed (kind 1: the stream at
// offset, unpacked; kind 0: length bytes at offset), to open as a file of
// the set; null with the reason in the status.
unsigned char *kb_container_part(int kind, double at, double length)
{
    return guarded(static_cast<unsigned char *>(nullptr), [&]() -> unsigned char * {
        std::vector<unsigned char> out;
        CONTAINERPART part;
        std::string why;
        if (!container.open || !read_part(*container.bytes, kind, at, length, container_key, part, out, why)) {
            status = "Error: " + full_stop(container.open ? why : std::string("open a container first")) + "\n";
            return nullptr;
        }
        return hand_out(std::move(out));
    });
}

// Ties the set just opened from the container listed to it, with its parts
// (kind, offset and length each, in the order index, RAW, PAL): the
// container it saves into from now on, whatever is listed later. 1, or 0
// with the reason (then the set has no container).
int kb_container_bind(int kind0, double at0, double length0, int kind1, double at1, double length1, int kind2,
                      double at2, double length2)
{
    return guarded(0, [&] {
        forget_set_container();
        if (!container.open) {
            status = "Error: open a container first.\n";
            return 0;
        }
        return bind_set(container.name, container.bytes, {kind0, kind1, kind2}, {at0, at1, at2},
                        {length0, length1, length2}, container_key);
    });
}

// Ties the open set to a container given whole (kept with the work, say),
// as kb_container_bind does; the container listed stays as it is.
int kb_container_restore(const char *name, const unsigned char *bytes, std::size_t size, int kind0, double at0,
                         double length0, int kind1, double at1, double length1, int kind2, double at2, double length2,
                         int key)
{
    std::string const container_name = name;
    return guarded(
        0,
        [&] {
            forget_set_container();
            return bind_set(container_name, std::make_shared<const std::vector<unsigned char>>(bytes, bytes + size),
                            {kind0, kind1, kind2}, {at0, at1, at2}, {length0, length1, length2},
                            key >= 0 && key <= 0xFFFF ? key : rnc_no_key);
        },
        container_name);
}

// The set's own container with the set saved back into it (kb_save first):
// each part that the edits changed written as kolbrix-rnc replace writes it
// (a stream: packed with its method in its place when it fits, the rest of
// the old stream zero-filled, with use_free into the free space after it
// too, and with more leeway than its header holds only with allow_leeway; a
// plain part: in place, at its length), the Mega Drive checksum at 0x18E set
// again; a part left alone stays as it was. Null, with the reason in the
// status, when a part cannot be written; then nothing of it is handed out.
unsigned char *kb_container_save(int allow_leeway, int use_free, int method)
{
    return guarded(static_cast<unsigned char *>(nullptr), [&]() -> unsigned char * {
        if (!set_container.open || !page.open) {
            status = "Error: open a set from a container first.\n";
            return nullptr;
        }
        std::string const &name = set_container.name;
        std::vector<unsigned char> out = *set_container.bytes;
        RNCREPLACEOPTIONS options;
        options.key = set_container.key;
        options.allow_leeway = allow_leeway != 0;
        options.use_free_space = use_free != 0;
        // 0: each stream with its own method, as replace without --method.
        options.method = method == 1 || method == 2 ? method : 0;
        std::string notes;
        bool changed_plain = false;
        std::string const nothing = " Nothing is saved; the set stays open, and its three files can still be saved "
                                    "one by one.\n";
        // Plain parts first, then the streams in the order index, RAW, PAL
        // (as kolbrix-rnc replace run for each in turn): the last one's
        // checksum is the container's.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < 3; ++i) {
                const CONTAINERPART &part = set_container.parts[i];
                if ((part.kind == 1) != (pass == 1) || saved[i] == page.files[i].original)
                    continue;
                std::string const at_hex = hex_offset(part.at);
                if (part.kind == 0) {
                    if (saved[i].size() != part.length) {
                        status = "Error: " + std::string(part_roles[i]) + ", stored plain at " + at_hex + ", would be " +
                                 std::to_string(saved[i].size()) + " bytes, not its " + std::to_string(part.length) +
                                 "; a plain part keeps its length." + nothing;
                        return nullptr;
                    }
                    if (part.at > out.size() || part.length > out.size() - part.at) {
                        status = "Error: " + std::string(part_roles[i]) + ", stored plain at " + at_hex +
                                 ", runs past the end of " + name + "." + nothing;
                        return nullptr;
                    }
                    if (is_mega_drive_rom(out) && part.at <= md_checksum_at + 1 && md_checksum_at < part.at + part.length) {
                        status = "Error: " + std::string(part_roles[i]) + ", stored plain at " + at_hex +
                                 ", covers the ROM's checksum at 0x18E." + nothing;
                        return nullptr;
                    }
                    std::copy(saved[i].begin(), saved[i].end(), out.begin() + static_cast<std::ptrdiff_t>(part.at));
                    changed_plain = true;
                    continue;
                }
                RNCREPLACED done;
                std::vector<unsigned char> const before = options.use_free_space ? out : std::vector<unsigned char>();
                int const result = rnc_replace_stream(out, part.at, saved[i].data(), saved[i].size(), options, done);
                if (result == rnc_replaced && done.free_used > 0 && runs_into_part(i, part.at, done.packed_size)) {
                    out = before;
                    status = "Error: " + std::string(part_roles[i]) + " packed with " +
                             method_words(done.method) + " needs " + std::to_string(done.packed_size) +
                             " bytes; the stream at " + at_hex + " holds " + std::to_string(done.place) +
                             ", and the free bytes behind it hold another part of the set." + nothing;
                    return nullptr;
                }
                if (result == rnc_replaced) {
                    if (done.best)
                        notes += "The stream at " + at_hex + " (" + part_roles[i] + ") was packed at the hardest " +
                                 "level (kolbrix-rnc's --best): " + std::to_string(done.packed_size) +
                                 " bytes, where the default level made " + std::to_string(done.default_size) + ".\n";
                    if (done.free_used > 0)
                        notes += "The stream at " + at_hex + " (" + part_roles[i] + ") used " +
                                 std::to_string(done.free_used) + " of the " + std::to_string(done.free_bytes) +
                                 " free bytes behind it; " + std::to_string(done.free_bytes - done.free_used) +
                                 " are left.\n";
                    if (done.leeway > rnc_header_leeway_max)
                        notes += "Warning: unpacking the stream at " + at_hex + " (" + part_roles[i] +
                                 ") in place needs a leeway of " + std::to_string(done.leeway) +
                                 " bytes; the header holds at most 255.\n";
                    continue;
                }
                std::string why;
                if (result == rnc_replace_no_room) {
                    std::size_t const with_free = done.place + done.free_bytes;
                    why = std::string(part_roles[i]) + " packed with " + method_words(done.method) + " needs " +
                          std::to_string(done.packed_size) + " bytes" +
                          (done.best_size != 0 ? " (" + std::to_string(done.best_size) + " at the hardest level)"
                                               : std::string()) +
                          "; the stream at " + at_hex + " holds " + std::to_string(done.place) + ".";
                    std::size_t const smallest =
                        done.best_size != 0 ? std::min(done.best_size, done.packed_size) : done.packed_size;
                    if (options.use_free_space)
                        why += " With the " + std::to_string(done.free_bytes) + " free bytes behind it there is room for " +
                               std::to_string(with_free) + ".";
                    else if (done.free_bytes > 0)
                        why += " " + std::to_string(done.free_bytes) + (done.free_bytes == 1 ? " free byte (" : " free bytes (") +
                               (done.fill == 0 ? "0x00" : "0xff") + (done.free_bytes == 1 ? ") follows it" : ") follow it") +
                               (smallest <= with_free
                                    ? ": \"Use the free space after a stream\" (container-use-free) lets it grow into them."
                                    : ", too few for it even with the free space used.");
                    else
                        why += " No free bytes follow it (a run of 0x00 or 0xFF that could be used).";
                    std::size_t const room = options.use_free_space ? with_free : done.place;
                    if (done.other_size != 0 && done.other_size <= room)
                        why += " Method " + std::to_string(3 - done.method) + " would fit (" +
                               std::to_string(done.other_size) + " bytes): choose it in \"Pack streams with\" "
                               "(container-method).";
                } else if (result == rnc_replace_needs_leeway) {
                    why = std::string(part_roles[i]) + " packed with method " + std::to_string(done.method) +
                          " needs a leeway of " + std::to_string(done.leeway) + " bytes to be unpacked in place; the "
                          "header holds at most 255, and a game that unpacks it in place could overwrite its own data. "
                          "Tick \"Allow more leeway than the header holds\" (container-allow-leeway) to write it all "
                          "the same.";
                } else if (result == rnc_replace_covers_checksum) {
                    why = "the stream at " + at_hex + " covers the ROM's checksum at 0x18E.";
                } else if (result == rnc_replace_bad_stream) {
                    why = "the stream at " + at_hex + ": " + rnc_result_text(done.unpacked_result) + ".";
                } else {
                    why = std::string(part_roles[i]) + " could not be packed for the stream at " + at_hex + ".";
                }
                status = "Error: " + why + nothing;
                return nullptr;
            }
        if (changed_plain && is_mega_drive_rom(out)) {
            std::uint16_t const sum = mega_drive_checksum(out);
            out[md_checksum_at] = static_cast<unsigned char>(sum >> 8);
            out[md_checksum_at + 1] = static_cast<unsigned char>(sum);
        }
        status = notes + (out == *set_container.bytes ? "Saved " + name + ", unchanged.\n"
                                                      : "Saved " + name + " with the edits in it.\n");
        return hand_out(std::move(out));
    });
}

}  // extern "C"

// ---------------------------------------------------------------------------
// The editing tools' bindings: the palette as a file of another editor, and
// any bytes shown as the RAW file's sub-tiles.

namespace {

// The colours of a palette file read: 0 to 63 each, as many as it gave (at
// most 16).
std::vector<std::array<unsigned char, 3>> palette_read;

// The lines of a text, without their line ends (CR LF, LF or CR).
std::vector<std::string> text_lines(const std::vector<unsigned char> &file)
{
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < file.size(); ++i) {
        char const c = static_cast<char>(file[i]);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

std::string trimmed(const std::string &s)
{
    std::size_t const a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A line shown in a message: quoted, cut at 40 characters.
std::string quoted(const std::string &line)
{
    return "\"" + (line.size() > 40 ? line.substr(0, 40) + "…" : line) + "\"";
}

// Whole numbers 0 to 255 separated by blanks, the first count of them (the
// rest of a GIMP line is the colour's name). False with the reason.
bool line_numbers(const std::string &line, std::size_t count, std::array<int, 3> &out, std::string &why)
{
    std::size_t at = 0;
    for (std::size_t k = 0; k < count; ++k) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t const start = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - start < 6)
            ++at;
        if (at == start || (at < line.size() && line[at] != ' ' && line[at] != '\t')) {
            why = "not three whole numbers (red, green, blue)";
            return false;
        }
        int const v = std::stoi(line.substr(start, at - start));
        if (v > 255) {
            why = std::to_string(v) + " is out of range (0 to 255)";
            return false;
        }
        out[k] = v;
    }
    return true;
}

// A 0 to 255 component as the PAL file's 0 to 63: divided by 4, rounded to
// the nearest (255 to 63).
unsigned char to_six_bits(int v) { return static_cast<unsigned char>(std::min(63, (v + 2) / 4)); }

// Reads the colours of a palette file: a PAL (the first 48 bytes, 0 to
// 63), JASC-PAL, a GIMP palette, or a BMP or PNG picture (its palette, or
// its first 16 distinct opaque colours). rounded counts the colours whose
// 0 to 255 values were not multiples of 4. False with the reason.
bool read_palette_file(const std::string &name, const std::vector<unsigned char> &file, int &rounded, std::string &why)
{
    palette_read.clear();
    rounded = 0;
    auto take = [&](int r, int g, int b) {
        if (r % 4 != 0 || g % 4 != 0 || b % 4 != 0)
            ++rounded;
        palette_read.push_back({to_six_bits(r), to_six_bits(g), to_six_bits(b)});
    };
    if (file.size() >= 2 && ((file[0] == 'B' && file[1] == 'M') || is_png(file))) {
        PICTURE picture;
        if (!read_picture(file, picture, why)) {
            why = "the picture " + name + " cannot be read: " + why;
            return false;
        }
        if (picture.indexed) {
            for (std::size_t k = 0; k < picture.palette.size() && palette_read.size() < pal_colours; ++k)
                take(picture.palette[k][0], picture.palette[k][1], picture.palette[k][2]);
        } else {
            std::vector<std::array<unsigned char, 3>> seen;
            for (std::size_t i = 0; i + 3 < picture.rgba.size() && seen.size() < pal_colours; i += 4) {
                if (picture.rgba[i + 3] == 0)
                    continue;
                std::array<unsigned char, 3> const c = {picture.rgba[i], picture.rgba[i + 1], picture.rgba[i + 2]};
                if (std::find(seen.begin(), seen.end(), c) == seen.end())
                    seen.push_back(c);
            }
            for (const auto &c : seen)
                take(c[0], c[1], c[2]);
        }
        if (palette_read.empty()) {
            why = "the picture " + name + " has no colours";
            return false;
        }
        return true;
    }
    std::vector<std::string> const lines = text_lines(file);
    std::string const first = trimmed(lines[0]);
    if (first == "JASC-PAL") {
        if (lines.size() < 2 || trimmed(lines[1]) != "0100") {
            why = "line 2 of " + name + " is " + quoted(lines.size() < 2 ? "" : lines[1]) + ", not the JASC-PAL version 0100";
            return false;
        }
        std::string const count_text = lines.size() < 3 ? "" : trimmed(lines[2]);
        if (count_text.empty() || count_text.size() > 5 || count_text.find_first_not_of("0123456789") != std::string::npos) {
            why = "line 3 of " + name + " is " + quoted(lines.size() < 3 ? "" : lines[2]) + ", not the number of colours";
            return false;
        }
        std::size_t const count = static_cast<std::size_t>(std::stoi(count_text));
        if (count == 0) {
            why = name + " has no colours (line 3 says 0)";
            return false;
        }
        for (std::size_t k = 0; k < count && k < pal_colours; ++k) {
            std::size_t const n = 3 + k;
            std::array<int, 3> c{};
            if (n >= lines.size() || trimmed(lines[n]).empty()) {
                why = "line " + std::to_string(n + 1) + " of " + name + " is missing: line 3 says " +
                      std::to_string(count) + " colours";
                return false;
            }
            if (!line_numbers(lines[n], 3, c, why)) {
                why = "line " + std::to_string(n + 1) + " of " + name + ", " + quoted(lines[n]) + ": " + why;
                return false;
            }
            take(c[0], c[1], c[2]);
        }
        return true;
    }
    if (first == "GIMP Palette") {
        for (std::size_t n = 1; n < lines.size() && palette_read.size() < pal_colours; ++n) {
            std::string const line = trimmed(lines[n]);
            if (line.empty() || line[0] == '#' || line.rfind("Name:", 0) == 0 || line.rfind("Columns:", 0) == 0)
                continue;
            std::array<int, 3> c{};
            if (!line_numbers(lines[n], 3, c, why)) {
                why = "line " + std::to_string(n + 1) + " of " + name + ", " + quoted(lines[n]) + ": " + why;
                return false;
            }
            take(c[0], c[1], c[2]);
        }
        if (palette_read.empty()) {
            why = name + " has no colours";
            return false;
        }
        return true;
    }
    // Text of letters and blanks alone is no PAL file: its bytes would be
    // components above 63.
    bool const text = !file.empty() && std::all_of(file.begin(), file.end(), [](unsigned char c) {
        return c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c < 127);
    }) && std::any_of(file.begin(), file.end(), [](unsigned char c) { return c >= 'A'; });
    if (text) {
        why = name + " is neither a JASC-PAL nor a GIMP palette: its line 1 is " + quoted(lines[0]) +
              " (a JASC-PAL starts with \"JASC-PAL\", a GIMP palette with \"GIMP Palette\")";
        return false;
    }
    if (file.size() < 3) {
        why = name + " has no colours: a PAL file holds three bytes a colour, and it has " + std::to_string(file.size());
        return false;
    }
    std::size_t const used = std::min(pal_size, file.size() / 3 * 3);
    for (std::size_t i = 0; i < used; ++i)
        if (file[i] > 63) {
            why = "byte " + std::to_string(i) + " of " + name + " is " + std::to_string(file[i]) +
                  "; a PAL file's components are 0 to 63";
            return false;
        }
    for (std::size_t i = 0; i < used; i += 3)
        palette_read.push_back({file[i], file[i + 1], file[i + 2]});
    return true;
}

// The bytes the bytes view shows, and its picture.
std::vector<unsigned char> view_source;
std::vector<unsigned char> view_rgba;

}  // namespace

extern "C" {

// Reads a palette file's colours (at most 16): their count, or 0 with the
// reason in the status; kb_palette_read_colour(k, c) gives colour k's
// component c (0 to 63). The status says how many were taken and how many
// the division by 4 changed.
int kb_palette_read(const char *name, const unsigned char *bytes, std::size_t size)
{
    return guarded(0, [&] {
        std::string why;
        int rounded = 0;
        std::vector<unsigned char> const file(bytes, bytes + size);
        if (!read_palette_file(name, file, rounded, why)) {
            status = "Error: " + why + ". The palette is unchanged.\n";
            return 0;
        }
        std::size_t const n = palette_read.size();
        status = "Read " + std::to_string(n) + " colour" + (n == 1 ? "" : "s") + " from " + std::string(name) +
                 (n < pal_colours ? " (colours " + std::to_string(n) + " to 15 stay as they were)" : "") + ".";
        if (rounded > 0)
            status += " " + std::to_string(rounded) + " of them changed a little: components 0 to 255 are divided by "
                      "4 (to 0 to 63), rounded to the nearest.";
        status += "\n";
        return static_cast<int>(n);
    });
}

int kb_palette_read_colour(int k, int component)
{
    if (k < 0 || static_cast<std::size_t>(k) >= palette_read.size() || component < 0 || component > 2)
        return -1;
    return palette_read[static_cast<std::size_t>(k)][static_cast<std::size_t>(component)];
}

// The open set's palette as a file: format 0 a PAL (the 48 bytes as they
// stand), 1 a JASC-PAL, 2 a GIMP palette (components times 4, at most
// 255, in both). Null without a set.
unsigned char *kb_palette_file(int format, const char *name)
{
    return guarded(static_cast<unsigned char *>(nullptr), [&]() -> unsigned char * {
        if (!page.open || format < 0 || format > 2) {
            status = "Error: open a set first.\n";
            return nullptr;
        }
        std::vector<unsigned char> pal(page.pal.begin(), page.pal.end());
        pal.resize(pal_size, 0);
        if (format == 0)
            return hand_out(std::move(pal));
        auto wide = [&](std::size_t i) { return std::to_string(std::min(255, pal[i] * 4)); };
        std::string text;
        if (format == 1) {
            text = "JASC-PAL\r\n0100\r\n16\r\n";
            for (std::size_t k = 0; k < pal_colours; ++k)
                text += wide(3 * k) + " " + wide(3 * k + 1) + " " + wide(3 * k + 2) + "\r\n";
        } else {
            text = "GIMP Palette\nName: " + std::string(name) + "\nColumns: 4\n#\n";
            for (std::size_t k = 0; k < pal_colours; ++k)
                text += wide(3 * k) + " " + wide(3 * k + 1) + " " + wide(3 * k + 2) + "\tcolour " + std::to_string(k) + "\n";
        }
        return hand_out(std::vector<unsigned char>(text.begin(), text.end()));
    });
}

// The bytes the bytes view shows: the bytes handed (kind 0), the
// container's own bytes (kind 1) or the container's stream at offset at,
// unpacked (kind 2). Their size, or -1 with the reason in the status.
double kb_view_source(int kind, const unsigned char *bytes, std::size_t size, double at)
{
    return guarded(-1.0, [&]() -> double {
        std::vector<unsigned char> next;
        std::string why;
        if (kind == 0) {
            next.assign(bytes, bytes + size);
        } else if (!container.open) {
            status = "Error: open a container first.\n";
            return -1;
        } else if (kind == 1) {
            next = *container.bytes;
        } else if (CONTAINERPART part; !read_part(*container.bytes, 1, at, 0, container_key, part, next, why)) {
            status = "Error: " + full_stop(why) + "\n";
            return -1;
        }
        view_source = std::move(next);
        return static_cast<double>(view_source.size());
    });
}

// rows x 16 sub-tiles of the view's bytes from offset at on, decoded as the
// RAW file's sub-tiles are (32 bytes each), as red, green, blue, alpha (128
// x 8 rows pixels); colours from the open set's palette, grey levels
// without one; colour 0 and the pixels past the end transparent (alpha 0).
unsigned char *kb_view_tiles(double at, int rows)
{
    return guarded(static_cast<unsigned char *>(nullptr), [&]() -> unsigned char * {
        if (rows <= 0 || rows > 512 || at < 0)
            return nullptr;
        std::int32_t const width = 16 * subwidth, height = rows * subheight;
        view_rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
        std::array<std::array<unsigned char, 3>, 16> colours{};
        for (std::size_t k = 0; k < 16; ++k)
            for (std::size_t c = 0; c < 3; ++c)
                colours[k][c] = page.open ? static_cast<unsigned char>(page.pal[3 * k + c] * 4)
                                          : static_cast<unsigned char>(k * 17);
        std::array<unsigned char, subwidth * subheight> pix{}, alpha{};
        double const size = static_cast<double>(view_source.size());
        for (std::int32_t t = 0; t < 16 * rows; ++t) {
            double const from = at + static_cast<double>(t) * static_cast<double>(subtile_bytes);
            std::int32_t const left = from >= size ? 0 : static_cast<std::int32_t>(std::min(size - from, 32.0));
            const unsigned char *src = left > 0 ? view_source.data() + static_cast<std::size_t>(from) : nullptr;
            get_vgsprite_subtile(pix.data(), alpha.data(), src, left, subwidth, subheight);
            std::int32_t const tx = t % 16 * subwidth, ty = t / 16 * subheight;
            for (std::int32_t y = 0; y < subheight; ++y)
                for (std::int32_t x = 0; x < subwidth; ++x) {
                    unsigned const n = pix[static_cast<std::size_t>(y * subwidth + x)];
                    if (n == blank_value || n == 0 || n > 15)
                        continue;
                    unsigned char *px = &view_rgba[4 * static_cast<std::size_t>((ty + y) * width + tx + x)];
                    std::copy(colours[n].begin(), colours[n].end(), px);
                    px[3] = 255;
                }
        }
        output.clear();
        return view_rgba.data();
    });
}

}  // extern "C"
