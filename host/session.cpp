// The session: one plug-in driven over one clip, and the six host services
// it calls back.
//
// Services find their session without globals: edit_handle is the session's
// Impl, and the FilterHandle is the first member of a record that also holds
// a pointer to it. run_multi_thread gets neither, so the session that is
// inside filter_proc on this thread is kept in a thread-local.
#include "host/session.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <type_traits>

#include "filters/band.h"
#include "host/frame_cache.h"
#include "host/huge_pages.h"
#include "host/thread_pool.h"

namespace bd::host {

bool operator==(const Frame& a, const Frame& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return false;
    return std::equal(a.pixels.begin(), a.pixels.end(), b.pixels.begin(),
                      [](const YcPixel& p, const YcPixel& q) {
                          return p.y == q.y && p.cb == q.cb && p.cr == q.cr;
                      });
}

MemoryFrameSource::MemoryFrameSource(std::vector<Frame> frames) : frames_(std::move(frames)) {
    for (size_t i = 0; i < frames_.size(); ++i) {
        const Frame& f = frames_[i];
        if (f.width <= 0 || f.height <= 0 ||
            f.pixels.size() != static_cast<size_t>(f.width) * f.height)
            throw HostError("frame " + std::to_string(i) + ": bad geometry " +
                            std::to_string(f.width) + "x" + std::to_string(f.height));
        if (f.width != frames_[0].width || f.height != frames_[0].height)
            throw HostError("frame " + std::to_string(i) + ": size differs from frame 0");
    }
}

int MemoryFrameSource::width() const { return frames_.empty() ? 0 : frames_[0].width; }
int MemoryFrameSource::height() const { return frames_.empty() ? 0 : frames_[0].height; }

namespace {

// Guard pixels: a pattern that depends on the position in the buffer, so
// that neither a constant nor a copied row matches it by chance.
YcPixel guard_pixel(size_t i) {
    const uint16_t v = static_cast<uint16_t>(i * 40503u + 0x9E37u);
    return {static_cast<int16_t>(v), static_cast<int16_t>(v ^ 0x5555u),
            static_cast<int16_t>(v ^ 0xAAAAu)};
}

bool same_pixel(const YcPixel& a, const YcPixel& b) {
    return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

// Writes the guard pattern into image[first, last). Computed where it is
// needed rather than kept in a buffer of its own: that would be one more
// frame in memory, and the guard areas are a few columns and one row.
void fill_guard(YcPixel* image, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) image[i] = guard_pixel(i);
}

// The first position in [first, last) that no longer holds the pattern, or
// last.
size_t first_off_guard(const YcPixel* image, size_t first, size_t last) {
    while (first < last && same_pixel(image[first], guard_pixel(first))) ++first;
    return first;
}

// Frame counts are limited so that d slots of frames can never be asked for
// in absurd numbers; the plug-ins ask for at most six.
constexpr int kMaxCacheDepth = 64;
constexpr int kMaxLookAhead = 64;

}  // namespace

// The FilterHandle handed to the plug-in, with the way back to its session.
struct HandleRecord {
    FilterHandle handle;
    Session::Impl* owner;
};
static_assert(std::is_standard_layout_v<HandleRecord>);

struct Session::Impl {
    explicit Impl(Plugin& p, int threads) : plugin(p), pool(threads) {}

    HandleRecord record{};
    Plugin& plugin;
    HostServiceTable services{};
    std::vector<int32_t> track_values;
    std::vector<int32_t> check_values;
    ThreadPool pool;
    bool in_pool_run = false;  // touched only by the thread inside filter_proc

    FrameSource* source = nullptr;
    std::unique_ptr<MemoryFrameSource> owned_source;
    std::set<int> marked;
    std::set<int> unsaved;
    int padding = 16;
    int highest_processed = -1;
    int current_frame = 0;  // of the filter_proc call in progress, or the last one
    bool finished = false;

    // The two host images of the current call: (height + 1) rows of `pitch`.
    int width = 0;
    int height = 0;
    int pitch = 0;
    ImageVector<YcPixel> edit_buffer;
    ImageVector<YcPixel> temp_buffer;
    std::vector<YcPixel> input_buffer;  // get_filter_input's image, rows pitch apart
    FrameCache cache;

    // A service that fails cannot throw through the plug-in: it records the
    // fault, hands out `fallback` and process() throws when filter_proc returns.
    std::string service_error;
    bool failed_quietly = false;
    std::vector<YcPixel> fallback;

