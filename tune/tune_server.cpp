/*
 * Serves the tuning page and its JSON API over the HTTP library. Each library request is copied
 * into a TuneRequest and handed to TuneApi, and the TuneResponse it returns is copied back.
 * TuneApi::admit checks the token and a POST's length twice: first in a pre-routing handler,
 * before the library reads a body, and again inside handle. route then dispatches by method and
 * path to the TunePreview, and handle turns each exception into a status with a one-line text
 * reason. TuneServer owns the library server and the API through Impl; its constructor installs
 * the routes, and bind must come before serve.
 */
#include "tune/tune_server.h"

#include <httplib.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "cli/arg_parse.h"
#include "host/session.h"
#include "tune/json.h"
#include "tune/page_png.h"
#include "tune/tune_preview.h"
#include "video/byte_io.h"
#include "video/rgb_image.h"

namespace bd::tune {

using cli::kMaxFrameNumber;
using cli::parse_int;
using video::ArgError;
using video::RgbImage;
using video::to_rgb;
using video::yc48_bytes;

// The page's HTML text, served whole at GET /.
extern const char kTunePage[];

namespace {

// Always sixteen lowercase hex digits, zero padded, so every hash has the same width: 255 becomes
// 00000000000000ff. The buffer holds the 16 digits and the terminator.
std::string hex64(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Equal strings, in a time that does not depend on where they differ.
bool same_token(const std::string& a, const std::string& b) {
    // Only strings of equal length are compared byte by byte. The loop ORs every byte's XOR into
    // diff and never stops early, so it runs the full length wherever the first difference lies.
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The stock text for a status that has no better reason, used by the error handler and for 404 and
// 413. An unlisted status below 500 becomes "request refused", and 500 or above "server fault".
const char* status_reason(int status) {
    switch (status) {
        case 400:
            return "bad request";
        case 403:
            return "forbidden";
        case 404:
            return "no such page";
        case 405:
            return "method not allowed";
        case 409:
            return "conflict";
        case 413:
            return "request body too large";
        case 414:
            return "request line too long";
        default:
            return status >= 500 ? "server fault" : "request refused";
    }
}

// Newlines and carriage returns in the reason become spaces, so the body is exactly one line plus
// a newline. A message that spans two lines arrives as one.
void fail(TuneResponse& res, int status, const std::string& reason) {
    res.status = status;
    std::string line = reason;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    res.set_content(line + "\n", "text/plain; charset=utf-8");
}

// Reads a required integer query parameter in lo..hi. A missing parameter is a 400 naming it, and
// parse_int's ArgError becomes a 400 carrying its message.
int int_param(const TuneRequest& req, const char* name, int lo, int hi) {
    if (!req.has_param(name)) throw RequestError(400, std::string("no parameter ") + name);
    try {
        return parse_int(req.get_param_value(name), lo, hi, name);
    } catch (const ArgError& e) {
        throw RequestError(400, e.what());
    }
}

// An absent v means no version check. At most 18 decimal digits keeps the value below 10^18, well
// inside uint64, so stoull cannot overflow. The digit test also refuses signs and spaces, which
// stoull alone would accept.
std::optional<uint64_t> version_param(const TuneRequest& req) {
    if (!req.has_param("v")) return std::nullopt;
    const std::string text = req.get_param_value("v");
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw RequestError(400, "v: '" + text + "' is not a version number");
    return std::stoull(text);
}

// n is bounded twice: first by the parser's kMaxFrameNumber, then by the clip's length through
// check_frame, which throws a RequestError.
int frame_param(const TuneRequest& req, const TunePreview& preview) {
    const int n = int_param(req, "n", 0, kMaxFrameNumber);
    preview.check_frame(n);
    return n;
}

// Per-frame times divide by filtered(), that is frame - first + 1, the number of frames the chain
// ran: 12 ms over frames 5..7 gives 4.0. A PSNR value that is absent becomes JSON null.
std::string preview_json(const Preview& p) {
    const auto decibels = [](const std::optional<double>& v) {
        return v ? json_rounded(*v, 3) : JsonAnswer(nullptr);
    };
    const JsonAnswer j = {
        {"frame", p.frame},
        {"version", p.version},
        {"first", p.first},
        {"filtered", p.filtered()},
        {"ms", json_rounded(p.seconds * 1000, 1)},
        {"ms_per_frame", json_rounded(p.seconds * 1000 / p.filtered(), 1)},
        {"filter_ms_per_frame", json_rounded(p.filter_seconds * 1000 / p.filtered(), 1)},
        {"hash_file", hex64(p.hash_file)},
        {"psnr_in", decibels(p.psnr_in)},
        {"psnr_in_y", decibels(p.psnr_in_y)},
        {"psnr_out", decibels(p.psnr_out)},
        {"psnr_out_y", decibels(p.psnr_out_y)}};
    return json_text(j);
}

// The difference after - before per colour channel, times `amp`, around
// middle grey.
RgbImage difference(const RgbImage& before, const RgbImage& after, int amp) {
    // Works on the interleaved bytes, so both images must have the same size. Each channel's
    // change is multiplied by amp, centred at 128 and clamped to 0..255. With amp 4, a change of
    // +3 gives 140 and a change of -40 gives 0.
    RgbImage out(after.width, after.height);
    for (size_t i = 0; i < out.rgb.size(); ++i) {
        const int d = (static_cast<int>(after.rgb[i]) - before.rgb[i]) * amp;
        out.rgb[i] = static_cast<uint8_t>(std::clamp(128 + d, 0, 255));
    }
    return out;
}

}  // namespace

std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char buf[9];
        // Four 32-bit draws of random_device, each printed as exactly 8 zero-padded hex digits.
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(device()));
        token += buf;
    }
    return token;
}

