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
//   ycfilter help [COMMAND]                 the same as --help
// A frame flows reader -> conversion -> session -> conversion -> writer.
// Exit status: 0 on success, 1 for a fault of an input, output or plug-in,
// 2 for a bad command line. Messages go to stderr; stdout carries only video
// (or the text of info and list).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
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
#include "host/huge_pages.h"
#include "video/byte_io.h"

namespace bd::cli {

using video::ArgError;
namespace {

// Edits that turn a into b: insertions, deletions, substitutions and swaps
// of neighbours ("rnu" is one swap from "run").
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The command word of the command line, before CLI11 sees it: the first word
// that is no option (the application's one option, --plugin-dir, takes a
// value). Its index, or argc when there is none.
int command_word(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--plugin-dir") {
            ++i;
        } else if (!a.starts_with("-")) {
            return i;
        }
    }
    return argc;
}

// "unknown command" with the nearest command when one is a slip away (two
// edits, one for a word of three letters or less), else the list of commands.
std::string unknown_command(std::string_view word, const std::vector<Command>& commands) {
    std::string names, nearest;
    size_t best = SIZE_MAX;
    for (const Command& c : commands) {
        const std::string& name = c.app->get_name();
        names += (names.empty() ? "" : ", ") + name;
        if (const size_t d = edit_distance(word, name); d < best) {
            best = d;
            nearest = name;
        }
    }
    const std::string text = "unknown command '" + std::string(word) + "'";
    if (best <= (word.size() <= 3 ? 1u : 2u))
        return text + "; did you mean '" + nearest + "'? (see ycfilter " + nearest + " --help)";
    return text + "; the commands are " + names + " (see ycfilter help COMMAND)";
}

int run_main(int argc, char** argv) {
    CLI::App app("Runs a video filter plug-in over YC48 or YUV4MPEG2 clips and video files.",
                 "ycfilter");
    app.require_subcommand(1);
    app.footer("ycfilter help COMMAND, or ycfilter COMMAND --help, lists a command's options.");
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
    // "help" and "help COMMAND" as --help does; an unknown word is named.
    if (int at = command_word(argc, argv); at < argc) {
        auto find = [&](std::string_view name) -> CLI::App* {
            for (const Command& c : commands)
                if (c.app->get_name() == name) return c.app;
            return nullptr;
        };
        if (std::string_view(argv[at]) == "help") {
            if (++at == argc) {
                std::fputs(app.help().c_str(), stdout);
                return 0;
            }
            if (CLI::App* cmd = find(argv[at])) {
                std::fputs(cmd->help("ycfilter").c_str(), stdout);
                return 0;
            }
        }
        const std::string_view word = argv[at];
        if (!find(word)) {
            std::fprintf(stderr, "ycfilter: %s\n", unknown_command(word, commands).c_str());
            return 2;
        }
    }
    // Where a usage fault sends the user: the command's own help.
    auto see_help = [&] {
        const std::vector<CLI::App*> given = app.get_subcommands();
        return "see ycfilter " + (given.empty() ? std::string() : given[0]->get_name() + " ") +
               "--help";
    };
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
            assignment ? "give each NAME=VALUE its own --set or --check" : see_help().c_str());
        return 2;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "ycfilter: %s (%s)\n", e.what(), see_help().c_str());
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
    bd::host::keep_freed_buffers();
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
