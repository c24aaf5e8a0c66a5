// Progress on stderr while frames are filtered (only when stderr is a
// terminal), and the one-line summary at the end.
#pragma once

#include <chrono>
#include <optional>

namespace bd::cli {

bool stderr_is_terminal();

class Progress {
public:
    // total: the number of frames to write, when known.
    Progress(bool enabled, std::optional<int> total);
    ~Progress();
    // `done` frames are written; redraws at most a few times a second. It
    // also tells an interrupt how far the run got (cli/interrupt.h).
    void update(int done);
    void finish();          // clears the line
    double seconds() const;

private:
    void draw(int done);
    bool enabled_;
    std::optional<int> total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
    bool drawn_ = false;
};

// "ycfilter: 120 frames in 3.02 s (39.7 fps), 2.71 s (90%) inside the plug-in"
void print_summary(int frames, double seconds, std::optional<double> plugin_seconds);

}  // namespace bd::cli
