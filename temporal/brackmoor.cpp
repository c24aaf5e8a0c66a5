// Brackmoor: the temporal reducer with the 8x8 integer DCT.
#include "temporal/temporal.h"
#include "temporal/temporal_filter.h"

bd::FilterTable* bd_brackmoor_table() {
    return &bd::temporal::filter_table<bd::temporal::kBrackmoor>;
}
