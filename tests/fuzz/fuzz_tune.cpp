// The tuning page's API in-process (no socket), as the HTTP library hands it
// a request: any method, path, query, headers and body. Input text:
//
//     METHOD PATH[?QUERY]\n
//     Header: value\n ...   (up to an empty line)
//     BODY                  (the rest)
//
// A request without an x-token header gets the right one, so that most inputs
// reach the routes behind the token check. Every answer must be a status the
// server gives (200, 400, 403, 404, 409, 411, 413, 500 never: a fault), an
// error's body one line ending in a newline, and afterwards the server's
// state must still answer 200 with a JSON object. POST /quit only calls back.
// Each request goes to two servers: one filtering whole YC frames, one the
// luma and chroma planes each through a path of its own.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/plugin_paths.h"
#include "tune/tune_preview.h"
#include "tune/tune_server.h"

namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

[[noreturn]] void finding(std::string_view input, const std::string& what) {
    std::fprintf(stderr, "fuzz_tune: %s\n--- input ---\n%.*s\n", what.c_str(),
                 static_cast<int>(input.size()), input.data());
    std::abort();
}

// A 16x16 4:2:0 clip of 4 frames with a little texture, written once.
std::string write_clip(const std::filesystem::path& dir) {
    const std::string path = (dir / "clip.y4m").string();
    std::ofstream f(path, std::ios::binary);
    f << "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n";
    for (int n = 0; n < 4; ++n) {
        f << "FRAME\n";
        for (int i = 0; i < 16 * 16; ++i) f.put(static_cast<char>(40 + (i * 37 + n * 11) % 160));
        for (int i = 0; i < 2 * 8 * 8; ++i) f.put(static_cast<char>(120 + (i * 5) % 16));
    }
    return path;
}

struct Server {
    std::unique_ptr<bd::tune::TunePreview> preview;
    std::unique_ptr<bd::tune::TuneApi> api;
};

Server make_server(const std::filesystem::path& dir, bool native) {
    std::filesystem::create_directories(dir);
    bd::tune::TuneSetup setup;
    setup.input = write_clip(dir);
    setup.chain = "Brackmoor,Loamwick";
    setup.threads = 1;
    setup.save_to = (dir / "saved.preset").string();
    if (native) setup.chroma = "native";
    Server made;
    made.preview = std::make_unique<bd::tune::TunePreview>(setup);
    made.api = std::make_unique<bd::tune::TuneApi>(*made.preview, kToken, [] {});
    return made;
}

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("bd_fuzz_tune_" + std::to_string(::getpid()));
        // Registered before the servers exist, so run after they are gone.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(work_dir(), ignored);
        });
        bd::cli::add_plugin_folder(BD_FUZZ_PLUGIN_DIR);
        return made;
    }();
    return dir;
}

Server& server(bool native) {
    static Server frames = make_server(work_dir() / "frames", false);
    static Server paths = make_server(work_dir() / "paths", true);
    return native ? paths : frames;
}

bd::tune::TuneRequest parse_request(std::string_view text) {
    bd::tune::TuneRequest r;
    auto line = [&text]() {
        const size_t end = text.find('\n');
        const std::string_view l = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        return std::string(l);
    };
    const std::string first = line();
    const size_t space = first.find(' ');
    r.method = first.substr(0, space);
    const std::string target = space == std::string::npos ? "/" : first.substr(space + 1);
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
    for (std::string h = line(); !h.empty(); h = line()) {
        const size_t colon = h.find(':');
        std::string value = colon == std::string::npos ? "" : h.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        r.headers.emplace_back(h.substr(0, colon), value);
    }
    if (!r.has_header("x-token")) r.headers.emplace_back("x-token", kToken);
    r.body = std::string(text);
    return r;
}

void check(const bd::tune::TuneApi& api, std::string_view input) {
    const bd::tune::TuneResponse res = api.handle(parse_request(input));
    switch (res.status) {
        case 200:
            break;
        case 400:
        case 403:
        case 404:
        case 409:
        case 411:
        case 413: {
            const size_t newline = res.body.find('\n');
            if (res.body.empty() || newline != res.body.size() - 1)
                finding(input,
                        std::to_string(res.status) + " without a one-line reason: " + res.body);
            break;
        }
        default:
            finding(input, "status " + std::to_string(res.status) + ": " + res.body);
    }
    bd::tune::TuneRequest state;
    state.method = "GET";
    state.path = "/api/state";
    state.headers.emplace_back("x-token", kToken);
    const bd::tune::TuneResponse after = api.handle(state);
    if (after.status != 200) finding(input, "state answers " + std::to_string(after.status));
    const nlohmann::json j = nlohmann::json::parse(after.body, nullptr, false);
    if (!j.is_object()) finding(input, "state is not a JSON object: " + after.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const bool native : {false, true}) check(*server(native).api, input);
    return 0;
}
