// Pictures for the tuning page: PNG files in memory, made fast enough to
// follow a track bar. stb's PNG writer, as for --snapshot, but with one
// filter for every row instead of the best of five per row, and zlib's
// run-length deflate instead of stb's own: at 1280x720 about 25 ms instead
// of about 200 ms, for a file of about the same size.
#pragma once

#include <string>

#include "video/rgb_image.h"

namespace bd::tune {

// Throws std::runtime_error for an empty picture or a failed encoding.
std::string page_png(const video::RgbImage& image);

}  // namespace bd::tune
