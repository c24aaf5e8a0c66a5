#include "video/clip_io.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "video/av_reader.h"
#include "video/av_writer.h"
#include "video/handoff.h"

namespace bd::video {

namespace {

class Yc48ClipReader : public YcReader {
public:
    Yc48ClipReader(InputStream& in, Size size) : reader_(in, size.width, size.height) {}
    int width() const override { return reader_.width(); }
    int height() const override { return reader_.height(); }
    bool read(SourceFrame& out) override {
        out.has_original = false;
        return reader_.read(out.yc);
    }
    int skip(int count) override { return reader_.skip(count); }
    std::optional<int> frames_left() override { return reader_.frames_left(); }

private:
    Yc48Reader reader_;
};

// Whether a sample lies above the largest code of the picture's depth.
bool has_stray_codes(const Picture& picture) {
    const unsigned max_code = (1u << picture.format.bits) - 1;
    for (int p = 0; p < picture.format.plane_count(); ++p) {
        const uint16_t* samples = picture.planes[p].data();
        const size_t n = picture.planes[p].size();
        unsigned highest = 0;
        for (size_t i = 0; i < n; ++i) highest = std::max<unsigned>(highest, samples[i]);
        if (highest > max_code) return true;
    }
    return false;
}

class Y4mClipReader : public YcReader {
public:
    explicit Y4mClipReader(InputStream& in) : reader_(in), convert_(reader_.header().format) {}
    int width() const override { return reader_.header().format.width; }
    int height() const override { return reader_.header().format.height; }
    bool read(SourceFrame& out) override {
        // The frame's bytes go straight into the YC frame; a picture is made
        // of them only where one is kept. Up to 12 bits the YC frame gives
        // every code back (yc_convert.h): where only that matters, a frame
        // keeps its picture only when a sample lies above the depth's
        // maximum, and a 4K 10-bit frame holds no 25 MB picture beside it.
        if (!reader_.read_raw(raw_)) return false;
        const bool every =
            !only_where_needed_ || pictures_only_ || reader_.header().format.bits > 12;
        const bool keep = keep_originals_ && (every || convert_.has_stray_codes(raw_.data()));
        if (keep) convert_.unpack_raw(raw_.data(), out.original);
        out.has_original = keep;
        if (pictures_only_) {
            out.yc = host::Frame();
        } else {
            convert_.raw_to_yc(raw_.data(), out.yc);
        }
        return true;
    }
    std::optional<int> frames_left() override { return reader_.frames_left(); }
    int skip(int count) override { return reader_.skip(count); }
    const Y4mHeader* y4m_header() const override { return &reader_.header(); }
    void keep_originals(bool keep) override { keep_originals_ = keep; }
    void originals_only_where_needed(bool only) override { only_where_needed_ = only; }
    void pictures_only(bool only) override {
        pictures_only_ = only;
        if (only) keep_originals_ = true;
    }

private:
    Y4mReader reader_;
    YcConverter convert_;
    bool keep_originals_ = true;
    bool only_where_needed_ = false;
    bool pictures_only_ = false;
    std::vector<unsigned char> raw_;  // the frame's bytes, reused
};

// Reads and converts the next frames on its own thread while the caller
// filters the current one, one frame ahead. Frames and a read
// fault reach the caller in the order the inner reader produced them. The
// thread starts at the first read(), so opening a clip reads nothing more
// than before; it stops after the inner reader's end or fault, or when this
// reader is destroyed (after the read in progress, if any, completes).
class ReadAheadReader : public YcReader {
public:
    explicit ReadAheadReader(std::unique_ptr<YcReader> inner)
        : inner_(std::move(inner)), left_at_start_(inner_->frames_left()) {}
    ~ReadAheadReader() override {
        frames_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    const Y4mHeader* y4m_header() const override { return inner_->y4m_header(); }
    const MediaInput* media_input() const override { return inner_->media_input(); }
    // The count at the start less the frames delivered: the inner reader's
    // position runs ahead of the caller's.
    std::optional<int> frames_left() override {
        if (!left_at_start_) return {};
        return std::max(0, *left_at_start_ - delivered_);
    }
    bool read(SourceFrame& out) override {
        if (!thread_.joinable() && !frames_.closed())
            thread_ = std::thread([this] { read_ahead(); });
        SourceFrame next;
        if (!frames_.pop(next)) {
            if (std::exception_ptr error = frames_.take_error()) std::rethrow_exception(error);
            return false;
        }
        // The caller's old frame goes to the thread for a later read; an
        // empty one would only displace a spare that has storage.
        std::swap(out, next);
        frames_.release();
        if (!next.yc.pixels.empty() || next.has_original) frames_.keep(std::move(next));
        ++delivered_;
        return true;
    }

    void recycle(SourceFrame&& frame) override {
        if (!frame.yc.pixels.empty() || frame.has_original) frames_.keep(std::move(frame));
    }
    // Before the first read() the inner reader passes over the frames itself
    // (a file seeks); after it, the frames come through the thread.
    int skip(int count) override {
        if (thread_.joinable() || frames_.closed()) return YcReader::skip(count);
        const int passed = inner_->skip(count);
        delivered_ += passed;
        return passed;
    }
    // Before the first read(), so before the thread starts.
    void keep_originals(bool keep) override { inner_->keep_originals(keep); }
    void originals_only_where_needed(bool only) override {
        inner_->originals_only_where_needed(only);
    }
    void pictures_only(bool only) override { inner_->pictures_only(only); }

private:
    void read_ahead() {
        while (frames_.wait_for_room()) {
            SourceFrame frame = frames_.spare();
            bool ok = false;
            try {
                ok = inner_->read(frame);
            } catch (...) {
                frames_.fail(std::current_exception());
            }
            if (!ok) {
                frames_.close();
                return;
            }
            frames_.push(std::move(frame));
        }
    }

    std::unique_ptr<YcReader> inner_;  // used by the thread only, once it runs
    const std::optional<int> left_at_start_;
    int delivered_ = 0;  // caller's side only
    // The frame being read or read and not yet taken: one ahead of the caller.
    Handoff<SourceFrame> frames_{1};
    std::thread thread_;
};

class Yc48ClipWriter : public YcWriter {
public:
    explicit Yc48ClipWriter(OutputStream& out) : writer_(out) {}
    void write(host::Frame& frame, const Picture*, const FrameTime&) override {
        writer_.write(frame);
    }

private:
    Yc48Writer writer_;
};

class Y4mClipWriter : public YcWriter {
public:
    Y4mClipWriter(OutputStream& out, const Y4mHeader& base, const PictureFormat& format)
        : writer_(out, base, format), convert_(format) {}
    void write(host::Frame& frame, const Picture* original, const FrameTime&) override {
        const PictureFormat& f = convert_.format();
        // The original decides a code only where the YC value cannot: above
        // 12 bits, or for a code above the depth's maximum (yc_convert.h).
        const bool same = original != nullptr && original->format.width == frame.width &&
                          original->format.height == frame.height && original->format == f;
        if (frame.width != f.width || frame.height != f.height ||
            (same && (f.bits > 12 || has_stray_codes(*original)))) {
            convert_.from_yc(frame, picture_, original);
            writer_.write(picture_);
            return;
        }
        raw_.resize(f.frame_bytes());
        convert_.yc_to_raw(frame, raw_.data());
        writer_.write_raw(raw_.data());
    }
    void write_picture(Picture& picture, const FrameTime&) override { writer_.write(picture); }
    const PictureFormat* picture_format() const override { return &convert_.format(); }

private:
    Y4mWriter writer_;
    YcConverter convert_;
    Picture picture_;
    std::vector<unsigned char> raw_;  // the frame's bytes, reused
};

// Converts and writes on its own thread, one frame behind the
// caller, so that the conversion and the write overlap the filtering of the
// next frames. Frames reach the inner writer in the order given. After a
// write fault the thread writes nothing more; the fault reaches the caller
// at its next write() or at finish(), before the output can be committed.
class WriteBehindWriter : public YcWriter {
public:
    // `keeps_original`: the inner writer uses the input picture, so a copy of
    // it travels with the frame (the caller's picture is reused after write()).
    WriteBehindWriter(std::unique_ptr<YcWriter> inner, bool keeps_original)
        : inner_(std::move(inner)), keeps_original_(keeps_original) {}
    ~WriteBehindWriter() override { close(); }
    bool uses_original() const override { return keeps_original_; }
    // Fixed when the inner writer is made: no race with the thread.
    const PictureFormat* picture_format() const override { return inner_->picture_format(); }

