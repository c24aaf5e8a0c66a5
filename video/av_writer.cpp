/*
 * Writes filtered frames to a video file through FFmpeg's muxers and encoders, and joins
 * separately encoded segments into one file by stream copy. MediaOutput wraps a muxer over the
 * program's output stream. MediaClipWriter converts each YC frame or picture into the encoder's
 * pixel format, encodes it and muxes the packets. StreamCopy reopens the input file and
 * interleaves its other streams' packets, chapters and metadata with the video, in time order.
 * Nothing is written until the first frame arrives, because the span's start decides which
 * chapters and packets are copied; join() takes the same StreamCopy path but writes the segments'
 * packets as they are, with decode times from DecodeTimes.
 */
#include "video/av_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "video/av_internal.h"
#include "video/av_module.h"
#include "video/av_reader.h"
#include "video/errors.h"
#include "video/yc_convert.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace bd::video::media {

namespace {

using Warn = std::function<void(const std::string&, const std::string&)>;

// Warnings go through the caller's callback; with none set they are dropped.
void tell(const Warn& warn, const std::string& subject, const std::string& text) {
    if (warn) warn(subject, text);
}

// Both terms must be positive: a zero or negative rate or aspect counts as absent.
bool valid(AVRational r) { return r.num > 0 && r.den > 0; }

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps tolower defined for bytes above 127 where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A muxer that writes one file of its own through our stream: no image
// sequences (which name files themselves), no audio-only formats.
const AVOutputFormat* video_muxer(const AVOutputFormat* f) {
    // AVFMT_NOFILE muxers open files themselves, so they cannot write through MediaOutput's custom
    // I/O; a muxer with no default video codec cannot take the encoded video.
    if (f == nullptr || (f->flags & AVFMT_NOFILE) || f->video_codec == AV_CODEC_ID_NONE)
        return nullptr;
    return f;
}

const char* kind_name(AVMediaType type) {
    const char* s = av_get_media_type_string(type);
    return s != nullptr ? s : "unknown";
}

// "Matroska" for messages: the muxer's long name up to its first " / ".
std::string container_title(const AVOutputFormat& f) {
    // Falls back to the short name when FFmpeg gives no long name; with no " / " in it, find gives
    // npos and substr keeps the whole name.
    std::string name = f.long_name != nullptr ? f.long_name : f.name;
    return name.substr(0, name.find(" / "));
}

// The rate (F) or aspect (A) tag of a Y4M header, when it has a valid one.
std::optional<AVRational> header_ratio(const Y4mHeader* header, char tag) {
    if (header == nullptr) return {};
    for (const std::string& token : header->tokens) {
        // Four characters are the least a tag, a number, a colon and a number take, so "F1:1" is
        // the shortest token read.
        if (token.size() < 4 || token[0] != tag) continue;
        const size_t colon = token.find(':');
        if (colon == std::string::npos) return {};
        try {
            // For "F30000:1001" the numbers either side of the colon give 30000/1001; stoi throws
            // on a non-number, and the token then counts as invalid.
            const AVRational r{std::stoi(token.substr(1, colon - 1)),
                               std::stoi(token.substr(colon + 1))};
            if (valid(r)) return r;
        } catch (const std::exception&) {
        }
        // The first token with the tag decides: when it is invalid, a later token with the same
        // tag is not looked at.
        return {};
    }
    return {};
}

// The muxer over an output stream.
class MediaOutput {
public:
    // With no container named, the muxer is guessed from the output's name (its extension);
    // otherwise from the given format name.
    MediaOutput(OutputStream& out, const std::string& container) : out_(out) {
        av::install_log_callback();
        const AVOutputFormat* f =
            video_muxer(container.empty() ? av_guess_format(nullptr, out.name().c_str(), nullptr)
                                          : av_guess_format(container.c_str(), nullptr, nullptr));
        if (f == nullptr)
            throw ArgError(out.name() + ": no container for this name; give --output-format " +
                           "with one such as mkv or mp4");
        AVFormatContext* ctx = nullptr;
        if (avformat_alloc_output_context2(&ctx, f, nullptr, nullptr) < 0 || ctx == nullptr)
            throw std::bad_alloc();
        ctx_.reset(ctx);
        io_ = std::make_unique<av::StreamIo>(out);
        // The muxer writes through the StreamIo's context; AVFMT_FLAG_CUSTOM_IO marks pb as
        // supplied by the caller.
        ctx->pb = io_->context();
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        title_ = container_title(*f);
    }
    ~MediaOutput() {
        if (ctx_) ctx_->pb = nullptr;  // the StreamIo owns it
    }

    AVFormatContext* get() const { return ctx_.get(); }
    const std::string& title() const { return title_; }
    const std::string& name() const { return out_.name(); }

    AVStream* new_stream() {
        AVStream* st = avformat_new_stream(ctx_.get(), nullptr);
        if (st == nullptr) throw std::bad_alloc();
        return st;
    }

    // Whether the container takes `id`: 1 yes, 0 no, < 0 it does not say.
    int takes(AVCodecID id) const {
        // Callers test == 0 to refuse and == 1 to prefer, so a container that cannot tell (< 0) is
        // neither refused nor preferred.
        return avformat_query_codec(ctx_->oformat, id, FF_COMPLIANCE_NORMAL);
    }

    void write_header() {
        // The capture keeps what FFmpeg logs during the call, so fail() can report the muxer's own
        // first error instead of the bare code.
        av::LogCapture log;
        const int rc = avformat_write_header(ctx_.get(), nullptr);
        io_->rethrow();
        if (rc < 0) fail("cannot start a " + title_ + " file", rc, log);
    }

    // Interleaved by time with the packets of the other streams.
    void write(AVPacket* packet) {
        av::LogCapture log;
        // libavformat buffers packets and writes them ordered by decode time across all streams;
        // it takes over the packet's reference.
        const int rc = av_interleaved_write_frame(ctx_.get(), packet);
        io_->rethrow();
        if (rc < 0) fail("cannot write a packet", rc, log);
    }

    void finish() {
        av::LogCapture log;
        // The trailer flushes the interleaving buffer; the StreamIo is flushed only once that has
        // succeeded.
        const int rc = av_write_trailer(ctx_.get());
        io_->rethrow();
        if (rc < 0) fail("cannot finish the file", rc, log);
        io_->flush();
    }

