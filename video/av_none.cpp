// A build without FFmpeg's libraries (the 32-bit Windows one, or a native
// one made where they are not installed): video files are refused as
// unknown formats, and only Y4M and YC48 are written.
#include "video/av_reader.h"
#include "video/av_writer.h"
#include "video/errors.h"

namespace bd::video {

namespace {

[[noreturn]] void no_ffmpeg(const std::string& subject) {
    throw FileError(subject,
                    "unknown input format (not YUV4MPEG2; for raw YC48 give --format yc48 "
                    "--size WxH; this build reads no other video files)");
}

}  // namespace

std::unique_ptr<MediaDecoder> open_media_decoder(InputStream& in) { no_ffmpeg(in.name()); }

std::unique_ptr<YcReader> open_media_reader(InputStream& in) { no_ffmpeg(in.name()); }

std::optional<std::string> media_container(std::string_view) { return {}; }
std::optional<std::string> media_container_for_path(const std::string&) { return {}; }

std::unique_ptr<YcWriter> open_media_writer(OutputStream& out, const OutputFormat&,
                                            const YcReader&) {
    throw ArgError(out.name() + ": this build writes Y4M and YC48 only");
}

void join_media_segments(OutputStream&, const JoinRequest&,
                         const std::function<void(const std::string&, const std::string&)>&) {
    throw ArgError("join: this build writes Y4M and YC48 only");
}

}  // namespace bd::video
