// Video files through FFmpeg's libraries (libavformat, libavcodec,
// libswscale): the container's video stream decoded into pictures of the
// file's own format (4:2:0, 4:2:2, 4:4:4 or mono, 8 to 16 bits, limited or
// full range as the stream says), which the YC conversion takes as it takes
// a Y4M frame's. Layouts of other kinds (semi-planar, packed, RGB, big-endian)
// are converted by libswscale to the nearest of those first.
//
// Frames are numbered in presentation order. A regular file is indexed
// when it is opened (one pass over its packets, without decoding): the
// index gives the number of frames and each frame's time, and a frame is
// reached by seeking to the last keyframe at or before it and decoding
// forward. A pipe, or a file whose timestamps cannot be ordered (missing or
// repeated ones, a jump back), is read in order only.
//
// Each frame keeps the time its container gives it (FrameTime), so that an
// encoded output shows it when the input did, at any frame rate, variable
// ones included.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "video/byte_io.h"
#include "video/clip_io.h"
#include "video/picture.h"
#include "video/y4m.h"

namespace bd::video {

// What a writer needs of a video file input, beside its frames.
struct MediaInput {
    // The file, opened again to copy its other streams; empty for a pipe.
    std::string path;
    std::string container;  // FFmpeg's name of the format, for messages
    int video_stream = -1;  // the stream filtered
    Ratio time_base;        // FrameTime's unit
    // Frames in the file, when it was indexed.
    std::optional<int> frames;
    // The video stream's colour tags and field order, as FFmpeg's enum
    // values (AVColorRange, AVColorPrimaries, AVColorTransferCharacteristic,
    // AVColorSpace, AVChromaLocation, AVFieldOrder): an encoded output
    // repeats them, also when it copies nothing else.
    int color_range = 0;
    int color_primaries = 2;  // unspecified
    int color_transfer = 2;
    int color_matrix = 2;
    int chroma_location = 0;
    int field_order = 0;
};

class MediaDecoder {
public:
    // Opens, probes and (for a regular file) indexes `in`. Throws FileError:
    // not a video file, no video stream, no decoder, a damaged file.
    explicit MediaDecoder(InputStream& in);
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    const PictureFormat& format() const;
    const MediaInput& input() const;
    // The header of the clip's Y4M form.
    const Y4mHeader& y4m_header() const;

    // The next frame into `out` (allocated to format()); false at the end.
    // A file that ends early or breaks off gives its whole frames first,
    // then throws FileError.
    bool read(Picture& out, FrameTime& time);
    // Passes over `count` frames (seeking when the file is indexed and the
    // frame lies past the next keyframe); the frames passed, fewer only at
    // the end.
    int skip(int count);
    // Frames left, when the file was indexed.
    std::optional<int> frames_left() const;
    // The next read() gives frame n (0 <= n < input().frames). Needs the
    // index; throws FileError when the frame cannot be reached.
    void seek(int n);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// A reader of YC frames over a video file (see clip_io.h).
std::unique_ptr<YcReader> open_media_reader(InputStream& in);

}  // namespace bd::video
