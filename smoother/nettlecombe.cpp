// Nettlecombe: Walsh-Hadamard blocks, averaged over the shifts.
#include "smoother/smoother.h"
#include "smoother/smoother_body.h"

bd::FilterTable* bd_nettlecombe_table() {
    return &bd::smoother::filter_table<bd::smoother::kNettlecombe>;
}
