// run --chroma native: the luma plane through the chain as one path, the
// chroma planes at their own resolution through a chain of their own as the
// other (plane_paths.h), read from the input stream and written back at the
// input's sampling.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/global_motion.h"
#include "analysis/scene_cut.h"
#include "cli/plane_paths.h"
#include "cli/progress.h"
#include "cli/run_steps.h"
#include "host/thread_pool.h"
#include "video/snapshot.h"
#include "video/stream_source.h"
#include "video/yc_convert.h"

namespace bd::cli {

using video::ArgError;
using video::FileError;
using video::Picture;
using video::PictureFormat;
using video::StreamFrameSource;

namespace {

// The input pictures, shared by both paths; with --mark auto the cut
// detector sees every frame as it is read, before a plug-in is called for it.
class PictureStream : public PictureInput {
public:
    using MarkSink = std::function<void(const std::set<int>&)>;
    PictureStream(StreamFrameSource& source, MarkSink set_marks, const RunPlan& plan)
        : source_(source), set_marks_(std::move(set_marks)), marks_(plan.marked) {
        if (plan.auto_mark) detector_.emplace(plan.cuts);
        set_marks_(marks_);
    }
    int frame_count(int at_least_through) override {
        const int count = source_.frame_count(at_least_through);
        if (ahead_) {
            // Frames passed over unread (before --frames) have no picture.
            for (; pushed_ < count; ++pushed_)
                if (const Picture* p = source_.original(pushed_))
                    ahead_->push(pushed_,
                                 analysis::LumaView::of_codes(p->planes[0].data(), p->format.width,
                                                              p->format.height));
        }
        if (detector_) {
            bool found = false;
            for (; scanned_ < count; ++scanned_) {
                video::SourceFrame frame;
                if (const Picture* p = source_.original(scanned_)) {
                    frame.original = *p;
                    frame.has_original = true;
                }
                if (detector_->push(frame)) found = marks_.insert(scanned_).second || found;
            }
            if (found) set_marks_(marks_);
        }
        return count;
    }
    const Picture& picture(int n) override {
        source_.frame(n);  // throws for a frame released or past the end
        const Picture* p = source_.original(n);
        if (p == nullptr) throw host::HostError("frame " + std::to_string(n) + " has no picture");
        return *p;
    }
    std::set<int> cuts() const { return detector_ ? detector_->cuts() : std::set<int>{}; }

