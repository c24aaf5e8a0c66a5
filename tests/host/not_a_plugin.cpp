// A shared library that the loader must refuse: without the export, or
// (BD_EXPORT_BAD_TABLE) exporting a table whose track default lies outside
// its bounds.
#include "common/host_abi.h"

#if defined(BD_EXPORT_BAD_TABLE)
namespace {
int32_t BD_CDECL proc(bd::FilterHandle*, bd::ProcInfo*) { return 1; }
const char* const names[] = {"strength"};
const int32_t defaults[] = {9};
const int32_t minimums[] = {0};
const int32_t maximums[] = {5};
bd::FilterTable table = [] {
    bd::FilterTable t{};
    t.display_name = "bad";
    t.track_count = 1;
    t.track_names = names;
    t.track_defaults = defaults;
    t.track_minimums = minimums;
    t.track_maximums = maximums;
    t.frame_proc = proc;
    return t;
}();
}  // namespace
extern "C" BD_EXPORT bd::FilterTable* BD_CDECL GetFilterTable(void) { return &table; }
#else
extern "C" BD_EXPORT int some_other_function(void) { return 0; }
#endif
