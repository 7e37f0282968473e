// Work on threads beside the caller's for the RNC packers: the side jobs,
// their waits, and how many of them are worth running side by side.
#ifndef RNC_PACK_JOBS_H
#define RNC_PACK_JOBS_H

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace rnc_packing {

// Spins until ready() for at most the given time, and says whether it
// came: a thread that sleeps takes tens of microseconds to wake, longer
// than many waits for a thread's work take. Only for a wait on a thread
// that runs on another core: one that shares the waiter's core runs only
// once the waiter sleeps.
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

// How long a wait spins before it sleeps, where it may spin at all: about
// what waking a sleeper costs, so that a wait costs at most twice what it
// must, and the core is soon given to whatever else runs there (another
// packer in a batch, or this one's other thread).
constexpr std::chrono::microseconds short_spin{20};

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
// only take turns with its maker. Callers start one only where
// usable_cores() is above 1.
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
            allowed_ = set;
            CPU_CLR(here, &set);
            apart_ = pthread_attr_setaffinity_np(&attributes, sizeof set, &set) == 0;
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
    // Whether the thread runs on other cores than its maker did when it
    // started it, so that a wait between the two may spin a little.
    bool apart() const { return apart_; }
    // Waits for the work; what it threw is thrown here. The thread is
    // joined (which sleeps) unless it is done within a short spin.
    void finish()
    {
        if (!running_)
            return;
        if (!apart_ || !spin_until([this] { return done_.load(std::memory_order_acquire); }, short_spin))
            join();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }

private:
    static void *run(void *job)
    {
        side_job &self = *static_cast<side_job *>(job);
#if defined(__linux__)
        // Started off its maker's core, the thread may then go anywhere the
        // process may: where the other cores are busy (packers side by
        // side), its maker's core, idle while the maker waits for it.
        if (self.apart_)
            pthread_setaffinity_np(pthread_self(), sizeof self.allowed_, &self.allowed_);
#endif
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
    cpu_set_t allowed_{};  // the process's cores, for the thread once started
#else
    std::thread thread_;
#endif
    bool running_ = false, apart_ = false;
    std::atomic<bool> done_{false};
    std::exception_ptr failure_;
};

// The cores this process may really use: those of its affinity, no more
// than its cgroup's CPU quota allows (where it has one), at least 1. How
// many jobs are worth running side by side (the work and its results are
// the same for any number); with 1, no side thread at all.
std::size_t usable_cores();

// The cores of an affinity of affinity_cores within a quota of quota
// cores (infinity: none): the quota rounded down, at least 1.
std::size_t cores_within(std::size_t affinity_cores, double quota);

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
// The least CPU quota, in cores, of the cgroup that process_groups (as
// /proc/self/cgroup) names and of each group above it, in the cgroup file
// system mounted at mount (as /sys/fs/cgroup): v2's cpu.max, v1's
// cpu.cfs_quota_us over cpu.cfs_period_us in the cpu controller's
// hierarchy. Infinity where none sets one or nothing can be read.
double cgroup_quota(const std::string &process_groups, const std::string &mount);
#endif

}  // namespace rnc_packing

#endif
