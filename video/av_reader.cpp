#include "video/av_reader.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "video/av_internal.h"
#include "video/av_module.h"
#include "video/errors.h"
#include "video/handoff.h"
#include "video/yc_convert.h"

namespace bd::video::media {

namespace {

std::string size_text(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool valid(AVRational r) { return r.num > 0 && r.den > 0; }

// The kinds of stream in a file, for "has no video stream (audio, subtitle)".
std::string stream_kinds(const AVFormatContext& f) {
    std::string kinds;
    for (unsigned i = 0; i < f.nb_streams; ++i) {
        const char* kind = av_get_media_type_string(f.streams[i]->codecpar->codec_type);
        const std::string k = kind != nullptr ? kind : "unknown";
        if (kinds.find(k) == std::string::npos) kinds += (kinds.empty() ? "" : ", ") + k;
    }
    return kinds.empty() ? "no streams" : kinds;
}

// One video packet of the index, in decode order.
struct Indexed {
    int64_t pts;
    int64_t dts;
    bool key;
};

}  // namespace

struct DecoderState {
    explicit DecoderState(InputStream& stream) : in(stream) {}

    InputStream& in;
    av::OpenedInput opened;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    av::Codec decoder;
    av::Packet packet = av::make_packet();
    av::Frame frame = av::make_frame();
    av::Frame converted;  // the scaler's output, for layouts not taken directly
    av::Scaler scaler;
    PictureFormat picture;
    MediaInput input;
    Y4mHeader header;
    int64_t nominal_duration = 1;  // a frame's, from the frame rate

    // The index: every frame's time in presentation order, and the keyframes
    // in decode order with their times.
    bool indexed = false;
    std::vector<int64_t> times;
    struct Key {
        int64_t pts;
        int64_t dts;
    };
    std::vector<Key> keys;
    // What the index pass met after its last whole frame: raised once the
    // frames before it are out.
    std::string index_fault;

    int next = 0;  // the number of the frame read() gives next
    bool demux_ended = false;
    bool decoder_ended = false;
    std::string fault;  // why the packets ended early, when they did
    bool held = false;  // `frame` holds the next frame already (after a seek)
    int64_t last_pts = FrameTime::kNoTime;

    [[noreturn]] void fail(const std::string& what) { throw FileError(in.name(), what); }

    void open();
    void open_decoder();
    void choose_picture_format();
    void make_header();
    void build_index();
    bool decode(AVFrame* out);
    void read_packet();
    void to_picture(const AVFrame& f, Picture& out);
    FrameTime time_of(const AVFrame& f);
    void reset_decoder();
    int key_for(int n) const;
    bool seek_from_key(int key, int n);
};

void DecoderState::open() {
    opened = av::open_input(in, true);
    format = opened.format.get();
    const int index = av::video_stream_index(*format);
    const std::string container =
        format->iformat->long_name != nullptr ? format->iformat->long_name : format->iformat->name;
    if (index < 0) fail("has no video stream (" + container + ": " + stream_kinds(*format) + ")");
    stream = format->streams[index];
    // The other streams are only read again by a writer that copies them.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters& par = *stream->codecpar;
    if (par.width <= 0 || par.height <= 0) fail("its video stream has no frame size");
    if (par.width > kMaxDimension || par.height > kMaxDimension)
        fail("frame size " + size_text(par.width, par.height) + " is outside 1.." +
             std::to_string(kMaxDimension));
    // A regular file can be opened again: to index it here, and by a writer
    // that copies its other streams.
    const bool file = !in.is_stdin() && in.remaining_bytes().has_value();
    input.path = file ? in.name() : std::string();
    input.container = format->iformat->name;
    input.video_stream = index;
    input.time_base = {stream->time_base.num, stream->time_base.den};
    input.color_range = par.color_range;
    input.color_primaries = par.color_primaries;
    input.color_transfer = par.color_trc;
    input.color_matrix = par.color_space;
    input.chroma_location = par.chroma_location;
    input.field_order = par.field_order;
    AVRational rate = valid(stream->avg_frame_rate) ? stream->avg_frame_rate : stream->r_frame_rate;
    if (!valid(rate)) rate = {25, 1};
    nominal_duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
    open_decoder();
    choose_picture_format();
    make_header();
    if (file) build_index();
}

void DecoderState::open_decoder() {
    const AVCodecParameters& par = *stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par.codec_id);
    if (codec == nullptr)
        fail(std::string("no decoder for its video (") + avcodec_get_name(par.codec_id) +
             ") in this FFmpeg");
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) throw std::bad_alloc();
    int rc = avcodec_parameters_to_context(decoder.get(), &par);
    if (rc < 0) fail("cannot set up its video decoder: " + av::error_text(rc));
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = 0;  // as many as the machine has
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    av::LogCapture log;
    rc = avcodec_open2(decoder.get(), codec, nullptr);
    if (rc < 0)
        fail(std::string("cannot open the ") + codec->name +
             " decoder: " + (log.first_error().empty() ? av::error_text(rc) : log.first_error()));
}

