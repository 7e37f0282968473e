// Reading a picture waits on the file system as much as it computes, and
// 256 of them are independent: a few threads read them side by side.
#include "side_by_side.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// The helper threads. On POSIX with small stacks: a picture's reading
// needs little, and the default 8 MiB a thread would take most of the
// address space that a run under `ulimit -v` has.
class helper_threads {
public:
    helper_threads(int count, std::function<void()> &work)
    {
        for (int i = 0; i < count && start(work); ++i) {
        }
    }
    helper_threads(const helper_threads &) = delete;
    helper_threads &operator=(const helper_threads &) = delete;
    ~helper_threads() { join(); }

    void join()
    {
#if defined(_WIN32)
        for (auto &thread : threads_)
            thread.join();
#else
        for (pthread_t thread : threads_)
            pthread_join(thread, nullptr);
#endif
        threads_.clear();
    }

private:
#if defined(_WIN32)
    bool start(std::function<void()> &work)
    {
        try {
            threads_.emplace_back(work);
            return true;
        } catch (const std::system_error &) {  // no thread to be had
            return false;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    std::vector<std::thread> threads_;
#else
    static void *run(void *work)
    {
        (*static_cast<std::function<void()> *>(work))();
        return nullptr;
    }
    bool start(std::function<void()> &work)
    {
        constexpr std::size_t stack_size = std::size_t{256} << 10;
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return false;
        pthread_t thread{};
        bool const started = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                             pthread_create(&thread, &attributes, run, &work) == 0;
        pthread_attr_destroy(&attributes);
        if (started) {
            try {
                threads_.push_back(thread);
            } catch (const std::bad_alloc &) {
                pthread_join(thread, nullptr);  // it works on meanwhile; wait for it here
                return false;
            }
        }
        return started;
    }
    std::vector<pthread_t> threads_;
#endif
};

}  // namespace

int run_side_by_side(int count, int threads, const std::function<bool(int)> &job)
{
    // 0: ran (or not needed); 1: failed; 2: ran out of memory. Each item's
    // state is written by the thread that ran it and read once every
    // thread is joined.
    std::vector<unsigned char> state(static_cast<std::size_t>(std::max(count, 0)), 0);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::function<void()> work = [&] {
        while (!stop.load(std::memory_order_relaxed)) {
            int const item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= count)
                return;
            unsigned char result = 0;
            try {
                result = job(item) ? 0 : 1;
            } catch (const std::bad_alloc &) {
                result = 2;
            }
            state[static_cast<std::size_t>(item)] = result;
            if (result != 0)
                stop.store(true, std::memory_order_relaxed);
        }
    };
    {
        helper_threads helpers(threads - 1, work);
        work();
        helpers.join();
    }
    for (int item = 0; item < count; ++item) {
        if (state[static_cast<std::size_t>(item)] == 1)
            return item;
        if (state[static_cast<std::size_t>(item)] == 2) {
            // Memory ran out with several at work: the rest one after the
            // other, as a run without threads would have them (a job may
            // run twice; it only fills its own item).
            for (int rest = item; rest < count; ++rest)
                if (!job(rest))
                    return rest;
            return count;
        }
    }
    return count;
}

int picture_threads()
{
    // The cores this process may run on (a process bound to one core, or
    // a container given two, has no use for more threads), else all.
    unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}
