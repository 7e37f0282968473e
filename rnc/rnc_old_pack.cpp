// The old method 1's packer. The codes are fixed, so the parse is all
// there is to choose: the cheapest in bits, found by working out for every
// position the fewest bits that reach it, over windows of the data.
//
// The decoder writes the output from its end backwards, so the data is
// parsed reversed, where it is plain LZ77: a step is a literal run (0 to
// 1038 bytes; the first of the stream not empty) and then, unless the data
// is complete, a match. A match of 2 reaches 1 to 576 bytes back; one of 3
// to 1033 bytes reaches 1 back, or from its own length to 4382 more.
#include "rnc_kinds.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>

namespace {

constexpr std::size_t max_run = 1038, max_count = 1033, far_d = 4383;
constexpr std::size_t window = far_d + max_count - 1;  // the farthest a match reaches
constexpr std::size_t near_two = 576;                  // the farthest a match of 2 reaches
// Positions parsed at once; the parse of one window ends where a match
// ends, and the next starts there.
constexpr std::size_t block = std::size_t{1} << 18;
// A match this long is taken as it is, with no search inside it.
constexpr std::size_t nice_length = 1033;
constexpr int chain_depth = 256;

constexpr std::uint64_t infinite = std::numeric_limits<std::uint64_t>::max() / 4;

unsigned run_bits(std::size_t run)
{
    if (run == 0)
        return 1;
    if (run == 1)
        return 2;
    if (run <= 4)
        return 4;
    if (run <= 7)
        return 6;
    if (run <= 14)
        return 9;
    return 19;
}

unsigned count_bits(std::size_t count)
{
    if (count == 2)
        return 1;
    if (count == 3)
        return 2;
    if (count <= 5)
        return 4;
    if (count <= 9)
        return 6;
    return 14;
}

// The distance code's d of a match, and its bits.
std::size_t distance_code(std::size_t count, std::size_t distance)
{
    return distance == 1 ? 0 : distance - count + 1;
}
unsigned distance_bits(std::size_t count, std::size_t d)
{
    if (count == 2)
        return d < 64 ? 7 : 10;
    if (d < 32)
        return 7;
    return d < 288 ? 9 : 14;
}

// Whether a match of count bytes can be from distance back.
bool reachable(std::size_t count, std::size_t distance)
{
    if (distance == 1)
        return true;
    if (count == 2)
        return distance <= near_two;
    return distance >= count && distance - count + 1 <= far_d;
}

struct step {
    std::size_t run;       // literal bytes, from where the last match ended
    std::size_t count;     // the match after them (0: none, the end)
    std::size_t distance;
};

// Bits high first into bytes in the order the decoder reads them, the
// literal bytes between: the first byte read (the anchor) holds the first
// `first` bits and the marker below them.
struct backward_writer {
    std::vector<unsigned char> events;  // in the order the decoder fetches them
    std::size_t slot = 0;
    int free = 0;
    int shift = 0;

