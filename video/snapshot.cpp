/*
 * Writes one frame before and after the filter as a single PNG, the two converted to RGB side by
 * side, and parses the --snapshot argument choosing frame and file.
 */
#include "video/snapshot.h"

#include "video/errors.h"
#include "video/rgb_image.h"

namespace bd::video {

void write_snapshot(const std::string& path, const host::Frame& before, const host::Frame& after) {
    write_png(path, side_by_side({to_rgb(before), to_rgb(after)}));
}

SnapshotRequest parse_snapshot(const std::string& text) {
    size_t colon = text.find(':');
    auto fail = [&](const std::string& why) {
        return ArgError("--snapshot '" + text + "': " + why + " (expected N:FILE.png)");
    };
    if (colon == std::string::npos || colon == 0) throw fail("no frame number");
    SnapshotRequest r;
    long long n = 0;
    // Digits only, so '12:a.png' gives 12 and a sign or space fails.
    for (size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') throw fail("the frame number is not a non-negative integer");
        n = n * 10 + (c - '0');
        if (n > 2147483647) throw fail("the frame number is too large");
    }
    r.frame = static_cast<int>(n);
    // The rest after the first colon, colons in the path included.
    r.path = text.substr(colon + 1);
    if (r.path.empty()) throw fail("no file name");
    return r;
}

}  // namespace bd::video
