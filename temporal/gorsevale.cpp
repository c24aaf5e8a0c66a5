// Gorsevale: the temporal reducer with the 8x8 Walsh-Hadamard transform.
#include "temporal/temporal.h"
#include "temporal/temporal_filter.h"

bd::FilterTable* bd_gorsevale_table() {
    return &bd::temporal::filter_table<bd::temporal::kGorsevale>;
}
