/*
 * Turns command-line text into frame lists, frame ranges, NAME=VALUE pairs, ratios and sizes, and
 * quotes words for a shell. Each parser trims spaces and tabs, splits on its separator and leaves
 * every numeric part to parse_int, so all number errors share one wording that quotes the user's
 * text.
 */
#include "cli/arg_parse.h"

#include <charconv>

namespace bd::cli {

using video::ArgError;
using video::kMaxDimension;
using video::Ratio;
using video::Size;

namespace {

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

int parse_int(std::string_view text, int lo, int hi, std::string_view what) {
    std::string_view t = trim(text);
    // from_chars takes no '+'; allow it as users write "+3".
    if (t.size() > 1 && t.front() == '+' && t[1] != '-') t.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // A lone "+" or "+-3" keeps its sign and fails here, as does a parse that stops early, such as
    // "3.5" or "12abc".
    if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size()) {
        throw ArgError(std::string(what) + ": " + quoted(text) + " is not an integer");
    }
    // An overflowing number still consumes all its digits, so it passes the check above and is
    // reported here as outside lo..hi.
    if (ec == std::errc::result_out_of_range || value < lo || value > hi) {
        throw ArgError(std::string(what) + ": " + quoted(text) + " is outside " +
                       std::to_string(lo) + ".." + std::to_string(hi));
    }
    return value;
}

std::vector<int> parse_frame_list(std::string_view text) {
    std::vector<int> frames;
    if (trim(text).empty()) throw ArgError("frame list is empty");
    size_t start = 0;
    // The <= lets the item after the last comma be parsed, so a trailing comma gives an empty item
    // and an error; after the last item start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view item = trim(text.substr(start, comma - start));
        if (item.empty()) throw ArgError("frame list " + quoted(text) + " has an empty item");
        // Any dash makes a range, so "-3" fails on its empty first number and "1-2-3" on "2-3".
        size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        if (dash == std::string_view::npos) {
            first = last = parse_int(item, 0, kMaxFrameNumber, "frame number");
        } else {
            first = parse_int(item.substr(0, dash), 0, kMaxFrameNumber, "frame number");
            last = parse_int(item.substr(dash + 1), 0, kMaxFrameNumber, "frame number");
            if (last < first) {
                throw ArgError("frame range " + quoted(item) + " runs backwards");
            }
        }
        // frames.size() never exceeds kMaxListLength, so the subtraction cannot wrap; "0-9" asks
        // for 10 places.
        if (static_cast<size_t>(last - first) + 1 > kMaxListLength - frames.size()) {
            throw ArgError("frame list " + quoted(text.substr(0, 40)) + " is too long");
        }
        for (int n = first; n <= last; ++n) frames.push_back(n);
        start = comma + 1;
    }
    return frames;
}

FrameRange parse_frame_range(std::string_view text) {
    std::string_view t = trim(text);
    size_t dash = t.find('-');
    if (dash == std::string_view::npos) {
        throw ArgError("frame range " + quoted(text) + " is not of the form A-B or A-");
    }
    FrameRange range;
    range.first = parse_int(t.substr(0, dash), 0, kMaxFrameNumber, "frame number");
    std::string_view rest = t.substr(dash + 1);
    // "5-" leaves last empty, meaning to the end of the clip; "-5" fails on its empty first
    // number.
    if (!trim(rest).empty()) {
        range.last = parse_int(rest, 0, kMaxFrameNumber, "frame number");
        if (*range.last < range.first) {
            throw ArgError("frame range " + quoted(text) + " runs backwards");
        }
    }
    return range;
}

Assignment parse_assignment(std::string_view text) {
    // Splits at the first '=', so in "a=b=c" the value "b=c" fails; the name labels any value
    // error.
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        throw ArgError(quoted(text) + " is not of the form NAME=VALUE");
    }
    Assignment a;
    a.name = std::string(trim(text.substr(0, eq)));
    if (a.name.empty()) throw ArgError(quoted(text) + " has no name before '='");
    a.value = parse_int(text.substr(eq + 1), INT32_MIN, INT32_MAX, a.name);
    return a;
}

Ratio parse_ratio(std::string_view text, std::string_view what, bool allow_whole) {
    std::string_view t = trim(text);
    const size_t sep = t.find_first_of("/:");
    Ratio r;
    if (sep == std::string_view::npos) {
        // Without a separator only a whole N is allowed, and a decimal such as "29.97" gets the
        // form message rather than "not an integer".
        if (!allow_whole || t.find('.') != std::string_view::npos) {
            throw ArgError(std::string(what) + ": " + quoted(text) + " is not of the form " +
                           (allow_whole ? "N or N/D (e.g. 30000/1001)" : "N:D"));
        }
        r.num = parse_int(t, 1, INT32_MAX, what);
        return r;
    }
    r.num = parse_int(t.substr(0, sep), 1, INT32_MAX, what);
    // Both parts start at 1, so a zero denominator is rejected.
    r.den = parse_int(t.substr(sep + 1), 1, INT32_MAX, what);
    return r;
}

Size parse_size(std::string_view text) {
    std::string_view t = trim(text);
    size_t x = t.find_first_of("xX");
    if (x == std::string_view::npos) {
        throw ArgError("size " + quoted(text) + " is not of the form WIDTHxHEIGHT");
    }
    Size s;
    s.width = parse_int(t.substr(0, x), 1, kMaxDimension, "width");
    s.height = parse_int(t.substr(x + 1), 1, kMaxDimension, "height");
    return s;
}

std::string shell_quoted(const std::string& text) {
    // Empty text is never plain, so it comes back as a pair of quotes.
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./:=,@+-") == std::string::npos;
    if (plain) return text;
    std::string q = "'";
    // Each quote becomes close, escaped quote, reopen: it's gives 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace bd::cli
