// ycfilter compare: PSNR of a clip against a reference clip.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/quality.h"
#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "cli/json_line.h"
#include "video/clip_io.h"

namespace bd::cli {

using analysis::QualityMeter;
using analysis::QualityResult;
using video::ChromaLayout;
using video::FileError;
using video::InputStream;
using video::open_reader;
using video::Picture;
using video::PictureFormat;
using video::Size;
using video::SourceFrame;
using video::YcConverter;
using video::YcReader;

namespace {

// Filled in by CLI11 while the command line is parsed; size stays empty unless --size is given.
struct CompareOptions {
    std::string input;
    std::string reference;
    std::string size;
    bool json = false;
};

// One clip's frames as pictures: a Y4M clip's own, a YC48 clip's as 4:4:4
// 8-bit limited range.
class PictureReader {
public:
    // keep_originals(true) keeps each Y4M frame's own picture for read(). When there is no Y4M
    // header the clip is YC48, so a converter is built from the reader's size with 4:4:4 chroma.
    PictureReader(const std::string& path, std::optional<Size> size)
        : in_(InputStream::open(path)), reader_(open_reader(in_, std::nullopt, size)) {
        reader_->keep_originals(true);
        if (reader_->y4m_header() == nullptr) {
            PictureFormat f;
            f.width = reader_->width();
            f.height = reader_->height();
            f.chroma = ChromaLayout::k444;
            converter_.emplace(f);
        }
    }
    const std::string& name() const { return in_.name(); }
    // Y4M frames are handed over by swapping the original into out; frame_ takes out's previous
    // contents for the reader's next frame. YC48 frames are converted from frame_.yc.
    bool read(Picture& out) {
        if (!reader_->read(frame_)) return false;
        if (converter_)
            converter_->from_yc(frame_.yc, out);
        else
            std::swap(out, frame_.original);
        return true;
    }

private:
    InputStream in_;
    std::unique_ptr<YcReader> reader_;
    std::optional<YcConverter> converter_;
    SourceFrame frame_;
};

// Identical planes give an infinite PSNR, which is printed as "inf"; any other value gets three
// decimals, so 38.12345 prints as "38.123".
std::string number(double db) {
    if (std::isinf(db)) return "inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", db);
    return buf;
}

int compare(const CompareOptions& o) {
    std::optional<Size> size;
    if (!o.size.empty()) size = parse_size(o.size);
    // The same --size is used for both clips.
    PictureReader test(o.input, size), reference(o.reference, size);
    QualityMeter meter;
    Picture a, b;
    // Both clips are read on every pass, so a difference in length shows at the first frame only
    // one clip has; n is the number of frame pairs already measured.
    for (int n = 0;; ++n) {
        const bool more_test = test.read(a);
        const bool more_reference = reference.read(b);
        if (!more_test && !more_reference) break;
        // With a 10-frame test clip and a 12-frame reference, at n = 10 only the reference still
        // reads, so the error names the test clip: "ends after 10 frames".
        if (more_test != more_reference)
            throw FileError(more_test ? reference.name() : test.name(),
                            "ends after " + std::to_string(n) + " frames; the other clip goes on");
        try {
            // The reference comes first. The meter's invalid_argument for mismatched pictures is
            // turned into a FileError that names the frame.
            meter.add(b, a);
        } catch (const std::invalid_argument&) {
            throw FileError(test.name(), "frame " + std::to_string(n) +
                                             " differs in size or format from " + reference.name());
        }
    }
    const QualityResult r = meter.result();
    // Reached when both clips are empty.
    if (r.frames == 0) throw FileError(test.name(), "has no frames");
    const char* names[3] = {"y", "cb", "cr"};
    if (o.json) {
        // JSON has no infinity: equal planes give null (json_line).
        JsonDocument psnr, mse;
        for (int p = 0; p < r.planes; ++p) {
            psnr[names[p]] = r.psnr[p];
            mse[names[p]] = r.mse[p];
        }
        psnr["all"] = r.psnr_all;
        mse["all"] = r.mse_all;
        const JsonDocument doc = {{"frames", r.frames}, {"psnr", psnr}, {"mse", mse}};
        std::printf("%s\n", json_line(doc, 3).c_str());
    } else {
        std::printf("frames: %d\n", r.frames);
        for (int p = 0; p < r.planes; ++p)
            std::printf("PSNR %-3s %8s dB\n", names[p], number(r.psnr[p]).c_str());
        std::printf("PSNR all %8s dB\n", number(r.psnr_all).c_str());
    }
    return 0;
}

}  // namespace

// The options live in a shared_ptr held by the run lambda, so they outlive this function; CLI11
// writes into them during parsing, before run is called.
Command add_compare_command(CLI::App& app) {
    auto o = std::make_shared<CompareOptions>();
    CLI::App* cmd = app.add_subcommand(
        "compare", "PSNR of a clip against a reference, per plane and over all samples");
    cmd->add_option("-i,--input", o->input, "The clip to measure (.y4m or .yc48)")->required();
    cmd->add_option("-r,--reference", o->reference, "The reference clip, e.g. the clean one")
        ->required();
    cmd->add_option("--size", o->size, "Frame size WxH of raw YC48 clips");
    cmd->add_flag("--json", o->json, "One JSON object: frames, psnr and mse per plane and all");
    cmd->footer(
        "PSNR in dB of 8-bit code levels (deeper clips are scaled); 'all' is taken from the mean "
        "squared error of every sample of every plane. YC48 clips are measured as the 4:4:4 "
        "8-bit limited-range pictures the default conversion makes of them.");
    return {cmd, [o] { return compare(*o); }};
}

}  // namespace bd::cli
