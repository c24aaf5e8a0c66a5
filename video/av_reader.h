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

// The decoder of a video file (see above).
class MediaDecoder {
public:
    virtual ~MediaDecoder() = default;

    virtual const PictureFormat& format() const = 0;
    virtual const MediaInput& input() const = 0;
    // The header of the clip's Y4M form.
    virtual const Y4mHeader& y4m_header() const = 0;

    // The next frame into `out` (allocated to format()); false at the end.
    // A file that ends early or breaks off gives its whole frames first,
    // then throws FileError.
    virtual bool read(Picture& out, FrameTime& time) = 0;
    // Passes over `count` frames (seeking when the file is indexed and the
    // frame lies past the next keyframe); the frames passed, fewer only at
    // the end.
    virtual int skip(int count) = 0;
    // Frames left, when the file was indexed.
    virtual std::optional<int> frames_left() const = 0;
    // The next read() gives frame n (0 <= n < input().frames). Needs the
    // index; throws FileError when the frame cannot be reached.
    virtual void seek(int n) = 0;
};

// Opens, probes and (for a regular file) indexes `in`. Throws FileError:
// not a video file, no video stream, no decoder, a damaged file.
//
// FFmpeg's libraries live in a module of their own (libbd_media.so, beside
// the plug-ins), loaded at the first video file: a run over Y4M or YC48
// does not pay for loading them (a hundred libraries and more). Without the
// module a video file is an unknown input format.
std::unique_ptr<MediaDecoder> open_media_decoder(InputStream& in);

// A reader of YC frames over a video file (see clip_io.h).
std::unique_ptr<YcReader> open_media_reader(InputStream& in);

}  // namespace bd::video
