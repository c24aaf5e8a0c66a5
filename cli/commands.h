// The subcommands of ycfilter. Each add_*_command adds its subcommand and
// options to the application and returns what runs it once the command line
// has been parsed. A run returns the exit status, or throws: ArgError for a
// bad command line (status 2), anything else for a fault of an input, an
// output or a plug-in (status 1).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace bd::cli {

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

Command add_info_command(CLI::App& app);
Command add_list_command(CLI::App& app);
Command add_run_command(CLI::App& app);
Command add_convert_command(CLI::App& app);
Command add_demo_command(CLI::App& app);
Command add_compare_command(CLI::App& app);
Command add_estimate_command(CLI::App& app);
Command add_cuts_command(CLI::App& app);
Command add_probe_command(CLI::App& app);
Command add_join_command(CLI::App& app);
#if BD_HAVE_TUNE
Command add_tune_command(CLI::App& app);
#endif

}  // namespace bd::cli