namespace {

// Returns the first pair whose key equals name, compared byte by byte or, with any_case, after
// tolower on both bytes; null when none matches. The unsigned char casts keep tolower's argument
// in range for bytes above 127.
const std::string* find_value(const std::vector<std::pair<std::string, std::string>>& list,
                              const std::string& name, bool any_case) {
    for (const auto& [key, value] : list) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i)
            same = any_case ? std::tolower(static_cast<unsigned char>(key[i])) ==
                                  std::tolower(static_cast<unsigned char>(name[i]))
                            : key[i] == name[i];
        if (same) return &value;
    }
    return nullptr;
}

}  // namespace

// Parameter names match with case; header names (below) match without regard to case.
bool TuneRequest::has_param(const std::string& name) const {
    return find_value(params, name, false) != nullptr;
}
std::string TuneRequest::get_param_value(const std::string& name) const {
    const std::string* v = find_value(params, name, false);
    return v ? *v : std::string();
}
bool TuneRequest::has_header(const std::string& name) const {
    return find_value(headers, name, true) != nullptr;
}
std::string TuneRequest::get_header_value(const std::string& name) const {
    const std::string* v = find_value(headers, name, true);
    return v ? *v : std::string();
}

void TuneResponse::set_content(std::string content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
}
// Headers are appended, so a name set twice is sent twice.
void TuneResponse::set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
}

TuneApi::TuneApi(TunePreview& preview, std::string token, std::function<void()> quit)
    : preview_(preview), token_(std::move(token)), quit_(std::move(quit)) {}

// What is refused on the request line and headers alone, before a body is
// read: the server asks this before it reads one.
bool TuneApi::admit(const TuneRequest& req, TuneResponse& res) const {
    // The query parameter wins over the X-Token header when both are given.
    const std::string given =
        req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Token");
    if (!same_token(given, token_)) {
        fail(res, 403, "missing or wrong token: open the URL that ycfilter tune printed");
        return false;
    }
    // Without a length the body would be read until the client gives up
    // (curl -X POST with no data waits for the answer).
    if (req.method == "POST" && !req.has_header("Content-Length") &&
        req.get_header_value("Transfer-Encoding").find("chunked") == std::string::npos) {
        // Only a POST with neither a Content-Length nor a chunked Transfer-Encoding is refused; a
        // chunked body carries its own length.
        fail(res, 411, "length required: send the body with a Content-Length, 0 for none");
        return false;
    }
    return true;
}

