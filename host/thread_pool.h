// A persistent pool of worker threads behind the run_multi_thread service.
// The pool is made once per session with N - 1 threads; the thread that calls
// run() takes part as index 0, so a run uses N threads and creates none.
//
// Plug-ins call run() many times per frame (a temporal filter at 64 shifts
// about 130 times), with little serial work in between. So both sides spin
// briefly before they sleep: a pool thread that finished one run watches for
// the next, and the caller watches for the pool threads' end, which saves a
// sleep and a wake-up of the kernel per run when the work is balanced.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/host_abi.h"

namespace bd::host {

// A thread count as options give it: 0 or less means the machine's hardware
// threads (at least one).
inline int resolve_threads(int threads) {
    return threads > 0 ? threads
                       : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

class ThreadPool {
public:
    explicit ThreadPool(int thread_count);  // thread_count >= 1
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int thread_count() const { return count_; }

    // Runs worker(i, N, param1, param2) once for every i in 0 .. N-1 and
    // returns when all have returned. One run at a time; the worker must not
    // call run() of the same pool.
    void run(MultiThreadWorker worker, void* param1, void* param2);

    // How many runs the pool has served (tests check that it is reused).
    uint64_t runs() const { return generation_.load(); }

private:
    void thread_main(int index);

    const int count_;  // set before any thread starts; threads_ grows while they run
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable done_;
    // Changed under mutex_ only, read by the spins without it.
    std::atomic<uint64_t> generation_{0};  // bumped by every run
    std::atomic<int> pending_{0};          // pool threads still working on this run
    std::atomic<bool> stopping_{false};
    // Written under mutex_ before generation_ moves on.
    MultiThreadWorker worker_ = nullptr;
    void* param1_ = nullptr;
    void* param2_ = nullptr;
};

}  // namespace bd::host