    FrameSource& require_source() {
        if (!source) throw HostError(plugin.name() + ": no input frames were given to the session");
        return *source;
    }

    // Past the last frame gives the last frame, negative gives the first.
    // A stream is read at most kMaxLookAhead frames beyond the frame being
    // filtered, so that a wild frame number cannot pull a whole long clip
    // into memory; a memory source knows its length and is exact.
    int clamp_frame(int n) {
        FrameSource& s = require_source();
        if (n < 0) n = 0;
        const int reach =
            current_frame > INT32_MAX - kMaxLookAhead ? INT32_MAX : current_frame + kMaxLookAhead;
        const int count = s.frame_count(std::min(n, reach));
        if (count <= 0) throw HostError(plugin.name() + ": the input has no frames");
        return n < count ? n : count - 1;
    }

    YcPixel* fail(const std::exception_ptr& e, size_t pixels) noexcept {
        try {
            if (service_error.empty()) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    service_error = x.what();
                } catch (...) {
                    service_error = "unknown failure in a host service";
                }
            }
        } catch (...) {
            // No memory for the message: process() still sees a failure.
            failed_quietly = true;
        }
        try {
            fallback.assign(std::max<size_t>(pixels, 1), YcPixel{0, 0, 0});
            return fallback.data();
        } catch (...) {
            // Nothing big enough can be had; the call's result is discarded anyway.
            static YcPixel nothing[16];
            return nothing;
        }
    }
};

