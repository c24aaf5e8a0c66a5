// The frame procedure, history and filter table shared by both temporal
// reducers, one source for the two variants (variant.h). The frame's work is
// one function for both (temporal_filter.cpp); the host's entry points, the
// module state and the table are templates over the variant's constants,
// which each deliverable's translation unit (brackmoor.cpp, gorsevale.cpp)
// instantiates for its own variant, so a plug-in pulls in only its own.
#pragma once

#include <cstdint>

#include "common/host_abi.h"
#include "temporal/variant.h"

namespace bd::temporal {

inline constexpr int32_t kNoFrame = -9999;  // never continued by any frame number

// Module state of one loaded plug-in. history_image, when set, is a packed
// history_width x history_height image owned by the plug-in; accum_image,
// when set, one of the same size that a frame's shifts sum into, kept so
// that no frame allocates (and the system zeroes) a fresh one.
struct TemporalState {
    int32_t last_frame = kNoFrame;
    YcPixel* history_image = nullptr;
    YcPixel* accum_image = nullptr;
    int32_t history_width = 0;
    int32_t history_height = 0;
};

// Track layout shared by both tables.
enum Track : int { kNShift, kLumaStr1, kLumaStr2, kChromaStr1, kChromaStr2, kThreshold, kStepBack };
inline constexpr int kTrackCount = 7;
inline constexpr int kCheckCount = 1;
extern const char* const kTrackNames[kTrackCount];
extern const int32_t kTrackDefaults[kTrackCount];
extern const int32_t kTrackMinimums[kTrackCount];
extern const int32_t kTrackMaximums[kTrackCount];
extern const char* const kCheckNames[kCheckCount];
extern const int32_t kCheckDefaults[kCheckCount];

// The bodies of filter_proc and filter_exit; both return 1 and never throw.
int32_t run_filter_proc(const Variant& variant, TemporalState& state, FilterHandle* fp,
                        ProcInfo* fpip) noexcept;
int32_t run_filter_exit(TemporalState& state) noexcept;

// Each variant's module state: the history of one loaded plug-in.
template <const Variant& V>
constinit TemporalState module_state;

template <const Variant& V>
int32_t BD_CDECL filter_proc(FilterHandle* fp, ProcInfo* fpip) noexcept {
    return run_filter_proc(V, module_state<V>, fp, fpip);
}

template <const Variant& V>
int32_t BD_CDECL filter_exit(FilterHandle*) noexcept {
    return run_filter_exit(module_state<V>);
}

// Evaluated at compile time (constinit below), so that the variant's table
// is initialised data and nothing runs when the module loads.
constexpr FilterTable make_filter_table(const Variant& v, FilterProc proc, FilterExitProc exit) {
    FilterTable t{};
    t.flags = kFlagAlwaysActive | kFlagTemporal;
    t.display_name = v.name;
    t.track_count = kTrackCount;
    t.track_names = kTrackNames;
    t.track_defaults = kTrackDefaults;
    t.track_minimums = kTrackMinimums;
    t.track_maximums = kTrackMaximums;
    t.check_count = kCheckCount;
    t.check_names = kCheckNames;
    t.check_defaults = kCheckDefaults;
    t.frame_proc = proc;
    t.exit_proc = exit;
    t.info_text = v.name;
    return t;
}

template <const Variant& V>
constinit FilterTable filter_table = make_filter_table(V, filter_proc<V>, filter_exit<V>);

}  // namespace bd::temporal
