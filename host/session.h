// The host layer: what a filter plug-in expects of the video editor that
// loads it. A Session drives one loaded plug-in over a clip: it fills the
// FilterHandle with track and check values and the six services, calls
// filter_proc once per requested frame with its two host images (pitch wider
// than width, guard pixels checked after every call) and filter_exit at the
// end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/host_abi.h"
#include "host/huge_pages.h"

namespace bd::host {

// Every failure of the host layer: bad plug-in file or table, unknown track,
// value out of bounds, plug-in writing outside its images, ...
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A YC image with packed rows (width pixels apart).
struct Frame {
    int width = 0;
    int height = 0;
    ImageVector<YcPixel> pixels;  // width * height

    Frame() = default;
    Frame(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
    Frame(const Frame&) = default;
    Frame& operator=(const Frame&) = default;
    // A frame moved from is empty (0 x 0), not a size without pixels: code
    // that reuses a frame's storage when the size matches would otherwise
    // write into no storage at all.
    Frame(Frame&& other) noexcept
        : width(std::exchange(other.width, 0)),
          height(std::exchange(other.height, 0)),
          pixels(std::move(other.pixels)) {}
    Frame& operator=(Frame&& other) noexcept {
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        pixels = std::move(other.pixels);
        return *this;
    }
    YcPixel& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const YcPixel& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    friend bool operator==(const Frame&, const Frame&);
};

// A plug-in: a file loaded with dlopen/LoadLibrary, or a table linked into
// the calling program (tests). The table is validated on load.
class Plugin {
public:
    // Throws HostError naming the plug-in and the fault. `name` is what
    // messages and name() call it; by default the path.
    static std::unique_ptr<Plugin> load(const std::string& path, const std::string& name = {});
    // Loads a private copy of the file, so that this instance shares no
    // module state with any other load of the same file: the system loaders
    // hand out one module per file, and a plug-in with a history must not
    // see another stage's frames. The copy lives in a temporary folder for
    // as long as the system needs the file.
    static std::unique_ptr<Plugin> load_instance(const std::string& path,
                                                 const std::string& name = {});
    // Wraps a table already in this process; `name` is used in messages.
    static std::unique_ptr<Plugin> from_table(FilterTable* table, std::string name);
    ~Plugin();

    const FilterTable& table() const { return *table_; }
    const std::string& name() const { return name_; }
    int track_index(std::string_view name) const;  // -1 if none
    int check_index(std::string_view name) const;  // -1 if none

private:
    Plugin() = default;
    FilterTable* table_ = nullptr;
    std::string name_;
    void* library_ = nullptr;
    std::string private_copy_;  // removed on unload, where the system keeps it open
};

// An empty string if the table is sound, else what is wrong with it.
std::string validate_table(const FilterTable& table);

// Where the session takes input frames from. frame(n) is only called with
// 0 <= n < frame_count(); the reference stays valid until the next call of
// frame() or release_before().
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The number of frames, as far as it is known; a stream that has not
    // reached its end returns at least n + 1 whenever frame n exists.
    virtual int frame_count(int at_least_through) = 0;
    virtual const Frame& frame(int n) = 0;
    // Frames below n will not be asked for again.
    virtual void release_before(int /*n*/) {}
};

// All frames in memory.
class MemoryFrameSource : public FrameSource {
public:
    explicit MemoryFrameSource(std::vector<Frame> frames);
    int width() const override;
    int height() const override;
    int frame_count(int) override { return static_cast<int>(frames_.size()); }
    const Frame& frame(int n) override { return frames_[static_cast<size_t>(n)]; }

private:
    std::vector<Frame> frames_;
};

struct SessionStats {
    int calls = 0;
    std::chrono::nanoseconds in_filter{0};  // time inside filter_proc

    SessionStats& operator+=(const SessionStats& other) {
        calls += other.calls;
        in_filter += other.in_filter;
        return *this;
    }
};

class Session {
public:
    // threads <= 0: the machine's hardware threads.
    explicit Session(Plugin& plugin, int threads = 0);
    ~Session();  // calls finish()
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Track and check values start at the table's defaults. set_track throws
    // HostError for an unknown name or a value outside the track's bounds;
    // set_track_unchecked stores any value (for robustness tests).
    void set_track(std::string_view name, int value);
    void set_track_unchecked(int index, int value);
    void set_check(std::string_view name, int value);
    int track(std::string_view name) const;
    int check(std::string_view name) const;

    // The input clip. The session does not own a source passed by reference.
    void set_frames(std::vector<Frame> frames);
    void set_source(FrameSource& source);

    // Frames whose status carries the "marked" bit, and frames left out of
    // the output (is_frame_saved returns 0 for them).
    void set_marked(std::set<int> frames);
    void set_unsaved(std::set<int> frames);

    // Extra pixels per row of the two host images beyond width (default 16;
    // 0 is allowed). Guard pixels there are checked after every call.
    void set_pitch_padding(int extra);

    // One filter_proc call for frame n (0 <= n < frame count); returns what
    // the plug-in left in edit_image. Throws HostError if the plug-in wrote
    // outside the visible images, left foreign image pointers, or a service
    // it called failed (e.g. the source could not deliver a frame).
    // Each call with an n above every earlier one tells the source to release
    // the frames below n; a streaming source may then refuse them, so stream
    // in increasing order. Services clamp frame numbers to the clip and read
    // a stream at most 64 frames beyond n.
    Frame process(int n);
    // The same into `out`, whose storage is reused when it has the size
    // already (no allocation per frame for a caller that keeps `out`).
    void process(int n, Frame& out);
    // process() for each frame number in order.
    std::vector<Frame> run(const std::vector<int>& order);
    // process() for 0, 1, 2, ... up to the last frame.
    std::vector<Frame> run_all();

    // Calls the plug-in's filter_exit, if it has one and was not yet called.
    void finish();

    const SessionStats& stats() const { return stats_; }
    int thread_count() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    SessionStats stats_;
};

}  // namespace bd::host
