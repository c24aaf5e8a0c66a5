/*
 * Routes FFmpeg's process-wide log through one callback that, on each thread, keeps only the first
 * error line for that thread's innermost live LogCapture. StreamIo adapts an InputStream or
 * OutputStream to an AVIOContext through static read, write and seek callbacks. Those callbacks
 * store any C++ exception in fault_ and return an error code, and rethrow() raises the exception
 * once the FFmpeg call has returned. open_input builds on StreamIo and LogCapture: it probes the
 * format from the bytes, opens the container and turns failures into FileError. The rest maps
 * FFmpeg pixel formats to PictureFormat and back, and copies planes between AVFrame and Picture.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "video/av_internal.h"
#include "video/errors.h"

namespace bd::video::av {

// Declared ahead so that the anonymous-namespace callback can call it; LogCapture names this
// function as its friend, so it must stay outside the anonymous namespace.
void log_line(int level, const char* line);

namespace {

// The innermost capture alive on this thread; each LogCapture links to the one it hides through
// outer_, forming a per-thread stack.
thread_local LogCapture* t_capture = nullptr;

void log_callback(void* avcl, int level, const char* fmt, va_list args) {
    // Static, so the environment is read once, on the first log call; setting the variable later
    // in the run changes nothing.
    static const bool to_stderr = std::getenv("YCFILTER_FFMPEG_LOG") != nullptr;
    if (to_stderr) {
        va_list copy;
        // A copy is needed because args is consumed again by vsnprintf below, and reading one
        // va_list twice is undefined.
        va_copy(copy, args);
        av_log_default_callback(avcl, level, fmt, copy);
        va_end(copy);
    }
    // FFmpeg's more severe levels have smaller numbers, so this keeps error, fatal and panic lines
    // and drops warnings and info.
    if (level > AV_LOG_ERROR || t_capture == nullptr) return;
    char line[512];
    // Longer messages are truncated to 511 characters plus the terminator.
    std::vsnprintf(line, sizeof line, fmt, args);
    log_line(level, line);
}

}  // namespace

void log_line(int /*level*/, const char* line) {
    LogCapture* capture = t_capture;
    // Only the first line is kept, and later ones are dropped until clear(); a line that trims to
    // nothing leaves first_ empty, so the next line can still fill it.
    if (capture == nullptr || !capture->first_.empty()) return;
    std::string text(line);
    // Trailing newlines, spaces and dots are stripped, so "Invalid data.\n" is stored as "Invalid
    // data".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    capture->first_ = text;
}

void install_log_callback() {
    static std::once_flag once;
    // call_once makes concurrent first captures on several threads install the callback exactly
    // once; it then stays for the rest of the process.
    std::call_once(once, [] { av_log_set_callback(log_callback); });
}

// Captures must be destroyed in reverse order of construction on the same thread, or t_capture is
// restored to the wrong one.
LogCapture::LogCapture() : outer_(t_capture) {
    install_log_callback();
    t_capture = this;
}

LogCapture::~LogCapture() { t_capture = outer_; }

