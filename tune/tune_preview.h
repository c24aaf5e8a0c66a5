// What `ycfilter tune` shows: a chain of plug-ins whose settings the page
// changes, and previews of single frames made by the real filter through the
// host layer, as `ycfilter run` makes them.
//
// A preview of frame n runs a fresh chain over frames s .. n in order, with
// the scene cuts that `run --mark auto` finds marked, and keeps the output
// of n. For a chain with a temporal stage s is the last cut at or before n,
// but at most `warmup` frames back (the history of a long scene is cut
// short there; the preview then differs from the run only by the missing
// history); a chain of spatial plug-ins, whose output of n depends on frame
// n alone, starts at n. With s at the scene's start the preview is frame n
// of the run byte for byte.
//
// With --chroma native (auto's default for subsampled Y4M, as run auto's)
// the chain is two, as `run --chroma native` has them: the luma path's
// stages and the chroma path's, each with settings of its own, and a preview
// is the picture that run writes.
//
// One preview is computed at a time. A request for another frame or newer
// settings tells the one in progress to stop before its next frame, and of
// the requests that wait only the newest one runs: work for a frame the
// page no longer shows is dropped, not queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/auto_settings.h"
#include "analysis/noise_estimate.h"
#include "cli/chain_text.h"
#include "cli/preset_file.h"
#include "host/session.h"
#include "tune/json.h"
#include "video/clip_io.h"
#include "video/seekable_clip.h"

namespace bd::tune {

struct TuneSetup {
    std::string input;
    std::string size;    // --size of raw YC48 input
    std::string format;  // --format
    std::string chain;   // PLUGIN, A,B,... or auto; empty with a preset file
    std::string preset_file;
    std::vector<std::string> sets;    // [PATH:][N:]NAME=VALUE, after the preset file
    std::vector<std::string> checks;  // [PATH:][N:]NAME=0|1
    std::string chroma;               // --chroma: "", native or full
    std::string chroma_chain;         // --chroma-chain: the chroma path's own chain
    std::string reference;
    int warmup = 8;
    int threads = 0;
    std::string save_to;
};

// A request the page may not make: the HTTP status (4xx) and why, one line.
class RequestError : public std::runtime_error {
public:
    RequestError(int status, const std::string& reason)
        : std::runtime_error(reason), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// One frame filtered with one version of the settings.
struct Preview {
    int frame = 0;
    uint64_t version = 0;
    int first = 0;              // the frame the chain started from
    double seconds = 0;         // the whole preview, frames read included
    double filter_seconds = 0;  // inside filter_proc
    host::Frame after;
    // With the chroma planes at their own resolution, the picture as `run`
    // writes it (`after` is its YC form).
    video::Picture after_picture;
    std::shared_ptr<const video::SourceFrame> before;
    // FNV-1a 64 of the frame's bytes in `run`'s output (without a Y4M
    // FRAME line).
    uint64_t hash_file = 0;
    // Against --reference (all planes, and luma), when it has the frame.
    std::optional<double> psnr_in, psnr_in_y, psnr_out, psnr_out_y;
    int filtered() const { return frame - first + 1; }
};

// FNV-1a, 64 bits.
uint64_t fnv1a64(const std::string& bytes);

class TunePreview {
public:
    // Opens and indexes the clip (measuring its noise and cuts on the way),
    // loads the plug-ins and applies the preset file, --set and --check.
    // Throws ArgError, FileError or HostError as `run` would.
    explicit TunePreview(const TuneSetup& setup);
    ~TunePreview();

    int frames() const { return clip_->frames(); }
    const video::SeekableClip& clip() const { return *clip_; }

    // Settings. Each change is one JSON object:
    //   {"stage": K, "track": NAME, "value": V}
    //   {"stage": K, "check": NAME, "value": 0|1}
    //   {"stage": K, "preset": "light"|"medium"|"strong"|"auto"|"default", "frame": N}
    // K counts from 0; "auto" takes the noise of the scene of frame N. With
    // the chroma planes at their own resolution a change may name its path,
    // "path": "luma" (the default) or "chroma", and K counts in that path's
    // chain. A change list is applied whole or not at all. Throws
    // RequestError.
    void apply_changes(const std::vector<Json>& changes);

