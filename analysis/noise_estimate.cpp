#include "analysis/noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "analysis/gaussian.h"
#include "video/yc_convert.h"

namespace bd::analysis {

using video::Picture;
using video::PictureFormat;
using video::SourceFrame;
using video::YcReader;

// simulate_pure_noise(200000, 1), rounded to four digits.
const PureNoiseFigures kPureNoiseFigures{343.7, 0.9288, 0.9243};

namespace {

constexpr int kBlock = 8;
constexpr int kInner = kBlock - 2;  // Laplacian positions per row and column
// Fewer usable positions than this and the block's v is too rough to use.
constexpr int kMinPositions = kInner * kInner / 2;
// A set of blocks smaller than this gives no estimate.
constexpr size_t kMinBlocks = 16;
constexpr int kBins = 8;
constexpr double kBinWidth = 256.0 / kBins;  // 8-bit levels
// Blocks whose mean lies closer than this many deviations to a clipping end
// are left out: their noise is cut off there.
constexpr double kClipDistance = 2.5;
// The share of pure-noise blocks the texture test keeps.
constexpr double kKeep = 0.99;

// One plane as signed samples with its units.
struct PlaneData {
    int width = 0, height = 0;
    std::vector<int32_t> samples;
    int32_t lo = 0, hi = 0;  // clipping ends, codes
    double unit = 1;         // 8-bit levels per code
    double code_offset = 0, level_offset = 0;
    double level(double code) const { return level_offset + (code - code_offset) * unit; }
    int32_t at(int x, int y) const {
        return samples[static_cast<size_t>(y) * static_cast<size_t>(width) + x];
    }
};

// g and v of the block at (x0, y0); v < 0 when too few positions are usable.
void measure_block(const PlaneData& p, int x0, int y0, float& g_out, float& v_out) {
    int32_t b[kBlock][kBlock];
    bool clipped[kBlock][kBlock];
    for (int y = 0; y < kBlock; ++y)
        for (int x = 0; x < kBlock; ++x) {
            b[y][x] = p.at(x0 + x, y0 + y);
            clipped[y][x] = b[y][x] <= p.lo || b[y][x] >= p.hi;
        }
    // Neighbour differences less their mean: sum d^2 - (sum d)^2 / n.
    double sx = 0, sxx = 0, sy = 0, syy = 0;
    for (int y = 0; y < kBlock; ++y)
        for (int x = 0; x + 1 < kBlock; ++x) {
            const double dx = b[y][x + 1] - b[y][x];
            const double dy = b[x + 1][y] - b[x][y];
            sx += dx;
            sxx += dx * dx;
            sy += dy;
            syy += dy * dy;
        }
    const double n = kBlock * (kBlock - 1);
    g_out = static_cast<float>(sxx - sx * sx / n + syy - sy * sy / n);

    double sum = 0;
    int count = 0;
    for (int y = 1; y + 1 < kBlock; ++y)
        for (int x = 1; x + 1 < kBlock; ++x) {
            bool any_clipped = false;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) any_clipped |= clipped[y + j][x + i];
            if (any_clipped) continue;
            // [1 -2 1] across, then down: three row results r0, r1, r2.
            auto row = [&](int yy) {
                return static_cast<int64_t>(b[yy][x - 1]) - 2 * int64_t{b[yy][x]} + b[yy][x + 1];
            };
            const double l = static_cast<double>(row(y - 1) - 2 * row(y) + row(y + 1));
            sum += l * l;
            ++count;
        }
    v_out = count >= kMinPositions ? static_cast<float>(sum / count / 36.0) : -1.0f;
}

double mean_of(const PlaneData& p, int x0, int y0, int x1, int y1) {
    int64_t sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += p.at(x, y);
    return static_cast<double>(sum) / (static_cast<double>(x1 - x0) * (y1 - y0));
}

// The block measures of one plane; `luma` gives the brightness of each block.
void measure_plane(const PlaneData& p, const PlaneData& luma, NoiseEstimator::Plane& out) {
    out.unit = p.unit;
    out.lo = p.level(p.lo);
    out.hi = p.level(p.hi);
    // Luma pixels per sample of this plane, across and down (1 or 2).
    const int rx = (luma.width + p.width - 1) / p.width;
    const int ry = (luma.height + p.height - 1) / p.height;
    for (int y0 = 0; y0 + kBlock <= p.height; y0 += kBlock)
        for (int x0 = 0; x0 + kBlock <= p.width; x0 += kBlock) {
            NoiseEstimator::Block b{};
            measure_block(p, x0, y0, b.g, b.v);
            const double own = mean_of(p, x0, y0, x0 + kBlock, y0 + kBlock);
            b.mean = static_cast<float>(p.level(own));
            b.level = &p == &luma
                          ? b.mean
                          : static_cast<float>(luma.level(mean_of(
                                luma, x0 * rx, y0 * ry, std::min(luma.width, (x0 + kBlock) * rx),
                                std::min(luma.height, (y0 + kBlock) * ry))));
            out.blocks.push_back(b);
        }
}

double median(std::vector<double>& v) {
    auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) return *mid;
    return (*std::max_element(v.begin(), mid) + *mid) / 2;
}

