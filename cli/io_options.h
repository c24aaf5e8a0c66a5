// The input and output options that `run` and `convert` share, and the
// reader and writer they open.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/byte_io.h"
#include "video/clip_io.h"

namespace bd::cli {

struct IoOptions {
    std::string input;
    std::string output;
    std::string size;
    std::string format;
    std::string output_format;
    std::string fps;
    std::string sar;
    // An encoded output's video: --encoder, --encoder-opt, --lossless; and
    // --video-only, which copies no other stream of the input.
    std::string encoder;
    std::vector<std::string> encoder_options;
    bool lossless = false;
    bool video_only = false;
    bool quiet = false;
    bool fields = false;  // the run filters fields, so interlaced input is no concern
};

// -o is required unless `output_optional` (run --explain writes nothing).
void add_io_options(CLI::App& cmd, IoOptions& io, bool output_optional = false);

// The reader and writer of one command, opened in the order that reports the
// input's faults first. The reader and writer refer to the streams here.
struct Clip {
    explicit Clip(video::InputStream stream) : in(std::move(stream)) {}
    video::InputStream in;
    std::unique_ptr<video::YcReader> reader;
    std::optional<video::OutputStream> out;
    std::unique_ptr<video::YcWriter> writer;
};

// Both, in that order. Or one at a time: the input first, the output when
// the input has been looked at (auto settings read the input's start).
std::unique_ptr<Clip> open_clip(const IoOptions& o);
std::unique_ptr<Clip> open_input(const IoOptions& o);
void open_output(Clip& clip, const IoOptions& o);
// Throws ArgError for output options that cannot work (open_clip checks them
// before it opens a file; a caller of open_input can do the same).
void check_output_options(const IoOptions& o);
// The output format, encoding and warnings that the options describe.
// Throws ArgError.
video::OutputFormat output_format_of(const IoOptions& o);
// Whether the output is an encoded video file (by --output-format or the
// output's extension).
bool writes_video_file(const IoOptions& o);
// A reader over `in` as the options describe it (format, size).
// --format and --size of an input. Throws ArgError.
struct InputForm {
    std::optional<video::FileKind> kind;
    std::optional<video::Size> size;
};
InputForm parse_input_form(const std::string& format, const std::string& size);

std::unique_ptr<video::YcReader> open_input_reader(video::InputStream& in, const IoOptions& o);

// A reader of its own over the file `path` (not stdin), owning its stream:
// one of several that read parts of a file at once.
std::unique_ptr<video::YcReader> open_file_reader(const std::string& path, const InputForm& form);
// Into how many parts, each read by a reader of its own, an analysis of a
// file of `frames` frames is split on `threads` threads (0: all hardware
// threads): 1 for a stream, whose length is unknown, and for short clips.
int analysis_parts(std::optional<int> frames, int threads);

}  // namespace bd::cli