void DecoderState::choose_picture_format() {
    const AVCodecParameters& par = *stream->codecpar;
    const auto pixel = static_cast<AVPixelFormat>(par.format);
    if (pixel == AV_PIX_FMT_NONE) fail("its video stream names no pixel format");
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(pixel);
    // The old "J" formats are full range whatever the stream says.
    const bool jpeg = d != nullptr && std::string(d->name).rfind("yuvj", 0) == 0;
    const bool full = par.color_range == AVCOL_RANGE_JPEG || jpeg;
    picture = av::nearest_picture_format(pixel, par.width, par.height, full);
}

void DecoderState::make_header() {
    // Built as text and read back, so that it is exactly what a Y4M file of
    // the same clip starts with.
    AVRational rate = valid(stream->avg_frame_rate) ? stream->avg_frame_rate : stream->r_frame_rate;
    if (!valid(rate)) rate = {25, 1};
    std::string line = std::string(kY4mSignature) + " W" + std::to_string(picture.width) + " H" +
                       std::to_string(picture.height) + " F" + std::to_string(rate.num) + ":" +
                       std::to_string(rate.den);
    switch (stream->codecpar->field_order) {
        case AV_FIELD_TT:
        case AV_FIELD_TB:
            line += " It";
            break;
        case AV_FIELD_BB:
        case AV_FIELD_BT:
            line += " Ib";
            break;
        default:
            line += " Ip";
            break;
    }
    const AVRational sar = av_guess_sample_aspect_ratio(format, stream, nullptr);
    if (valid(sar)) line += " A" + std::to_string(sar.num) + ":" + std::to_string(sar.den);
    line += " C" + colorspace_tag({picture.chroma, picture.bits});
    line += picture.full_range ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED";
    header = parse_y4m_header(line, in.name());
}

