// The match finder of both RNC packers and the candidates it gives: for
// each position, matches of growing length, each the nearest that gives
// its length, kept in slices that a parse may read while the search goes on.
#ifndef RNC_PACK_FINDER_H
#define RNC_PACK_FINDER_H

#include "fresh_pages.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace rnc_packing {

// ---------------------------------------------------------------------------
// Matches: the candidates at each position, with lengths that grow and, for
// each length, the nearest position that gives it.
//
// The nearest earlier position that shares a position's first two bytes is
// kept for each pair (by hash). The earlier positions of the window that
// share its first three bytes (by hash) are kept in one of two ways:
// - in a binary tree ordered by the bytes that follow them, the newest at
//   the root (so each subtree is older than its root). The search for a
//   position walks from the root towards where the position's bytes would
//   stand, and re-roots the tree at the position on the way: the nodes it
//   passes are the closest in order, and the first of them to reach each
//   length is the nearest that does. The walk ends at a leaf, after depth
//   nodes, or at a match of nice_length bytes, which replaces that node.
//   Method 1's wide window holds many positions a tree, which the walk
//   passes few of.
// - in a chain, newest first, walked until depth positions are passed or
//   one gives nice_length bytes; the first to reach each length is again
//   the nearest that does, and a position is inserted with two stores.
//   Method 2's window of 4 KiB holds few positions a chain.
// A match of nice_length bytes is then followed to its full length.

struct match {
    std::uint16_t length;    // at most 32769
    std::uint16_t distance;  // at most 32768
};

// Leaves the elements of a vector that it makes without a value
// uninitialised (the finder's links and the candidate lists, each element
// written before it is read), so that the memory is not cleared twice:
// once by the kernel for a fresh page, then by the vector. A block of 16
// KiB or more has its pages made at once (make_pages), as nearly all of
// it is written: the candidate lists' room left over is made too.
template <class T> struct uninitialised_allocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = uninitialised_allocator<U>;
    };
    uninitialised_allocator() noexcept = default;
    template <class U> uninitialised_allocator(const uninitialised_allocator<U> &) noexcept {}
    // Each element is written, so the block's pages are made at once.
    T *allocate(std::size_t count)
    {
        T *const block = std::allocator<T>::allocate(count);
        make_pages(block, count * sizeof(T));
        return block;
    }
    template <class U> void construct(U *place) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void *>(place)) U;
    }
    template <class U, class... Args> void construct(U *place, Args &&...args)
    {
        ::new (static_cast<void *>(place)) U(std::forward<Args>(args)...);
    }
};

class match_finder {
public:
    enum class kind { tree, chain };

    // window: the largest distance. Positions are kept in 32 bits, the
    // slots of the trees or chains no more than the input needs: one for
    // each position where the input is no longer than the window and one,
    // else a power of two above the window (so that a slot is reused only
    // once its position is out of reach). The heads start zeroed, 0
    // meaning none. depth: at most 254, so that a position's candidates
    // (one a node its walk passes, and one of two bytes) are counted in a
    // byte. A head for every positions_a_head positions in reach: fewer
    // heads are fewer fresh pages to clear, and more positions share one.
    match_finder(kind how, const unsigned char *data, std::size_t size, std::size_t window, std::size_t max_length,
                 std::size_t nice_length, int depth, std::size_t positions_a_head)
        : how_(how), data_(data), size_(size), window_(window), max_length_(max_length), nice_length_(nice_length),
          depth_(std::clamp(depth, 1, 254)),
          slot_mask_(size <= window + 1 ? ~std::size_t{0} : std::bit_ceil(window + 1) - 1),
          hash_bits_(std::clamp(static_cast<int>(std::bit_width(std::min(size, window) / positions_a_head)), 10, 16)),
          head3_(std::size_t{1} << hash_bits_, 0), head2_(std::size_t{1} << hash_bits_, 0),
          links_((how == kind::tree ? 2 : 1) *
                 (slot_mask_ == ~std::size_t{0} ? std::max<std::size_t>(size, 1) : slot_mask_ + 1))
    {
        chain_fast_ = how == kind::chain && nice_length_ >= 8 && static_cast<std::size_t>(depth_) <= nice_length_ &&
                      nice_length_ < max_length_;
    }