// The noise variance (code units squared) of a set of blocks. `settled` is
// false when the selection ran out of blocks on the way down: the figure is
// then the last one that had enough, an upper bound.
struct Variance {
    double s2 = 0;
    bool settled = false;
};
std::optional<Variance> estimate_blocks(const std::vector<const NoiseEstimator::Block*>& blocks,
                                        const NoiseEstimator::Plane& plane) {
    const PureNoiseFigures& pure = kPureNoiseFigures;
    std::vector<double> v;
    for (const auto* b : blocks)
        if (b->v >= 0) v.push_back(b->v);
    if (v.size() < kMinBlocks) return {};
    // From the median over all blocks, texture and all: an upper bound. It
    // is 0 when more than half the blocks have no Laplacian response at all,
    // and there is no noise to find then.
    Variance r{median(v) / pure.v_median, false};
    for (int iteration = 0; iteration < 50 && r.s2 > 0; ++iteration) {
        const double limit = r.s2 * pure.g_limit;
        const double margin = kClipDistance * std::sqrt(r.s2) * plane.unit;
        v.clear();
        for (const auto* b : blocks)
            if (b->v >= 0 && b->g <= limit && b->mean - plane.lo >= margin &&
                plane.hi - b->mean >= margin)
                v.push_back(b->v);
        if (v.size() < kMinBlocks) return r;
        const double next = median(v) / pure.v_median_kept;
        const bool settled = std::abs(next - r.s2) <= 1e-6 * r.s2;
        r.s2 = next;
        if (settled) break;
    }
    r.settled = true;
    return r;
}

std::optional<double> estimate_plane(const NoiseEstimator::Plane& plane) {
    std::array<std::vector<const NoiseEstimator::Block*>, kBins> bins;
    std::vector<const NoiseEstimator::Block*> all;
    for (const auto& b : plane.blocks) {
        const int bin = std::clamp(static_cast<int>(b.level / kBinWidth), 0, kBins - 1);
        bins[static_cast<size_t>(bin)].push_back(&b);
        all.push_back(&b);
    }
    std::array<std::optional<double>, kBins> s2;
    bool any = false;
    for (int k = 0; k < kBins; ++k) {
        const std::optional<Variance> bin = estimate_blocks(bins[static_cast<size_t>(k)], plane);
        if (bin && bin->settled) s2[static_cast<size_t>(k)] = bin->s2;
        any |= s2[static_cast<size_t>(k)].has_value();
    }
    if (!any) {
        const std::optional<Variance> pooled = estimate_blocks(all, plane);
        if (!pooled) return {};
        return std::sqrt(pooled->s2) * plane.unit;
    }
    double total = 0;
    for (int k = 0; k < kBins; ++k) {
        if (bins[static_cast<size_t>(k)].empty()) continue;
        double value = 0;
        if (s2[static_cast<size_t>(k)]) {
            value = *s2[static_cast<size_t>(k)];
        } else {
            int below = k - 1, above = k + 1;
            while (below >= 0 && !s2[static_cast<size_t>(below)]) --below;
            while (above < kBins && !s2[static_cast<size_t>(above)]) ++above;
            if (below < 0) {
                value = *s2[static_cast<size_t>(above)];
            } else if (above >= kBins) {
                value = *s2[static_cast<size_t>(below)];
            } else {
                const double t = static_cast<double>(k - below) / (above - below);
                value =
                    (1 - t) * *s2[static_cast<size_t>(below)] + t * *s2[static_cast<size_t>(above)];
            }
        }
        total += value * static_cast<double>(bins[static_cast<size_t>(k)].size());
    }
    return std::sqrt(total / static_cast<double>(plane.blocks.size())) * plane.unit;
}

