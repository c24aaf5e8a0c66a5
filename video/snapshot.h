// `--snapshot N:FILE.png`: one frame before and after the filter, side by
// side, as a PNG file.
#pragma once

#include <string>

#include "host/session.h"

namespace bd::video {

// Frame N before the filter (left) and after it (right), at full size.
void write_snapshot(const std::string& path, const host::Frame& before, const host::Frame& after);

struct SnapshotRequest {
    int frame = 0;
    std::string path;
};
// Parses "N:FILE.png" (N >= 0). Throws ArgError naming the text and the
// fault.
SnapshotRequest parse_snapshot(const std::string& text);

}  // namespace bd::video
