/*
 * Converts the command-line text of a filter chain into StageChoice lists and back, and splits the
 * optional stage-number and plane-path prefixes off setting text. parse_chain splits the text into
 * stages on ',', then splits each stage at '@' into a plug-in name and frame ranges, then splits
 * the ranges on '+'. format_chain writes the same syntax, so its output parses back to the same
 * chain. parse_stage_address and parse_plane_path treat a colon as a prefix only when no '=' comes
 * before it, so a value such as "NAME=A:B" stays whole. Every rejection is an ArgError.
 */
#include "cli/chain_text.h"

#include "cli/arg_parse.h"

namespace bd::cli {

using video::ArgError;

namespace {

// Every separator starts a new piece and empty pieces are kept: "a,,b" gives "a", "", "b", and an
// empty text gives one empty piece, which parse_chain then rejects as a stage with no plug-in.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(sep, start);
        // On the last piece the length is npos, which substr takes as "to the end".
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::vector<StageChoice> parse_chain(std::string_view text) {
    if (text.empty()) throw ArgError("no plug-in given");
    std::vector<StageChoice> chain;
    for (std::string_view item : split(text, ',')) {
        const size_t at = item.find('@');
        StageChoice stage;
        // Without '@', at is npos and the whole item is the plug-in name.
        stage.plugin = std::string(item.substr(0, at));
        if (stage.plugin.empty())
            throw ArgError("'" + std::string(text) + "': stage " +
                           std::to_string(chain.size() + 1) + " names no plug-in");
        if (at != std::string_view::npos) {
            const std::string_view ranges = item.substr(at + 1);
            // "Loamwick@" names frames but gives none.
            if (ranges.empty()) throw ArgError("'" + std::string(item) + "': no frames after '@'");
            for (std::string_view r : split(ranges, '+')) {
                // A lone frame number is a range of one frame.
                const bool single = r.find('-') == std::string_view::npos;
                const FrameRange range =
                    single
                        ? FrameRange{parse_int(r, 0, kMaxFrameNumber, "frame number"), std::nullopt}
                        : parse_frame_range(r);
                // Ranges are stored as (first, last) pairs, with -1 for an open end:
                // "Loamwick@0-119+200+300-" gives (0,119), (200,200) and (300,-1).
                stage.ranges.emplace_back(range.first,
                                          single ? range.first : range.last.value_or(-1));
            }
        }
        chain.push_back(std::move(stage));
    }
    return chain;
}

// Inverse of parse_chain: (7,7) is written "7", (0,119) "0-119" and (120,-1) "120-", so a chain
// formats back to text that parse_chain reads as the same chain.
std::string format_chain(const std::vector<StageChoice>& chain) {
    std::string text;
    for (const StageChoice& stage : chain) {
        if (!text.empty()) text += ',';
        text += stage.plugin;
        for (size_t i = 0; i < stage.ranges.size(); ++i) {
            const auto [first, last] = stage.ranges[i];
            text += i == 0 ? '@' : '+';
            text += std::to_string(first);
            if (last == first) continue;
            text += '-';
            // A negative last is the open end, so only the '-' is written.
            if (last >= 0) text += std::to_string(last);
        }
    }
    return text;
}

namespace {

// Where the stage number of "[N:]TEXT" ends, or npos when there is none.
size_t stage_colon(std::string_view text) {
    const size_t colon = text.find(':');
    const size_t equals = text.find('=');
    // "NAME=A:B" has its colon after the '=': no stage number.
    if (colon == std::string_view::npos || (equals != std::string_view::npos && equals < colon))
        return std::string_view::npos;
    return colon;
}

}  // namespace

// Without a chain length, any stage number from 1 to 1000 is accepted: "2:n_shift=16" gives {2,
// "n_shift=16"}, and "n_shift=16" gives {none, "n_shift=16"}.
StageAddressed parse_stage_address(std::string_view text) {
    const size_t colon = stage_colon(text);
    if (colon == std::string_view::npos) return {std::nullopt, std::string(text)};
    return {parse_int(text.substr(0, colon), 1, 1000, "stage number"),
            std::string(text.substr(colon + 1))};
}

StageAddressed parse_stage_address(std::string_view text, size_t stages) {
    const size_t colon = stage_colon(text);
    if (colon == std::string_view::npos) return {std::nullopt, std::string(text)};
    // The bounds are wide here so that a number such as 0 or 5 reaches the check below, which
    // names the chain's own stages: with 2 stages, "5:x=1" gives "stage 5: stages are 1..2".
    const int n = parse_int(text.substr(0, colon), 0, INT32_MAX, "stage number");
    if (n < 1 || static_cast<size_t>(n) > stages)
        throw ArgError("stage " + std::to_string(n) + ": " +
                       (stages == 1 ? std::string("the chain has one stage, 1")
                                    : "stages are 1.." + std::to_string(stages)));
    return {n, std::string(text.substr(colon + 1))};
}

std::pair<PlanePath, std::string> parse_plane_path(const std::string& text, const char* option) {
    const size_t colon = text.find(':');
    // find('=') is npos when there is no '=', and npos is larger than any colon, so only an '='
    // before the colon keeps the whole text as the setting.
    if (colon == std::string::npos || text.find('=') < colon) return {PlanePath::kBoth, text};
    const std::string word = text.substr(0, colon);
    if (word == "luma") return {PlanePath::kLuma, text.substr(colon + 1)};
    if (word == "chroma") return {PlanePath::kChroma, text.substr(colon + 1)};
    // An all-digit word is a stage number ("2:n_shift=6"), so the text is returned whole for
    // parse_stage_address; an empty word before the colon also passes this test.
    if (word.find_first_not_of("0123456789") == std::string::npos) return {PlanePath::kBoth, text};
    throw ArgError(std::string(option) + " " + text + ": no path '" + word +
                   "' (paths: luma, chroma)");
}

}  // namespace bd::cli
