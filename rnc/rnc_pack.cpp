// RNC ProPack packers. Both parse the input optimally for the cost of
// their codes: method 1 with the code lengths of Huffman tables fitted to
// each chunk (parsed again with the tables of the parse before), method 2
// with its fixed codes. Every stream made is decoded again and compared
// with the input before it is returned.
#include "rnc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <queue>

namespace {

// ---------------------------------------------------------------------------
// Matches: hash chains over the input, the candidates at each position
// with lengths that grow and distances as small as they can be for them.

struct match {
    std::uint32_t length;
    std::uint32_t distance;
};

class match_finder {
public:
    // window must be a power of two: the chains keep that many positions.
    match_finder(const unsigned char *data, std::size_t size, std::size_t window, std::size_t max_length,
                 int depth)
        : data_(data), size_(size), window_(window), max_length_(max_length), depth_(depth),
          chain_mask_(std::min(window, std::bit_ceil(std::max<std::size_t>(size, 1))) - 1),
          head3_(1u << hash_bits, -1), head2_(1u << 16, -1), chain_(chain_mask_ + 1, -1)
    {
    }

    // The candidates at pos (after every earlier position was inserted),
    // then pos inserted.
    void find(std::size_t pos, std::vector<match> &out)
    {
        out.clear();
        std::size_t const limit = std::min(max_length_, size_ - pos);
        if (limit >= 2) {
            std::int32_t const two = head2_[key2(pos)];
            if (two >= 0 && pos - static_cast<std::size_t>(two) <= window_)
                out.push_back({static_cast<std::uint32_t>(length_at(pos, static_cast<std::size_t>(two), limit)),
                               static_cast<std::uint32_t>(pos - static_cast<std::size_t>(two))});
        }
        if (limit >= 3) {
            std::int32_t candidate = head3_[key3(pos)];
            std::size_t best = out.empty() ? 1 : out.back().length;
            for (int steps = 0; candidate >= 0 && steps < depth_; ++steps) {
                std::size_t const from = static_cast<std::size_t>(candidate);
                std::size_t const distance = pos - from;
                if (distance > window_ || distance == 0)
                    break;
                if (best < limit && data_[from + best] == data_[pos + best]) {
                    std::size_t const length = length_at(pos, from, limit);
                    if (length > best) {
                        best = length;
                        out.push_back({static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(distance)});
                        if (length == limit)
                            break;
                    }
                }
                std::int32_t const older = chain_[from & chain_mask_];
                if (older >= candidate)
                    break;  // the slot was taken over by a newer position
                candidate = older;
            }
        }
        insert(pos);
    }

    void insert(std::size_t pos)
    {
        if (pos + 2 <= size_)
            head2_[key2(pos)] = static_cast<std::int32_t>(pos);
        if (pos + 3 <= size_) {
            std::uint32_t const key = key3(pos);
            chain_[pos & chain_mask_] = head3_[key];
            head3_[key] = static_cast<std::int32_t>(pos);
        }
    }

private:
    static constexpr int hash_bits = 16;

    std::uint32_t key2(std::size_t pos) const { return static_cast<std::uint32_t>(data_[pos] | data_[pos + 1] << 8); }
    std::uint32_t key3(std::size_t pos) const
    {
        std::uint32_t const v = static_cast<std::uint32_t>(data_[pos] | data_[pos + 1] << 8 | data_[pos + 2] << 16);
        return (v * 2654435761u) >> (32 - hash_bits);
    }
    std::size_t length_at(std::size_t pos, std::size_t from, std::size_t limit) const
    {
        std::size_t length = 0;
        while (length < limit && data_[from + length] == data_[pos + length])
            ++length;
        return length;
    }

