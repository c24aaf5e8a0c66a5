// Continuity test, history reset and the pass sequence of a filtered frame.
#include "temporal/temporal_filter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "temporal/temporal_passes.h"

namespace bd::temporal {

const char* const kTrackNames[kTrackCount] = {
    "n_shift", "luma_str1", "luma_str2", "chroma_str1", "chroma_str2", "threshold", "step_back"};
const int32_t kTrackDefaults[kTrackCount] = {1, 10, 15, 10, 15, 50, 0};
const int32_t kTrackMinimums[kTrackCount] = {0, 1, 1, 1, 1, 0, 0};
const int32_t kTrackMaximums[kTrackCount] = {64, 50, 50, 50, 50, 200, kMaxStepBack};
const char* const kCheckNames[kCheckCount] = {"threshold_check"};
const int32_t kCheckDefaults[kCheckCount] = {0};

namespace {

// A packed width x height image, zero-filled; null if it cannot be had.
std::unique_ptr<YcPixel[]> allocate_image(int32_t width, int32_t height) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (count > std::numeric_limits<size_t>::max() / sizeof(YcPixel)) return nullptr;
    return std::unique_ptr<YcPixel[]>(new (std::nothrow) YcPixel[count]());
}

void release_history(TemporalState& state) {
    delete[] state.history_image;
    delete[] state.accum_image;
    state.history_image = state.accum_image = nullptr;
    state.history_width = state.history_height = 0;
}

// Copies the frame's input (rows pitch apart) into edit_image and, if given,
// into a packed image.
void copy_input(FilterHandle* fp, const ProcInfo& pi, YcPixel* packed) {
    const YcPixel* input =
        fp->services->get_filter_input(fp, pi.edit_handle, pi.frame_number, nullptr);
    if (!input) return;  // edit_image already holds the input
    for (int r = 0; r < pi.height; ++r) {
        const YcPixel* src = input + static_cast<ptrdiff_t>(r) * pi.pitch;
        std::memmove(pi.edit_image + static_cast<ptrdiff_t>(r) * pi.pitch, src,
                     sizeof(YcPixel) * pi.width);
        if (packed)
            std::memcpy(packed + static_cast<ptrdiff_t>(r) * pi.width, src,
                        sizeof(YcPixel) * pi.width);
    }
}

// Whether frame f continues the sequence that ended at `last_frame`: the
// next frame unless it is marked, or the one after it when the frame
// between is left out of the output.
bool continues_sequence(FilterHandle* fp, const ProcInfo& pi, int32_t last_frame) {
    const HostServiceTable& host = *fp->services;
    const int64_t f = pi.frame_number;
    if (f == int64_t{last_frame} + 1) {
        FrameStatus status{};
        host.query_frame_status(pi.edit_handle, pi.frame_number, &status);
        if (!(status.frame_flags & kFrameFlagMarked)) return true;
    }
    if (f == int64_t{last_frame} + 2) {
        const int32_t between = pi.frame_number > 0 ? pi.frame_number - 1 : 0;
        if (host.is_frame_saved(pi.edit_handle, between) == 0) return true;
    }
    return false;
}

// The history restarts from the frame's input, which passes unchanged. If
// no history can be allocated the frame still passes, and the next resets.
void reset_history(TemporalState& state, FilterHandle* fp, const ProcInfo& pi) {
    release_history(state);
    std::unique_ptr<YcPixel[]> history = allocate_image(pi.width, pi.height);
    copy_input(fp, pi, history.get());
    if (history) {
        state.history_image = history.release();
        state.history_width = pi.width;
        state.history_height = pi.height;
    }
}

// Track values are clamped to their bounds: n_shift indexes the 64 grid
// offsets and step_back the six frame pointers.
TemporalParams read_params(const FilterHandle& fp) {
    int32_t t[kTrackCount];
    for (int i = 0; i < kTrackCount; ++i)
        t[i] = std::clamp(fp.track_values[i], kTrackMinimums[i], kTrackMaximums[i]);
    TemporalParams p{};
    p.n_shift = t[kNShift];
    p.luma_str1 = static_cast<int16_t>(t[kLumaStr1]);
    p.luma_str2 = t[kLumaStr2];
    p.chroma_str1 = static_cast<int16_t>(t[kChromaStr1]);
    p.chroma_str2 = t[kChromaStr2];
    p.threshold = t[kThreshold] == 0 ? std::numeric_limits<int32_t>::max() : t[kThreshold];
    p.step_back = t[kStepBack];
    p.threshold_check = fp.check_values[0] != 0;
    return p;
}

void process_frame(const Variant& variant, TemporalState& state, FilterHandle* fp, ProcInfo* fpip) {
    const ProcInfo& pi = *fpip;
    const int32_t f = pi.frame_number;
    if (pi.width <= 0 || pi.height <= 0) {  // nothing visible; start afresh next time
        release_history(state);
        state.last_frame = f;
        return;
    }
    // A frame of another geometry than the history, or one after filter_exit
    // freed it, cannot be filtered against it.
    const bool continues = continues_sequence(fp, pi, state.last_frame) && state.history_image &&
                           state.history_width == pi.width && state.history_height == pi.height;
    if (!continues) {
        reset_history(state, fp, pi);
        state.last_frame = f;
        return;
    }

    if (!state.accum_image) state.accum_image = allocate_image(pi.width, pi.height).release();
    if (!state.accum_image) {
        release_history(state);
        copy_input(fp, pi, nullptr);
        state.last_frame = f;
        return;
    }
    TemporalParams p = read_params(*fp);
    p.accum_image = state.accum_image;
    p.history_image = state.history_image;
    p.block_row = block_kernels().*variant.block_row;

    const HostServiceTable& host = *fp->services;
    host.set_filter_cache_size(fp, pi.width, pi.height, p.step_back + 1, 0);
    for (int i = 0; i <= p.step_back; ++i) {
        const auto n = static_cast<int32_t>(int64_t{f} + i);  // wraps instead of overflowing
        p.input_frames[i] = host.get_cached_filter_input(fp, pi.edit_handle, n, nullptr, nullptr);
        if (!p.input_frames[i]) {  // a host without the frame: pass it, start afresh
            release_history(state);
            copy_input(fp, pi, nullptr);
            state.last_frame = f;
            return;
        }
    }

    host.run_multi_thread(difference_pass, fpip, &p);
    BandQueue bands(pi.height);
    p.bands = &bands;
    host.run_multi_thread(shifts_pass, fpip, &p);
    host.run_multi_thread(temporal_blend_pass, fpip, &p);
    state.last_frame = f;
}

}  // namespace

int32_t run_filter_proc(const Variant& variant, TemporalState& state, FilterHandle* fp,
                        ProcInfo* fpip) noexcept {
    try {
        process_frame(variant, state, fp, fpip);
    } catch (...) {
        // Nothing in the frame path throws; should a host service do so, the
        // next frame starts afresh.
        release_history(state);
        state.last_frame = kNoFrame;
    }
    return 1;
}

int32_t run_filter_exit(TemporalState& state) noexcept {
    release_history(state);
    state.last_frame = kNoFrame;
    return 1;
}

}  // namespace bd::temporal
