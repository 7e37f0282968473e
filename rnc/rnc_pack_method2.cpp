// RNC method 2's packer: the input parsed optimally for the fixed codes,
// a chunk at a time (chunks found and parsed side by side), and its writer.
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
// Method 2.

constexpr std::size_t m2_window = 4096;
constexpr std::size_t m2_max_match = 263;
constexpr std::size_t m2_chunk = 65536;  // input of a chunk
// The finder's: matches followed to their end from this length on, the
// candidates a position's walk passes at the most, and the longest match
// whose positions are all still searched (each is still inserted, and a
// longer one's last position searched). The walk compares each node as
// far as it agrees, up to 262 (its eight-byte steps want a nice length
// below the longest match): 26 KB fewer bytes on the corpus than stopping
// at 32, in the same time. With that, 14 and 17 rather than 15 and 20 give
// 7 KB fewer bytes than before in 0.98 of the time (whole processes).
constexpr std::size_t m2_nice_length = m2_max_match - 1;
constexpr int m2_depth = 14;
constexpr std::size_t m2_searched_up_to = 17;
// The hardest level's: every position searched, the walks as deep as a
// position's count of candidates allows, matches compared to the longest.
constexpr std::size_t m2_best_nice_length = m2_max_match;
constexpr int m2_best_depth = 254;

// Bits high first into single bytes, and bytes between them: a bit byte's
// place is taken when its first bit is written.
class byte_writer {
public:
    // Writes behind what out holds; finish() gives out its length.
    explicit byte_writer(std::vector<unsigned char> &out) : out_(out), at_(out.size()) {}
    void bit(unsigned value) { bits(value, 1); }
    // The low count bits of value (count at most 16), high first, as many
    // at once as the open byte takes.
    void bits(unsigned value, int count)
    {
        while (count > 0) {
            if (used_ == 8) {
                room(1);
                place_ = at_++;  // zero, as all room is
                used_ = 0;
            }
            int const take = std::min(count, 8 - used_);
            unsigned const part = (value >> (count - take)) & ((1u << take) - 1);
            bytes_[place_] = static_cast<unsigned char>(bytes_[place_] | part << (8 - used_ - take));
            used_ += take;
            count -= take;
        }
    }
    void byte(unsigned value)
    {
        room(1);
        bytes_[at_++] = static_cast<unsigned char>(value);
    }
    void bytes(const unsigned char *data, std::size_t count)
    {
        room(count);
        std::memcpy(bytes_ + at_, data, count);
        at_ += count;
    }
    // Room for count bytes more made at once, as for what one job writes.
    void room(std::size_t count)
    {
        if (at_ + count > out_.size()) {
            out_.resize(std::max(at_ + count, std::min(out_.capacity(), at_ + count + 16384)));
            bytes_ = out_.data();
        }
    }
    void finish() { out_.resize(at_); }

private:
    std::vector<unsigned char> &out_;
    unsigned char *bytes_ = out_.data();
    std::size_t at_, place_ = 0;
    int used_ = 8;
};

constexpr std::uint32_t m2_high_cost(unsigned high)
{
    return high == 0 ? 1 : high == 1 ? 3 : high < 4 ? 4 : high < 8 ? 5 : 6;
}
// By the offset's high part, looked up in the parse.
constexpr std::array<std::uint8_t, m2_window / 256> m2_offset_bits = [] {
    std::array<std::uint8_t, m2_window / 256> bits{};
    for (unsigned high = 0; high < bits.size(); ++high)
        bits[high] = static_cast<std::uint8_t>(m2_high_cost(high) + 8);
    return bits;
}();
// offset: 1 to m2_window.
std::uint32_t m2_offset_cost(std::size_t offset) { return m2_offset_bits[(offset - 1) >> 8]; }