namespace {

thread_local Session::Impl* t_current = nullptr;

Session::Impl* from_edit_handle(void* edit_handle) {
    return edit_handle ? static_cast<Session::Impl*>(edit_handle) : t_current;
}

Session::Impl* from_filter_handle(FilterHandle* fp) {
    return fp ? reinterpret_cast<HandleRecord*>(fp)->owner : t_current;
}

int32_t BD_CDECL query_frame_status(void* edit_handle, int32_t n, FrameStatus* status) {
    Session::Impl* s = from_edit_handle(edit_handle);
    if (!s || !status) return 0;
    try {
        *status = FrameStatus{};
        if (s->marked.count(s->clamp_frame(n))) status->frame_flags = kFrameFlagMarked;
        return 1;
    } catch (...) {
        s->fail(std::current_exception(), 0);
        return 0;
    }
}

int32_t BD_CDECL is_frame_saved(void* edit_handle, int32_t n) {
    Session::Impl* s = from_edit_handle(edit_handle);
    if (!s) return 1;
    try {
        return s->unsaved.count(s->clamp_frame(n)) ? 0 : 1;
    } catch (...) {
        s->fail(std::current_exception(), 0);
        return 1;
    }
}

YcPixel* BD_CDECL get_filter_input(FilterHandle* fp, void* edit_handle, int32_t n, void*) {
    Session::Impl* s = from_filter_handle(fp);
    if (!s) s = from_edit_handle(edit_handle);
    if (!s) return nullptr;
    try {
        const Frame& f = s->require_source().frame(s->clamp_frame(n));
        const int pitch = s->pitch > 0 ? s->pitch : f.width + s->padding;
        // Rows pitch apart with zeros past the width and in the extra last
        // row; the zeros are rewritten per call, as the plug-in may have
        // written there, but the buffer is allocated only when its size changes.
        const size_t total = static_cast<size_t>(pitch) * (f.height + 1);
        const int copied = std::min(f.width, pitch);
        if (s->input_buffer.size() != total) {
            s->input_buffer.clear();
            s->input_buffer.resize(total, YcPixel{0, 0, 0});
        }
        YcPixel* dst = s->input_buffer.data();
        for (int y = 0; y < f.height; ++y) {
            YcPixel* row = dst + static_cast<size_t>(y) * pitch;
            std::memcpy(row, &f.pixels[static_cast<size_t>(y) * f.width],
                        sizeof(YcPixel) * static_cast<size_t>(copied));
            std::fill(row + copied, row + pitch, YcPixel{0, 0, 0});
        }
        std::fill(dst + static_cast<size_t>(pitch) * f.height, dst + total, YcPixel{0, 0, 0});
        return dst;
    } catch (...) {
        return s->fail(std::current_exception(),
                       static_cast<size_t>(std::max(s->pitch, 1)) * (s->height + 1));
    }
}

int32_t BD_CDECL set_filter_cache_size(FilterHandle* fp, int32_t w, int32_t h, int32_t d, int32_t) {
    Session::Impl* s = from_filter_handle(fp);
    if (!s) return 0;
    try {
        s->cache.resize(std::min<int32_t>(d, kMaxCacheDepth), w, h);
        return 1;
    } catch (...) {
        s->fail(std::current_exception(), 0);
        return 0;
    }
}

YcPixel* BD_CDECL get_cached_filter_input(FilterHandle* fp, void* edit_handle, int32_t n,
                                          int32_t* w, int32_t* h) {
    Session::Impl* s = from_filter_handle(fp);
    if (!s) s = from_edit_handle(edit_handle);
    if (!s) return nullptr;
    try {
        FrameSource& src = s->require_source();
        if (s->cache.width() == 0) s->cache.resize(s->cache.depth(), src.width(), src.height());
        if (w) *w = s->cache.width();
        if (h) *h = s->cache.height();
        // The pool copies a new frame in when this is the thread inside
        // filter_proc and no run of the pool is in progress.
        ThreadPool* pool = t_current == s && !s->in_pool_run ? &s->pool : nullptr;
        return s->cache.get(
            s->clamp_frame(n), [&](int k) -> const Frame& { return src.frame(k); }, pool);
    } catch (...) {
        return s->fail(std::current_exception(),
                       static_cast<size_t>(s->cache.width()) * s->cache.height());
    }
}

int32_t BD_CDECL run_multi_thread(MultiThreadWorker worker, void* param1, void* param2) {
    if (!worker) return 0;
    Session::Impl* s = t_current;
    // Outside filter_proc, or a worker starting workers: run on this thread alone.
    if (!s || s->in_pool_run) {
        worker(0, 1, param1, param2);
        return 1;
    }
    s->in_pool_run = true;
    s->pool.run(worker, param1, param2);
    s->in_pool_run = false;
    return 1;
}

// Marks this thread as inside filter_proc of a session for as long as it lives.
struct CurrentSession {
    Session::Impl* previous;
    explicit CurrentSession(Session::Impl* s) : previous(t_current) { t_current = s; }
    ~CurrentSession() { t_current = previous; }
};

// The host's own copies around a filter_proc call, split over the pool in
// bands of rows as the plug-ins split their work: each worker writes only its
// rows, so the result is the same for any thread count.
struct FrameCopy {
    int width = 0;
    int height = 0;
    size_t pitch = 0;
    const YcPixel* input = nullptr;  // copy in: the input frame, packed
    YcPixel* edit = nullptr;         // copy in: the two host images
    YcPixel* temp = nullptr;
    const YcPixel* result = nullptr;  // copy out: the image the plug-in left, rows pitch apart
    YcPixel* out = nullptr;           // copy out: the output frame, packed
};

// Input rows into edit_image, and the guard pattern into the columns past
// the width of both images.
void BD_CDECL copy_in_rows(int32_t index, int32_t count, void* param, void*) {
    const FrameCopy& c = *static_cast<const FrameCopy*>(param);
    const size_t row_bytes = sizeof(YcPixel) * static_cast<size_t>(c.width);
    const Band rows = band(index, count, c.height);
    for (int y = rows.begin; y < rows.end; ++y) {
        const size_t row = static_cast<size_t>(y) * c.pitch;
        std::memcpy(c.edit + row, c.input + static_cast<size_t>(y) * c.width, row_bytes);
        fill_guard(c.edit, row + c.width, row + c.pitch);
        fill_guard(c.temp, row + c.width, row + c.pitch);
    }
}

void BD_CDECL copy_out_rows(int32_t index, int32_t count, void* param, void*) {
    const FrameCopy& c = *static_cast<const FrameCopy*>(param);
    const size_t row_bytes = sizeof(YcPixel) * static_cast<size_t>(c.width);
    const Band rows = band(index, count, c.height);
    for (int y = rows.begin; y < rows.end; ++y)
        std::memcpy(c.out + static_cast<size_t>(y) * c.width,
                    c.result + static_cast<size_t>(y) * c.pitch, row_bytes);
}

// Below this many pixels a copy is done on the calling thread: waking the
// pool would cost more than it saves.
constexpr size_t kPoolCopyPixels = size_t{1} << 16;

void run_copy(ThreadPool& pool, MultiThreadWorker worker, FrameCopy& copy) {
    if (pool.thread_count() > 1 && static_cast<size_t>(copy.width) * copy.height >= kPoolCopyPixels)
        pool.run(worker, &copy, nullptr);
    else
        worker(0, 1, &copy, nullptr);
}

}  // namespace