    [[noreturn]] void fail(const std::string& what, int rc, const av::LogCapture& log) {
        // The message names the output and prefers the first error FFmpeg logged during the call,
        // falling back to the text of the return code.
        throw FileError(out_.name(),
                        what + " (" +
                            (log.first_error().empty() ? av::error_text(rc) : log.first_error()) +
                            ")");
    }

private:
    OutputStream& out_;
    // Owns the AVIOContext the muxer writes through; the destructor detaches it from ctx_ first.
    std::unique_ptr<av::StreamIo> io_;
    av::Muxer ctx_;
    std::string title_;
};

// Metadata of a re-encoded video stream: the input's, less what described
// the old encoding (its encoder, the statistics tags of mkvmerge).
void copy_video_metadata(const AVStream& from, AVStream& to, const char* encoder) {
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so passing the previous entry
    // walks the whole dictionary.
    while ((e = av_dict_get(from.metadata, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        // Keys are compared in lower case, so BPS, DURATION and NUMBER_OF_ tags and their suffixed
        // variants (such as "bps-eng") are dropped whatever their case.
        const std::string key = lower(e->key);
        if (key == "encoder" || key == "bps" || key == "duration" ||
            key.rfind("number_of_", 0) == 0 || key.rfind("_statistics_", 0) == 0 ||
            key.rfind("bps-", 0) == 0 || key.rfind("duration-", 0) == 0 ||
            key.rfind("number_of_", 0) == 0)
            continue;
        av_dict_set(&to.metadata, e->key, e->value, 0);
    }
    // A null encoder leaves no encoder tag; join sets it from the first segment instead.
    if (encoder != nullptr)
        av_dict_set(&to.metadata, "encoder", (std::string(LIBAVCODEC_IDENT " ") + encoder).c_str(),
                    0);
}

// Stream side data (rotation, mastering display, ...), all but what
// described the old encoding's buffer.
void copy_side_data(const AVStream& from, AVStream& to, bool reencoded) {
    for (int i = 0; i < from.nb_side_data; ++i) {
        const AVPacketSideData& sd = from.side_data[i];
        // CPB properties describe the old encoding's buffer, so only a re-encoded stream drops
        // them; a copied stream keeps every entry.
        if (reencoded && sd.type == AV_PKT_DATA_CPB_PROPERTIES) continue;
        uint8_t* data = av_stream_new_side_data(&to, sd.type, sd.size);
        if (data == nullptr) throw std::bad_alloc();
        std::memcpy(data, sd.data, sd.size);
    }
}

// The streams of the input file that go into the output unchanged, read
// from a second opening of the file.
class StreamCopy {
public:
    // One output stream per input stream, in the input's order; the filtered
    // video stream's is made by `make_video`. Throws ArgError for a stream
    // the container cannot hold.
    StreamCopy(const MediaInput& input, MediaOutput& output,
               const std::function<AVStream*()>& make_video, const Warn& warn)
        : in_(InputStream::open(input.path)), opened_(av::open_input(in_, true)) {
        AVFormatContext* ic = opened_.format.get();
        // The index comes from the reader's opening of the file; a second opening with fewer
        // streams means the file changed between the two.
        video_ = input.video_stream;
        if (video_ >= static_cast<int>(ic->nb_streams))
            throw FileError(input.path, "its streams changed while it was read");
        // Every slot starts at -1, so streams skipped below stay unmapped and next() drops their
        // packets.
        map_.assign(ic->nb_streams, -1);
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            AVStream* ist = ic->streams[i];
            if (static_cast<int>(i) == video_) {
                // make_video runs here, in the input's order, so the output's video stream takes
                // the input video's place among the streams.
                map_[i] = make_video()->index;
                // With AVDISCARD_ALL the demuxer stops returning the old video's packets; the
                // filtered frames replace them.
                ist->discard = AVDISCARD_ALL;
                continue;
            }
            const AVCodecParameters& par = *ist->codecpar;
            if (par.codec_id == AV_CODEC_ID_NONE) {
                tell(warn, input.path,
                     "stream " + std::to_string(i) + " (" + kind_name(par.codec_type) +
                         ") is not copied: FFmpeg knows no codec for it");
                ist->discard = AVDISCARD_ALL;
                continue;
            }
            // Only a definite no refuses the stream; when the container cannot tell, the stream is
            // added and the muxer decides at write_header.
            if (output.takes(par.codec_id) == 0)
                throw ArgError(output.name() + ": " + output.title() + " cannot hold stream " +
                               std::to_string(i) + " of the input (" + kind_name(par.codec_type) +
                               ", " + avcodec_get_name(par.codec_id) +
                               "); write a container that can (such as .mkv), or give "
                               "--video-only");
            AVStream* ost = output.new_stream();
            if (avcodec_parameters_copy(ost->codecpar, &par) < 0) throw std::bad_alloc();
            // The input container's tag may mean nothing to another container, so zero lets the
            // muxer pick its own.
            ost->codecpar->codec_tag = 0;  // the container's own tag for the codec
            // The muxer may change this at write_header; put() rescales by ost->time_base at write
            // time, so it follows the final value.
            ost->time_base = ist->time_base;
            ost->disposition = ist->disposition;
            ost->avg_frame_rate = ist->avg_frame_rate;
            ost->r_frame_rate = ist->r_frame_rate;
            ost->sample_aspect_ratio = ist->sample_aspect_ratio;
            av_dict_copy(&ost->metadata, ist->metadata, 0);
            copy_side_data(*ist, *ost, false);
            map_[i] = ost->index;
        }
        AVFormatContext* oc = output.get();
        // File-level metadata is copied too; its encoder entry is removed for the muxer to write
        // its own.
        av_dict_copy(&oc->metadata, ic->metadata, 0);
        // The muxer puts its own name down.
        av_dict_set(&oc->metadata, "encoder", nullptr, 0);
    }

    const AVStream& input_video() const { return *opened_.format->streams[video_]; }
    const AVFormatContext& input() const { return *opened_.format; }

    // Chapters that overlap the span (all of them when it is the whole file).
    void copy_chapters(MediaOutput& output) {
        const AVFormatContext& ic = *opened_.format;
        AVFormatContext* oc = output.get();
        for (unsigned i = 0; i < ic.nb_chapters; ++i) {
            const AVChapter& c = *ic.chapters[i];
            // With a start set, a chapter that ends at or before it is left out; one that overlaps
            // it keeps its own start and end unchanged.
            if (start_ && av_compare_ts(c.end, c.time_base, start_->first, start_->second) <= 0)
                continue;
            // The copy is handed to the output context's chapter array, which libavformat frees
            // with the context.
            auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (copy == nullptr) throw std::bad_alloc();
            copy->id = c.id;
            copy->time_base = c.time_base;
            copy->start = c.start;
            copy->end = c.end;
            av_dict_copy(&copy->metadata, c.metadata, 0);
            // When the append fails nothing owns the copy, so it is freed here before throwing.
            if (av_dynarray_add_nofree(&oc->chapters, reinterpret_cast<int*>(&oc->nb_chapters),
                                       copy) < 0) {
                av_dict_free(&copy->metadata);
                av_free(copy);
                throw std::bad_alloc();
            }
        }
    }

    // The span starts at `pts` (in `tb`): earlier packets are not copied.
    void start_at(int64_t pts, AVRational tb) {
        // The start is kept even when the seek fails: put() drops every timed packet before it
        // either way.
        start_ = {pts, tb};
        // av_seek_frame with stream -1 takes AV_TIME_BASE units, hence the rescale;
        // AVSEEK_FLAG_BACKWARD lands at or before the start, and the packets read between that
        // point and the start are dropped.
        const int64_t at = av_rescale_q(pts, tb, AV_TIME_BASE_Q);
        av::LogCapture log;
        if (av_seek_frame(opened_.format.get(), -1, at, AVSEEK_FLAG_BACKWARD) < 0) {
            // Read from the start then; the packets before the span are dropped.
        }
        opened_.io->rethrow();
    }

    // Copies the packets due no later than `t` (in `tb`).
    void copy_until(int64_t t, AVRational tb, MediaOutput& output) {
        // A packet due after t stays in pending_, so the next call starts with it instead of
        // reading a new one.
        while (next()) {
            const AVStream& ist = *opened_.format->streams[pending_->stream_index];
            // Decode time orders the copy against the video; presentation time stands in when a
            // packet has none, and a packet with neither is copied at once.
            const int64_t due = pending_->dts != AV_NOPTS_VALUE ? pending_->dts : pending_->pts;
            if (due != AV_NOPTS_VALUE && av_compare_ts(due, ist.time_base, t, tb) > 0) return;
            put(output);
        }
    }

    // Copies the rest, up to the end of the span when it ends before the
    // file does.
    void copy_rest(std::optional<std::pair<int64_t, AVRational>> end, MediaOutput& output) {
        // end_ is set before the loop, so put() drops packets at or after the end while reading
        // still runs to the end of the file.
        end_ = end;
        while (next()) put(output);
    }

private:
    // The next packet of a copied stream, kept in pending_; false at the end.
    bool next() {
        // A kept packet is returned again without reading; after end of file or a read error
        // nothing more is read.
        if (has_pending_) return true;
        if (ended_) return false;
        for (;;) {
            const int rc = av_read_frame(opened_.format.get(), pending_.get());
            opened_.io->rethrow();
            // A fault ends the copy where the file breaks off; the reader of
            // the video reports it.
            if (rc < 0) {
                ended_ = true;
                return false;
            }
            const int i = pending_->stream_index;
            // Packets of the filtered video, of unmapped streams and with an index outside the map
            // are released and skipped.
            if (i < 0 || i >= static_cast<int>(map_.size()) || map_[i] < 0 || i == video_) {
                av_packet_unref(pending_.get());
                continue;
            }
            has_pending_ = true;
            return true;
        }
    }

    void put(MediaOutput& output) {
        // The pending packet is used up whether it is written or dropped.
        has_pending_ = false;
        AVPacket* p = pending_.get();
        const AVStream& ist = *opened_.format->streams[p->stream_index];
        const int64_t when = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        // Presentation time decides the span here. Example: with the span starting at 10 s, a
        // packet at 9.5 s is dropped and one at exactly 10 s kept, since the start test is strict
        // and the end test is not.
        const bool before = start_ && when != AV_NOPTS_VALUE &&
                            av_compare_ts(when, ist.time_base, start_->first, start_->second) < 0;
        const bool after = end_ && when != AV_NOPTS_VALUE &&
                           av_compare_ts(when, ist.time_base, end_->first, end_->second) >= 0;
        if (before || after) {
            av_packet_unref(p);
            return;
        }
        AVStream* ost = output.get()->streams[map_[p->stream_index]];
        // Timestamps move from the input stream's time base to the output stream's, as the muxer
        // left it at write_header.
        av_packet_rescale_ts(p, ist.time_base, ost->time_base);
        p->stream_index = ost->index;
        // The byte position in the input file means nothing in the output.
        p->pos = -1;
        output.write(p);  // takes the packet's data
        av_packet_unref(p);
    }

    InputStream in_;
    av::OpenedInput opened_;
    int video_ = -1;
    std::vector<int> map_;  // input stream -> output stream, -1 when not copied
    // The one packet read ahead and not yet written; meaningful only while has_pending_ is set.
    av::Packet pending_ = av::make_packet();
    bool has_pending_ = false;
    bool ended_ = false;
    // Span limits as (time, time base); empty when the span reaches that end of the file.
    std::optional<std::pair<int64_t, AVRational>> start_, end_;
};

struct EncoderChoice {
    const AVCodec* codec = nullptr;
    // The defaults go into the dictionary first, so a user's --encoder-opt with the same key
    // replaces them.
    std::vector<std::pair<std::string, std::string>> options;  // defaults, before the user's
};

const AVCodec* encoder_named(const char* name) {
    const AVCodec* c = avcodec_find_encoder_by_name(name);
    // An encoder found under the name for another media type counts as none.
    return c != nullptr && c->type == AVMEDIA_TYPE_VIDEO ? c : nullptr;
}

// Rate options of the user's that replace our quality default.
bool sets_rate(const OutputFormat& option) {
    // Any of these keys, in any case, means the user chose the rate or quality, so the quality
    // defaults are left out.
    for (const auto& [key, value] : option.encoder_options) {
        const std::string k = lower(key);
        if (k == "crf" || k == "qp" || k == "b" || k == "q" || k == "global_quality" ||
            k == "lossless" || k == "x264-params" || k == "x265-params" || k == "cq")
            return true;
    }
    return false;
}

// Three cases: an encoder named with --encoder, with its known quality defaults; lossless with
// none named, trying FFV1, then libx264 at qp 0, then VP9 lossless; otherwise libx264, then VP9,
// then the container's own video codec.
EncoderChoice choose_encoder(const OutputFormat& option, const MediaOutput& output) {
    EncoderChoice choice;
    std::vector<std::pair<std::string, std::string>> quality;
    if (!option.encoder.empty()) {
        const AVCodec* any = avcodec_find_encoder_by_name(option.encoder.c_str());
        if (any == nullptr)
            throw ArgError("--encoder " + option.encoder + ": no such encoder in this FFmpeg");
        if (any->type != AVMEDIA_TYPE_VIDEO)
            throw ArgError("--encoder " + option.encoder + ": not a video encoder");
        choice.codec = any;
        const std::string name = any->name;
        // x264 is lossless at qp 0 and otherwise gets crf 16; VP9's crf comes with b 0 for
        // constant quality; x265 takes lossless through its params string.
        if (name == "libx264" || name == "libx264rgb")
            quality = {{option.lossless ? "qp" : "crf", option.lossless ? "0" : "16"}};
        else if (name == "libvpx-vp9")
            quality = option.lossless ? decltype(quality){{"lossless", "1"}}
                                      : decltype(quality){{"crf", "20"}, {"b", "0"}};
        else if (name == "libx265")
            quality = option.lossless ? decltype(quality){{"x265-params", "lossless=1"}}
                                      : decltype(quality){{"crf", "18"}};
        else if (option.lossless && name != "ffv1" && name != "ffvhuff" && name != "huffyuv")
            throw ArgError("--lossless: ycfilter knows no lossless setting of " + name +
                           "; give its options with --encoder-opt instead");
    } else if (option.lossless) {
        // FFV1 is taken only where the container says yes, x264 wherever it is not refused, VP9
        // again only on a yes.
        if (const AVCodec* c = encoder_named("ffv1"); c && output.takes(AV_CODEC_ID_FFV1) == 1) {
            choice.codec = c;
            choice.options = {{"level", "3"}, {"slicecrc", "1"}};
        } else if (const AVCodec* x = encoder_named("libx264");
                   x && output.takes(AV_CODEC_ID_H264) != 0) {
            choice.codec = x;
            quality = {{"qp", "0"}};
        } else if (const AVCodec* v = encoder_named("libvpx-vp9");
                   v && output.takes(AV_CODEC_ID_VP9) == 1) {
            choice.codec = v;
            quality = {{"lossless", "1"}};
        } else {
            throw ArgError(output.name() + ": no lossless encoder for " + output.title() +
                           " in this FFmpeg; write .mkv, or give --encoder NAME");
        }
    } else {
        // The container's default video codec is the last resort and gets no quality default, so
        // its encoder's own settings apply.
        const AVCodecID fallback = output.get()->oformat->video_codec;
        if (output.takes(AV_CODEC_ID_H264) != 0 && encoder_named("libx264") != nullptr) {
            choice.codec = encoder_named("libx264");
            quality = {{"crf", "16"}};
        } else if (output.takes(AV_CODEC_ID_VP9) == 1 && encoder_named("libvpx-vp9") != nullptr) {
            choice.codec = encoder_named("libvpx-vp9");
            quality = {{"crf", "20"}, {"b", "0"}, {"row-mt", "1"}};
        } else if (const AVCodec* c = avcodec_find_encoder(fallback);
                   c != nullptr && c->type == AVMEDIA_TYPE_VIDEO) {
            choice.codec = c;
        } else {
            throw FileError(output.name(), std::string("no encoder for ") +
                                               avcodec_get_name(fallback) +
                                               " in this FFmpeg; give --encoder NAME");
        }
    }
    // When the user sets the rate, row-mt is the only default kept, since it sets VP9's threading
    // rather than its quality.
    if (!sets_rate(option))
        choice.options.insert(choice.options.end(), quality.begin(), quality.end());
    else
        for (const auto& q : quality)
            if (q.first == "row-mt") choice.options.push_back(q);
    // A named encoder is checked here too: a container that refuses its codec stops the run before
    // anything is written.
    if (output.takes(choice.codec->id) == 0)
        throw ArgError(output.name() + ": " + output.title() + " cannot hold " +
                       avcodec_get_name(choice.codec->id) + " video (--encoder " +
                       choice.codec->name + "); choose another encoder or container");
    return choice;
}

// The encoder's pixel format: the picture's own where the encoder takes it,
// else the one nearest to it.
AVPixelFormat encoder_pixel_format(const AVCodec& codec, AVPixelFormat wanted) {
    // An encoder that lists no pixel formats is given the picture's own.
    if (codec.pix_fmts == nullptr) return wanted;
    for (const AVPixelFormat* p = codec.pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == wanted) return wanted;
    // has_alpha 0, as the picture has no alpha plane; FFmpeg picks the listed format with the
    // least estimated loss.
    return avcodec_find_best_pix_fmt_of_list(codec.pix_fmts, wanted, 0, nullptr);
}

// Encodes the filtered frames and muxes them with the copied streams.
class MediaClipWriter : public YcWriter {
public:
    MediaClipWriter(OutputStream& out, const OutputFormat& option, const YcReader& reader)
        : output_(out, option.container), warn_(option.warn) {
        // Only a video file gives a MediaInput, and every input but YC48 gives a Y4M header, which
        // is why --fps and --sar are refused whenever a header exists.
        const MediaInput* media = reader.media_input();
        const Y4mHeader* header = reader.y4m_header();
        if (media != nullptr) media_ = *media;
        if ((option.frame_rate || option.aspect) && header != nullptr)
            throw ArgError("--fps and --sar apply to YC48 input only (other input keeps its own)");
        // The picture encoded: the input's format, or 4:2:0 8-bit limited
        // range from YC48; the option's colour space if it names one.
        if (header != nullptr) {
            picture_ = header->format;
        } else {
            // From YC48 only the size is taken; the rest of picture_ keeps PictureFormat's
            // defaults.
            picture_.width = reader.width();
            picture_.height = reader.height();
        }
        if (option.colorspace) {
            picture_.chroma = option.colorspace->chroma;
            picture_.bits = option.colorspace->bits;
        }
        // The converter is built after the --colorspace override, so from_yc gives pictures of the
        // format source_pixel_ describes.
        convert_.emplace(picture_);

        // Without --fps or an F tag the rate is 25/1.
        AVRational rate = option.frame_rate
                              ? AVRational{option.frame_rate->num, option.frame_rate->den}
                              : header_ratio(header, 'F').value_or(AVRational{25, 1});
        const std::optional<AVRational> aspect =
            option.aspect ? AVRational{option.aspect->num, option.aspect->den}
                          : header_ratio(header, 'A');
        // A video file's frames keep their times, in its stream's time base;
        // other input is numbered frame by frame at its rate.
        const bool timed = media != nullptr;
        // Example: Y4M at F30000:1001 gives a time base of 1001/30000, so a frame's pts is its
        // number; a video file keeps its stream's time base, such as 1/1000, and its frames' own
        // times.
        time_base_ =
            timed ? AVRational{media->time_base.num, media->time_base.den} : av_inv_q(rate);

        const EncoderChoice choice = choose_encoder(option, output_);
        const AVCodec& codec = *choice.codec;
        encoder_.reset(avcodec_alloc_context3(&codec));
        if (!encoder_) throw std::bad_alloc();
        AVCodecContext& enc = *encoder_;
        enc.width = picture_.width;
        enc.height = picture_.height;
        enc.time_base = time_base_;
        enc.framerate = rate;
        if (aspect) enc.sample_aspect_ratio = *aspect;
        source_pixel_ = av::pixel_format(picture_);
        enc.pix_fmt = encoder_pixel_format(codec, source_pixel_);
        if (enc.pix_fmt == AV_PIX_FMT_NONE)
            throw ArgError(out.name() + ": " + codec.name + " takes none of the picture formats");
        if (enc.pix_fmt != source_pixel_)
            tell(warn_, out.name(),
                 std::string(codec.name) + " takes no " + av_get_pix_fmt_name(source_pixel_) +
                     "; the video is encoded as " + av_get_pix_fmt_name(enc.pix_fmt));
        // Full range is always tagged; limited range is written as unspecified when the input
        // video file left its range unspecified, so the output repeats the input's tag.
        enc.color_range = picture_.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        if (media != nullptr) {
            if (!picture_.full_range && media->color_range == AVCOL_RANGE_UNSPECIFIED)
                enc.color_range = AVCOL_RANGE_UNSPECIFIED;
            // The other colour tags and the field order are repeated only from a video file; other
            // input leaves the encoder's defaults.
            enc.color_primaries = static_cast<AVColorPrimaries>(media->color_primaries);
            enc.color_trc = static_cast<AVColorTransferCharacteristic>(media->color_transfer);
            enc.colorspace = static_cast<AVColorSpace>(media->color_matrix);
            enc.chroma_sample_location = static_cast<AVChromaLocation>(media->chroma_location);
            enc.field_order = static_cast<AVFieldOrder>(media->field_order);
        }
        // Containers with a global header need the codec parameters as extradata rather than in
        // the stream.
        if (output_.get()->oformat->flags & AVFMT_GLOBALHEADER)
            enc.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // A thread count of 0 lets libavcodec choose the number of threads.
        enc.thread_count = 0;
        // The encoder opens before the streams are made: avcodec_parameters_from_context in
        // make_video copies the extradata the opened encoder has produced.
        open_encoder(codec, choice, option);

        // The streams: the input's order, the video made here.
        auto make_video = [&]() {
            AVStream* st = output_.new_stream();
            if (avcodec_parameters_from_context(st->codecpar, encoder_.get()) < 0)
                throw std::bad_alloc();
            st->time_base = time_base_;
            st->avg_frame_rate = rate;
            st->r_frame_rate = rate;
            st->sample_aspect_ratio = enc.sample_aspect_ratio;
            video_ = st;
            return st;
        };
        // Other streams are copied only from a video file read by path and without --video-only; a
        // pipe has no path to open again.
        if (media != nullptr && !media->path.empty() && !option.video_only) {
            copy_.emplace(*media, output_, make_video, warn_);
            const AVStream& iv = copy_->input_video();
            // The re-encoded stream keeps the input video's metadata, disposition and side data,
            // without the tags and CPB properties of the old encoding, and names the new encoder.
            copy_video_metadata(iv, *video_, codec.name);
            video_->disposition = iv.disposition;
            copy_side_data(iv, *video_, true);
        } else {
            make_video();
            av_dict_set(&video_->metadata, "encoder",
                        (std::string(LIBAVCODEC_IDENT " ") + codec.name).c_str(), 0);
            if (media != nullptr && media->path.empty() && !option.video_only)
                tell(warn_, out.name(),
                     "only the video is written: the other streams of a pipe "
                     "cannot be read again (give the input as a file)");
        }
        // Chapters are written with the header: their span is known at the
        // first frame, so the header waits for it.
        frame_ = av::make_frame();
        packet_ = av::make_packet();
    }

    // Pictures of more than 12 bits ask for the original picture to be passed to write() alongside
    // the YC frame.
    bool uses_original() const override { return picture_.bits > 12; }

    void write(host::Frame& frame, const Picture* original, const FrameTime& time) override {
        // encoded_ is reused for every frame.
        convert_->from_yc(frame, encoded_, original);
        encode_picture(encoded_, time);
    }

    // A picture in the encoder's own format goes in as it is (the native
    // chroma path writes such pictures); any other through the YC frame.
    void write_picture(Picture& picture, const FrameTime& time) override {
        if (picture.format == picture_) {
            encode_picture(picture, time);
            return;
        }
        // Otherwise the picture goes to YC with a converter of its own format, then to the
        // encoder's format, through yc_ and encoded_.
        const YcConverter from(picture.format);
        from.to_yc(picture, yc_);
        convert_->from_yc(yc_, encoded_, nullptr);
        encode_picture(encoded_, time);
    }

    void finish() override {
        // A run with no frames still writes a header, from an empty FrameTime, so the file is
        // finished properly.
        if (!started_) start(FrameTime{});
        // A null frame drains the encoder; its last packets are muxed before the rest of the
        // copied streams.
        encode(nullptr);
        if (copy_) {
            std::optional<std::pair<int64_t, AVRational>> end;
            // The span reaches the file's end when the file had no index or the last frame written
            // was its last. Example: with 250 indexed frames and last_number_ 99, the end is
            // last_pts_ + last_duration_, such as 3960 + 40 = 4000.
            const bool last = !media_.frames || last_number_ + 1 >= *media_.frames;
            if (have_last_ && !last) end = {{last_pts_ + last_duration_, time_base_}};
            // With no frame written, the end lies before every timestamp, so every timed packet
            // counts as after it and only untimed ones are copied.
            if (!have_last_) end = {{std::numeric_limits<int64_t>::min() / 2, time_base_}};
            copy_->copy_rest(end, output_);
        }
        output_.finish();
    }

private:
    void encode_picture(const Picture& picture, const FrameTime& time) {
        // The first picture starts the file, so the header knows where the span begins.
        if (!started_) start(time);
        fill_frame(picture);
        // Other input is timed by the frame's number: a run over part of a
        // clip keeps the frames' places, as the segments of a join need.
        int64_t pts = time_base_is_input() && time.known() ? time.pts
                      : time.number >= 0                   ? time.number
                                                           : written_;
        // Timestamps must rise: a repeated or backward one becomes one past the last, so 40, 40,
        // 39 become 40, 41, 42.
        if (have_last_ && pts <= last_pts_) pts = last_pts_ + 1;
        // In time-base units; untimed input counts one unit, which is one frame at its rate.
        const int64_t duration = time.known() && time.duration > 0 ? time.duration : 1;
        last_pts_ = pts;
        last_duration_ = duration;
        last_number_ = time.number;
        have_last_ = true;
        ++written_;
        frame_->pts = pts;
        // Kept by pts until that frame's packet comes out of the encoder, which may hold frames
        // back and reorder them.
        durations_[pts] = duration;
        encode(frame_.get());
    }

    // The MediaInput default of -1 stays for input other than a video file, whose frames are
    // counted at time_base_ = 1/rate.
    bool time_base_is_input() const { return media_.video_stream >= 0; }

    void open_encoder(const AVCodec& codec, const EncoderChoice& choice,
                      const OutputFormat& option) {
        AVDictionary* options = nullptr;
        for (const auto& [key, value] : choice.options)
            av_dict_set(&options, key.c_str(), value.c_str(), 0);
        for (const auto& [key, value] : option.encoder_options)
            av_dict_set(&options, key.c_str(), value.c_str(), 0);
        av::LogCapture log;
        // avcodec_open2 removes each option it uses from the dictionary, so the keys left
        // afterwards are ones the encoder does not know.
        const int rc = avcodec_open2(encoder_.get(), &codec, &options);
        std::string unknown;
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(options, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr)
            unknown += (unknown.empty() ? "" : ", ") + std::string(e->key);
        av_dict_free(&options);
        if (rc < 0)
            throw ArgError(output_.name() + ": cannot open the " + codec.name + " encoder (" +
                           (log.first_error().empty() ? av::error_text(rc) : log.first_error()) +
                           ")");
        // Unknown options are reported only after a successful open, so a failed open gives its
        // own error first.
        if (!unknown.empty())
            throw ArgError("--encoder-opt: " + std::string(codec.name) + " has no option " +
                           unknown);
    }

    // At the first frame: the span's start (a run that starts after the
    // first frame copies the other streams from there), the chapters in it,
    // the header.
    void start(const FrameTime& first) {
        started_ = true;
        if (copy_) {
            // Only a run starting after frame 0 seeks the copy to the first frame's time; a run
            // from the start copies everything, including packets that lead the video.
            if (first.known() && first.number > 0) copy_->start_at(first.pts, time_base_);
            copy_->copy_chapters(output_);
        }
        output_.write_header();
    }

    void fill_frame(const Picture& p) {
        AVFrame& f = *frame_;
        const AVCodecContext& enc = *encoder_;
        // Fresh buffers for every frame: the encoder may still hold the
        // last ones.
        av_frame_unref(&f);
        f.format = enc.pix_fmt;
        f.width = enc.width;
        f.height = enc.height;
        // Alignment 0 lets FFmpeg choose the buffer alignment.
        if (av_frame_get_buffer(&f, 0) < 0) throw std::bad_alloc();
        f.color_range = enc.color_range;
        f.sample_aspect_ratio = enc.sample_aspect_ratio;
        // Where the encoder takes the picture's own pixel format the planes go straight in;
        // otherwise they are staged in that format and converted by libswscale.
        if (enc.pix_fmt == source_pixel_) {
            av::picture_to_frame(p, f);
            return;
        }
        // The staging frame and scaler are made once, at the first frame that needs them; size and
        // formats stay the same for the run.
        if (!staged_) {
            staged_ = av::make_frame();
            staged_->format = source_pixel_;
            staged_->width = enc.width;
            staged_->height = enc.height;
            if (av_frame_get_buffer(staged_.get(), 0) < 0) throw std::bad_alloc();
            scaler_.reset(sws_getContext(
                enc.width, enc.height, source_pixel_, enc.width, enc.height, enc.pix_fmt,
                SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
            if (!scaler_) throw FileError(output_.name(), "cannot convert the picture format");
        }
        // staged_ is overwritten each frame; only f goes to the encoder.
        av::picture_to_frame(p, *staged_);
        sws_scale(scaler_.get(), staged_->data, staged_->linesize, 0, enc.height, f.data,
                  f.linesize);
    }

    // Sends a frame (nullptr: the end) and muxes the packets that come out,
    // each after the copied packets due before it.
    void encode(AVFrame* frame) {
        av::LogCapture log;
        int rc = avcodec_send_frame(encoder_.get(), frame);
        // AVERROR_EOF on sending means the encoder was already drained and is not an error.
        if (rc < 0 && rc != AVERROR_EOF)
            output_.fail(std::string("the ") + encoder_->codec->name + " encoder failed", rc, log);
        for (;;) {
            rc = avcodec_receive_packet(encoder_.get(), packet_.get());
            // EAGAIN means the encoder wants more frames and EOF that it is drained; either way
            // every packet it had ready has been muxed.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0)
                output_.fail(std::string("the ") + encoder_->codec->name + " encoder failed", rc,
                             log);
            // The duration is taken from durations_ by the packet's pts and the entry removed, so
            // the map holds only frames still inside the encoder.
            if (auto d = durations_.find(packet_->pts); d != durations_.end()) {
                packet_->duration = d->second;
                durations_.erase(d);
            }
            if (copy_) {
                const int64_t due = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
                // Copied packets due no later than this video packet are written first, so the
                // other streams keep pace with the video.
                copy_->copy_until(due, time_base_, output_);
            }
            // The muxer may have changed the stream's time base at write_header, so packets are
            // rescaled from the encoder's.
            av_packet_rescale_ts(packet_.get(), time_base_, video_->time_base);
            packet_->stream_index = video_->index;
            output_.write(packet_.get());
            av_packet_unref(packet_.get());
        }
    }

    // Declared first, so it is destroyed last, after the encoder and the StreamCopy that write
    // through it.
    MediaOutput output_;
    Warn warn_;
    MediaInput media_;
    PictureFormat picture_;
    std::optional<YcConverter> convert_;
    Picture encoded_;
    host::Frame yc_;  // a picture in another format on its way to the encoder's
    AVRational time_base_{1, 25};
    AVPixelFormat source_pixel_ = AV_PIX_FMT_NONE;
    av::Codec encoder_;
    AVStream* video_ = nullptr;
    std::optional<StreamCopy> copy_;
    av::Frame frame_;
    av::Frame staged_;  // the picture in its own format, when the encoder takes another
    av::Scaler scaler_;
    av::Packet packet_;
    std::map<int64_t, int64_t> durations_;  // of the frames in the encoder, by time
    bool started_ = false;
    bool have_last_ = false;
    // last_pts_, last_duration_ and last_number_ describe the last frame sent, valid once
    // have_last_ is set; finish() ends the span from them.
    int64_t last_pts_ = 0;
    int64_t last_duration_ = 1;
    int last_number_ = -1;
    // Frames sent so far; the pts of a frame with neither a time nor a number.
    int64_t written_ = 0;
};

// One encoded segment of a joined run.
struct Segment {
    // Keeps only the video stream video_stream_index finds; the demuxer discards the others.
    explicit Segment(const std::string& path)
        : in(InputStream::open(path)), opened(av::open_input(in, true)) {
        const int index = av::video_stream_index(*opened.format);
        if (index < 0) throw FileError(path, "has no video stream");
        video = opened.format->streams[index];
        for (unsigned i = 0; i < opened.format->nb_streams; ++i)
            if (static_cast<int>(i) != index) opened.format->streams[i]->discard = AVDISCARD_ALL;
    }
    InputStream in;
    av::OpenedInput opened;
    AVStream* video = nullptr;
};

// Codec, size, pixel format and extradata, which holds the parameter sets, must all match, the
// extradata byte for byte; two segments without extradata match on the rest alone.
bool encoded_alike(const AVCodecParameters& a, const AVCodecParameters& b) {
    return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height &&
           a.format == b.format && a.extradata_size == b.extradata_size &&
           (a.extradata_size == 0 ||
            std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) == 0);
}

// Decode times for packets that carry presentation times alone, as they
// come in decode order: the smallest time of the last delay + 1 packets
// (a decoder holds at most `delay` frames back before showing one), the
// first ones extrapolated back by their duration. Valid across the cuts
// of a join, where each segment restarts its encoder's own.
class DecodeTimes {
public:
    // delay + 1 slots, all AV_NOPTS_VALUE until the first call fills them.
    explicit DecodeTimes(int delay) : window_(static_cast<size_t>(delay) + 1, AV_NOPTS_VALUE) {}
    // Example with delay 2 and duration 1: pts 0, 3, 1, 2 in decode order give decode times -2,
    // -1, 0, 1; the first call fills the empty slots with 0 - 2 and 0 - 1, and each call returns
    // the smallest time in the window.
    int64_t next(int64_t pts, int64_t duration) {
        // The new time overwrites window_[0], the smallest, which the last call returned.
        window_[0] = pts;
        const size_t delay = window_.size() - 1;
        for (size_t i = 1; i <= delay && window_[i] == AV_NOPTS_VALUE; ++i)
            window_[i] = pts + (static_cast<int64_t>(i) - static_cast<int64_t>(delay) - 1) *
                                   std::max<int64_t>(duration, 1);
        // The rest of the window is sorted ascending, so one pass moves the new time up to its
        // place and leaves the smallest at window_[0].
        for (size_t i = 0; i < delay && window_[i] > window_[i + 1]; ++i)
            std::swap(window_[i], window_[i + 1]);
        return window_[0];
    }

private:
    std::vector<int64_t> window_;
};

}  // namespace

// The input file's other streams, chapters and metadata are copied around the segments; clip_start
// and clip_end limit those streams to the segments' time.
void join(OutputStream& out, const JoinRequest& request, const Warn& warn) {
    if (request.segments.empty()) throw ArgError("join: no segments given");
    av::install_log_callback();
    // The input's video stream, found as its reader finds it.
    MediaInput media;
    {
        // The input is opened here only to find its video stream; the scope closes it before
        // StreamCopy opens it again.
        InputStream in = InputStream::open(request.input);
        const av::OpenedInput probe = av::open_input(in, true);
        media.video_stream = av::video_stream_index(*probe.format);
        if (media.video_stream < 0) throw FileError(request.input, "has no video stream");
    }
    media.path = request.input;
    std::vector<std::unique_ptr<Segment>> segments;
    for (const std::string& path : request.segments) {
        segments.push_back(std::make_unique<Segment>(path));
        // Each segment is compared with the first; the first is compared with itself.
        if (!encoded_alike(*segments.front()->video->codecpar, *segments.back()->video->codecpar))
            throw FileError(path, "is encoded otherwise than " + request.segments.front() +
                                      " (codec, size, pixel format or parameter sets): only "
                                      "segments encoded alike join by stream copy");
    }
    const AVStream& first = *segments.front()->video;
    MediaOutput output(out, request.container);
    if (output.takes(first.codecpar->codec_id) == 0)
        throw ArgError(output.name() + ": " + output.title() + " cannot hold " +
                       avcodec_get_name(first.codecpar->codec_id) + " video");
    AVStream* video = nullptr;
    auto make_video = [&]() {
        video = output.new_stream();
        if (avcodec_parameters_copy(video->codecpar, first.codecpar) < 0) throw std::bad_alloc();
        video->codecpar->codec_tag = 0;
        video->time_base = first.time_base;
        video->avg_frame_rate = first.avg_frame_rate;
        video->r_frame_rate = first.r_frame_rate;
        video->sample_aspect_ratio = first.sample_aspect_ratio;
        return video;
    };
    // StreamCopy calls make_video at the input's video stream, so the joined video takes its place
    // in the stream order.
    StreamCopy copy(media, output, make_video, warn);
    const AVStream& iv = copy.input_video();
    copy_video_metadata(iv, *video, nullptr);
    // The first segment's encoder tag replaces the one copy_video_metadata leaves out.
    if (const AVDictionaryEntry* e = av_dict_get(first.metadata, "encoder", nullptr, 0))
        av_dict_set(&video->metadata, "encoder", e->value, 0);
    video->disposition = iv.disposition;
    copy_side_data(iv, *video, true);
    // A first segment without a start time leaves the other streams copied from the file's
    // beginning.
    if (request.clip_start && first.start_time != AV_NOPTS_VALUE)
        copy.start_at(first.start_time, first.time_base);
    copy.copy_chapters(output);
    output.write_header();

    int delay = 0;
    // The largest reorder delay of all segments sizes the window for every segment.
    for (const auto& seg : segments) delay = std::max(delay, seg->video->codecpar->video_delay);
    DecodeTimes decode_times(delay);
    av::Packet packet = av::make_packet();
    int64_t last_pts = AV_NOPTS_VALUE;  // in the output's time base
    // The end of the last frame: the largest pts plus duration seen, in the output's time base.
    int64_t end = AV_NOPTS_VALUE;
    for (size_t k = 0; k < segments.size(); ++k) {
        Segment& seg = *segments[k];
        const std::string& name = request.segments[k];
        bool first_packet = true;
        for (;;) {
            av::LogCapture log;
            const int rc = av_read_frame(seg.opened.format.get(), packet.get());
            seg.opened.io->rethrow();
            // End of file ends the segment only when no error was logged during the read;
            // otherwise it counts as truncated.
            if (rc == AVERROR_EOF && log.first_error().empty()) break;
            if (rc < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT))
                throw FileError(
                    name, "truncated or damaged (" +
                              (log.first_error().empty() ? av::error_text(rc) : log.first_error()) +
                              ")");
            if (packet->stream_index != seg.video->index) {
                av_packet_unref(packet.get());
                continue;
            }
            // Each segment must open with a keyframe, as nothing before the cut is left to decode
            // from.
            if (first_packet && !(packet->flags & AV_PKT_FLAG_KEY))
                throw FileError(name,
                                "does not start with a keyframe: its encoder cannot start a "
                                "segment that joins by stream copy");
            if (packet->pts == AV_NOPTS_VALUE)
                throw FileError(name, "has a packet without a time: it cannot be joined");
            av_packet_rescale_ts(packet.get(), seg.video->time_base, video->time_base);
            // Only a segment's first packet is checked against the previous segment; within a
            // segment, packets in decode order may have lower times.
            if (first_packet && last_pts != AV_NOPTS_VALUE && packet->pts <= last_pts)
                throw FileError(name,
                                "starts before the end of the segment before it: "
                                "segments must follow each other in time");
            first_packet = false;
            last_pts = std::max(last_pts, packet->pts);
            // A packet without a duration counts as one unit long.
            end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 1));
            // The segments' own decode times are not used; DecodeTimes derives one sequence from
            // the presentation times, across the cuts.
            packet->dts = decode_times.next(packet->pts, packet->duration);
            copy.copy_until(packet->dts, video->time_base, output);
            packet->stream_index = video->index;
            packet->pos = -1;
            output.write(packet.get());
            av_packet_unref(packet.get());
        }
        if (first_packet) throw FileError(name, "has no frames");
    }
    std::optional<std::pair<int64_t, AVRational>> span_end;
    // With clip_end the other streams stop at the end of the last segment's frames; otherwise they
    // run to the end of the input.
    if (request.clip_end) span_end = {{end, video->time_base}};
    copy.copy_rest(span_end, output);
    output.finish();
}