    // Positions in 32 bits (inputs are at most 256 MiB); the chain no longer
    // than the input needs, so that a small stream fills little memory.
    const unsigned char *data_;
    std::size_t size_, window_, max_length_;
    int depth_;
    std::size_t chain_mask_;
    std::vector<std::int32_t> head3_, head2_, chain_;
};

// ---------------------------------------------------------------------------
// Method 1.

constexpr std::size_t m1_window = 32768;      // distance value up to 32767, plus 1
constexpr std::size_t m1_max_match = 32769;   // length value up to 32767, plus 2
constexpr std::size_t m1_max_run = 32767;
constexpr std::size_t m1_max_steps = 65535;

// The symbol of a value: 0 and 1 themselves, else its bit width; the bits
// behind the symbol are one fewer than that.
int value_symbol(std::uint32_t value) { return value < 2 ? static_cast<int>(value) : static_cast<int>(std::bit_width(value)); }
int value_extra(int symbol) { return symbol < 2 ? 0 : symbol - 1; }

struct step {
    std::uint32_t run;       // literal bytes
    std::uint32_t distance;  // 0: no match (the last step of a chunk)
    std::uint32_t length;
};

// Code lengths of a Huffman code for 16 symbols (a tree of 16 leaves is at
// most 15 deep, which the 4-bit lengths hold). A lone symbol gets length 1.
std::array<std::uint8_t, 16> huffman_lengths(const std::array<std::uint64_t, 16> &counts)
{
    std::array<std::uint8_t, 16> lengths{};
    struct node {
        std::uint64_t weight;
        int index;
    };
    auto heavier = [](const node &a, const node &b) { return a.weight != b.weight ? a.weight > b.weight : a.index > b.index; };
    std::priority_queue<node, std::vector<node>, decltype(heavier)> queue(heavier);
    std::array<int, 32> parent{};
    parent.fill(-1);
    int used = 0;
    for (int s = 0; s < 16; ++s)
        if (counts[static_cast<std::size_t>(s)] > 0) {
            queue.push({counts[static_cast<std::size_t>(s)], s});
            ++used;
        }
    if (used == 0)
        return lengths;
    if (used == 1) {
        lengths[static_cast<std::size_t>(queue.top().index)] = 1;
        return lengths;
    }
    int next = 16;
    while (queue.size() > 1) {
        node const a = queue.top();
        queue.pop();
        node const b = queue.top();
        queue.pop();
        parent[static_cast<std::size_t>(a.index)] = next;
        parent[static_cast<std::size_t>(b.index)] = next;
        queue.push({a.weight + b.weight, next++});
    }
    for (int s = 0; s < 16; ++s) {
        if (counts[static_cast<std::size_t>(s)] == 0)
            continue;
        int depth = 0;
        for (int n = s; parent[static_cast<std::size_t>(n)] >= 0; n = parent[static_cast<std::size_t>(n)])
            ++depth;
        lengths[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(depth);
    }
    return lengths;
}

// Canonical codes for the lengths, bit-reversed for a reader that takes the
// low bit first.
std::array<std::uint16_t, 16> canonical_codes(const std::array<std::uint8_t, 16> &lengths)
{
    std::array<std::uint16_t, 16> codes{};
    std::uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int s = 0; s < 16; ++s)
            if (lengths[static_cast<std::size_t>(s)] == length) {
                std::uint32_t reversed = 0;
                for (int b = 0; b < length; ++b)
                    reversed |= ((code >> b) & 1u) << (length - 1 - b);
                codes[static_cast<std::size_t>(s)] = static_cast<std::uint16_t>(reversed);
                ++code;
            }
        code <<= 1;
    }
    return codes;
}

// The three tables of a chunk, and what a value costs in bits under them.
struct chunk_tables {
    std::array<std::array<std::uint8_t, 16>, 3> lengths{};  // runs, distances, lengths

    static chunk_tables from(const std::array<std::array<std::uint64_t, 16>, 3> &counts)
    {
        chunk_tables t;
        for (std::size_t k = 0; k < 3; ++k)
            t.lengths[k] = huffman_lengths(counts[k]);
        return t;
    }
    // A symbol the table lacks is priced as a long code, so the next
    // parse uses it only where it pays.
    std::uint32_t cost(std::size_t table, std::uint32_t value) const
    {
        int const s = value_symbol(value);
        std::uint32_t const code = lengths[table][static_cast<std::size_t>(s)];
        return (code == 0 ? 16u : code) + static_cast<std::uint32_t>(value_extra(s));
    }
};