Session::Session(Plugin& plugin, int threads) {
    threads = resolve_threads(threads);
    impl_ = std::make_unique<Impl>(plugin, threads);
    Impl& s = *impl_;
    const FilterTable& t = plugin.table();
    s.record.handle = t;
    s.record.owner = impl_.get();
    s.track_values.assign(t.track_defaults, t.track_defaults + t.track_count);
    s.check_values.assign(t.check_defaults, t.check_defaults + t.check_count);
    // Never hand out a null array, even to a plug-in without controls.
    s.track_values.push_back(0);
    s.check_values.push_back(0);
    s.record.handle.track_values = s.track_values.data();
    s.record.handle.check_values = s.check_values.data();

    s.services.query_frame_status = query_frame_status;
    s.services.is_frame_saved = is_frame_saved;
    s.services.get_filter_input = get_filter_input;
    s.services.set_filter_cache_size = set_filter_cache_size;
    s.services.get_cached_filter_input = get_cached_filter_input;
    s.services.run_multi_thread = run_multi_thread;
    s.record.handle.services = &s.services;
}

Session::~Session() {
    try {
        finish();
    } catch (...) {
    }
}

void Session::set_track(std::string_view name, int value) {
    const FilterTable& t = impl_->plugin.table();
    int i = impl_->plugin.track_index(name);
    if (i < 0)
        throw HostError(impl_->plugin.name() + ": no track named '" + std::string(name) + "'");
    if (value < t.track_minimums[i] || value > t.track_maximums[i])
        throw HostError(impl_->plugin.name() + ": track '" + std::string(name) + "' value " +
                        std::to_string(value) + " is outside " +
                        std::to_string(t.track_minimums[i]) + " .. " +
                        std::to_string(t.track_maximums[i]));
    impl_->track_values[static_cast<size_t>(i)] = value;
}

void Session::set_track_unchecked(int index, int value) {
    if (index < 0 || index >= impl_->plugin.table().track_count)
        throw HostError(impl_->plugin.name() + ": no track number " + std::to_string(index));
    impl_->track_values[static_cast<size_t>(index)] = value;
}

void Session::set_check(std::string_view name, int value) {
    int i = impl_->plugin.check_index(name);
    if (i < 0)
        throw HostError(impl_->plugin.name() + ": no check box named '" + std::string(name) + "'");
    impl_->check_values[static_cast<size_t>(i)] = value;
}

int Session::track(std::string_view name) const {
    int i = impl_->plugin.track_index(name);
    if (i < 0)
        throw HostError(impl_->plugin.name() + ": no track named '" + std::string(name) + "'");
    return impl_->track_values[static_cast<size_t>(i)];
}

int Session::check(std::string_view name) const {
    int i = impl_->plugin.check_index(name);
    if (i < 0)
        throw HostError(impl_->plugin.name() + ": no check box named '" + std::string(name) + "'");
    return impl_->check_values[static_cast<size_t>(i)];
}

void Session::set_frames(std::vector<Frame> frames) {
    impl_->owned_source = std::make_unique<MemoryFrameSource>(std::move(frames));
    set_source(*impl_->owned_source);
}

void Session::set_source(FrameSource& source) {
    if (&source != impl_->owned_source.get()) impl_->owned_source.reset();
    impl_->source = &source;
    impl_->cache.clear();
    impl_->highest_processed = -1;
}

void Session::set_marked(std::set<int> frames) { impl_->marked = std::move(frames); }
void Session::set_unsaved(std::set<int> frames) { impl_->unsaved = std::move(frames); }

void Session::set_pitch_padding(int extra) {
    if (extra < 0) throw HostError("pitch padding must not be negative");
    impl_->padding = extra;
}

int Session::thread_count() const { return impl_->pool.thread_count(); }

Frame Session::process(int n) {
    Frame out;
    process(n, out);
    return out;
}

