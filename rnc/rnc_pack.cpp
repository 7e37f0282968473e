// RNC ProPack packers. Both parse the input optimally for the cost of
// their codes: method 1 with the code lengths of Huffman tables fitted to
// each chunk (parsed again with the tables of the parse before), method 2
// with its fixed codes. Every stream made is decoded again and compared
// with the input before it is returned.
#include "rnc.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <optional>
#include <exception>
#include <functional>
#include <iterator>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>

namespace {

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
// once by the kernel for a fresh page, then by the vector; room that is
// never written is then never touched.
template <class T> struct uninitialised_allocator : std::allocator<T> {
    uninitialised_allocator() noexcept = default;
    template <class U> uninitialised_allocator(const uninitialised_allocator<U> &) noexcept {}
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
          head3_(std::size_t{1} << hash_bits_), head2_(std::size_t{1} << hash_bits_),
          links_((how == kind::tree ? 2 : 1) *
                 (slot_mask_ == ~std::size_t{0} ? std::max<std::size_t>(size, 1) : slot_mask_ + 1))
    {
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
        for (int steps = depth_; best < nice && node != 0 && steps > 0; --steps) {
            std::size_t const from = static_cast<std::size_t>(node) - 1;
            if (pos - from > window_)
                break;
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
        for (int steps = depth_;; --steps) {
            std::size_t const from = static_cast<std::size_t>(node) - 1;
            if (node == 0 || pos - from > window || steps == 0) {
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
    // How far the bytes at a and at b agree, up to limit, knowing that they
    // agree up to start: eight bytes a step, the first difference found
    // from the XOR.
    static std::size_t common_length(const unsigned char *a_bytes, const unsigned char *b_bytes, std::size_t start,
                                     std::size_t limit)
    {
        std::size_t length = start;
        while (length + 8 <= limit) {
            std::uint64_t a = 0, b = 0;
            std::memcpy(&a, a_bytes + length, 8);
            std::memcpy(&b, b_bytes + length, 8);
            if (a != b) {
                std::uint64_t const difference = a ^ b;
                int const same_bits = std::endian::native == std::endian::little ? std::countr_zero(difference)
                                                                                 : std::countl_zero(difference);
                return length + static_cast<std::size_t>(same_bits) / 8;
            }
            length += 8;
        }
        while (length < limit && a_bytes[length] == b_bytes[length])
            ++length;
        return length;
    }

    kind how_;
    std::size_t keyed_ = ~std::size_t{0};  // the position whose keys are kept
    keys keyed_keys_{};
    const unsigned char *data_;
    std::size_t size_, window_, max_length_, nice_length_;
    int depth_;
    std::size_t slot_mask_;
    int hash_bits_;
    std::vector<std::uint32_t> head3_, head2_;  // positions + 1, zeroed (0: none)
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
std::size_t slices_for(std::size_t positions) { return std::max<std::size_t>(1, (positions + slice_positions - 1) / slice_positions); }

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

// The candidates of data[start, start + length), none reaching past its
// end; complete(k) is told as each slice k is. Inside a match longer than
// skip_after (0: never), the positions are not searched, as a parse takes
// such a match whole; only the last inserted_tail of them are inserted,
// for the searches after them (what the ones before hold is found through
// the match's source).
void find_candidates(match_finder &finder, std::size_t start, std::size_t length, std::size_t skip_after,
                     std::size_t inserted_tail, candidate_list &candidates,
                     const std::function<void(std::size_t)> &complete = {})
{
    candidates.slices.resize(slices_for(length));
    std::size_t skip_to = 0;
    for (std::size_t k = 0; k < candidates.slices.size(); ++k) {
        candidate_slice &slice = candidates.slices[k];
        std::size_t const from = k * slice_positions, to = std::min(length, from + slice_positions);
        std::size_t const room = finder.most_candidates();
        slice.count.resize(to - from);
        slice.matches.resize(2 * (to - from) + room);  // about two a position on the corpus
        std::size_t used = 0;
        for (std::size_t i = from; i < to; ++i) {
            std::size_t count = 0;
            if (i < skip_to) {
                if (skip_to - i <= inserted_tail)
                    finder.insert(start + i);
            } else {
                if (used + room > slice.matches.size())
                    slice.matches.resize(2 * slice.matches.size());
                match *const found = slice.matches.data() + used;
                match *const found_end = finder.find(start + i, start + length, found);
                count = static_cast<std::size_t>(found_end - found);
                used += count;
                if (skip_after != 0 && count > 0 && found_end[-1].length > skip_after)
                    skip_to = i + found_end[-1].length;
            }
            slice.count[i - from] = static_cast<std::uint8_t>(count);
        }
        slice.matches.resize(used);
        if (complete)
            complete(k);
    }
}

// Spins until ready() for at most the given time, and says whether it
// came: here a thread that sleeps takes tens of microseconds to wake, far
// longer than most waits for a thread's work take.
template <class Ready> bool spin_until(Ready ready, std::chrono::microseconds most)
{
    auto const until = std::chrono::steady_clock::now() + most;
    for (unsigned turn = 1;; ++turn) {
        if (ready())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (turn % 64 == 0 && std::chrono::steady_clock::now() > until)
            return false;
    }
}

// Thrown to a parse that waits for candidates that will not come.
struct abandoned_parse {};

// Work on a thread of its own, while the caller goes on: the work's
// results do not depend on where it is done.
//
// On Linux the thread is made with a small stack (its work keeps its data
// on the heap), so that a tight limit on address space still leaves room
// for it, and on the cores this process may use other than the caller's:
// a new thread starts on its maker's core, and is not moved to an idle one
// within the millisecond or so that its work takes here, so that it would
// only take turns with its maker.
class side_job {
public:
    side_job() = default;
    side_job(const side_job &) = delete;
    side_job &operator=(const side_job &) = delete;
    ~side_job() { join(); }

    // False, with nothing done, where no thread can be started (the page's
    // WebAssembly has none).
    bool start(std::function<void()> work)
    {
        work_ = std::move(work);
#if defined(__linux__)
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return false;
        pthread_attr_setstacksize(&attributes, std::size_t{1} << 20);
        cpu_set_t set;
        int const here = sched_getcpu();
        bool const elsewhere = here >= 0 && sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1 &&
                               CPU_ISSET(here, &set);
        if (elsewhere) {
            CPU_CLR(here, &set);
            pthread_attr_setaffinity_np(&attributes, sizeof set, &set);
        }
        running_ = pthread_create(&thread_, &attributes, &side_job::run, this) == 0;
        pthread_attr_destroy(&attributes);
#else
        try {
            thread_ = std::thread([this] { run(this); });
            running_ = true;
        } catch (const std::system_error &) {
            running_ = false;
        }
#endif
        return running_;
    }
    // Waits for the thread to end, whatever its work threw (for a caller
    // that is itself leaving on an exception).
    void wait() { join(); }
    // The work on a thread of its own, or at once on this one.
    void start_or_do(std::function<void()> work)
    {
        if (!start(std::move(work)))
            work_();
    }
    // Waits for the work; what it threw is thrown here. The thread itself
    // is joined later, by then most often gone.
    void finish()
    {
        if (!running_)
            return;
        if (!spin_until([this] { return done_.load(std::memory_order_acquire); }, std::chrono::milliseconds(2)))
            join();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    static void *run(void *job)
    {
        side_job &self = *static_cast<side_job *>(job);
        try {
            self.work_();
        } catch (...) {
            self.failure_ = std::current_exception();
        }
        self.done_.store(true, std::memory_order_release);
        return nullptr;
    }
    void join()
    {
        if (!running_)
            return;
#if defined(__linux__)
        pthread_join(thread_, nullptr);
#else
        thread_.join();
#endif
        running_ = false;
    }

    std::function<void()> work_;
#if defined(__linux__)
    pthread_t thread_{};
#else
    std::thread thread_;
#endif
    bool running_ = false;
    std::atomic<bool> done_{false};
    std::exception_ptr failure_;
};

// The cores this process may run on: how many jobs are worth running side
// by side (the work and its results are the same for any number).
std::size_t usable_cores()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// ---------------------------------------------------------------------------
// Method 1.

constexpr std::size_t m1_window = 32768;      // distance value up to 32767, plus 1
constexpr std::size_t m1_max_match = 32769;   // length value up to 32767, plus 2
constexpr std::size_t m1_max_run = 32767;
constexpr std::size_t m1_max_steps = 65535;
constexpr std::size_t m1_chunk = 16384;  // input a chunk's tables are fitted to
constexpr std::size_t m1_one_parse_below = 16384;  // inputs parsed optimally once
constexpr std::size_t m1_two_chunks_from = 4096;  // inputs in two chunks at the least
// The match finder's: matches as long as the tree compares (and the
// longest whose positions are all searched), and the positions inside a
// longer match that are still inserted, at its end.
constexpr std::size_t m1_nice_length = 32;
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

// The room a stream of size input bytes is given at once: the header and
// as many bytes again, with some over for the codes (a stream that needs
// more grows). The packed bytes then do not move as they grow, and room
// that is never written to takes no memory.
std::size_t packed_room(std::size_t size) { return rnc_header_size + size + size / 8 + 64; }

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

// Tells the progress, when there is someone to tell.
void tell(const RNCPROGRESS *progress, std::size_t done, std::size_t total)
{
    if (progress != nullptr)
        progress->tell(progress->context, done, total);
}

std::vector<unsigned char> pack_method1(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                        const RNCPROGRESS *progress, bool threads)
{
    // Tables fitted to at most 16 KiB of input each: the input in chunks
    // of one length, two at the least from 4 KiB on. Each chunk's input is
    // parsed on its own (nothing reaches past its end), in segments of
    // four chunks: the first chunk of a segment greedily, then twice
    // optimally, each time with the tables of the parse before; each one
    // after it once, with the tables of the chunk before it, which are as
    // good a guess as its own first parses would give. An input under
    // 16 KiB is parsed optimally once: its second chunk's parse, which
    // follows the finder, waits for the first chunk's, and a second parse
    // held it back past the finder (5 % of the time of such inputs, for
    // 52 KB on the whole corpus of 112 MB). A segment is parsed on a
    // thread of its own, each chunk as soon as its matches are found,
    // while this thread finds the next chunk's; an input of one chunk is
    // worked on this thread alone, its work too short for a thread to
    // gain what it costs.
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
            if (!spin_until(there, std::chrono::microseconds(200))) {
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

    std::size_t const side_by_side = std::clamp<std::size_t>(usable_cores(), 1, 8);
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
        bool const side = threads && (w.candidates.size() > 1 || g + 1 < segments);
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

// ---------------------------------------------------------------------------
// Method 2.

constexpr std::size_t m2_window = 4096;
constexpr std::size_t m2_max_match = 263;
constexpr std::size_t m2_chunk = 65536;  // input of a chunk
constexpr std::size_t m2_two_pieces_from = 4096;
constexpr std::size_t m2_first_piece_extra = 1024;
// The finder's: matches followed to their end from this length on, the
// candidates a position's walk passes at the most, and the longest match
// whose positions are all still searched (each is still inserted).
constexpr std::size_t m2_nice_length = 32;
constexpr int m2_depth = 20;
constexpr std::size_t m2_searched_up_to = 24;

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

// The cheapest literal run (12 to 72 bytes, a multiple of 4 apart, each
// costing 9 + 8 * its length) that ends at a position, taken from the
// costs before it: 8 * end + 9 + the least cost[start] - 8 * start over the
// starts 12 to 72 bytes back. The starts a multiple of 4 apart stand in a
// queue of their own (one for each remainder), the least at its front; a
// start that a later one undercuts never comes out of its queue again, so
// each position costs a few steps, not a step for each of the 16 lengths.
// Of starts as cheap, the earlier (the longer run) is kept, as a parse that
// offers the runs from each start in turn keeps the first of equal costs.
class m2_run_window {
public:
    // The run ending at end offered to it; every cost before end is final.
    void offer(std::uint32_t *cost, std::uint32_t *via, std::size_t end)
    {
        if (end < 12)
            return;
        queue &q = queues_[end % 4];
        std::uint32_t const start = static_cast<std::uint32_t>(end - 12);  // the newest start in reach
        std::int32_t const value = static_cast<std::int32_t>(cost[start]) - 8 * static_cast<std::int32_t>(start);
        if (q.tail != q.head && q.ring[q.head & 15].start + 72 < end)
            ++q.head;  // one start a call leaves reach, as one comes in
        while (q.tail != q.head && q.ring[(q.tail - 1) & 15].key > value)
            --q.tail;
        q.ring[q.tail++ & 15] = {start, value};
        queued const best = q.ring[q.head & 15];
        // Without a branch: whether the run wins is as good as random.
        std::uint32_t const c = static_cast<std::uint32_t>(8 * static_cast<std::int32_t>(end) + 9 + best.key);
        bool const better = c < cost[end];
        cost[end] = better ? c : cost[end];
        via[end] = better ? static_cast<std::uint32_t>(end - best.start) : via[end];
    }

private:
    struct queued {
        std::uint32_t start;
        std::int32_t key;  // cost[start] - 8 * start, final once it is queued
    };
    struct queue {  // at most 16 starts, in a ring of 16
        std::array<queued, 16> ring{};
        std::uint32_t head = 0, tail = 0;
    };
    std::array<queue, 4> queues_{};
};

std::vector<m2_choice> parse_method2(std::size_t size, candidate_reader candidates)
{
    // Costs are bits of a piece (at most a chunk, 64 KiB), far inside 32 bits.
    constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max() / 2;
    std::vector<std::uint32_t> cost_of(size + 1, none), via_of(size + 1, 0);  // via: length | offset << 16
    std::uint32_t *const cost = cost_of.data(), *const via = via_of.data();
    cost[0] = 0;
    m2_run_window runs;
    for (std::size_t i = 0; i < size; ++i) {
        runs.offer(cost, via, i);
        std::uint32_t const here = cost[i];
        if (here + 9 < cost[i + 1]) {
            cost[i + 1] = here + 9;
            via[i + 1] = 1;
        }
        std::uint32_t shorter = 1;
        std::uint32_t *const cost_from = cost + i, *const via_from = via + i;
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
    runs.offer(cost, via, size);
    // Back from the end, counted first so that the choices are stored in
    // place, in order.
    std::size_t count = 0;
    for (std::size_t pos = size; pos > 0; ++count)
        pos -= via[pos] & 0xFFFF;
    std::vector<m2_choice> path(count);
    for (std::size_t pos = size; pos > 0;) {
        m2_choice const c{via[pos] & 0xFFFF, via[pos] >> 16};
        path[--count] = c;
        pos -= c.length;
    }
    return path;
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

std::vector<unsigned char> pack_method2(const unsigned char *data, std::size_t size, std::size_t &chunk_count,
                                        const RNCPROGRESS *progress, bool threads)
{
    // A chunk for each 64 KiB of input; a chunk's matches may reach back
    // into the chunks before it. Each chunk is parsed in pieces of its
    // own (nothing reaches past a piece's end), found and parsed side by
    // side: a chunk a piece, and an input of one chunk from 4 KiB on in two
    // pieces, the first longer by what it costs the second to insert the
    // window before it. Below that the work is too short for a second
    // thread to gain what it costs, and the input is one piece.
    std::size_t const chunk = m2_chunk;
    std::size_t const chunks = std::max<std::size_t>(1, (size + chunk - 1) / chunk);

    struct piece_work {
        std::size_t length = 0;
        bool ends_chunk = false;
        candidate_list candidates;
        std::vector<m2_choice> choices;
        bool written = false;
        side_job job;
    };
    std::vector<std::size_t> lengths;  // of the pieces, a chunk's last marked by ends
    std::vector<bool> ends;
    if (chunks == 1 && size >= m2_two_pieces_from) {
        std::size_t const first = std::min(size - 1, (size + m2_first_piece_extra) / 2);
        lengths = {first, size - first};
        ends = {false, true};
    } else {
        for (std::size_t c = 0; c < chunks; ++c) {
            lengths.push_back(std::min(chunk, size - c * chunk));
            ends.push_back(true);
        }
    }
    std::vector<piece_work> work(lengths.size());
    for (std::size_t k = 0; k < work.size(); ++k) {
        work[k].length = lengths[k];
        work[k].ends_chunk = ends[k];
    }

    // The pieces written out in order, each chunk ended, behind room for
    // the header.
    std::vector<unsigned char> out;
    out.reserve(packed_room(size));
    out.resize(rnc_header_size);
    byte_writer w(out);
    w.bits(0, 2);
    std::size_t pos = 0;
    auto write = [&](piece_work &done) {
        for (const m2_choice &choice : done.choices) {
            put_m2_choice(w, data + pos, choice);
            pos += choice.length;
        }
        done.choices = {};
        if (done.ends_chunk) {
            // The end of the chunk: 1111, a zero byte, then 1 for more or 0.
            w.bits(0b1111, 4);
            w.byte(0);
            w.bit(pos < size ? 1 : 0);
        }
    };
    // Each piece found and parsed on its own, its finder given the window
    // before it first: the pieces of a round side by side, the last of
    // them on this thread.
    std::vector<std::size_t> starts(work.size());
    for (std::size_t k = 1; k < work.size(); ++k)
        starts[k] = starts[k - 1] + work[k - 1].length;
    auto find_and_parse = [data, size, &work, &starts](std::size_t k) {
        piece_work &p = work[k];
        std::size_t const start = starts[k];
        {
            match_finder finder(match_finder::kind::chain, data, size, m2_window, m2_max_match, m2_nice_length, m2_depth, 1);
            for (std::size_t at = start - std::min(start, m2_window); at < start; ++at)
                finder.insert(at);
            find_candidates(finder, start, p.length, m2_searched_up_to, std::numeric_limits<std::size_t>::max(),
                            p.candidates);
        }  // the finder's memory for the parse
        p.choices = parse_method2(p.length, candidate_reader(p.candidates));
        p.candidates = {};
    };
    // The first piece of a round, which follows what is written, is
    // written by its own job as soon as it is parsed, into room made for it
    // here: its parse costs no more than literals (9 bits a byte), so that
    // its writing most often takes no memory.
    // Where this thread leaves on an exception, the jobs still at work are
    // waited for before what they use goes.
    struct jobs_ended {
        std::vector<piece_work> &work;
        ~jobs_ended()
        {
            for (piece_work &p : work)
                p.job.wait();
        }
    } end_jobs{work};
    std::size_t const side_by_side = threads ? std::clamp<std::size_t>(usable_cores(), 1, 8) : 1;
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
    // The packed bytes, behind room for the header. Where memory runs out
    // with threads (each of which takes a stack and an allocator of its
    // own), it is done again on this thread alone, which makes the same.
    auto pack_with = [&](bool threads) {
        return method == 1 ? pack_method1(data, size, chunks, progress, threads)
                           : pack_method2(data, size, chunks, progress, threads);
    };
    std::vector<unsigned char> stream;
    try {
        stream = pack_with(true);
    } catch (const std::bad_alloc &) {
        stream = pack_with(false);
    }
    const unsigned char *const packed = stream.data() + rnc_header_size;
    std::size_t const packed_size = stream.size() - rnc_header_size;
    // The one decoding of the packed bytes: the leeway they need, and what
    // they give, which must be the input.
    std::vector<unsigned char> check;
    long const leeway = rnc_measure_leeway(packed, packed_size, method, static_cast<std::uint32_t>(size), &check);
    if (leeway < 0 || check.size() != size || (size > 0 && std::memcmp(check.data(), data, size) != 0))
        return {};
    stream[0] = 'R';
    stream[1] = 'N';
    stream[2] = 'C';
    stream[3] = static_cast<unsigned char>(method);
    put_be32(&stream[4], static_cast<std::uint32_t>(size));
    put_be32(&stream[8], static_cast<std::uint32_t>(packed_size));
    std::uint16_t const unpacked_crc = rnc_crc(data, size), packed_crc = rnc_crc(packed, packed_size);
    stream[12] = static_cast<unsigned char>(unpacked_crc >> 8);
    stream[13] = static_cast<unsigned char>(unpacked_crc);
    stream[14] = static_cast<unsigned char>(packed_crc >> 8);
    stream[15] = static_cast<unsigned char>(packed_crc);
    stream[16] = static_cast<unsigned char>(std::min(leeway, 255L));
    stream[17] = static_cast<unsigned char>(chunks % 256);  // as the original packer stores it

    // The header read back as a decoder reads it.
    RNCHEADER header;
    if (rnc_read_header(stream.data(), stream.size(), header) != rnc_ok || header.unpacked_length != size ||
        header.packed_length != packed_size || header.packed_crc != packed_crc)
        return {};
    return stream;
}