    // The page's view of everything: clip, noise, stages and their controls,
    // values, version, command.
    std::string state_json() const;
    // The `ycfilter run` command line that makes the previews' frames.
    std::string command() const;
    // The settings in the preset file format.
    std::string preset_text() const;
    // Writes preset_text() to --save-to; returns the file's name. Throws
    // RequestError when no --save-to was given.
    std::string save() const;

    // Throws RequestError for a frame outside the clip.
    void check_frame(int n) const;
    // Frame n as read.
    std::shared_ptr<const video::SourceFrame> input(int n);
    // Frame n filtered with the current settings; when `version` is given
    // and the settings have moved on, or a newer request arrives before it
    // is done, throws RequestError 409.
    std::shared_ptr<const Preview> preview(int n, std::optional<uint64_t> version = {});

    class FrameCache;

private:
    struct Settings {
        uint64_t version = 1;
        std::vector<std::vector<int>> tracks;  // [stage][track]
        std::vector<std::vector<int>> checks;
    };
    struct Key {
        uint64_t version = 0;
        int frame = -1;
        bool operator==(const Key&) const = default;
    };

    // Loads the plug-ins of chain_ and sets their starting values:
    // `initial[k]` for stage k (from `where`), then --set and --check.
    void set_up_chain(const std::vector<std::vector<analysis::TrackSetting>>& initial,
                      const std::string& where);
    // Whether the previews filter the chroma planes at their own resolution,
    // for a clip of `header` (nullptr: YC48): where `asked` (and throws when
    // the clip cannot have it), or by default where the clip can.
    bool takes_native_chroma(const video::Y4mHeader* header, bool asked, bool by_default) const;
    bool in_chroma_path(size_t k) const { return native_ && k >= luma_stages_; }
    // The stages of the chroma path, or of the luma path (or the chain).
    size_t path_stages(bool chroma) const {
        return chroma ? chain_.size() - luma_stages_ : luma_stages_;
    }
    // Stage k's number in its path's chain, from 0.
    size_t index_in_path(size_t k) const { return in_chroma_path(k) ? k - luma_stages_ : k; }
    // "Loamwick", "stage 2 (Loamwick)", "chroma path: stage 1 (Loamwick)".
    std::string stage_name(size_t k) const;
    Settings settings() const;
    int start_frame(int n) const;
    std::shared_ptr<Preview> render(int n, const Settings& s, const std::atomic<uint64_t>& current,
                                    uint64_t generation);
    void render_frames(Preview& p, const Settings& s, const std::atomic<uint64_t>& current,
                       uint64_t generation);
    void render_native(Preview& p, const Settings& s, const std::atomic<uint64_t>& current,
                       uint64_t generation);
    void apply_change(Settings& s, const Json& change) const;
    const analysis::AutoScene& scene_of(int n) const;

    TuneSetup setup_;
    std::unique_ptr<video::SeekableClip> clip_;
    std::unique_ptr<video::SeekableClip> reference_;
    std::unique_ptr<FrameCache> cache_;
    std::vector<analysis::SceneNoise> scenes_;
    std::vector<analysis::AutoScene> auto_scenes_;
    std::set<int> cuts_;
    // Every stage; with native chroma the luma path's first, then the
    // chroma path's.
    std::vector<host::StageChoice> chain_;
    std::vector<std::unique_ptr<host::Plugin>> plugins_;
    bool native_ = false;      // luma and chroma planes each through a path
    size_t luma_stages_ = 0;   // stages of the luma path (or of the chain)
    bool own_chroma_ = false;  // the chroma path's chain was given apart
    bool temporal_ = false;    // a stage keeps a history

    mutable std::mutex settings_mutex_;
    Settings settings_;

    std::mutex render_mutex_;
    std::condition_variable render_done_;
    bool rendering_ = false;
    Key wanted_;
    std::atomic<uint64_t> generation_{0};  // moves on whenever wanted_ does
    std::shared_ptr<const Preview> last_;
};

}  // namespace bd::tune
