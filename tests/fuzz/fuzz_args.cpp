// The command line's value parsers: frame lists ("0-9,12,11"), ranges
// ("A-B", "A-"), NAME=VALUE assignments, sizes ("WxH") and bounded integers.
// Every input either parses to a value inside the documented limits or
// throws ArgError; anything else (another exception, a crash, a value out of
// bounds) is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/arg_parse.h"

namespace {

[[noreturn]] void finding(const char* parser, std::string_view text, const char* what) {
    std::fprintf(stderr, "fuzz_args: %s(\"%.*s\"): %s\n", parser, static_cast<int>(text.size()),
                 text.data(), what);
    std::abort();
}

template <class F>
void expect_value_or_arg_error(const char* parser, std::string_view text, F&& check) {
    try {
        check();
    } catch (const bd::video::ArgError& e) {
        if (e.what()[0] == '\0') finding(parser, text, "empty error message");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace cli = bd::cli;
    // The first two bytes pick the bounds for parse_int; the rest is the text.
    int lo = 0, hi = 0;
    if (size >= 2) {
        lo = static_cast<int8_t>(data[0]) * 1000;
        hi = lo + data[1] * 37;
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A command-line argument ends at its first NUL.
    text = text.substr(0, text.find('\0'));

    expect_value_or_arg_error("parse_frame_list", text, [&] {
        std::vector<int> list = cli::parse_frame_list(text);
        if (list.size() > cli::kMaxListLength) finding("parse_frame_list", text, "list too long");
        for (int n : list)
            if (n < 0 || n > cli::kMaxFrameNumber)
                finding("parse_frame_list", text, "frame number out of range");
    });
    expect_value_or_arg_error("parse_frame_range", text, [&] {
        cli::FrameRange r = cli::parse_frame_range(text);
        if (r.first < 0 || r.first > cli::kMaxFrameNumber)
            finding("parse_frame_range", text, "first frame out of range");
        if (r.last && (*r.last < r.first || *r.last > cli::kMaxFrameNumber))
            finding("parse_frame_range", text, "last frame out of range");
    });
    expect_value_or_arg_error("parse_assignment", text, [&] {
        cli::Assignment a = cli::parse_assignment(text);
        if (a.name.empty()) finding("parse_assignment", text, "empty name accepted");
    });
    expect_value_or_arg_error("parse_size", text, [&] {
        bd::video::Size s = cli::parse_size(text);
        if (s.width < 1 || s.width > bd::video::kMaxDimension || s.height < 1 ||
            s.height > bd::video::kMaxDimension)
            finding("parse_size", text, "size out of range");
    });
    std::string_view number = text.size() >= 2 ? text.substr(2) : text;
    expect_value_or_arg_error("parse_int", number, [&] {
        int v = cli::parse_int(number, lo, hi, "value");
        if (v < lo || v > hi) finding("parse_int", number, "value out of bounds");
    });
    return 0;
}