// The bits of a match's length code (lengths 3 to 263), its offset apart;
// a match of 2 bytes costs 11 with its offset byte, at offsets up to 256.
constexpr std::array<std::uint8_t, m2_max_match + 1> m2_length_code = [] {
    std::array<std::uint8_t, m2_max_match + 1> code{};
    for (std::size_t length = 3; length <= m2_max_match; ++length)
        code[length] = length <= 5 ? 4 : length <= 8 ? 5 : 12;
    return code;
}();

// The bits of an offset's high part, as one code: value, then count.
struct m2_bit_code {
    unsigned value;
    int count;
};
constexpr std::array<m2_bit_code, m2_window / 256> m2_offset_codes = [] {
    std::array<m2_bit_code, m2_window / 256> codes{};
    for (unsigned high = 0; high < codes.size(); ++high) {
        if (high == 0)
            codes[high] = {0b0, 1};
        else if (high == 1)
            codes[high] = {0b110, 3};
        else if (high < 4)
            codes[high] = {0b1000 | (high - 2), 4};
        else if (high < 8)  // 1 a 1 b 1
            codes[high] = {0b10101 | ((high - 4) >> 1) << 3 | ((high - 4) & 1) << 1, 5};
        else  // 1 a 1 b 0 c
            codes[high] = {0b101000 | ((high - 8) >> 2) << 4 | (((high - 8) >> 1) & 1) << 2 | ((high - 8) & 1), 6};
    }
    return codes;
}();

// A match's code (count bits of value, high first) followed by its offset:
// the high part's bits, then the low byte.
void put_m2_match(byte_writer &w, unsigned value, int count, std::size_t offset)
{
    m2_bit_code const high = m2_offset_codes[(offset - 1) >> 8];
    w.bits(value << high.count | high.value, count + high.count);
    w.byte(static_cast<unsigned>((offset - 1) & 0xFF));
}

// The cheapest parse of a piece of the input under the fixed codes, from
// its candidates; nothing reaches past its end. Each choice is a literal
// (length 1, offset 0), a literal run (length 12..72, offset 0) or a match.
struct m2_choice {
    std::uint32_t length = 0, offset = 0;
};
// A choice kept in 32 bits: its length, and its offset above.
constexpr m2_choice m2_choice_of(std::uint32_t kept) { return {kept & 0xFFFF, kept >> 16}; }

