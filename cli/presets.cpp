#include "cli/presets.h"

#include <stdexcept>

#include "cli/arg_parse.h"

namespace bd::cli {

namespace {

struct PluginPresets {
    const char* plugin;
    std::vector<TrackSetting> level[3];  // light, medium, strong
};

// Chosen from the demo's measurements: its 640x360 test clip with Gaussian
// noise of sigma 8 (8-bit levels), PSNR against the clean clip. Each step
// from light to strong gains at sigma 8; at sigma 3 strong already
// over-smooths the smoothers' detail, hence three levels.
//
// Temporal reducers. luma_str1 / chroma_str1 shrink the coefficients of the
// frame-to-history difference, which counts in 1/16 host units: noise of
// sigma 8 gives coefficients of about 8, and even the maximum 50 only zeroes
// those below 7, so the gain at sigma 8 is modest (about 2.3 dB at strong,
// 4.5 dB at sigma 5). luma_str2 / chroma_str2 are the history's weight
// against the input's 1 + D^2; it is what does most of the work, so strong
// takes the maximum 50. threshold is the summed |D| (over y, cb, cr and
// over the grids) above which a pixel counts as moving; the track stops at
// 200, so more than 4 grids would let the noise alone trip it (with 8 grids
// and threshold 200 the strong setting lost 1 dB). step_back 1 smooths a
// restarted pixel with the next frame.
//
// Smoothers. matrixL1..L14 are the shrink thresholds per frequency level
// (low to high); a coefficient survives when its square exceeds its
// threshold. Noise of sigma 8 is about 8 in Loamwick's working range
// (luma / 16) and about 16 in the Walsh-Hadamard variants' (luma / 8, chroma
// / 4), so Loamwick's best is about (2 sigma)^2 = 150..300 and Nettlecombe
// wants more than the track's maximum: strong sets all fourteen to 500.
// Nettlecombe_light filters each grid's output again, so its luma gets
// blurred by more grids: 4 grids of 80..200 scored best (more grids or
// higher thresholds cost luma detail while chroma still improved).
struct Tracks {
    static std::vector<TrackSetting> temporal(int n_shift, int str1, int str2, int threshold,
                                              int step_back) {
        return {{"n_shift", n_shift},    {"luma_str1", str1},   {"chroma_str1", str1},
                {"luma_str2", str2},     {"chroma_str2", str2}, {"threshold", threshold},
                {"step_back", step_back}};
    }
    // matrixL1..L14 rising in a straight line from `low` to `high`.
    static std::vector<TrackSetting> matrix(int n_shift, int low, int high) {
        std::vector<TrackSetting> s{{"n_shift", n_shift}};
        for (int l = 1; l <= 14; ++l)
            s.push_back({"matrixL" + std::to_string(l), low + (high - low) * (l - 1) / 13});
        return s;
    }
};

const std::vector<PluginPresets>& table() {
    static const std::vector<PluginPresets> presets = [] {
        auto temporal = [](const char* name) {
            return PluginPresets{
                name,
                {Tracks::temporal(1, 15, 20, 80, 0), Tracks::temporal(2, 30, 30, 150, 0),
                 Tracks::temporal(4, 50, 50, 200, 1)}};
        };
        return std::vector<PluginPresets>{
            temporal("Brackmoor"),
            temporal("Gorsevale"),
            {"Loamwick",
             {Tracks::matrix(4, 30, 80), Tracks::matrix(8, 80, 200), Tracks::matrix(16, 150, 300)}},
            {"Nettlecombe",
             {Tracks::matrix(4, 60, 150), Tracks::matrix(8, 200, 400),
              Tracks::matrix(16, 500, 500)}},
            {"Nettlecombe_light",
             {Tracks::matrix(3, 20, 60), Tracks::matrix(3, 50, 120), Tracks::matrix(4, 80, 200)}},
        };
    }();
    return presets;
}

}  // namespace

const char* preset_name(PresetLevel level) {
    switch (level) {
        case PresetLevel::light:
            return "light";
        case PresetLevel::medium:
            return "medium";
        case PresetLevel::strong:
            return "strong";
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

void apply_settings(host::Session& session, std::string_view plugin,
                    std::optional<PresetLevel> level,
                    const std::vector<TrackSetting>& explicit_settings) {
    if (level) {
        const std::vector<TrackSetting>* preset = preset_settings(plugin, *level);
        if (!preset)
            throw ArgError("--preset " + std::string(preset_name(*level)) +
                           ": no presets for plug-in '" + std::string(plugin) + "'");
        for (const TrackSetting& s : *preset) session.set_track(s.track, s.value);
    }
    for (const TrackSetting& s : explicit_settings) session.set_track(s.track, s.value);
}

std::string format_settings(const std::vector<TrackSetting>& settings, size_t indent) {
    std::string text;
    size_t column = indent;
    for (const TrackSetting& s : settings) {
        std::string item(1, ' ');
        item.append(s.track).append(1, '=').append(std::to_string(s.value));
        if (column + item.size() > 99 && column > indent) {
            text.append(1, '\n').append(indent, ' ');
            column = indent;
        }
        text += item;
        column += item.size();
    }
    return text;
}

void print_presets(std::ostream& out) {
    out << "Presets (--preset LEVEL sets these tracks; --set values override them):\n";
    for (const PluginPresets& p : table()) {
        out << "  " << p.plugin << "\n";
        for (PresetLevel l : {PresetLevel::light, PresetLevel::medium, PresetLevel::strong}) {
            std::string head = std::string("    ") + preset_name(l) + ":";
            out << head << format_settings(p.level[static_cast<int>(l)], head.size()) << "\n";
        }
    }
}

}  // namespace bd::cli