// One pass over the packets of a second opening of the file: every video
// packet's time and keyframe flag, without decoding. The times define the
// frames: sorted, they are the presentation order.
void DecoderState::build_index() {
    InputStream again = InputStream::open(in.name());
    av::OpenedInput scan;
    try {
        scan = av::open_input(again, false);
    } catch (const FileError&) {
        return;  // read in order only
    }
    AVFormatContext* f = scan.format.get();
    const int index = input.video_stream;
    if (index >= static_cast<int>(f->nb_streams) ||
        f->streams[index]->codecpar->codec_id != stream->codecpar->codec_id)
        return;
    for (unsigned i = 0; i < f->nb_streams; ++i)
        if (static_cast<int>(i) != index) f->streams[i]->discard = AVDISCARD_ALL;
    std::vector<Indexed> packets;
    av::Packet p = av::make_packet();
    std::string fault;
    for (;;) {
        av::LogCapture log;
        const int rc = av_read_frame(f, p.get());
        scan.io->rethrow();
        if (rc < 0) {
            if (rc != AVERROR_EOF) {
                fault = log.first_error().empty() ? av::error_text(rc) : log.first_error();
            } else if (!log.first_error().empty()) {
                fault = log.first_error();
            }
            break;
        }
        const bool ours = p->stream_index == index;
        const bool corrupt = (p->flags & AV_PKT_FLAG_CORRUPT) != 0;
        const Indexed packet{p->pts, p->dts, (p->flags & AV_PKT_FLAG_KEY) != 0};
        const bool discard = (p->flags & AV_PKT_FLAG_DISCARD) != 0;
        av_packet_unref(p.get());
        if (!ours) continue;
        if (corrupt) {
            fault = log.first_error().empty() ? "a damaged packet" : log.first_error();
            break;
        }
        // Packets an edit list cuts away are decoded but never shown.
        if (!discard) packets.push_back(packet);
    }
    // Frames before the first keyframe do not decode, nor do the ones that
    // follow it in decode order but come before it on screen (an open GOP's
    // leading pictures, which refer to an earlier GOP).
    size_t first_key = 0;
    while (first_key < packets.size() && !packets[first_key].key) ++first_key;
    std::vector<Key> found_keys;
    std::vector<int64_t> found_times;
    int64_t previous_key_pts = std::numeric_limits<int64_t>::min();
    int64_t key_pts = std::numeric_limits<int64_t>::min();
    for (size_t i = first_key; i < packets.size(); ++i) {
        const Indexed& pk = packets[i];
        if (pk.pts == AV_NOPTS_VALUE) return;  // no times to order: read in order only
        if (pk.key) {
            // Keyframes come in presentation order; one that goes back is a
            // jump of the clock (a joined stream), which sorting would mix up.
            if (!found_keys.empty() && pk.pts <= key_pts) return;
            previous_key_pts = key_pts;
            key_pts = pk.pts;
            found_keys.push_back({pk.pts, pk.dts});
        } else if (found_keys.size() == 1 && pk.pts < key_pts) {
            continue;  // a leading picture of the first GOP
        } else if (pk.pts <= previous_key_pts) {
            return;
        }
        found_times.push_back(pk.pts);
    }
    std::sort(found_times.begin(), found_times.end());
    if (std::adjacent_find(found_times.begin(), found_times.end()) != found_times.end()) return;
    if (found_times.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return;
    times = std::move(found_times);
    keys = std::move(found_keys);
    index_fault = fault;
    indexed = true;
    input.frames = static_cast<int>(times.size());
}

// The next packet of the video stream into the decoder; at the end of the
// packets (or at a fault, kept in `fault`) the decoder is told to drain.
void DecoderState::read_packet() {
    for (;;) {
        av::LogCapture log;
        int rc = av_read_frame(format, packet.get());
        opened.io->rethrow();
        if (rc >= 0 && (packet->flags & AV_PKT_FLAG_CORRUPT)) {
            av_packet_unref(packet.get());
            rc = AVERROR_INVALIDDATA;
        }
        if (rc < 0) {
            // Matroska reports a file that ends early only in its log.
            if (rc != AVERROR_EOF || !log.first_error().empty())
                fault = log.first_error().empty() ? av::error_text(rc) : log.first_error();
            demux_ended = true;
            avcodec_send_packet(decoder.get(), nullptr);
            return;
        }
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet.get());
            continue;
        }
        // A packet the decoder refuses (damaged data) is passed over, as
        // players do; the frames around it still come.
        rc = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        (void)rc;
        return;
    }
}

