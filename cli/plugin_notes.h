// What the plug-ins and their controls are for, one line each: the host's
// own texts, for `list`, `info`, `run auto` and the tuning page. The plug-ins'
// tables carry only names (their info_text repeats the name), so these are
// kept here, keyed by the table's display name and the control's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bd::cli {

// "temporal, integer DCT: ..." (family, transform, what it is good for);
// empty for a plug-in we have no note for.
std::string plugin_description(std::string_view display_name);

// What a track or check box does, and what raising it does; empty when
// there is no note.
std::string control_meaning(std::string_view display_name, std::string_view control);

// The table's flags by name ("always-active, temporal"), bits without a
// name as hex (0x00000004); "none" for 0.
std::string flag_names(uint32_t flags);

// A table's track or check box names for a message, "a, b, c"; "none" for
// none.
std::string list_names(const char* const* names, int count);

}  // namespace bd::cli
