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
#include <memory>
#include <string>

namespace bd::tune {

class TunePreview;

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
