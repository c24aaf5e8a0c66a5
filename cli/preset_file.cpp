/*
 * Reads, checks and writes the text form of a filter chain. parse_preset_file walks the text line
 * by line, opening a PresetStage at each section header and filling it from NAME = VALUE lines.
 * Plugin and frames lines go through parse_chain, and every other name becomes an integer track
 * setting. Any fault becomes an ArgError prefixed with the file name and line. read_preset_file
 * caps the input at kMaxBytes before parsing, and format_preset_file writes stages back in the
 * layout the parser reads.
 */
#include "cli/preset_file.h"

#include <fstream>
#include <sstream>

#include "cli/arg_parse.h"
#include "video/byte_io.h"

namespace bd::cli {

using analysis::TrackSetting;
using video::ArgError;
using video::FileError;

namespace {

// Strips spaces, tabs and carriage returns at both ends, so CRLF files parse; an all-blank line
// becomes empty.
std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A preset file is small; more than this is not one.
constexpr size_t kMaxBytes = 1 << 20;

}  // namespace

std::vector<PresetStage> parse_preset_file(std::string_view text, const std::string& name) {
    std::vector<PresetStage> stages;
    int line_number = 0;
    bool has_plugin = false;
    // Builds the error rather than throwing it, reading line_number at the moment of the call.
    auto fail = [&](const std::string& why) {
        return ArgError(name + ": line " + std::to_string(line_number) + ": " + why);
    };
    // Runs before each new section and at the end: the stage just finished must have had a plugin
    // line. Its error carries the next header's line or the last line.
    auto close_stage = [&] {
        if (!stages.empty() && !has_plugin)
            throw fail("stage " + std::to_string(stages.size()) + " names no plug-in");
    };
    for (size_t at = 0; at < text.size();) {
        // A last line without a newline runs to the end of the text.
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        if (line == "[stage]" || line == "[chroma stage]") {
            close_stage();
            stages.emplace_back();
            // Only the two headers reach here, so anything but "[stage]" is the chroma one.
            stages.back().chroma = line != "[stage]";
            has_plugin = false;
            continue;
        }
        if (line[0] == '[')
            throw fail("unknown section " + std::string(line) +
                       " (expected [stage] or [chroma stage])");
        // Split at the first '=', so a name can never contain '='.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            throw fail("'" + std::string(line) + "' is not of the form NAME = VALUE");
        if (stages.empty()) throw fail("a setting before the first [stage]");
        const std::string key(trim(line.substr(0, equals)));
        const std::string value(trim(line.substr(equals + 1)));
        if (key.empty()) throw fail("no name before '='");
        PresetStage& stage = stages.back();
        try {
            if (key == "plugin") {
                if (has_plugin) throw ArgError("a second plugin line in one stage");
                const std::vector<StageChoice> one = parse_chain(value);
                // A value that parses as several stages or carries frame ranges is refused.
                if (one.size() != 1 || !one[0].ranges.empty())
                    throw ArgError(
                        "plugin takes one plug-in name; frames go on a line of their own");
                stage.choice.plugin = one[0].plugin;
                has_plugin = true;
            } else if (key == "frames") {
                // The frames text is parsed as the ranges of a dummy stage named x, reusing the
                // chain syntax after '@'; a second frames line replaces the first.
                stage.choice.ranges = parse_chain("x@" + value)[0].ranges;
            } else {
                // Any other name is a track or check box, range-checked here only against 32-bit
                // int.
                stage.values.push_back({key, parse_int(value, INT32_MIN, INT32_MAX, key)});
            }
        } catch (const ArgError& e) {
            // Rethrown with the file and line prefix.
            throw fail(e.what());
        }
    }
    close_stage();
    // A file of only comments and blank lines is refused.
    if (stages.empty()) throw ArgError(name + ": no [stage] in the preset file");
    return stages;
}

std::vector<PresetStage> read_preset_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw FileError(path, "cannot open the preset file");
    std::string text;
    // Reads one byte past the cap, so a file that is too large can be told apart from one exactly
    // at the limit.
    text.resize(kMaxBytes + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) throw FileError(path, "cannot read the preset file");
    // gcount is the number of bytes actually read; a short file sets eof and fail but not bad, so
    // it is not an error.
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxBytes) throw FileError(path, "is too large for a preset file");
    return parse_preset_file(text, path);
}

std::string format_preset_file(const std::vector<PresetStage>& stages) {
    std::ostringstream out;
    out << "# blockdenoise preset: ycfilter run --preset-file FILE -i IN -o OUT\n";
    for (const PresetStage& stage : stages) {
        out << (stage.chroma ? "\n[chroma stage]" : "\n[stage]")
            << "\nplugin = " << stage.choice.plugin << "\n";
        if (!stage.choice.ranges.empty()) {
            const std::string chain = format_chain({stage.choice});
            // format_chain of one stage gives "plugin@ranges"; the part after the first '@' is the
            // frames text that parse_preset_file reads back.
            out << "frames = " << chain.substr(chain.find('@') + 1) << "\n";
        }
        for (const TrackSetting& v : stage.values) out << v.track << " = " << v.value << "\n";
    }
    return out.str();
}

}  // namespace bd::cli
