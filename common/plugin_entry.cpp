// The only export of a plug-in: compiled once per deliverable with
// BD_PLUGIN_TABLE naming the variant's table accessor, e.g.
// -DBD_PLUGIN_TABLE=bd_brackmoor_table. The accessor only returns the address
// of a statically initialised record, so nothing runs at load time.
#include "common/host_abi.h"

#ifndef BD_PLUGIN_TABLE
#error "BD_PLUGIN_TABLE must name the plug-in's table accessor"
#endif

bd::FilterTable* BD_PLUGIN_TABLE();

extern "C" BD_EXPORT bd::FilterTable* BD_CDECL GetFilterTable(void) { return BD_PLUGIN_TABLE(); }
