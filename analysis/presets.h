// Named strengths for `--preset light|medium|strong`: per plug-in, track
// values that replace the defaults, taken from the calibration's table of
// automatic settings (auto_settings.h) at the noise each level suits. A preset
// is applied to the session first and explicit `--set NAME=VALUE` values
// after it, so they win.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/session.h"

namespace bd::analysis {

enum class PresetLevel { light, medium, strong };

const char* preset_name(PresetLevel level);
// "light", "medium" or "strong"; nullopt for anything else.
std::optional<PresetLevel> parse_preset(std::string_view text);

struct TrackSetting {
    std::string track;
    int value;
};

// The preset's track values for the plug-in with this display name (as in
// its table: "Brackmoor", "Gorsevale", "Loamwick", "Nettlecombe",
// "Nettlecombe_light"); nullptr for a plug-in without presets.
const std::vector<TrackSetting>* preset_settings(std::string_view plugin, PresetLevel level);

// Sets the preset's tracks (if `level` is given), then every explicit
// setting in order. Throws ArgError when a preset is asked for
// a plug-in that has none, and the session's HostError for an unknown track
// or a value out of bounds.
void apply_settings(host::Session& session, std::string_view plugin,
                    std::optional<PresetLevel> level,
                    const std::vector<TrackSetting>& explicit_settings = {});

// "n_shift=4 luma_str1=50 ...", broken into lines below 100 columns; the
// first line continues text of `indent` columns, the others are indented by
// as much. Ends without a newline.
std::string format_settings(const std::vector<TrackSetting>& settings, size_t indent);

// The whole table, for `--help`.
void print_presets(std::ostream& out);

}  // namespace bd::analysis