// Writes bits low first into 16-bit little-endian words and bytes between
// them, as the decoder reads them: a word's place is taken when its first
// bit is written, so literals written meanwhile follow the word.
class word_writer {
public:
    explicit word_writer(std::vector<unsigned char> &out) : out_(out) {}
    void bits(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (used_ == 16) {  // the word is full (or none is open yet)
                if (open_)
                    flush();
                place_ = out_.size();
                out_.push_back(0);
                out_.push_back(0);
                open_ = true;
                used_ = 0;
            }
            word_ |= ((value >> i) & 1u) << used_;
            ++used_;
        }
    }
    void bytes(const unsigned char *data, std::size_t count) { out_.insert(out_.end(), data, data + count); }
    void finish()
    {
        if (open_)
            flush();
        // The decoder loads one word ahead; two zero bytes behind the
        // last word keep that load inside the stream.
        out_.push_back(0);
        out_.push_back(0);
    }

private:
    void flush()
    {
        out_[place_] = static_cast<unsigned char>(word_);
        out_[place_ + 1] = static_cast<unsigned char>(word_ >> 8);
        word_ = 0;
    }
    std::vector<unsigned char> &out_;
    std::size_t place_ = 0;
    std::uint32_t word_ = 0;
    int used_ = 16;
    bool open_ = false;
};

// The chunks of a parse: a chunk ends where a step has no match, after
// m1_max_steps steps, or when its input passes chunk_size (then the step
// is split: its literal run ends the chunk, its match begins the next).
std::vector<std::vector<step>> split_chunks(const std::vector<step> &steps, std::size_t chunk_size)
{
    std::vector<std::vector<step>> chunks(1);
    std::size_t start = 0, pos = 0;
    for (const step &s : steps) {
        pos += s.run;
        std::vector<step> &chunk = chunks.back();
        bool const full = chunk.size() + 1 >= m1_max_steps || pos - start >= chunk_size;
        if (s.distance == 0) {
            chunk.push_back(s);
            chunks.emplace_back();
            start = pos;
            continue;
        }
        if (full) {
            chunk.push_back({s.run, 0, 0});
            chunks.emplace_back();
            start = pos;
            chunks.back().push_back({0, s.distance, s.length});
        } else {
            chunk.push_back(s);
        }
        pos += s.length;
    }
    if (chunks.back().empty())
        chunks.pop_back();
    // Only a chunk's last step may lack its match, and every chunk ends so.
    if (!chunks.empty() && chunks.back().back().distance != 0)
        chunks.back().push_back({0, 0, 0});
    return chunks;
}

std::array<std::array<std::uint64_t, 16>, 3> count_symbols(const std::vector<step> &chunk)
{
    std::array<std::array<std::uint64_t, 16>, 3> counts{};
    for (const step &s : chunk) {
        ++counts[0][static_cast<std::size_t>(value_symbol(s.run))];
        if (s.distance != 0) {
            ++counts[1][static_cast<std::size_t>(value_symbol(s.distance - 1))];
            ++counts[2][static_cast<std::size_t>(value_symbol(s.length - 2))];
        }
    }
    return counts;
}

// The cheapest parse of data under the tables of each chunk (a chunk
// covers chunk_size bytes of input): at[i] is the cost of a parse that
// starts a step at i, run[i] of one whose literal run ends at i.
// The candidates of a stretch of input, position after position.
struct candidate_list {
    std::vector<std::uint32_t> first;  // candidates of position i: first[i] .. first[i + 1]
    std::vector<match> matches;
};

// What a parse keeps for each position; kept between the passes and the
// segments of one input, so that its memory is taken once.
struct parse_state {
    struct choice {
        std::uint32_t length = 0, distance = 0;  // the match that reaches this position
    };
    std::vector<std::uint64_t> at, run;
    std::vector<std::uint32_t> run_length;
    std::vector<choice> via;
};