// Faults of a request become responses: a RequestError its status, a bad
// body 400, anything else 500 with the message.
TuneResponse TuneApi::handle(const TuneRequest& req) const {
    TuneResponse res;
    // admit runs again here, so a TuneApi called without the server's pre-routing handler still
    // checks the token. The size test repeats the library's payload limit for the same reason.
    if (!admit(req, res)) return res;
    if (req.body.size() > TuneServer::kMaxBody) {
        fail(res, 413, status_reason(413));
        return res;
    }
    // The order of the catches matters: a RequestError keeps its own status, the JSON and argument
    // parse errors become 400, and only other std::exception types become 500 with their message.
    try {
        route(req, res);
    } catch (const RequestError& e) {
        fail(res, e.status(), e.what());
    } catch (const JsonError& e) {
        fail(res, 400, e.what());
    } catch (const ArgError& e) {
        fail(res, 400, e.what());
    } catch (const std::exception& e) {
        fail(res, 500, e.what());
    }
    return res;
}

void TuneApi::route(const TuneRequest& req, TuneResponse& res) const {
    TunePreview& preview = preview_;
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";
    const std::string& path = req.path;
    // no-store makes the browser fetch the page afresh each time.
    if (get && path == "/") {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Content-Type-Options", "nosniff");
        // Nothing from elsewhere: the page is all inline.
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; script-src 'unsafe-inline' 'self'; "
                       "style-src 'unsafe-inline' 'self'; img-src 'self' blob: data:");
        res.set_content(kTunePage, "text/html; charset=utf-8");
    } else if (get && path == "/api/state") {
        res.set_content(preview.state_json(), "application/json");
    } else if (post && path == "/api/settings") {
        // A body is either a single change object or {"changes": [...]}; a body without "changes"
        // is taken as the one change. apply_changes applies the list whole or not at all, and the
        // answer is the new state with its version.
        const Json body = parse_json(req.body);
        std::vector<Json> changes;
        if (const Json* list = json_member(body, "changes")) {
            if (!list->is_array()) throw RequestError(400, "\"changes\" must be an array");
            changes.assign(list->begin(), list->end());
        } else {
            changes.push_back(body);
        }
        preview.apply_changes(changes);
        res.set_content(preview.state_json(), "application/json");
    } else if (get && path == "/api/preview") {
        // Passing version_param lets preview answer 409 when the page shows stale settings.
        const int n = frame_param(req, preview);
        res.set_content(preview_json(*preview.preview(n, version_param(req))), "application/json");
    } else if (get && path == "/api/yc") {
        const int n = frame_param(req, preview);
        res.set_content(yc48_bytes(preview.preview(n, version_param(req))->after),
                        "application/octet-stream");
    } else if (get && path == "/api/frame") {
        const int n = frame_param(req, preview);
        // view defaults to after. "before" filters nothing and ignores v. "diff" compares the
        // input with the preview, scaled by amp in 1..64 (4 by default).
        const std::string view = req.has_param("view") ? req.get_param_value("view") : "after";
        RgbImage image;
        if (view == "before") {
            image = to_rgb(preview.input(n)->yc);
        } else if (view == "after" || view == "diff") {
            const std::shared_ptr<const Preview> p = preview.preview(n, version_param(req));
            image = to_rgb(p->after);
            if (view == "diff")
                image = difference(to_rgb(p->before->yc), image,
                                   req.has_param("amp") ? int_param(req, "amp", 1, 64) : 4);
        } else {
            throw RequestError(400, "view must be before, after or diff, not '" + view + "'");
        }
        // Previews change with the settings, so the same URL must never be served from a cache.
        res.set_header("Cache-Control", "no-store");
        res.set_content(page_png(image), "image/png");
    } else if (post && path == "/api/save") {
        // save throws a RequestError 409 when no --save-to was given.
        res.set_content(json_text({{"saved", preview.save()}}), "application/json");
    } else if (post && path == "/quit") {
        res.set_content("bye\n", "text/plain");
        // quit_ may be empty. The server's Impl passes one that stops its own server.
        if (quit_) quit_();
    } else {
        fail(res, 404, status_reason(404));
    }
}

