/*
 * Builds a table of track values for each plug-in at three strengths, looks presets up, applies
 * them to a session and lists them for help. The table is filled on first use by running
 * auto_settings once per plug-in and level, at the noise sigma that level stands for.
 * preset_settings and print_presets only read that table. apply_settings sets a preset's tracks
 * before the explicit ones, so a track set both ways ends with the explicit value. format_settings
 * wraps the listing that print_presets writes.
 */
#include "analysis/presets.h"

#include <stdexcept>

#include "analysis/auto_settings.h"
#include "video/errors.h"

namespace bd::analysis {

using video::ArgError;

namespace {

// The noise each level suits (Gaussian sigma, 8-bit levels), and which rows
// of the calibration's table a plug-in's presets come from: the smoothers'
// from moving shots, the temporal reducers' from still ones, where they
// serve best.
constexpr double kLevelSigma[3] = {3, 7, 14};

// level is indexed by static_cast<int>(PresetLevel), so the enum's order (light, medium, strong)
// must match the order of kLevelSigma.
struct PluginPresets {
    std::string plugin;
    std::vector<TrackSetting> level[3];  // light, medium, strong
};

const std::vector<PluginPresets>& table() {
    // The static is initialised once, on the first call. The vector is never changed afterwards,
    // so pointers that preset_settings returns into it stay valid for the rest of the run.
    static const std::vector<PluginPresets> presets = [] {
        std::vector<PluginPresets> all;
        for (const char* name :
             {"Brackmoor", "Gorsevale", "Loamwick", "Nettlecombe", "Nettlecombe_light"}) {
            // The choice rests on the first letter alone: names starting with 'B' or 'G' take the
            // temporal rows, the rest the moving ones.
            const bool temporal = name[0] == 'B' || name[0] == 'G';
            PluginPresets p{name, {}};
            for (int l = 0; l < 3; ++l) {
                const std::vector<AutoStage> stages =
                    auto_settings(kLevelSigma[l], kLevelSigma[l], temporal, name);
                // Only the first stage's tracks are kept. at(0) throws std::out_of_range during
                // the first table() call if auto_settings returns no stages.
                p.level[l] = stages.at(0).tracks;
            }
            all.push_back(std::move(p));
        }
        return all;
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
    // Reached only for a value outside the three enumerators, such as one cast from an int.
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
        // The check comes before any set_track call, so a missing preset leaves the session
        // untouched.
        if (!preset)
            throw ArgError("--preset " + std::string(preset_name(*level)) +
                           ": no presets for plug-in '" + std::string(plugin) + "'");
        for (const TrackSetting& s : *preset) session.set_track(s.track, s.value);
    }
    // Each explicit setting is applied in order, so a track repeated in the list ends with its
    // last value.
    for (const TrackSetting& s : explicit_settings) session.set_track(s.track, s.value);
}

std::string format_settings(const std::vector<TrackSetting>& settings, size_t indent) {
    std::string text;
    size_t column = indent;
    for (const TrackSetting& s : settings) {
        // Each item starts with a space, which also separates the first item from the heading's
        // colon.
        std::string item(1, ' ');
        item.append(s.track).append(1, '=').append(std::to_string(s.value));
        // Breaks when the item would reach past column 99, unless it is the first item on the
        // line. An over-long item is therefore still written, not pushed on forever. Example:
        // indent 12, column 95, item " n_shift=4" (10 characters) gives 105, so a new line starts
        // and column becomes 22.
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
    out << "Presets (--preset LEVEL sets these tracks; --set values override them). They come\n"
           "from the calibration on real footage: light suits noise of sigma about 3 (8-bit\n"
           "levels), medium about 7, strong about 14 and more; ycfilter estimate tells a\n"
           "clip's sigma, and --preset auto picks the tracks from it per scene.\n";
    for (const PluginPresets& p : table()) {
        out << "  " << p.plugin << "\n";
        for (PresetLevel l : {PresetLevel::light, PresetLevel::medium, PresetLevel::strong}) {
            std::string head = std::string("    ") + preset_name(l) + ":";
            // The heading's width is the indent, e.g. 11 for "    medium:", so continuation lines
            // line up under the first item.
            out << head << format_settings(p.level[static_cast<int>(l)], head.size()) << "\n";
        }
    }
}

}  // namespace bd::analysis
