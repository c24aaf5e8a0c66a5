// What the FFmpeg reader, writer and joiner share (private to video/): the
// libraries' headers, owners for their objects, I/O through our own byte
// streams, the mapping between FFmpeg's pixel formats and ours, and
// FFmpeg's log kept off stderr. Only the av_*.cpp sources include it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "video/byte_io.h"
#include "video/picture.h"

namespace bd::video::av {

// "Invalid data found when processing input" for an AVERROR code.
std::string error_text(int err);

// FFmpeg logs through one callback for the whole process. Ours prints
// nothing (a failed run's error must stay its only line; with
// YCFILTER_FFMPEG_LOG set in the environment FFmpeg's lines go to stderr
// as usual) and keeps the error lines that the calling thread's demuxer or
// muxer writes while a LogCapture of that thread is alive: the reason
// behind a failed call, or a fault that a call does not report at all (a
// Matroska file that ends early only logs it, then reports the end).
void install_log_callback();
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // The first error line since construction or clear(), without the
    // component's prefix and newline; empty when there was none.
    const std::string& first_error() const { return first_; }
    void clear() { first_.clear(); }

private:
    friend void log_line(int level, const char* line);
    LogCapture* outer_;
    std::string first_;
};

struct FormatInputCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct FormatOutputFreer {
    void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Demuxer = std::unique_ptr<AVFormatContext, FormatInputCloser>;
using Muxer = std::unique_ptr<AVFormatContext, FormatOutputFreer>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, SwsFreer>;

Frame make_frame();
Packet make_packet();

// FFmpeg reads and writes through an AVIOContext over our streams, so that
// a file is opened (and named in errors) as every other input is, stdin
// works, no name is taken for a URL, and the output keeps byte_io's
// temporary-then-rename discipline. A fault of the stream (a read or write
// error) is kept as the exception it raised; rethrow() raises it after the
// FFmpeg call that met it has failed.
class StreamIo {
public:
    explicit StreamIo(InputStream& in);
    explicit StreamIo(OutputStream& out);
    ~StreamIo();
    StreamIo(const StreamIo&) = delete;
    StreamIo& operator=(const StreamIo&) = delete;
    AVIOContext* context() const { return io_; }
    // Raises the stream's fault, if one was met.
    void rethrow();
    // Writes what the context still buffers; throws the stream's fault.
    void flush();

private:
    static int read(void* opaque, uint8_t* buf, int size);
    static int write(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    InputStream* in_ = nullptr;
    OutputStream* out_ = nullptr;
    AVIOContext* io_ = nullptr;
    std::exception_ptr fault_;
};

// Opens `in` as a container: the format is probed from its first bytes (a
// name's extension only breaks ties). Throws FileError: "not a video file"
// when no format fits, the format's own complaint when one fits but cannot
// be read (a damaged or truncated file).
struct OpenedInput {
    std::unique_ptr<StreamIo> io;
    Demuxer format;
};
OpenedInput open_input(InputStream& in, bool find_stream_info);

// The picture format that holds FFmpeg's `pixel` samples unchanged: planar
// YUV (or grey) of one depth, 4:2:0, 4:2:2 or 4:4:4, little-endian words
// above 8 bits (an alpha plane is left out). nullopt for every other
// layout, which a scaler converts first (nearest_picture_format).
std::optional<PictureFormat> direct_picture_format(AVPixelFormat pixel, int width, int height,
                                                   bool full_range);
// The picture format that a scaler turns `pixel` into without losing
// depth or chroma: the chroma layout that keeps at least its resolution
// (RGB becomes 4:4:4), the next of 8, 10, 12 and 16 bits.
PictureFormat nearest_picture_format(AVPixelFormat pixel, int width, int height, bool full_range);
// FFmpeg's planar format for a picture format.
AVPixelFormat pixel_format(const PictureFormat& format);

// Copies a frame of pixel_format(out.format) into `out` (allocated to it)
// and back.
void frame_to_picture(const AVFrame& frame, Picture& out);
void picture_to_frame(const Picture& picture, AVFrame& frame);

// The video stream a file is filtered by: the first one that is no
// attached picture (cover art), or -1.
int video_stream_index(const AVFormatContext& format);

}  // namespace bd::video::av
