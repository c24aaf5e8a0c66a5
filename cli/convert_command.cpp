// ycfilter convert: a clip from one format into another, without a filter.
#include <memory>

#include "cli/commands.h"
#include "cli/io_options.h"
#include "cli/progress.h"

namespace bd::cli {

using video::SourceFrame;

namespace {

// Each frame read is passed to the writer with its time, and with its original picture when the
// reader kept one. finish and commit come only after the last frame, so the output is committed
// once writing is complete.
int convert(const IoOptions& o) {
    std::unique_ptr<Clip> clip = open_clip(o);
    Progress progress(Progress::mode_for(o.quiet, false), clip->reader->frames_left());
    SourceFrame frame;
    int written = 0;
    while (clip->reader->read(frame)) {
        clip->writer->write(frame.yc, frame.has_original ? &frame.original : nullptr, frame.time);
        progress.update(++written);
    }
    clip->writer->finish();
    progress.finish();
    clip->out->commit();
    if (!o.quiet) print_summary(written, progress.seconds(), std::nullopt);
    return 0;
}

}  // namespace

Command add_convert_command(CLI::App& app) {
    auto o = std::make_shared<IoOptions>();
    CLI::App* cmd = app.add_subcommand("convert", "Convert a clip without filtering");
    add_io_options(*cmd, *o);
    return {cmd, [o] { return convert(*o); }};
}

}  // namespace bd::cli