    // The most candidates find() gives a position: one of two bytes, then
    // ever longer ones, each a node or link that a walk passes.
    std::size_t most_candidates() const { return 1 + std::min<std::size_t>(static_cast<std::size_t>(depth_), nice_length_); }

    // The candidates at pos (after every earlier position was inserted)
    // written from out on, which has room for most_candidates(), none
    // longer than reaches end; then pos inserted. Returns where they end.
    match *find(std::size_t pos, std::size_t end, match *out)
    {
        match *const first = out;
        std::size_t const limit = std::min(max_length_, size_ - pos);
        std::size_t best = 1;
        keys const hashes = keys_of(pos);
        if (limit >= 2) {
            std::uint32_t const two = head2_[hashes.two];
            std::size_t const from = two - std::size_t{1};
            if (two != 0 && pos - from <= window_ && data_[from] == data_[pos] && data_[from + 1] == data_[pos + 1]) {
                best = common_length(data_ + from, data_ + pos, 2, limit);
                *out++ = {static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(pos - from)};
            }
        }
        if (how_ == kind::tree)
            out = walk_tree(pos, hashes, best, out);
        else
            out = walk_chain(pos, hashes, best, out);
        // A match as long as the walks compare, followed to its end.
        if (out != first && out[-1].length == nice_length_ && nice_length_ < limit) {
            match &longest = out[-1];
            longest.length = static_cast<std::uint16_t>(
                common_length(data_ + pos - longest.distance, data_ + pos, nice_length_, limit));
        }
        if (end - pos < limit)
            for (match *m = first; m != out; ++m)
                m->length = static_cast<std::uint16_t>(std::min<std::size_t>(m->length, end - pos));
        return out;
    }

    // As find(), for a chain whose walk compares eight bytes at once (a
    // nice length of 8 or more, no deeper than it), at a position whose
    // longest match ends before end: what find() asks at every position
    // is then known, and its tests left out. The pair's candidate is its
    // two bytes alone, taken without a branch: where the pair's position
    // agrees in a third byte, it is the newest position of those three
    // bytes, and the walk gives its full length, unless depth nodes of
    // other bytes come before it in the chain (method 2: 210 bytes more
    // on the corpus, for a pack in 0.98 of the time).
    bool finds_fast(std::size_t pos, std::size_t end) const { return pos < fast_below(end); }
    // The first position, searched up to end, where find_fast() may not be used.
    std::size_t fast_below(std::size_t end) const
    {
        std::size_t const last = std::min(end, size_);
        return chain_fast_ && last >= max_length_ + 8 ? last - max_length_ - 8 + 1 : 0;
    }
    match *find_fast(std::size_t pos, match *out)
    {
        keys const k = keys_of(pos);
        const unsigned char *const here = data_ + pos;
        std::uint32_t const two = head2_[k.two];
        std::size_t const from_two = two - std::size_t{1};
        bool const in_reach = (two != 0) & (pos - from_two <= window_);
        std::size_t const at = in_reach ? from_two : pos;
        bool const pair = in_reach & (load_2(data_ + at) == load_2(here));
        *out = {2, static_cast<std::uint16_t>(pos - at)};
        out += pair;
        std::size_t best = 1 + static_cast<std::size_t>(pair);
        // pos linked in, the next position's heads fetched.
        head2_[k.two] = static_cast<std::uint32_t>(pos + 1);
        keyed_ = pos + 1;
        keyed_keys_ = {key2(pos + 1), key3(pos + 1)};
        __builtin_prefetch(&head2_[keyed_keys_.two]);
        __builtin_prefetch(&head3_[keyed_keys_.three]);
        std::uint32_t &head = head3_[k.three];
        std::uint32_t node = head;
        head = static_cast<std::uint32_t>(pos + 1);
        links_[pos & slot_mask_] = node;
        // The oldest node in reach without a branch.
        std::size_t const nice = nice_length_;
        out = walk_eight(pos, node, pos + 1 - std::min(pos, window_), nice, best, out);
        if (best == nice) {  // (the last candidate's length, as walk_eight says)
            match &longest = out[-1];
            longest.length =
                static_cast<std::uint16_t>(common_length(data_ + pos - longest.distance, here, nice, max_length_));
        }
        return out;
    }

