// Preset files (cli/preset_file.h): any text either parses or is refused
// with ArgError naming the file and the line. What parses writes back
// (format_preset_file) to text that parses to the same stages, and `run`
// takes the file as a whole (plan_run with --preset-file, --chroma native
// and --set for stage 1 of each path) with every value on a stage of the
// chain its path runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/preset_file.h"
#include "cli/run_steps.h"
#include "tests/fuzz/temp_input.h"

namespace {

// Prints the reason and the whole input before aborting, so the crash report carries its own
// reproducer.
[[noreturn]] void finding(std::string_view input, const std::string& what) {
    std::fprintf(stderr, "fuzz_preset_file: %s\n--- input ---\n%.*s\n", what.c_str(),
                 static_cast<int>(input.size()), input.data());
    std::abort();
}

// Compares position by position (plugin, ranges, chroma, then each value's track and value in
// order), so a write-back that reorders stages or values counts as different.
bool same_stages(const std::vector<bd::cli::PresetStage>& a,
                 const std::vector<bd::cli::PresetStage>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].choice.plugin != b[i].choice.plugin || a[i].choice.ranges != b[i].choice.ranges ||
            a[i].chroma != b[i].chroma || a[i].values.size() != b[i].values.size())
            return false;
        for (size_t k = 0; k < a[i].values.size(); ++k)
            if (a[i].values[k].track != b[i].values[k].track ||
                a[i].values[k].value != b[i].values[k].value)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string name = "fuzz.preset";
    std::vector<bd::cli::PresetStage> stages;
    try {
        stages = bd::cli::parse_preset_file(text, name);
    } catch (const bd::video::ArgError& e) {
        // The message must start with the name and ": "; for "fuzz.preset" that is its first 13
        // characters.
        if (std::string_view(e.what()).substr(0, name.size() + 2) != name + ": ")
            finding(text, std::string("error does not name the file: ") + e.what());
        return 0;
    } catch (const std::exception& e) {
        finding(text, std::string("parse_preset_file threw ") + e.what());
    }
    // Parsing without an error must yield at least one stage.
    if (stages.empty()) finding(text, "a preset file without stages accepted");
    // Round trip: the formatted text must parse again, without ArgError, to equal stages.
    const std::string written = bd::cli::format_preset_file(stages);
    try {
        if (!same_stages(bd::cli::parse_preset_file(written, name), stages))
            finding(text, "written back it parses to other stages:\n" + written);
    } catch (const bd::video::ArgError& e) {
        finding(text, "written back it is refused: " + std::string(e.what()) + "\n" + written);
    }

    bd::cli::RunOptions o;
    o.io.output = "out.y4m";
    // plan_run reads the preset from disk, so the same bytes go to a temporary file first.
    o.preset_file = bd::test::write_temp_input("preset", data, size);
    // A value for stage 1 on each path, so plan_run has to place them on a real stage of each
    // chain.
    o.sets = {"1:n_shift=4", "chroma:1:n_shift=2"};
    o.chroma = "native";
    o.fields = "off";
    try {
        const bd::cli::RunPlan plan = bd::cli::plan_run(o);
        // Values from the file and values from the command line are held to the same rule.
        for (const auto* list : {&plan.file_values, &plan.tracks}) {
            for (const auto& v : *list) {
                // A chroma value is checked against the chroma chain when one exists; otherwise,
                // and for luma, against the main chain.
                const size_t n = v.path == bd::cli::PlanePath::kChroma && !plan.chroma_chain.empty()
                                     ? plan.chroma_chain.size()
                                     : plan.chain.size();
                if (!v.stage || *v.stage < 0 || static_cast<size_t>(*v.stage) >= n)
                    finding(text, "value " + v.value.name + " for a stage outside its chain");
            }
        }
    } catch (const bd::video::ArgError&) {
    } catch (const bd::video::FileError& e) {
        // The file was just written and already parsed, so a FileError here is a finding rather
        // than a refusal.
        finding(text, std::string("the file that parsed cannot be read: ") + e.what());
    } catch (const std::exception& e) {
        // Any exception other than ArgError or FileError is a finding.
        finding(text, std::string("plan_run threw ") + e.what());
    }
    return 0;
}
