// Loading a plug-in file and checking the table it publishes.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/session.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace bd::host {

namespace {

// Tables with more controls than this are taken to be garbage.
constexpr int kMaxControls = 1024;

using GetFilterTableFn = FilterTable*(BD_CDECL*)();

#if defined(_WIN32)
// Reads GetLastError first, before any other call can replace it, then asks the system for its
// text. The result always ends with the numeric code, with "system error" as the text when none is
// found.
std::string last_system_error() {
    DWORD code = GetLastError();
    char buffer[512] = {};
    DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buffer, sizeof buffer, nullptr);
    // Trailing line breaks and spaces are trimmed so the text can sit inside a longer message.
    while (len > 0 &&
           (buffer[len - 1] == '\n' || buffer[len - 1] == '\r' || buffer[len - 1] == ' '))
        buffer[--len] = '\0';
    std::string text = len > 0 ? std::string(buffer, len) : std::string("system error");
    return text + " (code " + std::to_string(code) + ")";
}

// Sets `error` only on failure, when the returned handle is null.
void* open_library(const std::string& path, std::string& error) {
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) error = last_system_error();
    return reinterpret_cast<void*>(m);
}
void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
// A bare name such as "denoise.so" becomes "./denoise.so", which loads from the working directory.
// RTLD_NOW resolves every symbol now, so an unresolved one fails here rather than mid-run.
// RTLD_LOCAL keeps this plug-in's symbols from binding another's.
void* open_library(const std::string& path, std::string& error) {
    // dlopen searches the library path for a bare name; a plug-in is always a file.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* m = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) {
        const char* e = dlerror();
        error = e ? e : "unknown error";
        // The message is named after the plug-in already; dlerror's own
        // copy of the path would repeat it (or show where it was found).
        if (error.starts_with(file + ": ")) error.erase(0, file.size() + 2);
    }
    return m;
}
void* find_symbol(void* library, const char* name) { return dlsym(library, name); }
void close_library(void* library) { dlclose(library); }
#endif

// Closes the library unless released, so that every error path unloads it.
struct LibraryGuard {
    void* library;
    ~LibraryGuard() {
        if (library) close_library(library);
    }
};

}  // namespace

// Returns the empty string when the table passes, or else the first fault found. Counts are
// checked before any array is read, so each loop indexes only non-null arrays of at most
// kMaxControls entries. Arrays may be null when their count is zero.
std::string validate_table(const FilterTable& t) {
    if (!t.display_name) return "display_name is null";
    if (t.display_name[0] == '\0') return "display_name is empty";
    if (t.track_count < 0 || t.track_count > kMaxControls)
        return "track_count " + std::to_string(t.track_count) + " is out of range";
    if (t.check_count < 0 || t.check_count > kMaxControls)
        return "check_count " + std::to_string(t.check_count) + " is out of range";
    if (!t.frame_proc) return "frame_proc is null";
    if (t.track_count > 0) {
        if (!t.track_names) return "track_names is null";
        if (!t.track_defaults) return "track_defaults is null";
        if (!t.track_minimums) return "track_minimums is null";
        if (!t.track_maximums) return "track_maximums is null";
    }
    for (int i = 0; i < t.track_count; ++i) {
        const std::string which = "track " + std::to_string(i);
        if (!t.track_names[i] || t.track_names[i][0] == '\0') return which + " has no name";
        const int lo = t.track_minimums[i], def = t.track_defaults[i], hi = t.track_maximums[i];
        // No default can satisfy an inverted range (lo > hi), so this rejects that as well.
        if (!(lo <= def && def <= hi))
            return which + " '" + t.track_names[i] + "': default " + std::to_string(def) +
                   " is not within " + std::to_string(lo) + " .. " + std::to_string(hi);
    }
    if (t.check_count > 0) {
        if (!t.check_names) return "check_names is null";
        if (!t.check_defaults) return "check_defaults is null";
    }
    // Check defaults take any value; only the names are required.
    for (int i = 0; i < t.check_count; ++i)
        if (!t.check_names[i] || t.check_names[i][0] == '\0')
            return "check " + std::to_string(i) + " has no name";
    return {};
}

