// The five plug-ins linked into a test program, for the fuzz target, the
// robustness tests and the soak run.
#pragma once

#include <string>
#include <vector>

#include "common/host_abi.h"

#include "smoother/smoother.h"
#include "temporal/temporal.h"

namespace bd::test {

struct LinkedPlugin {
    const char* name;
    FilterTable* (*table)();
    bool temporal;  // keeps a history between frames
};

inline std::vector<LinkedPlugin> linked_plugins() {
    return {
        {"Brackmoor", &bd_brackmoor_table, true},
        {"Gorsevale", &bd_gorsevale_table, true},
        {"Loamwick", &bd_loamwick_table, false},
        {"Nettlecombe", &bd_nettlecombe_table, false},
        {"Nettlecombe_light", &bd_nettlecombe_light_table, false},
    };
}

}  // namespace bd::test
