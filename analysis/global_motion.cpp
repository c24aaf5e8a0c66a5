#include "analysis/global_motion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace bd::analysis {

namespace {

constexpr int kBlock = 16;         // cost blocks, at every level
constexpr int kMinLevelSize = 32;  // the coarsest level is at least this small side
constexpr int kMaxLevels = 6;
constexpr double kKeptShare = 0.75;   // of the blocks, the best ones count
constexpr int kConfidenceRadius = 2;  // half-resolution pixels around the global shift
constexpr double kTextured = 0.8;     // best cost below this share of the median: textured
constexpr int kMinTexturedBlocks = 4;
constexpr int kAgreementBlocks = 64;
constexpr float kNoCost = std::numeric_limits<float>::infinity();

struct Plane {
    const uint16_t* data;
    int width;
    int height;
    const uint16_t* row(int y) const { return data + static_cast<size_t>(y) * width; }
};

// Sum of |cur(x, y) - prev(x - sx, y - sy)| over a w x h block at (x0, y0) of
// cur, every `step`-th row.
// Sum of |cur(x, y) - prev(x - sx, y - sy)| over the kBlock x kBlock block
// at (x0, y0) of cur, every `step`-th row. Integers of a fixed width, so that
// the compiler vectorises the rows and the sums are the same in every build.
float block_sad(const Plane& cur, const Plane& prev, int x0, int y0, int sx, int sy, int step) {
    int32_t sum = 0;  // at most 256 differences below 2^16
    for (int y = y0; y < y0 + kBlock; y += step) {
        const uint16_t* c = cur.row(y) + x0;
        const uint16_t* p = prev.row(y - sy) + x0 - sx;
        for (int x = 0; x < kBlock; ++x) sum += std::abs(int32_t{c[x]} - int32_t{p[x]});
    }
    return static_cast<float>(sum);
}

}  // namespace

GlobalMotion::GlobalMotion(int max_shift) : max_shift_(std::max(1, max_shift)) {}

namespace {

// Mean absolute difference per block of the overlap of cur and prev shifted
// by (sx, sy), over the best kKeptShare of the blocks. Infinite where the
// overlap is under a quarter of the picture or holds no whole block.
float shift_cost(const Plane& cur, const Plane& prev, int sx, int sy, int step,
                 std::vector<float>& costs, std::vector<int32_t>& columns) {
    const int x0 = std::max(0, sx), x1 = std::min(cur.width, cur.width + sx);
    const int y0 = std::max(0, sy), y1 = std::min(cur.height, cur.height + sy);
    if (x1 - x0 < kBlock || y1 - y0 < kBlock) return kNoCost;
    if (int64_t{x1 - x0} * (y1 - y0) * 4 < int64_t{cur.width} * cur.height) return kNoCost;
    costs.clear();
    // Whole blocks, centred in the overlap. A row of blocks at a time: each
    // picture row's differences added into per-column sums (long loops the
    // compiler vectorises), then the columns of each block summed.
    const int bx = (x1 - x0) / kBlock, by = (y1 - y0) / kBlock;
    const int ox = x0 + ((x1 - x0) - bx * kBlock) / 2, oy = y0 + ((y1 - y0) - by * kBlock) / 2;
    const int span = bx * kBlock;
    columns.resize(static_cast<size_t>(span));
    for (int j = 0; j < by; ++j) {
        std::fill(columns.begin(), columns.end(), 0);
        int32_t* sums = columns.data();
        for (int y = oy + j * kBlock; y < oy + (j + 1) * kBlock; y += step) {
            const uint16_t* c = cur.row(y) + ox;
            const uint16_t* p = prev.row(y - sy) + ox - sx;
            for (int x = 0; x < span; ++x) sums[x] += std::abs(int32_t{c[x]} - int32_t{p[x]});
        }
        for (int i = 0; i < bx; ++i) {
            int32_t block = 0;  // at most 256 differences below 2^16
            for (int x = i * kBlock; x < (i + 1) * kBlock; ++x) block += sums[x];
            costs.push_back(static_cast<float>(block));
        }
    }
    const size_t kept = std::max<size_t>(1, static_cast<size_t>(costs.size() * kKeptShare));
    std::nth_element(costs.begin(), costs.begin() + static_cast<ptrdiff_t>(kept - 1), costs.end());
    double sum = 0;
    for (size_t k = 0; k < kept; ++k) sum += costs[k];
    return static_cast<float>(sum / kept);
}

// The minimum of the V through (-1, a), (0, b), (1, c), in -0.5 .. 0.5:
// lines of equal and opposite slope, as a sum of absolute differences has
// them near its minimum (a parabola would pull towards whole pixels).
double v_fit(double a, double b, double c) {
    const double rise = std::max(a, c) - b;
    if (!(rise > 0) || !std::isfinite(rise)) return 0;
    return std::clamp((a - c) / (2 * rise), -0.5, 0.5);
}

// Share of the textured blocks whose own best shift within +-kConfidenceRadius
// of (gx, gy) lies within one pixel of it.
double agreement(const Plane& cur, const Plane& prev, int gx, int gy) {
    const int r = kConfidenceRadius;
    const int side = 2 * r + 1;
    const int x0 = std::max(0, gx + r), x1 = std::min(cur.width, cur.width + gx - r);
    const int y0 = std::max(0, gy + r), y1 = std::min(cur.height, cur.height + gy - r);
    if (x1 - x0 < kBlock || y1 - y0 < kBlock) return 0;
    int textured = 0, agree = 0;
    float costs[(2 * kConfidenceRadius + 1) * (2 * kConfidenceRadius + 1)];
    // About kAgreementBlocks of them, spread over the picture.
    const int64_t blocks = int64_t{(x1 - x0) / kBlock} * ((y1 - y0) / kBlock);
    const int spacing = blocks > 4 * kAgreementBlocks ? 2 * kBlock : kBlock;
    for (int by = y0; by + kBlock <= y1; by += spacing)
        for (int bx = x0; bx + kBlock <= x1; bx += spacing) {
            int best = 0;
            for (int k = 0; k < side * side; ++k) {
                costs[k] = block_sad(cur, prev, bx, by, gx + k % side - r, gy + k / side - r, 2);
                if (costs[k] < costs[best]) best = k;
            }
            const float best_cost = costs[best];
            std::nth_element(costs, costs + side * side / 2, costs + side * side);
            if (!(best_cost < kTextured * costs[side * side / 2])) continue;
            ++textured;
            if (std::abs(best % side - r) <= 1 && std::abs(best / side - r) <= 1) ++agree;
        }
    return textured < kMinTexturedBlocks ? 0 : static_cast<double>(agree) / textured;
}

}  // namespace

