// ycfilter probe: what ycfilter sees in a clip without decoding it (the
// frames counted from a Y4M or YC48 file's size or a video file's index),
// for a tool that plans a run in parts (the cluster driver).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/io_options.h"
#include "cli/json_line.h"
#include "video/av_reader.h"
#include "video/byte_io.h"
#include "video/clip_io.h"

namespace bd::cli {

using video::colorspace_tag;
using video::InputStream;
using video::MediaInput;
using video::open_reader;
using video::PictureFormat;
using video::Y4mHeader;
using video::YcReader;

namespace {

// Filled by the options that add_probe_command registers.
struct ProbeOptions {
    std::string input;
    std::string format;
    std::string size;
    bool json = false;
};

// Opens the clip through the same reader a run uses and prints what it reports; open and format
// errors propagate as exceptions, otherwise the result is 0.
int probe(const ProbeOptions& o) {
    const InputForm form = parse_input_form(o.format, o.size);
    InputStream in = InputStream::open(o.input);
    std::unique_ptr<YcReader> reader = open_reader(in, form.kind, form.size);
    // Empty when the reader cannot count ahead, as for a pipe.
    const std::optional<int> frames = reader->frames_left();
    const Y4mHeader* header = reader->y4m_header();
    const MediaInput* media = reader->media_input();
    // A media reader names its own container; otherwise a Y4M header means y4m and no header means
    // raw YC48.
    const std::string container = media ? media->container : header ? "y4m" : "yc48";
    // YC48 has no picture format of its own: its YC samples.
    const std::string picture = header
                                    ? colorspace_tag({header->format.chroma, header->format.bits}) +
                                          (header->format.full_range ? " full" : " limited")
                                    : std::string("yc48");
    // Used only by the text output; the JSON output writes null for an unknown count.
    const std::string count = frames ? std::to_string(*frames) : "";
    if (o.json) {
        // interlaced is false for anything without a Y4M header.
        const JsonDocument doc = {
            {"container", container},
            {"frames", frames ? JsonDocument(*frames) : JsonDocument(nullptr)},
            {"width", reader->width()},
            {"height", reader->height()},
            {"picture", picture},
            {"interlaced", header != nullptr && header->interlaced}};
        std::printf("%s\n", json_line(doc).c_str());
    } else {
        std::printf("container: %s\nframes: %s\nsize: %dx%d\npicture: %s%s\n", container.c_str(),
                    frames ? count.c_str() : "unknown (read in order only)", reader->width(),
                    reader->height(), picture.c_str(),
                    header && header->interlaced ? ", interlaced" : "");
    }
    return 0;
}

}  // namespace

Command add_probe_command(CLI::App& app) {
    // Shared so that the fields CLI11 fills and the callback that runs probe use the same object
    // after this function returns.
    auto o = std::make_shared<ProbeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "probe", "Print the container, frame count, size and picture format of a clip");
    cmd->add_option("-i,--input", o->input, "Input file, - for stdin (.y4m, .yc48, video file)")
        ->required();
    cmd->add_option("--size", o->size, "Frame size WxH of raw YC48 input");
    cmd->add_option("--format", o->format,
                    "Input format: yc48 or y4m (default: by extension or signature)");
    cmd->add_flag("--json", o->json,
                  "One JSON object: {\"container\": C, \"frames\": N or null, \"width\": W, "
                  "\"height\": H, \"picture\": P, \"interlaced\": B}");
    cmd->footer(
        "Nothing is decoded: the frames are counted from the size of a Y4M or YC48 file, "
        "or from a video file's packets (an index that also lets runs seek in it). A pipe, "
        "or a video file whose timestamps give no order, has an unknown count and is read "
        "in order only.");
    // The callback runs probe only when this subcommand is chosen and returns its result.
    return {cmd, [o] { return probe(*o); }};
}

}  // namespace bd::cli
