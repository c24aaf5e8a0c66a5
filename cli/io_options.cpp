#include "cli/io_options.h"

#include <cstdio>

#include "cli/arg_parse.h"

namespace bd::cli {

void add_io_options(CLI::App& cmd, IoOptions& io) {
    cmd.add_option("-i,--input", io.input, "Input file, - for stdin (.yc48 or .y4m)")->required();
    cmd.add_option("-o,--output", io.output, "Output file, - for stdout")->required();
    cmd.add_option("--size", io.size, "Frame size WxH of raw YC48 input");
    cmd.add_option("--format", io.format,
                   "Input format: yc48 or y4m (default: by extension or signature)");
    cmd.add_option("--output-format", io.output_format,
                   "yc48, y4m, or a Y4M colour space (420p10, 422, 444p16, mono, ...); "
                   "default: the input's format (from YC48: 4:2:0 8-bit)");
    cmd.add_option("--fps", io.fps, "Frame rate of Y4M output from YC48 input (default 25)")
        ->type_name("N[/D]");
    cmd.add_option("--sar", io.sar,
                   "Sample aspect ratio of Y4M output from YC48 input (default 1:1)")
        ->type_name("N:D");
    cmd.add_flag("-q,--quiet", io.quiet, "No progress, summary or warnings");
}

std::unique_ptr<Clip> open_clip(const IoOptions& o) {
    std::optional<Size> size;
    if (!o.size.empty()) size = parse_size(o.size);
    std::optional<FileKind> kind;
    if (!o.format.empty() && !(kind = parse_file_kind(o.format))) {
        throw ArgError("unknown input format '" + o.format + "' (yc48 or y4m)");
    }
    OutputFormat output_format;
    if (!o.output_format.empty()) output_format = parse_output_format(o.output_format);
    if (!o.fps.empty()) output_format.frame_rate = parse_ratio(o.fps, "--fps", true);
    if (!o.sar.empty()) output_format.aspect = parse_ratio(o.sar, "--sar", false);

    auto clip = std::make_unique<Clip>(InputStream::open(o.input));
    // Renaming the result over the input would lose it; refused before a
    // byte is read, whatever names the two go by.
    if (o.output != "-" && clip->in.is_same_file(o.output))
        throw FileError(o.output, "is the input file; write the output to another file");
    clip->reader = open_reader(clip->in, kind, size);
    const Y4mHeader* header = clip->reader->y4m_header();
    if (header != nullptr && header->interlaced && !o.quiet) {
        std::fprintf(stderr,
                     "ycfilter: %s: warning: interlaced input is filtered as progressive frames\n",
                     clip->in.name().c_str());
    }
    const FileKind input_kind = header != nullptr ? FileKind::kY4m : FileKind::kYc48;
    if (input_kind == FileKind::kYc48 && !o.quiet) {
        // Nothing has been read yet: the reader's thread starts at its first read.
        if (std::string w = yc48_size_warning(clip->in, *size); !w.empty())
            std::fprintf(stderr, "ycfilter: %s: warning: %s\n", clip->in.name().c_str(), w.c_str());
    }
    clip->out.emplace(OutputStream::open(o.output));
    clip->writer = open_writer(*clip->out, output_format, *clip->reader, input_kind);
    clip->reader->keep_originals(clip->writer->uses_original());
    return clip;
}

}  // namespace bd::cli