std::vector<step> parse_method1(std::size_t size, const std::vector<chunk_tables> &tables, std::size_t chunk_size,
                                const candidate_list &candidates, parse_state &state)
{
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max() / 4;
    state.at.assign(size + 1, none);
    state.run.assign(size + 1, none);
    state.run_length.assign(size + 1, 0);
    state.via.assign(size + 1, {});
    std::vector<std::uint64_t> &at = state.at, &run = state.run;
    std::vector<std::uint32_t> &run_length = state.run_length;
    std::vector<parse_state::choice> &via = state.via;
    using choice = parse_state::choice;
    at[0] = 0;
    // The price of each length up to 64 under each chunk's tables, looked
    // up in the innermost loop.
    std::vector<std::array<std::uint32_t, 63>> length_costs(tables.size());
    for (std::size_t k = 0; k < tables.size(); ++k)
        for (std::uint32_t length = 2; length <= 64; ++length)
            length_costs[k][length - 2] = tables[k].cost(2, length - 2);
    for (std::size_t i = 0; i <= size; ++i) {
        std::size_t const table_index = std::min(i / chunk_size, tables.size() - 1);
        const chunk_tables &t = tables[table_index];
        const std::array<std::uint32_t, 63> &length_cost = length_costs[table_index];
        // The literal run ending at i: none (a new run at a step start),
        // or the run ending at i - 1 one byte longer.
        if (at[i] != none) {
            run[i] = at[i] + t.cost(0, 0);
            run_length[i] = 0;
        }
        if (i > 0 && run[i - 1] != none) {
            std::uint32_t const r = run_length[i - 1];
            std::uint64_t const longer = run[i - 1] - t.cost(0, r) + t.cost(0, r + 1) + 8;
            if (longer < run[i]) {
                run[i] = longer;
                run_length[i] = r + 1;
            }
        }
        if (i == size || run[i] == none)
            break;
        std::uint32_t shorter = 1;
        for (std::uint32_t k = candidates.first[i]; k < candidates.first[i + 1]; ++k) {
            const match &m = candidates.matches[k];
            std::uint32_t const distance_cost = t.cost(1, m.distance - 1);
            // Every length up to 64 that the candidate gives, then only its
            // own; a longer match is taken whole.
            std::uint32_t const first = std::max<std::uint32_t>(shorter + 1, 2);
            std::uint32_t const last = m.length <= 64 ? m.length : 64;
            std::uint64_t const before = run[i] + distance_cost;
            for (std::uint32_t length = first; length <= last; ++length) {
                std::uint64_t const cost = before + length_cost[length - 2];
                if (cost < at[i + length]) {
                    at[i + length] = cost;
                    via[i + length] = {length, m.distance};
                }
            }
            if (m.length > 64) {
                std::uint64_t const cost = run[i] + distance_cost + t.cost(2, m.length - 2);
                if (cost < at[i + m.length]) {
                    at[i + m.length] = cost;
                    via[i + m.length] = {m.length, m.distance};
                }
            }
            shorter = m.length;
        }
    }
    // Back from the end: the last run, then match and run before each.
    std::vector<step> steps;
    std::size_t pos = size;
    std::uint32_t r = run_length[pos];
    steps.push_back({r, 0, 0});
    pos -= r;
    while (pos > 0) {
        choice const c = via[pos];
        pos -= c.length;
        std::uint32_t const before = run_length[pos];
        steps.push_back({before, c.distance, c.length});
        pos -= before;
    }
    std::reverse(steps.begin(), steps.end());
    // Runs longer than the longest one a step holds end a chunk there.
    std::vector<step> bounded;
    for (const step &s : steps) {
        std::uint32_t left = s.run;
        while (left > m1_max_run) {
            bounded.push_back({static_cast<std::uint32_t>(m1_max_run), 0, 0});
            left -= static_cast<std::uint32_t>(m1_max_run);
        }
        bounded.push_back({left, s.distance, s.length});
    }
    return bounded;
}

std::vector<unsigned char> encode_method1(const unsigned char *data, const std::vector<std::vector<step>> &chunks)
{
    std::vector<unsigned char> out;
    word_writer w(out);
    w.bits(0, 2);  // flags: not encrypted
    std::size_t pos = 0;
    for (const auto &chunk : chunks) {
        chunk_tables const t = chunk_tables::from(count_symbols(chunk));
        std::array<std::array<std::uint16_t, 16>, 3> codes{};
        for (std::size_t k = 0; k < 3; ++k) {
            codes[k] = canonical_codes(t.lengths[k]);
            int symbols = 16;
            while (symbols > 0 && t.lengths[k][static_cast<std::size_t>(symbols - 1)] == 0)
                --symbols;
            w.bits(static_cast<std::uint32_t>(symbols), 5);
            for (int s = 0; s < symbols; ++s)
                w.bits(t.lengths[k][static_cast<std::size_t>(s)], 4);
        }
        w.bits(static_cast<std::uint32_t>(chunk.size()), 16);
        auto put_value = [&](std::size_t table, std::uint32_t value) {
            int const s = value_symbol(value);
            w.bits(codes[table][static_cast<std::size_t>(s)], t.lengths[table][static_cast<std::size_t>(s)]);
            if (s >= 2)
                w.bits(value & ((1u << (s - 1)) - 1), s - 1);
        };
        for (const step &s : chunk) {
            put_value(0, s.run);
            w.bytes(data + pos, s.run);
            pos += s.run;
            if (s.distance != 0) {
                put_value(1, s.distance - 1);
                put_value(2, s.length - 2);
                pos += s.length;
            }
        }
    }
    w.finish();
    return out;
}

