// Nettlecombe_light: Walsh-Hadamard blocks, each shift filtering the last one's result in place.
#include "smoother/smoother.h"
#include "smoother/smoother_body.h"

bd::FilterTable* bd_nettlecombe_light_table() {
    return &bd::smoother::filter_table<bd::smoother::kNettlecombeLight>;
}
