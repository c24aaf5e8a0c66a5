// Finished video files through FFmpeg's libraries: the filtered frames
// encoded, every other stream of the input copied unchanged.
//
// The video is encoded with the default of the container unless
// --encoder/--encoder-opt say otherwise: H.264 (libx264, CRF 16) wherever
// it fits (Matroska, MP4, MOV, ...), VP9 (libvpx-vp9, CRF 20) in WebM; with
// --lossless FFV1 where it fits (Matroska, AVI, NUT), else lossless H.264
// or VP9. Each frame keeps its input frame's presentation time; the picture
// format, sample aspect ratio, frame rate, colour tags, field order,
// rotation and the other side data of the input's video stream go with it.
//
// From a video file (not a pipe) every other stream (sound, subtitles,
// attachments, other video) is copied packet for packet, in the input's
// stream order, with the file's metadata and chapters; a run over part of
// the frames (--frames) copies the packets of that span. A stream the
// container cannot hold is refused before anything is written (a data
// stream that FFmpeg knows no codec for is left out with a warning).
//
// Output goes through the OutputStream, so that it keeps the temporary
// name until committed; a container that must go back to fill in sizes
// (MP4) needs a file, not a pipe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/byte_io.h"
#include "video/clip_io.h"

namespace bd::video {

// FFmpeg's muxer for a container name or extension ("mkv", "matroska",
// "mp4"); nullopt when it writes no video file of that name.
std::optional<std::string> media_container(std::string_view name);
// The muxer for an output path's extension, as media_container.
std::optional<std::string> media_container_for_path(const std::string& path);

// An encoding writer over `out` (see clip_io.h's open_writer). Throws
// ArgError for choices that cannot work (no such encoder or option, a
// container that cannot hold the video or a stream to copy) and FileError
// for the output's faults. option.warn receives warnings (a stream left
// out, a pixel format the encoder does not take).
std::unique_ptr<YcWriter> open_media_writer(OutputStream& out, const OutputFormat& option,
                                            const YcReader& reader);

// Joins encoded segments of one input into one finished file by stream
// copy: the segments' video packets (each segment a run of `input`'s frames
// written with --video-only, in order, encoded alike) keep their times, and
// every other stream of `input` is copied once over the span, as a single
// run's writer does (`clip_start`/`clip_end`: the span starts after the
// input's first frame / ends before its last). A segment whose first packet
// would decode before the previous segment's last (an encoder that reorders
// across the cut) is refused, naming it. Throws FileError or ArgError.
struct JoinRequest {
    std::string input;
    std::vector<std::string> segments;
    bool clip_start = false;
    bool clip_end = false;
    std::string container;  // empty: the output's extension says
};
void join_media_segments(
    OutputStream& out, const JoinRequest& request,
    const std::function<void(const std::string& subject, const std::string& text)>& warn);

}  // namespace bd::video