// The cheapest literal run (12 to 72 bytes, a multiple of 4 apart, each
// costing 9 + 8 * its length) that ends at a position, taken from the
// costs before it: 8 * end + 9 + the least key, cost[start] - 8 * start,
// of the 16 starts 12 to 72 bytes back. Most often no run can win: the
// least key of all starts so far, which is no more than theirs, already
// puts any run at or above the position's cost (where the input packs,
// keys fall as the parse goes, the newest lowest). Only elsewhere are the
// 16 starts looked at; of starts as cheap, the earlier (the longer run) is
// kept, as a parse that offers the runs from each start in turn keeps the
// first of equal costs.
class m2_run_window {
public:
    // The longest way back from a position that a run looks.
    static constexpr std::size_t reach = 72;
    // The run ending at end offered to it; every cost before end is final.
    // Called for each end in turn, from 0; cost_end is the cost of end,
    // with those of the reach positions before it behind it.
    void offer(std::uint32_t *cost_end, std::uint32_t &via_end, std::size_t end)
    {
        if (end < 12)
            return;
        std::size_t const newest = end - 12;
        least_ = std::min(least_, key(cost_end, end, newest));
        if (least_ + 9 >= key(cost_end, end, end))
            return;
        std::size_t const oldest = end >= reach ? end - reach : end % 4;
        // Each key with its start's number (0 to 15) in its low bits, so
        // that the least of them is the earliest of the cheapest starts,
        // found without a branch on the keys (which is mispredicted about
        // one time in four).
        std::size_t first = 0;
        if (end >= reach) {
            // All 16 starts: in 32 bits (a key is above -2^19 and below
            // 2^20 in a piece of at most 64 KiB), in four chains of four,
            // so that the minima do not wait on one another.
            const std::uint32_t *const at = cost_end - reach;
            auto keyed = [at, oldest](int number) {
                std::int32_t const start = static_cast<std::int32_t>(oldest) + 4 * number;
                return (static_cast<std::int32_t>(at[4 * number]) - 8 * start) * 32 + number;
            };
            std::int32_t m0 = keyed(0), m1 = keyed(1), m2 = keyed(2), m3 = keyed(3);
            for (int number = 4; number < 16; number += 4) {
                m0 = std::min(m0, keyed(number));
                m1 = std::min(m1, keyed(number + 1));
                m2 = std::min(m2, keyed(number + 2));
                m3 = std::min(m3, keyed(number + 3));
            }
            first = static_cast<std::size_t>(static_cast<std::uint32_t>(std::min(std::min(m0, m1), std::min(m2, m3))) & 31);
        } else {
            std::int64_t best = key(cost_end, end, oldest) * 32;
            std::int64_t number = 1;
            for (std::size_t start = oldest + 4; start <= newest; start += 4, ++number)
                best = std::min(best, key(cost_end, end, start) * 32 + number);
            first = static_cast<std::size_t>(static_cast<std::uint64_t>(best) & 31);
        }
        std::size_t const from = oldest + 4 * first;
        std::uint32_t const run = cost_end[-static_cast<std::ptrdiff_t>(end - from)] + 9 + 8 * static_cast<std::uint32_t>(end - from);
        if (run < *cost_end) {
            *cost_end = run;
            via_end = static_cast<std::uint32_t>(end - from);
        }
    }

private:
    static std::int64_t key(const std::uint32_t *cost_end, std::size_t end, std::size_t at)
    {
        return static_cast<std::int64_t>(cost_end[-static_cast<std::ptrdiff_t>(end - at)]) -
               8 * static_cast<std::int64_t>(at);
    }
    std::int64_t least_ = std::numeric_limits<std::int64_t>::max() / 2;
};

// The cheapest parse's choices, each kept at the position where it starts
// (m2_choice_of), from position 0 on: one 32-bit word a position of the
// piece, and the costs only in a stretch that slides along with the parse
// (what a position's choices reach ahead, and a run back), so that a
// piece touches little fresh memory.
using m2_path = std::vector<std::uint32_t, uninitialised_allocator<std::uint32_t>>;