bool DecoderState::decode(AVFrame* out) {
    while (!decoder_ended) {
        const int rc = avcodec_receive_frame(decoder.get(), out);
        if (rc == 0) return true;
        if (rc == AVERROR_EOF) {
            decoder_ended = true;
            break;
        }
        if (rc != AVERROR(EAGAIN)) {
            // A decoder fault on the frames it holds: they are lost.
            if (demux_ended) {
                decoder_ended = true;
                break;
            }
            continue;
        }
        if (demux_ended) {
            decoder_ended = true;
            break;
        }
        read_packet();
    }
    return false;
}

void DecoderState::reset_decoder() {
    avcodec_flush_buffers(decoder.get());
    demux_ended = false;
    decoder_ended = false;
    fault.clear();
    held = false;
}

void DecoderState::to_picture(const AVFrame& f, Picture& out) {
    if (f.width != picture.width || f.height != picture.height)
        fail("frame " + std::to_string(next) + " changes the size from " +
             size_text(picture.width, picture.height) + " to " + size_text(f.width, f.height));
    if (!(out.format == picture)) out.allocate(picture);
    const auto pixel = static_cast<AVPixelFormat>(f.format);
    const std::optional<PictureFormat> direct =
        av::direct_picture_format(pixel, f.width, f.height, picture.full_range);
    if (direct && *direct == picture) {
        av::frame_to_picture(f, out);
        return;
    }
    const AVPixelFormat target = av::pixel_format(picture);
    scaler.reset(sws_getCachedContext(scaler.release(), f.width, f.height, pixel, f.width, f.height,
                                      target, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT,
                                      nullptr, nullptr, nullptr));
    if (!scaler)
        fail(std::string("cannot convert its pixel format ") +
             (av_get_pix_fmt_name(pixel) ? av_get_pix_fmt_name(pixel) : "?"));
    if (!converted || converted->format != target) {
        converted = av::make_frame();
        converted->format = target;
        converted->width = f.width;
        converted->height = f.height;
        if (av_frame_get_buffer(converted.get(), 0) < 0) throw std::bad_alloc();
    }
    sws_scale(scaler.get(), f.data, f.linesize, 0, f.height, converted->data, converted->linesize);
    av::frame_to_picture(*converted, out);
}

FrameTime DecoderState::time_of(const AVFrame& f) {
    FrameTime t;
    t.number = next;
    int64_t pts = f.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = f.pts;
    if (pts == AV_NOPTS_VALUE)
        pts = last_pts == FrameTime::kNoTime ? 0 : last_pts + nominal_duration;
    t.pts = pts;
    if (indexed && next + 1 < static_cast<int>(times.size())) {
        t.duration = times[static_cast<size_t>(next) + 1] - pts;
    } else {
        t.duration = f.pkt_duration > 0 ? f.pkt_duration : nominal_duration;
    }
    last_pts = pts;
    return t;
}

// The key to start decoding from for frame n: the last keyframe in decode
// order that is shown no later than frame n.
int DecoderState::key_for(int n) const {
    const int64_t target = times[static_cast<size_t>(n)];
    for (int k = static_cast<int>(keys.size()) - 1; k >= 0; --k)
        if (keys[static_cast<size_t>(k)].pts <= target) return k;
    return 0;
}

// Seeks to keyframe `key` and decodes up to frame n, which `frame` then
// holds. False when frame n did not come (the seek landed past it).
bool DecoderState::seek_from_key(int key, int n) {
    const Key& k = keys[static_cast<size_t>(key)];
    const int64_t target = times[static_cast<size_t>(n)];
    // A demuxer's seek index is keyed by decode time (MP4) or presentation
    // time (Matroska); the decode time is never the later one, so the seek
    // lands on this keyframe or before it.
    const int64_t at = k.dts != AV_NOPTS_VALUE ? std::min(k.dts, k.pts) : k.pts;
    av::LogCapture log;
    const int rc = av_seek_frame(format, stream->index, at, AVSEEK_FLAG_BACKWARD);
    opened.io->rethrow();
    if (rc < 0) return false;
    reset_decoder();
    while (decode(frame.get())) {
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        if (pts == target) {
            held = true;
            next = n;
            return true;
        }
        if (pts != AV_NOPTS_VALUE && pts > target) break;
        av_frame_unref(frame.get());
    }
    av_frame_unref(frame.get());
    return false;
}

