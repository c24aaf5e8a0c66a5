/*
 * Opens a clip whose frames can be read at any position. The constructor picks the file kind and
 * reads every frame once in order, passing each to the optional visitor. For Y4M and YC48 it
 * records each frame's byte offset, while media files seek through the decoder. read() seeks again
 * under a mutex and converts to YC; to_picture, to_yc and file_bytes convert between YC frames and
 * the file's own sample layout, using the converter set up in the constructor.
 */
#include "video/seekable_clip.h"

#include <cstring>

namespace bd::video {

SeekableClip::SeekableClip(const std::string& path, std::optional<FileKind> kind,
                           std::optional<Size> size, const Visitor& visit)
    : in_(InputStream::open(path)) {
    // Standard input is refused before any frame is read, and so is a file whose remaining_bytes()
    // is empty or zero.
    if (in_.is_stdin() || !in_.remaining_bytes())
        throw FileError(in_.name(), "tune reads frames at any position: give a regular file");
    if (!kind) kind = kind_from_extension(path);
    // Without a kind from the extension, a Y4M signature at the start is chosen first, then a
    // given size means raw YC48, and otherwise the media decoder is used.
    if (!kind)
        kind = in_.peek(kY4mSignature.size()) == kY4mSignature ? FileKind::kY4m
               : size                                          ? FileKind::kYc48
                                                               : FileKind::kMedia;
    SourceFrame frame;
    if (*kind == FileKind::kMedia) {
        media_ = open_media_decoder(in_);
        // Seeking a media file needs the decoder to report a frame count.
        if (!media_->input().frames)
            throw FileError(in_.name(),
                            "tune reads frames at any position, and this file's timestamps give "
                            "no order to seek by");
        const PictureFormat& f = media_->format();
        width_ = f.width;
        height_ = f.height;
        convert_.emplace(f);
        frame.has_original = true;
        // Reads at most the reported count, stopping early if the decoder runs out; frames_ counts
        // only the frames actually read.
        while (frames_ < *media_->input().frames && media_->read(frame.original, frame.time)) {
            ++frames_;
            if (visit) visit(frame);
        }
    } else if (*kind == FileKind::kY4m) {
        y4m_.emplace(in_);
        const PictureFormat& f = y4m_->header().format;
        width_ = f.width;
        height_ = f.height;
        convert_.emplace(f);
        frame.has_original = true;
        for (;;) {
            // The offset is taken before the read, so it marks the frame's start for later seeks.
            // The final failed read records nothing.
            const uint64_t at = in_.position();
            if (!y4m_->read(frame.original)) break;
            offsets_.push_back(at);
            if (visit) visit(frame);
        }
    } else {
        if (!size) throw ArgError(in_.name() + ": raw YC48 input needs --size WxH");
        yc48_.emplace(in_, size->width, size->height);
        width_ = size->width;
        height_ = size->height;
        PictureFormat f;
        f.width = width_;
        f.height = height_;
        // YC48 carries chroma at full resolution, so its format is 4:4:4, with the struct's
        // defaults otherwise.
        f.chroma = ChromaLayout::k444;
        convert_.emplace(f);
        for (;;) {
            const uint64_t at = in_.position();
            if (!yc48_->read(frame.yc)) break;
            offsets_.push_back(at);
            if (visit) visit(frame);
        }
    }
    // For Y4M and YC48, the frame count is the number of offsets recorded.
    if (!media_) frames_ = static_cast<int>(offsets_.size());
    if (frames_ == 0) throw FileError(in_.name(), "has no frames");
}

void SeekableClip::read(int n, SourceFrame& out) {
    // One lock covers seek and read together, because both move the single shared input.
    std::lock_guard lock(mutex_);
    if (media_) {
        if (n < 0 || n >= frames_)
            throw FileError(in_.name(), "frame " + std::to_string(n) + " is gone");
        media_->seek(n);
        if (!media_->read(out.original, out.time))
            throw FileError(in_.name(), "frame " + std::to_string(n) + " is gone");
        out.has_original = true;
        convert_->to_yc(out.original, out.yc);
        return;
    }
    // at() throws std::out_of_range for a frame number outside the recorded offsets.
    in_.seek(offsets_.at(static_cast<size_t>(n)));
    const bool ok = y4m_ ? y4m_->read(out.original) : yc48_->read(out.yc);
    if (!ok) throw FileError(in_.name(), "frame " + std::to_string(n) + " is gone");
    // YC48 frames are read straight into YC and have no original picture.
    out.has_original = y4m_.has_value();
    if (y4m_) convert_->to_yc(out.original, out.yc);
}

PictureFormat SeekableClip::picture_format() const { return convert_->format(); }

void SeekableClip::to_picture(const host::Frame& yc, const Picture* original, Picture& out) const {
    // YC48 has no picture codes to keep, so the original is not passed.
    convert_->from_yc(yc, out, yc48_ ? nullptr : original);
}

void SeekableClip::to_yc(const Picture& picture, host::Frame& out) const {
    convert_->to_yc(picture, out);
}

std::string yc48_bytes(const host::Frame& yc) {
    // Each sample becomes two bytes, low byte first, three samples per pixel; negative values keep
    // their two's-complement bits.
    std::string bytes(yc48_frame_bytes(yc.width, yc.height), '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    for (const YcPixel& px : yc.pixels)
        for (const int16_t v : {px.y, px.cb, px.cr}) {
            const auto u = static_cast<uint16_t>(v);
            *p++ = static_cast<unsigned char>(u & 0xff);
            *p++ = static_cast<unsigned char>(u >> 8);
        }
    return bytes;
}

std::string SeekableClip::file_bytes(const host::Frame& yc, const Picture* original) const {
    if (yc48_) return yc48_bytes(yc);
    Picture picture;
    // YC is converted back to picture codes, keeping the original's where a sample is unchanged,
    // and then serialized.
    convert_->from_yc(yc, picture, original);
    return file_bytes(picture);
}

std::string SeekableClip::file_bytes(const Picture& picture) {
    std::string bytes;
    const PictureFormat& f = picture.format;
    bytes.reserve(f.frame_bytes());
    for (int p = 0; p < f.plane_count(); ++p)
        for (const uint16_t v : picture.planes[p]) {
            bytes += static_cast<char>(v & 0xff);
            // Samples deeper than 8 bits take two bytes, low byte first; at 8 bits only the low
            // byte is written.
            if (f.bits > 8) bytes += static_cast<char>(v >> 8);
        }
    return bytes;
}

}  // namespace bd::video
