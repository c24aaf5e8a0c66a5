/*
 * Runs the demo end to end: it builds the noisy test clip (or takes the caller's clip), detects
 * and marks scene cuts, runs each named plug-in twice through a host::Session, and, when no
 * plug-in list is given, runs the auto chain through a host::Chain. Each run becomes a DemoRow
 * with timings and either PSNR against the clean clip or the mean luma change. The rows feed the
 * printed table, and each run can also write a Y4M clip and one panel of a PNG contact sheet. A
 * shared `status` and `files` flag, reached through the try_write lambda, let one failure be
 * reported while the other runs go on.
 */
#include "demo/demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "analysis/auto_settings.h"
#include "analysis/noise_estimate.h"
#include "analysis/presets.h"
#include "cli/plugin_paths.h"
#include "host/chain.h"
#include "video/byte_io.h"
#include "video/clip_io.h"
#include "video/rgb_image.h"
#include "video/y4m.h"
#include "video/yc_convert.h"

namespace bd::demo {

using analysis::PresetLevel;
using analysis::TrackSetting;
using video::RgbImage;

using analysis::PresetLevel;
using analysis::TrackSetting;
using video::RgbImage;

namespace {

// Equal pictures give +infinity PSNR, which is printed as "inf". Any other value gets two
// decimals, so 31.456 becomes "31.46".
std::string format_psnr(double db) {
    if (std::isinf(db)) return "inf";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", db);
    return buf;
}

// The precision is passed through %.*f, so format_fixed(8, 1) gives "8.0".
std::string format_fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Left-aligned by default (text, then spaces); right_align puts the spaces first, so pad("fps", 8,
// true) is five spaces then "fps". A string already at least `width` long comes back unchanged,
// which widens its column rather than cutting the text.
std::string pad(std::string s, size_t width, bool right_align = false) {
    if (s.size() >= width) return s;
    return right_align ? std::string(width - s.size(), ' ') + s
                       : s + std::string(width - s.size(), ' ');
}

// One crop, enlarged: the part of the frame the contact sheet shows. A
// quarter of the width and a third of the height, right of the centre and
// a little above it, where the demo clip has sky, the sign's lines, bricks
// and the ball's rim.
RgbImage sheet_panel(const host::Frame& f) {
    // For 640x360: w = 160, h = 120, x = min(352, 480) = 352, y = min(90, 240) = 90. The enlarged
    // panel is then 320x240. The min against width - w keeps the crop inside the frame.
    int w = std::max(8, f.width / 4), h = std::max(8, f.height / 3);
    int x = std::min(f.width * 55 / 100, std::max(0, f.width - w));
    int y = std::min(f.height * 25 / 100, std::max(0, f.height - h));
    return video::enlarge_2x(video::crop(video::to_rgb(f), x, y, w, h));
}

// The output of one run, with its wall-clock time and the host's measured time inside the filter.
struct Run {
    std::vector<host::Frame> output;
    double seconds_wall = 0;
    double seconds_in_filter = 0;
};

Run run_plugin(host::Plugin& plugin, const std::vector<host::Frame>& clip,
               const std::set<int>& marks, std::optional<PresetLevel> preset, int threads) {
    // `preset` is empty for the "default" row and strong for the "strong" row. Settings, frames
    // and marks are all given before the clock starts, so setup is not timed.
    host::Session session(plugin, threads);
    analysis::apply_settings(session, plugin.table().display_name, preset);
    session.set_frames(clip);
    session.set_marked(marks);
    auto start = std::chrono::steady_clock::now();
    Run r;
    r.output = session.run_all();
    session.finish();
    // Wall time covers run_all and finish together.
    r.seconds_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.seconds_in_filter = std::chrono::duration<double>(session.stats().in_filter).count();
    return r;
}

std::string join_path(const std::string& dir, const std::string& file) {
    return (std::filesystem::path(dir) / file).string();
}

// `ycfilter run auto` in-process: the noise of the clip's scenes measured
// as `ycfilter estimate` measures it, the chain and tracks chosen as run auto
// chooses them, each scene marked.
Run run_auto(const std::string& plugin_dir, const std::vector<host::Frame>& clip, int threads,
             std::string& chosen) {
    // Every frame is pushed in clip order as a SourceFrame. finish() yields the measurements that
    // auto_scenes groups into scenes.
    analysis::ClipNoiseEstimator estimator;
    video::SourceFrame frame;
    for (const host::Frame& f : clip) {
        frame.yc = f;
        estimator.push(frame);
    }
    const std::vector<analysis::AutoScene> scenes = analysis::auto_scenes(estimator.finish());
    const analysis::AutoChain plan = analysis::plan_auto_chain(scenes);
    std::set<int> marks;
    for (const analysis::AutoScene& s : scenes) {
        // A scene starting at frame 0 is not a cut, so only later scene starts are marked.
        if (s.first > 0) marks.insert(s.first);
        char noise[64];
        std::snprintf(noise, sizeof noise, "noise %.1f, %s: ", s.sigma_y,
                      s.still ? "still" : "moving");
        // Scenes are joined with "; ". A scene whose `last` is negative prints an open range, such
        // as "frames 15- noise 8.0, moving: " followed by its settings.
        chosen += (chosen.empty() ? "" : "; ") + std::string("frames ") + std::to_string(s.first) +
                  "-" + (s.last >= 0 ? std::to_string(s.last) : "") + " " + noise +
                  analysis::describe(analysis::auto_settings(s.sigma_y, s.sigma_c, s.still));
    }

    std::vector<std::unique_ptr<host::Plugin>> plugins;
    std::vector<host::Chain::Stage> stages;
    std::set<std::string> loaded;
    // insert().second is true only the first time a path is seen. That stage uses Plugin::load,
    // and a later stage with the same file uses load_instance. `plugins` owns every instance for
    // the chain's lifetime, since the stages hold raw pointers.
    for (const host::StageChoice& choice : plan.chain) {
        const std::string path = join_path(plugin_dir, choice.plugin + cli::plugin_suffix());
        plugins.push_back(loaded.insert(path).second ? host::Plugin::load(path)
                                                     : host::Plugin::load_instance(path));
        stages.push_back({plugins.back().get(), host::FrameRanges(choice.ranges)});
    }
    host::Chain chain(stages, threads);
    // plan.tracks[k] holds the track settings of stage k, applied to that stage's session after
    // the chain exists.
    for (size_t k = 0; k < plan.tracks.size(); ++k)
        for (const TrackSetting& t : plan.tracks[k]) chain.session(k).set_track(t.track, t.value);
    host::MemoryFrameSource source(clip);
    chain.set_source(source);
    chain.set_marked(marks);
    auto start = std::chrono::steady_clock::now();
    Run r;
    // The output is sized up front, and frames are processed in order 0..n-1, each into its own
    // slot.
    r.output.resize(clip.size());
    for (size_t n = 0; n < clip.size(); ++n) chain.process(static_cast<int>(n), r.output[n]);
    chain.finish();
    r.seconds_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.seconds_in_filter = std::chrono::duration<double>(chain.stats().in_filter).count();
    return r;
}

}  // namespace

// Built once on first call; this is also the order of the rows and sheets.
const std::vector<std::string>& plugin_names() {
    static const std::vector<std::string> names{"Brackmoor", "Gorsevale", "Loamwick", "Nettlecombe",
                                                "Nettlecombe_light"};
    return names;
}

void write_y4m_444(const std::string& path, const std::vector<host::Frame>& frames, int fps) {
    // Checked first because the picture size is taken from frames[0].
    if (frames.empty()) throw std::runtime_error(path + ": no frames to write");
    video::PictureFormat format;
    format.width = frames[0].width;
    format.height = frames[0].height;
    format.chroma = video::ChromaLayout::k444;
    video::Y4mHeader header;
    header.format = format;
    // Frame rate fps:1 with square pixels.
    header.fresh_rate = std::to_string(fps) + ":1";
    header.fresh_aspect = "1:1";
    // Sizes are checked first: a failed write leaves no file behind.
    for (const host::Frame& f : frames)
        if (f.width != format.width || f.height != format.height)
            throw std::runtime_error(path + ": frames differ in size");
    // commit() runs only after every frame is written. Any throw before it leaves, per the header,
    // no file.
    video::OutputStream file = video::OutputStream::open(path);  // FileError is a runtime_error
    video::Y4mWriter writer(file, header, format);
    const video::YcConverter converter(format);
    video::Picture picture;
    for (const host::Frame& f : frames) {
        // One Picture is reused, and each host frame is converted into it before being written.
        converter.from_yc(f, picture);
        writer.write(picture);
    }
    file.commit();
}

int run_demo(const DemoOptions& options, std::ostream& out, std::vector<DemoRow>* rows_out) {
    int status = 0;
    // True when the caller gave no input clip.
    const bool generated = options.input == nullptr;

    std::vector<host::Frame> clean, noisy;
    if (generated) {
        // Written as a negation so that NaN, for which every comparison is false, is rejected too.
        if (!(options.sigma >= 0 && options.sigma <= 255)) {
            out << "demo: the noise sigma must lie in 0..255 (8-bit levels)\n";
            return 1;
        }
        try {
            // Any error from building the clip is printed, and the demo returns 1 before any
            // plug-in runs.
            clean = make_test_clip(options.clip);
        } catch (const std::exception& e) {
            out << "demo: " << e.what() << "\n";
            return 1;
        }
        noisy = add_noise(clean, options.sigma, options.noise_seed);
    } else {
        // The caller's clip is copied into `noisy`, so both paths go on through the same `source`
        // reference.
        noisy = *options.input;
        if (noisy.empty()) {
            out << "demo: the input clip has no frames\n";
            return 1;
        }
    }
    const std::vector<host::Frame>& source = noisy;
    // Cuts are detected on the clip the plug-ins filter, not on the clean clip.
    const std::set<int> marks = analysis::detect_cuts(source, options.cuts);

    if (generated)
        out << "Test clip: " << options.clip.width << "x" << options.clip.height << ", "
            << options.clip.frames << " frames, scene cut at frame " << options.clip.cut_at
            << ", Gaussian noise sigma " << format_fixed(options.sigma, 1)
            << " on y, cb and cr (8-bit limited-range levels, as ycfilter estimate measures "
               "them).\n";
    else
        out << "Input clip: " << source[0].width << "x" << source[0].height << ", " << source.size()
            << " frames.\n";
    out << "Scene cuts found and marked:";
    if (marks.empty()) out << " none";
    for (int m : marks) out << " " << m;
    out << "\n";

    bool files = options.write_files;
    if (files) {
        std::error_code ec;
        std::filesystem::create_directories(options.out_dir, ec);
        if (ec) {
            out << "demo: cannot create the folder '" << options.out_dir << "': " << ec.message()
                << "\n";
            // With the folder missing, every later write is skipped, but all runs and the table
            // still happen.
            files = false;
            status = 1;
        }
    }
    // Runs a writer only while `files` is on. A thrown exception is printed and sets status 1
    // without stopping the demo.
    auto try_write = [&](auto&& write) {
        if (!files) return;
        try {
            write();
        } catch (const std::exception& e) {
            out << "demo: " << e.what() << "\n";
            status = 1;
        }
    };
    if (generated) {
        try_write([&] { write_y4m_444(join_path(options.out_dir, "clean.y4m"), clean); });
        try_write([&] { write_y4m_444(join_path(options.out_dir, "noisy.y4m"), noisy); });
    }

    // The frame of the contact sheets: late in the first scene, where the
    // temporal reducers have built up their history.
    const int sheet_frame = generated
                                ? std::clamp(options.clip.cut_at - 2, 0, options.clip.frames - 1)
                                : static_cast<int>(source.size()) / 2;

    std::vector<DemoRow> rows;
    std::string auto_choice;
    // Either the caller's list or all five names; only the empty list also runs auto below.
    const std::vector<std::string>& names =
        options.plugins.empty() ? plugin_names() : options.plugins;
    for (const std::string& name : names) {
        const std::string path = join_path(options.plugin_dir, name + cli::plugin_suffix());
        std::vector<RgbImage> panels;
        // The sheet starts with clean and noisy (or just the input); each run then appends one
        // panel, giving clean | noisy | default | strong.
        if (generated)
            panels = {sheet_panel(clean[sheet_frame]), sheet_panel(noisy[sheet_frame])};
        else
            panels = {sheet_panel(source[sheet_frame])};
        try {
            std::unique_ptr<host::Plugin> plugin = host::Plugin::load(path);
            // The plug-in is loaded once, and each of the two runs gets its own session on it.
            for (std::optional<PresetLevel> preset :
                 {std::optional<PresetLevel>{}, std::optional{PresetLevel::strong}}) {
                Run run = run_plugin(*plugin, source, marks, preset, options.threads);
                DemoRow row;
                row.plugin = name;
                row.setting = preset ? analysis::preset_name(*preset) : "default";
                row.frames = static_cast<int>(run.output.size());
                row.seconds_wall = run.seconds_wall;
                row.seconds_in_filter = run.seconds_in_filter;
                if (generated) {
                    // The noisy clip's PSNR is the same in every row; it is computed again for
                    // each row.
                    row.noisy = psnr(clean, noisy);
                    row.output = psnr(clean, run.output);
                } else {
                    row.mean_change = mean_abs_luma_change(source, run.output);
                }
                rows.push_back(row);
                panels.push_back(sheet_panel(run.output[sheet_frame]));
                if (generated)
                    try_write([&] {
                        write_y4m_444(join_path(options.out_dir, name + "-" + row.setting + ".y4m"),
                                      run.output);
                    });
            }
        } catch (const std::exception& e) {
            // If the strong run fails after the default one, the default row stays in the table.
            // `continue` skips the PNG, so no partial sheet is written.
            out << "demo: " << name << ": " << e.what() << "\n";
            status = 1;
            continue;
        }
        try_write([&] {
            video::write_png(join_path(options.out_dir, name + ".png"),
                             video::side_by_side(panels));
        });
    }

    // run auto: every plug-in's file must be there, as the chain may use any.
    if (options.plugins.empty()) {
        // The auto sheet is built the same way, with one output panel.
        std::vector<RgbImage> panels;
        if (generated)
            panels = {sheet_panel(clean[sheet_frame]), sheet_panel(noisy[sheet_frame])};
        else
            panels = {sheet_panel(source[sheet_frame])};
        try {
            std::string chosen;
            Run run = run_auto(options.plugin_dir, source, options.threads, chosen);
            DemoRow row;
            row.plugin = "auto";
            row.setting = "denoise";
            row.frames = static_cast<int>(run.output.size());
            row.seconds_wall = run.seconds_wall;
            row.seconds_in_filter = run.seconds_in_filter;
            if (generated) {
                row.noisy = psnr(clean, noisy);
                row.output = psnr(clean, run.output);
            } else {
                row.mean_change = mean_abs_luma_change(source, run.output);
            }
            rows.push_back(row);
            // Set only after the run succeeds, so the auto explanation line is printed only then.
            auto_choice = chosen;
            panels.push_back(sheet_panel(run.output[sheet_frame]));
            if (generated)
                try_write([&] {
                    write_y4m_444(join_path(options.out_dir, "auto-denoise.y4m"), run.output);
                });
            try_write([&] {
                video::write_png(join_path(options.out_dir, "auto.png"),
                                 video::side_by_side(panels));
            });
        } catch (const std::exception& e) {
            out << "demo: auto: " << e.what() << "\n";
            status = 1;
        }
    }

    // The table.
    out << "\n";
    // Header widths match the pad widths of each row below.
    if (generated)
        out << pad("plug-in", 18) << pad("setting", 9) << pad("fps", 8, true)
            << pad("fps in filter", 15, true) << pad("PSNR noisy Y/avg", 19, true)
            << pad("PSNR output Y/avg", 20, true) << "\n";
    else
        out << pad("plug-in", 18) << pad("setting", 9) << pad("fps", 8, true)
            << pad("fps in filter", 15, true) << pad("mean |change| Y", 17, true) << "\n";
    for (const DemoRow& r : rows) {
        // A zero time gives 0 instead of a division by zero; for example, 30 frames in 0.5 s give
        // 60.0.
        double fps = r.seconds_wall > 0 ? r.frames / r.seconds_wall : 0;
        double fps_filter = r.seconds_in_filter > 0 ? r.frames / r.seconds_in_filter : 0;
        out << pad(r.plugin, 18) << pad(r.setting, 9) << pad(format_fixed(fps, 1), 8, true)
            << pad(format_fixed(fps_filter, 1), 15, true);
        if (generated)
            out << pad(format_psnr(r.noisy.y) + " / " + format_psnr(r.noisy.average), 19, true)
                << pad(format_psnr(r.output.y) + " / " + format_psnr(r.output.average), 20, true);
        else
            out << pad(format_fixed(r.mean_change, 2), 17, true);
        out << "\n";
    }
    if (generated)
        out << "\nPSNR in dB against the clean clip, as ycfilter compare gives it for the files "
               "written: Y, and avg from the mean squared error of y, cb and cr ('all').\n";
    else
        out << "\nmean |change| Y: the mean absolute luma difference between input and output, "
               "in 8-bit limited-range levels.\n";
    // A thread count of 0 or less prints as "all".
    out << "fps: frames per second of wall-clock time; in filter: of the time inside filter_proc ("
        << (options.threads > 0 ? std::to_string(options.threads) : std::string("all"))
        << " host threads).\n"
        << "'strong' is --preset strong:\n";
    // Only plug-ins that have a strong preset table get a line. The head's length is passed along
    // with the settings.
    for (const std::string& name : names)
        if (const std::vector<TrackSetting>* s =
                analysis::preset_settings(name, PresetLevel::strong)) {
            std::string head = "  " + name + ":";
            out << head << analysis::format_settings(*s, head.size()) << "\n";
        }
    if (!auto_choice.empty()) out << "'auto denoise' is ycfilter run auto: " << auto_choice << "\n";
    // Printed only when writing was still on; the listed names follow the generated or input case.
    if (files)
        out << "\nPictures and clips written to " << options.out_dir << "/: "
            << (generated ? "clean.y4m, noisy.y4m, NAME-default.y4m, NAME-strong.y4m, "
                            "NAME.png (clean | noisy | default | strong, frame "
                          : "NAME.png (input | default | strong, frame ")
            << sheet_frame << ", enlarged 2x).\n";
    // The rows are handed over only at the end, after the table has been printed from them.
    if (rows_out) *rows_out = std::move(rows);
    return status;
}

}  // namespace bd::demo
