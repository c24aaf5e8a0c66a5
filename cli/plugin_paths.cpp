#include "cli/plugin_paths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bd::cli {

namespace fs = std::filesystem;

namespace {

fs::path executable_path() {
#if defined(_WIN32)
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    return n > 0 ? fs::path(std::wstring(buffer, n)) : fs::path();
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

}  // namespace

std::string plugin_suffix() {
#if defined(_WIN32)
    return ".auf";
#else
    return ".so";
#endif
}

std::string plugin_folder() {
    fs::path exe = executable_path();
    return (exe.parent_path() / ".." / "plugins").lexically_normal().string();
}

std::string resolve_plugin(const std::string& name_or_path) {
    const bool path_like = name_or_path.find_first_of("/\\") != std::string::npos ||
                           name_or_path.ends_with(plugin_suffix()) ||
                           name_or_path.ends_with(".so") || name_or_path.ends_with(".dll") ||
                           name_or_path.ends_with(".auf");
    if (path_like) return name_or_path;
    std::error_code ec;
    if (!name_or_path.empty() && fs::is_regular_file(fs::path(name_or_path), ec))
        return name_or_path;
    return (fs::path(plugin_folder()) / (name_or_path + plugin_suffix())).string();
}

std::vector<std::string> list_plugin_files() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(plugin_folder()), ec)) {
        if (entry.path().extension() == plugin_suffix()) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace bd::cli
