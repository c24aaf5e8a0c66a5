// The tuning page's API in-process, driven from several threads at once as a
// user moving sliders quickly loads it: settings changes, good and bad,
// overtaking the previews of a chain whose stages run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/plugin_paths.h"
#include "tune/tune_preview.h"
#include "tune/tune_server.h"

namespace bd::tune {
namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";

// A 4:2:0 8-bit Y4M clip: a noisy ramp that brightens by far at `cut`.
void write_clip(const std::string& path, int width, int height, int frames, int cut) {
    std::ofstream f(path, std::ios::binary);
    f << "YUV4MPEG2 W" << width << " H" << height << " F25:1 Ip A1:1 C420jpeg\n";
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 8);
    auto clamp = [](double v) { return static_cast<char>(std::clamp(v, 0.0, 255.0)); };
    const int chroma = ((width + 1) / 2) * ((height + 1) / 2);
    for (int n = 0; n < frames; ++n) {
        f << "FRAME\n";
        const int base = n < cut ? 60 : 170;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) f.put(clamp(base + (x + y) / 2 + n + noise(rng)));
        for (int i = 0; i < 2 * chroma; ++i) f.put(clamp(128 + noise(rng) / 2));
    }
}

// "PATH?A=1&B=2" with the token; a POST's body with its length.
TuneRequest request(const std::string& method, const std::string& target,
                    const std::string& body = {}) {
    TuneRequest r;
    r.method = method;
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    for (size_t at = q; at != std::string::npos;) {
        const size_t next = target.find('&', at + 1);
        const std::string pair = target.substr(at + 1, next - at - 1);
        const size_t eq = pair.find('=');
        r.params.emplace_back(pair.substr(0, eq),
                              eq == std::string::npos ? "" : pair.substr(eq + 1));
        at = next;
    }
    r.headers.emplace_back("x-token", kToken);
    if (method == "POST") r.headers.emplace_back("Content-Length", std::to_string(body.size()));
    r.body = body;
    return r;
}

std::string hash_of(const TuneResponse& preview) {
    const size_t at = preview.body.find("\"hash_file\":\"");
    return at == std::string::npos ? "" : preview.body.substr(at + 13, 16);
}

// Whole YC frames, or the luma and chroma planes each through a path of its
// own (two chains at once, each with its stages at once).
class TuneApiOverlapping : public ::testing::TestWithParam<bool> {};

TEST_P(TuneApiOverlapping, RequestsOnAChainWhoseStagesRunAtOnce) {
    const bool native = GetParam();
    const std::filesystem::path work =
        std::filesystem::path(BD_TEST_WORKDIR) / (native ? "native" : "frames");
    std::filesystem::create_directories(work);
    const std::string clip = (work / "clip.y4m").string();
    write_clip(clip, 64, 48, 16, 8);
    cli::add_plugin_folder(BD_TEST_PLUGIN_DIR);

    TuneSetup setup;
    setup.input = clip;
    // The first stage limited to some frames: the others pass it to the
    // second stage's thread.
    setup.chain = "Brackmoor@0-11,Loamwick";
    setup.threads = 3;
    setup.save_to = (work / "saved.preset").string();
    if (native) setup.chroma = "native";
    TunePreview preview(setup);
    std::atomic<int> quits{0};
    const TuneApi api(preview, kToken, [&] { ++quits; });

    // Each kind of request with the statuses it may get while others overtake it.
    struct Kind {
        std::string method, target, body;
        std::vector<int> allowed;
    };
    auto kinds = [native](std::mt19937& rng) {
        const int n = static_cast<int>(rng() % 16), v = 1 + static_cast<int>(rng() % 6);
        const std::string frame = "n=" + std::to_string(n);
        // A stage, and with two paths either path's.
        std::string at = "{\"stage\":" + std::to_string(rng() % 2);
        if (native)
            at = std::string("{\"path\":\"") + (rng() % 2 ? "chroma" : "luma") + "\"," +
                 at.substr(1);
        return std::vector<Kind>{
            {"POST",
             "/api/settings",
             at + ",\"track\":\"n_shift\",\"value\":" + std::to_string(v) + "}",
             {200}},
            {"POST", "/api/settings", "{\"stage\":0,\"track\":\"n_shift\",\"value\":65}", {400}},
            {"POST", "/api/settings", "{\"stage\":1,\"track\":\"nope\",\"value\":1}", {404}},
            {"POST", "/api/settings", "{\"stage\":0,", {400}},
            {"GET", "/api/preview?" + frame, "", {200, 409}},
            {"GET", "/api/preview?" + frame + "&v=1", "", {200, 409}},
            {"GET", "/api/frame?" + frame + "&view=after", "", {200, 409}},
            {"GET", "/api/frame?" + frame + "&view=diff&amp=8", "", {200, 409}},
            {"GET", "/api/frame?" + frame + "&view=before", "", {200}},
            {"GET", "/api/yc?" + frame, "", {200, 409}},
            {"GET", "/api/preview?n=16", "", {400}},
            {"GET", "/api/state", "", {200}},
            {"POST", "/api/save", "", {200}},
        };
    };
    constexpr int kClients = 4, kRequests = 60;
    std::vector<std::vector<std::string>> faults(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            std::mt19937 rng(101 + c);
            for (int i = 0; i < kRequests; ++i) {
                const std::vector<Kind> all = kinds(rng);
                const Kind& k = all[rng() % all.size()];
                const TuneResponse res = api.handle(request(k.method, k.target, k.body));
                if (std::find(k.allowed.begin(), k.allowed.end(), res.status) == k.allowed.end())
                    faults[c].push_back(k.method + " " + k.target + " " + k.body + ": " +
                                        std::to_string(res.status) + " " + res.body);
            }
        });
    for (std::thread& t : clients) t.join();
    for (const auto& f : faults)
        for (const std::string& line : f) ADD_FAILURE() << line;
    EXPECT_EQ(quits, 0);

    // The server still serves, and its previews are those of a fresh
    // one-thread preview with the settings it saved.
    ASSERT_EQ(api.handle(request("POST", "/api/save")).status, 200);
    TuneSetup saved;
    saved.input = clip;
    saved.preset_file = setup.save_to;
    saved.threads = 1;
    TunePreview fresh(saved);
    const TuneApi fresh_api(fresh, kToken, [] {});
    for (const int n : {3, 13}) {
        const std::string target = "/api/preview?n=" + std::to_string(n);
        const TuneResponse after = api.handle(request("GET", target));
        ASSERT_EQ(after.status, 200) << after.body;
        const TuneResponse expected = fresh_api.handle(request("GET", target));
        ASSERT_EQ(expected.status, 200) << expected.body;
        EXPECT_EQ(hash_of(after), hash_of(expected)) << "frame " << n;
        EXPECT_EQ(hash_of(after).size(), 16u);
    }
}

INSTANTIATE_TEST_SUITE_P(TuneApi, TuneApiOverlapping, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "NativeChroma" : "WholeFrames";
                         });

}  // namespace
}  // namespace bd::tune
