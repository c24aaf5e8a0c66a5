// Clips as YC frames: a reader turns a YC48 or Y4M stream, or a video file
// that FFmpeg reads (av_reader.h), into host frames (converting pictures), a
// writer turns host frames back into YC48, Y4M or an encoded file
// (av_writer.h). The choice of format by option, extension or signature
// lives here.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/session.h"
#include "video/byte_io.h"
#include "video/errors.h"
#include "video/picture.h"
#include "video/y4m.h"
#include "video/yc48.h"
#include "video/yc_convert.h"

namespace bd::video {

// kMedia: a container FFmpeg reads or writes (Matroska, MP4, ...).
enum class FileKind { kYc48, kY4m, kMedia };

// When a frame of a video file is shown, as its container says: the
// presentation time and duration in the video stream's time base, and the
// frame's number in the file. Unknown (kNoTime) for Y4M and YC48.
struct FrameTime {
    static constexpr int64_t kNoTime = INT64_MIN;
    int64_t pts = kNoTime;
    int64_t duration = 0;
    int number = -1;
    bool known() const { return pts != kNoTime; }
};

// One input frame: the YC frame for the plug-in and, for Y4M input and
// video files, the picture it was converted from (used to write unchanged
// samples back exactly, see yc_convert.h).
struct SourceFrame {
    host::Frame yc;
    Picture original;
    bool has_original = false;
    FrameTime time;
};

struct MediaInput;  // av_reader.h

class YcReader {
public:
    virtual ~YcReader() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The next frame; false at the end. Throws FileError.
    virtual bool read(SourceFrame& out) = 0;
    // Passes over the next `count` frames without handing them out; the
    // frames passed, fewer only at the end of the stream. Throws FileError.
    // File readers seek past the samples; this default reads the frames.
    virtual int skip(int count);
    // Frames left when that is known without reading them.
    virtual std::optional<int> frames_left() = 0;
    // The input's header, for Y4M input; for a video file the header its
    // Y4M form has (format, rate, aspect, interlacing). nullptr for YC48.
    virtual const Y4mHeader* y4m_header() const { return nullptr; }
    // What a finished file's writer needs of a video file input (the
    // streams it copies); nullptr for Y4M and YC48.
    virtual const MediaInput* media_input() const { return nullptr; }
    // Hands back a frame the caller is done with, so that its storage can
    // take a later frame; a reader may ignore it.
    virtual void recycle(SourceFrame&& /*frame*/) {}
    // Whether frames carry their input picture (SourceFrame::original); by
    // default they do where the input has one. Without them a Y4M reader
    // holds one picture instead of one per frame in flight. Call it before
    // the first read().
    virtual void keep_originals(bool /*keep*/) {}
    // With originals kept: keep a frame's picture only where its YC frame
    // cannot give every code back (above 12 bits, or a sample above the
    // depth's maximum), for a caller that needs the pictures only to write
    // unchanged samples back exactly. Call it before the first read().
    virtual void originals_only_where_needed(bool /*only*/) {}
    // Frames carry their input picture alone, unconverted (SourceFrame::yc
    // left empty), for a caller that looks at the file's own planes; readers
    // without pictures (YC48) still give the YC frame. Call it before the
    // first read().
    virtual void pictures_only(bool /*only*/) {}
};

// Reads the first `count` frames (fewer if the stream ends) at once and keeps
// them, then hands them out before the rest: for a look at the start of a
// stream that cannot be read twice (auto settings from stdin). A read fault
// among them is kept and raised where the frame it hit would have come.
class PrefixReader : public YcReader {
public:
    PrefixReader(std::unique_ptr<YcReader> inner, int count);
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    bool read(SourceFrame& out) override;
    std::optional<int> frames_left() override;
    const Y4mHeader* y4m_header() const override { return inner_->y4m_header(); }
    const MediaInput* media_input() const override { return inner_->media_input(); }
    void recycle(SourceFrame&& frame) override { inner_->recycle(std::move(frame)); }
    // The frames after the prefix come as the inner reader gives them; those
    // read already keep what they have.
    void pictures_only(bool only) override { inner_->pictures_only(only); }
    // The frames read ahead and not yet handed out, in order.
    const std::deque<SourceFrame>& prefix() const { return prefix_; }

private:
    std::unique_ptr<YcReader> inner_;
    std::deque<SourceFrame> prefix_;
    std::exception_ptr error_;  // the fault that ended the prefix, if any
    bool ended_ = false;
};

// "yc48" or "y4m"; nullopt for anything else.
std::optional<FileKind> parse_file_kind(std::string_view name);
// By extension (.yc48, .y4m, any case); nullopt otherwise.
std::optional<FileKind> kind_from_extension(const std::string& path);

// Opens a reader over `in`: the kind is `kind` if given, else the
// extension's, else Y4M if the stream starts with the Y4M signature, else a
// video file if FFmpeg recognises one. Raw YC48 needs `size`. Throws
// FileError (naming the input) or ArgError.
std::unique_ptr<YcReader> open_reader(InputStream& in, std::optional<FileKind> kind,
                                      std::optional<Size> size);

// What --output-format names: a file kind, and for Y4M maybe a colour space;
// and how a video file is encoded.
struct OutputFormat {
    std::optional<FileKind> kind;
    std::optional<ColorSpace> colorspace;
    // --fps and --sar: the F and A of Y4M output made from YC48 input (and
    // the rate and aspect of a video file made from it).
    std::optional<Ratio> frame_rate;
    std::optional<Ratio> aspect;
    // For an encoded output (kMedia): FFmpeg's name of the container when
    // the option named one ("matroska"), else the output's extension says.
    std::string container;
    std::string encoder;  // --encoder; empty: the container's default
    std::vector<std::pair<std::string, std::string>> encoder_options;  // --encoder-opt
    bool lossless = false;                                             // --lossless
    bool video_only = false;  // --video-only: no stream of the input copied
    // Receives an encoded output's warnings (a stream left out), with the
    // file they concern; none when empty.
    std::function<void(const std::string& subject, const std::string& text)> warn;
    bool encoding_given() const {
        return !encoder.empty() || !encoder_options.empty() || lossless || video_only;
    }
};
// "yc48", "y4m", a colour space ("420p10", "444", "yuv422p10le", ...), or
// a container FFmpeg writes ("mkv", "matroska", "mp4", "nut", ...). Throws
// ArgError.
OutputFormat parse_output_format(std::string_view text);

class YcWriter {
public:
    virtual ~YcWriter() = default;
    // Writes `frame`; `original` is the input frame's picture when there is
    // one, `time` the input frame's time (an encoded output keeps it). The
    // writer may take the frame's storage and leave the storage of
    // an earlier frame (any size, or empty) in its place, for the caller to
    // fill again without an allocation; neither `frame` nor `original` is
    // used after the call returns. Throws FileError; a writer that works in
    // the background may report a fault of an earlier frame here.
    virtual void write(host::Frame& frame, const Picture* original, const FrameTime& time = {}) = 0;
    // Writes a picture already in the output's format (Y4M and encoded
    // output; a writer of YC48 throws std::logic_error). As write(), it may
    // take the picture's storage and leave another in its place.
    virtual void write_picture(Picture& picture, const FrameTime& time = {});
    // Whether write() looks at `original` at all.
    virtual bool uses_original() const { return true; }
    // The format of the pictures write_picture() takes, where write() is
    // YcConverter(format).from_yc of the frame (given `original` above 8
    // bits) followed by write_picture(): a caller may then convert on
    // threads of its own and hand the pictures over. nullptr for the others.
    virtual const PictureFormat* picture_format() const { return nullptr; }
    // Returns once every frame written is out, and throws the first write
    // fault. Call it before the output is committed; no write() after it.
    virtual void finish() {}
};

// The writer for `out`: the kind is the option's, else the output
// extension's (.y4m, .yc48, or a container FFmpeg writes: an encoded file,
// av_writer.h), else the input's (Y4M for a video file). Y4M output keeps the input's header and
// format unless the option names a colour space; from YC48 input it is 4:2:0
// 8-bit limited range by default, F25:1 and no A (square samples) unless
// the option gives a frame rate or aspect ratio, which only such output
// takes (ArgError otherwise). The writer converts and writes on its own
// thread, a few frames behind the caller; `out` belongs to that thread until
// finish() returns. Destroyed without finish(), it still writes the frames
// already handed over (a pipe gets every frame before a fault), ignoring
// write faults.
std::unique_ptr<YcWriter> open_writer(OutputStream& out, const OutputFormat& option,
                                      const YcReader& reader, FileKind input_kind);

}  // namespace bd::video