Motion GlobalMotion::push(const LumaView& luma) {
    // The pyramid of this frame: level 0 the samples, each next the 2x2
    // means of the one before, down to a side of about kMinLevelSize.
    int levels = 1;
    for (int side = std::min(luma.width, luma.height);
         levels < kMaxLevels && side >= 2 * kMinLevelSize; side /= 2)
        ++levels;
    current_.resize(static_cast<size_t>(levels));  // storage kept from frame to frame
    Level& base = current_[0];
    base.width = std::max(0, luma.width);
    base.height = std::max(0, luma.height);
    base.samples.resize(static_cast<size_t>(base.width) * base.height);
    for (int y = 0; y < base.height; ++y) {
        uint16_t* dst = base.samples.data() + static_cast<size_t>(y) * base.width;
        if (luma.codes) {
            const uint16_t* src = luma.codes + y * luma.row_step;
            for (int x = 0; x < base.width; ++x) dst[x] = src[x * luma.pixel_step];
        } else {  // signed YC samples, offset into the unsigned range
            const int16_t* src = luma.data + y * luma.row_step;
            for (int x = 0; x < base.width; ++x)
                dst[x] = static_cast<uint16_t>(src[x * luma.pixel_step] + 32768);
        }
    }
    for (int k = 1; k < levels; ++k) {
        const Level& fine = current_[static_cast<size_t>(k - 1)];
        Level& coarse = current_[static_cast<size_t>(k)];
        coarse.width = fine.width / 2;
        coarse.height = fine.height / 2;
        coarse.samples.resize(static_cast<size_t>(coarse.width) * coarse.height);
        for (int y = 0; y < coarse.height; ++y) {
            const uint16_t* a = fine.samples.data() + static_cast<size_t>(2 * y) * fine.width;
            const uint16_t* b = a + fine.width;
            uint16_t* dst = coarse.samples.data() + static_cast<size_t>(y) * coarse.width;
            for (int x = 0; x < coarse.width; ++x)
                dst[x] = static_cast<uint16_t>(
                    (uint32_t{a[2 * x]} + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
        }
    }

    Motion m;
    const bool comparable = !previous_.empty() && previous_.size() == current_.size() &&
                            previous_[0].width == base.width &&
                            previous_[0].height == base.height && base.width >= kBlock &&
                            base.height >= kBlock;
    if (comparable) m = estimate();
    std::swap(previous_, current_);
    return m;
}

Motion GlobalMotion::estimate() {
    auto plane = [](const Level& l) { return Plane{l.samples.data(), l.width, l.height}; };
    const int top = static_cast<int>(current_.size()) - 1;

    // Exhaustive at the coarsest level.
    int gx = 0, gy = 0;
    {
        const Plane cur = plane(current_[top]), prev = plane(previous_[top]);
        const int r = std::min({(max_shift_ >> top) + 1, cur.width / 2, cur.height / 2});
        float best = kNoCost;
        for (int sy = -r; sy <= r; ++sy)
            for (int sx = -r; sx <= r; ++sx) {
                const float c = shift_cost(cur, prev, sx, sy, 1, block_costs_, column_sums_);
                // Ties go to the smaller shift: a flat picture stands still.
                if (c < best ||
                    (c == best && std::abs(sx) + std::abs(sy) < std::abs(gx) + std::abs(gy))) {
                    best = c;
                    gx = sx;
                    gy = sy;
                }
            }
        if (best == kNoCost) return {};
    }

    // +-1 at each finer level, moved until the centre is the best; at full
    // resolution every fourth row.
    float around[3][3] = {};
    int full_step = 1;
    for (int level = top; level >= 0; --level) {
        const Plane cur = plane(current_[level]), prev = plane(previous_[level]);
        // The finer levels every 2nd or 4th row: the noise they add to a cost
        // is small beside the blocks' number, and the cost falls with them.
        const int step = top == 0 ? 1 : level == 0 ? 4 : level == 1 ? 2 : 1;
        full_step = step;
        if (level != top) {
            gx *= 2;
            gy *= 2;
        }
        for (int moves = 0;; ++moves) {
            int bx = 0, by = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    around[j + 1][i + 1] =
                        shift_cost(cur, prev, gx + i, gy + j, step, block_costs_, column_sums_);
                    if (around[j + 1][i + 1] < around[by + 1][bx + 1]) {
                        bx = i;
                        by = j;
                    }
                }
            if ((bx == 0 && by == 0) || moves == 4) break;
            gx += bx;
            gy += by;
        }
    }

    Motion m;
    m.dx = gx + v_fit(around[1][0], around[1][1], around[1][2]);
    m.dy = gy + v_fit(around[0][1], around[1][1], around[2][1]);
    m.residual = around[1][1] / (kBlock * ((kBlock + full_step - 1) / full_step));
    // Half resolution where it holds enough blocks to count, else full.
    const Level& l1 = current_[top >= 1 ? 1 : 0];
    const int half = top >= 1 && (l1.width / kBlock) * (l1.height / kBlock) >= 24 ? 1 : 0;
    const int hx = static_cast<int>(std::lround(m.dx / (1 << half)));
    const int hy = static_cast<int>(std::lround(m.dy / (1 << half)));
    m.confidence = agreement(plane(current_[half]), plane(previous_[half]), hx, hy);
    return m;
}

MotionAhead::MotionAhead() : thread_([this] { thread_main(); }) {}

MotionAhead::~MotionAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void MotionAhead::push(int n, const LumaView& luma) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back({n, luma, {}, nullptr, false});
    }
    changed_.notify_all();
}

