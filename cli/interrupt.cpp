#include "cli/interrupt.h"

#include <csignal>
#include <cstdio>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "video/temporary_files.h"

namespace bd::cli {

namespace {

std::once_flag g_installed;
bool g_stderr_terminal = false;  // set before the handlers are installed

void write_stderr(const char* text, size_t n) {
#if defined(_WIN32)
    _write(2, text, static_cast<unsigned>(n));
#else
    while (n > 0) {
        const ssize_t w = write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
#endif
}

// "ycfilter: interrupted at frame N\n", formatted without the C library's
// formatting functions, which a signal handler may not call.
void write_message(int frames) {
    char text[64];
    size_t n = 0;
    auto append = [&](const char* s) {
        while (*s != '\0' && n < sizeof text) text[n++] = *s++;
    };
    if (g_stderr_terminal) append("\n");  // below the progress line
    append("ycfilter: interrupted at frame ");
    char digits[12];
    int d = 0;
    unsigned v = frames > 0 ? static_cast<unsigned>(frames) : 0u;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (d > 0 && n < sizeof text) text[n++] = digits[--d];
    append("\n");
    write_stderr(text, n);
}

extern "C" void on_interrupt(int sig) {
    video::remove_registered_temporaries();
    write_message(g_frames_written.load(std::memory_order_relaxed));
#if defined(_WIN32)
    _exit(128 + sig);
#else
    // The handler was installed with SA_RESETHAND | SA_NODEFER: the signal
    // now takes its default action and ends the process with its status.
    raise(sig);
    _exit(128 + sig);  // not reached
#endif
}

void install(int sig) {
#if defined(_WIN32)
    if (std::signal(sig, on_interrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
#else
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    // A second interrupt waits until the first has cleaned up.
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaction(sig, &sa, nullptr);
#endif
}

}  // namespace

void install_interrupt_handlers() {
    std::call_once(g_installed, [] {
#if defined(_WIN32)
        g_stderr_terminal = _isatty(2) != 0;
        install(SIGINT);
        install(SIGTERM);
        install(SIGBREAK);
#else
        g_stderr_terminal = isatty(2) != 0;
        install(SIGINT);
        install(SIGTERM);
        install(SIGHUP);
#endif
    });
}

}  // namespace bd::cli