    // Measures the camera's motion between the pictures on a thread of its
    // own as they are read (before the first frame is read).
    void measure_motion_ahead() { ahead_.emplace(); }
    bool measures_motion() const override { return ahead_.has_value(); }
    // The frames below n go; the motion thread is done with them first.
    void release_before(int n) {
        if (ahead_) ahead_->forget_before(n);
        source_.keep_from(n);
        source_.release_before(n);
    }
    // Frame n's motion against frame n - 1, both read, with
    // measure_motion_ahead().
    analysis::Motion motion(int n) override { return ahead_->motion(n); }

private:
    StreamFrameSource& source_;
    MarkSink set_marks_;
    std::set<int> marks_;
    std::optional<analysis::SourceCutDetector> detector_;
    int scanned_ = 0;
    // Destroyed before the source, whose pictures it reads.
    std::optional<analysis::MotionAhead> ahead_;
    int pushed_ = 0;
};

// The stages of a loaded chain with the values its sessions hold; the chain
// is then closed, so that its plug-ins can serve the path's chains.
std::vector<PathStage> path_stages(LoadedChain& loaded) {
    host::Chain& chain = *loaded.chain;
    std::vector<PathStage> stages(chain.size());
    for (size_t k = 0; k < chain.size(); ++k) {
        PathStage& s = stages[k];
        s.plugin = loaded.plugins[k].get();
        s.active = chain.active(k);
        const FilterTable& t = s.plugin->table();
        for (int i = 0; i < t.track_count; ++i)
            s.tracks.emplace_back(t.track_names[i], chain.session(k).track(t.track_names[i]));
        for (int i = 0; i < t.check_count; ++i)
            s.checks.emplace_back(t.check_names[i], chain.session(k).check(t.check_names[i]));
    }
    loaded.chain.reset();
    return stages;
}

void print_path_tracks(const RunPlan& plan, Path& path) {
    for (size_t k = 0; k < path.size(); ++k) {
        auto [session, plugin] = path.stage(k);
        const FilterTable& t = plugin->table();
        std::string line;
        for (int i = 0; i < t.track_count; ++i)
            line += std::string(i ? " " : "") + t.track_names[i] + "=" +
                    std::to_string(session->track(t.track_names[i]));
        std::fprintf(stderr, "ycfilter: %s: %s\n", stage_name(plan, k).c_str(),
                     line.empty() ? "no tracks" : line.c_str());
    }
}

}  // namespace

bool takes_native_chroma(const RunPlan& plan, const RunOptions& o, const Clip& clip,
                         bool by_default) {
    if (plan.native_chroma == false) return false;
    const bool asked = plan.native_chroma == true;
    if (!asked && !by_default) return false;
    const video::Y4mHeader* header = clip.reader->y4m_header();
    auto refuse = [&](const std::string& why) {
        if (asked)
            throw FileError(clip.in.name(), why + "; --chroma native needs subsampled chroma");
        return false;
    };
    if (const std::optional<std::string> why = native_chroma_refusal(header)) return refuse(*why);
    const PictureFormat& f = header->format;
    // The output must be Y4M of the input's format: anything else is a
    // conversion of whole YC frames.
    video::OutputFormat out =
        video::parse_output_format(o.io.output_format.empty() ? "y4m" : o.io.output_format);
    std::optional<video::FileKind> kind = out.kind;
    if (!kind && o.io.output != "-") kind = video::kind_from_extension(o.io.output);
    if (kind == video::FileKind::kYc48 || (out.colorspace && (out.colorspace->chroma != f.chroma ||
                                                              out.colorspace->bits != f.bits))) {
        if (asked)
            throw ArgError(
                "--chroma native writes the input's own format; the output asks for another");
        return false;
    }
    if (!plan.order.empty()) return false;  // plan_run refused it when asked
    if (plan.fields_on || (o.fields == "auto" && header->interlaced)) {
        if (asked)
            throw ArgError(
                "--chroma native filters whole frames; the input is interlaced (--fields off)");
        return false;
    }
    return true;
}

RunPlan path_plan(const RunPlan& plan, PlanePath path) {
    RunPlan p = plan;
    const bool chroma = path == PlanePath::kChroma;
    const bool own = chroma && !plan.chroma_chain.empty();
    if (own) p.chain = plan.chroma_chain;
    p.path_label = chroma ? "chroma path: " : "luma path: ";
    auto keep = [&](auto& list) {
        std::erase_if(list, [&](const auto& s) {
            if (s.path == PlanePath::kBoth)
                // A stage number without a path means the luma chain when the
                // chroma path has a chain of its own.
                return own && s.stage.has_value();
            return s.path != path;
        });
    };
    keep(p.tracks);
    keep(p.checks);
    keep(p.presets);
    keep(p.file_values);
    return p;
}

int filter_native(const RunPlan& plan, const RunOptions& o, Clip& clip) {
    // The paths' packed frames are no pictures to follow a camera on: the
    // planes go onto canvases before they are packed.
    RunPlan luma_plan = path_plan(plan, PlanePath::kLuma);
    RunPlan chroma_plan = path_plan(plan, PlanePath::kChroma);
    luma_plan.motion = chroma_plan.motion = false;
    LoadedChain luma_chain = open_chain(luma_plan, o.threads);
    LoadedChain chroma_chain = open_chain(chroma_plan, o.threads, true);

    IoOptions io = o.io;
    io.fields = false;
    open_output(clip, io);
    // After the output, which tells the reader what it keeps for the writer.
    clip.reader->pictures_only(true);

    const PictureFormat format = clip.reader->y4m_header()->format;
    NativePaths paths(format, path_stages(luma_chain), path_stages(chroma_chain), o.threads,
                      plan.unsaved, plan.motion.value_or(false));
    Path& luma = paths.luma();
    Path& chroma = paths.chroma();
    StreamFrameSource source(*clip.reader);
    PictureStream pictures(
        source, [&](const std::set<int>& marks) { paths.set_marked(marks); }, plan);
    // With threads to spare, the motion is measured beside the filtering
    // rather than before each frame's on the thread that reads them.
    if (paths.canvases().on() && host::resolve_threads(o.threads) > 1)
        pictures.measure_motion_ahead();
    paths.read_from(pictures);

    const FrameRange& range = plan.range;
    std::optional<int> total;
    if (auto left = clip.reader->frames_left()) {
        int last = range.last ? std::min(*range.last, *left - 1) : *left - 1;
        total = std::max(0, last - range.first + 1);
    } else if (range.last) {
        total = std::max(0, *range.last - range.first + 1);
    }
    if (plan.snapshot) {
        const int n = plan.snapshot->frame;
        if (n < range.first || (range.last && n > *range.last))
            throw ArgError("--snapshot: frame " + std::to_string(n) + " is outside --frames");
    }
    Progress progress(Progress::mode_for(o.io.quiet, o.progress), total);

    if (plan.auto_mark) {
        // --mark auto's detector starts at frame 0: it sees the frames before
        // the range, each released once it has.
        for (int n = 0; n < range.first && pictures.frame_count(n) > n; ++n)
            pictures.release_before(n);
    } else {
        pictures.release_before(range.first);
    }
    if (range.first > 0 && pictures.frame_count(range.first) <= range.first && !source.error())
        throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
                                            " frames; --frames starts at frame " +
                                            std::to_string(range.first));
    Picture out;
    int written = 0;
    bool snapshot_written = false;
    for (int n = range.first; !range.last || n <= *range.last; ++n) {
        pictures.release_before(n);
        if (pictures.frame_count(n) <= n) break;
        const Picture& in = pictures.picture(n);
        paths.filter(n, in, out);
        if (plan.snapshot && n == plan.snapshot->frame && !snapshot_written) {
            const video::YcConverter whole(format);
            host::Frame before, after;
            whole.to_yc(in, before);
            whole.to_yc(out, after);
            video::write_snapshot(plan.snapshot->path, before, after);
            snapshot_written = true;
        }
        clip.writer->write_picture(out, source.time(n));
        progress.update(++written);
    }
    paths.finish();
    clip.writer->finish();
    progress.finish();
    if (source.error()) std::rethrow_exception(source.error());
    if (plan.snapshot && !snapshot_written)
        throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
                                            " frames; --snapshot asks for frame " +
                                            std::to_string(plan.snapshot->frame));
    clip.out->commit();
    if (!o.io.quiet) {
        if (!plan.auto_chain && !plan.auto_preset) {
            print_path_tracks(luma_plan, luma);
            print_path_tracks(chroma_plan, chroma);
        }
        print_summary(written, progress.seconds(),
                      std::chrono::duration<double>(paths.in_filter()).count());
        if (plan.auto_mark) {
            std::string cuts;
            for (int c : pictures.cuts()) cuts += (cuts.empty() ? "" : ",") + std::to_string(c);
            std::fprintf(stderr, "ycfilter: scene cuts marked: %s\n",
                         cuts.empty() ? "none" : cuts.c_str());
        }
    }
    return 0;
}

}  // namespace bd::cli