namespace {

// The library's params and headers are copied in the library's order, and the getters return the
// first value of a repeated name.
TuneRequest from_library(const httplib::Request& req) {
    TuneRequest r;
    r.method = req.method;
    r.path = req.path;
    r.params.assign(req.params.begin(), req.params.end());
    r.headers.assign(req.headers.begin(), req.headers.end());
    r.body = req.body;
    return r;
}

void to_library(const TuneResponse& answer, httplib::Response& res) {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.content_type);
}

}  // namespace

struct TuneServer::Impl {
    httplib::Server server;
    TuneApi api;

    // The quit lambda captures this, so POST /quit stops this Impl's server. server is declared
    // before api, so it exists before api is built.
    Impl(TunePreview& p, std::string t) : api(p, std::move(t), [this] { server.stop(); }) {}

    void routes() {
        // Bodies over kMaxBody are refused by the library before routing, and handle checks the
        // same limit.
        server.set_payload_max_length(kMaxBody);
        // The library's default is SO_REUSEPORT, under which a second server
        // (any program of the same user) could bind the same port and take
        // every other connection, the page's token with it. SO_REUSEADDR
        // alone lets a restarted server take its port back from connections
        // still closing, and refuses a port some server listens on.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        // Before the library reads a body.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            TuneResponse refused;
            // Unhandled lets the library go on to read the body and route the request. Handled
            // sends the refusal at once, without reading any body.
            if (api.admit(from_library(req), refused))
                return httplib::Server::HandlerResponse::Unhandled;
            to_library(refused, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            // A response that already has a body, such as the API's own 4xx text, is left as it
            // is. An empty one gets the status's stock reason.
            if (res.body.empty()) {
                TuneResponse answer;
                fail(answer, res.status, status_reason(res.status));
                to_library(answer, res);
            }
        });
        server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                        std::exception_ptr) {
            // The exception itself is not reported: anything that escapes a handler becomes a
            // plain 500 "server fault".
            TuneResponse answer;
            fail(answer, 500, "server fault");
            to_library(answer, res);
        });
        // Every path and method to the API, which answers 404 for what it
        // does not serve.
        const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            to_library(api.handle(from_library(req)), res);
        };
        // ".*" matches every path, so every request reaches handle, and route itself decides,
        // answering 404 for what it does not serve.
        const std::string any = ".*";
        server.Get(any, serve);
        server.Post(any, serve);
        server.Put(any, serve);
        server.Patch(any, serve);
        server.Delete(any, serve);
        server.Options(any, serve);
    }
};

TuneServer::TuneServer(TunePreview& preview, std::string token)
    : impl_(std::make_unique<Impl>(preview, std::move(token))) {
    // The routes are installed at construction, so the handlers exist before bind and serve.
    impl_->routes();
}

TuneServer::~TuneServer() = default;

// Port 0 asks the library for any free port and returns the one it got; a result of 0 or less
// means failure. For a named port, the same number is returned when the bind succeeds.
int TuneServer::bind(const std::string& address, int port) {
    if (port == 0) {
        const int bound = impl_->server.bind_to_any_port(address);
        if (bound <= 0) throw std::runtime_error("cannot listen on " + address);
        return bound;
    }
    if (!impl_->server.bind_to_port(address, port))
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
    return port;
}

// Blocks the calling thread, serving on the socket that bind opened, until stop. bind must have
// succeeded first.
void TuneServer::serve() { impl_->server.listen_after_bind(); }

void TuneServer::stop() { impl_->server.stop(); }

}  // namespace bd::tune
