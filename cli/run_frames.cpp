#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/noise_estimate.h"
#include "cli/plugin_paths.h"
#include "cli/progress.h"
#include "cli/run_steps.h"
#include "host/frame_lanes.h"
#include "host/thread_pool.h"
#include "video/fields.h"
#include "video/snapshot.h"
#include "video/stream_source.h"
#include "video/yc_convert.h"

namespace bd::cli {

using analysis::AutoMarkSource;
using video::ArgError;
using video::FieldSource;
using video::FileError;
using video::SnapshotRequest;
using video::StreamFrameSource;
using video::weave_field;
using video::write_snapshot;

namespace {

// A snapshot of a frame the run does not filter is refused before the first
// frame: one outside --frames or --order, or past the end of a file.
void check_snapshot(const SnapshotRequest& snapshot, const RunPlan& plan, Clip& clip) {
    const int n = snapshot.frame;
    const std::string what = "--snapshot: frame " + std::to_string(n);
    if (!plan.order.empty()) {
        if (std::find(plan.order.begin(), plan.order.end(), n) == plan.order.end())
            throw ArgError(what + " is not in the --order list");
        return;
    }
    if (n < plan.range.first || (plan.range.last && n > *plan.range.last))
        throw ArgError(what + " is outside --frames");
    if (std::optional<int> frames = clip.reader->frames_left(); frames && n >= *frames)
        throw FileError(clip.in.name(), "has " + std::to_string(*frames) +
                                            " frames; --snapshot asks for frame " +
                                            std::to_string(n));
}

// One line per stage with the track values it ran with, after presets, a
// preset file and --set: what a log needs to redo the run.
void print_applied_tracks(const RunPlan& plan, host::Chain& chain) {
    for (size_t k = 0; k < chain.size(); ++k) {
        const FilterTable& t = chain.plugin(k).table();
        std::string line;
        for (int i = 0; i < t.track_count; ++i)
            line += std::string(i ? " " : "") + t.track_names[i] + "=" +
                    std::to_string(chain.session(k).track(t.track_names[i]));
        std::fprintf(stderr, "ycfilter: %s: %s\n", stage_name(plan, k).c_str(),
                     line.empty() ? "no tracks" : line.c_str());
    }
}

// Options that are legal but most likely not what was meant.
void warn_about_options(const RunPlan& plan, const RunOptions& o, host::Chain& chain) {
    if (o.io.quiet) return;
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware > 0 && static_cast<unsigned>(o.threads) > hardware)
        std::fprintf(stderr,
                     "ycfilter: warning: --threads %d exceeds the %u hardware threads; the "
                     "extra threads only add overhead\n",
                     o.threads, hardware);
    // run auto marks its scenes for the chain it chooses, whatever that is.
    if (plan.auto_mark && !plan.auto_chain) {
        bool temporal = false;
        for (size_t k = 0; k < chain.size(); ++k)
            temporal |= (chain.plugin(k).table().flags & kFlagTemporal) != 0;
        if (!temporal)
            std::fprintf(stderr,
                         "ycfilter: warning: --mark auto: no stage keeps a history (a temporal "
                         "plug-in), so the cuts marked change nothing\n");
    }
}

// Whole frames on lanes, one per thread (host/frame_lanes.h), where every
// stage keeps nothing between frames: the frames of a run in order (not
// --order's call order), whole frames (not --fields), and more frames than
// one. Lane 0 runs the chain's own plug-ins, every other lane instances of
// its own, all with the chain's settings.
//
// Where the input is Y4M and the output Y4M of the same format, the lanes
// also convert: the reader hands over pictures and the writer takes them,
// so that neither of their threads competes with the lanes for the cores
// with a conversion of its own, and each frame's samples are converted on
// the lane that filters it while they are in its cache.
struct FrameLane {
    std::unique_ptr<host::LaneChain> chain;
    host::Frame input;   // the picture converted, when the lanes convert
    host::Frame output;  // the chain's output, when the lanes convert
    // The marks the lane's chain has now.
    std::shared_ptr<const std::set<int>> applied;
};

// A frame on its way through a lane, until it is taken and written.
struct LaneSlot {
    // The input: a YC frame, or a picture that the lane converts.
    const host::Frame* frame = nullptr;
    const video::Picture* picture = nullptr;
    host::Frame output;      // the output, when the lanes do not convert
    video::Picture written;  // the output converted, when the lanes convert
    // The marks the frame is filtered with, as the run knew them when the
    // frame went in; the lane sets them only when they changed.
    std::shared_ptr<const std::set<int>> marks;
    // The frame --snapshot asks for keeps its YC frames, before and after.
    bool snapshot = false;
    host::Frame before, after;
};

// Two slots per lane: a lane goes on to its next frame while the frame it
// finished waits to be written.
constexpr int kSlotsPerLane = 2;

struct ChainLanes {
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    std::vector<FrameLane> lanes;
    std::vector<LaneSlot> slots;
    std::optional<video::YcConverter> convert;  // the lanes convert both ways
    bool original_for_writing = false;          // from_yc gets the input picture

