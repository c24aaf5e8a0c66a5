// Parsers for the command line's small value syntaxes. Each is a free
// function over a string that either returns the value or throws ArgError
// with a message fit to print after "ycfilter: "; none of them has any other
// effect, so a fuzzer can call them directly.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "video/errors.h"
#include "video/picture.h"

namespace bd::cli {

using video::ArgError;
using video::kMaxDimension;
using video::Ratio;
using video::Size;

// The largest frame number a list may name (far beyond any clip).
inline constexpr int kMaxFrameNumber = 100'000'000;
// The most frame numbers one list may expand to.
inline constexpr size_t kMaxListLength = 10'000'000;

// "0-9,12,11" -> 0,1,...,9,12,11: comma-separated frame numbers and
// inclusive ranges A-B (A <= B), in the order given, repeats kept.
std::vector<int> parse_frame_list(std::string_view text);

// "A-B" (inclusive) or "A-" (A to the end of the clip, last = nullopt).
struct FrameRange {
    int first = 0;
    std::optional<int> last;
};
FrameRange parse_frame_range(std::string_view text);

// "NAME=VALUE" with VALUE a decimal int32 (optional sign).
struct Assignment {
    std::string name;
    int value = 0;
};
Assignment parse_assignment(std::string_view text);

// "WxH", both 1 .. kMaxDimension.
Size parse_size(std::string_view text);

// "N/D" or "N:D" (or "N" for N/1 where `allow_whole`), both 1 .. INT32_MAX:
// a frame rate or an aspect ratio as Y4M writes them. `what` names it.
Ratio parse_ratio(std::string_view text, std::string_view what, bool allow_whole);

// A decimal integer in [lo, hi] (no fraction); `what` names it in the message.
int parse_int(std::string_view text, int lo, int hi, std::string_view what);

// `text` as one word of a POSIX shell command line: as it is when it holds
// only characters no shell treats specially, else in single quotes.
std::string shell_quoted(const std::string& text);

}  // namespace bd::cli