void Session::process(int n, Frame& out) {
    Impl& s = *impl_;
    const std::string& name = s.plugin.name();
    const std::string where = name + ": frame " + std::to_string(n);
    if (s.finished) throw HostError(where + ": the session has already finished");
    FrameSource& src = s.require_source();
    const int w = src.width(), h = src.height();
    if (w <= 0 || h <= 0) throw HostError(where + ": the input has no frames");
    if (n < 0 || n >= src.frame_count(n)) throw HostError(where + ": no such frame in the input");
    // The frames the plug-in asked to have cached in its last call, made
    // ready before this call: a source that reads or computes frames on
    // demand (a stream, an earlier stage of a chain) then does so here and not
    // inside the plug-in's call.
    if (s.cache.depth() > 1)
        src.frame_count(std::min(n, INT32_MAX - kMaxCacheDepth) + s.cache.depth() - 1);

    // The order is increasing so far: earlier frames will not be read again.
    if (n > s.highest_processed) {
        if (s.highest_processed >= 0) src.release_before(n);
        s.highest_processed = n;
    }

    const Frame& in = src.frame(n);
    s.width = w;
    s.height = h;
    s.pitch = w + s.padding;
    const size_t pitch = static_cast<size_t>(s.pitch);
    const size_t total = pitch * (h + 1);
    const size_t last_row = pitch * static_cast<size_t>(h);
    if (s.edit_buffer.size() != total) {
        // Both images start as the guard pattern everywhere, so that a
        // plug-in reading temp_image before writing it sees defined values.
        for (ImageVector<YcPixel>* image : {&s.edit_buffer, &s.temp_buffer}) {
            image->resize(total);
            fill_guard(image->data(), 0, total);
        }
    }
    // Only the guard areas are reset per call: columns width .. pitch-1 of
    // every row and the row after the last. temp_image's visible part keeps
    // what the previous call left there (its content is unspecified), and
    // edit_image's visible part gets the input.
    FrameCopy copy;
    copy.width = w;
    copy.height = h;
    copy.pitch = pitch;
    copy.input = in.pixels.data();
    copy.edit = s.edit_buffer.data();
    copy.temp = s.temp_buffer.data();
    run_copy(s.pool, copy_in_rows, copy);
    for (YcPixel* image : {copy.edit, copy.temp}) fill_guard(image, last_row, total);

    ProcInfo info{};
    info.edit_image = s.edit_buffer.data();
    info.temp_image = s.temp_buffer.data();
    info.width = w;
    info.height = h;
    info.pitch = s.pitch;
    info.max_height = h;
    info.frame_number = n;
    info.edit_handle = &s;
    s.current_frame = n;

    s.service_error.clear();
    s.failed_quietly = false;
    const auto start = std::chrono::steady_clock::now();
    {
        CurrentSession current(&s);
        s.record.handle.frame_proc(&s.record.handle, &info);
    }
    stats_.in_filter += std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    ++stats_.calls;

    if (!s.service_error.empty()) throw HostError(where + ": " + s.service_error);
    if (s.failed_quietly) throw HostError(where + ": a host service failed (out of memory)");

    YcPixel* edit = s.edit_buffer.data();
    YcPixel* temp = s.temp_buffer.data();
    if (!((info.edit_image == edit && info.temp_image == temp) ||
          (info.edit_image == temp && info.temp_image == edit)))
        throw HostError(where + ": the plug-in left foreign image pointers in ProcInfo");

    // The guard areas of both images must still hold the pattern.
    for (const YcPixel* image :
         {static_cast<const YcPixel*>(edit), static_cast<const YcPixel*>(temp)}) {
        const char* which = image == edit ? "edit" : "temp";
        for (int y = 0; y <= h; ++y) {
            const int x0 = y < h ? w : 0;
            const size_t row = static_cast<size_t>(y) * pitch;
            const size_t off = first_off_guard(image, row + x0, row + pitch);
            if (off == row + pitch) continue;
            const size_t x = off - row;
            throw HostError(where + ": the plug-in wrote outside the " + std::to_string(w) + "x" +
                            std::to_string(h) + " image (" + which + " buffer, row " +
                            std::to_string(y) + ", column " + std::to_string(x) + ")");
        }
    }

    // Into the caller's storage when it has the size already.
    const size_t pixels = static_cast<size_t>(w) * h;
    if (out.pixels.size() != pixels) {
        out.pixels.clear();
        out.pixels.resize(pixels);
    }
    out.width = w;
    out.height = h;
    copy.result = info.edit_image;
    copy.out = out.pixels.data();
    run_copy(s.pool, copy_out_rows, copy);
}

std::vector<Frame> Session::run(const std::vector<int>& order) {
    std::vector<Frame> out;
    out.reserve(order.size());
    for (int n : order) out.push_back(process(n));
    return out;
}

std::vector<Frame> Session::run_all() {
    FrameSource& src = impl_->require_source();
    std::vector<Frame> out;
    for (int n = 0; n < src.frame_count(n); ++n) out.push_back(process(n));
    return out;
}

void Session::finish() {
    Impl& s = *impl_;
    if (s.finished) return;
    s.finished = true;
    if (s.record.handle.exit_proc) {
        CurrentSession current(&s);
        s.record.handle.exit_proc(&s.record.handle);
    }
}

}  // namespace bd::host