PlaneData picture_plane(const Picture& pic, int plane) {
    const PictureFormat& f = pic.format;
    PlaneData p;
    p.width = f.plane_width(plane);
    p.height = f.plane_height(plane);
    p.samples.assign(pic.planes[static_cast<size_t>(plane)].begin(),
                     pic.planes[static_cast<size_t>(plane)].end());
    const int max_code = (1 << f.bits) - 1;
    p.lo = 0;
    p.hi = max_code;
    if (!f.full_range) {
        p.unit = 1.0 / (1 << (f.bits - 8));
    } else if (plane == 0) {
        p.unit = 219.0 / max_code;
        p.level_offset = 16;
    } else {
        p.unit = 224.0 / max_code;
        p.code_offset = 1 << (f.bits - 1);
        p.level_offset = 128;
    }
    return p;
}

PlaneData frame_plane(const host::Frame& frame, int plane) {
    PlaneData p;
    p.width = frame.width;
    p.height = frame.height;
    p.samples.resize(frame.pixels.size());
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        const YcPixel& px = frame.pixels[i];
        p.samples[i] = plane == 0 ? px.y : plane == 1 ? px.cb : px.cr;
    }
    // The nominal ranges, as the YC maps give them (yc_convert.h).
    if (plane == 0) {
        p.lo = 0;
        p.hi = 4096;
        p.unit = 219.0 / 4096;
        p.level_offset = 16;
    } else {
        p.lo = -2048;
        p.hi = 2048;
        p.unit = 224.0 / 4096;
        p.level_offset = 128;
    }
    return p;
}

}  // namespace

PureNoiseFigures simulate_pure_noise(int blocks, uint64_t seed) {
    analysis::GaussianSource gaussian(seed);
    // Fine codes (deviation 1000) stand in for continuous values.
    PlaneData p;
    p.width = kBlock;
    p.height = kBlock * blocks;
    p.lo = INT32_MIN;
    p.hi = INT32_MAX;
    p.samples.resize(static_cast<size_t>(p.width) * p.height);
    for (int32_t& s : p.samples)
        s = static_cast<int32_t>(std::floor(gaussian.next() * 1000.0 + 0.5));
    std::vector<double> g(static_cast<size_t>(blocks)), v(static_cast<size_t>(blocks));
    for (int k = 0; k < blocks; ++k) {
        float gk, vk;
        measure_block(p, 0, k * kBlock, gk, vk);
        g[static_cast<size_t>(k)] = gk / 1e6;
        v[static_cast<size_t>(k)] = vk / 1e6;
    }
    PureNoiseFigures r;
    std::vector<double> sorted = g;
    std::sort(sorted.begin(), sorted.end());
    r.g_limit = sorted[static_cast<size_t>(kKeep * (blocks - 1))];
    std::vector<double> all = v, kept;
    r.v_median = median(all);
    for (size_t k = 0; k < g.size(); ++k)
        if (g[k] <= r.g_limit) kept.push_back(v[k]);
    r.v_median_kept = median(kept);
    return r;
}

void NoiseEstimator::add(const Picture& picture) {
    plane_count_ = picture.format.plane_count();
    const PlaneData luma = picture_plane(picture, 0);
    measure_plane(luma, luma, planes_[0]);
    for (int c = 1; c < plane_count_; ++c)
        measure_plane(picture_plane(picture, c), luma, planes_[static_cast<size_t>(c)]);
    ++pictures_;
}

void NoiseEstimator::add(const host::Frame& frame) {
    plane_count_ = 3;
    const PlaneData luma = frame_plane(frame, 0);
    measure_plane(luma, luma, planes_[0]);
    for (int c = 1; c < 3; ++c)
        measure_plane(frame_plane(frame, c), luma, planes_[static_cast<size_t>(c)]);
    ++pictures_;
}

void NoiseEstimator::merge(const NoiseEstimator& other) {
    if (other.pictures_ == 0) return;
    plane_count_ = other.plane_count_;
    for (size_t c = 0; c < 3; ++c) {
        Plane& p = planes_[c];
        const Plane& o = other.planes_[c];
        p.unit = o.unit;
        p.lo = o.lo;
        p.hi = o.hi;
        p.blocks.insert(p.blocks.end(), o.blocks.begin(), o.blocks.end());
    }
    pictures_ += other.pictures_;
}