    // pos inserted, without its candidates.
    void insert(std::size_t pos)
    {
        keys const hashes = keys_of(pos);
        if (how_ == kind::tree)
            walk_tree(pos, hashes, 0, nullptr);
        else
            link(pos, hashes);
    }

private:
    // The hashes of a position's two and three bytes (0 where it has
    // fewer), each computed once: the position before computed them for
    // its prefetch.
    struct keys {
        std::uint32_t two, three;
    };
    keys keys_of(std::size_t pos) const
    {
        if (pos == keyed_)
            return keyed_keys_;
        return {pos + 2 <= size_ ? key2(pos) : 0, pos + 3 <= size_ ? key3(pos) : 0};
    }
    // pos at the head of its two bytes and of its three; the head of its
    // three bytes before it, or 0 where it has no three bytes.
    std::uint32_t link(std::size_t pos, keys k)
    {
        if (pos + 2 <= size_)
            head2_[k.two] = static_cast<std::uint32_t>(pos + 1);
        if (pos + 3 > size_)
            return 0;
        if (pos + 4 <= size_) {
            // The next position's heads, fetched while this one walks.
            keyed_ = pos + 1;
            keyed_keys_ = {key2(pos + 1), key3(pos + 1)};
            __builtin_prefetch(&head2_[keyed_keys_.two]);
            __builtin_prefetch(&head3_[keyed_keys_.three]);
        }
        std::uint32_t &head = head3_[k.three];
        std::uint32_t const before = head;
        head = static_cast<std::uint32_t>(pos + 1);
        if (how_ == kind::chain)
            links_[pos & slot_mask_] = before;
        return before;
    }

