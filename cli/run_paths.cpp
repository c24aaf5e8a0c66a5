// run --chroma native: the luma plane through the chain as one path, the
// chroma planes at their own resolution through a chain of their own as the
// other, each packed into YC frames (video/plane_pack.h) and written back at
// the input's sampling, with no resampling.
//
// The luma path carries its plane in all three channels, so the plug-ins'
// treatment of cb and cr must equal that of y for the same rows:
// - temporal plug-ins: the same arithmetic for every channel but the
//   strengths, so the luma path runs them with chroma_str1/2 set to
//   luma_str1/2, and any offset cancels in their differences;
// - Loamwick scales y by y >> 4 and chroma by (v + 8) >> 4 for v > 0, so a
//   channel value v = y - 8 gives y >> 4 for every y above 8 (the bottom
//   eighth of a code step above black differs by one step);
// - Nettlecombe and Nettlecombe_light scale y by y >> 3 but chroma by v >> 2,
//   so the channel holds v = y >> 1, and v >> 2 = y >> 3.
// The luma path runs each stage as a chain of its own and restripes the
// plane in between (RestripedSource), under the next stage's maps. The
// chroma path puts Cb and Cr into the channels made for them, needs no map
// and runs its chain as it is.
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
#include "cli/progress.h"
#include "cli/run_steps.h"
#include "host/motion_canvas.h"
#include "host/thread_pool.h"
#include "video/plane_pack.h"
#include "video/snapshot.h"
#include "video/stream_source.h"
#include "video/yc_convert.h"

