// Bands of rows: how the filters and the host split a frame's rows between
// the workers of run_multi_thread.
//
// A worker owns whole bands and writes only their rows, so a result never
// depends on the thread count. Two ways to hand the bands out:
//  - band(): a fixed split, band t of n for thread t, for passes whose
//    rows all cost the same (scaling, differences, blending, the host's
//    copies);
//  - BandQueue: bands of about kBandRows rows taken one at a time, for the
//    passes that run every grid over a band while its rows stay in the
//    cache (filters/band_blocks.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace bd {

// Items [begin, end): rows, or block rows of a grid.
struct Band {
    int begin, end;
};

// Band t of n over `count` items: [t*count/n, (t+1)*count/n). n <= 0 counts
// as one thread.
inline Band band(int32_t t, int32_t n, int count) {
    const int64_t threads = n > 0 ? n : 1;
    return {static_cast<int>(t * int64_t{count} / threads),
            static_cast<int>((t + 1) * int64_t{count} / threads)};
}

// 64 rows of a 1920-pixel frame are 737 KiB of accumulator plus as much
// input, within a core's L2 cache; the block rows that straddle two bands
// add 1/8 to the transform work.
inline constexpr int kBandRows = 64;

// The bands of one pass, handed out one at a time: the frame is cut into a
// multiple of the thread count of bands of about kBandRows rows (heights
// differ by at most one), and each thread takes the next band left until
// none is. On an idle machine every thread ends up with as many bands; when
// another process slows one core down, the other thread takes more of them
// instead of waiting for it at the end of the pass. A band is filtered the
// same whichever thread takes it, and the result does not depend on the cut.
//
// The caller of run_multi_thread makes one queue per pass and hands its
// address to the workers, which all pass their thread_count to take().
class BandQueue {
public:
    explicit BandQueue(int height) : height_(height) {}
    BandQueue(const BandQueue&) = delete;
    BandQueue& operator=(const BandQueue&) = delete;

    // The rows of the next band into `rows`; false when every band is taken.
    bool take(int thread_count, Band& rows) {
        const int n = thread_count > 0 ? thread_count : 1;
        const int count = n * std::max(1, (height_ + kBandRows * n / 2) / (kBandRows * n));
        // Only the count is shared: run_multi_thread orders the image
        // memory between passes.
        const int b = next_.fetch_add(1, std::memory_order_relaxed);
        if (b >= count) return false;
        rows = band(b, count, height_);
        return true;
    }

private:
    std::atomic<int> next_{0};
    int height_;
};

}  // namespace bd
