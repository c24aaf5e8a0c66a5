// The five plug-ins linked into a test program, for the fuzz target, the
// robustness tests and the soak run. A family whose library is not part of
// the build (BD_HAVE_TEMPORAL / BD_HAVE_SMOOTHER unset) is left out.
#pragma once

#include <string>
#include <vector>

#include "common/host_abi.h"

#if BD_HAVE_TEMPORAL
#include "temporal/temporal.h"
#endif
#if BD_HAVE_SMOOTHER
#include "smoother/smoother.h"
#endif

namespace bd::test {

struct LinkedPlugin {
    const char* name;
    FilterTable* (*table)();
    bool temporal;  // keeps a history between frames
};

inline std::vector<LinkedPlugin> linked_plugins() {
    std::vector<LinkedPlugin> list;
#if BD_HAVE_TEMPORAL
    list.push_back({"Brackmoor", &bd_brackmoor_table, true});
    list.push_back({"Gorsevale", &bd_gorsevale_table, true});
#endif
#if BD_HAVE_SMOOTHER
    list.push_back({"Loamwick", &bd_loamwick_table, false});
    list.push_back({"Nettlecombe", &bd_nettlecombe_table, false});
    list.push_back({"Nettlecombe_light", &bd_nettlecombe_light_table, false});
#endif
    return list;
}

}  // namespace bd::test
