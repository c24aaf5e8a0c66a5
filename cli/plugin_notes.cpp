#include "cli/plugin_notes.h"

#include <cstdio>

#include "common/host_abi.h"

namespace bd::cli {

namespace {

enum class Family { kNone, kTemporal, kAveraging, kInPlace };

struct PluginNote {
    const char* name;
    Family family;
    const char* description;
};

// The shrink zeroes a coefficient c unless c^2 exceeds its threshold, and
// pulls it towards zero otherwise (transforms/shrink.h). The temporal
// reducers apply it to the frame-to-history difference in 1/16 host units,
// the smoothers to the picture scaled down by 16 (DCT) or 8 (Walsh-Hadamard
// luma; chroma by 4): the same noise is twice as large in the latter's
// coefficients, so their thresholds need about four times the value.
constexpr PluginNote kPlugins[] = {
    {"Brackmoor", Family::kTemporal,
     "temporal, integer DCT: blends each frame into a running history where the picture stands "
     "still and restarts it where it moves; for static or slow scenes (mark cuts: --mark auto)"},
    {"Gorsevale", Family::kTemporal,
     "temporal, Walsh-Hadamard: Brackmoor's history blend, with the cheaper transform for the "
     "frame difference; for static or slow scenes"},
    {"Loamwick", Family::kAveraging,
     "spatial, integer DCT: shrinks the frequencies of 8x8 blocks on up to 64 shifted grids "
     "and averages them; each frame alone, so for motion and single pictures"},
    {"Nettlecombe", Family::kAveraging,
     "spatial, Walsh-Hadamard: Loamwick's averaged grids with the cheaper transform; its "
     "thresholds need about 4x Loamwick's values for the same effect"},
    {"Nettlecombe_light", Family::kInPlace,
     "spatial, Walsh-Hadamard: grids applied one after the other, each filtering the last "
     "result; the quickest, for light noise with 3 or 4 grids"},
};

struct ControlNote {
    const char* name;
    const char* meaning;
};

constexpr ControlNote kTemporalControls[] = {
    {"n_shift",
     "shifted block grids the frame-to-history difference is filtered on (0: used raw); more "
     "smooths it and hides block edges, costs time linearly, and adds up in the motion test"},
    {"luma_str1",
     "shrink strength on the luma difference; raising it counts more small changes as noise "
     "to be smoothed (a modest effect: 50 zeroes coefficients below about 7)"},
    {"luma_str2",
     "the luma history's weight against the input's 1 + D^2 on still pixels, the main "
     "strength: raising it smooths more and lets slow motion trail; also weights step_back"},
    {"chroma_str1", "as luma_str1, for the colour difference planes"},
    {"chroma_str2", "as luma_str2, for the colour difference planes"},
    {"threshold",
     "summed |difference| (y + cb + cr, over the grids) from which a pixel counts as moving and "
     "restarts from the input; raising it smooths more and smears motion; 0: never"},
    {"step_back",
     "following frames (0..5) blended into a pixel that restarts on motion; more cleans moving "
     "areas, reads frames ahead"},
    {"threshold_check", "shows the pixels counted as moving in black, to tune threshold"},
};

const char* n_shift_meaning(Family family) {
    return family == Family::kInPlace
               ? "shifted 8x8 block grids applied one after the other, each on the last one's "
                 "result; more smooths harder and blurs detail, costs time linearly"
               : "shifted 8x8 block grids (1..64) filtered and averaged; more removes block "
                 "edges and noise, costs time linearly";
}

// matrixL1 .. matrixL14: the threshold of the coefficients (r, c) with
// r + c = k, the diagonal frequency band k.
std::string matrix_meaning(int level) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "shrink threshold of frequency band %d of 14 (1 coarsest, 14 finest); a "
                  "coefficient is kept when its square exceeds it: raising it removes more "
                  "noise and detail at that scale",
                  level);
    return text;
}

const PluginNote* find_plugin(std::string_view name) {
    for (const PluginNote& p : kPlugins)
        if (name == p.name) return &p;
    return nullptr;
}

}  // namespace

std::string plugin_description(std::string_view display_name) {
    const PluginNote* p = find_plugin(display_name);
    return p != nullptr ? p->description : "";
}

std::string control_meaning(std::string_view display_name, std::string_view control) {
    const PluginNote* p = find_plugin(display_name);
    if (p == nullptr) return "";
    if (p->family == Family::kTemporal) {
        for (const ControlNote& c : kTemporalControls)
            if (control == c.name) return c.meaning;
        return "";
    }
    if (control == "n_shift") return n_shift_meaning(p->family);
    constexpr std::string_view kMatrix = "matrixL";
    if (control.starts_with(kMatrix)) {
        const std::string_view digits = control.substr(kMatrix.size());
        int level = 0;
        for (char ch : digits) {
            if (ch < '0' || ch > '9') return "";
            level = level * 10 + (ch - '0');
        }
        if (!digits.empty() && digits.size() <= 2 && level >= 1 && level <= 14)
            return matrix_meaning(level);
    }
    return "";
}

std::string flag_names(uint32_t flags) {
    // For this host: always-active filters run on every frame (there is no
    // switch to bypass them); temporal ones keep a history across frames and
    // read other frames, so the call order, marks and unsaved frames matter.
    struct Named {
        uint32_t bit;
        const char* name;
    };
    constexpr Named kNamed[] = {{kFlagAlwaysActive, "always-active"}, {kFlagTemporal, "temporal"}};
    std::string text;
    auto add = [&text](const std::string& item) { text += (text.empty() ? "" : ", ") + item; };
    for (const Named& n : kNamed)
        if (flags & n.bit) add(n.name);
    for (int b = 0; b < 32; ++b) {
        const uint32_t bit = uint32_t{1} << b;
        if (!(flags & bit) || bit == kFlagAlwaysActive || bit == kFlagTemporal) continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(bit));
        add(hex);
    }
    return text.empty() ? "none" : text;
}

std::string list_names(const char* const* names, int count) {
    std::string text;
    for (int k = 0; k < count; ++k) text += (k ? ", " : "") + std::string(names[k]);
    return text.empty() ? "none" : text;
}

}  // namespace bd::cli