    match *walk_chain(std::size_t pos, keys k, std::size_t best, match *out)
    {
        std::uint32_t node = link(pos, k);
        std::size_t const nice = std::min(nice_length_, size_ - pos);
        const unsigned char *const here = data_ + pos;
        // The oldest node in reach, which also ends the walk at none (0).
        std::size_t const lowest = pos >= window_ ? pos - window_ + 1 : 1;
        if (nice >= 8 && static_cast<std::size_t>(depth_) <= nice_length_)
            return walk_eight(pos, node, lowest, nice, best, out);
        for (int steps = depth_; best < nice && node >= lowest && steps > 0; --steps) {
            std::size_t const from = static_cast<std::size_t>(node) - 1;
            const unsigned char *const there = data_ + from;
            // Only a candidate that agrees one byte past the best can beat it.
            if (there[best] == here[best]) {
                std::size_t const length = common_length(there, here, 0, nice);
                if (length > best) {
                    best = length;
                    *out++ = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - from)};
                }
            }
            node = links_[from & slot_mask_];
        }
        return out;
    }

    // A chain's walk from node on (nice at least 8, pos + nice within the
    // data, depth_ no more than nice_length_). Each node's first eight
    // bytes are compared at once, and the candidate kept or not without a
    // branch: which nodes beat the best is not to be guessed, and a wrong
    // guess costs more than the comparison. Only a node that agrees in all
    // eight is followed further. (A candidate is written at out before it
    // is known to beat the best: at most one a step, within the room.)
    // best ends as the longest candidate's length, or as given where the
    // walk writes none.
    [[gnu::always_inline]] match *walk_eight(std::size_t pos, std::uint32_t node, std::size_t lowest,
                                             std::size_t nice, std::size_t &best, match *out) const
    {
        const unsigned char *const data = data_, *const here = data_ + pos;
        const std::uint32_t *const links = links_.data();
        std::size_t const slot_mask = slot_mask_;
        std::uint64_t const eight = load_8(here);
        for (int steps = depth_; best < nice && node >= lowest && steps > 0; --steps) {
            std::size_t const from = static_cast<std::size_t>(node) - 1;
            const unsigned char *const there = data + from;
            std::uint64_t const difference = load_8(there) ^ eight;
            std::size_t const length = difference != 0 ? same_bytes(difference) : common_length(there, here, 8, nice);
            *out = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - from)};
            // 1 where length > best, by the borrow (both far below half the
            // range), so that the compiler makes no branch of it.
            std::size_t const better = (best - length) >> top_bit;
            out += better;
            best += (length - best) & (0 - better);
            node = links[from & slot_mask];
        }
        return out;
    }

    // out: nullptr for an insert.
    match *walk_tree(std::size_t pos, keys k, std::size_t best, match *out)
    {
        std::uint32_t node = link(pos, k);
        if (pos + 3 > size_)
            return out;
        std::size_t const limit = std::min(nice_length_, size_ - pos);
        // The new node's two subtrees, filled in as the walk passes nodes
        // below and above it in order. The finder's fields are read once,
        // so that the loop keeps them in registers.
        const unsigned char *const data = data_, *const here = data_ + pos;
        std::uint32_t *const tree = links_.data();
        std::size_t const slot_mask = slot_mask_, window = window_;
        std::uint32_t *below = &tree[2 * (pos & slot_mask)];
        std::uint32_t *above = below + 1;
        std::size_t below_length = 0, above_length = 0;  // bytes the nodes on each side share with pos
        // The oldest node in reach, which also ends the walk at none (0).
        std::size_t const lowest = pos >= window ? pos - window + 1 : 1;
        for (int steps = depth_;; --steps) {
            std::size_t const from = static_cast<std::size_t>(node) - 1;
            if (node < lowest || steps == 0) {
                *below = 0;
                *above = 0;
                return out;
            }
            std::uint32_t *const children = &tree[2 * (from & slot_mask)];
            const unsigned char *const there = data + from;
            std::size_t length = std::min(below_length, above_length);
            if (there[length] == here[length]) {
                length = common_length(there, here, length + 1, limit);
                if (length > best) {
                    best = length;
                    if (out != nullptr)
                        *out++ = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - from)};
                }
                if (length == limit) {
                    // As long as the tree compares: pos takes the node's place.
                    *below = children[0];
                    *above = children[1];
                    return out;
                }
            }
            if (there[length] < here[length]) {
                *below = node;
                below = children + 1;
                node = *below;
                below_length = length;
            } else {
                *above = node;
                above = children;
                node = *above;
                above_length = length;
            }
        }
    }

    // The hashes of the two and the three bytes at pos.
    std::uint32_t key2(std::size_t pos) const
    {
        std::uint32_t const v = static_cast<std::uint32_t>(data_[pos] | data_[pos + 1] << 8);
        return ((v + 1) * 2246822519u) >> (32 - hash_bits_);
    }
    std::uint32_t key3(std::size_t pos) const
    {
        std::uint32_t const v = static_cast<std::uint32_t>(data_[pos] | data_[pos + 1] << 8 | data_[pos + 2] << 16);
        return (v * 2654435761u) >> (32 - hash_bits_);
    }
    // Where a difference of two lengths (each far below half the range)
    // that went below zero shows it.
    static constexpr int top_bit = std::numeric_limits<std::size_t>::digits - 1;
    static std::uint16_t load_2(const unsigned char *bytes)
    {
        std::uint16_t value = 0;
        std::memcpy(&value, bytes, 2);
        return value;
    }
    static std::uint64_t load_8(const unsigned char *bytes)
    {
        std::uint64_t value = 0;
        std::memcpy(&value, bytes, 8);
        return value;
    }
    // The bytes two loads of eight agree in, from the first, by their XOR
    // (not zero).
    static std::size_t same_bytes(std::uint64_t difference)
    {
        int const same_bits = std::endian::native == std::endian::little ? std::countr_zero(difference)
                                                                         : std::countl_zero(difference);
        return static_cast<std::size_t>(same_bits) / 8;
    }
    // How far the bytes at a and at b agree, up to limit, knowing that they
    // agree up to start: eight bytes a step, the first difference found
    // from the XOR.
    static std::size_t common_length(const unsigned char *a_bytes, const unsigned char *b_bytes, std::size_t start,
                                     std::size_t limit)
    {
        std::size_t length = start;
        while (length + 8 <= limit) {
            std::uint64_t const difference = load_8(a_bytes + length) ^ load_8(b_bytes + length);
            if (difference != 0)
                return length + same_bytes(difference);
            length += 8;
        }
        while (length < limit && a_bytes[length] == b_bytes[length])
            ++length;
        return length;
    }

    kind how_;
    bool chain_fast_ = false;  // find_fast() may be used
    std::size_t keyed_ = ~std::size_t{0};  // the position whose keys are kept
    keys keyed_keys_{};
    const unsigned char *data_;
    std::size_t size_, window_, max_length_, nice_length_;
    int depth_;
    std::size_t slot_mask_;
    int hash_bits_;
    std::vector<std::uint32_t, uninitialised_allocator<std::uint32_t>> head3_, head2_;  // positions + 1, zeroed (0: none)
    // A tree's two subtrees or a chain's next node for each slot, positions
    // + 1: a slot's links are written when its position is inserted, and
    // only inserted positions are reached.
    std::vector<std::uint32_t, uninitialised_allocator<std::uint32_t>> links_;
};

