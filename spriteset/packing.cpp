// The encoder: blocks of colour numbers packed into a sprite set's files.
//
// A picture's sub-tile in packed form is exactly the 32 bytes that must be
// stored for it, and two sub-tiles look the same exactly when their packed
// bytes are equal: identical ones are found by hashing, never by a search.
#include "packing.h"

#include "commn.h"

#include <algorithm>
#include <array>
#include <unordered_map>

using namespace vgset;

namespace {

constexpr std::int32_t max_stored = max_subtile_number + 1;  // 1799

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

// What entry value shows, in packed form, through kolbrix's own decoder.
packed_subtile decoded(const LOADEDSET &set, std::int32_t entry)
{
    std::array<unsigned char, 64> pix{}, alpha{};
    get_vgsprite_entry(pix.data(), alpha.data(), entry, set.stile);
    packed_subtile packed{};
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned const lo = pix[2 * i] == blank_value ? 0 : pix[2 * i];
        unsigned const hi = pix[2 * i + 1] == blank_value ? 0 : pix[2 * i + 1];
        packed[i] = static_cast<unsigned char>(lo | hi << 4);
    }
    return packed;
}

void put_entry(std::vector<unsigned char> &index, std::size_t k, std::int32_t value)
{
    write_short_be_buf(index.data() + 2 * k, static_cast<std::uint16_t>(value));
}

}  // namespace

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
        // The stored sub-tiles by what they show, made when the first entry
        // that changed looks for one (a pack of unchanged pictures has none).
        std::unordered_map<packed_subtile, std::int32_t, packed_hash> stored_as;
        bool stored_known = false;
        std::vector<bool> block_changed(num_blocks, false);
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            entry &e = entries_[k];
            if (decoded(loaded_, e.number) == e.wanted) {
                ++report_.subtiles_kept;
            } else {
                block_changed[k / subtiles_per_block] = true;
                if (!stored_known) {
                    stored_as.reserve(storable_);
                    for (std::size_t n = 0; n < storable_; ++n)
                        stored_as.emplace(decoded(loaded_, static_cast<std::int32_t>(n)), static_cast<std::int32_t>(n));
                    stored_known = true;
                }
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
    LOADEDSET loaded_;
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