namespace bd::cli {

using video::ArgError;
using video::ChannelMap;
using video::ChannelMaps;
using video::ChromaLayout;
using video::FileError;
using video::Picture;
using video::PictureFormat;
using video::PlaneConverter;
using video::StreamFrameSource;
using video::StripLayout;
using video::YcPlane;

namespace {

// The channel maps under which a plug-in filters luma in cb and cr as it
// does in y (see above).
ChannelMaps luma_maps(const FilterTable& table) {
    const std::string name = table.display_name;
    const ChannelMap carried =
        name.rfind("Nettlecombe", 0) == 0 ? ChannelMap{1, 0} : ChannelMap{0, 8};
    return {ChannelMap{}, carried, carried};
}

// The input pictures, shared by both paths; with --mark auto the cut
// detector sees every frame as it is read, before a plug-in is called for it.
class PictureStream {
public:
    using MarkSink = std::function<void(const std::set<int>&)>;
    PictureStream(StreamFrameSource& source, MarkSink set_marks, const RunPlan& plan)
        : source_(source), set_marks_(std::move(set_marks)), marks_(plan.marked) {
        if (plan.auto_mark) detector_.emplace(plan.cuts);
        set_marks_(marks_);
    }
    int frame_count(int at_least_through) {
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
    const Picture& picture(int n) {
        source_.frame(n);  // throws for a frame released or past the end
        const Picture* p = source_.original(n);
        if (p == nullptr) throw host::HostError("frame " + std::to_string(n) + " has no picture");
        return *p;
    }
    std::set<int> cuts() const { return detector_ ? detector_->cuts() : std::set<int>{}; }

    // Measures the camera's motion between the pictures on a thread of its
    // own as they are read (before the first frame is read).
    void measure_motion_ahead() { ahead_.emplace(); }
    bool measures_motion() const { return ahead_.has_value(); }
    // The frames below n go; the motion thread is done with them first.
    void release_before(int n) {
        if (ahead_) ahead_->forget_before(n);
        source_.keep_from(n);
        source_.release_before(n);
    }
    // Frame n's motion against frame n - 1, both read, with
    // measure_motion_ahead().
    analysis::Motion motion(int n) { return ahead_->motion(n); }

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

// With --motion auto, each path's planes on a canvas that follows the
// camera (host/motion_canvas.h): the motion measured on the pictures' luma
// codes, in order, by the thread that reads them (both paths' first stages
// run there); the chroma canvas moves by the luma's motion over the
// subsampling, rounded on its own grid. Off, planes pass as they are.
class PlaneCanvases {
public:
    PlaneCanvases(const PictureFormat& format, bool on)
        : on_(on),
          sub_x_(format.chroma_width() < format.width ? 2 : 1),
          sub_y_(format.chroma_height() < format.height ? 2 : 1) {}
    bool on() const { return on_; }
    int margin() const { return on_ ? host::kCanvasMargin : 0; }
    void read_from(PictureStream& pictures) { pictures_ = &pictures; }
    void set_marks(const std::set<int>& marks) { marks_ = marks; }

    // Plane `in` of frame n onto `canvas` (its size plus the margin).
    void place(int n, bool chroma, const YcPlane& in, YcPlane& canvas) {
        const host::Placement p = placement(n, chroma, in.width + margin(), in.height + margin());
        canvas.resize(in.width + margin(), in.height + margin());
        host::place_on_canvas(in.samples.data(), in.width, in.height, canvas.samples.data(),
                              canvas.width, canvas.height, p);
    }
    // Frame n's plane cut out of `canvas`.
    void cut(int n, bool chroma, const YcPlane& canvas, YcPlane& out) {
        const host::Placement p = placement(n, chroma, canvas.width, canvas.height);
        out.resize(canvas.width - margin(), canvas.height - margin());
        host::cut_from_canvas(canvas.samples.data(), canvas.width, canvas.height, p,
                              out.samples.data(), out.width, out.height);
    }

private:
    // Frames further ahead than this start a sequence of their own.
    static constexpr int kLongestGap = 64;

    host::Placement placement(int n, bool chroma, int width, int height) {
        auto it = paths_.find(n);
        if (it == paths_.end()) {
            track_through(n);
            it = paths_.find(n);
        }
        return chroma ? it->second.placement(width, height, sub_x_, sub_y_)
                      : it->second.placement(width, height);
    }

    void track_through(int n) {
        if (next_ < 0 || n < next_ || n > next_ + kLongestGap) {
            paths_.clear();
            next_ = n;
            fresh_ = true;
        }
        for (; next_ <= n; ++next_) {
            const bool restart = fresh_ || marks_.count(next_) != 0;
            fresh_ = false;
            analysis::Motion m;
            if (pictures_->measures_motion()) {
                // A restart takes no motion; any other frame follows the one
                // before, both read, which the thread ahead has measured.
                if (!restart) m = pictures_->motion(next_);
            } else {
                const Picture& p = pictures_->picture(next_);
                if (restart) tracker_.restart();
                m = tracker_.push(analysis::LumaView::of_codes(p.planes[0].data(), p.format.width,
                                                               p.format.height));
            }
            path_.advance({m.dx, m.dy, m.confidence >= analysis::GlobalMotion::kReliable}, restart);
            paths_[next_] = path_;
        }
        // Frames well behind will not be asked for again.
        while (!paths_.empty() && paths_.begin()->first < next_ - 2 * kLongestGap)
            paths_.erase(paths_.begin());
    }

    bool on_;
    int sub_x_, sub_y_;
    PictureStream* pictures_ = nullptr;
    std::set<int> marks_;
    analysis::GlobalMotion tracker_;
    host::CanvasPath path_;
    std::map<int, host::CanvasPath> paths_;  // each frame's point on the path
    int next_ = -1;
    bool fresh_ = true;
};

// Frames made on demand and kept until released, since a temporal stage
// asks for the frames after n before n itself; with each, for a luma path,
// the plane it carries.
class MadeFrames : public host::FrameSource {
public:
    MadeFrames(int width, int height) : width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    const host::Frame& frame(int n) override { return made(n).frame; }
    const YcPlane& plane(int n) { return made(n).plane; }
    void release_before(int n) override {
        while (!made_.empty() && made_.begin()->first < n) {
            spare_.push_back(std::move(made_.begin()->second));
            made_.erase(made_.begin());
        }
    }

protected:
    struct Made {
        host::Frame frame;
        YcPlane plane;
    };
    virtual void make(int n, Made& out) = 0;

private:
    Made& made(int n) {
        auto it = made_.find(n);
        if (it == made_.end()) {
            Made m;
            if (!spare_.empty()) {
                m = std::move(spare_.back());
                spare_.pop_back();
            }
            make(n, m);
            it = made_.emplace(n, std::move(m)).first;
        }
        return it->second;
    }
    int width_, height_;
    std::map<int, Made> made_;
    std::vector<Made> spare_;
};

// A path's input: its planes of each picture, packed.
class PackedSource : public MadeFrames {
public:
    PackedSource(PictureStream& pictures, const PlaneConverter& convert, PlaneCanvases& canvases,
                 bool luma, const StripLayout& layout, const ChannelMaps& maps, int width,
                 int height)
        : MadeFrames(width, height),
          pictures_(pictures),
          canvases_(canvases),
          convert_(convert),
          luma_(luma),
          layout_(layout),
          maps_(maps) {}
    int frame_count(int at_least_through) override {
        return pictures_.frame_count(at_least_through);
    }

protected:
    void make(int n, Made& out) override {
        const Picture& p = pictures_.picture(n);
        if (luma_) {
            if (canvases_.on()) {
                convert_.to_yc(p, 0, plane_);
                canvases_.place(n, false, plane_, out.plane);
            } else {
                convert_.to_yc(p, 0, out.plane);
            }
            video::pack_strips(out.plane, layout_, maps_, out.frame);
        } else {
            convert_.to_yc(p, 1, cb_);
            convert_.to_yc(p, 2, cr_);
            if (canvases_.on()) {
                canvases_.place(n, true, cb_, cb_canvas_);
                canvases_.place(n, true, cr_, cr_canvas_);
                video::pack_chroma(cb_canvas_, cr_canvas_, out.frame);
            } else {
                video::pack_chroma(cb_, cr_, out.frame);
            }
        }
    }

private:
    PictureStream& pictures_;
    PlaneCanvases& canvases_;
    const PlaneConverter& convert_;
    bool luma_;
    StripLayout layout_;
    ChannelMaps maps_;
    YcPlane plane_, cb_, cr_, cb_canvas_, cr_canvas_;
};

// A luma stage's output as the next stage's input: unpacked, each row from
// the strip that owns it, and packed again, so that every strip's margins
// hold what the stage made of those rows as their owner, as a run of the
// stages through pipes has them, and under the next stage's channel maps.
class RestripedSource : public MadeFrames {
public:
    RestripedSource(MadeFrames& upstream, host::Chain& chain, const StripLayout& layout,
                    const ChannelMaps& from, const ChannelMaps& to)
        : MadeFrames(upstream.width(), upstream.height()),
          upstream_(upstream),
          chain_(chain),
          layout_(layout),
          from_(from),
          to_(to) {}
    int frame_count(int at_least_through) override {
        return upstream_.frame_count(at_least_through);
    }

protected:
    void make(int n, Made& out) override {
        // The stage's input plane first: the chain may release its frame.
        input_ = upstream_.plane(n);
        chain_.process(n, filtered_);
        video::unpack_strips(filtered_, layout_, from_, &input_, out.plane);
        video::pack_strips(out.plane, layout_, to_, out.frame);
    }

private:
    MadeFrames& upstream_;
    host::Chain& chain_;
    StripLayout layout_;
    ChannelMaps from_, to_;
    host::Frame filtered_;
    YcPlane input_;
};

// One path: the chroma path's chain as it is; the luma path's as one chain
// per stage, restriped in between.
class Path {
public:
    Path(LoadedChain loaded, const RunPlan& plan, bool luma, int threads)
        : loaded_(std::move(loaded)), luma_(luma) {
        host::Chain& whole = *loaded_.chain;
        if (!luma_ || whole.size() == 1) {
            chains_.push_back(&whole);
            maps_.push_back(luma_ ? luma_maps(whole.plugin(0).table()) : ChannelMaps{});
            if (luma_) same_luma_strengths(whole, 0);
            return;
        }
        // The stages' values, then the whole chain closed before its
        // plug-ins serve a chain each.
        std::vector<std::vector<std::pair<std::string, int>>> tracks(whole.size()),
            checks(whole.size());
        for (size_t k = 0; k < whole.size(); ++k) {
            const FilterTable& t = whole.plugin(k).table();
            for (int i = 0; i < t.track_count; ++i)
                tracks[k].emplace_back(t.track_names[i], whole.session(k).track(t.track_names[i]));
            for (int i = 0; i < t.check_count; ++i)
                checks[k].emplace_back(t.check_names[i], whole.session(k).check(t.check_names[i]));
        }
        const size_t stages = whole.size();
        loaded_.chain.reset();
        for (size_t k = 0; k < stages; ++k) {
            owned_.push_back(std::make_unique<host::Chain>(
                std::vector<host::Chain::Stage>{
                    {loaded_.plugins[k].get(), host::FrameRanges(plan.chain[k].ranges)}},
                threads));
            host::Chain& c = *owned_.back();
            for (const auto& [name, v] : tracks[k]) c.session(0).set_track(name, v);
            for (const auto& [name, v] : checks[k]) c.session(0).set_check(name, v);
            same_luma_strengths(c, 0);
            c.set_unsaved(plan.unsaved);
            chains_.push_back(&c);
            maps_.push_back(luma_maps(c.plugin(0).table()));
        }
    }

    const ChannelMaps& input_maps() const { return maps_.front(); }
    const ChannelMaps& output_maps() const { return maps_.back(); }
    void set_marked(const std::set<int>& marks) {
        for (host::Chain* c : chains_) c->set_marked(marks);
    }

    // Connects the chains to the path's input; returns the last chain's.
    MadeFrames& set_source(MadeFrames& input, const StripLayout& layout) {
        MadeFrames* source = &input;
        for (size_t i = 0; i < chains_.size(); ++i) {
            chains_[i]->set_source(*source);
            if (i + 1 < chains_.size()) {
                links_.push_back(std::make_unique<RestripedSource>(*source, *chains_[i], layout,
                                                                   maps_[i], maps_[i + 1]));
                source = links_.back().get();
            }
        }
        return *source;
    }
    void process(int n, host::Frame& out) { chains_.back()->process(n, out); }
    void finish() {
        for (host::Chain* c : chains_) c->finish();
    }
    std::chrono::nanoseconds in_filter() const {
        std::chrono::nanoseconds t{0};
        for (host::Chain* c : chains_) t += c->stats().in_filter;
        return t;
    }
    // Stage k's session and plug-in.
    std::pair<host::Session*, const host::Plugin*> stage(size_t k) {
        for (host::Chain* c : chains_) {
            if (k < c->size()) return {&c->session(k), &c->plugin(k)};
            k -= c->size();
        }
        return {nullptr, nullptr};
    }
    size_t size() const {
        size_t n = 0;
        for (host::Chain* c : chains_) n += c->size();
        return n;
    }
    bool has_temporal() {
        for (size_t k = 0; k < size(); ++k)
            if ((stage(k).second->table().flags & kFlagTemporal) != 0) return true;
        return false;
    }

private:
    // cb and cr carry luma: the temporal plug-ins filter them with the luma
    // strengths.
    static void same_luma_strengths(host::Chain& c, size_t from) {
        for (size_t k = from; k < c.size(); ++k) {
            const host::Plugin& p = c.plugin(k);
            for (const char* pair : {"str1", "str2"}) {
                const std::string l = std::string("luma_") + pair,
                                  ch = std::string("chroma_") + pair;
                if (p.track_index(l) >= 0 && p.track_index(ch) >= 0)
                    c.session(k).set_track(ch, c.session(k).track(l));
            }
        }
    }

    LoadedChain loaded_;
    bool luma_;
    std::vector<ChannelMaps> maps_;  // per chain
    std::vector<std::unique_ptr<host::Chain>> owned_;
    std::vector<host::Chain*> chains_;
    std::vector<std::unique_ptr<RestripedSource>> links_;
};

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

bool subsampled(ChromaLayout c) { return c == ChromaLayout::k420 || c == ChromaLayout::k422; }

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
    if (header == nullptr) return refuse("is YC48, whose frames carry chroma at every pixel");
    const PictureFormat& f = header->format;
    if (f.chroma == ChromaLayout::k444) return refuse("is 4:4:4");
    if (f.chroma == ChromaLayout::kMono) return refuse("has no chroma");
    if (!subsampled(f.chroma)) return refuse("has a chroma layout of its own");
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
    Path luma(open_chain(luma_plan, o.threads), luma_plan, true, o.threads);
    Path chroma(open_chain(chroma_plan, o.threads, true), chroma_plan, false, o.threads);

    IoOptions io = o.io;
    io.fields = false;
    open_output(clip, io);
    // After the output, which tells the reader what it keeps for the writer.
    clip.reader->pictures_only(true);

    const PictureFormat format = clip.reader->y4m_header()->format;
    const PlaneConverter convert(format);
    PlaneCanvases canvases(
        format, plan.motion.value_or(false) && (luma.has_temporal() || chroma.has_temporal()));
    const int margin = canvases.margin();
    StripLayout layout = StripLayout::make(format.height + margin, video::kStripMargin);
    StreamFrameSource source(*clip.reader);
    PictureStream pictures(
        source,
        [&](const std::set<int>& marks) {
            luma.set_marked(marks);
            chroma.set_marked(marks);
            canvases.set_marks(marks);
        },
        plan);
    canvases.read_from(pictures);
    // With threads to spare, the motion is measured beside the filtering
    // rather than before each frame's on the thread that reads them.
    if (canvases.on() && host::resolve_threads(o.threads) > 1) pictures.measure_motion_ahead();
    PackedSource luma_in(pictures, convert, canvases, true, layout, luma.input_maps(),
                         format.width + margin, layout.frame_height);
    PackedSource chroma_in(pictures, convert, canvases, false, layout, {},
                           format.chroma_width() + margin, format.chroma_height() + margin);
    MadeFrames& luma_last = luma.set_source(luma_in, layout);
    chroma.set_source(chroma_in, layout);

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

    if (!plan.auto_mark) {
        pictures.release_before(range.first);
    }
    if (range.first > 0 && source.frame_count(range.first) <= range.first && !source.error())
        throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
                                            " frames; --frames starts at frame " +
                                            std::to_string(range.first));
    host::Frame luma_out, chroma_out;
    YcPlane planes[3], luma_input, on_canvas[3];
    Picture out;
    int written = 0;
    bool snapshot_written = false;
    for (int n = range.first; !range.last || n <= *range.last; ++n) {
        pictures.release_before(n);
        if (pictures.frame_count(n) <= n) break;
        // The last luma stage's input plane first: its chain may release it.
        luma_input = luma_last.plane(n);
        luma.process(n, luma_out);
        chroma.process(n, chroma_out);
        const Picture& in = pictures.picture(n);
        if (canvases.on()) {
            video::unpack_strips(luma_out, layout, luma.output_maps(), &luma_input, on_canvas[0]);
            video::unpack_chroma(chroma_out, on_canvas[1], on_canvas[2]);
            for (int p = 0; p < 3; ++p) canvases.cut(n, p > 0, on_canvas[p], planes[p]);
        } else {
            video::unpack_strips(luma_out, layout, luma.output_maps(), &luma_input, planes[0]);
            video::unpack_chroma(chroma_out, planes[1], planes[2]);
        }
        if (out.format != format) out.allocate(format);
        for (int p = 0; p < 3; ++p) convert.from_yc(planes[p], p, out, &in);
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
    luma.finish();
    chroma.finish();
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
                      std::chrono::duration<double>(luma.in_filter() + chroma.in_filter()).count());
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
