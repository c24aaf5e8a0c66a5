// The tuning page's HTTP server: the page itself and a small JSON API over a
// TunePreview. Every request must carry the token (query parameter `token`
// or header X-Token), else 403. Faults of a request get a 4xx status and a
// one-line reason as text/plain; the server keeps serving.
//
//   GET  /                       the page
//   GET  /api/state              clip, noise, stages, controls, values, command
//   POST /api/settings           a change or {"changes": [...]} (tune_preview.h)
//   GET  /api/preview?n=N[&v=V]  frame N's preview: times, hashes, PSNR (JSON)
//   GET  /api/frame?n=N&view=before|after|diff[&amp=A][&v=V]   PNG
//   GET  /api/yc?n=N[&v=V]       the preview frame as raw YC48 bytes
//   POST /api/save               writes the preset file named by --save-to
//   POST /quit                   ends the server
//
// V is the settings version the page shows (from /api/state); a request for
// an older version is answered 409 without any work.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bd::tune {

class TunePreview;

// A request as the API sees it, apart from any socket: the query's
// parameters already decoded. Header names match without regard to case.
struct TuneRequest {
    std::string method;  // GET, POST, ...
    std::string path;    // without the query
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    bool has_param(const std::string& name) const;
    std::string get_param_value(const std::string& name) const;  // the first; "" if none
    bool has_header(const std::string& name) const;
    std::string get_header_value(const std::string& name) const;  // the first; "" if none
};

// The answer: a status, its body and content type, and further headers. A
// fault's body is its one-line reason and a newline, as text/plain.
struct TuneResponse {
    int status = 200;
    std::string body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;

    void set_content(std::string content, std::string type);
    void set_header(std::string name, std::string value);
};

// The routes above over a TunePreview, the token check included: what the
// server does with a request once the HTTP library has read it. Called from
// the server's threads at once, one call per request.
class TuneApi {
public:
    // `quit` is called for POST /quit, after its answer is made.
    TuneApi(TunePreview& preview, std::string token, std::function<void()> quit);
    TuneResponse handle(const TuneRequest& req) const;
    // The checks on the request line and headers alone (the token, a POST's
    // length), which handle() makes first: false with the refusal in `res`.
    bool admit(const TuneRequest& req, TuneResponse& res) const;

private:
    void route(const TuneRequest& req, TuneResponse& res) const;

    TunePreview& preview_;
    std::string token_;
    std::function<void()> quit_;
};

class TuneServer {
public:
    static constexpr size_t kMaxBody = 64 * 1024;

    TuneServer(TunePreview& preview, std::string token);
    ~TuneServer();

    // Binds to the address and port (0: any free port); returns the port.
    // Throws std::runtime_error when it cannot.
    int bind(const std::string& address, int port);
    // Serves until stop().
    void serve();
    // From any thread, also from a request handler.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A random token: 32 hexadecimal digits from the system's random source.
std::string random_token();

}  // namespace bd::tune
