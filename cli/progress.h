// Progress on stderr while frames are filtered, and the one-line summary at
// the end. On a terminal one line is redrawn in place; for a log (stderr not
// a terminal, progress asked for) a line is added every few seconds and at
// the end.
#pragma once

#include <chrono>
#include <optional>

namespace bd::cli {

bool stderr_is_terminal();

class Progress {
public:
    enum class Mode { kOff, kRedraw, kLines };
    // How progress shows for a run: `forced` is --progress, which also
    // outlasts --quiet.
    static Mode mode_for(bool quiet, bool forced);

    // total: the number of frames to write, when known (an upper bound: a
    // stream may end before it).
    Progress(Mode mode, std::optional<int> total);
    ~Progress();
    // `done` frames are written; redraws at most a few times a second. It
    // also tells an interrupt how far the run got (cli/interrupt.h).
    void update(int done);
    void finish();  // clears the line, or adds the last one
    double seconds() const;

private:
    void draw(int done);
    Mode mode_;
    int last_done_ = 0;    // the count of the latest update
    int last_drawn_ = -1;  // the count of the latest line
    std::optional<int> total_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
    bool drawn_ = false;  // a redrawn line is on screen, or a log line shows last_done_
};

// "ycfilter: 120 frames in 3.02 s (39.7 fps), 2.71 s (90%) inside the plug-in"
void print_summary(int frames, double seconds, std::optional<double> plugin_seconds);

}  // namespace bd::cli