std::string error_text(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

Frame make_frame() {
    // The unique_ptr owns the frame before the check; a failed allocation becomes std::bad_alloc
    // instead of a null Frame.
    Frame f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

Packet make_packet() {
    Packet p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

namespace {

// 65536 bytes per AVIOContext buffer.
constexpr int kIoBuffer = 1 << 16;

}  // namespace

StreamIo::StreamIo(InputStream& in) : in_(&in) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer == nullptr) throw std::bad_alloc();
    // Seeking needs the total size, which seek() computes from remaining_bytes(); a stream that
    // cannot report it, or stdin, is read strictly forward.
    const bool seekable = !in.is_stdin() && in.remaining_bytes().has_value();
    io_ = avio_alloc_context(buffer, kIoBuffer, 0, this, &StreamIo::read, nullptr,
                             seekable ? &StreamIo::seek : nullptr);
    if (io_ == nullptr) {
        // The context was not created, so it does not own the buffer yet, and it is freed here.
        av_free(buffer);
        throw std::bad_alloc();
    }
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
}

StreamIo::StreamIo(OutputStream& out) : out_(&out) {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
    if (buffer == nullptr) throw std::bad_alloc();
    const bool seekable = out.seekable();
    // Write flag set and no read callback: this context only writes.
    io_ = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &StreamIo::write,
                             seekable ? &StreamIo::seek : nullptr);
    if (io_ == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
}

StreamIo::~StreamIo() {
    // The buffer is freed through io_->buffer, not the pointer first allocated, because avio may
    // have replaced it; avio_context_free does not free it.
    if (io_ != nullptr) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

void StreamIo::rethrow() {
    // fault_ is never cleared: every later callback returns EIO at once, and each rethrow() throws
    // the same exception again.
    if (fault_) std::rethrow_exception(fault_);
}

void StreamIo::flush() {
    // Flushing calls write(), which may store a fault, so the check must come after it.
    avio_flush(io_);
    rethrow();
}

// The callbacks run inside FFmpeg's C code: no exception may leave them.
int StreamIo::read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<StreamIo*>(opaque);
    // Once faulted, the stream is not touched again.
    if (self->fault_) return AVERROR(EIO);
    try {
        const size_t got = self->in_->read(buf, static_cast<size_t>(size));
        // A read of zero bytes is taken as the end of input.
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    } catch (...) {
        self->fault_ = std::current_exception();
        return AVERROR(EIO);
    }
}

int StreamIo::write(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<StreamIo*>(opaque);
    if (self->fault_) return AVERROR(EIO);
    try {
        self->out_->write(buf, static_cast<size_t>(size));
        // Always reports the whole buffer as written; a short write can only be signalled by the
        // stream throwing.
        return size;
    } catch (...) {
        self->fault_ = std::current_exception();
        return AVERROR(EIO);
    }
}

// avio turns SEEK_CUR into SEEK_SET itself; SEEK_END and the size query come
// here as such.
int64_t StreamIo::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<StreamIo*>(opaque);
    if (self->fault_) return AVERROR(EIO);
    // AVSEEK_FORCE is a flag, not a mode; it is cleared so that the comparisons below see
    // SEEK_SET, SEEK_END or AVSEEK_SIZE.
    whence &= ~AVSEEK_FORCE;
    try {
        if (self->in_ != nullptr) {
            InputStream& in = *self->in_;
            const std::optional<uint64_t> left = in.remaining_bytes();
            if (!left) return AVERROR(ESPIPE);
            // Total size is position plus what is left: at position 100 with 900 left, size is
            // 1000, and SEEK_END with offset -10 goes to 990.
            const auto size = static_cast<int64_t>(in.position() + *left);
            if (whence == AVSEEK_SIZE) return size;
            if (whence == SEEK_END) offset += size;
            // Any other mode, SEEK_CUR included, is refused.
            if (whence != SEEK_SET && whence != SEEK_END) return AVERROR(EINVAL);
            if (offset < 0) return AVERROR(EINVAL);
            in.seek(static_cast<uint64_t>(offset));
            return offset;
        }
        // Output supports only absolute seeks: a size query or SEEK_END returns ENOSYS.
        if (whence != SEEK_SET || offset < 0) return AVERROR(ENOSYS);
        self->out_->seek(static_cast<uint64_t>(offset));
        return offset;
    } catch (...) {
        self->fault_ = std::current_exception();
        return AVERROR(EIO);
    }
}

OpenedInput open_input(InputStream& in, bool find_stream_info) {
    // io is declared before format in OpenedInput, so the Demuxer is closed first while its
    // StreamIo is still alive.
    OpenedInput opened;
    opened.io = std::make_unique<StreamIo>(in);
    // Lives across probe, open and stream-info calls, so the message reports the first error line
    // any of them logged.
    LogCapture log;
    // By the bytes alone: a name's extension would take text named x.mkv
    // for a damaged Matroska file.
    const AVInputFormat* format = nullptr;
    // No file name is given, so only the bytes decide; a zero max probe size means FFmpeg's
    // default.
    const int probed =
        av_probe_input_buffer2(opened.io->context(), &format, nullptr, nullptr, 0, 0);
    // A stream fault is raised before any format complaint, so a read error is not reported as a
    // bad file.
    opened.io->rethrow();
    if (probed < 0 || format == nullptr)
        throw FileError(in.name(),
                        "unknown input format: not YUV4MPEG2, nor a video file that FFmpeg reads "
                        "(for raw YC48 give --format yc48 --size WxH)");
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) throw std::bad_alloc();
    context->pb = opened.io->context();
    // With the custom-I/O flag, closing the demuxer leaves pb alone; StreamIo frees it.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A playlist or a concatenation list names other files: no network.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string kind = format->long_name != nullptr ? format->long_name : format->name;
    // With pb set, the name serves only as a label and is not opened.
    int rc = avformat_open_input(&context, in.name().c_str(), format, &options);
    av_dict_free(&options);
    opened.io->rethrow();
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        throw FileError(in.name(),
                        "damaged or truncated " + kind + " file (" +
                            (log.first_error().empty() ? error_text(rc) : log.first_error()) + ")");
    }
    // Ownership passes to the Demuxer only after success, because on failure avformat_open_input
    // has already freed the context.
    opened.format.reset(context);
    if (find_stream_info) {
        rc = avformat_find_stream_info(context, nullptr);
        opened.io->rethrow();
        if (rc < 0)
            throw FileError(in.name(),
                            "damaged " + kind + " file (" +
                                (log.first_error().empty() ? error_text(rc) : log.first_error()) +
                                ")");
    }
    return opened;
}

