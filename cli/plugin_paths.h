// Where ycfilter finds plug-ins: a name is looked up as
// <folder of the binary>/../plugins/NAME.so (NAME.auf on Windows); anything
// that looks like a path is taken as one.
#pragma once

#include <string>
#include <vector>

namespace bd::cli {

std::string plugin_folder();
std::string plugin_suffix();  // ".so" or ".auf"
std::string resolve_plugin(const std::string& name_or_path);
// Plug-in files in plugin_folder(), sorted by name.
std::vector<std::string> list_plugin_files();

}  // namespace bd::cli