PlaneSigmas NoiseEstimator::estimate() const {
    PlaneSigmas sigma;
    for (int c = 0; c < plane_count_; ++c)
        sigma[static_cast<size_t>(c)] = estimate_plane(planes_[static_cast<size_t>(c)]);
    return sigma;
}

PlaneSigmas estimate_noise(const Picture& picture) {
    NoiseEstimator e;
    e.add(picture);
    return e.estimate();
}

namespace {

LumaView view_of(const SourceFrame& frame) {
    if (frame.has_original)
        return LumaView::of_codes(frame.original.planes[0].data(), frame.original.format.width,
                                  frame.original.format.height);
    return LumaView::of(frame.yc);
}

}  // namespace

void LumaCopy::take(const SourceFrame& frame) {
    const LumaView v = view_of(frame);
    // A b-bit code level is 2^(b - 8) codes; YC luma spans 4096 units over
    // the 219 levels of the limited range.
    units_per_level_ =
        frame.has_original ? std::ldexp(1.0, frame.original.format.bits - 8) : 4096.0 / 219;
    width_ = v.width;
    height_ = v.height;
    codes_kept_ = v.codes != nullptr;
    const size_t n = static_cast<size_t>(std::max(0, width_)) * std::max(0, height_);
    if (codes_kept_) {
        codes_.assign(v.codes, v.codes + n);
    } else {
        samples_.resize(n);
        for (size_t i = 0; i < n; ++i) samples_[i] = v.data[i * 3];
    }
}

LumaView LumaCopy::view() const {
    if (codes_kept_) return LumaView::of_codes(codes_.data(), width_, height_);
    return {samples_.data(), nullptr, width_, height_, 1, width_};
}

MeasuredMotion motion_between(const LumaCopy& previous, const SourceFrame& frame) {
    GlobalMotion g;
    g.push(previous.view());
    return {g.push(view_of(frame)), previous.units_per_level()};
}

SceneMotion scene_motion(const std::vector<MeasuredMotion>& pairs) {
    SceneMotion m;
    m.pairs = static_cast<int>(pairs.size());
    std::vector<double> dx, dy, residual;
    for (const MeasuredMotion& p : pairs)
        if (p.motion.confidence >= GlobalMotion::kReliable) {
            dx.push_back(p.motion.dx);
            dy.push_back(p.motion.dy);
            residual.push_back(p.motion.residual / p.units_per_level);
        }
    if (m.pairs > 0) m.translated = static_cast<double>(dx.size()) / m.pairs;
    if (!dx.empty()) {
        m.dx = median(dx);
        m.dy = median(dy);
        m.residual = median(residual);
    }
    return m;
}

ClipNoiseEstimator::ClipNoiseEstimator(ClipEstimateSettings settings)
    : settings_(settings), detector_(settings.cuts) {
    settings_.max_per_scene = std::max(2, settings_.max_per_scene);
    settings_.first_stride = std::max(1, settings_.first_stride);
    stride_ = settings_.first_stride;
}

void ClipNoiseEstimator::push(const SourceFrame& frame) {
    const int n = next_++;
    const bool cut = detector_.push(frame);
    if (cut) {
        close_scene();
        scene_first_ = n;
        stride_ = settings_.first_stride;
    } else if (n > scene_first_) {
        changes_.push_back(detector_.last_difference());
    }

    const int offset = n - scene_first_;
    if (offset % stride_ != 0) {
        keep_if_measured_next(frame, n);
        return;
    }
    if (static_cast<int>(samples_.size()) == settings_.max_per_scene) {
        // Keep every other sample; the offsets left are multiples of the
        // doubled stride, and so is this one (it is max_per_scene strides on).
        for (size_t k = 1; 2 * k < samples_.size(); ++k) samples_[k] = std::move(samples_[2 * k]);
        samples_.resize((samples_.size() + 1) / 2);
        stride_ *= 2;
    }
    Sample s{n, NoiseEstimator(), std::nullopt};
    if (frame.has_original) {
        s.measures.add(frame.original);
    } else {
        s.measures.add(frame.yc);
    }
    if (n > scene_first_ && previous_at_ == n - 1) s.motion = motion_between(previous_, frame);
    samples_.push_back(std::move(s));
    keep_if_measured_next(frame, n);
}