MotionAhead::Item MotionAhead::pop_measured(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return items_.front().done; });
    Item item = std::move(items_.front());
    items_.pop_front();
    --next_;
    return item;
}

Motion MotionAhead::motion(int n) {
    std::unique_lock lock(mutex_);
    // Frames before n that nobody asked for go, once measured.
    for (;;) {
        if (items_.empty() || items_.front().n > n)
            throw std::logic_error("MotionAhead: frame " + std::to_string(n) + " was not pushed");
        const Item item = pop_measured(lock);
        if (item.n != n) continue;
        if (item.error) std::rethrow_exception(item.error);
        return item.motion;
    }
}

void MotionAhead::forget_before(int n) {
    std::unique_lock lock(mutex_);
    while (!items_.empty() && items_.front().n < n) pop_measured(lock);
}

void MotionAhead::thread_main() {
    GlobalMotion motion;
    int previous = -1;
    for (;;) {
        LumaView luma;
        int n;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || next_ < items_.size(); });
            if (stopping_) return;
            luma = items_[next_].luma;
            n = items_[next_].n;
        }
        if (n != previous + 1) motion.restart();
        previous = n;
        Motion m;
        std::exception_ptr error;
        try {
            m = motion.push(luma);
        } catch (...) {
            error = std::current_exception();
            motion.restart();
            previous = -1;
        }
        {
            std::lock_guard lock(mutex_);
            items_[next_].motion = m;
            items_[next_].error = error;
            items_[next_].done = true;
            ++next_;
        }
        changed_.notify_all();
    }
}

host::Translation CameraTracker::push(const host::Frame& frame) {
    const Motion m = motion_.push(LumaView::of(frame));
    return {m.dx, m.dy, m.confidence >= GlobalMotion::kReliable};
}

}  // namespace bd::analysis