    void write(host::Frame& frame, const Picture* original, const FrameTime& time) override {
        if (frames_.closed()) throw std::logic_error("write() after finish()");
        if (!frames_.wait_for_room()) std::rethrow_exception(frames_.error());
        Item item = frames_.spare();
        std::swap(item.frame, frame);
        item.time = time;
        item.has_original = keeps_original_ && original != nullptr;
        if (item.has_original) item.original = *original;
        frames_.push(std::move(item));
        if (!thread_.joinable()) thread_ = std::thread([this] { write_behind(); });
    }

    void write_picture(Picture& picture, const FrameTime& time) override {
        if (frames_.closed()) throw std::logic_error("write() after finish()");
        if (!frames_.wait_for_room()) std::rethrow_exception(frames_.error());
        Item item = frames_.spare();
        std::swap(item.original, picture);
        item.picture_only = true;
        item.time = time;
        frames_.push(std::move(item));
        if (!thread_.joinable()) thread_ = std::thread([this] { write_behind(); });
    }

    // The inner writer finishes (an encoder puts out the frames it holds)
    // once the thread has written every frame.
    void finish() override {
        close();
        if (std::exception_ptr error = frames_.error()) std::rethrow_exception(error);
        inner_->finish();
    }

private:
    struct Item {
        host::Frame frame;
        Picture original;  // with picture_only: the picture to write
        bool has_original = false;
        bool picture_only = false;
        FrameTime time;
    };

