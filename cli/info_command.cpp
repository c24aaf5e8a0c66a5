// ycfilter info and list: what a plug-in declares, and which plug-ins there are.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/plugin_notes.h"
#include "cli/plugin_paths.h"
#include "host/session.h"

namespace bd::cli {

namespace {

// Prints to stdout the display name, any description, the info text, the flag names, then each
// track with its default and bounds and each check box with its default. Each control is followed
// by its meaning when control_meaning returns one.
void print_table(const host::Plugin& plugin) {
    const FilterTable& t = plugin.table();
    // Strings in the table may be null; this maps null to "" so printf never receives a null for
    // %s.
    auto text = [](const char* s) { return s != nullptr ? s : ""; };
    const std::string display = text(t.display_name);
    // A control's meaning goes on a line of its own below its numbers.
    auto meaning = [&display](const char* control) {
        // A null control name is looked up as the empty name, and an empty meaning prints no line.
        const std::string m = control_meaning(display, control != nullptr ? control : "");
        if (!m.empty()) std::printf("      %s\n", m.c_str());
    };
    std::printf("name:         %s\n", display.c_str());
    if (std::string about = plugin_description(display); !about.empty())
        std::printf("about:        %s\n", about.c_str());
    std::printf("info:         %s\n", text(t.info_text));
    std::printf("flags:        %s\n", flag_names(t.flags).c_str());
    std::printf("tracks:       %d\n", t.track_count);
    // track_names, track_defaults, track_minimums and track_maximums are read at the same index up
    // to track_count, so each must hold at least that many entries; the check arrays likewise up
    // to check_count.
    for (int i = 0; i < t.track_count; ++i) {
        std::printf("  %-20s default %5d  min %5d  max %5d\n", text(t.track_names[i]),
                    t.track_defaults[i], t.track_minimums[i], t.track_maximums[i]);
        meaning(t.track_names[i]);
    }
    std::printf("check boxes:  %d\n", t.check_count);
    for (int i = 0; i < t.check_count; ++i) {
        std::printf("  %-20s default %5d\n", text(t.check_names[i]), t.check_defaults[i]);
        meaning(t.check_names[i]);
    }
}

// Prints one line per plug-in file: its file stem and its description, or its display name when
// the description is empty. A file that throws while loading is reported on stderr and makes the
// result 1, and the other files are still listed. With no files it names the searched folders,
// joined by ", ", and returns 1.
int list_plugins() {
    std::vector<std::string> files = list_plugin_files();
    if (files.empty()) {
        std::string folders;
        for (const std::string& f : plugin_folders()) folders += (folders.empty() ? "" : ", ") + f;
        std::fprintf(stderr,
                     "ycfilter: no plug-ins found in %s (give --plugin-dir DIR or set "
                     "BLOCKDENOISE_PLUGIN_PATH)\n",
                     folders.c_str());
        return 1;
    }
    int status = 0;
    for (const std::string& file : files) {
        // The stem (the file name without folder or extension) is both the name shown and the name
        // handed to the loader.
        std::string name = std::filesystem::path(file).stem().string();
        try {
            auto plugin = host::Plugin::load(file, name);
            const char* display = plugin->table().display_name;
            std::string about = plugin_description(display);
            if (about.empty()) about = display;
            std::printf("%-20s %s\n", name.c_str(), about.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ycfilter: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}

}  // namespace

Command add_info_command(CLI::App& app) {
    // The value lives in a shared string because CLI11 parses into it and the run closure reads it
    // after this function has returned.
    auto plugin = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand(
        "info", "Print a plug-in's filter table: its tracks and check boxes with their bounds, "
                "defaults and meaning");
    cmd->add_option("PLUGIN", *plugin, "Plug-in name (any case) or path")->required();
    return {cmd, [plugin] {
                print_table(*load_plugin(*plugin));
                return 0;
            }};
}

Command add_list_command(CLI::App& app) {
    CLI::App* cmd = app.add_subcommand("list", "List the plug-ins found, with what each is for");
    // list takes no options; its exit status is whatever list_plugins returns.
    return {cmd, [] { return list_plugins(); }};
}

}  // namespace bd::cli