    // Frame n on lane `i`, from and into slot `s`.
    void filter(size_t i, size_t s, int n) {
        FrameLane& lane = lanes[i];
        LaneSlot& slot = slots[s];
        if (slot.marks != lane.applied) {
            lane.chain->set_marked(*slot.marks);
            lane.applied = slot.marks;
        }
        if (!convert) {
            lane.chain->process(n, *slot.frame, slot.output);
            return;
        }
        const host::Frame* in = slot.frame;
        if (slot.picture) {
            convert->to_yc(*slot.picture, lane.input);
            in = &lane.input;
        }
        lane.chain->process(n, *in, lane.output);
        if (slot.snapshot) {
            slot.before = *in;
            slot.after = lane.output;
        }
        convert->from_yc(lane.output, slot.written, original_for_writing ? slot.picture : nullptr);
    }
};

int lane_count(const RunPlan& plan, const RunOptions& o, const LoadedChain& loaded,
               std::optional<int> total) {
    if (loaded.bottom || !plan.order.empty()) return 1;
    const int threads = host::resolve_threads(o.threads);
    if (threads < 2 || (total && *total < 2)) return 1;
    for (size_t k = 0; k < loaded.chain->size(); ++k)
        if ((loaded.chain->plugin(k).table().flags & kFlagTemporal) != 0) return 1;
    return total ? std::min(threads, *total) : threads;
}

// Call before the first frame is read: the reader is told to hand over
// pictures alone where the lanes convert.
std::unique_ptr<ChainLanes> open_lanes(const RunPlan& plan, LoadedChain& loaded, Clip& clip,
                                       int count) {
    auto out = std::make_unique<ChainLanes>();
    host::Chain& chain = *loaded.chain;
    out->lanes.resize(static_cast<size_t>(count));
    out->slots.resize(static_cast<size_t>(count) * kSlotsPerLane);
    for (int i = 0; i < count; ++i) {
        std::vector<host::Chain::Stage> stages;
        for (size_t k = 0; k < chain.size(); ++k) {
            host::Plugin* plugin = loaded.plugins[k].get();
            if (i > 0) {
                const std::string& name = plan.chain[k].plugin;
                out->plugins.push_back(host::Plugin::load_instance(resolve_plugin(name), name));
                plugin = out->plugins.back().get();
            }
            stages.push_back({plugin, chain.active(k)});
        }
        auto lane = std::make_unique<host::LaneChain>(stages);
        lane->copy_settings(chain);
        lane->set_unsaved(plan.unsaved);
        out->lanes[static_cast<size_t>(i)].chain = std::move(lane);
    }
    // --mark auto's detector looks at the YC frames as they are read, so the
    // reader converts them then.
    const video::Y4mHeader* header = clip.reader->y4m_header();
    const video::PictureFormat* written = clip.writer->picture_format();
    if (!plan.auto_mark && header != nullptr && clip.reader->media_input() == nullptr &&
        written != nullptr && *written == header->format) {
        out->convert.emplace(header->format);
        // As the writer has it: the input picture only above 8 bits (at 8
        // bits the YC value gives every code back without it).
        out->original_for_writing = header->format.bits > 8;
        clip.reader->pictures_only(true);
    }
    return out;
}

}  // namespace