    explicit backward_writer(int first)
    {
        events.push_back(static_cast<unsigned char>(0x80u >> first));
        slot = 0;
        free = first;
        shift = 8 - first;
    }
    void bit(unsigned b)
    {
        if (free == 0) {
            slot = events.size();
            events.push_back(0);
            free = 8;
            shift = 0;
        }
        --free;
        events[slot] = static_cast<unsigned char>(events[slot] | (b & 1u) << (free + shift));
    }
    void bits(unsigned value, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            bit(value >> i);
    }
    void literal(unsigned char byte) { events.push_back(byte); }
};

void put_run(backward_writer &w, std::size_t run)
{
    if (run == 0)
        return w.bit(0);
    if (run == 1)
        return w.bits(2, 2);
    w.bits(3, 2);
    if (run <= 4)
        return w.bits(static_cast<unsigned>(run - 2), 2);
    w.bits(3, 2);
    if (run <= 7)
        return w.bits(static_cast<unsigned>(run - 5), 2);
    w.bits(3, 2);
    if (run <= 14)
        return w.bits(static_cast<unsigned>(run - 8), 3);
    w.bits(7, 3);
    w.bits(static_cast<unsigned>(run - 15), 10);
}

void put_match(backward_writer &w, std::size_t count, std::size_t distance)
{
    if (count == 2)
        w.bit(0);
    else if (count == 3)
        w.bits(2, 2);
    else if (count <= 5)
        w.bits(static_cast<unsigned>(0xC | (count - 4)), 4);
    else if (count <= 9)
        w.bits(static_cast<unsigned>(0x38 | (count - 6)), 6);
    else
        w.bits(static_cast<unsigned>(0x3C00 | (count - 10)), 14);
    std::size_t const d = distance_code(count, distance);
    if (count == 2) {
        if (d < 64)
            w.bits(static_cast<unsigned>(d), 7);
        else
            w.bits(static_cast<unsigned>(0x200 | (d - 64)), 10);
    } else if (d < 32) {
        w.bits(static_cast<unsigned>(0x40 | d), 7);
    } else if (d < 288) {
        w.bits(static_cast<unsigned>(d - 32), 9);
    } else {
        w.bits(static_cast<unsigned>(0x3000 | (d - 288)), 14);
    }
}

// Matches of the reversed data: chains of positions with the same next 3
// bytes, over the window only, and the last place of each pair of bytes.
class match_finder {
public:
    explicit match_finder(const std::vector<unsigned char> &data) : data_(data), last_pair_(1 << 16, none) {}

    void insert(std::size_t at)
    {
        if (at + 1 < data_.size()) {
            pair_before_ = last_pair_[pair(at)];
            last_pair_[pair(at)] = at;
        } else {
            pair_before_ = none;
        }
        if (at + 2 < data_.size()) {
            std::size_t const h = hash(at);
            chain_[at & (chain_size - 1)] = head_[h];
            head_[h] = at;
        }
    }

