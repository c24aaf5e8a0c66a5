// Where ycfilter finds plug-ins. A name is matched without regard to case
// against the plug-in files (NAME.so, NAME.auf on Windows) in these folders,
// the first match winning:
//   1. the folders given with --plugin-dir, in the order given;
//   2. the folders listed in BLOCKDENOISE_PLUGIN_PATH (separated by ':',
//      by ';' on Windows);
//   3. beside the binary: <bin>/../lib/blockdenoise where `cmake --install`
//      puts them (the relative path is configured from the install layout),
//      <bin>/../plugins in the build tree, and on Windows <bin> itself.
// <bin> is the folder of the binary's real file, so a symbolic link to an
// installed ycfilter finds its plug-ins; a copy elsewhere finds them through
// 1 or 2. Anything that looks like a path is taken as one.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/session.h"

namespace bd::cli {

// --plugin-dir: searched before everything else, in the order added.
void add_plugin_folder(const std::string& folder);
const std::vector<std::string>& added_plugin_folders();
// The folders searched, in order (existing or not).
std::vector<std::string> plugin_folders();
// The first folder that holds a plug-in file, else the first one beside
// the binary.
std::string plugin_folder();
std::string plugin_suffix();  // ".so" or ".auf"

// The file of a plug-in name, or the path itself. Throws ArgError for a name
// that no folder has, listing the plug-ins there are and the nearest one.
std::string resolve_plugin(const std::string& name_or_path);
// Resolves and loads. Messages name the plug-in as it was asked for, not the
// folder it was found in.
std::unique_ptr<host::Plugin> load_plugin(const std::string& name_or_path);

// Plug-in files over all folders, the first of each name (without regard to
// case), sorted by name.
std::vector<std::string> list_plugin_files();

// The candidate nearest to `name` (case ignored: edit distance, or a prefix),
// or an empty string if none is close enough to be a likely misspelling.
std::string nearest_name(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace bd::cli
