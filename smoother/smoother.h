// The three shifted-block smoothers. Each accessor returns the address of
// its plug-in's statically initialised filter table (the same record on
// every call); the plug-in entry of each deliverable exports it.
#pragma once

#include "common/host_abi.h"

bd::FilterTable* bd_loamwick_table();
bd::FilterTable* bd_nettlecombe_table();
bd::FilterTable* bd_nettlecombe_light_table();
