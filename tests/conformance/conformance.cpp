// The byte-for-byte comparison of the builds, one process per build: every
// case of the table below runs in-process, each plug-in loaded from its file
// as a host loads it, and prints one line with a checksum of its output.
// The native build's lines are the reference; the 32-bit builds (the DLLs
// under Wine, the 32-bit Linux build under the emulator) must print the
// same lines (compare.sh). One process for all cases matters under the
// emulator, where every Wine process pays seconds of start-up.
//
//   bd_conformance PLUGIN_DIR [--threads LIST] [--wide-threads LIST] [--only TEXT]
//
// --threads: every case runs on each of these thread counts (default 1),
// which must all give the same bytes; --wide-threads: the case at 64x48,
// n_shift=64 of each plug-in runs on these as well. --only keeps the cases
// whose line contains TEXT.
//
// Output: "table", "track" and "check" lines (what the host reads of each
// table), then "case PLUGIN WxH SETTINGS = CHECKSUM" per case; "# " lines
// are notes (the kernels this processor selects, the thread counts), which
// compare.sh leaves out. A failure prints "FAIL ..." and the exit status
// is 1.
//
// In 32-bit x86 code every session runs on a stack 4, 8 or 12 bytes below a
// 16-byte boundary (in turn), as the editor calls a plug-in: only 4-byte
// alignment is promised there, and a plug-in built without realigning its
// own frames faults on its first aligned vector spill.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/session.h"
#include "tests/conformance/test_clip.h"
#include "transforms/block_filter.h"

namespace {

using bd::YcPixel;
using bd::host::Frame;
using bd::host::Plugin;
using bd::host::Session;

#if defined(_WIN32)
constexpr const char* kSuffix = ".auf";
#else
constexpr const char* kSuffix = ".so";
#endif

const char* const kPlugins[] = {"Brackmoor", "Gorsevale", "Loamwick", "Nettlecombe",
                                "Nettlecombe_light"};
bool is_temporal(const std::string& plugin) {
    return plugin == "Brackmoor" || plugin == "Gorsevale";
}

struct ClipSize {
    int w, h, frames;
};
// Sizes that are and are not multiples of 8, and one smaller than a block.
const ClipSize kClips[] = {{16, 16, 8}, {17, 9, 7}, {7, 5, 4}, {64, 48, 8}};

// NAME=VALUE assignments; threshold_check is the one check box.
using Settings = std::vector<std::pair<std::string, int>>;

std::vector<Settings> temporal_settings() {
    return {{},
            {{"n_shift", 0}},
            {{"n_shift", 9}},
            {{"n_shift", 64}},
            {{"luma_str1", 50}},
            {{"luma_str2", 1}},
            {{"chroma_str1", 33}},
            {{"chroma_str2", 50}},
            {{"threshold", 0}},
            {{"threshold", 7}},
            {{"step_back", 2}},
            {{"step_back", 5}},
            {{"threshold_check", 1}},
            {{"threshold_check", 1}, {"step_back", 3}, {"threshold", 20}, {"n_shift", 5}}};
}

std::vector<Settings> smoother_settings() {
    std::vector<Settings> s = {{}, {{"n_shift", 1}}, {{"n_shift", 17}}, {{"n_shift", 64}}};
    Settings all_zero, all_max;
    for (int k = 1; k <= 14; ++k) {
        const std::string m = "matrixL" + std::to_string(k);
        s.push_back({{m, 100 + 23 * k}});
        all_zero.push_back({m, 0});
        all_max.push_back({m, 500});
    }
    all_max.push_back({"n_shift", 8});
    s.push_back(all_zero);
    s.push_back(all_max);
    return s;
}

struct Case {
    std::string plugin;
    ClipSize clip;
    uint32_t seed;
    Settings settings;
    std::vector<int> threads;
    // The call order and frame flags, as the editor drives them; empty: every
    // frame once in order.
    std::vector<int> order;
    std::set<int> marked, unsaved;
};

std::string describe(const Case& c) {
    std::string s =
        "case " + c.plugin + " " + std::to_string(c.clip.w) + "x" + std::to_string(c.clip.h);
    if (c.settings.empty() && c.order.empty()) s += " defaults";
    for (const auto& [name, value] : c.settings) s += " " + name + "=" + std::to_string(value);
    if (!c.order.empty()) {
        s += " order=";
        for (size_t i = 0; i < c.order.size(); ++i) {
            if (i) s += ',';
            s += std::to_string(c.order[i]);
        }
        for (int m : c.marked) s += " marked=" + std::to_string(m);
        for (int u : c.unsaved) s += " unsaved=" + std::to_string(u);
    }
    return s;
}

// FNV-1a over the samples as little-endian bytes, frame after frame.
uint64_t checksum(const std::vector<Frame>& frames) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&](uint8_t byte) { h = (h ^ byte) * 0x100000001b3ull; };
    for (const Frame& f : frames)
        for (const YcPixel& p : f.pixels)
            for (const int16_t s : {p.y, p.cb, p.cr}) {
                const auto u = static_cast<uint16_t>(s);
                add(static_cast<uint8_t>(u & 0xff));
                add(static_cast<uint8_t>(u >> 8));
            }
    return h;
}
uint64_t checksum(const char* text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (; text && *text; ++text) h = (h ^ static_cast<uint8_t>(*text)) * 0x100000001b3ull;
    return h;
}