    // Lets the thread write what is queued, then joins it.
    void close() {
        frames_.close();
        if (thread_.joinable()) thread_.join();
    }

    void write_behind() {
        Item item;
        while (frames_.pop(item)) {
            if (!frames_.error()) {
                try {
                    if (item.picture_only)
                        inner_->write_picture(item.original, item.time);
                    else
                        inner_->write(item.frame, item.has_original ? &item.original : nullptr,
                                      item.time);
                } catch (...) {
                    frames_.fail(std::current_exception());
                }
            }
            item.picture_only = false;
            frames_.release(std::move(item));
        }
    }

    std::unique_ptr<YcWriter> inner_;  // used by the thread only, once it runs
    const bool keeps_original_;
    // Queued or being written: one frame behind the caller, whose filtering
    // of the next frame overlaps its writing.
    Handoff<Item> frames_{1};
    std::thread thread_;  // the caller's side only
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

PrefixReader::PrefixReader(std::unique_ptr<YcReader> inner, int count) : inner_(std::move(inner)) {
    for (int k = 0; k < count; ++k) {
        try {
            SourceFrame frame;
            if (!inner_->read(frame)) {
                ended_ = true;
                break;
            }
            prefix_.push_back(std::move(frame));
        } catch (...) {
            error_ = std::current_exception();
            ended_ = true;
            break;
        }
    }
}

int YcReader::skip(int count) {
    SourceFrame frame;
    int passed = 0;
    while (passed < count && read(frame)) ++passed;
    return passed;
}

bool PrefixReader::read(SourceFrame& out) {
    if (!prefix_.empty()) {
        out = std::move(prefix_.front());
        prefix_.pop_front();
        return true;
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    if (ended_) return false;
    return inner_->read(out);
}

std::optional<int> PrefixReader::frames_left() {
    const std::optional<int> left = inner_->frames_left();
    if (!left) return {};
    return *left + static_cast<int>(prefix_.size());
}

std::optional<FileKind> parse_file_kind(std::string_view name) {
    std::string n = lower(name);
    if (n == "yc48") return FileKind::kYc48;
    if (n == "y4m" || n == "yuv4mpegpipe") return FileKind::kY4m;
    return {};
}

std::optional<FileKind> kind_from_extension(const std::string& path) {
    size_t dot = path.rfind('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return parse_file_kind(std::string_view(path).substr(dot + 1));
}

std::unique_ptr<YcReader> open_reader(InputStream& in, std::optional<FileKind> kind,
                                      std::optional<Size> size) {
    if (!kind && !in.is_stdin()) kind = kind_from_extension(in.name());
    if (!kind) {
        // Anything but the Y4M signature is for FFmpeg to recognise (or
        // to refuse as an unknown input format).
        kind = in.peek(kY4mSignature.size()) == kY4mSignature ? FileKind::kY4m : FileKind::kMedia;
    }
    if (*kind == FileKind::kMedia) {
        if (size) throw ArgError("--size applies to raw YC48 input only");
        return std::make_unique<ReadAheadReader>(open_media_reader(in));
    }
    if (*kind == FileKind::kY4m) {
        if (size) throw ArgError("--size applies to raw YC48 input only");
        return std::make_unique<ReadAheadReader>(std::make_unique<Y4mClipReader>(in));
    }
    if (!size) throw FileError(in.name(), "raw YC48 input needs --size WxH");
    return std::make_unique<ReadAheadReader>(std::make_unique<Yc48ClipReader>(in, *size));
}

OutputFormat parse_output_format(std::string_view text) {
    OutputFormat f;
    if ((f.kind = parse_file_kind(text))) return f;
    f.colorspace = parse_colorspace_name(lower(text));
    if (!f.colorspace) {
        if (std::optional<std::string> container = media_container(lower(text))) {
            f.kind = FileKind::kMedia;
            f.container = *container;
            return f;
        }
        throw ArgError("unknown output format '" + std::string(text) +
                       "' (yc48, y4m, a colour space such as 420p10, 422, 444p16, mono, or a "
                       "container such as mkv, mp4)");
    }
    // A colour space is Y4M's, or an encoded file's picture format: the
    // output's extension says which (open_writer).
    return f;
}

void YcWriter::write_picture(Picture&, const FrameTime&) {
    throw std::logic_error("this writer takes YC frames only");
}

std::unique_ptr<YcWriter> open_writer(OutputStream& out, const OutputFormat& option,
                                      const YcReader& reader, FileKind input_kind) {
    std::optional<FileKind> kind = option.kind;
    if (!kind && out.name() != "stdout") {
        kind = kind_from_extension(out.name());
        if (!kind && media_container_for_path(out.name())) kind = FileKind::kMedia;
    }
    if (!kind) kind = option.colorspace ? FileKind::kY4m : input_kind;
    if (*kind == FileKind::kMedia) {
        std::unique_ptr<YcWriter> writer = open_media_writer(out, option, reader);
        const bool keeps_original = writer->uses_original();
        return std::make_unique<WriteBehindWriter>(std::move(writer), keeps_original);
    }
    if (option.encoding_given())
        throw ArgError(
            "--encoder, --encoder-opt, --lossless and --video-only apply to an encoded output "
            "(.mkv, .mp4, .mov, ...)");
    const bool timing = option.frame_rate || option.aspect;
    if (*kind == FileKind::kYc48) {
        if (option.colorspace) throw ArgError("a colour space applies to Y4M output only");
        if (timing) throw ArgError("--fps and --sar apply to Y4M output only");
        return std::make_unique<WriteBehindWriter>(std::make_unique<Yc48ClipWriter>(out), false);
    }
    Y4mHeader fresh;
    auto ratio = [](const Ratio& r) { return std::to_string(r.num) + ":" + std::to_string(r.den); };
    if (option.frame_rate) fresh.fresh_rate = ratio(*option.frame_rate);
    if (option.aspect) fresh.fresh_aspect = ratio(*option.aspect);
    const Y4mHeader* base = reader.y4m_header();
    PictureFormat format;
    if (base != nullptr) {
        if (timing)
            throw ArgError("--fps and --sar apply to YC48 input only (Y4M input keeps its own)");
        format = base->format;
    } else {
        base = &fresh;
        format.width = reader.width();
        format.height = reader.height();
    }
    if (option.colorspace) {
        format.chroma = option.colorspace->chroma;
        format.bits = option.colorspace->bits;
    }
    // The input picture decides a code only where the YC value cannot: for a
    // code above the depth's maximum or a depth above 12 bits (see
    // yc_convert.h). Neither exists at 8 bits, where each sample is a byte and
    // back(forward(c)) == c, so 8-bit output goes without the copy.
    auto writer = std::make_unique<Y4mClipWriter>(out, *base, format);
    return std::make_unique<WriteBehindWriter>(std::move(writer), format.bits > 8);
}

}  // namespace bd::video
