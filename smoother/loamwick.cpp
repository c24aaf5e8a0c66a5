// Loamwick: integer DCT blocks, averaged over the shifts.
#include "smoother/smoother.h"
#include "smoother/smoother_body.h"

bd::FilterTable* bd_loamwick_table() {
    return &bd::smoother::filter_table<bd::smoother::kLoamwick>;
}