template <class Reader> m2_path parse_method2(std::size_t size, Reader candidates)
{
    // Costs are bits of a piece (at most a chunk, 64 KiB), far inside 32 bits.
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max() / 2;
    // The costs of positions base to base + stretch: those up to reach
    // behind the position parsed and m2_max_match + 1 ahead of it. When
    // the end comes near, the stretch's last part is moved to its front.
    constexpr std::size_t behind = m2_run_window::reach, ahead = m2_max_match + 1;
    std::size_t const stretch = std::min<std::size_t>(size + 1, 4096);
    std::vector<std::uint32_t, uninitialised_allocator<std::uint32_t>> costs(stretch, none);
    std::size_t base = 0;
    // via: length | offset << 16 of the choice that ends at a position,
    // written where a cost is first set (every position is reached by a
    // literal), so that it needs no clearing.
    m2_path via_of(size + 1);
    std::uint32_t *const via = via_of.data();
    costs[0] = 0;
    m2_run_window runs;
    for (std::size_t i = 0; i < size; ++i) {
        if (i + ahead >= base + stretch && base + stretch < size + 1) {
            std::size_t const keep_from = i - std::min(i, behind);
            std::size_t const kept = base + stretch - keep_from;
            std::copy(costs.begin() + static_cast<std::ptrdiff_t>(keep_from - base), costs.end(), costs.begin());
            std::fill(costs.begin() + static_cast<std::ptrdiff_t>(kept), costs.end(), none);
            base = keep_from;
        }
        std::uint32_t *const cost_from = costs.data() + (i - base);
        std::uint32_t *const via_from = via + i;
        runs.offer(cost_from, via_from[0], i);
        std::uint32_t const here = cost_from[0];
        if (here + 9 < cost_from[1]) {
            cost_from[1] = here + 9;
            via_from[1] = 1;
        }
        std::uint32_t shorter = 1;
        std::size_t count = 0;
        const match *const found = candidates.next(count);
        for (const match *candidate = found; candidate != found + count; ++candidate) {
            const match &m = *candidate;
            // What each length costs with this offset, the offset's part
            // taken once: 2 bytes only from up to 256 back, 3 to 8 by
            // their own codes, 9 and more all alike (so that loop has no
            // branches, and the compiler takes several lengths a step).
            std::uint32_t const last = m.length;
            std::uint32_t length = shorter + 1;
            shorter = m.length;
            if (length == 2 && last >= 2) {
                if (m.distance <= 256 && here + 11 < cost_from[2]) {
                    cost_from[2] = here + 11;
                    via_from[2] = 2 | std::uint32_t{m.distance} << 16;
                }
                if (last == 2)  // (the pair's candidate, most often: nothing longer to offer)
                    continue;
                length = 3;
            }
            if (m.distance > m2_window)
                continue;
            std::uint32_t const offset_cost = m2_offset_cost(m.distance);
            std::uint32_t const tag = std::uint32_t{m.distance} << 16;
            for (; length <= last && length <= 8; ++length) {
                std::uint32_t const c = here + m2_length_code[length] + offset_cost;
                if (c < cost_from[length]) {
                    cost_from[length] = c;
                    via_from[length] = length | tag;
                }
            }
            std::uint32_t const long_cost = here + 12 + offset_cost;
            for (std::size_t n = length; n <= last; ++n) {
                bool const better = long_cost < cost_from[n];
                cost_from[n] = better ? long_cost : cost_from[n];
                via_from[n] = better ? (static_cast<std::uint32_t>(n) | tag) : via_from[n];
            }
        }
    }
    runs.offer(costs.data() + (size - base), via[size], size);
    // Back from the end, each choice moved to where it starts: the choice
    // that ends at pos, read before its start's own is overwritten.
    std::uint32_t choice = via[size];
    for (std::size_t pos = size; pos > 0;) {
        std::size_t const from = pos - (choice & 0xFFFF);
        std::uint32_t const before = from > 0 ? via[from] : 0;
        via[from] = choice;
        choice = before;
        pos = from;
    }
    return via_of;
}

void put_m2_choice(byte_writer &w, const unsigned char *data, const m2_choice &c)
{
    if (c.offset == 0 && c.length == 1) {
        w.bits(0, 1);
        w.byte(data[0]);
    } else if (c.offset == 0) {
        w.bits(0b10111 << 4 | (c.length - 12) / 4, 9);
        w.bytes(data, c.length);
    } else if (c.length == 2) {
        w.bits(0b110, 3);
        w.byte(c.offset - 1);
    } else if (c.length == 3) {
        put_m2_match(w, 0b1110, 4, c.offset);
    } else if (c.length <= 5) {  // 10, the length's bit, 0
        put_m2_match(w, 0b1000 | (c.length - 4) << 1, 4, c.offset);
    } else if (c.length <= 8) {  // 10, the length's two bits with 1 between
        put_m2_match(w, 0b10010 | ((c.length - 6) / 2) << 2 | (c.length - 6) % 2, 5, c.offset);
    } else {
        w.bits(0b1111, 4);
        w.byte(c.length - 8);
        m2_bit_code const high = m2_offset_codes[(c.offset - 1) >> 8];
        w.bits(high.value, high.count);
        w.byte(static_cast<unsigned>((c.offset - 1) & 0xFF));
    }
}

}  // namespace