// Tells the progress, when there is someone to tell.
void tell(const RNCPROGRESS *progress, std::size_t done, std::size_t total)
{
    if (progress != nullptr)
        progress->tell(progress->context, done, total);
}

std::vector<unsigned char> pack_method1(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                        const RNCPROGRESS *progress)
{
    // Tables fitted to 16 KiB of input each. The input is parsed a segment
    // of whole chunks at a time, so that memory stays bounded; each segment
    // three times, each with the tables of the parse before.
    std::size_t const chunk_size = 16384;
    std::size_t const segment = std::max<std::size_t>(1, (std::size_t{1} << 20) / chunk_size) * chunk_size;
    match_finder finder(data, size, m1_window, m1_max_match, 64);
    std::vector<std::vector<step>> chunks;
    candidate_list candidates;
    parse_state state;
    std::vector<match> found;
    for (std::size_t start = 0; start < size || start == 0; start += segment) {
        std::size_t const length = std::min(segment, size - start);
        candidates.first.assign(1, 0);
        candidates.matches.clear();
        std::size_t skip_to = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (i < skip_to) {
                finder.insert(start + i);
            } else {
                finder.find(start + i, found);
                candidates.matches.insert(candidates.matches.end(), found.begin(), found.end());
                // Inside a long match the parse takes it whole: no need to
                // look for others before its end.
                if (!found.empty() && found.back().length > 256)
                    skip_to = i + found.back().length;
            }
            // Nothing reaches past the segment.
            for (std::size_t k = candidates.first.back(); k < candidates.matches.size(); ++k)
                candidates.matches[k].length = static_cast<std::uint32_t>(
                    std::min<std::size_t>(candidates.matches[k].length, length - i));
            candidates.first.push_back(static_cast<std::uint32_t>(candidates.matches.size()));
        }
        std::size_t const table_count = std::max<std::size_t>(1, (length + chunk_size - 1) / chunk_size);
        std::vector<chunk_tables> tables(table_count);
        for (auto &t : tables)
            for (auto &l : t.lengths)
                l.fill(4);  // a first guess: every symbol 4 bits
        std::vector<std::vector<step>> segment_chunks;
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<step> const steps = parse_method1(length, tables, chunk_size, candidates, state);
            segment_chunks = split_chunks(steps, chunk_size);
            // The tables of the chunks by the input they start in, for the
            // next parse.
            std::size_t pos = 0, c = 0;
            for (const auto &chunk : segment_chunks) {
                std::size_t const index = std::min(pos / chunk_size, table_count - 1);
                for (; c <= index; ++c)
                    tables[c] = chunk_tables::from(count_symbols(chunk));
                for (const step &st : chunk)
                    pos += st.run + st.length;
            }
        }
        chunks.insert(chunks.end(), segment_chunks.begin(), segment_chunks.end());
        tell(progress, start + length, size);
        if (size == 0)
            break;
    }
    chunk_count = chunks.size();
    return encode_method1(data, chunks);
}

// ---------------------------------------------------------------------------
// Method 2.

constexpr std::size_t m2_window = 4096;
constexpr std::size_t m2_max_match = 263;
constexpr std::size_t m2_chunk = 65536;  // output of a chunk

// Bits high first into single bytes, and bytes between them: a bit byte's
// place is taken when its first bit is written.
class byte_writer {
public:
    explicit byte_writer(std::vector<unsigned char> &out) : out_(out) {}
    void bit(unsigned value)
    {
        if (used_ == 8) {
            place_ = out_.size();
            out_.push_back(0);
            used_ = 0;
        }
        if (value != 0)
            out_[place_] = static_cast<unsigned char>(out_[place_] | (0x80u >> used_));
        ++used_;
    }
    void bits(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1u);
    }
    void byte(unsigned value) { out_.push_back(static_cast<unsigned char>(value)); }

