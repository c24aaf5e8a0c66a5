#include "cli/demo/presets.h"

#include <stdexcept>

namespace bd::demo {

namespace {

struct PluginPresets {
    const char* plugin;
    std::vector<TrackSetting> level[3];  // light, medium, strong
};

// Chosen from the demo's measurements on its 640x360 test clip with noise of
// sigma 8 (8-bit levels); the figures are in the demo's report.
//
// Temporal reducers: luma_str1 / chroma_str1 shrink the coefficients of the
// frame-to-history difference (in 1/16 host units, so noise of sigma 8 gives
// coefficients of about 8); luma_str2 / chroma_str2 are the history's weight
// against the input's 1 + D^2; more grids (n_shift) average the shrink over
// more block positions. threshold is the summed |D| above which a pixel
// counts as moving; it grows with n_shift because D sums over the grids.
//
// Smoothers: matrixL1..L14 are the shrink thresholds per frequency level;
// a coefficient survives when its square exceeds the threshold. Noise of
// sigma 8 is about 8 in Loamwick's working range (luma / 16) and about 16 in
// the Walsh-Hadamard variants' (luma / 8), so the useful thresholds are a
// few times sigma squared, rising with frequency to spare coarse detail.
const std::vector<PluginPresets>& table() {
    static const std::vector<PluginPresets> presets = [] {
        auto temporal = [](const char* name) {
            return PluginPresets{
                name,
                {{{"n_shift", 1}, {"luma_str1", 10}, {"chroma_str1", 10}, {"luma_str2", 8}, {"chroma_str2", 8}},
                 {{"n_shift", 4}, {"luma_str1", 20}, {"chroma_str1", 20}, {"luma_str2", 15}, {"chroma_str2", 15},
                  {"threshold", 100}},
                 {{"n_shift", 8}, {"luma_str1", 40}, {"chroma_str1", 40}, {"luma_str2", 30}, {"chroma_str2", 30},
                  {"threshold", 200}, {"step_back", 1}}}};
        };
        auto matrix = [](int n_shift, int low, int high) {
            std::vector<TrackSetting> s{{"n_shift", n_shift}};
            for (int l = 1; l <= 14; ++l) s.push_back({"matrixL" + std::to_string(l), low + (high - low) * (l - 1) / 13});
            return s;
        };
        return std::vector<PluginPresets>{
            temporal("Brackmoor"),
            temporal("Gorsevale"),
            {"Loamwick", {matrix(4, 20, 60), matrix(8, 60, 150), matrix(16, 150, 300)}},
            {"Nettlecombe", {matrix(4, 60, 150), matrix(8, 150, 300), matrix(16, 300, 500)}},
            {"Nettlecombe_light", {matrix(3, 30, 80), matrix(4, 80, 200), matrix(8, 200, 400)}},
        };
    }();
    return presets;
}

}  // namespace

const char* preset_name(PresetLevel level) {
    switch (level) {
        case PresetLevel::light: return "light";
        case PresetLevel::medium: return "medium";
        case PresetLevel::strong: return "strong";
    }
    return "?";
}

std::optional<PresetLevel> parse_preset(std::string_view text) {
    for (PresetLevel l : {PresetLevel::light, PresetLevel::medium, PresetLevel::strong})
        if (text == preset_name(l)) return l;
    return std::nullopt;
}

const std::vector<TrackSetting>* preset_settings(std::string_view plugin, PresetLevel level) {
    for (const PluginPresets& p : table())
        if (plugin == p.plugin) return &p.level[static_cast<int>(level)];
    return nullptr;
}

void apply_settings(host::Session& session, std::string_view plugin, std::optional<PresetLevel> level,
                    const std::vector<TrackSetting>& explicit_settings) {
    if (level) {
        const std::vector<TrackSetting>* preset = preset_settings(plugin, *level);
        if (!preset)
            throw std::invalid_argument("--preset " + std::string(preset_name(*level)) + ": no presets for plug-in '" +
                                        std::string(plugin) + "'");
        for (const TrackSetting& s : *preset) session.set_track(s.track, s.value);
    }
    for (const TrackSetting& s : explicit_settings) session.set_track(s.track, s.value);
}

void print_presets(std::ostream& out) {
    out << "Presets (--preset LEVEL sets these tracks; --set values override them):\n";
    for (const PluginPresets& p : table()) {
        out << "  " << p.plugin << "\n";
        for (PresetLevel l : {PresetLevel::light, PresetLevel::medium, PresetLevel::strong}) {
            out << "    " << preset_name(l) << ":";
            for (const TrackSetting& s : p.level[static_cast<int>(l)]) out << " " << s.track << "=" << s.value;
            out << "\n";
        }
    }
}

}  // namespace bd::demo
