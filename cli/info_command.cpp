// ycfilter info and list: what a plug-in declares, and which plug-ins there are.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/plugin_paths.h"
#include "host/session.h"

namespace bd::cli {

namespace {

void print_table(const host::Plugin& plugin) {
    const FilterTable& t = plugin.table();
    auto text = [](const char* s) { return s != nullptr ? s : ""; };
    std::printf("name:         %s\n", text(t.display_name));
    std::printf("info:         %s\n", text(t.info_text));
    std::printf("flags:        0x%08x\n", static_cast<unsigned>(t.flags));
    std::printf("tracks:       %d\n", t.track_count);
    for (int i = 0; i < t.track_count; ++i) {
        std::printf("  %-20s default %5d  min %5d  max %5d\n", text(t.track_names[i]),
                    t.track_defaults[i], t.track_minimums[i], t.track_maximums[i]);
    }
    std::printf("check boxes:  %d\n", t.check_count);
    for (int i = 0; i < t.check_count; ++i) {
        std::printf("  %-20s default %5d\n", text(t.check_names[i]), t.check_defaults[i]);
    }
}

int list_plugins() {
    std::vector<std::string> files = list_plugin_files();
    if (files.empty()) {
        std::fprintf(stderr, "ycfilter: %s: no plug-ins found\n", plugin_folder().c_str());
        return 1;
    }
    int status = 0;
    for (const std::string& file : files) {
        std::string name = std::filesystem::path(file).stem().string();
        try {
            auto plugin = host::Plugin::load(file);
            const char* display = plugin->table().display_name;
            std::printf("%-20s %s\n", name.c_str(), display != nullptr ? display : "");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ycfilter: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}

}  // namespace

Command add_info_command(CLI::App& app) {
    auto plugin = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand("info", "Print a plug-in's filter table");
    cmd->add_option("PLUGIN", *plugin, "Plug-in name or path")->required();
    return {cmd, [plugin] {
                print_table(*host::Plugin::load(resolve_plugin(*plugin)));
                return 0;
            }};
}

Command add_list_command(CLI::App& app) {
    CLI::App* cmd = app.add_subcommand("list", "List the plug-ins beside the binary");
    return {cmd, [] { return list_plugins(); }};
}

}  // namespace bd::cli
