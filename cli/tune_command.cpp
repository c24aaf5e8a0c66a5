// ycfilter tune: the plug-ins' settings window as a local web page with a
// live preview (tune_preview.h, tune_server.h). The URL with its token is
// the first line on stdout; the server runs until Ctrl-C (SIGINT, SIGTERM,
// SIGHUP) or the page's quit.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "cli/arg_parse.h"
#include "cli/commands.h"
#include "tune/tune_preview.h"
#include "tune/tune_server.h"

extern char** environ;

namespace bd::cli {

using tune::random_token;
using tune::TunePreview;
using tune::TuneServer;
using tune::TuneSetup;
using video::ArgError;

namespace {

struct TuneOptions {
    TuneSetup setup;
    std::string listen = "127.0.0.1";
    int port = 0;
    bool open = false;
};

// Hands the URL to the desktop's browser; a failure is only a warning.
void open_browser(const std::string& url) {
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0) {
        std::fprintf(stderr,
                     "ycfilter: tune: warning: cannot start xdg-open; open the URL by hand\n");
        return;
    }
    // Reaped in the background: xdg-open returns once the browser has it.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

int tune(const TuneOptions& o) {
    if (o.port < 0 || o.port > 65535) throw ArgError("--port takes 0 .. 65535");
#if defined(__GLIBC__)
    // Every preview allocates and frees buffers of a frame's size (host
    // images, pictures, PNG files). By default glibc returns them to the
    // system, and each page is faulted in again by the next preview, which
    // cost a third of a spatial preview's time on a virtual machine; kept
    // for reuse instead, in one arena for all the server's threads (each
    // request may come on another one).
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_ARENA_MAX, 1);
#endif
    if (o.listen != "127.0.0.1")
        std::fprintf(stderr,
                     "ycfilter: tune: warning: listening on %s: whoever can reach it and has the "
                     "token can change settings and read the clip's frames\n",
                     o.listen.c_str());
    TunePreview preview(o.setup);
    // Signals go to one thread that stops the server, so that they reach no
    // thread in the middle of a request. Blocked before the server's and
    // the previews' threads start, which inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const std::string token = random_token();
    TuneServer served(preview, token);
    const int port = served.bind(o.listen, o.port);
    const std::string host =
        o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/?token=" + token;
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    std::fprintf(stderr,
                 "ycfilter: tune: %s, %d frames of %dx%d; Ctrl-C or the page's quit ends it\n",
                 preview.clip().name().c_str(), preview.frames(), preview.clip().width(),
                 preview.clip().height());
    if (o.open) open_browser(url);

    std::atomic<bool> served_all{false};
    std::thread waiter([&] {
        int s = 0;
        sigwait(&signals, &s);
        // A stop before the server runs would be lost: repeated until
        // serve() has returned.
        while (!served_all) {
            served.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    served.serve();
    served_all = true;
    // Stopped by the page: wake the waiter (a signal it would have taken
    // anyway is simply pending).
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    return 0;
}

}  // namespace

Command add_tune_command(CLI::App& app) {
    auto o = std::make_shared<TuneOptions>();
    CLI::App* cmd = app.add_subcommand(
        "tune", "The plug-ins' settings as a local web page, with a live preview");
    cmd->add_option("PLUGIN", o->setup.chain,
                    "Plug-in name or path, a chain A,B,... (as for run), or auto: the chain "
                    "and tracks that run auto chooses, to start from");
    cmd->add_option("-i,--input", o->setup.input, "Input file (.yc48 or .y4m; not a pipe)")
        ->required();
    cmd->add_option("--size", o->setup.size, "Frame size WxH of raw YC48 input");
    cmd->add_option("--format", o->setup.format, "Input format: yc48 or y4m");
    cmd->add_option("--preset-file", o->setup.preset_file,
                    "FILE: start from a preset file's chain and settings instead of PLUGIN");
    cmd->add_option("--set", o->setup.sets, "Starting track value, as for run")
        ->type_name("[PATH:][N:]NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    cmd->add_option("--check", o->setup.checks, "Starting check box, as for run")
        ->type_name("[PATH:][N:]NAME=0|1")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    cmd->add_option("--chroma", o->setup.chroma,
                    "native: the luma plane and the chroma planes each through a chain of their "
                    "own at their own resolution, as run --chroma native (the default of auto "
                    "for subsampled Y4M); full: whole YC frames")
        ->type_name("native|full");
    cmd->add_option("--chroma-chain", o->setup.chroma_chain,
                    "CHAIN: the chroma path's own chain with --chroma native (default: the "
                    "same chain as the luma path)");
    cmd->add_option("--reference", o->setup.reference,
                    "CLEAN: a clean clip of the same format; the page shows the PSNR of input "
                    "and preview against it");
    cmd->add_option("--warmup", o->setup.warmup,
                    "K: a preview of frame n filters from the last scene cut before n, at most "
                    "K frames back, so that the temporal plug-ins have their history (default 8)");
    cmd->add_option("--save-to", o->setup.save_to,
                    "FILE: where the page's save button writes the preset file "
                    "(for ycfilter run --preset-file FILE); without it the page cannot save");
    cmd->add_option("--threads", o->setup.threads, "Worker threads (default: all)");
    cmd->add_option("--port", o->port, "Port (default 0: any free port)");
    cmd->add_option("--listen", o->listen,
                    "Address to listen on (default 127.0.0.1, this machine only; anything else "
                    "is warned about)");
    cmd->add_flag("--open", o->open, "Open the page in the desktop's browser (xdg-open)");
    cmd->footer(
        "The first line on stdout is the page's URL with its access token; every request "
        "needs the token. The page's command box shows the ycfilter run command that "
        "makes the frames it shows.");
    return {cmd, [o] { return tune(*o); }};
}

}  // namespace bd::cli