class FfmpegDecoder final : public MediaDecoder {
public:
    explicit FfmpegDecoder(InputStream& in) : s_(std::make_unique<DecoderState>(in)) { s_->open(); }
    const PictureFormat& format() const override { return s_->picture; }
    const MediaInput& input() const override { return s_->input; }
    const Y4mHeader& y4m_header() const override { return s_->header; }
    bool read(Picture& out, FrameTime& time) override;
    int skip(int count) override;
    std::optional<int> frames_left() const override;
    void seek(int n) override;

private:
    std::unique_ptr<DecoderState> s_;
};

bool FfmpegDecoder::read(Picture& out, FrameTime& time) {
    DecoderState& s = *s_;
    auto broken = [&](const std::string& why) {
        s.fail("truncated or damaged after " + std::to_string(s.next) + " frames (" + why + ")");
    };
    if (s.indexed && s.next >= static_cast<int>(s.times.size())) {
        if (!s.index_fault.empty()) broken(s.index_fault);
        return false;
    }
    if (!s.held) {
        for (;;) {
            if (!s.decode(s.frame.get())) {
                if (!s.fault.empty()) broken(s.fault);
                if (!s.index_fault.empty()) broken(s.index_fault);
                return false;
            }
            if (!s.indexed) break;
            // With an index, a frame's time tells its number: one shown
            // before the one due (a leading picture of an open GOP) is none
            // of the clip's frames; after a frame the decoder could not
            // give, the numbers go on from the time.
            const int64_t pts = s.frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) break;
            const auto from = s.times.begin() + s.next;
            const auto at = std::lower_bound(from, s.times.end(), pts);
            if (pts < *from) {
                av_frame_unref(s.frame.get());
                continue;
            }
            if (at != s.times.end() && *at == pts) s.next = static_cast<int>(at - s.times.begin());
            break;
        }
    }
    s.held = false;
    s.to_picture(*s.frame, out);
    time = s.time_of(*s.frame);
    av_frame_unref(s.frame.get());
    ++s.next;
    return true;
}

int FfmpegDecoder::skip(int count) {
    DecoderState& s = *s_;
    if (count <= 0) return 0;
    if (!s.indexed) {
        Picture scratch;
        FrameTime time;
        int passed = 0;
        while (passed < count && read(scratch, time)) ++passed;
        return passed;
    }
    const int total = static_cast<int>(s.times.size());
    const int from = s.next;
    const int target = std::min(total, from + count);
    if (target >= total) {
        // At the end: read() reports the end, or the fault after it.
        av_frame_unref(s.frame.get());
        s.held = false;
        s.next = total;
        return total - from;
    }
    if (s.key_for(target) != s.key_for(from)) {
        seek(target);
    } else {
        Picture scratch;
        FrameTime time;
        while (s.next < target && read(scratch, time)) {
        }
    }
    return s.next - from;
}

std::optional<int> FfmpegDecoder::frames_left() const {
    if (!s_->indexed) return {};
    return std::max(0, static_cast<int>(s_->times.size()) - s_->next);
}

void FfmpegDecoder::seek(int n) {
    DecoderState& s = *s_;
    if (!s.indexed) s.fail("cannot seek in it (a pipe, or timestamps that give no order)");
    if (n < 0 || n >= static_cast<int>(s.times.size()))
        s.fail("has " + std::to_string(s.times.size()) + " frames; frame " + std::to_string(n) +
               " asked for");
    // Ahead within the GOP being decoded: onwards from here.
    if (n >= s.next && s.key_for(n) == s.key_for(s.next) && !s.decoder_ended) {
        Picture scratch;
        FrameTime time;
        while (s.next < n && read(scratch, time)) {
        }
        if (s.next == n) return;
    }
    // If the keyframe's GOP does not give the frame (it refers further
    // back), an earlier keyframe is tried.
    for (int key = s.key_for(n); key >= 0; --key)
        if (s.seek_from_key(key, n)) return;
    s.fail("cannot seek to frame " + std::to_string(n));
}

