// A build without FFmpeg's libraries (the 32-bit Windows one): video files
// are refused as unknown formats, and only Y4M and YC48 are written.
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

struct MediaDecoder::State {};

MediaDecoder::MediaDecoder(InputStream& in) { no_ffmpeg(in.name()); }
MediaDecoder::~MediaDecoder() = default;
const PictureFormat& MediaDecoder::format() const { throw std::logic_error("no FFmpeg"); }
const MediaInput& MediaDecoder::input() const { throw std::logic_error("no FFmpeg"); }
const Y4mHeader& MediaDecoder::y4m_header() const { throw std::logic_error("no FFmpeg"); }
bool MediaDecoder::read(Picture&, FrameTime&) { return false; }
int MediaDecoder::skip(int) { return 0; }
std::optional<int> MediaDecoder::frames_left() const { return {}; }
void MediaDecoder::seek(int) {}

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
