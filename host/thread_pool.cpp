/*
 * Runs one job on N threads per call, with the caller as index 0. run() stores the worker and
 * parameters under the mutex, sets pending_ to N - 1, bumps generation_ and wakes the pool. Each
 * pool thread waits for a generation it has not seen, copies the job under the lock and runs it.
 * The thread that brings pending_ to zero notifies done_. Both sides poll briefly before sleeping
 * on their condition variable.
 */
#include "host/thread_pool.h"

namespace bd::host {

namespace {

// About 50 microseconds of polling before a sleep: longer than the serial
// gaps between the runs of one frame, far shorter than a run at the sizes
// where it matters.
constexpr int kSpins = 2000;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Polls `done` up to kSpins times; true once it holds.
template <class Done>
bool spin_until(Done done) {
    for (int i = 0; i < kSpins; ++i) {
        if (done()) return true;
        cpu_relax();
    }
    return done();
}

}  // namespace

// Counts below 1 become 1. Pool threads take indices 1 .. count_ - 1.
ThreadPool::ThreadPool(int thread_count) : count_(thread_count > 1 ? thread_count : 1) {
    threads_.reserve(static_cast<size_t>(count_ - 1));
    for (int i = 1; i < count_; ++i) threads_.emplace_back([this, i] { thread_main(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

void ThreadPool::run(MultiThreadWorker worker, void* param1, void* param2) {
    const int n = thread_count();
    if (n > 1) {
        {
            std::lock_guard lock(mutex_);
            worker_ = worker;
            param1_ = param1;
            param2_ = param2;
            pending_ = n - 1;
            ++generation_;
        }
        start_.notify_all();
    } else {
        // With one thread no job is stored, but generation_ still moves so runs() counts this run
        // too.
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    worker(0, n, param1, param2);
    if (n > 1 && !spin_until([this] { return pending_.load() == 0; })) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_.load() == 0; });
    }
}

void ThreadPool::thread_main(int index) {
    const int n = thread_count();
    uint64_t seen = 0;
    for (;;) {
        MultiThreadWorker worker;
        void* p1;
        void* p2;
        // This is only a fast path. The wait below re-checks under the mutex, so a change the spin
        // misses still wakes the thread.
        spin_until([&] { return stopping_.load() || generation_.load() != seen; });
        {
            std::unique_lock lock(mutex_);
            start_.wait(lock, [&] { return stopping_.load() || generation_.load() != seen; });
            if (stopping_) return;
            // A new run cannot start until this thread has decremented pending_, so the current
            // generation is exactly the run being joined.
            seen = generation_;
            worker = worker_;
            p1 = param1_;
            p2 = param2_;
        }
        worker(index, n, p1, p2);
        bool last;
        {
            std::lock_guard lock(mutex_);
            // The decrement happens under the mutex so the caller cannot check pending_, miss this
            // notify and then sleep forever.
            last = --pending_ == 0;
        }
        if (last) done_.notify_one();
    }
}

}  // namespace bd::host
