/*
 * Binds the input and output options of a subcommand to an IoOptions, then turns them into an
 * opened Clip. parse_input_form reads --format and --size. open_input opens the input stream and
 * its reader, and open_output builds the OutputFormat, warns about unclear cases and opens the
 * writer over that reader. open_clip calls output_format_of first so option errors come before any
 * file is opened, then opens the input before the output. FileReader owns a stream of its own so
 * that the several readers counted by analysis_parts can each read part of one file.
 */
#include "cli/io_options.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/arg_parse.h"
#include "host/thread_pool.h"
#include "video/av_writer.h"

namespace bd::cli {

using video::ArgError;
using video::FileError;
using video::FileKind;
using video::InputStream;
using video::kind_from_extension;
using video::media_container_for_path;
using video::open_reader;
using video::open_writer;
using video::OutputFormat;
using video::OutputStream;
using video::parse_file_kind;
using video::parse_output_format;
using video::Size;
using video::Y4mHeader;
using video::yc48_size_warning;
using video::YcReader;

// The options write straight into `io`, so it must outlive the parse of `cmd`; -i is always
// required, -o only when output_optional is false.
void add_io_options(CLI::App& cmd, IoOptions& io, bool output_optional) {
    cmd.add_option("-i,--input", io.input,
                   "Input file, - for stdin (.y4m, .yc48, or a video file FFmpeg reads: "
                   ".mkv, .mp4, .mov, ...)")
        ->required();
    cmd.add_option("-o,--output", io.output,
                   "Output file, - for stdout (.y4m, .yc48, or a video file: .mkv, .mp4, .mov, "
                   "... encoded, with the input's other streams copied)")
        ->required(!output_optional);
    cmd.add_option("--size", io.size, "Frame size WxH of raw YC48 input");
    cmd.add_option("--format", io.format,
                   "Input format: yc48 or y4m (default: by extension or signature)");
    cmd.add_option("--output-format", io.output_format,
                   "yc48, y4m, a colour space (420p10, 422, 444p16, mono, ...), or a container "
                   "(mkv, mp4, mov, nut, ...); default: by the output's extension, else the "
                   "input's format (from YC48: 4:2:0 8-bit; from a video file: Y4M)");
    cmd.add_option("--fps", io.fps, "Frame rate of Y4M output from YC48 input (default 25)")
        ->type_name("N[/D]");
    cmd.add_option("--sar", io.sar,
                   "Sample aspect ratio of Y4M output from YC48 input (default 1:1)")
        ->type_name("N:D");
    cmd.add_option("--encoder", io.encoder,
                   "Video encoder of an encoded output, by FFmpeg's name (libx264, libx265, "
                   "libvpx-vp9, libsvtav1, ffv1, ...); default: libx264 at CRF 16 (.mkv, .mp4, "
                   ".mov), libvpx-vp9 at CRF 20 (.webm)")
        ->type_name("NAME");
    // expected(1) with TakeAll gives each --encoder-opt exactly one value and keeps every
    // occurrence in order instead of only the last.
    cmd.add_option("--encoder-opt", io.encoder_options,
                   "An option of the encoder, one per --encoder-opt (crf=20, preset=slow, "
                   "g=48, x264-params=..., ...); a rate option replaces the default quality")
        ->type_name("KEY=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    cmd.add_flag("--lossless", io.lossless,
                 "Encode without loss: FFV1 in .mkv (also .avi, .nut), else lossless H.264 or "
                 "VP9");
    cmd.add_flag("--video-only", io.video_only,
                 "An encoded output gets the filtered video alone: no stream of the input "
                 "(sound, subtitles, ...) is copied");
    cmd.add_flag("-q,--quiet", io.quiet, "No progress, summary or warnings");
}

// An empty string means the option was not given and leaves that field unset.
InputForm parse_input_form(const std::string& format, const std::string& size) {
    InputForm form;
    if (!size.empty()) form.size = parse_size(size);
    // The assignment stores the parsed kind, and its emptiness decides the throw: "y4m" sets kind,
    // while a name parse_file_kind rejects leaves it empty and throws.
    if (!format.empty() && !(form.kind = parse_file_kind(format))) {
        throw ArgError("unknown input format '" + format + "' (yc48 or y4m)");
    }
    return form;
}

std::unique_ptr<YcReader> open_input_reader(InputStream& in, const IoOptions& o) {
    const InputForm form = parse_input_form(o.format, o.size);
    return open_reader(in, form.kind, form.size);
}

namespace {

// Forwards every YcReader call to an inner reader built over its own InputStream, so the reader
// and the stream it reads live and die together.
class FileReader : public YcReader {
public:
    FileReader(InputStream in, const InputForm& form)
        : in_(std::move(in)), inner_(open_reader(in_, form.kind, form.size)) {}
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }
    bool read(video::SourceFrame& out) override { return inner_->read(out); }
    int skip(int count) override { return inner_->skip(count); }
    std::optional<int> frames_left() override { return inner_->frames_left(); }
    const Y4mHeader* y4m_header() const override { return inner_->y4m_header(); }
    const video::MediaInput* media_input() const override { return inner_->media_input(); }
    void recycle(video::SourceFrame&& frame) override { inner_->recycle(std::move(frame)); }
    void keep_originals(bool keep) override { inner_->keep_originals(keep); }
    void originals_only_where_needed(bool only) override {
        inner_->originals_only_where_needed(only);
    }
    void pictures_only(bool only) override { inner_->pictures_only(only); }

private:
    // Members are initialised in declaration order, so in_ is filled before inner_ is built from
    // it; declared the other way round, open_reader would get an unconstructed stream.
    InputStream in_;  // before inner_, which reads it
    std::unique_ptr<YcReader> inner_;
};

// Below this many frames a part is not worth a reader of its own. The noise
// measure splits its frames without overlap; the cut scan of each part after
// the first reads the detector's window (11 frames) again.
constexpr int kMinPartFrames = 12;

}  // namespace