namespace {

// As the Y4M reader, over decoded pictures. Decoders give only codes of the
// stream's depth, so where originals are kept only where needed (yc_convert.h)
// that means above 12 bits. The decoder runs on a thread of its own, a few
// pictures ahead of the conversion (which the clip reader's own thread runs
// ahead of the filter): decoding and converting overlap as they do when
// another process decodes into a pipe.
class MediaClipReader : public YcReader {
public:
    explicit MediaClipReader(InputStream& in) : media_(in), convert_(media_.format()) {}
    ~MediaClipReader() override {
        decoded_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int width() const override { return media_.format().width; }
    int height() const override { return media_.format().height; }
    bool read(SourceFrame& out) override {
        if (!thread_.joinable() && !decoded_.closed()) {
            left_at_start_ = media_.frames_left();
            thread_ = std::thread([this] { decode_ahead(); });
        }
        Decoded next;
        if (!decoded_.pop(next)) {
            if (std::exception_ptr error = decoded_.take_error()) std::rethrow_exception(error);
            return false;
        }
        const bool keep =
            keep_originals_ && (!only_where_needed_ || pictures_only_ || media_.format().bits > 12);
        out.time = next.time;
        if (keep) std::swap(out.original, next.picture);
        out.has_original = keep;
        if (pictures_only_) {
            out.yc = host::Frame();
        } else {
            convert_.to_yc(keep ? out.original : next.picture, out.yc);
        }
        decoded_.release(std::move(next));
        ++delivered_;
        return true;
    }
    // Before the first read() the decoder passes over the frames itself
    // (seeking); after it, they are read.
    int skip(int count) override {
        if (thread_.joinable() || decoded_.closed()) return YcReader::skip(count);
        return media_.skip(count);
    }
    std::optional<int> frames_left() override {
        if (!thread_.joinable()) return media_.frames_left();
        if (!left_at_start_) return {};
        return std::max(0, *left_at_start_ - delivered_);
    }
    const Y4mHeader* y4m_header() const override { return &media_.y4m_header(); }
    const MediaInput* media_input() const override { return &media_.input(); }
    void keep_originals(bool keep) override { keep_originals_ = keep; }
    void originals_only_where_needed(bool only) override { only_where_needed_ = only; }
    void pictures_only(bool only) override {
        pictures_only_ = only;
        if (only) keep_originals_ = true;
    }

private:
    struct Decoded {
        Picture picture;
        FrameTime time;
    };

    void decode_ahead() {
        while (decoded_.wait_for_room()) {
            Decoded d = decoded_.spare();
            bool ok = false;
            try {
                ok = media_.read(d.picture, d.time);
            } catch (...) {
                decoded_.fail(std::current_exception());
            }
            if (!ok) {
                decoded_.close();
                return;
            }
            decoded_.push(std::move(d));
        }
    }

    FfmpegDecoder media_;  // the thread's alone, once it runs
    YcConverter convert_;
    bool keep_originals_ = true;
    bool only_where_needed_ = false;
    bool pictures_only_ = false;
    Handoff<Decoded> decoded_{2};
    std::thread thread_;
    std::optional<int> left_at_start_;
    int delivered_ = 0;
};

}  // namespace

std::unique_ptr<MediaDecoder> open_decoder(InputStream& in) {
    return std::make_unique<FfmpegDecoder>(in);
}

std::unique_ptr<YcReader> open_reader(InputStream& in) {
    return std::make_unique<MediaClipReader>(in);
}

}  // namespace bd::video::media