int video_stream_index(const AVFormatContext& format) {
    // Cover art, marked as an attached picture, is skipped; -1 when no video stream remains.
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* st = format.streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

struct PixelEntry {
    ChromaLayout chroma;
    int bits;
    AVPixelFormat pixel;
};

// One planar format for each chroma layout and each depth of 8, 9, 10, 12, 14 and 16 bits;
// pixel_format searches it in this order.
constexpr PixelEntry kPixels[] = {
    {ChromaLayout::k420, 8, AV_PIX_FMT_YUV420P},    {ChromaLayout::k420, 9, AV_PIX_FMT_YUV420P9},
    {ChromaLayout::k420, 10, AV_PIX_FMT_YUV420P10}, {ChromaLayout::k420, 12, AV_PIX_FMT_YUV420P12},
    {ChromaLayout::k420, 14, AV_PIX_FMT_YUV420P14}, {ChromaLayout::k420, 16, AV_PIX_FMT_YUV420P16},
    {ChromaLayout::k422, 8, AV_PIX_FMT_YUV422P},    {ChromaLayout::k422, 9, AV_PIX_FMT_YUV422P9},
    {ChromaLayout::k422, 10, AV_PIX_FMT_YUV422P10}, {ChromaLayout::k422, 12, AV_PIX_FMT_YUV422P12},
    {ChromaLayout::k422, 14, AV_PIX_FMT_YUV422P14}, {ChromaLayout::k422, 16, AV_PIX_FMT_YUV422P16},
    {ChromaLayout::k444, 8, AV_PIX_FMT_YUV444P},    {ChromaLayout::k444, 9, AV_PIX_FMT_YUV444P9},
    {ChromaLayout::k444, 10, AV_PIX_FMT_YUV444P10}, {ChromaLayout::k444, 12, AV_PIX_FMT_YUV444P12},
    {ChromaLayout::k444, 14, AV_PIX_FMT_YUV444P14}, {ChromaLayout::k444, 16, AV_PIX_FMT_YUV444P16},
    {ChromaLayout::kMono, 8, AV_PIX_FMT_GRAY8},     {ChromaLayout::kMono, 9, AV_PIX_FMT_GRAY9},
    {ChromaLayout::kMono, 10, AV_PIX_FMT_GRAY10},   {ChromaLayout::kMono, 12, AV_PIX_FMT_GRAY12},
    {ChromaLayout::kMono, 14, AV_PIX_FMT_GRAY14},   {ChromaLayout::kMono, 16, AV_PIX_FMT_GRAY16},
};

// Rounds up to a depth in the table: 9 gives 10, 14 gives 16, and anything up to 8, 0 included,
// gives 8.
int rounded_depth(int depth) {
    if (depth <= 8) return 8;
    if (depth <= 10) return 10;
    if (depth <= 12) return 12;
    return 16;
}

}  // namespace

std::optional<PictureFormat> direct_picture_format(AVPixelFormat pixel, int width, int height,
                                                   bool full_range) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixel);
    if (d == nullptr) return {};
    // Big-endian, paletted, bit-packed, hardware, RGB, float and Bayer layouts cannot be copied
    // sample for sample into a Picture.
    const uint64_t refused = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                             AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT |
                             AV_PIX_FMT_FLAG_BAYER;
    if ((d->flags & refused) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return {};
    const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // Alpha is left out: YUVA420P has 4 components and counts as 3.
    const int colour = d->nb_components - (alpha ? 1 : 0);
    if (colour != 1 && colour != 3) return {};
    const int depth = d->comp[0].depth;
    const int bytes = depth > 8 ? 2 : 1;
    if (depth < 8 || depth > 16) return {};
    for (int c = 0; c < colour; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        // Each colour component must fill its own plane from byte 0 at its own sample size with no
        // shift; NV12, whose chroma shares plane 1, fails on plane != c.
        if (comp.plane != c || comp.step != bytes || comp.offset != 0 || comp.shift != 0 ||
            comp.depth != depth)
            return {};
    }
    PictureFormat f;
    f.width = width;
    f.height = height;
    f.bits = depth;
    f.full_range = full_range;
    // Chroma subsampling is given as log2 steps: w 1 and h 1 is 4:2:0. Any other layout, such as
    // 4:1:1 with w 2, gets nullopt.
    if (colour == 1) {
        f.chroma = ChromaLayout::kMono;
    } else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1) {
        f.chroma = ChromaLayout::k420;
    } else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) {
        f.chroma = ChromaLayout::k422;
    } else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) {
        f.chroma = ChromaLayout::k444;
    } else {
        return {};
    }
    return f;
}

