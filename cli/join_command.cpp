// ycfilter join: encoded segments of one input, each the output of a run
// over a range of its frames with --video-only, joined into one finished
// file by stream copy, with the input's other streams copied once (the
// cluster driver's join for video files; av_writer.h).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "video/av_writer.h"
#include "video/byte_io.h"
#include "video/clip_io.h"

namespace bd::cli {

using video::FileError;
using video::InputStream;
using video::JoinRequest;
using video::OutputStream;

namespace {

// The parsed join options; each string stays empty when its option was not given.
struct JoinOptions {
    std::string input;
    std::string output;
    std::string output_format;
    std::string frames;
    std::vector<std::string> segments;
    bool quiet = false;
};

// Builds a JoinRequest, refuses an output that is stdout, the input or a segment, then has
// join_media_segments write the file. The file is committed only if that call returns.
int join(const JoinOptions& o) {
    JoinRequest request;
    request.input = o.input;
    request.segments = o.segments;
    if (!o.frames.empty()) {
        // Only whether the range cuts the input matters here: clip_start is set when it starts
        // after frame 0, clip_end when it has an upper bound. "0-" sets neither; "10-99" sets
        // both.
        const FrameRange range = parse_frame_range(o.frames);
        request.clip_start = range.first > 0;
        request.clip_end = range.last.has_value();
    }
    if (!o.output_format.empty()) {
        const video::OutputFormat f = video::parse_output_format(o.output_format);
        // Any format whose kind is not kMedia is refused, including one that sets no kind.
        if (f.kind != video::FileKind::kMedia)
            throw ArgError("join writes a video file; --output-format names a container");
        request.container = f.container;
    }
    // Checked before any file is opened.
    if (o.output == "-") throw ArgError("join writes a file, not stdout");
    // The input and every segment are opened only to compare each with the output path, and all of
    // this happens before the output is opened.
    if (InputStream::open(o.input).is_same_file(o.output))
        throw FileError(o.output, "is the input file; write the output to another file");
    for (const std::string& path : o.segments)
        if (InputStream::open(path).is_same_file(o.output))
            throw FileError(o.output, "is one of the segments; write the output to another file");
    OutputStream out = OutputStream::open(o.output);
    // The callback is always passed; under --quiet it drops the warnings itself.
    auto warn = [&](const std::string& subject, const std::string& text) {
        if (!o.quiet)
            std::fprintf(stderr, "ycfilter: %s: warning: %s\n", subject.c_str(), text.c_str());
    };
    video::join_media_segments(out, request, warn);
    // Reached only when the join returned normally; an exception skips the commit.
    out.commit();
    return 0;
}

}  // namespace

Command add_join_command(CLI::App& app) {
    // Shared so that the fields CLI11 parses into are still alive when the run closure reads them.
    auto o = std::make_shared<JoinOptions>();
    CLI::App* cmd = app.add_subcommand(
        "join", "Join encoded segments of a run into one video file by stream copy");
    cmd->add_option("-i,--input", o->input,
                    "The video file the segments were made from: its other streams (sound, "
                    "subtitles, ...) are copied")
        ->required();
    cmd->add_option("-o,--output", o->output, "The finished file (.mkv, .mp4, ...)")->required();
    // CLI11 collects every positional argument into this vector, in order.
    cmd->add_option("SEGMENT", o->segments,
                    "The segments in order: outputs of ycfilter run --video-only over "
                    "consecutive frame ranges of the input, encoded alike")
        ->required();
    cmd->add_option("--frames", o->frames,
                    "The range A-B (or A-) the segments cover, when not the whole input: the "
                    "other streams are copied over that span only");
    cmd->add_option("--output-format", o->output_format,
                    "The container (mkv, mp4, ...); default: by the output's extension");
    cmd->add_flag("-q,--quiet", o->quiet, "No warnings");
    cmd->footer(
        "The segments' video packets keep their times; each segment must start with a "
        "keyframe and follow the one before it in time, and all must share the codec, size, "
        "pixel format and parameter sets. Decode times are set anew across the cuts.");
    return {cmd, [o] { return join(*o); }};
}

}  // namespace bd::cli