    // Each (distance, length) found at `at` (just inserted), nearest first.
    template <class Take>
    void find(std::size_t at, Take take) const
    {
        std::size_t const most = std::min(max_count, data_.size() - at);
        if (most < 2)
            return;
        if (at >= 1) {
            std::size_t const length = common(at, 1, most);
            if (length >= 2 && !take(1, length))
                return;
        }
        if (pair_before_ != none && at - pair_before_ <= near_two && at - pair_before_ > 1) {
            std::size_t const length = common(at, at - pair_before_, most);
            if (length >= 2 && !take(at - pair_before_, length))
                return;
        }
        if (most < 3)
            return;
        std::size_t candidate = chain_[at & (chain_size - 1)];
        for (int depth = 0; depth < chain_depth && candidate != none && at - candidate <= window; ++depth) {
            std::size_t const distance = at - candidate;
            if (distance > 1 && data_[candidate + 2] == data_[at + 2]) {
                std::size_t const length = common(at, distance, most);
                if (length >= 3 && !take(distance, length))
                    return;
            }
            std::size_t const next = chain_[candidate & (chain_size - 1)];
            if (next == none || next >= candidate)
                break;
            candidate = next;
        }
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t chain_size = 8192;  // more than the window
    static constexpr int hash_bits = 15;

    std::size_t pair(std::size_t at) const { return std::size_t{data_[at]} << 8 | data_[at + 1]; }
    std::size_t hash(std::size_t at) const
    {
        std::uint32_t const v = std::uint32_t{data_[at]} << 16 | std::uint32_t{data_[at + 1]} << 8 | data_[at + 2];
        return (v * 2654435761u) >> (32 - hash_bits);
    }
public:
    // How far the bytes at `at` match those distance back (at most most).
    std::size_t common(std::size_t at, std::size_t distance, std::size_t most) const
    {
        std::size_t n = 0;
        while (n < most && data_[at + n] == data_[at + n - distance])
            ++n;
        return n;
    }

private:
    const std::vector<unsigned char> &data_;
    std::vector<std::size_t> head_ = std::vector<std::size_t>(std::size_t{1} << hash_bits, none);
    std::vector<std::size_t> chain_ = std::vector<std::size_t>(chain_size, none);
    std::vector<std::size_t> last_pair_;
    std::size_t pair_before_ = none;
};

// The cheapest steps for reversed data, window by window; false when some
// stretch cannot be reached (more than 1038 bytes with no match).
bool parse(const std::vector<unsigned char> &data, std::vector<step> &steps)
{
    std::size_t const size = data.size();
    match_finder finder(data);
    std::size_t inserted = 0;
    std::size_t start = 0;
    // Per position of a window: the fewest bits that reach it with a
    // match ending there (reach), or with a literal run ending there
    // (run_reach), and how.
    std::vector<std::uint64_t> reach, run_reach;
    std::vector<std::uint32_t> run_from, match_from;
    std::vector<std::uint16_t> match_count, match_distance;
    while (true) {
        // Matches start before end; the last window takes what is left.
        std::size_t const end = size - start <= block + max_count ? size : start + block;
        std::size_t const last = std::min(size, end + max_count);  // and end by last
        std::size_t const span = last - start + 1;
        reach.assign(span, infinite);
        run_reach.assign(span, infinite);
        run_from.assign(span, 0);
        match_from.assign(span, 0);
        match_count.assign(span, 0);
        match_distance.assign(span, 0);
        reach[0] = 0;
        // The long runs (15 to 1038): the least of reach[k] - 8k over a
        // sliding range of k, kept in a queue of rising values.
        std::deque<std::size_t> queue;
        auto value = [&reach](std::size_t k) { return static_cast<std::int64_t>(reach[k]) - 8 * static_cast<std::int64_t>(k); };
        std::size_t skip_to = 0;
        for (std::size_t i = 0; i < span; ++i) {
            std::size_t const at = start + i;
            // Runs ending at i, by the classes of their codes.
            if (i >= 15) {
                std::size_t const k = i - 15;
                if (reach[k] < infinite) {
                    while (!queue.empty() && value(queue.back()) >= value(k))
                        queue.pop_back();
                    queue.push_back(k);
                }
            }
            while (!queue.empty() && queue.front() + max_run < i)
                queue.pop_front();
            std::uint64_t best = infinite;
            std::size_t best_from = 0;
            if (!queue.empty()) {
                std::size_t const k = queue.front();
                best = reach[k] + 19 + 8 * (i - k);
                best_from = k;
            }
            for (std::size_t run = 0; run < 15 && run <= i; ++run) {
                std::size_t const k = i - run;
                if (reach[k] >= infinite || (run == 0 && at == 0))  // the first run holds a byte
                    continue;
                std::uint64_t const bits = reach[k] + run_bits(run) + 8 * run;
                if (bits < best) {
                    best = bits;
                    best_from = k;
                }
            }
            run_reach[i] = best;
            run_from[i] = static_cast<std::uint32_t>(best_from);
            if (at >= end || at >= size)
                continue;
            for (; inserted <= at; ++inserted)
                finder.insert(inserted);
            if (best >= infinite || at < skip_to)
                continue;
            // Matches from here: for each length, the nearest distance
            // that reaches it is the cheapest.
            std::size_t covered = 1;
            finder.find(at, [&](std::size_t distance, std::size_t length) {
                auto relax = [&](std::size_t count, std::size_t from_back) {
                    if (!reachable(count, from_back))
                        return;
                    std::uint64_t const bits =
                        best + count_bits(count) + distance_bits(count, distance_code(count, from_back));
                    std::size_t const to = i + count;
                    if (bits < reach[to]) {
                        reach[to] = bits;
                        match_from[to] = static_cast<std::uint32_t>(i);
                        match_count[to] = static_cast<std::uint16_t>(count);
                        match_distance[to] = static_cast<std::uint16_t>(from_back);
                    }
                };
                std::size_t top = distance == 1 ? length : std::min(length, std::max<std::size_t>(distance, 2));
                if (length >= nice_length && top < nice_length) {
                    // Data of a short period: a match longer than its
                    // distance cannot be coded, but one from a multiple of
                    // the period as far back as a match is long may be.
                    std::size_t const far = max_count / distance * distance;
                    if (far > distance && far <= at) {
                        std::size_t const reach_far = std::min(finder.common(at, far, std::min(max_count, size - at)), far);
                        if (reach_far >= nice_length) {
                            relax(reach_far, far);
                            skip_to = at + reach_far;
                            return false;
                        }
                    }
                }
                if (top >= nice_length) {  // long enough to take whole, and skip
                    relax(top, distance);
                    skip_to = at + top;
                    return false;
                }
                for (std::size_t count = covered + 1; count <= top; ++count)
                    relax(count, distance);
                covered = std::max(covered, top);
                // Data that repeats itself this far has its match; the
                // rest of the chain would only cost time.
                return length < nice_length;
            });
        }
        // Where this window's parse ends: the data's end after a last
        // run, or a match's end past the window's, reached cheaply.
        std::size_t stop = span - 1;
        bool const final_window = end == size;
        if (final_window) {
            if (run_reach[span - 1] >= infinite)
                return false;
        } else {
            std::uint64_t best = infinite;
            for (std::size_t i = end - start; i < span; ++i)
                if (reach[i] < infinite && reach[i] + 4 * (span - 1 - i) < best) {
                    best = reach[i] + 4 * (span - 1 - i);
                    stop = i;
                }
            // Bytes with nothing to match across the window's end: it ends
            // at the last match before them instead.
            for (std::size_t i = end - start; best >= infinite && i-- > 1;)
                if (reach[i] < infinite) {
                    best = reach[i];
                    stop = i;
                }
            if (best >= infinite)
                return false;
        }
        // The steps back from there.
        std::vector<step> window_steps;
        std::size_t i = stop;
        std::size_t run = 0;
        if (final_window) {
            std::size_t const k = run_from[i];
            window_steps.push_back({i - k, 0, 0});
            i = k;
        }
        while (i > 0) {
            std::size_t const from = match_from[i];
            std::size_t const count = match_count[i], distance = match_distance[i];
            std::size_t const k = run_from[from];
            run = from - k;
            window_steps.push_back({run, count, distance});
            i = k;
        }
        steps.insert(steps.end(), window_steps.rbegin(), window_steps.rend());
        if (final_window)
            return true;
        start += stop;
    }
}

}  // namespace

std::vector<unsigned char> rnc_pack_old(const unsigned char *data, std::size_t size)
{
    if (size == 0 || size > rnc_max_unpacked)
        return {};
    std::vector<unsigned char> reversed(data, data + size);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<step> steps;
    if (!parse(reversed, steps))
        return {};
    // The bits in all, so that the anchor byte can take what is over a
    // whole number of bytes.
    std::uint64_t total = 0;
    for (const step &s : steps) {
        total += run_bits(s.run);
        if (s.count != 0)
            total += count_bits(s.count) + distance_bits(s.count, distance_code(s.count, s.distance));
    }
    backward_writer w(static_cast<int>(total % 8));
    std::size_t at = 0;
    for (const step &s : steps) {
        put_run(w, s.run);
        for (std::size_t i = 0; i < s.run; ++i)
            w.literal(reversed[at + i]);
        at += s.run;
        if (s.count != 0) {
            put_match(w, s.count, s.distance);
            at += s.count;
        }
    }
    if (at != size || w.free != 0 || w.events.size() > 0xFFFFFFFFu)
        return {};
    std::vector<unsigned char> stream(rnc_old_header_size + w.events.size());
    auto put32 = [&stream](std::size_t where, std::size_t value) {
        for (int i = 0; i < 4; ++i)
            stream[where + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
    };
    stream[0] = 'R';
    stream[1] = 'N';
    stream[2] = 'C';
    stream[3] = 1;
    put32(4, size);
    put32(8, w.events.size());
    std::reverse_copy(w.events.begin(), w.events.end(), stream.begin() + rnc_old_header_size);
    // Decoded again before it is given out.
    RNCHEADER header;
    std::vector<unsigned char> check;
    if (!rnc_old_stream_at(stream.data(), stream.size(), 0, header) ||
        rnc_old_unpack(stream.data(), stream.size(), 0, header, check) != rnc_ok ||
        !std::equal(check.begin(), check.end(), data, data + size))
        return {};
    return stream;
}