private:
    std::vector<unsigned char> &out_;
    std::size_t place_ = 0;
    int used_ = 8;
};

std::uint32_t m2_high_cost(unsigned high)
{
    return high == 0 ? 1 : high == 1 ? 3 : high < 4 ? 4 : high < 8 ? 5 : 6;
}
std::uint32_t m2_offset_cost(std::size_t offset) { return m2_high_cost(static_cast<unsigned>((offset - 1) >> 8)) + 8; }

// The bits of a match's length code (lengths 3 to 263), its offset apart;
// a match of 2 bytes costs 11 with its offset byte, at offsets up to 256.
constexpr std::array<std::uint8_t, m2_max_match + 1> m2_length_code = [] {
    std::array<std::uint8_t, m2_max_match + 1> code{};
    for (std::size_t length = 3; length <= m2_max_match; ++length)
        code[length] = length <= 5 ? 4 : length <= 8 ? 5 : 12;
    return code;
}();

void put_m2_offset(byte_writer &w, std::size_t offset)
{
    unsigned const high = static_cast<unsigned>((offset - 1) >> 8);
    if (high == 0) {
        w.bit(0);
    } else if (high == 1) {
        w.bits(0b110, 3);
    } else if (high < 4) {
        w.bits(0b100, 3);
        w.bit(high - 2);
    } else if (high < 8) {
        w.bit(1);
        w.bit((high - 4) >> 1);
        w.bit(1);
        w.bit((high - 4) & 1);
        w.bit(1);
    } else {
        w.bit(1);
        w.bit((high - 8) >> 2);
        w.bit(1);
        w.bit(((high - 8) >> 1) & 1);
        w.bit(0);
        w.bit((high - 8) & 1);
    }
    w.byte(static_cast<unsigned>((offset - 1) & 0xFF));
}

// The cheapest parse of data[start, end) under the fixed codes; nothing
// reaches past end. Each choice is a literal (length 1, offset 0), a
// literal run (length 12..72, offset 0) or a match.
struct m2_choice {
    std::uint32_t length = 0, offset = 0;
};

