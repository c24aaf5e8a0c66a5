// Brackmoor: the temporal reducer with the 8x8 integer DCT.
#include "temporal/temporal.h"
#include "temporal/temporal_filter.h"

namespace bd::brackmoor {
namespace {

constexpr temporal::Variant kVariant = {&BlockKernels::dct_add};
constinit temporal::TemporalState g_state;

int32_t BD_CDECL filter_proc(FilterHandle* fp, ProcInfo* fpip) {
    return temporal::filter_proc(kVariant, g_state, fp, fpip);
}

int32_t BD_CDECL filter_exit(FilterHandle*) { return temporal::filter_exit(g_state); }

constinit FilterTable g_table = temporal::make_table("Brackmoor", filter_proc, filter_exit);

}  // namespace
}  // namespace bd::brackmoor

bd::FilterTable* bd_brackmoor_table() { return &bd::brackmoor::g_table; }
