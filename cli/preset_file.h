// Preset files: a chain and its settings saved as text, for
// `ycfilter run --preset-file FILE` (and written by `ycfilter tune`).
//
//   # comments and blank lines are ignored
//   [stage]
//   plugin = Loamwick
//   frames = 0-119          (optional: the frames the stage works on)
//   n_shift = 16
//   matrixL1 = 400
//   [stage]
//   plugin = Brackmoor
//   threshold_check = 1     (a check box takes 0 or 1)
//   [chroma stage]          (run --chroma native: the chroma path's own chain)
//   plugin = Loamwick
//
// One section per stage, in chain order; every other line of a section is
// NAME = VALUE for a track or check box of its plug-in. Without [chroma
// stage] sections both paths of a native-chroma run take the [stage] chain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/presets.h"
#include "cli/chain_text.h"

namespace bd::cli {

struct PresetStage {
    StageChoice choice;
    std::vector<analysis::TrackSetting> values;  // tracks and check boxes, in file order
    bool chroma = false;                         // a [chroma stage]
};

// Throws ArgError naming `name` (the file), the line and the fault.
std::vector<PresetStage> parse_preset_file(std::string_view text, const std::string& name);
// Reads and parses a file; throws FileError when it cannot be read.
std::vector<PresetStage> read_preset_file(const std::string& path);
std::string format_preset_file(const std::vector<PresetStage>& stages);

}  // namespace bd::cli
