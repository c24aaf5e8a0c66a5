#include "tune/json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bd::tune {

Json parse_json(std::string_view text) {
    const auto limit_depth = [](int depth, Json::parse_event_t event, Json&) {
        // `depth` counts the containers around the one that starts here.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw JsonError("malformed JSON: nested deeper than " + std::to_string(kMaxJsonDepth) +
                            " levels");
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), limit_depth);
    } catch (const Json::parse_error& e) {
        // The library's message names the error's kind, its place and the
        // token last read (which may be long, or not UTF-8): keep only what
        // went wrong.
        std::string why = e.what();
        if (const size_t dash = why.find(" - "); dash != std::string::npos) why.erase(0, dash + 3);
        if (const size_t last = why.find("; last read"); last != std::string::npos)
            why.erase(last);
        throw JsonError("malformed JSON at byte " + std::to_string(e.byte) + ": " + why);
    } catch (const Json::out_of_range&) {
        // A number beyond a double's range (1e7777) is thrown as a fault of
        // its own, not as a parse error; it is the sender's all the same.
        throw JsonError("malformed JSON: a number out of range");
    }
}

const Json* json_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string json_text(const JsonAnswer& answer) {
    return answer.dump(-1, ' ', false, JsonAnswer::error_handler_t::replace);
}

JsonAnswer json_rounded(double value, int decimals) {
    if (!std::isfinite(value)) return nullptr;
    // Beyond 2^53 a double has no fraction to round, and "%f" would need
    // hundreds of digits.
    if (std::fabs(value) >= 0x1p53) return value;
    // Through the decimal text, so that the number is the one "%.Nf" shows
    // (the library then writes it in its shortest form: 12.30 as 12.3).
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return std::strtod(buf, nullptr);
}

}  // namespace bd::tune
