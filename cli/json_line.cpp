/*
 * Serialises an nlohmann ordered_json value into one line by recursion. write walks objects and
 * arrays itself, prints each floating number with a fixed count of decimals, and leaves other
 * scalars to the library's dump. Layout carries the decimals and the member names whose arrays use
 * a bare ",". That layout reaches only the array that is the direct value of such a member.
 */
#include "cli/json_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bd::cli {

namespace {

struct Layout {
    int decimals;
    const std::vector<std::string>& tight_arrays;
};

// `tight` applies to this value alone; nested values get false, so arrays inside a tight array
// still use ", ".
void write(const JsonDocument& v, const Layout& layout, bool tight, std::string& out) {
    switch (v.type()) {
        case JsonDocument::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [name, member] : v.items()) {
                out += first ? "" : ", ";
                first = false;
                // The name is written through the library as a JSON string, so it gets quoting and
                // escaping.
                write(JsonDocument(name), layout, false, out);
                out += ": ";
                const bool tight_member = std::find(layout.tight_arrays.begin(),
                                                    layout.tight_arrays.end(),
                                                    name) != layout.tight_arrays.end();
                write(member, layout, tight_member, out);
            }
            out += '}';
            break;
        }
        case JsonDocument::value_t::array: {
            out += '[';
            for (size_t i = 0; i < v.size(); ++i) {
                out += i == 0 ? "" : tight ? "," : ", ";
                write(v[i], layout, false, out);
            }
            out += ']';
            break;
        }
        case JsonDocument::value_t::number_float: {
            const double x = v.get<double>();
            // With decimals 3, 33.0789 prints "33.079"; with decimals 0 it prints "33".
            if (!std::isfinite(x)) {
                out += "null";
                break;
            }
            // A double's "%f" text has at most 309 digits before the point.
            char buf[400];
            std::snprintf(buf, sizeof buf, "%.*f", layout.decimals, x);
            out += buf;
            break;
        }
        default:
            // dump(-1) writes compact text, and ensure_ascii false leaves non-ASCII characters
            // unescaped.
            out += v.dump(-1, ' ', false, JsonDocument::error_handler_t::replace);
    }
}

}  // namespace

std::string json_line(const JsonDocument& doc, int decimals,
                      const std::vector<std::string>& tight_arrays) {
    std::string out;
    write(doc, Layout{decimals, tight_arrays}, false, out);
    return out;
}

}  // namespace bd::cli