PictureFormat nearest_picture_format(AVPixelFormat pixel, int width, int height, bool full_range) {
    if (auto direct = direct_picture_format(pixel, width, height, full_range)) return *direct;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixel);
    PictureFormat f;
    f.width = width;
    f.height = height;
    f.full_range = full_range;
    // For an unknown format, bits and chroma keep PictureFormat's defaults.
    if (d == nullptr) return f;
    int depth = 0;
    // Depth is the largest over all components, alpha included, before rounding.
    for (int c = 0; c < d->nb_components; ++c) depth = std::max<int>(depth, d->comp[c].depth);
    f.bits = rounded_depth(depth);
    const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const bool alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    if (rgb) {
        // RGB to YUV keeps all its colour resolution, in the usual limited range.
        f.chroma = ChromaLayout::k444;
        f.full_range = false;
    } else if (d->nb_components - (alpha ? 1 : 0) < 3) {
        f.chroma = ChromaLayout::kMono;
    } else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) {
        f.chroma = ChromaLayout::k444;
    } else if (d->log2_chroma_h == 0) {
        // 4:1:1 has full rows of chroma at a quarter of the width: 4:2:2
        // keeps both (4:4:0 has half the rows at full width: 4:4:4 keeps it).
        f.chroma = d->log2_chroma_w == 0 ? ChromaLayout::k444 : ChromaLayout::k422;
    } else {
        // Half or fewer rows: e.g. 4:1:0 (w 2, h 2) becomes 4:2:0, and full-width half-height
        // becomes 4:4:4.
        f.chroma = d->log2_chroma_w == 0 ? ChromaLayout::k444 : ChromaLayout::k420;
    }
    return f;
}

AVPixelFormat pixel_format(const PictureFormat& format) {
    // An exact match is tried first, e.g. 4:2:2 at 12 bits gives YUV422P12.
    for (const PixelEntry& e : kPixels)
        if (e.chroma == format.chroma && e.bits == format.bits) return e.pixel;
    // 11, 13 and 15 bits have no format of their own: 16-bit words hold them.
    for (const PixelEntry& e : kPixels)
        if (e.chroma == format.chroma && e.bits == 16) return e.pixel;
    // Reached only when the chroma layout is not in the table.
    return AV_PIX_FMT_NONE;
}

void frame_to_picture(const AVFrame& frame, Picture& out) {
    const PictureFormat& f = out.format;
    for (int p = 0; p < f.plane_count(); ++p) {
        const int w = f.plane_width(p);
        const int h = f.plane_height(p);
        uint16_t* dst = out.planes[p].data();
        // Picture planes are packed, with w samples per row, while frame rows start every linesize
        // bytes, which may include padding.
        for (int y = 0; y < h; ++y, dst += w) {
            const uint8_t* row = frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p];
            if (f.bits > 8) {
                // 16-bit samples are copied as raw bytes, 2 per sample.
                std::memcpy(dst, row, static_cast<size_t>(w) * 2);
            } else {
                // 8-bit samples are widened one by one into 16-bit slots.
                for (int x = 0; x < w; ++x) dst[x] = row[x];
            }
        }
    }
}

void picture_to_frame(const Picture& picture, AVFrame& frame) {
    const PictureFormat& f = picture.format;
    for (int p = 0; p < f.plane_count(); ++p) {
        const int w = f.plane_width(p);
        const int h = f.plane_height(p);
        const uint16_t* src = picture.planes[p].data();
        for (int y = 0; y < h; ++y, src += w) {
            uint8_t* row = frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p];
            if (f.bits > 8) {
                std::memcpy(row, src, static_cast<size_t>(w) * 2);
            } else {
                // Only the low byte is kept, so 8-bit pictures must hold values from 0 to 255.
                for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(src[x]);
            }
        }
    }
}

}  // namespace bd::video::av