// The frames asked for, filtered in the plan's order and written.
int filter_frames(const RunPlan& plan, const RunOptions& o, LoadedChain& loaded, Clip& clip) {
    host::Chain& chain = *loaded.chain;
    host::Chain* bottom = loaded.bottom.get();
    StreamFrameSource source(*clip.reader);
    // With --mark auto the detector sees every frame as it is read, before
    // the plug-ins are called for it, and marks the cuts found.
    std::optional<AutoMarkSource> marking;
    // The marks as the lanes take them (a copy per change, not per frame).
    std::shared_ptr<const std::set<int>> marks_now;
    auto set_marked = [&](const std::set<int>& marks) {
        chain.set_marked(marks);
        if (bottom) bottom->set_marked(marks);
        marks_now = std::make_shared<const std::set<int>>(marks);
    };
    host::FrameSource* frames = &source;
    if (plan.auto_mark) {
        marking.emplace(source, set_marked, plan.cuts, plan.marked);
        frames = &*marking;
    } else {
        set_marked(plan.marked);
    }
    // With fields, the cut detector still sees whole frames; both parities
    // restart at the same cuts.
    std::optional<FieldSource> top_fields, bottom_fields;
    if (bottom) {
        top_fields.emplace(*frames, 0);
        bottom_fields.emplace(*frames, 1);
        chain.set_source(*top_fields);
        bottom->set_source(*bottom_fields);
    } else {
        chain.set_source(*frames);
    }

    const std::vector<int>& order = plan.order;
    const FrameRange& range = plan.range;
    if (plan.snapshot) check_snapshot(*plan.snapshot, plan, clip);
    std::optional<int> total;
    std::optional<int> file_frames;  // known before reading for a file
    if (!order.empty()) {
        total = static_cast<int>(order.size());
    } else if (auto left = clip.reader->frames_left()) {
        file_frames = *left;
        int last = range.last ? std::min(*range.last, *left - 1) : *left - 1;
        total = std::max(0, last - range.first + 1);
    } else if (range.last) {
        total = std::max(0, *range.last - range.first + 1);  // a stream may end before
    }
    warn_about_options(plan, o, chain);
    // --frames A-B past the end: the run stops at the clip's last frame.
    auto warn_short = [&](int frames) {
        if (!o.io.quiet && order.empty() && range.last && *range.last >= frames &&
            range.first < frames)
            std::fprintf(stderr,
                         "ycfilter: %s: warning: --frames %s: the clip has %d frames, so the run "
                         "ends at frame %d\n",
                         clip.in.name().c_str(), o.frames.c_str(), frames, frames - 1);
    };
    if (file_frames) warn_short(*file_frames);
    Progress progress(Progress::mode_for(o.io.quiet, o.progress), total);

    // The lowest frame each remaining call may ask for: suffix minima of the order.
    std::vector<int> keep(order.size());
    for (size_t k = order.size(); k-- > 0;)
        keep[k] = k + 1 < order.size() ? std::min(order[k], keep[k + 1]) : order[k];

    int written = 0;
    bool snapshot_written = false;
    host::Frame out;  // its storage goes round between here and the writer
    host::Frame field;
    auto deliver = [&](int n, const host::Frame& before, host::Frame& result) {
        if (plan.snapshot && n == plan.snapshot->frame && !snapshot_written) {
            write_snapshot(plan.snapshot->path, before, result);
            snapshot_written = true;
        }
        clip.writer->write(result, source.original(n), source.time(n));
        progress.update(++written);
    };
    auto filter = [&](int n) {
        if (bottom) {
            // Both fields cover every row: only the size needs setting.
            if (out.width != source.width() || out.height != source.height() ||
                out.pixels.size() != static_cast<size_t>(source.width()) * source.height())
                out = host::Frame(source.width(), source.height());
            chain.process(n, field);
            weave_field(field, 0, out);
            bottom->process(n, field);
            weave_field(field, 1, out);
        } else {
            chain.process(n, out);
        }
        deliver(n, source.frame(n), out);
    };
    std::unique_ptr<ChainLanes> lanes;
    std::optional<host::FrameLanes> threads;
    if (const int count = lane_count(plan, o, loaded, total); count > 1) {
        lanes = open_lanes(plan, loaded, clip, count);
        threads.emplace(count, kSlotsPerLane, [&lanes = *lanes](int lane, int slot, int n) {
            lanes.filter(static_cast<size_t>(lane), static_cast<size_t>(slot), n);
        });
    }
    // The oldest frame in a slot, written; its input frame may go.
    auto take_one = [&] {
        const auto [n, index] = threads->take();
        LaneSlot& slot = lanes->slots[static_cast<size_t>(index)];
        if (!lanes->convert) {
            deliver(n, *slot.frame, slot.output);
            return;
        }
        if (plan.snapshot && n == plan.snapshot->frame && !snapshot_written) {
            write_snapshot(plan.snapshot->path, slot.before, slot.after);
            snapshot_written = true;
        }
        clip.writer->write_picture(slot.written, source.time(n));
        progress.update(++written);
    };
    // Each step only needs frame n itself: frames beyond it are read when a
    // plug-in asks for them (through the chain, so --mark auto sees them
    // first), and the reader thread keeps a few converted frames ready.
    // Holding more here would only add frames to memory.
    if (!order.empty()) {
        for (size_t k = 0; k < order.size(); ++k) {
            const int n = order[k];
            source.keep_from(keep[k]);
            source.release_before(keep[k]);
            if (source.frame_count(n) <= n) {
                if (source.error()) break;
                throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
                                                    " frames; --order asks for frame " +
                                                    std::to_string(n));
            }
            filter(n);
        }
    } else {
        // The frames before the range are passed over unread, so that a run
        // that starts deep in a file (a segment of a long film) starts at
        // once. --mark auto must see them all: its detector starts at frame
        // 0; each is released once it has seen it, so that memory stays
        // that of a few frames however deep the range starts.
        if (plan.auto_mark) {
            for (int n = 0; n < range.first && frames->frame_count(n) > n; ++n) {
                source.keep_from(n);
                source.release_before(n);
            }
        } else {
            source.keep_from(range.first);
            source.release_before(range.first);
        }
        // A clip without frames is a fault of the input, as for every command.
        // Read through --mark auto's detector, which must see the frames
        // before the range before they are released below.
        if (frames->frame_count(range.first) <= range.first && !source.error()) {
            if (source.frames_read() == 0) throw FileError(clip.in.name(), "has no frames");
            throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
                                                " frames; --frames starts at frame " +
                                                std::to_string(range.first));
        }
        // With lanes, the frames from the oldest one on a lane are kept
        // (the window's frames stay where they are while it grows: a
        // deque), and a lane's frame is written as soon as it is the oldest
        // and every lane has one.
        int oldest = range.first;
        for (int n = range.first; !range.last || n <= *range.last; ++n) {
            source.keep_from(oldest);
            source.release_before(oldest);
            if (frames->frame_count(n) <= n) break;
            if (!threads) {
                filter(n);
                oldest = n + 1;
                continue;
            }
            LaneSlot& slot = lanes->slots[static_cast<size_t>(threads->next_slot())];
            slot.frame = &frames->frame(n);
            slot.picture = lanes->convert ? source.original(n) : nullptr;
            slot.marks = marks_now;
            slot.snapshot = plan.snapshot && n == plan.snapshot->frame;
            threads->submit(n);
            if (threads->in_flight() == threads->slots()) {
                take_one();
                ++oldest;
            }
        }
        while (threads && threads->in_flight() > 0) take_one();
    }
    threads.reset();
    if (lanes)
        for (FrameLane& lane : lanes->lanes) lane.chain->finish();
    chain.finish();
    if (bottom) bottom->finish();
    clip.writer->finish();
    progress.finish();
    if (!file_frames && !source.error()) warn_short(source.frames_read());
    // A read fault ends the stream; the frames before it are out, now report it.
    if (source.error()) std::rethrow_exception(source.error());
    // A snapshot of a frame a stream did not have fails the run, before any
    // output appears.
    if (plan.snapshot && !snapshot_written) {
        throw FileError(clip.in.name(), "has " + std::to_string(source.frames_read()) +
                                            " frames; --snapshot asks for frame " +
                                            std::to_string(plan.snapshot->frame));
    }
    clip.out->commit();
    if (!o.io.quiet) {
        // With the summary, so that a failed run's error stays its only line.
        if (!plan.auto_chain && !plan.auto_preset) print_applied_tracks(plan, chain);
        auto in_filter = chain.stats().in_filter;
        if (bottom) in_filter += bottom->stats().in_filter;
        if (lanes)
            for (FrameLane& lane : lanes->lanes) in_filter += lane.chain->stats().in_filter;
        print_summary(written, progress.seconds(),
                      std::chrono::duration<double>(in_filter).count());
        if (bottom)
            std::fprintf(stderr,
                         "ycfilter: fields: the top and the bottom rows filtered as two "
                         "half-height clips (%s)\n",
                         plan.fields_on ? "--fields on" : "the input says it is interlaced");
        if (marking) {
            std::string cuts;
            for (int n : marking->cuts()) cuts += (cuts.empty() ? "" : ",") + std::to_string(n);
            std::fprintf(stderr, "ycfilter: scene cuts marked: %s\n",
                         cuts.empty() ? "none" : cuts.c_str());
        }
    }
    return 0;
}

}  // namespace bd::cli
