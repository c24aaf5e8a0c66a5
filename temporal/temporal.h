// The two temporal noise reducers. Each accessor returns the plug-in's
// statically initialised filter table (the same record on every call); the
// plug-in modules export it as GetFilterTable.
#pragma once

#include "common/host_abi.h"

bd::FilterTable* bd_brackmoor_table();  // integer DCT
bd::FilterTable* bd_gorsevale_table();  // Walsh-Hadamard transform
