// The filter chain as the command line writes it, and the settings of its
// stages:
//
//   Loamwick                       one stage
//   Brackmoor,Loamwick,Loamwick    three stages, applied left to right
//   Loamwick@0-119,Nettlecombe@120-
//                                  a stage limited to frames (A-B, A- to the
//                                  end, or A; several joined by '+'); outside
//                                  them it passes its input through
//
// Settings address a stage by its number, counting from 1 ("2:n_shift=16");
// without a number a track setting goes to every stage whose plug-in has that
// track, and a preset to every stage. With the chroma planes filtered at
// their own resolution (--chroma native) a setting may name its path first:
// "chroma:2:n_shift=6", "luma:strong".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/chain.h"

namespace bd::cli {

using host::StageChoice;

// Throws ArgError for an empty chain, an empty stage or a bad range.
std::vector<StageChoice> parse_chain(std::string_view text);
// The chain back in the form parse_chain reads.
std::string format_chain(const std::vector<StageChoice>& chain);

// "[N:]TEXT": the stage number (1-based) if given, and the rest.
struct StageAddressed {
    std::optional<int> stage;
    std::string text;
};
// Throws ArgError for a stage number that is not a positive integer.
StageAddressed parse_stage_address(std::string_view text);
// ... and for a number outside the chain's `stages` ("stage 0: stages are 1..2").
StageAddressed parse_stage_address(std::string_view text, size_t stages);

// With --chroma native the luma and the chroma planes each go through a
// chain of their own; a setting may address one of them.
enum class PlanePath { kBoth, kLuma, kChroma };

// "[PATH:]REST": the path a setting is for (luma, chroma, or both when none
// is named) and the rest. Throws ArgError naming `option` for another word
// before a colon.
std::pair<PlanePath, std::string> parse_plane_path(const std::string& text, const char* option);

}  // namespace bd::cli
