// The JSON of the tuning page, through nlohmann's library: request bodies
// parsed strictly (no comments, no trailing commas, no bytes after the
// value, UTF-8 only) with a bound on nesting, and answers written compactly.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace bd::tune {

// Request bodies: members looked up by name, order of no account.
using Json = nlohmann::json;
// Answers: members in the order the API lists them.
using JsonAnswer = nlohmann::ordered_json;

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Objects and arrays nested deeper than this are refused. The parser keeps
// its own stack, but a deep document costs a node per level for nothing.
inline constexpr int kMaxJsonDepth = 16;

// Throws JsonError with a one-line reason and the byte offset.
Json parse_json(std::string_view text);

// The member named `key` of an object; nullptr if absent or not an object.
const Json* json_member(const Json& object, const char* key);

// The answer as one line. Text that is not UTF-8 (a file name of another
// encoding) has its bad bytes replaced by U+FFFD rather than failing.
std::string json_text(const JsonAnswer& answer);

// `value` rounded to `decimals` as printf would round it; null for
// infinities and NaN, which JSON cannot write.
JsonAnswer json_rounded(double value, int decimals);

}  // namespace bd::tune
