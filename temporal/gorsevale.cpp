// Gorsevale: the temporal reducer with the 8x8 Walsh-Hadamard transform.
#include "temporal/temporal.h"
#include "temporal/temporal_filter.h"

namespace bd::gorsevale {
namespace {

constexpr temporal::Variant kVariant = {&BlockKernels::wht_add};
constinit temporal::TemporalState g_state;

int32_t BD_CDECL filter_proc(FilterHandle* fp, ProcInfo* fpip) {
    return temporal::filter_proc(kVariant, g_state, fp, fpip);
}

int32_t BD_CDECL filter_exit(FilterHandle*) { return temporal::filter_exit(g_state); }

constinit FilterTable g_table = temporal::make_table("Gorsevale", filter_proc, filter_exit);

}  // namespace
}  // namespace bd::gorsevale

bd::FilterTable* bd_gorsevale_table() { return &bd::gorsevale::g_table; }