// The frame after n is measured when its offset in the scene is a multiple
// of the stride (a doubled stride divides it too, since n + 1 is then
// max_per_scene old strides on); a cut there starts a scene of its own and
// measures no motion, so keeping the luma then costs a copy only.
void ClipNoiseEstimator::keep_if_measured_next(const SourceFrame& frame, int n) {
    if ((n + 1 - scene_first_) % stride_ == 0) {
        previous_.take(frame);
        previous_at_ = n;
    }
}

void ClipNoiseEstimator::close_scene() {
    if (next_ == 0 || samples_.empty()) return;
    SceneNoise scene;
    scene.first = scene_first_;
    scene.last = next_ - 2;  // called for the cut frame, next_ already past it
    NoiseEstimator all;
    std::vector<MeasuredMotion> motions;
    for (const Sample& s : samples_) {
        all.merge(s.measures);
        scene.frames.push_back(s.frame);
        if (s.motion) motions.push_back(*s.motion);
    }
    scene.sigma = all.estimate();
    scene.motion = scene_motion(motions);
    if (!changes_.empty()) {
        auto mid = changes_.begin() + static_cast<std::ptrdiff_t>(changes_.size() / 2);
        std::nth_element(changes_.begin(), mid, changes_.end());
        scene.change = *mid;
    }
    scenes_.push_back(std::move(scene));
    samples_.clear();
    changes_.clear();
}

std::vector<SceneNoise> ClipNoiseEstimator::finish() {
    ++next_;  // close_scene() counts from the frame after the last
    close_scene();
    --next_;
    return std::move(scenes_);
}

std::vector<SceneNoise> estimate_clip_noise(YcReader& reader, ClipEstimateSettings settings) {
    reader.pictures_only(true);
    ClipNoiseEstimator estimator(settings);
    SourceFrame frame;
    while (reader.read(frame)) estimator.push(frame);
    return estimator.finish();
}

}  // namespace bd::analysis