#if defined(__i386__)
constexpr bool kSkewStack = true;
// Calls fn(arg) with the stack pointer `skew` bytes (4, 8 or 12) below a
// 16-byte boundary at the call instruction. cdecl: the argument on the
// stack, eax, ecx and edx free for the callee; edi keeps the old stack
// pointer across the call. fn must not throw: nothing unwinds through here.
[[gnu::noinline]] void call_with_skew(void (*fn)(void*), void* arg, uint32_t skew) {
    uint32_t pad = (skew + 12) % 16;  // the push of arg moves 4 more bytes
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %%edx, %%esp\n\t"
        "pushl %%ecx\n\t"
        "call *%%eax\n\t"
        "movl %%edi, %%esp"
        : "+a"(fn), "+c"(arg), "+d"(pad)
        :
        : "edi", "memory", "cc"
#if defined(__SSE__)
          ,
          "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"
#endif
    );
}
#else
constexpr bool kSkewStack = false;
void call_with_skew(void (*fn)(void*), void* arg, uint32_t) { fn(arg); }
#endif

struct RunJob {
    Plugin* plugin;
    const Case* c;
    const std::vector<Frame>* clip;
    int threads;
    std::vector<Frame> out;
    std::string error;
};

void run_job(void* p) {
    RunJob& job = *static_cast<RunJob*>(p);
    try {
        Session session(*job.plugin, job.threads);
        for (const auto& [name, value] : job.c->settings) {
            if (name == "threshold_check")
                session.set_check(name, value);
            else
                session.set_track(name, value);
        }
        session.set_frames(*job.clip);
        session.set_marked(job.c->marked);
        session.set_unsaved(job.c->unsaved);
        job.out = job.c->order.empty() ? session.run_all() : session.run(job.c->order);
    } catch (const std::exception& e) {
        job.error = e.what();
    } catch (...) {
        job.error = "unknown exception";
    }
}

void print_table(const std::string& name, const bd::FilterTable& t) {
    std::printf("table %s flags=0x%08" PRIx32 " display=\"%s\" tracks=%d checks=%d info=%016" PRIx64
                "\n",
                name.c_str(), t.flags, t.display_name, static_cast<int>(t.track_count),
                static_cast<int>(t.check_count), checksum(t.info_text));
    for (int i = 0; i < t.track_count; ++i)
        std::printf("track %s %s %d..%d default %d\n", name.c_str(), t.track_names[i],
                    static_cast<int>(t.track_minimums[i]), static_cast<int>(t.track_maximums[i]),
                    static_cast<int>(t.track_defaults[i]));
    for (int i = 0; i < t.check_count; ++i)
        std::printf("check %s %s default %d\n", name.c_str(), t.check_names[i],
                    static_cast<int>(t.check_defaults[i]));
}

