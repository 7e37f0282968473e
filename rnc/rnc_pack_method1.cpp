// RNC method 1's packer: chunks of the input, each parsed optimally for
// the code lengths of Huffman tables fitted to it (parsed again with the
// tables of the parse before), and its writer.
#include "rnc_pack_finder.h"
#include "rnc_pack_jobs.h"
#include "rnc_pack_methods.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

namespace rnc_packing {
namespace {

// ---------------------------------------------------------------------------
// Method 1.

constexpr std::size_t m1_window = 32768;      // distance value up to 32767, plus 1
constexpr std::size_t m1_max_match = 32769;   // length value up to 32767, plus 2
constexpr std::size_t m1_max_run = 32767;
constexpr std::size_t m1_max_steps = 65535;
constexpr std::size_t m1_chunk = 16384;  // input a chunk's tables are fitted to
constexpr std::size_t m1_one_parse_below = 65536;  // inputs parsed optimally once
constexpr std::size_t m1_two_chunks_from = 4096;  // inputs in two chunks at the least
constexpr std::size_t m1_side_thread_from = 65536;  // inputs parsed on a side thread, where there are cores
// The match finder's: matches as long as the tree compares (and the
// longest whose positions are all searched), and the positions inside a
// longer match that are still inserted, at its end. 24 rather than 32:
// 0.11 % more bytes on the corpus for 0.965 of the time in process, bytes
// that the hardest level wins back. (20 took a twentieth less time, but
// left the positions inside matches of 21 to 32 bytes unsearched: a text of
// lines of that length packed a seventh larger.)
constexpr std::size_t m1_nice_length = 24;
constexpr std::size_t m1_inserted_tail = 8;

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
    // The first guess from a greedy parse: its code lengths halfway to a
    // flat 4 bits, a symbol it did not use at 6. The greedy statistics
    // alone lead the optimal parses after them astray on text (3 % larger
    // than from a flat guess), the flat guess alone needs a third parse.
    chunk_tables toward_flat() const
    {
        chunk_tables t;
        for (std::size_t k = 0; k < 3; ++k)
            for (std::size_t s = 0; s < 16; ++s)
                t.lengths[k][s] = static_cast<std::uint8_t>(lengths[k][s] == 0 ? 6 : (lengths[k][s] + 5) / 2);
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

// What each value costs under a chunk's tables, by its symbol (the bit
// width of the value), for the parse. Widths past the tables' 16 symbols
// (literal runs longer than a step holds, which end chunks) are priced as
// ever longer codes.
struct chunk_prices {
    std::array<std::uint32_t, 33> run{}, distance{}, length{};
    std::array<std::uint32_t, 65> short_length{};  // by the match length itself, 2 to 64

    static chunk_prices of(const chunk_tables &t)
    {
        chunk_prices p;
        for (std::uint32_t s = 0; s < 33; ++s) {
            std::uint32_t const value = s == 0 ? 0 : std::uint32_t{1} << (s - 1);
            p.run[s] = s < 16 ? t.cost(0, value) : 16 + s;
            p.distance[s] = s < 16 ? t.cost(1, value) : 16 + s;
            p.length[s] = s < 16 ? t.cost(2, value) : 16 + s;
        }
        for (std::uint32_t length = 2; length <= 64; ++length)
            p.short_length[length] = p.length_price(length - 2);
        return p;
    }
    std::uint32_t distance_price(std::uint32_t value) const
    {
        return distance[static_cast<std::size_t>(std::bit_width(value))];
    }
    std::uint32_t length_price(std::uint32_t value) const { return length[static_cast<std::size_t>(std::bit_width(value))]; }
};

// Writes bits low first into 16-bit little-endian words and bytes between
// them, as the decoder reads them: a word's place is taken when its first
// bit is written, so literals written meanwhile follow the word.
class word_writer {
public:
    explicit word_writer(std::vector<unsigned char> &out) : out_(out) {}
    // The low count bits of value (count at most 16), as many at once as
    // the open word takes.
    void bits(std::uint32_t value, int count)
    {
        while (count > 0) {
            if (used_ == 16) {  // the word is full (or none is open yet)
                if (open_)
                    flush();
                place_ = out_.size();
                out_.push_back(0);
                out_.push_back(0);
                open_ = true;
                used_ = 0;
            }
            int const take = std::min(count, 16 - used_);
            word_ |= (value & ((1u << take) - 1)) << used_;
            used_ += take;
            value >>= take;
            count -= take;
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
std::vector<std::vector<step>> split_chunks(std::vector<step> steps, std::size_t chunk_size)
{
    // Most often the steps are one chunk already: only the last lacks its
    // match, there are not too many, and no more input than a chunk's.
    std::size_t input = 0;
    bool whole = !steps.empty() && steps.size() + 1 < m1_max_steps && steps.back().distance == 0;
    for (std::size_t k = 0; whole && k < steps.size(); ++k) {
        whole = k + 1 == steps.size() || steps[k].distance != 0;
        input += steps[k].run + steps[k].length;
    }
    if (whole && input <= chunk_size) {
        std::vector<std::vector<step>> one;
        one.push_back(std::move(steps));
        return one;
    }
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

// What a parse keeps for each position: at[i], the cost of a parse that
// starts a step at i; run_length[i], the literal run of the cheapest parse
// whose run ends at i; via[i], the match that reaches i. Kept between the
// passes of a chunk, so that its memory is taken once. Costs are bits of a
// chunk's input (16 KiB), well inside 32 bits, and runs inside 16; the
// match that reaches a position is its length and distance in one word, so
// that the innermost loop updates two arrays of the same shape.
struct parse_state {
    std::vector<std::uint32_t> at, via;
    std::vector<std::uint16_t> run_length;
};
static_assert(m1_chunk <= 0xFFFF);

constexpr std::uint32_t via_word(std::uint32_t length, std::uint32_t distance) { return length | distance << 16; }
constexpr std::uint32_t via_length(std::uint32_t word) { return word & 0xFFFF; }
constexpr std::uint32_t via_distance(std::uint32_t word) { return word >> 16; }
static_assert(m1_max_match <= 0xFFFF && m1_window <= 0xFFFF);

// Runs longer than the longest one a step holds end a chunk there.
std::vector<step> bounded_runs(std::vector<step> steps)
{
    if (std::none_of(steps.begin(), steps.end(), [](const step &s) { return s.run > m1_max_run; }))
        return steps;
    std::vector<step> bounded;
    bounded.reserve(steps.size());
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

// The cheapest parse of a chunk's input under the tables, from its
// candidates (none reaching past its end).
std::vector<step> parse_method1(std::size_t size, const chunk_tables &tables, candidate_reader candidates,
                                parse_state &state)
{
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max() / 2;
    state.at.assign(size + 1, none);
    state.run_length.assign(size + 1, 0);
    state.via.assign(size + 1, 0);
    std::uint32_t *const at = state.at.data(), *const via = state.via.data();
    std::uint16_t *const run_length = state.run_length.data();
    std::uint32_t run = none, run_before = none;  // of the literal runs ending at i and at i - 1
    at[0] = 0;
    // The prices by symbol, and of each length up to 64, looked up in the
    // innermost loops.
    chunk_prices const prices = chunk_prices::of(tables);
    const chunk_prices *const p = &prices;
    // The length of the run ending at i - 1 and its bit width are kept
    // here rather than read back (a run one byte longer is one bit wider
    // where its length becomes a power of two). Every position after the
    // first is reached by a run from the one before: at the first,
    // run_before is none, which a run one byte longer does not undercut;
    // a position that no step reaches has none at, which that run does.
    std::uint32_t length_before = 0, width_before = 0;
    for (std::size_t i = 0;; ++i) {
        // The literal run ending at i: none (a new run at a step start),
        // or the run ending at i - 1 one byte longer.
        run = at[i] + p->run[0];
        std::uint32_t run_here = 0, width_here = 0;
        std::uint32_t const width = width_before + ((length_before & (length_before + 1)) == 0 ? 1 : 0);
        std::uint32_t const longer = run_before - p->run[width_before] + p->run[width] + 8;
        if (longer < run) {
            run = longer;
            run_here = length_before + 1;
            width_here = width;
            run_length[i] = static_cast<std::uint16_t>(run_here);
        }
        run_before = run;
        length_before = run_here;
        width_before = width_here;
        if (i == size)
            break;
        std::uint32_t shorter = 1;
        std::uint32_t *const at_from = at + i, *const via_from = via + i;
        std::size_t count = 0;
        const match *const found = candidates.next(count);
        for (const match *candidate = found; candidate != found + count; ++candidate) {
            const match &m = *candidate;
            std::uint32_t const before = run + p->distance_price(m.distance - 1);
            // Every length up to 64 that the candidate gives, then only its
            // own; a longer match is taken whole. Without branches, so that
            // the compiler can take several lengths a step.
            std::uint32_t const first = std::max<std::uint32_t>(shorter + 1, 2);
            std::uint32_t const last = m.length <= 64 ? m.length : 64;
            std::uint32_t const tag = via_word(0, m.distance);
            for (std::uint32_t length = first; length <= last; ++length) {
                std::uint32_t const cost = before + p->short_length[length];
                bool const better = cost < at_from[length];
                at_from[length] = better ? cost : at_from[length];
                via_from[length] = better ? (tag | length) : via_from[length];
            }
            if (m.length > 64) {
                std::uint32_t const cost = before + p->length_price(m.length - 2);
                if (cost < at_from[m.length]) {
                    at_from[m.length] = cost;
                    via_from[m.length] = via_word(m.length, m.distance);
                }
            }
            shorter = m.length;
        }
    }
    // Back from the end: the last run, then match and run before each;
    // counted first, so that the steps are stored in place, in order.
    std::size_t count = 1;
    for (std::size_t pos = size - run_length[size]; pos > 0; ++count) {
        pos -= via_length(via[pos]);
        pos -= run_length[pos];
    }
    std::vector<step> steps(count);
    std::size_t pos = size;
    std::uint32_t r = run_length[pos];
    steps[--count] = {r, 0, 0};
    pos -= r;
    while (pos > 0) {
        std::uint32_t const length = via_length(via[pos]), distance = via_distance(via[pos]);
        pos -= length;
        std::uint32_t const before = run_length[pos];
        steps[--count] = {before, distance, length};
        pos -= before;
    }
    return bounded_runs(std::move(steps));
}

// A parse that takes the longest candidate wherever there is one: the first
// guess at the tables (see chunk_tables::toward_flat), close enough that two
// optimal parses after it do about as well as three after a flat guess.
std::vector<step> parse_greedy(std::size_t size, candidate_reader candidates)
{
    std::vector<step> steps;
    steps.reserve(size / 2 + 1);  // a match is two bytes or more
    std::uint32_t run = 0;
    for (std::size_t i = 0; i < size;) {
        std::size_t count = 0;
        const match *const found = candidates.next(count);
        if (count > 0 && found[count - 1].length >= 2) {
            const match longest = found[count - 1];
            steps.push_back({run, longest.distance, longest.length});
            run = 0;
            for (std::size_t k = i + 1; k < i + longest.length; ++k)
                candidates.next(count);
            i += longest.length;
        } else {
            ++run;
            ++i;
        }
    }
    steps.push_back({run, 0, 0});
    return bounded_runs(std::move(steps));
}

// Writes the packed bytes of method 1 behind room for the header (see
// rnc_pack), a chunk at a time, in order.
class method1_writer {
public:
    method1_writer(const unsigned char *data, std::size_t size) : data_(data), w_(out_)
    {
        out_.reserve(packed_room(size));
        out_.resize(rnc_header_size);
        w_.bits(0, 2);  // flags: not encrypted
    }
    method1_writer(const method1_writer &) = delete;
    method1_writer &operator=(const method1_writer &) = delete;

    void chunk(const std::vector<step> &steps)
    {
        chunk_tables const t = chunk_tables::from(count_symbols(steps));
        std::array<std::array<std::uint16_t, 16>, 3> codes{};
        for (std::size_t k = 0; k < 3; ++k) {
            codes[k] = canonical_codes(t.lengths[k]);
            int symbols = 16;
            while (symbols > 0 && t.lengths[k][static_cast<std::size_t>(symbols - 1)] == 0)
                --symbols;
            w_.bits(static_cast<std::uint32_t>(symbols), 5);
            for (int s = 0; s < symbols; ++s)
                w_.bits(t.lengths[k][static_cast<std::size_t>(s)], 4);
        }
        w_.bits(static_cast<std::uint32_t>(steps.size()), 16);
        auto put_value = [&](std::size_t table, std::uint32_t value) {
            int const s = value_symbol(value);
            w_.bits(codes[table][static_cast<std::size_t>(s)], t.lengths[table][static_cast<std::size_t>(s)]);
            if (s >= 2)
                w_.bits(value & ((1u << (s - 1)) - 1), s - 1);
        };
        for (const step &s : steps) {
            put_value(0, s.run);
            w_.bytes(data_ + pos_, s.run);
            pos_ += s.run;
            if (s.distance != 0) {
                put_value(1, s.distance - 1);
                put_value(2, s.length - 2);
                pos_ += s.length;
            }
        }
        ++chunks_;
    }
    std::vector<unsigned char> finish(std::size_t &chunk_count)
    {
        w_.finish();
        chunk_count = chunks_;
        return std::move(out_);
    }

private:
    const unsigned char *data_;
    std::vector<unsigned char> out_;
    word_writer w_;
    std::size_t pos_ = 0, chunks_ = 0;
};

// The bits a chunk takes, its tables included, as method1_writer writes it.
std::uint64_t chunk_bits(const std::vector<step> &steps)
{
    chunk_tables const t = chunk_tables::from(count_symbols(steps));
    std::uint64_t bits = 16;  // the count of steps
    for (std::size_t k = 0; k < 3; ++k) {
        std::size_t symbols = 16;
        while (symbols > 0 && t.lengths[k][symbols - 1] == 0)
            --symbols;
        bits += 5 + 4 * symbols;
    }
    for (const step &s : steps) {
        bits += t.cost(0, s.run) + 8ull * s.run;
        if (s.distance != 0)
            bits += t.cost(1, s.distance - 1) + t.cost(2, s.length - 2);
    }
    return bits;
}

std::uint64_t chunks_bits(const std::vector<std::vector<step>> &chunks)
{
    std::uint64_t bits = 0;
    for (const std::vector<step> &chunk : chunks)
        bits += chunk_bits(chunk);
    return bits;
}

// The candidates of the positions the hardest level still needs, in the
// order they were found: each chunk layout tried takes its chunks'
// candidates from them, cut at the chunk's end, and those before every
// layout's next chunk are dropped now and then, so that the memory they
// take is bounded by the longest chunk's, whatever the input's length.
struct kept_candidates {
    std::size_t base = 0;                   // the position of first[0]
    std::vector<std::uint32_t> first{0};    // of each position's, in matches; one more at the end
    std::vector<match> matches;

    void add(const match *from, const match *to)
    {
        matches.insert(matches.end(), from, to);
        first.push_back(static_cast<std::uint32_t>(matches.size()));
    }
    // Those of the positions before pos forgotten.
    void drop_before(std::size_t pos)
    {
        std::size_t const gone = pos - base, gone_matches = first[gone];
        matches.erase(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(gone_matches));
        first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(gone));
        for (std::uint32_t &f : first)
            f -= static_cast<std::uint32_t>(gone_matches);
        base = pos;
    }
    // The candidates of data[start, start + length), none reaching past its end.
    candidate_list within(std::size_t start, std::size_t length) const
    {
        candidate_list list;
        list.slices.resize(slices_for(length));
        for (std::size_t k = 0; k < list.slices.size(); ++k) {
            candidate_slice &slice = list.slices[k];
            std::size_t const from = k * slice_positions, to = std::min(length, from + slice_positions);
            slice.count.resize(to - from);
            slice.matches.resize(0);
            for (std::size_t i = from; i < to; ++i) {
                std::size_t const left = length - i, at = start + i - base;
                std::size_t count = 0, before = 1;
                for (std::uint32_t m = first[at]; m != first[at + 1]; ++m) {
                    std::size_t const cut = std::min<std::size_t>(matches[m].length, left);
                    if (cut <= before)
                        continue;
                    slice.matches.push_back({static_cast<std::uint16_t>(cut), matches[m].distance});
                    before = cut;
                    ++count;
                }
                slice.count[i - from] = static_cast<std::uint8_t>(count);
            }
        }
        return list;
    }
};

// The hardest level: the finder walks as deep as it can and compares up to
// far longer matches, every position is searched; each chunk is parsed
// optimally again and again with the tables of its parse before for as
// long as it gets smaller (the smallest kept); and the input is cut into
// chunks of several lengths, the smallest stream kept. Each choice is made
// by the bits of the result, so that the stream is the same wherever it is
// made.
constexpr std::size_t m1_best_nice_length = 258;
constexpr int m1_best_depth = 254;
constexpr int m1_best_parses = 12;  // at the most, a chunk
// The chunk lengths tried: the input in equal chunks of at most this many
// bytes (a chunk's runs are kept in 16 bits).
constexpr std::array<std::size_t, 9> m1_best_chunks = {4096, 6144, 8192, 12288, 16384, 24576, 32768, 40960, 49152};

std::vector<std::vector<step>> parse_best(const candidate_list &found, std::size_t length, parse_state &state)
{
    std::vector<std::vector<step>> best;
    std::uint64_t best_bits = std::numeric_limits<std::uint64_t>::max();
    chunk_tables tables =
        chunk_tables::from(count_symbols(split_chunks(parse_greedy(length, candidate_reader(found)), 65535).front()))
            .toward_flat();
    for (int pass = 0; pass < m1_best_parses; ++pass) {
        std::vector<std::vector<step>> steps =
            split_chunks(parse_method1(length, tables, candidate_reader(found), state), 65535);
        std::uint64_t const bits = chunks_bits(steps);
        if (bits >= best_bits)
            break;
        tables = chunk_tables::from(count_symbols(steps.front()));
        best_bits = bits;
        best = std::move(steps);
    }
    return best;
}

// One pass of the hardest level over the input: its candidates found
// once, and each chunk of each layout (the input in equal chunks of
// chunk_inputs[t]) parsed as soon as its candidates are, and told to
// parsed(t, chunks) in order. done(pos) is told now and then.
void best_pass(const unsigned char *data, std::size_t size, const std::vector<std::size_t> &chunk_inputs,
               const std::function<void(std::size_t, std::vector<std::vector<step>> &&)> &parsed,
               const std::function<void(std::size_t)> &done)
{
    match_finder finder(match_finder::kind::tree, data, size, m1_window, m1_max_match, m1_best_nice_length,
                        m1_best_depth, 1);
    std::vector<match, uninitialised_allocator<match>> found(finder.most_candidates());
    kept_candidates kept;
    std::vector<std::size_t> next(chunk_inputs.size(), 0);  // each layout's next chunk
    parse_state state;
    auto parse_ready = [&](std::size_t found_to) {
        for (std::size_t t = 0; t < chunk_inputs.size(); ++t) {
            std::size_t const length = std::min(chunk_inputs[t], size - next[t]);
            if (next[t] + length == found_to && (length > 0 || next[t] == 0)) {
                parsed(t, parse_best(kept.within(next[t], length), length, state));
                next[t] += std::max<std::size_t>(length, 1);
            }
        }
    };
    if (size == 0)
        parse_ready(0);
    for (std::size_t pos = 0; pos < size; ++pos) {
        kept.add(found.data(), finder.find(pos, size, found.data()));
        parse_ready(pos + 1);
        if ((pos + 1) % 8192 == 0) {
            kept.drop_before(std::min(pos + 1, *std::min_element(next.begin(), next.end())));
            done(pos + 1);
        }
    }
}

std::vector<unsigned char> pack_method1_best(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                             const RNCPROGRESS *progress)
{
    // The chunk lengths tried, each once.
    std::vector<std::size_t> chunk_inputs;
    for (std::size_t most : m1_best_chunks) {
        std::size_t const n = std::max<std::size_t>(1, (size + most - 1) / most);
        std::size_t const input = std::max<std::size_t>(1, (size + n - 1) / n);
        if (std::find(chunk_inputs.begin(), chunk_inputs.end(), input) == chunk_inputs.end())
            chunk_inputs.push_back(input);
    }
    // The bits each layout takes, then the smallest layout parsed again
    // and written chunk by chunk: the steps of every layout are not kept.
    std::vector<std::uint64_t> bits(chunk_inputs.size(), 0);
    best_pass(
        data, size, chunk_inputs,
        [&bits](std::size_t t, std::vector<std::vector<step>> &&chunks) { bits[t] += chunks_bits(chunks); },
        [progress, size](std::size_t pos) { tell(progress, pos / 2, size); });
    std::size_t const smallest = static_cast<std::size_t>(std::min_element(bits.begin(), bits.end()) - bits.begin());
    method1_writer writer(data, size);
    best_pass(
        data, size, {chunk_inputs[smallest]},
        [&writer](std::size_t, std::vector<std::vector<step>> &&chunks) {
            for (const std::vector<step> &chunk : chunks)
                writer.chunk(chunk);
        },
        [progress, size](std::size_t pos) { tell(progress, size / 2 + pos / 2, size); });
    return writer.finish(chunk_count);
}

}  // namespace

std::vector<unsigned char> pack_method1(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                        const RNCPROGRESS *progress, bool threads, bool best)
{
    if (best)
        return pack_method1_best(data, size, chunk_count, progress);
    // Tables fitted to at most 16 KiB of input each: the input in chunks
    // of one length, two at the least from 4 KiB on. Each chunk's input is
    // parsed on its own (nothing reaches past its end), in segments of
    // four chunks: the first chunk of a segment greedily, then twice
    // optimally, each time with the tables of the parse before; each one
    // after it once, with the tables of the chunk before it, which are as
    // good a guess as its own first parses would give. An input under
    // 64 KiB is parsed optimally once: its second chunk's parse, which
    // follows the finder, waits for the first chunk's, and a second parse
    // held it back past the finder; and on one core, or with every core
    // busy, the second parse is a tenth of all the work (for 0.43 % more
    // bytes on the corpus, which the hardest level wins back and more).
    // From 64 KiB on, a segment is parsed on a thread of its own, each
    // chunk as soon as its matches are found, while this thread finds the
    // next chunk's. A smaller input is worked on this thread alone: with
    // two cores, a side thread gave inputs of 4 to 16 KiB nothing and took
    // a sixth more CPU time, those of 16 to 64 KiB a tenth off their time
    // for a seventh more; on one core, or with every core busy, it is only
    // more work. Which thread parses changes no byte.
    constexpr std::size_t segment_chunks = 4;
    std::size_t const chunk_total =
        size < m1_two_chunks_from ? 1 : std::max<std::size_t>(2, (size + m1_chunk - 1) / m1_chunk);
    std::size_t const chunk_input = std::max<std::size_t>(1, (size + chunk_total - 1) / chunk_total);
    std::size_t const segments = (chunk_total + segment_chunks - 1) / segment_chunks;

    struct segment_work {
        std::size_t first_chunk = 0;
        std::vector<candidate_list> candidates;  // a chunk each
        std::vector<std::vector<step>> chunks;  // parsed
        // How many slices of the candidate lists, one chunk after another,
        // are complete, told to the parse as they are.
        std::atomic<std::size_t> complete{0};
        std::atomic<bool> abandoned{false};  // no more will come: this thread left on an exception
        std::mutex complete_mutex;
        std::condition_variable more_complete;
        bool on_thread = false;
        side_job job;

        void one_more_complete()
        {
            {
                std::lock_guard<std::mutex> lock(complete_mutex);
                complete.fetch_add(1, std::memory_order_release);
            }
            more_complete.notify_one();
        }
        // Returns once count slices are complete; throws where they never
        // will be.
        void wait_for(std::size_t count)
        {
            auto const there = [&] {
                return complete.load(std::memory_order_acquire) >= count || abandoned.load(std::memory_order_acquire);
            };
            if (!there() && !(job.apart() && spin_until(there, short_spin))) {
                std::unique_lock<std::mutex> lock(complete_mutex);
                more_complete.wait(lock, there);
            }
            if (complete.load(std::memory_order_acquire) < count)
                throw abandoned_parse();
        }
        // The parse stopped, and waited for, where this thread leaves early.
        void abandon()
        {
            {
                std::lock_guard<std::mutex> lock(complete_mutex);
                abandoned.store(true, std::memory_order_release);
            }
            more_complete.notify_one();
            job.wait();
        }
    };
    auto chunk_length = [size, chunk_input](std::size_t chunk) { return std::min(chunk_input, size - chunk * chunk_input); };
    // A segment's first chunk is parsed once its candidates are all found
    // (its first parse is greedy), each one after it as they are found.
    auto parse_segment = [data_size = size, &chunk_length](segment_work &w) {
        parse_state state;
        chunk_tables tables;  // of the chunk before
        std::vector<std::vector<step>> parsed;
        std::size_t slices_before = 0;  // of the chunks before
        for (std::size_t j = 0; j < w.candidates.size(); ++j) {
            const candidate_list &found = w.candidates[j];
            std::size_t const length = chunk_length(w.first_chunk + j);
            std::vector<std::vector<step>> steps;
            if (j == 0) {
                w.wait_for(slices_for(length));
                steps = split_chunks(parse_greedy(length, candidate_reader(found)), m1_chunk);
                chunk_tables const guess = chunk_tables::from(count_symbols(steps.front())).toward_flat();
                steps = split_chunks(parse_method1(length, guess, candidate_reader(found), state), m1_chunk);
                // The tables of the parse before (of its first chunk: a
                // chunk ends early only for a run or a count of steps too
                // long).
                if (data_size >= m1_one_parse_below)
                    steps = split_chunks(parse_method1(length, chunk_tables::from(count_symbols(steps.front())),
                                                       candidate_reader(found), state),
                                         m1_chunk);
            } else {
                auto ready = [&w, slices_before](std::size_t k) { w.wait_for(slices_before + k + 1); };
                steps = split_chunks(parse_method1(length, tables, candidate_reader(found, ready), state), m1_chunk);
            }
            slices_before += slices_for(length);
            tables = chunk_tables::from(count_symbols(steps.back()));
            parsed.insert(parsed.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
        }
        w.chunks = std::move(parsed);
    };
    std::vector<segment_work> work(segments);
    // Where this thread leaves on an exception, the parses still waiting
    // for it are stopped and waited for before what they use goes.
    struct parses_stopped {
        std::vector<segment_work> &work;
        ~parses_stopped()
        {
            for (segment_work &w : work)
                w.abandon();
        }
    } stop_parses{work};

    // (The cores are looked up only where there is work to share.)
    std::size_t const side_by_side =
        chunk_total > 1 && size >= m1_side_thread_from ? std::clamp<std::size_t>(usable_cores(), 1, 8) : 1;
    std::optional<match_finder> finder(std::in_place, match_finder::kind::tree, data, size, m1_window, m1_max_match,
                                       m1_nice_length, 64, 2);
    for (std::size_t g = 0; g < segments; ++g) {
        if (g >= side_by_side) {
            // No more segments in memory than parses side by side.
            work[g - side_by_side].job.finish();
            work[g - side_by_side].candidates = {};
        }
        segment_work &w = work[g];
        w.first_chunk = g * segment_chunks;
        w.candidates.resize(std::min(segment_chunks, chunk_total - w.first_chunk));
        // The parse on a thread of its own from the first chunk's last
        // slice on, unless this is a last segment of one chunk.
        bool const side = threads && side_by_side > 1 && size >= m1_side_thread_from &&
                          (w.candidates.size() > 1 || g + 1 < segments);
        for (std::size_t j = 0; j < w.candidates.size(); ++j) {
            std::size_t const start = (w.first_chunk + j) * chunk_input, length = chunk_length(w.first_chunk + j);
            std::size_t const last_slice = slices_for(length) - 1;
            find_candidates(*finder, start, length, m1_nice_length, m1_inserted_tail, w.candidates[j],
                            [&](std::size_t k) {
                                w.one_more_complete();
                                if (j == 0 && k == last_slice && side)
                                    w.on_thread = w.job.start([&parse_segment, &w] { parse_segment(w); });
                            });
            tell(progress, start + length, size);
        }
        if (g + 1 == segments)
            finder.reset();  // its memory for the parses still to come
        if (!w.on_thread)
            parse_segment(w);
    }
    // Written here, in order, once all is parsed: written by the first
    // segment's own thread as it went, the chunks took 2 % longer in all.
    method1_writer writer(data, size);
    for (auto &w : work) {
        w.job.finish();
        w.candidates = {};
        for (const std::vector<step> &chunk : w.chunks)
            writer.chunk(chunk);
        w.chunks = {};
    }
    return writer.finish(chunk_count);
}

}  // namespace rnc_packing