std::vector<unsigned char> pack_method2(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                        const RNCPROGRESS *progress, bool threads, bool best)
{
    // A chunk for each 64 KiB of input; a chunk's matches may reach back
    // into the chunks before it, and nothing reaches past its end. Each
    // chunk is found and parsed on its own, side by side with the others
    // where there are cores for them. A chunk is not cut in pieces for a
    // second thread: on one core, or with every core busy, a second piece
    // is only more work (inserting the window before it, a finder of its
    // own, and the thread), and with two cores a second thread gave a
    // 32 KiB input a tenth off its time for a sixth more CPU time.
    std::size_t const chunk = m2_chunk;
    std::size_t const chunks = std::max<std::size_t>(1, (size + chunk - 1) / chunk);

    struct chunk_work {
        std::size_t length = 0;
        m2_path path;
        bool written = false;
        side_job job;
    };
    std::vector<chunk_work> work(chunks);
    for (std::size_t k = 0; k < work.size(); ++k)
        work[k].length = std::min(chunk, size - k * chunk);

    // The chunks written out in order, each ended, behind room for
    // the header.
    std::vector<unsigned char> out;
    out.reserve(packed_room(size));
    out.resize(rnc_header_size);
    byte_writer w(out);
    w.bits(0, 2);
    std::size_t pos = 0;
    auto write = [&](chunk_work &done) {
        std::size_t const end = pos + done.length;
        for (std::size_t at = 0; pos < end;) {
            m2_choice const choice = m2_choice_of(done.path[at]);
            put_m2_choice(w, data + pos, choice);
            pos += choice.length;
            at += choice.length;
        }
        done.path = {};
        // The end of the chunk: 1111, a zero byte, then 1 for more or 0.
        w.bits(0b1111, 4);
        w.byte(0);
        w.bit(pos < size ? 1 : 0);
    };
    // Each chunk's finder given the window before it first, the parse
    // asking for each position's candidates as it reaches it (kept in
    // lists first, they took an eighth more instructions): the chunks of a
    // round side by side, the last of them on this thread.
    std::vector<std::size_t> starts(work.size());
    for (std::size_t k = 1; k < work.size(); ++k)
        starts[k] = starts[k - 1] + work[k - 1].length;
    auto find_and_parse = [data, size, best, &work, &starts](std::size_t k) {
        chunk_work &p = work[k];
        std::size_t const start = starts[k];
        {
            match_finder finder(match_finder::kind::chain, data, size, m2_window, m2_max_match,
                                best ? m2_best_nice_length : m2_nice_length, best ? m2_best_depth : m2_depth, 1);
            for (std::size_t at = start - std::min(start, m2_window); at < start; ++at)
                finder.insert(at);
            p.path = parse_method2(p.length, live_candidates(finder, start, p.length, best ? 0 : m2_searched_up_to,
                                                                std::numeric_limits<std::size_t>::max()));
        }
    };
    // The first chunk of a round, which follows what is written, is
    // written by its own job as soon as it is parsed, into room made for it
    // here: its parse costs no more than literals (9 bits a byte), so that
    // its writing most often takes no memory.
    // Where this thread leaves on an exception, the jobs still at work are
    // waited for before what they use goes.
    struct jobs_ended {
        std::vector<chunk_work> &work;
        ~jobs_ended()
        {
            for (chunk_work &p : work)
                p.job.wait();
        }
    } end_jobs{work};
    std::size_t const side_by_side = threads && work.size() > 1 ? std::clamp<std::size_t>(usable_cores(), 1, 8) : 1;
    for (std::size_t first = 0; first < work.size(); first += side_by_side) {
        std::size_t const end = std::min(work.size(), first + side_by_side);
        w.room(work[first].length + work[first].length / 4 + 16);
        for (std::size_t k = first; k + 1 < end; ++k)
            work[k].job.start_or_do([&find_and_parse, &write, &work, k, first] {
                find_and_parse(k);
                if (k == first) {
                    write(work[k]);
                    work[k].written = true;
                }
            });
        find_and_parse(end - 1);
        for (std::size_t k = first; k < end; ++k) {
            work[k].job.finish();
            if (!work[k].written)
                write(work[k]);
        }
        tell(progress, pos, size);
    }
    w.finish();
    chunk_count = chunks;
    return out;
}

}  // namespace rnc_packing