namespace bd::analysis {

namespace {

// Frames [first, last] of a clip (last < 0: to the end): whether each is a
// cut, and the detector's change to the frame before.
struct CutPart {
    int first = 0;
    int last = -1;
    std::vector<char> cut;
    std::vector<double> change;
    std::exception_ptr error;
};

void scan_cuts(YcReader& reader, const CutSettings& settings, CutPart& part) {
    reader.pictures_only(true);
    const int start = cut_part_start(part.first, settings);
    int n = start > 0 ? reader.skip(start) : 0;
    SourceCutDetector detector(settings);
    SourceFrame frame;
    for (; (part.last < 0 || n <= part.last) && reader.read(frame); ++n) {
        const bool cut = detector.push(frame);
        if (n < part.first) continue;
        part.cut.push_back(cut);
        part.change.push_back(detector.last_difference());
    }
}

// Runs job(i) for i in [0, count): 0 on this thread, the others on threads
// of their own. Each job keeps its own fault.
template <class Job>
void run_parts(int count, Job job) {
    std::vector<std::thread> threads;
    for (int i = 1; i < count; ++i) threads.emplace_back([&job, i] { job(i); });
    job(0);
    for (std::thread& t : threads) t.join();
}

// The offsets from a scene's first frame that ClipNoiseEstimator keeps for
// a scene of `length` frames: every stride-th, the stride doubling (and every
// other sample dropped) whenever max_per_scene are held.
std::vector<int> sampled_offsets(int length, const ClipEstimateSettings& s) {
    std::vector<int> kept;
    int stride = s.first_stride;
    for (int offset = 0; offset < length; ++offset) {
        if (offset % stride != 0) continue;
        if (static_cast<int>(kept.size()) == s.max_per_scene) {
            for (size_t k = 1; 2 * k < kept.size(); ++k) kept[k] = kept[2 * k];
            kept.resize((kept.size() + 1) / 2);
            stride *= 2;
        }
        kept.push_back(offset);
    }
    return kept;
}

}  // namespace

std::vector<SceneNoise> estimate_clip_noise(const std::function<std::unique_ptr<YcReader>()>& open,
                                            const std::string& name, int frames, int parts,
                                            ClipEstimateSettings settings) {
    settings.max_per_scene = std::max(2, settings.max_per_scene);
    settings.first_stride = std::max(1, settings.first_stride);
    parts = std::clamp(parts, 1, std::max(1, frames));
    std::vector<CutPart> cuts(static_cast<size_t>(parts));
    for (int i = 0; i < parts; ++i) {
        CutPart& part = cuts[static_cast<size_t>(i)];
        part.first = static_cast<int>(int64_t{frames} * i / parts);
        if (i + 1 < parts) part.last = static_cast<int>(int64_t{frames} * (i + 1) / parts) - 1;
    }
    run_parts(parts, [&](int i) {
        CutPart& part = cuts[static_cast<size_t>(i)];
        try {
            scan_cuts(*open(), settings.cuts, part);
        } catch (...) {
            part.error = std::current_exception();
        }
    });
    std::vector<char> cut;
    std::vector<double> change;
    for (const CutPart& part : cuts) {
        if (part.error) std::rethrow_exception(part.error);
        cut.insert(cut.end(), part.cut.begin(), part.cut.end());
        change.insert(change.end(), part.change.begin(), part.change.end());
        // A part cut short: the file ends there (it shrank while being read).
        if (part.last >= 0 && part.first + static_cast<int>(part.cut.size()) <= part.last) break;
    }
    const int total = static_cast<int>(cut.size());

    // The scenes and the frames each keeps.
    std::vector<SceneNoise> scenes;
    std::vector<int> measured;  // every kept frame, ascending
    std::vector<char> paired;   // whether it is measured against the frame before
    for (int first = 0; first < total;) {
        int end = first + 1;
        while (end < total && !cut[static_cast<size_t>(end)]) ++end;
        SceneNoise scene;
        scene.first = first;
        scene.last = end - 1;
        for (int offset : sampled_offsets(end - first, settings)) {
            scene.frames.push_back(first + offset);
            measured.push_back(first + offset);
            paired.push_back(offset > 0);
        }
        std::vector<double> changes(change.begin() + first + 1, change.begin() + end);
        if (!changes.empty()) {
            auto mid = changes.begin() + static_cast<std::ptrdiff_t>(changes.size() / 2);
            std::nth_element(changes.begin(), mid, changes.end());
            scene.change = *mid;
        }
        scenes.push_back(std::move(scene));
        first = end;
    }

    // The kept frames measured, in parts of about equal counts.
    std::vector<NoiseEstimator> measures(measured.size());
    std::vector<std::optional<MeasuredMotion>> motions(measured.size());
    const int measure_parts = std::clamp(parts, 1, std::max(1, static_cast<int>(measured.size())));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(measure_parts));
    run_parts(measure_parts, [&](int i) {
        const size_t begin = measured.size() * static_cast<size_t>(i) / measure_parts;
        const size_t end = measured.size() * static_cast<size_t>(i + 1) / measure_parts;
        try {
            std::unique_ptr<YcReader> reader = open();
            reader->pictures_only(true);
            SourceFrame frame;
            LumaCopy previous;
            int previous_at = -1;
            int at = 0;
            auto read = [&](int n) {
                if (n > at) at += reader->skip(n - at);
                if (at != n || !reader->read(frame))
                    throw video::FileError(
                        name, "ended before frame " + std::to_string(n) + " on a second reading");
                ++at;
            };
            for (size_t k = begin; k < end; ++k) {
                const int n = measured[k];
                // The frame before, unless it was the last one measured.
                if (paired[k] && previous_at != n - 1) {
                    read(n - 1);
                    previous.take(frame);
                    previous_at = n - 1;
                }
                read(n);
                if (frame.has_original) {
                    measures[k].add(frame.original);
                } else {
                    measures[k].add(frame.yc);
                }
                if (paired[k]) motions[k] = motion_between(previous, frame);
                if (k + 1 < end && measured[k + 1] == n + 1 && paired[k + 1]) {
                    previous.take(frame);
                    previous_at = n;
                }
            }
        } catch (...) {
            errors[static_cast<size_t>(i)] = std::current_exception();
        }
    });
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    size_t k = 0;
    for (SceneNoise& scene : scenes) {
        NoiseEstimator all;
        std::vector<MeasuredMotion> pairs;
        for (size_t j = 0; j < scene.frames.size(); ++j, ++k) {
            all.merge(measures[k]);
            if (motions[k]) pairs.push_back(*motions[k]);
        }
        scene.sigma = all.estimate();
        scene.motion = scene_motion(pairs);
    }
    return scenes;
}

}  // namespace bd::analysis