// Tries the name as FFmpeg's short format name, then as an extension; empty when neither gives a
// video muxer.
std::optional<std::string> container(std::string_view name) {
    if (name.empty()) return {};
    const std::string n = lower(name);
    if (const AVOutputFormat* f = video_muxer(av_guess_format(n.c_str(), nullptr, nullptr)))
        return std::string(f->name);
    std::string file = "x.";  // a name with the extension (GCC 12 warns on "x." + n)
    file += n;
    if (const AVOutputFormat* f = video_muxer(av_guess_format(nullptr, file.c_str(), nullptr)))
        return std::string(f->name);
    return {};
}

std::optional<std::string> container_for_path(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    // The extension runs from the last dot unless that dot lies in a directory name, so "out/clip"
    // and "a.d/clip" give none.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string file = "x";
    // Lower case, so ".MKV" matches as ".mkv" does.
    file += lower(path.substr(dot));
    if (const AVOutputFormat* f = video_muxer(av_guess_format(nullptr, file.c_str(), nullptr)))
        return std::string(f->name);
    return {};
}

std::unique_ptr<YcWriter> open_writer(OutputStream& out, const OutputFormat& option,
                                      const YcReader& reader) {
    // The constructor opens the encoder and makes the streams; the header is written at the first
    // frame.
    return std::make_unique<MediaClipWriter>(out, option, reader);
}

}  // namespace bd::video::media
