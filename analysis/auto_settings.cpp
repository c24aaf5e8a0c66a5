#include "analysis/auto_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "video/errors.h"

namespace bd::analysis {

using video::ArgError;

namespace {

bool is_threshold_level(const std::string& track) {
    return track.rfind("matrixL", 0) == 0 || track == "luma_str1" || track == "chroma_str1";
}

int scaled(const TrackSetting& t, double luma_ratio, double chroma_ratio) {
    double v = t.value;
    int lo = 0, hi = 500;
    if (t.track.rfind("matrixL", 0) == 0) {
        v *= luma_ratio * luma_ratio;
    } else if (t.track == "luma_str1" || t.track == "chroma_str1") {
        const double r = t.track == "luma_str1" ? luma_ratio : chroma_ratio;
        v *= r * r;
        lo = 1;
        hi = 50;
    } else if (t.track == "threshold") {
        if (t.value == 0) return 0;  // 0: no motion test at all
        v *= luma_ratio;
        lo = 1;
        hi = 200;
    } else {
        return t.value;
    }
    return std::clamp(static_cast<int>(std::lround(v)), lo, hi);
}

}  // namespace

namespace {

bool has_family(const std::string& family) {
    for (const AutoRow& row : auto_table())
        if (family == row.family) return true;
    return false;
}

std::vector<AutoStage> settings_of(std::string family, double sigma_y, double sigma_c, bool still) {
    const AutoRow* nearest = nullptr;
    double distance = std::numeric_limits<double>::infinity();
    // Noise figures are taken on a grid of steps of 10 % (e^0.1), wider than
    // the estimate's error, so that scenes of about the same noise get the
    // same settings and share their stages. A noise of zero (a clean or
    // synthetic clip) counts as 0.1, so that the thresholds nearly vanish.
    // A grid point within half a step of a calibrated noise is that noise,
    // so that the calibration's own settings come out unscaled there.
    auto on_grid = [](double s) {
        const double grid = std::exp(std::round(std::log(std::max(s, 0.1)) * 10) / 10);
        for (const AutoRow& row : auto_table())
            if (std::abs(std::log(grid / row.sigma)) < 0.05) return row.sigma;
        return grid;
    };
    const double sigma = on_grid(sigma_y);
    sigma_c = on_grid(sigma_c);
    for (const AutoRow& row : auto_table()) {
        if (family != row.family || row.still != still) continue;
        const double d = std::abs(std::log(sigma / row.sigma));
        if (d < distance) {
            distance = d;
            nearest = &row;
        }
    }
    if (nearest == nullptr)
        throw ArgError("--preset auto: no automatic settings for " + std::string(family));
    const double luma_ratio = sigma / nearest->sigma;
    const double chroma_ratio = std::max(sigma_c, 0.1) / nearest->sigma;
    std::vector<AutoStage> stages = nearest->stages;
    for (AutoStage& stage : stages)
        for (TrackSetting& t : stage.tracks)
            if (is_threshold_level(t.track) || t.track == "threshold")
                t.value = scaled(t, luma_ratio, chroma_ratio);
    return stages;
}

}  // namespace

std::vector<AutoStage> auto_settings(double sigma_y, double sigma_c, bool still,
                                     std::string_view plugin) {
    return settings_of(plugin.empty() ? "auto" : std::string(plugin), sigma_y, sigma_c, still);
}

std::vector<AutoStage> auto_chroma_settings(double sigma_c, bool still, std::string_view plugin) {
    // The chroma rows where the calibration made them, else the luma rows
    // at the chroma's noise.
    std::string family = plugin.empty() ? "auto" : std::string(plugin);
    if (has_family(family + "-chroma")) family += "-chroma";
    return settings_of(family, sigma_c, sigma_c, still);
}

std::vector<AutoScene> auto_scenes(const std::vector<SceneNoise>& scenes) {
    std::vector<AutoScene> out;
    for (const SceneNoise& s : scenes) {
        AutoScene a;
        a.first = s.first;
        a.last = s.last;
        a.sigma_y = s.sigma[0].value_or(0);
        int chroma = 0;
        for (size_t c = 1; c < 3; ++c) {
            if (!s.sigma[c]) continue;
            a.sigma_c += *s.sigma[c];
            ++chroma;
        }
        a.sigma_c = chroma ? a.sigma_c / chroma : a.sigma_y;
        a.still = is_still_shot(s.change, a.sigma_y);
        a.panned = !a.still && is_followed_pan(s.motion);
        out.push_back(a);
    }
    if (!out.empty()) out.back().last = -1;
    return out;
}

AutoChain plan_auto_chain(const std::vector<AutoScene>& scenes, std::string_view plugin,
                          const std::string& stage_name, bool chroma) {
    // Scenes that get the same settings share their stages.
    struct Group {
        std::vector<AutoStage> stages;
        std::vector<std::pair<int, int>> ranges;
    };
    std::vector<Group> groups;
    for (const AutoScene& scene : scenes) {
        std::vector<AutoStage> stages =
            chroma ? auto_chroma_settings(scene.sigma_c, scene.still, plugin)
                   : auto_settings(scene.sigma_y, scene.sigma_c, scene.still, plugin);
        auto same = [&](const Group& g) {
            if (g.stages.size() != stages.size()) return false;
            for (size_t k = 0; k < stages.size(); ++k) {
                if (g.stages[k].plugin != stages[k].plugin ||
                    g.stages[k].tracks.size() != stages[k].tracks.size())
                    return false;
                for (size_t i = 0; i < stages[k].tracks.size(); ++i)
                    if (g.stages[k].tracks[i].track != stages[k].tracks[i].track ||
                        g.stages[k].tracks[i].value != stages[k].tracks[i].value)
                        return false;
            }
            return true;
        };
        auto it = std::find_if(groups.begin(), groups.end(), same);
        if (it == groups.end()) it = groups.insert(groups.end(), Group{std::move(stages), {}});
        // Neighbouring scenes of one group make one range.
        if (!it->ranges.empty() && it->ranges.back().second + 1 == scene.first)
            it->ranges.back().second = scene.last;
        else
            it->ranges.emplace_back(scene.first, scene.last);
    }
    AutoChain out;
    for (const Group& g : groups) {
        for (const AutoStage& stage : g.stages) {
            host::StageChoice choice;
            choice.plugin = plugin.empty() ? stage.plugin : stage_name;
            if (groups.size() > 1) choice.ranges = g.ranges;
            out.chain.push_back(std::move(choice));
            out.tracks.push_back(stage.tracks);
        }
    }
    return out;
}

std::string describe(const std::vector<AutoStage>& stages) {
    std::string text;
    for (const AutoStage& stage : stages) {
        text += (text.empty() ? "" : " + ") + stage.plugin;
        int first_level = -1, last_level = -1;
        for (const TrackSetting& t : stage.tracks) {
            if (t.track.rfind("matrixL", 0) == 0) {
                if (first_level < 0) first_level = t.value;
                last_level = t.value;
                continue;
            }
            text += " " + t.track + "=" + std::to_string(t.value);
        }
        if (first_level >= 0)
            text +=
                " matrixL1..14=" + std::to_string(first_level) + ".." + std::to_string(last_level);
    }
    return text;
}

bool is_still_shot(double typical_change, double sigma_y) {
    // Noise alone: a code level is 4096/219 host units, so luma noise of
    // deviation s has 1.169 s in the detector's levels (16 host units), its
    // 4x4 block means 0.292 s, their differences 0.413 s and the mean
    // magnitude of those 0.330 s (the Gaussian's sqrt(2/pi)). Measured on the
    // still calibration clips: 0.329 s. A camera move adds to that; under
    // heavy noise only a little, so the margin is kept small.
    return typical_change <= 1.1 * 0.330 * sigma_y + 0.1;
}

bool is_followed_pan(const SceneMotion& motion) {
    return motion.pairs > 0 && motion.translated >= 0.75 && std::hypot(motion.dx, motion.dy) >= 1.0;
}

}  // namespace bd::analysis