// Each call opens the path anew, so several readers hold separate streams over one file.
std::unique_ptr<YcReader> open_file_reader(const std::string& path, const InputForm& form) {
    return std::make_unique<FileReader>(InputStream::open(path), form);
}

// Gives one part per whole kMinPartFrames frames, at least 1 and at most the resolved thread
// count. For example, 100 frames on 4 threads gives 100/12 = 8, clamped to 4; 30 frames give 2; 11
// frames give 0, raised to 1.
int analysis_parts(std::optional<int> frames, int threads) {
    threads = host::resolve_threads(threads);
    if (!frames) return 1;
    return std::clamp(*frames / kMinPartFrames, 1, threads);
}

// Starts from a default OutputFormat and overlays only the options that were given. ArgError comes
// from the parsers or from a malformed --encoder-opt.
OutputFormat output_format_of(const IoOptions& o) {
    OutputFormat f;
    if (!o.output_format.empty()) f = parse_output_format(o.output_format);
    if (!o.fps.empty()) f.frame_rate = parse_ratio(o.fps, "--fps", true);
    if (!o.sar.empty()) f.aspect = parse_ratio(o.sar, "--sar", false);
    f.encoder = o.encoder;
    for (const std::string& text : o.encoder_options) {
        // Splits at the first '=': "x264-params=a=b" gives key "x264-params" and value "a=b". An
        // empty key ("=5") or a missing '=' is refused, but an empty value ("crf=") is kept.
        const size_t eq = text.find('=');
        if (eq == 0 || eq == std::string::npos)
            throw ArgError("--encoder-opt: '" + text + "' is not of the form KEY=VALUE");
        f.encoder_options.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    f.lossless = o.lossless;
    f.video_only = o.video_only;
    // Under --quiet no warn callback is set at all.
    if (!o.quiet) {
        f.warn = [](const std::string& subject, const std::string& text) {
            std::fprintf(stderr, "ycfilter: %s: warning: %s\n", subject.c_str(), text.c_str());
        };
    }
    return f;
}

std::unique_ptr<Clip> open_input(const IoOptions& o) {
    std::optional<Size> size;
    if (!o.size.empty()) size = parse_size(o.size);
    // Both options are checked here, before the input is opened, so their errors come first;
    // open_input_reader parses them again below.
    if (!o.format.empty() && !parse_file_kind(o.format))
        throw ArgError("unknown input format '" + o.format + "' (yc48 or y4m)");
    auto clip = std::make_unique<Clip>(InputStream::open(o.input));
    // Renaming the result over the input would lose it; refused before a
    // byte is read, whatever names the two go by.
    if (!o.output.empty() && o.output != "-" && clip->in.is_same_file(o.output))
        throw FileError(o.output, "is the input file; write the output to another file");
    // ... and so would appending to it through a redirection (-o - >> IN).
    if (o.output == "-" && clip->in.is_stdout_file())
        throw FileError(clip->in.name(),
                        "standard output is this file; write the output to another file");
    clip->reader = open_input_reader(clip->in, o);
    // The YC48 size warning applies only to input without a Y4M header, and only when --size was
    // given and --quiet was not.
    if (clip->reader->y4m_header() == nullptr && !o.quiet && size) {
        // Nothing has been read yet: the reader's thread starts at its first read.
        if (std::string w = yc48_size_warning(clip->in, *size); !w.empty())
            std::fprintf(stderr, "ycfilter: %s: warning: %s\n", clip->in.name().c_str(), w.c_str());
    }
    return clip;
}

// Must follow open_input, because it reads the reader's Y4M header and the writer is built over
// that reader.
void open_output(Clip& clip, const IoOptions& o) {
    const OutputFormat output_format = output_format_of(o);
    const Y4mHeader* header = clip.reader->y4m_header();
    if (header != nullptr && header->interlaced && !o.fields && !o.quiet) {
        std::fprintf(stderr,
                     "ycfilter: %s: warning: interlaced input is filtered as progressive frames\n",
                     clip.in.name().c_str());
    }
    // Any input without a Y4M header counts as YC48 here, for the writer and for the warning
    // below.
    const FileKind input_kind = header != nullptr ? FileKind::kY4m : FileKind::kYc48;
    // The format follows the extension only when it names one (.y4m, .yc48,
    // or a container FFmpeg writes); any other name gets the input's format,
    // which a player would misread. Devices and pipes (/dev/null) have no
    // extension to speak of.
    std::error_code ec;
    // The error_code form keeps a missing output from throwing: a path that does not exist yet is
    // not special and falls through to the extension check.
    const auto status = std::filesystem::status(o.output, ec);
    const bool special =
        std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
    if (o.output != "-" && !special && !kind_from_extension(o.output) &&
        !media_container_for_path(o.output) && !o.quiet) {
        // The kind named in the warning is --output-format's kind if it gave one, else Y4M when it
        // named a colour space, else the input's kind; otherwise the container name is printed.
        const FileKind written =
            output_format.kind.value_or(output_format.colorspace ? FileKind::kY4m : input_kind);
        std::fprintf(stderr,
                     "ycfilter: %s: warning: the extension is neither .y4m, .yc48 nor one of a "
                     "video file; the output is %s\n",
                     o.output.c_str(),
                     written == FileKind::kY4m    ? "Y4M"
                     : written == FileKind::kYc48 ? "raw YC48"
                                                  : output_format.container.c_str());
    }
    clip.out.emplace(OutputStream::open(o.output));
    clip.writer = open_writer(*clip.out, output_format, *clip.reader, input_kind);
    // The reader keeps original frames only when the writer reports that it uses them.
    clip.reader->keep_originals(clip.writer->uses_original());
}

// Builds the format only so that its ArgError is thrown; the result is discarded.
void check_output_options(const IoOptions& o) { output_format_of(o); }

// A kind given by --output-format decides. Otherwise stdout is never a video file, and a .y4m or
// .yc48 extension wins over a container match.
bool writes_video_file(const IoOptions& o) {
    const OutputFormat f = output_format_of(o);
    if (f.kind) return *f.kind == FileKind::kMedia;
    return o.output != "-" && !kind_from_extension(o.output) &&
           media_container_for_path(o.output).has_value();
}

std::unique_ptr<Clip> open_clip(const IoOptions& o) {
    // Every option is checked before a file is opened.
    output_format_of(o);
    // The input is opened before the output, so no output is opened when the input fails.
    std::unique_ptr<Clip> clip = open_input(o);
    open_output(*clip, o);
    return clip;
}

}  // namespace bd::cli
