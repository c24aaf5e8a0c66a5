// A trivial plug-in for ycfilter's end-to-end tests: adds `offset` to every
// luma sample and, with `negate` ticked, negates the chroma. At its defaults
// it leaves the frame unchanged.
#include <cstdint>

#include "common/host_abi.h"

namespace {

int32_t BD_CDECL offset_proc(bd::FilterHandle* fp, bd::ProcInfo* fpip) {
    const int32_t offset = fp->track_values[0];
    const bool negate = fp->check_values[0] != 0;
    for (int32_t y = 0; y < fpip->height; ++y) {
        // Rows are pitch pixels apart, not width; widening y to intptr_t does the y * pitch
        // product in pointer width.
        bd::YcPixel* row = fpip->edit_image + static_cast<intptr_t>(y) * fpip->pitch;
        for (int32_t x = 0; x < fpip->width; ++x) {
            // The sum is taken in int and cut to 16 bits, so it wraps instead of clamping: 32767 +
            // 1 comes out as -32768.
            row[x].y = static_cast<int16_t>(static_cast<uint16_t>(row[x].y + offset));
            if (negate) {
                // -32768 has no positive 16-bit counterpart, so it stays -32768 after the cast.
                row[x].cb = static_cast<int16_t>(-row[x].cb);
                row[x].cr = static_cast<int16_t>(-row[x].cr);
            }
        }
    }
    return 1;
}

const char* const kTrackNames[] = {"offset", "spare"};
const int32_t kTrackDefaults[] = {0, 5};
const int32_t kTrackMinimums[] = {-4096, 0};
const int32_t kTrackMaximums[] = {4096, 10};
const char* const kCheckNames[] = {"negate"};
const int32_t kCheckDefaults[] = {0};

// Built once during static initialisation; t{} zeroes every field not set below.
bd::FilterTable g_table = [] {
    bd::FilterTable t{};
    t.flags = bd::kFlagAlwaysActive;
    t.display_name = "Offset test";
    t.track_count = 2;
    t.track_names = kTrackNames;
    t.track_defaults = kTrackDefaults;
    t.track_minimums = kTrackMinimums;
    t.track_maximums = kTrackMaximums;
    t.check_count = 1;
    t.check_names = kCheckNames;
    t.check_defaults = kCheckDefaults;
    t.frame_proc = offset_proc;
    t.info_text = "Offset test";
    return t;
}();

}  // namespace

// Hands the host the address of the static table, which lives for the whole process.
extern "C" BD_EXPORT bd::FilterTable* BD_CDECL GetFilterTable(void) { return &g_table; }
