// What ycfilter does when it is interrupted (SIGINT, SIGTERM, SIGHUP; Ctrl+C
// and Ctrl+Break on Windows): it removes the temporary files of the outputs
// being written, prints "ycfilter: interrupted at frame N" and ends with the
// signal's usual status, 128 + signal number (130 for SIGINT), by dying of the
// signal itself so that a calling shell sees the interrupt too.
#pragma once

#include <atomic>

namespace bd::cli {

// The number of frames the running command has written (handed to its
// writer), for the message. The frame loops update it; Progress::update does.
inline std::atomic<int> g_frames_written{0};

// Installs the handlers once; later calls do nothing. They remove the
// temporaries of the outputs being written (video/temporary_files.h). A
// signal that is ignored when the process starts (as under nohup, or SIGINT
// in a background job of a script) stays ignored.
void install_interrupt_handlers();

}  // namespace bd::cli