// The candidates of a stretch of input, position after position, in
// slices of a fixed number of positions: a slice, once complete, is not
// touched again, so that a parse may follow a search still under way.
constexpr std::size_t slice_positions = 2048;
struct candidate_slice {
    // Of each position's candidates, which follow one another in matches;
    // written in place, each before it is read.
    std::vector<std::uint8_t, uninitialised_allocator<std::uint8_t>> count;
    std::vector<match, uninitialised_allocator<match>> matches;
};
struct candidate_list {
    std::vector<candidate_slice> slices;
};
inline std::size_t slices_for(std::size_t positions) { return std::max<std::size_t>(1, (positions + slice_positions - 1) / slice_positions); }

// Reads a list's candidates position after position from the first. Where
// the list is still being filled, ready(k) returns once slice k is complete.
class candidate_reader {
public:
    explicit candidate_reader(const candidate_list &list, std::function<void(std::size_t)> ready = {})
        : list_(list), ready_(std::move(ready))
    {
    }
    // The next position's candidates, count of them.
    const match *next(std::size_t &count)
    {
        if (left_ == 0)
            open_next_slice();
        --left_;
        count = *counts_++;
        const match *const found = matches_;
        matches_ += count;
        return found;
    }

private:
    void open_next_slice()
    {
        do {
            if (ready_)
                ready_(slice_);
            const candidate_slice &s = list_.slices[slice_++];
            counts_ = s.count.data();
            matches_ = s.matches.data();
            left_ = s.count.size();
        } while (left_ == 0);
    }
    const candidate_list &list_;
    std::function<void(std::size_t)> ready_;
    std::size_t slice_ = 0, left_ = 0;
    const std::uint8_t *counts_ = nullptr;
    const match *matches_ = nullptr;
};

// The candidates of data[start, start + length) as find_candidates gives
// them, position after position, each found as it is asked for: for a
// parse that follows the search on the same thread, without the lists.
// Of the positions inside a match longer than skip_after, the last is
// still searched: the parse may end the match a byte short and go on with
// a match from there.
class live_candidates {
public:
    live_candidates(match_finder &finder, std::size_t start, std::size_t length, std::size_t skip_after,
                    std::size_t inserted_tail)
        : finder_(finder), start_(start), end_(start + length), fast_below_(finder.fast_below(start + length)),
          skip_after_(skip_after), inserted_tail_(inserted_tail), found_(finder.most_candidates())
    {
    }
    // The next position's candidates, count of them, valid until the next call.
    const match *next(std::size_t &count)
    {
        std::size_t const i = at_++;
        if (i < skip_to_) {
            if (skip_to_ - i <= inserted_tail_)
                finder_.insert(start_ + i);
            count = 0;
            return found_.data();
        }
        match *const found = found_.data();
        match *const found_end = start_ + i < fast_below_ ? finder_.find_fast(start_ + i, found)
                                                          : finder_.find(start_ + i, end_, found);
        count = static_cast<std::size_t>(found_end - found);
        if (skip_after_ != 0 && count > 0 && found_end[-1].length > skip_after_)
            skip_to_ = i + found_end[-1].length - 1;
        return found;
    }

private:
    match_finder &finder_;
    std::size_t start_, end_, fast_below_, skip_after_, inserted_tail_;
    std::size_t at_ = 0, skip_to_ = 0;  // positions from start
    std::vector<match, uninitialised_allocator<match>> found_;
};

// The candidates of data[start, start + length), none reaching past its
// end; complete(k) is told as each slice k is. Inside a match longer than
// skip_after (0: never), the positions are not searched, as a parse takes
// such a match whole; only the last inserted_tail of them are inserted,
// for the searches after them (what the ones before hold is found through
// the match's source).
void find_candidates(match_finder &finder, std::size_t start, std::size_t length, std::size_t skip_after,
                     std::size_t inserted_tail, candidate_list &candidates,
                     const std::function<void(std::size_t)> &complete = {});

}  // namespace rnc_packing

#endif
