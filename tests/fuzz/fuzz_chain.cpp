// Chain text and the settings that address its stages, checked as `run`
// checks a command line before it touches a file (plan_run): PLUGIN with
// stages and frame ranges, --set and --check ([luma:|chroma:][N:]NAME=V),
// --preset ([PATH:][N:]LEVEL), --chroma and --chroma-chain, and the frame
// options beside them. The input is lines: the first is PLUGIN, each other
// one option, its first byte saying which (see kOptions).
//
// Every input either is refused with ArgError or gives a plan in which
// every stage number addresses a stage of the chain its path runs, and
// whose chains format to text that parses back to them. The tuning page's
// own addressing (parse_stage_address without a chain) keeps its numbers
// within 1..1000.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/chain_text.h"
#include "cli/run_steps.h"

namespace {

using bd::cli::PlanePath;

[[noreturn]] void finding(std::string_view input, const std::string& what) {
    std::fprintf(stderr, "fuzz_chain: %s\n--- input ---\n%.*s\n", what.c_str(),
                 static_cast<int>(input.size()), input.data());
    std::abort();
}

bool same_chain(const std::vector<bd::host::StageChoice>& a,
                const std::vector<bd::host::StageChoice>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].plugin != b[i].plugin || a[i].ranges != b[i].ranges) return false;
    return true;
}

void check_round_trip(std::string_view input, const std::vector<bd::host::StageChoice>& chain) {
    if (chain.empty()) return;
    for (const auto& stage : chain)
        if (stage.plugin.empty()) finding(input, "a stage without a plug-in name");
    const std::string text = bd::cli::format_chain(chain);
    try {
        if (!same_chain(bd::cli::parse_chain(text), chain))
            finding(input, "format_chain gives '" + text + "', which parses to another chain");
    } catch (const bd::video::ArgError& e) {
        finding(input, "format_chain gives '" + text + "', which is refused: " + e.what());
    }
}

template <typename List>
void check_stages(std::string_view input, const bd::cli::RunPlan& plan, const List& list,
                  const char* option) {
    for (const auto& s : list) {
        if (!s.stage) continue;
        if (plan.auto_chain) finding(input, std::string(option) + ": a stage number for run auto");
        const size_t stages = s.path == PlanePath::kChroma && !plan.chroma_chain.empty()
                                  ? plan.chroma_chain.size()
                                  : plan.chain.size();
        if (*s.stage < 0 || static_cast<size_t>(*s.stage) >= stages)
            finding(input, std::string(option) + ": stage index " + std::to_string(*s.stage) +
                               " outside a chain of " + std::to_string(stages));
    }
}

bool has_long_number(std::string_view text) {
    int digits = 0;
    for (const char c : text) {
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits > 5) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    bd::cli::RunOptions o;
    o.io.output = "out.y4m";
    std::vector<std::string> texts;
    for (size_t at = 0, line = 0; at <= input.size() && line < 24; ++line) {
        const size_t end = std::min(input.find('\n', at), input.size());
        // A command-line argument ends at its first NUL.
        std::string_view text = input.substr(at, end - at);
        text = text.substr(0, text.find('\0'));
        at = end + 1;
        if (line == 0) {
            o.chain = std::string(text);
            continue;
        }
        if (text.empty()) continue;
        const std::string value(text.substr(1));
        // Frame lists keep to frames below 100000 here: a list of millions
        // of frames is legal (up to kMaxListLength) but only makes a run
        // slow, and the list parser has a target of its own (fuzz_args).
        if ((text[0] == 'm' || text[0] == 'o') && has_long_number(value)) continue;
        texts.push_back(value);
        switch (text[0]) {
            case 's': o.sets.push_back(value); break;
            case 'c': o.checks.push_back(value); break;
            case 'p': o.presets.push_back(value); break;
            case 'C': o.chroma_chain = value; break;
            case 'n': o.chroma = value; break;
            case 'm': o.mark = value; break;
            case 'f': o.frames = value; break;
            case 'o': o.order = value; break;
            case 'F': o.fields = value; break;
            case 't': o.cut_threshold = value; break;
            default: break;
        }
    }
    try {
        const bd::cli::RunPlan plan = bd::cli::plan_run(o);
        if (plan.chain.empty()) finding(input, "a plan without a chain");
        check_round_trip(input, plan.chain);
        check_round_trip(input, plan.chroma_chain);
        check_stages(input, plan, plan.tracks, "--set");
        check_stages(input, plan, plan.checks, "--check");
        check_stages(input, plan, plan.presets, "--preset");
        if (plan.auto_chain && !plan.presets.empty()) finding(input, "--preset with run auto");
    } catch (const bd::video::ArgError& e) {
        if (e.what()[0] == '\0') finding(input, "an empty error message");
    } catch (const std::exception& e) {
        finding(input, std::string("plan_run threw something other than ArgError: ") + e.what());
    }
    for (const std::string& text : texts) {
        try {
            const bd::cli::StageAddressed a = bd::cli::parse_stage_address(text);
            if (a.stage && (*a.stage < 1 || *a.stage > 1000))
                finding(input, "stage address " + std::to_string(*a.stage) + " of '" + text + "'");
        } catch (const bd::video::ArgError&) {
        }
    }
    return 0;
}