std::vector<m2_choice> parse_method2(match_finder &finder, std::size_t start, std::size_t end)
{
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max() / 4;
    std::size_t const size = end - start;
    std::vector<std::uint64_t> cost(size + 1, none);
    std::vector<m2_choice> via(size + 1);
    cost[0] = 0;
    std::vector<match> candidates;
    for (std::size_t i = 0; i < size; ++i) {
        finder.find(start + i, candidates);
        if (cost[i] + 9 < cost[i + 1]) {
            cost[i + 1] = cost[i] + 9;
            via[i + 1] = {1, 0};
        }
        for (std::size_t run = 12; run <= 72 && i + run <= size; run += 4)
            if (cost[i] + 9 + 8 * run < cost[i + run]) {
                cost[i + run] = cost[i] + 9 + 8 * run;
                via[i + run] = {static_cast<std::uint32_t>(run), 0};
            }
        std::uint32_t shorter = 1;
        for (const match &m : candidates) {
            // What each length costs with this offset (0: it cannot be
            // coded), the offset's part taken once.
            bool const codable = m.distance <= m2_window;
            std::uint32_t const offset_cost = codable ? m2_offset_cost(m.distance) : 0;
            std::uint32_t const last = static_cast<std::uint32_t>(
                std::min<std::size_t>({m.length, size - i, m2_max_match}));
            for (std::uint32_t length = shorter + 1; length <= last; ++length) {
                std::uint32_t c = 0;
                if (length == 2)
                    c = m.distance <= 256 ? 11 : 0;
                else if (codable)
                    c = m2_length_code[length] + offset_cost;
                if (c != 0 && cost[i] + c < cost[i + length]) {
                    cost[i + length] = cost[i] + c;
                    via[i + length] = {length, m.distance};
                }
            }
            shorter = m.length;
        }
    }
    std::vector<m2_choice> path;
    for (std::size_t pos = size; pos > 0; pos -= via[pos].length)
        path.push_back(via[pos]);
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<unsigned char> pack_method2(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                        const RNCPROGRESS *progress)
{
    // A chunk for each 64 KiB of output; a chunk's matches may reach back
    // into the chunks before it.
    std::size_t const chunk = m2_chunk;
    std::vector<unsigned char> out;
    byte_writer w(out);
    w.bits(0, 2);
    match_finder finder(data, size, m2_window, m2_max_match, 48);
    chunk_count = 0;
    std::size_t pos = 0;
    do {
        std::size_t const end = std::min(size, pos + chunk);
        for (const m2_choice &c : parse_method2(finder, pos, end)) {
            if (c.offset == 0 && c.length == 1) {
                w.bit(0);
                w.byte(data[pos]);
            } else if (c.offset == 0) {
                w.bits(0b10111, 5);
                w.bits((c.length - 12) / 4, 4);
                for (std::size_t k = 0; k < c.length; ++k)
                    w.byte(data[pos + k]);
            } else if (c.length == 2) {
                w.bits(0b110, 3);
                w.byte(c.offset - 1);
            } else if (c.length == 3) {
                w.bits(0b1110, 4);
                put_m2_offset(w, c.offset);
            } else if (c.length <= 5) {
                w.bits(0b10, 2);
                w.bit(c.length - 4);
                w.bit(0);
                put_m2_offset(w, c.offset);
            } else if (c.length <= 8) {
                w.bits(0b10, 2);
                w.bit((c.length - 6) / 2);
                w.bit(1);
                w.bit((c.length - 6) % 2);
                put_m2_offset(w, c.offset);
            } else {
                w.bits(0b1111, 4);
                w.byte(c.length - 8);
                put_m2_offset(w, c.offset);
            }
            pos += c.length;
        }
        // The end of the chunk: 1111, a zero byte, then 1 for more or 0.
        w.bits(0b1111, 4);
        w.byte(0);
        w.bit(pos < size ? 1 : 0);
        ++chunk_count;
        tell(progress, pos, size);
    } while (pos < size);
    return out;
}

void put_be32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace

std::vector<unsigned char> rnc_pack(const unsigned char *data, std::size_t size, int method,
                                    const RNCPROGRESS *progress)
{
    if ((method != 1 && method != 2) || size > rnc_max_unpacked)
        return {};
    std::size_t chunks = 0;
    std::vector<unsigned char> const packed =
        method == 1 ? pack_method1(data, size, chunks, progress) : pack_method2(data, size, chunks, progress);
    // The one decoding of the packed bytes: the leeway they need, and what
    // they give, which must be the input.
    std::vector<unsigned char> check;
    long const leeway =
        rnc_measure_leeway(packed.data(), packed.size(), method, static_cast<std::uint32_t>(size), &check);
    if (leeway < 0 || check.size() != size || (size > 0 && std::memcmp(check.data(), data, size) != 0))
        return {};
    std::vector<unsigned char> stream(rnc_header_size);
    stream[0] = 'R';
    stream[1] = 'N';
    stream[2] = 'C';
    stream[3] = static_cast<unsigned char>(method);
    put_be32(&stream[4], static_cast<std::uint32_t>(size));
    put_be32(&stream[8], static_cast<std::uint32_t>(packed.size()));
    std::uint16_t const unpacked_crc = rnc_crc(data, size), packed_crc = rnc_crc(packed.data(), packed.size());
    stream[12] = static_cast<unsigned char>(unpacked_crc >> 8);
    stream[13] = static_cast<unsigned char>(unpacked_crc);
    stream[14] = static_cast<unsigned char>(packed_crc >> 8);
    stream[15] = static_cast<unsigned char>(packed_crc);
    stream[16] = static_cast<unsigned char>(std::min(leeway, 255L));
    stream[17] = static_cast<unsigned char>(chunks % 256);  // as the original packer stores it
    stream.insert(stream.end(), packed.begin(), packed.end());

    // The header read back as a decoder reads it.
    RNCHEADER header;
    if (rnc_read_header(stream.data(), stream.size(), header) != rnc_ok || header.unpacked_length != size ||
        header.packed_length != packed.size() || rnc_crc(stream.data() + rnc_header_size, packed.size()) != header.packed_crc)
        return {};
    return stream;
}