std::vector<int> parse_list(const char* s) {
    std::vector<int> v;
    for (const char* p = s; *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 1 || n > 64) {
            std::fprintf(stderr, "bd_conformance: bad thread count list '%s'\n", s);
            std::exit(2);
        }
        v.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bd_conformance PLUGIN_DIR [--threads LIST] [--wide-threads LIST] "
                     "[--only TEXT]\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<int> threads = {1}, wide;
    std::string only;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--threads") {
            threads = parse_list(argv[i + 1]);
        } else if (opt == "--wide-threads") {
            wide = parse_list(argv[i + 1]);
        } else if (opt == "--only") {
            only = argv[i + 1];
        } else {
            std::fprintf(stderr, "bd_conformance: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc % 2 != 0) {
        std::fprintf(stderr, "bd_conformance: option %s needs a value\n", argv[argc - 1]);
        return 2;
    }

    std::vector<Case> cases;
    for (const char* p : kPlugins) {
        const std::vector<Settings> settings =
            is_temporal(p) ? temporal_settings() : smoother_settings();
        uint32_t seed = 0;
        for (const ClipSize& clip : kClips) {
            ++seed;
            for (const Settings& s : settings) {
                Case c{p, clip, seed, s, threads, {}, {}, {}};
                if (clip.w == 64 && s == Settings{{"n_shift", 64}})
                    for (int t : wide) c.threads.push_back(t);
                cases.push_back(std::move(c));
            }
        }
        // A call order that goes back and skips, a marked frame and a frame
        // left out of the output: the temporal reducers restart or continue
        // their history by these.
        cases.push_back(
            {p, kClips[3], 4, {{"n_shift", 9}}, threads, {0, 1, 2, 5, 3, 4, 5, 7}, {4}, {6}});
    }

    std::printf("# kernels %s (cpu flags 0x%x)%s\n", bd::block_kernels().name,
                bd::cpu_flags_detected(),
                kSkewStack ? ", sessions on stacks skewed by 4, 8 and 12 bytes" : "");
    std::printf("# thread counts:");
    for (int t : threads) std::printf(" %d", t);
    if (!wide.empty()) {
        std::printf(" (and");
        for (int t : wide) std::printf(" %d", t);
        std::printf(" at 64x48 n_shift=64)");
    }
    std::printf("\n");

    int failures = 0, ran = 0;
    uint32_t skew = 4;
    std::unique_ptr<Plugin> plugin;
    std::string loaded;
    for (const Case& c : cases) {
        const std::string line = describe(c);
        if (!only.empty() && line.find(only) == std::string::npos) continue;
        if (loaded != c.plugin) {
            plugin.reset();
            loaded = c.plugin;
            try {
                plugin = Plugin::load(dir + "/" + c.plugin + kSuffix, c.plugin);
                print_table(c.plugin, plugin->table());
            } catch (const std::exception& e) {
                std::printf("FAIL %s: %s\n", c.plugin.c_str(), e.what());
                ++failures;
            }
        }
        if (!plugin) continue;
        std::vector<Frame> clip;
        for (auto& pixels : bd::test::test_clip(c.clip.w, c.clip.h, c.clip.frames, c.seed)) {
            Frame f(c.clip.w, c.clip.h);
            f.pixels.assign(pixels.begin(), pixels.end());
            clip.push_back(std::move(f));
        }
        std::string result;
        for (int t : c.threads) {
            RunJob job{plugin.get(), &c, &clip, t, {}, {}};
            call_with_skew(run_job, &job, skew);
            skew = skew == 12 ? 4 : skew + 4;
            if (!job.error.empty()) {
                result = "FAIL " + line + ": on " + std::to_string(t) + " threads: " + job.error;
                break;
            }
            char sum[17];
            std::snprintf(sum, sizeof sum, "%016" PRIx64, checksum(job.out));
            if (result.empty()) {
                result = sum;
            } else if (result != sum) {
                result = "FAIL " + line + ": " + std::to_string(c.threads.front()) +
                         " threads gave " + result + ", " + std::to_string(t) + " threads " + sum;
                break;
            }
        }
        ++ran;
        if (result.starts_with("FAIL")) {
            std::printf("%s\n", result.c_str());
            ++failures;
        } else {
            std::printf("%s = %s\n", line.c_str(), result.c_str());
        }
        std::fflush(stdout);
    }
    std::printf("# %d cases, %d failed\n", ran, failures);
    return failures ? 1 : 0;
}
