/*
 * Finds plug-in files on disk and turns a plug-in name into a path. plugin_folders builds the
 * search order from the folders added with add_plugin_folder, then the environment list, then
 * folders beside the running binary. files_in, list_plugin_files and resolve_plugin all walk that
 * order, so an earlier folder's file hides a later one of the same name. Names are compared in
 * lower case. A failed lookup throws ArgError that lists what was found and, through nearest_name
 * and edit_distance, a likely intended spelling. The added folders live in one function-local
 * static that every call shares.
 */
#include "cli/plugin_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "bd_version.h"
#include "cli/arg_parse.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bd::cli {

using video::ArgError;

namespace fs = std::filesystem;

namespace {

// Initialized on first call, so the list is ready whenever add_plugin_folder runs; plugin_folders
// copies it to the front of the search order.
std::vector<std::string>& extra_folders() {
    static std::vector<std::string> folders;
    return folders;
}

// The path of the running program's file, or an empty path when the system call fails;
// plugin_folders then skips the folders beside the binary.
fs::path executable_path() {
#if defined(_WIN32)
    // 32768 wide characters covers the longest extended-length path Windows allows.
    wchar_t buffer[32768];
    DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    return n > 0 ? fs::path(std::wstring(buffer, n)) : fs::path();
#else
    // The kernel's link names the real file, with every symbolic link on the
    // way resolved.
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

// Lowers case byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The extension is compared exactly, so "X.SO" is not a plug-in on Linux; an error while checking
// the entry's type counts as not a regular file.
bool is_plugin_file(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.path().extension() == plugin_suffix() && entry.is_regular_file(ec);
}

// Plug-in files in one folder, sorted by name.
std::vector<fs::path> files_in(const std::string& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // A missing or unreadable folder sets ec and gives an empty list instead of throwing; an error
    // while stepping also ends the walk.
    fs::directory_iterator it(fs::path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        if (is_plugin_file(*it)) files.push_back(it->path());
    // Sorted by full path, which within one folder is by file name.
    std::sort(files.begin(), files.end());
    return files;
}

std::string plugin_names_text(const std::vector<std::string>& names) {
    std::string text;
    // Joins with ", "; an empty vector gives an empty string.
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// Levenshtein distance kept in one row: row[j] holds the distance between a's first i characters
// and b's first j, and diagonal keeps the previous row's row[j-1]. Example: "lomwick" against
// "loamwick" is 1, one insertion.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // Deletion, insertion, or substitution, the last costing 1 only when the two
            // characters differ.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

void add_plugin_folder(const std::string& folder) { extra_folders().push_back(folder); }
const std::vector<std::string>& added_plugin_folders() { return extra_folders(); }

std::string plugin_suffix() {
#if defined(_WIN32)
    return ".auf";
#else
    return ".so";
#endif
}

std::vector<std::string> plugin_folders() {
    // Added folders come first, so --plugin-dir wins over every other source.
    std::vector<std::string> folders = extra_folders();
#if defined(_WIN32)
    constexpr char kSeparator = ';';
#else
    constexpr char kSeparator = ':';
#endif
    if (const char* env = std::getenv("BLOCKDENOISE_PLUGIN_PATH")) {
        std::string_view list(env);
        while (!list.empty()) {
            // Splits on the separator and skips empty pieces: "a::b:" gives a and b, and the min
            // calls stop at the end of the text.
            const size_t end = std::min(list.find(kSeparator), list.size());
            if (end > 0) folders.emplace_back(list.substr(0, end));
            list.remove_prefix(std::min(end + 1, list.size()));
        }
    }
    // Empty when executable_path failed, because the parent of an empty path is empty.
    const fs::path bin = executable_path().parent_path();
    if (!bin.empty()) {
        // lexically_normal folds the ".." without touching the disk, so the folder need not exist.
        folders.push_back((bin / BD_PLUGIN_DIR_FROM_BINARY).lexically_normal().string());
        folders.push_back((bin / ".." / "plugins").lexically_normal().string());
#if defined(_WIN32)
        folders.push_back(bin.string());
#endif
    }
    return folders;
}

std::string plugin_folder() {
    const std::vector<std::string> folders = plugin_folders();
    for (const std::string& f : folders)
        if (!files_in(f).empty()) return f;
    // Falls back to the folder right after the added ones in the search order, or "." when the
    // order holds nothing more.
    const size_t beside_binary = extra_folders().size();
    return folders.size() > beside_binary ? folders[beside_binary] : std::string(".");
}

std::vector<std::string> list_plugin_files() {
    std::vector<std::string> files;
    std::vector<std::string> seen;
    // Folders in search order; the first file of each lower-cased stem wins, so Loamwick.so in an
    // added folder hides loamwick.so further on.
    for (const std::string& folder : plugin_folders()) {
        for (const fs::path& file : files_in(folder)) {
            const std::string key = lower(file.stem().string());
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            files.push_back(file.string());
        }
    }
    // Sorted again across folders by lower-cased stem, so the order does not depend on which
    // folder a file came from.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return lower(fs::path(a).stem().string()) < lower(fs::path(b).stem().string());
    });
    return files;
}

std::string nearest_name(std::string_view name, const std::vector<std::string>& candidates) {
    const std::string wanted = lower(name);
    std::string best;
    // A candidate must come below max(2, len/3) + 1 to count: up to 2 edits for names of up to 8
    // letters, 3 for 9 to 11 letters.
    size_t best_distance = std::max<size_t>(2, wanted.size() / 3) + 1;
    for (const std::string& c : candidates) {
        const std::string l = lower(c);
        size_t d = edit_distance(wanted, l);
        // "loam" for Loamwick: a prefix of at least three letters counts as close.
        if (wanted.size() >= 3 && l.starts_with(wanted)) d = std::min<size_t>(d, 1);
        // Strict less-than keeps the first candidate among equally near ones.
        if (d < best_distance) {
            best_distance = d;
            best = c;
        }
    }
    return best;
}

std::string resolve_plugin(const std::string& name_or_path) {
    // Anything with a slash, a backslash or a known plug-in extension is returned untouched,
    // without checking that it exists.
    const bool path_like = name_or_path.find_first_of("/\\") != std::string::npos ||
                           name_or_path.ends_with(plugin_suffix()) ||
                           name_or_path.ends_with(".so") || name_or_path.ends_with(".dll") ||
                           name_or_path.ends_with(".auf");
    if (path_like) return name_or_path;
    std::error_code ec;
    // A file in the working directory named exactly as given is also taken as a path.
    if (!name_or_path.empty() && fs::is_regular_file(fs::path(name_or_path), ec))
        return name_or_path;

    // The exact spelling first, in any folder; then any spelling.
    const std::vector<std::string> files = list_plugin_files();
    for (const std::string& folder : plugin_folders()) {
        // The exact spelling in any folder takes precedence over a case-insensitive match in an
        // earlier folder.
        const fs::path exact = fs::path(folder) / (name_or_path + plugin_suffix());
        if (fs::is_regular_file(exact, ec)) return exact.string();
    }
    std::vector<std::string> names;
    for (const std::string& file : files) {
        const std::string stem = fs::path(file).stem().string();
        // Case-insensitive match over the deduplicated list; the stems are kept for the error
        // message.
        if (lower(stem) == lower(name_or_path)) return file;
        names.push_back(stem);
    }

    // With no plug-ins at all, the message lists the folders searched instead of names.
    if (names.empty()) {
        throw ArgError("no plug-in named '" + name_or_path + "', and no plug-ins were found in " +
                       plugin_names_text(plugin_folders()) +
                       " (give --plugin-dir DIR or set BLOCKDENOISE_PLUGIN_PATH)");
    }
    std::string message = "no plug-in named '" + name_or_path + "'";
    if (std::string nearest = nearest_name(name_or_path, names); !nearest.empty())
        message += "; did you mean " + nearest + "?";
    throw ArgError(message + " (plug-ins: " + plugin_names_text(names) + ")");
}

std::unique_ptr<host::Plugin> load_plugin(const std::string& name_or_path) {
    // The name as asked for goes along so load messages use it rather than the resolved file.
    return host::Plugin::load(resolve_plugin(name_or_path), name_or_path);
}

}  // namespace bd::cli
