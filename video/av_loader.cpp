// The public entry points of av_reader.h and av_writer.h: FFmpeg's module
// (av_module.h) is loaded at the first call that needs it, from the folder
// "media" beside the plug-ins (the build tree's or the installed one), and
// kept for the life of the process (its objects' code lives in it).
#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "video/av_module.h"
#include "video/errors.h"

namespace bd::video {

namespace {

namespace fs = std::filesystem;

struct Loaded {
    const MediaModule* module = nullptr;
    std::string why;  // why there is none
};

// Looks at most in two places, the build tree's folder and then the installed one, both relative
// to the running program's folder. It returns the first module whose export gives a table of this
// version; otherwise `why` holds the reason from the last candidate that failed.
Loaded load() {
    Loaded loaded;
    std::error_code ec;
    // The program's own path comes from the /proc/self/exe link, so the search never depends on
    // the working directory or on how the program was started.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        loaded.why = "cannot find the program's own folder";
        return loaded;
    }
    const fs::path folder = program.parent_path();
    // This default reason survives only if neither candidate exists; each later failure overwrites
    // it.
    loaded.why = std::string("no ") + kMediaModuleName + " beside the plug-ins";
    for (const char* relative : {BD_MEDIA_MODULE_BUILD_DIR, BD_MEDIA_MODULE_INSTALL_DIR}) {
        const fs::path path = folder / relative / kMediaModuleName;
        // A filesystem error counts as a missing file and moves on to the next candidate instead
        // of throwing.
        if (!fs::exists(path, ec)) continue;
        // RTLD_NOW resolves every symbol at once, so a missing library fails here and not on a
        // later call; RTLD_LOCAL keeps the module's symbols out of later lookups.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* error = dlerror();
            loaded.why = path.string() + ": " + (error != nullptr ? error : "cannot load");
            continue;
        }
        using Entry = const MediaModule* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(handle, kMediaModuleSymbol));
        const MediaModule* module = entry != nullptr ? entry() : nullptr;
        // A module without the export, or with a table of another version, is closed again so that
        // its handle does not stay open.
        if (module == nullptr || module->version != kMediaModuleVersion) {
            loaded.why = path.string() + ": not this program's FFmpeg module";
            dlclose(handle);
            continue;
        }
        // The handle is never closed on success, so the table's function pointers stay callable.
        loaded.module = module;
        return loaded;
    }
    return loaded;
}

const Loaded& loaded() {
    // A function-local static runs load() once, on first use, even across threads; a failed load
    // is kept too and never retried.
    static const Loaded once = load();
    return once;
}

const MediaModule* module() { return loaded().module; }

[[noreturn]] void no_module_for(const std::string& subject) {
    throw FileError(subject,
                    "unknown input format (not YUV4MPEG2; for raw YC48 give --format yc48 "
                    "--size WxH; video files need FFmpeg's module: " +
                        loaded().why + ")");
}

}  // namespace

std::unique_ptr<MediaDecoder> open_media_decoder(InputStream& in) {
    if (const MediaModule* m = module()) return m->open_decoder(in);
    no_module_for(in.name());
}

std::unique_ptr<YcReader> open_media_reader(InputStream& in) {
    if (const MediaModule* m = module()) return m->open_reader(in);
    no_module_for(in.name());
}

// Without a module no container is recognised, and this returns empty instead of throwing.
std::optional<std::string> media_container(std::string_view name) {
    if (const MediaModule* m = module()) return m->container(name);
    return {};
}

std::optional<std::string> media_container_for_path(const std::string& path) {
    if (const MediaModule* m = module()) return m->container_for_path(path);
    return {};
}

std::unique_ptr<YcWriter> open_media_writer(OutputStream& out, const OutputFormat& option,
                                            const YcReader& reader) {
    if (const MediaModule* m = module()) return m->open_writer(out, option, reader);
    throw ArgError(out.name() + ": cannot write a video file: " + loaded().why);
}

void join_media_segments(OutputStream& out, const JoinRequest& request, const MediaWarn& warn) {
    if (const MediaModule* m = module()) return m->join(out, request, warn);
    throw ArgError("join: cannot write a video file: " + loaded().why);
}

}  // namespace bd::video
