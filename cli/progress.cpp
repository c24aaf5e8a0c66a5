/*
 * Reports a run's progress on stderr, either redrawn in place on a terminal or as periodic log
 * lines. mode_for picks the mode from whether stderr is a terminal and from the quiet and forced
 * flags. update records each frame count and limits drawing to the mode's interval, and draw
 * formats the count, the rate and the time left. finish, also run by the destructor, prints a last
 * log line or clears the redrawn one, and print_summary writes the closing totals.
 */
#include "cli/progress.h"

#include <cstdio>

#include "cli/interrupt.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace bd::cli {

bool stderr_is_terminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

namespace {

// A log gets a line this often: enough to see a run move, few enough that a
// long run's log stays readable (an hour makes 1800 lines).
constexpr auto kLogInterval = std::chrono::seconds(2);
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

}  // namespace

// On a terminal it redraws unless quiet without forcing; otherwise it prints lines only when
// forced, so a redirected run stays silent by default.
Progress::Mode Progress::mode_for(bool quiet, bool forced) {
    if (stderr_is_terminal()) return quiet && !forced ? Mode::kOff : Mode::kRedraw;
    return forced ? Mode::kLines : Mode::kOff;
}

// last_draw_ starts at the start time, so the first log line waits a full interval.
Progress::Progress(Mode mode, std::optional<int> total)
    : mode_(mode), total_(total), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

Progress::~Progress() { finish(); }

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::update(int done) {
    // Stored before the mode check, so the shared count stays current even with progress off.
    g_frames_written.store(done, std::memory_order_relaxed);
    last_done_ = done;
    if (mode_ == Mode::kOff) return;
    auto now = std::chrono::steady_clock::now();
    if (mode_ == Mode::kRedraw) {
        // The first redraw is immediate, and later ones come at most every 250 ms.
        if (drawn_ && now - last_draw_ < kRedrawInterval) return;
    } else if (now - last_draw_ < kLogInterval) {
        return;
    }
    last_draw_ = now;
    draw(done);
}

void Progress::draw(int done) {
    last_drawn_ = done;
    const double s = seconds();
    // The rate is taken over the whole run since construction, not over recent frames.
    const double fps = s > 0 ? done / s : 0.0;
    char line[160];
    if (total_ && *total_ > 0) {
        // Seconds left, rounded to the nearest and clamped at 0 once done passes the total.
        // Example: 300 frames left at 25 fps gives 12, shown as "0:12".
        int left = static_cast<int>(fps > 0 ? (*total_ - done) / fps + 0.5 : 0);
        if (left < 0) left = 0;
        char eta[32];
        // Hours appear only from an hour up: 3725 s shows as "1:02:05".
        if (left >= 3600) {
            std::snprintf(eta, sizeof eta, "%d:%02d:%02d", left / 3600, left / 60 % 60, left % 60);
        } else {
            std::snprintf(eta, sizeof eta, "%d:%02d", left / 60, left % 60);
        }
        std::snprintf(line, sizeof line, "frame %d/%d (%d%%), %.1f fps, %s left", done, *total_,
                      static_cast<int>(100.0 * done / *total_), fps, eta);
    } else {
        std::snprintf(line, sizeof line, "frame %d, %.1f fps", done, fps);
    }
    if (mode_ == Mode::kLines) {
        std::fprintf(stderr, "ycfilter: %s\n", line);
    } else {
        // The carriage return and padding to 60 columns overwrite a shorter earlier line.
        std::fprintf(stderr, "\r%-60s", line);
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (mode_ == Mode::kLines) {
        // The last line, unless the count is already there; once only.
        if (!drawn_ || last_drawn_ != last_done_) draw(last_done_);
        mode_ = Mode::kOff;
        drawn_ = false;
        return;
    }
    if (!drawn_) return;
    // Blanks the redrawn line and returns the cursor to its start for the next output.
    std::fprintf(stderr, "\r%-60s\r", "");
    std::fflush(stderr);
    drawn_ = false;
}

void print_summary(int frames, double seconds, std::optional<double> plugin_seconds) {
    const double fps = seconds > 0 ? frames / seconds : 0.0;
    if (plugin_seconds) {
        // The share of wall time spent inside the plug-in, or 0 for a run of zero length.
        const double share = seconds > 0 ? 100.0 * *plugin_seconds / seconds : 0.0;
        std::fprintf(
            stderr,
            "ycfilter: %d frames in %.2f s (%.1f fps), %.2f s (%.0f%%) inside the plug-in\n",
            frames, seconds, fps, *plugin_seconds, share);
    } else {
        std::fprintf(stderr, "ycfilter: %d frames in %.2f s (%.1f fps)\n", frames, seconds, fps);
    }
}

}  // namespace bd::cli
