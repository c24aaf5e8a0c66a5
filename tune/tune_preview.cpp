// The previews of the tuning page: frames read from the clip into a small
// cache, and one preview at a time rendered by a fresh chain over the
// frames from its start frame on; a newer request stops an older one.
#include "tune/tune_preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <list>
#include <map>
#include <utility>

#include "analysis/presets.h"
#include "analysis/quality.h"
#include "cli/arg_parse.h"
#include "cli/plane_paths.h"
#include "cli/plugin_notes.h"
#include "cli/plugin_paths.h"
#include "cli/preset_file.h"
#include "host/chain.h"

namespace bd::tune {

using analysis::auto_scenes;
using analysis::AutoChain;
using analysis::AutoScene;
using analysis::ClipNoiseEstimator;
using analysis::plan_auto_chain;
using analysis::QualityMeter;
using analysis::SceneNoise;
using analysis::TrackSetting;
using cli::parse_chain;
using cli::parse_size;
using cli::PresetStage;
using cli::read_preset_file;
using host::StageChoice;
using video::ArgError;
using video::FileKind;
using video::parse_file_kind;
using video::Picture;
using video::SeekableClip;
using video::Size;
using video::SourceFrame;
using video::Y4mHeader;

uint64_t fnv1a64(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// The frames read most recently, shared by the previews and the page's
// "before" pictures; a frame stays alive while a preview holds it.
class TunePreview::FrameCache {
public:
    FrameCache(SeekableClip& clip, size_t capacity) : clip_(clip), capacity_(capacity) {}

    std::shared_ptr<const SourceFrame> get(int n) {
        {
            std::lock_guard lock(mutex_);
            if (auto f = find(n)) return f;
        }
        auto frame = std::make_shared<SourceFrame>();
        clip_.read(n, *frame);
        std::lock_guard lock(mutex_);
        if (auto f = find(n)) return f;  // read meanwhile by another request
        recent_.emplace_front(n, frame);
        if (recent_.size() > capacity_) recent_.pop_back();
        return frame;
    }

private:
    // Under mutex_: the frame, moved to the front.
    std::shared_ptr<const SourceFrame> find(int n) {
        for (auto it = recent_.begin(); it != recent_.end(); ++it)
            if (it->first == n) {
                recent_.splice(recent_.begin(), recent_, it);
                return it->second;
            }
        return nullptr;
    }

    SeekableClip& clip_;
    size_t capacity_;
    std::mutex mutex_;
    std::list<std::pair<int, std::shared_ptr<const SourceFrame>>> recent_;
};

namespace {

// A preview's input: frames from the cache, each held until the session
// releases it (or the preview ends); the YC frames for a chain of whole
// frames, the pictures for the luma and chroma paths.
class PreviewSource : public host::FrameSource, public cli::PictureInput {
public:
    PreviewSource(TunePreview::FrameCache& cache, const SeekableClip& clip)
        : cache_(cache), clip_(clip) {}
    int width() const override { return clip_.width(); }
    int height() const override { return clip_.height(); }
    int frame_count(int) override { return clip_.frames(); }
    const host::Frame& frame(int n) override { return held(n).yc; }
    const Picture& picture(int n) override {
        const SourceFrame& f = held(n);
        if (!f.has_original)
            throw host::HostError("frame " + std::to_string(n) + " has no picture");
        return f.original;
    }
    void release_before(int n) override { held_.erase(held_.begin(), held_.lower_bound(n)); }

private:
    const SourceFrame& held(int n) {
        std::shared_ptr<const SourceFrame>& f = held_[n];
        if (!f) f = cache_.get(n);
        return *f;
    }

    TunePreview::FrameCache& cache_;
    const SeekableClip& clip_;
    std::map<int, std::shared_ptr<const SourceFrame>> held_;
};

// Frames in cache: the warm-up and the few a temporal plug-in reads ahead,
// within about 1 GiB.
size_t cache_capacity(int warmup, int width, int height) {
    // The YC frame, 6 bytes a pixel, and the input picture: 1.5 bytes a
    // pixel for 4:2:0 8-bit, up to 6 for 4:4:4 16-bit.
    const double frame_bytes = 9.0 * width * height;
    const auto by_memory = static_cast<size_t>(std::max(4.0, (1u << 30) / frame_bytes));
    return std::min(static_cast<size_t>(warmup) + 16, by_memory);
}

}  // namespace

TunePreview::TunePreview(const TuneSetup& setup) : setup_(setup) {
    if (setup_.warmup < 0) throw ArgError("--warmup must not be negative");
    if (setup_.threads < 0) throw ArgError("--threads must not be negative");
    std::optional<Size> size;
    if (!setup_.size.empty()) size = parse_size(setup_.size);
    std::optional<FileKind> kind;
    if (!setup_.format.empty() && !(kind = parse_file_kind(setup_.format)))
        throw ArgError("unknown input format '" + setup_.format + "' (yc48 or y4m)");

    if (!setup_.chroma.empty() && setup_.chroma != "native" && setup_.chroma != "full")
        throw ArgError("--chroma takes native or full, not '" + setup_.chroma + "'");
    const bool auto_chain = setup_.chain == "auto";
    std::optional<bool> native;
    if (!setup_.chroma.empty()) native = setup_.chroma == "native";

    // The preset file and the chain are checked before the clip is read.
    std::vector<StageChoice> luma, chroma;
    std::vector<std::vector<TrackSetting>> luma_values, chroma_values;
    if (!setup_.preset_file.empty()) {
        if (!setup_.chain.empty())
            throw ArgError("--preset-file names the plug-ins; give no PLUGIN beside it");
        for (const PresetStage& stage : read_preset_file(setup_.preset_file)) {
            (stage.chroma ? chroma : luma).push_back(stage.choice);
            (stage.chroma ? chroma_values : luma_values).push_back(stage.values);
        }
        if (luma.empty()) throw ArgError(setup_.preset_file + ": no [stage] for the luma path");
        if (!chroma.empty()) {
            if (native == false)
                throw ArgError("--chroma full: the preset file has [chroma stage] sections");
            native = true;
        }
    } else if (setup_.chain.empty()) {
        throw ArgError("tune needs a PLUGIN (or a chain, auto, or --preset-file FILE)");
    } else if (!auto_chain) {
        luma = parse_chain(setup_.chain);
    }
    if (!setup_.chroma_chain.empty()) {
        if (auto_chain) throw ArgError("--chroma-chain: auto chooses both chains");
        if (!chroma.empty())
            throw ArgError("--chroma-chain and a preset file's [chroma stage] exclude each other");
        if (native != true)
            throw ArgError("--chroma-chain is the chroma path's chain; give --chroma native");
        chroma = parse_chain(setup_.chroma_chain);
    }
    own_chroma_ = !chroma.empty();
    // The chain's stages in the order set_up_chain sets them: with native
    // chroma the luma path's, then the chroma path's (the same chain again
    // where it has none of its own).
    auto arrange = [&](bool both_paths) {
        native_ = both_paths;
        chain_ = luma;
        luma_stages_ = luma.size();
        std::vector<std::vector<TrackSetting>> values = luma_values;
        if (both_paths) {
            const bool again = chroma.empty();
            for (const StageChoice& c : again ? luma : chroma) chain_.push_back(c);
            for (const auto& v : again ? luma_values : chroma_values) values.push_back(v);
        }
        values.resize(chain_.size());
        return values;
    };

    // A chain named on the command line is loaded and set before the clip is
    // read, so that its faults show at once; auto's is known only after.
    if (!auto_chain) set_up_chain(arrange(native == true), "preset file: ");

    // One pass over the clip: its frame offsets, its noise per scene and the
    // cuts that --mark auto finds.
    ClipNoiseEstimator estimator;
    clip_ = std::make_unique<SeekableClip>(setup_.input, kind, size,
                                           [&](const SourceFrame& f) { estimator.push(f); });
    scenes_ = estimator.finish();
    auto_scenes_ = auto_scenes(scenes_);
    for (const SceneNoise& s : scenes_)
        if (s.first > 0) cuts_.insert(s.first);
    if (!setup_.reference.empty()) {
        reference_ = std::make_unique<SeekableClip>(setup_.reference, std::nullopt, size);
        if (!(reference_->picture_format() == clip_->picture_format()))
            throw ArgError("--reference " + setup_.reference +
                           ": differs from the input in size or format");
    }
    cache_ = std::make_unique<FrameCache>(
        *clip_, cache_capacity(setup_.warmup, clip_->width(), clip_->height()));
    if (!auto_chain) {
        takes_native_chroma(clip_->y4m_header(), native_, false);
        return;
    }
    // Auto filters subsampled chroma at its own resolution, as run auto
    // does, each path from its own noise.
    const bool both_paths =
        takes_native_chroma(clip_->y4m_header(), native == true, native != false);
    AutoChain a = plan_auto_chain(auto_scenes_);
    luma = a.chain;
    luma_values = a.tracks;
    if (both_paths) {
        AutoChain c = plan_auto_chain(auto_scenes_, {}, {}, true);
        chroma = c.chain;
        chroma_values = c.tracks;
        own_chroma_ = true;
    }
    set_up_chain(arrange(both_paths), "auto: ");
}

bool TunePreview::takes_native_chroma(const Y4mHeader* header, bool asked, bool by_default) const {
    if (!asked && !by_default) return false;
    auto refuse = [&](const std::string& why) {
        if (asked)
            throw video::FileError(clip_->name(),
                                   why + "; --chroma native needs subsampled chroma");
        return false;
    };
    if (const std::optional<std::string> why = cli::native_chroma_refusal(header))
        return refuse(*why);
    // The previews filter whole frames; by default, as run auto, an
    // interlaced clip keeps whole YC frames.
    return asked || !header->interlaced;
}

TunePreview::~TunePreview() = default;

TunePreview::Settings TunePreview::settings() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

void TunePreview::check_frame(int n) const {
    if (n < 0 || n >= frames())
        throw RequestError(400, "frame " + std::to_string(n) + " is past the end (the clip has " +
                                    std::to_string(frames()) + " frames: 0.." +
                                    std::to_string(frames() - 1) + ")");
}

const AutoScene& TunePreview::scene_of(int n) const {
    for (const AutoScene& s : auto_scenes_)
        if (n >= s.first && (s.last < 0 || n <= s.last)) return s;
    return auto_scenes_.back();
}

std::shared_ptr<const SourceFrame> TunePreview::input(int n) {
    check_frame(n);
    return cache_->get(n);
}

int TunePreview::start_frame(int n) const {
    if (!temporal_) return n;
    auto after = cuts_.upper_bound(n);
    const int cut = after == cuts_.begin() ? 0 : *std::prev(after);
    return std::max(cut, n - setup_.warmup);
}

std::shared_ptr<const Preview> TunePreview::preview(int n, std::optional<uint64_t> version) {
    check_frame(n);
    const Settings s = settings();
    if (version && *version != s.version)
        throw RequestError(
            409, "the settings have changed (now version " + std::to_string(s.version) + ")");
    const Key key{s.version, n};
    std::unique_lock lock(render_mutex_);
    if (!(wanted_ == key)) {
        wanted_ = key;
        ++generation_;
    }
    const uint64_t generation = generation_;
    for (;;) {
        if (last_ && last_->version == key.version && last_->frame == key.frame) return last_;
        if (generation_ != generation) throw RequestError(409, "superseded by a newer request");
        if (!rendering_) break;
        render_done_.wait(lock);
    }
    rendering_ = true;
    lock.unlock();
    std::shared_ptr<Preview> p;
    std::exception_ptr error;
    try {
        p = render(n, s, generation_, generation);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    rendering_ = false;
    if (p) last_ = p;
    render_done_.notify_all();
    if (error) std::rethrow_exception(error);
    return p;
}

std::shared_ptr<Preview> TunePreview::render(int n, const Settings& s,
                                             const std::atomic<uint64_t>& current,
                                             uint64_t generation) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    auto p = std::make_shared<Preview>();
    p->frame = n;
    p->version = s.version;
    p->first = start_frame(n);

    if (native_) {
        render_native(*p, s, current, generation);
    } else {
        render_frames(*p, s, current, generation);
    }
    p->before = cache_->get(n);

    const Picture* original = p->before->has_original ? &p->before->original : nullptr;
    if (!native_) p->hash_file = fnv1a64(clip_->file_bytes(p->after, original));
    if (reference_ && n < reference_->frames()) {
        SourceFrame ref;
        reference_->read(n, ref);
        Picture ref_picture, in_picture, out_picture;
        reference_->to_picture(ref.yc, ref.has_original ? &ref.original : nullptr, ref_picture);
        clip_->to_picture(p->before->yc, original, in_picture);
        if (!native_) clip_->to_picture(p->after, original, out_picture);
        QualityMeter in, out;
        in.add(ref_picture, in_picture);
        out.add(ref_picture, native_ ? p->after_picture : out_picture);
        p->psnr_in = in.result().psnr_all;
        p->psnr_in_y = in.result().psnr[0];
        p->psnr_out = out.result().psnr_all;
        p->psnr_out_y = out.result().psnr[0];
    }
    p->seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return p;
}

// Whole YC frames through the chain.
void TunePreview::render_frames(Preview& p, const Settings& s, const std::atomic<uint64_t>& current,
                                uint64_t generation) {
    std::vector<host::Chain::Stage> stages;
    for (size_t k = 0; k < chain_.size(); ++k)
        stages.push_back({plugins_[k].get(), host::FrameRanges(chain_[k].ranges)});
    host::Chain chain(stages, setup_.threads);
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        for (int i = 0; i < t.track_count; ++i)
            chain.session(k).set_track(t.track_names[i], s.tracks[k][static_cast<size_t>(i)]);
        for (int i = 0; i < t.check_count; ++i)
            chain.session(k).set_check(t.check_names[i], s.checks[k][static_cast<size_t>(i)]);
    }
    PreviewSource source(*cache_, *clip_);
    chain.set_source(source);
    chain.set_marked(cuts_);
    for (int f = p.first; f <= p.frame; ++f) {
        if (current != generation) throw RequestError(409, "superseded by a newer request");
        chain.process(f, p.after);
    }
    chain.finish();
    p.filter_seconds = std::chrono::duration<double>(chain.stats().in_filter).count();
}

// The luma plane and the chroma planes each through their path, at their
// own resolution, as run --chroma native has them.
void TunePreview::render_native(Preview& p, const Settings& s, const std::atomic<uint64_t>& current,
                                uint64_t generation) {
    std::vector<cli::PathStage> luma, chroma;
    for (size_t k = 0; k < chain_.size(); ++k) {
        const FilterTable& t = plugins_[k]->table();
        cli::PathStage stage{plugins_[k].get(), host::FrameRanges(chain_[k].ranges), {}, {}};
        for (int i = 0; i < t.track_count; ++i)
            stage.tracks.emplace_back(t.track_names[i], s.tracks[k][static_cast<size_t>(i)]);
        for (int i = 0; i < t.check_count; ++i)
            stage.checks.emplace_back(t.check_names[i], s.checks[k][static_cast<size_t>(i)]);
        (in_chroma_path(k) ? chroma : luma).push_back(std::move(stage));
    }
    const video::PictureFormat& format = clip_->y4m_header()->format;
    cli::NativePaths paths(format, luma, chroma, setup_.threads, {}, false);
    PreviewSource pictures(*cache_, *clip_);
    paths.set_marked(cuts_);
    paths.read_from(pictures);
    for (int f = p.first; f <= p.frame; ++f) {
        if (current != generation) throw RequestError(409, "superseded by a newer request");
        if (f < p.frame) {
            paths.pass(f);  // the warm-up: only frame n's picture is shown
        } else {
            paths.filter(f, pictures.picture(f), p.after_picture);
        }
    }
    paths.finish();
    p.filter_seconds = std::chrono::duration<double>(paths.in_filter()).count();
    clip_->to_yc(p.after_picture, p.after);
    p.hash_file = fnv1a64(clip_->file_bytes(p.after_picture));
}

}  // namespace bd::tune
