// The FFmpeg module (libbd_media.so): the reader, writer and joiner of
// video files and the libraries they need, loaded by av_loader.cpp at the
// first video file, so that a run over Y4M or YC48 never loads FFmpeg's
// hundred and more libraries. Its one export hands over the entry points;
// the module is built from the same sources and compiler as the program.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "video/av_reader.h"
#include "video/av_writer.h"

namespace bd::video {

using MediaWarn = std::function<void(const std::string& subject, const std::string& text)>;

// The implementations in the module, behind the public names of
// av_reader.h and av_writer.h.
namespace media {
std::unique_ptr<MediaDecoder> open_decoder(InputStream& in);
std::unique_ptr<YcReader> open_reader(InputStream& in);
std::optional<std::string> container(std::string_view name);
std::optional<std::string> container_for_path(const std::string& path);
std::unique_ptr<YcWriter> open_writer(OutputStream& out, const OutputFormat& option,
                                      const YcReader& reader);
void join(OutputStream& out, const JoinRequest& request, const MediaWarn& warn);
}  // namespace media

// Bumped whenever the table changes: the loader refuses a module of
// another version (a stale file beside a newer program).
inline constexpr int kMediaModuleVersion = 1;

struct MediaModule {
    int version;
    std::unique_ptr<MediaDecoder> (*open_decoder)(InputStream&);
    std::unique_ptr<YcReader> (*open_reader)(InputStream&);
    std::optional<std::string> (*container)(std::string_view);
    std::optional<std::string> (*container_for_path)(const std::string&);
    std::unique_ptr<YcWriter> (*open_writer)(OutputStream&, const OutputFormat&, const YcReader&);
    void (*join)(OutputStream&, const JoinRequest&, const MediaWarn&);
};

// The module's file (in the folder "media" beside the plug-ins) and its export.
inline constexpr const char* kMediaModuleName = "libbd_media.so";
inline constexpr const char* kMediaModuleSymbol = "bd_media_module";

}  // namespace bd::video

extern "C" const bd::video::MediaModule* bd_media_module();
