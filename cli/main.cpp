// ycfilter: runs a filter plug-in over a clip through the host layer.
//   ycfilter info PLUGIN        the plug-in's table
//   ycfilter list               the plug-ins found (cli/plugin_paths.h)
//   ycfilter run PLUGIN -i IN -o OUT [...]
//   ycfilter convert -i IN -o OUT [...]
//   ycfilter demo [-i CLIP] [--out DIR] [...]
//   ycfilter compare -i CLIP -r REFERENCE  PSNR against a reference
//   ycfilter estimate -i IN [--json]        noise per plane and scene
//   ycfilter cuts -i IN [--json]            the scene cuts of --mark auto
//   ycfilter probe -i IN [--json]           container, frames, size, format
//   ycfilter join -i IN -o OUT SEGMENT...   encoded segments joined by stream copy
//   ycfilter tune -i IN PLUGIN              the settings as a web page (native only)
// A frame flows reader -> conversion -> session -> conversion -> writer.
// Exit status: 0 on success, 1 for a fault of an input, output or plug-in,
// 2 for a bad command line. Messages go to stderr; stdout carries only video
// (or the text of info and list).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bd_version.h"
#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/plugin_paths.h"
#include "video/byte_io.h"

namespace bd::cli {

using video::ArgError;
namespace {

int run_main(int argc, char** argv) {
    CLI::App app("Runs a video filter plug-in over YC48 or YUV4MPEG2 clips and video files.",
                 "ycfilter");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("ycfilter ") + BD_VERSION);
    // Options of the application also after the command: ycfilter list --plugin-dir DIR.
    app.fallthrough();
    std::vector<std::string> plugin_dirs;
    app.add_option("--plugin-dir", plugin_dirs,
                   "Also look for plug-ins in DIR, before BLOCKDENOISE_PLUGIN_PATH (folders "
                   "separated by ':') and the folders beside the binary (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    std::vector<Command> commands{add_info_command(app),     add_list_command(app),
                                  add_run_command(app),      add_convert_command(app),
                                  add_demo_command(app),     add_compare_command(app),
                                  add_estimate_command(app), add_cuts_command(app),
                                  add_probe_command(app),    add_join_command(app)};
#if BD_HAVE_TUNE
    commands.push_back(add_tune_command(app));
#endif

    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        // "--set a=1 b=2": each assignment needs its own option.
        const bool assignment = std::string_view(e.what()).find('=') != std::string_view::npos;
        std::fprintf(
            stderr, "ycfilter: %s (%s)\n", e.what(),
            assignment ? "give each NAME=VALUE its own --set or --check" : "see ycfilter --help");
        return 2;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "ycfilter: %s (see ycfilter --help)\n", e.what());
        return 2;
    }

    for (const std::string& dir : plugin_dirs) add_plugin_folder(dir);
    // Before any output is opened, so that an interrupt removes its temporary.
    install_interrupt_handlers();
    try {
        for (const Command& c : commands)
            if (c.app->parsed()) return c.run();
        return 2;
    } catch (const ArgError& e) {
        std::fprintf(stderr, "ycfilter: %s\n", e.what());
        return 2;
    }
}

}  // namespace
}  // namespace bd::cli

int main(int argc, char** argv) {
    bd::video::set_binary_stdio();
    try {
        return bd::cli::run_main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "ycfilter: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ycfilter: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ycfilter: unknown failure\n");
    }
    return 1;
}