// `subject` (the name, or the path when the name is empty) opens every message. Each throw leaves
// the guard holding the library, so it is closed.
std::unique_ptr<Plugin> Plugin::load(const std::string& path, const std::string& name) {
    const std::string& subject = name.empty() ? path : name;
    std::string error;
    LibraryGuard guard{open_library(path, error)};
    if (!guard.library) throw HostError(subject + ": cannot load plug-in: " + error);
    auto entry = reinterpret_cast<GetFilterTableFn>(find_symbol(guard.library, "GetFilterTable"));
    if (!entry) throw HostError(subject + ": not a filter plug-in (no GetFilterTable export)");
    // The table belongs to the library and stays valid only while the library is loaded, which is
    // why the Plugin keeps both.
    FilterTable* table = entry();
    if (!table) throw HostError(subject + ": GetFilterTable returned no table");
    if (std::string fault = validate_table(*table); !fault.empty())
        throw HostError(subject + ": bad filter table: " + fault);

    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->table_ = table;
    plugin->name_ = subject;
    plugin->library_ = guard.library;
    // Ownership passes to the Plugin; clearing the guard stops its destructor from closing the
    // library.
    guard.library = nullptr;
    return plugin;
}

// Copies the file into a folder of its own and loads the copy, so the system loader sees a
// distinct file and gives this instance its own module state. The folder name joins a steady-clock
// count with a process-wide atomic counter, so two calls in the same tick, even on different
// threads, get different folders.
std::unique_ptr<Plugin> Plugin::load_instance(const std::string& path, const std::string& name) {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> counter{0};
    const std::string& subject = name.empty() ? path : name;
    std::error_code ec;
    const fs::path source(path);
    if (!fs::is_regular_file(source, ec)) return load(path, name);  // load() reports the fault
    // A folder of our own per copy: the file keeps its name, which some
    // loaders show in their messages.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path dir = fs::temp_directory_path(ec) / ("blockdenoise-" + std::to_string(stamp) +
                                                        "-" + std::to_string(counter.fetch_add(1)));
    // create_directory returns false for a folder that already exists, and that is treated as a
    // failure too.
    if (ec || !fs::create_directory(dir, ec))
        throw HostError(subject +
                        ": cannot make a private copy of the plug-in: no temporary folder");
    const fs::path copy = dir / source.filename();
    auto remove_copy = [&] {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    };
    if (!fs::copy_file(source, copy, ec)) {
        remove_copy();
        throw HostError(subject + ": cannot make a private copy of the plug-in: " + ec.message());
    }
    std::unique_ptr<Plugin> plugin;
    // Only HostError is caught here; the copy is removed before the error is passed on unchanged.
    try {
        plugin = load(copy.string(), subject);
    } catch (const HostError&) {
        remove_copy();
        throw;
    }
#if defined(_WIN32)
    plugin->private_copy_ = dir.string();  // a loaded DLL cannot be deleted
#else
    remove_copy();  // the mapping stays valid without the file
#endif
    return plugin;
}

// For a table already in memory: nothing is loaded, so the destructor closes no library and
// removes no copy.
std::unique_ptr<Plugin> Plugin::from_table(FilterTable* table, std::string name) {
    if (!table) throw HostError(name + ": no filter table");
    if (std::string fault = validate_table(*table); !fault.empty())
        throw HostError(name + ": bad filter table: " + fault);
    std::unique_ptr<Plugin> plugin(new Plugin());
    plugin->table_ = table;
    plugin->name_ = std::move(name);
    return plugin;
}

// The library is closed before its private copy is removed, because the file cannot be deleted
// while the library is loaded.
Plugin::~Plugin() {
    if (library_) close_library(library_);
    if (!private_copy_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(private_copy_, ignored);
    }
}

// Linear search by exact name; with duplicate names the first wins, and -1 means no match.
// validate_table guarantees every name is non-null.
int Plugin::track_index(std::string_view name) const {
    for (int i = 0; i < table_->track_count; ++i)
        if (name == table_->track_names[i]) return i;
    return -1;
}

int Plugin::check_index(std::string_view name) const {
    for (int i = 0; i < table_->check_count; ++i)
        if (name == table_->check_names[i]) return i;
    return -1;
}

}  // namespace bd::host
