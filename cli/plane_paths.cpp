/*
 * Filters a subsampled picture's luma and chroma at their own resolutions through two paths.
 * Packed turns each picture's planes into YC frames, each path's chains filter them, and
 * NativePaths::filter unpacks the results and converts them back into the input's format.
 * MadeFrames makes frames on demand, keyed by frame number, and recycles released ones through a
 * spare list. Each luma stage is a chain of its own, joined to the next by a Restriped source that
 * repacks the stage's output under the next stage's channel maps. When on, PlaneCanvases puts each
 * plane on a larger canvas that follows the camera's path, tracked frame by frame in increasing
 * order.
 */
#include "cli/plane_paths.h"

#include <string>

namespace bd::cli {

using video::ChannelMap;
using video::ChannelMaps;
using video::Picture;
using video::PictureFormat;
using video::PlaneConverter;
using video::StripLayout;
using video::YcPlane;

namespace {

// The channel maps under which a plug-in filters luma in cb and cr as it
// does in y (see plane_paths.h).
ChannelMaps luma_maps(const FilterTable& table) {
    // The prefix test matches both Nettlecombe and Nettlecombe_light; every other plug-in, the
    // temporal ones and Loamwick included, gets the second map.
    const std::string name = table.display_name;
    const ChannelMap carried =
        name.rfind("Nettlecombe", 0) == 0 ? ChannelMap{1, 0} : ChannelMap{0, 8};
    // y keeps the default map, and cb and cr share the carried map, so all three channels hold the
    // same plane.
    return {ChannelMap{}, carried, carried};
}

// cb and cr carry luma: the temporal plug-ins filter them with the luma
// strengths.
void same_luma_strengths(host::Chain& c) {
    // The copy happens only when the plug-in has both the luma and the chroma track of a pair
    // (track_index is below zero for a missing one); other plug-ins are left as they are.
    for (size_t k = 0; k < c.size(); ++k) {
        const host::Plugin& p = c.plugin(k);
        for (const char* pair : {"str1", "str2"}) {
            const std::string l = std::string("luma_") + pair, ch = std::string("chroma_") + pair;
            if (p.track_index(l) >= 0 && p.track_index(ch) >= 0)
                c.session(k).set_track(ch, c.session(k).track(l));
        }
    }
}

}  // namespace

// A null header stands for YC48. Only 4:2:0 and 4:2:2 are accepted; every other layout returns its
// reason.
std::optional<std::string> native_chroma_refusal(const video::Y4mHeader* header) {
    if (header == nullptr) return "is YC48, whose frames carry chroma at every pixel";
    switch (header->format.chroma) {
        case video::ChromaLayout::k420:
        case video::ChromaLayout::k422:
            return std::nullopt;
        case video::ChromaLayout::k444:
            return "is 4:4:4";
        case video::ChromaLayout::kMono:
            return "has no chroma";
        default:
            return "has a chroma layout of its own";
    }
}

// Each factor is only 1 or 2, and any narrower chroma counts as 2. For example, 4:2:2 chroma of
// half width and full height gives 2 and 1.
PlaneCanvases::PlaneCanvases(const PictureFormat& format, bool on)
    : on_(on),
      sub_x_(format.chroma_width() < format.width ? 2 : 1),
      sub_y_(format.chroma_height() < format.height ? 2 : 1) {}

// The canvas is the plane plus the margin on each axis; resizing it before placing lets
// place_on_canvas write into a buffer of exactly that size.
void PlaneCanvases::place(int n, bool chroma, const YcPlane& in, YcPlane& canvas) {
    const host::Placement p = placement(n, chroma, in.width + margin(), in.height + margin());
    canvas.resize(in.width + margin(), in.height + margin());
    host::place_on_canvas(in.samples.data(), in.width, in.height, canvas.samples.data(),
                          canvas.width, canvas.height, p);
}

// This is the reverse of place: the placement comes from the canvas size, which equals in plus the
// margin, so frame n is cut at the spot where it was placed.
void PlaneCanvases::cut(int n, bool chroma, const YcPlane& canvas, YcPlane& out) {
    const host::Placement p = placement(n, chroma, canvas.width, canvas.height);
    out.resize(canvas.width - margin(), canvas.height - margin());
    host::cut_from_canvas(canvas.samples.data(), canvas.width, canvas.height, p, out.samples.data(),
                          out.width, out.height);
}

// A frame's path point is tracked lazily, the first time either plane of that frame asks for it.
// Chroma gets the same point, scaled by the subsampling factors.
host::Placement PlaneCanvases::placement(int n, bool chroma, int width, int height) {
    auto it = paths_.find(n);
    if (it == paths_.end()) {
        track_through(n);
        it = paths_.find(n);
    }
    return chroma ? it->second.placement(width, height, sub_x_, sub_y_)
                  : it->second.placement(width, height);
}

void PlaneCanvases::track_through(int n) {
    // A new sequence starts on the first call, on a frame behind next_ that is no longer kept, or
    // on a jump past kLongestGap. For example, with next_ = 10, frame 80 is more than 74 and
    // restarts at 80, without tracking frames 10 to 79.
    if (next_ < 0 || n < next_ || n > next_ + kLongestGap) {
        paths_.clear();
        next_ = n;
        fresh_ = true;
    }
    for (; next_ <= n; ++next_) {
        // A fresh sequence or a marked frame, such as a scene cut, restarts the path and takes no
        // motion.
        const bool restart = fresh_ || marks_.count(next_) != 0;
        fresh_ = false;
        analysis::Motion m;
        // With motion measured ahead, tracker_ is left unused, and a restart keeps the default
        // Motion.
        if (pictures_->measures_motion()) {
            // A restart takes no motion; any other frame follows the one
            // before, both read, which the thread ahead has measured.
            if (!restart) m = pictures_->motion(next_);
        } else {
            const Picture& p = pictures_->picture(next_);
            if (restart) tracker_.restart();
            m = tracker_.push(
                analysis::LumaView::of_codes(p.planes[0].data(), p.format.width, p.format.height));
        }
        // Motion below the kReliable confidence is still passed on, flagged as unreliable, for the
        // path to weigh.
        path_.advance({m.dx, m.dy, m.confidence >= analysis::GlobalMotion::kReliable}, restart);
        // Each frame's point is stored, so both planes and repeated asks for the same frame get
        // the same placement.
        paths_[next_] = path_;
    }
    // Frames well behind will not be asked for again.
    while (!paths_.empty() && paths_.begin()->first < next_ - 2 * kLongestGap)
        paths_.erase(paths_.begin());
}

// made_ is ordered by frame number, so its first entry is always the oldest. Released frames keep
// their buffers in spare_ for the next make.
void MadeFrames::release_before(int n) {
    while (!made_.empty() && made_.begin()->first < n) {
        spare_.push_back(std::move(made_.begin()->second));
        made_.erase(made_.begin());
    }
}

// A frame not in made_, including one already released, is made anew, into a spare's buffers when
// one exists.
MadeFrames::Made& MadeFrames::made(int n) {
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

// A luma stage's output as the next stage's input: unpacked, each row from
// the strip that owns it, and packed again, so that every strip's margins
// hold what the stage made of those rows as their owner, as a run of the
// stages through pipes has them, and under the next stage's channel maps.
class Path::Restriped : public MadeFrames {
public:
    Restriped(MadeFrames& upstream, host::Chain& chain, const StripLayout& layout,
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
    // The input plane is copied before process, since processing may release upstream frames and
    // the plane with them. The output is unpacked under this chain's maps and packed under the
    // next chain's.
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

// Sessions are indexed from zero within each chain, hence k - from. maps_ gets one entry per
// chain.
Path::Path(const std::vector<PathStage>& stages, bool luma, int threads,
           const std::set<int>& unsaved)
    : luma_(luma) {
    auto add_chain = [&](size_t from, size_t to) {
        std::vector<host::Chain::Stage> chain;
        for (size_t k = from; k < to; ++k) chain.push_back({stages[k].plugin, stages[k].active});
        chains_.push_back(std::make_unique<host::Chain>(chain, threads));
        host::Chain& c = *chains_.back();
        for (size_t k = from; k < to; ++k) {
            for (const auto& [name, v] : stages[k].tracks) c.session(k - from).set_track(name, v);
            for (const auto& [name, v] : stages[k].checks) c.session(k - from).set_check(name, v);
        }
        c.set_unsaved(unsaved);
        // A luma chain holds one stage, so its first plug-in's table picks its maps.
        if (luma_) {
            same_luma_strengths(c);
            maps_.push_back(luma_maps(c.plugin(0).table()));
        } else {
            maps_.push_back(ChannelMaps{});
        }
    };
    if (!luma_) {
        add_chain(0, stages.size());
        return;
    }
    // N luma stages give N chains of one stage each.
    for (size_t k = 0; k < stages.size(); ++k) add_chain(k, k + 1);
}

Path::~Path() = default;

void Path::set_marked(const std::set<int>& marks) {
    for (auto& c : chains_) c->set_marked(marks);
}

// Chain i reads `source`, and link i wraps that source and chain i for chain i + 1. With three
// chains there are two links, and the second is returned; NativePaths keeps it as the last chain's
// input.
MadeFrames& Path::set_source(MadeFrames& input, const StripLayout& layout) {
    MadeFrames* source = &input;
    for (size_t i = 0; i < chains_.size(); ++i) {
        chains_[i]->set_source(*source);
        if (i + 1 < chains_.size()) {
            links_.push_back(
                std::make_unique<Restriped>(*source, *chains_[i], layout, maps_[i], maps_[i + 1]));
            source = links_.back().get();
        }
    }
    return *source;
}

void Path::finish() {
    for (auto& c : chains_) c->finish();
}

std::chrono::nanoseconds Path::in_filter() const {
    std::chrono::nanoseconds t{0};
    for (const auto& c : chains_) t += c->stats().in_filter;
    return t;
}

// k counts stages across the chains: with chains of sizes 1, 1, 1, k = 2 is the third chain's
// session 0. An index past the end gives two nulls.
std::pair<host::Session*, const host::Plugin*> Path::stage(size_t k) {
    for (auto& c : chains_) {
        if (k < c->size()) return {&c->session(k), &c->plugin(k)};
        k -= c->size();
    }
    return {nullptr, nullptr};
}

size_t Path::size() const {
    size_t n = 0;
    for (const auto& c : chains_) n += c->size();
    return n;
}

bool Path::has_temporal() {
    for (size_t k = 0; k < size(); ++k)
        if ((stage(k).second->table().flags & kFlagTemporal) != 0) return true;
    return false;
}

// A path's input: its planes of each picture, packed.
class NativePaths::Packed : public MadeFrames {
public:
    Packed(PictureInput& pictures, const PlaneConverter& convert, PlaneCanvases& canvases,
           bool luma, const StripLayout& layout, const ChannelMaps& maps, int width, int height)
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
    // Only the luma frame is made in strips under the maps, and only it keeps its plane in
    // out.plane; cb and cr are packed together, and the chroma frame's plane stays empty.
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
    PictureInput& pictures_;
    PlaneCanvases& canvases_;
    const PlaneConverter& convert_;
    bool luma_;
    StripLayout layout_;
    ChannelMaps maps_;
    YcPlane plane_, cb_, cr_, cb_canvas_, cr_canvas_;
};

// Members initialise in declaration order: canvases_ needs both paths' has_temporal, and layout_
// needs canvases_.margin(), so the header's order must keep luma_, chroma_, canvases_, layout_ in
// that sequence.
NativePaths::NativePaths(const PictureFormat& format, const std::vector<PathStage>& luma,
                         const std::vector<PathStage>& chroma, int threads,
                         const std::set<int>& unsaved, bool motion)
    : format_(format),
      luma_(luma, true, threads, unsaved),
      chroma_(chroma, false, threads, unsaved),
      convert_(format),
      canvases_(format, motion && (luma_.has_temporal() || chroma_.has_temporal())),
      layout_(StripLayout::make(format.height + canvases_.margin(), video::kStripMargin)) {}

NativePaths::~NativePaths() = default;

void NativePaths::read_from(PictureInput& pictures) {
    canvases_.read_from(pictures);
    const int margin = canvases_.margin();
    // The luma frame is as tall as the strip layout, margins included; the chroma frame is its
    // planes' size plus the canvas margin.
    luma_in_ =
        std::make_unique<Packed>(pictures, convert_, canvases_, true, layout_, luma_.input_maps(),
                                 format_.width + margin, layout_.frame_height);
    chroma_in_ =
        std::make_unique<Packed>(pictures, convert_, canvases_, false, layout_, ChannelMaps{},
                                 format_.chroma_width() + margin, format_.chroma_height() + margin);
    luma_last_ = &luma_.set_source(*luma_in_, layout_);
    chroma_.set_source(*chroma_in_, layout_);
}

// The marks restart the canvas path too, so a cut resets the camera tracking along with the
// temporal histories.
void NativePaths::set_marked(const std::set<int>& marks) {
    luma_.set_marked(marks);
    chroma_.set_marked(marks);
    canvases_.set_marks(marks);
}

void NativePaths::filter(int n, const Picture& in, Picture& out) {
    // The last luma stage's input plane first: its chain may release it.
    luma_input_ = luma_last_->plane(n);
    luma_.process(n, luma_out_);
    chroma_.process(n, chroma_out_);
    if (canvases_.on()) {
        video::unpack_strips(luma_out_, layout_, luma_.output_maps(), &luma_input_, on_canvas_[0]);
        video::unpack_chroma(chroma_out_, on_canvas_[1], on_canvas_[2]);
        for (int p = 0; p < 3; ++p) canvases_.cut(n, p > 0, on_canvas_[p], planes_[p]);
    } else {
        video::unpack_strips(luma_out_, layout_, luma_.output_maps(), &luma_input_, planes_[0]);
        video::unpack_chroma(chroma_out_, planes_[1], planes_[2]);
    }
    // out is reallocated only when its format differs, so a reused picture keeps its buffers.
    if (out.format != format_) out.allocate(format_);
    for (int p = 0; p < 3; ++p) convert_.from_yc(planes_[p], p, out, &in);
}

// The chains advance as in filter, which keeps temporal histories and the frame order intact, but
// nothing is unpacked or converted.
void NativePaths::pass(int n) {
    luma_.process(n, luma_out_);
    chroma_.process(n, chroma_out_);
}

void NativePaths::finish() {
    luma_.finish();
    chroma_.finish();
}

}  // namespace bd::cli
