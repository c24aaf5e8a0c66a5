// A clip file read at any frame, for previews: a Y4M or raw YC48 file, or a
// video file FFmpeg reads (no pipe), whose frames are found in one pass at
// the start. A Y4M frame header may carry parameters, so Y4M offsets are
// recorded as the pass meets them rather than computed; a video file seeks
// by its index (av_reader.h). Only the frame asked for is read (a video
// file decodes from the keyframe before it).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "video/av_reader.h"
#include "video/byte_io.h"
#include "video/clip_io.h"
#include "video/picture.h"
#include "video/y4m.h"
#include "video/yc48.h"
#include "video/yc_convert.h"

namespace bd::video {

// A YC frame as raw YC48 bytes.
std::string yc48_bytes(const host::Frame& yc);

class SeekableClip {
public:
    // Sees every frame once, in order, during the pass: for Y4M and video
    // files the picture alone (yc left empty), for YC48 the YC frame.
    using Visitor = std::function<void(const SourceFrame&)>;

    // Throws FileError (a pipe, a read fault, no frames) or ArgError (YC48
    // without a size).
    SeekableClip(const std::string& path, std::optional<FileKind> kind, std::optional<Size> size,
                 const Visitor& visit = {});

    const std::string& name() const { return in_.name(); }
    int width() const { return width_; }
    int height() const { return height_; }
    int frames() const { return frames_; }
    // The Y4M header (a video file's Y4M form); nullptr for YC48.
    const Y4mHeader* y4m_header() const {
        return y4m_ ? &y4m_->header() : media_ ? &media_->y4m_header() : nullptr;
    }

    // Frame n (0 <= n < frames()): the YC frame and, for Y4M and video
    // files, the picture.
    // Safe to call from several threads. Throws FileError.
    void read(int n, SourceFrame& out);

    // The picture a quality measure compares: for Y4M (and video files) the file's format
    // (exactly `original` where the frame is unchanged), for YC48 4:4:4
    // 8-bit limited range, as `ycfilter compare` measures YC48 clips.
    PictureFormat picture_format() const;
    void to_picture(const host::Frame& yc, const Picture* original, Picture& out) const;
    // And back: a picture of picture_format() as a YC frame.
    void to_yc(const Picture& picture, host::Frame& out) const;

    // The bytes a writer of the clip's own format puts down for frame `yc`
    // (a Y4M frame's planes without its FRAME line, or YC48), as `run`
    // writes them when the input picture is `original`; for a video file
    // the planes of its Y4M form.
    std::string file_bytes(const host::Frame& yc, const Picture* original) const;
    // The planes of a picture of the clip's Y4M format, as a writer puts them
    // down.
    static std::string file_bytes(const Picture& picture);

private:
    std::mutex mutex_;
    InputStream in_;
    std::optional<Y4mReader> y4m_;
    std::optional<Yc48Reader> yc48_;
    std::unique_ptr<MediaDecoder> media_;
    std::optional<YcConverter> convert_;  // the Y4M format's, or 4:4:4 8-bit for YC48
    std::vector<uint64_t> offsets_;       // of Y4M and YC48 frames
    int frames_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace bd::video
