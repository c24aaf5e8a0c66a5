// The little JSON the tuning page sends: objects, arrays, strings, numbers,
// true, false and null, parsed strictly (no comments, no trailing commas, no
// bytes after the value), with a bound on nesting so that a hostile body
// cannot exhaust the stack. And quoting for the JSON the server writes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bd::tune {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JsonMember;

struct JsonValue {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;              // kString
    std::vector<JsonValue> items;  // kArray
    // kObject, in order. A struct of its own, declared ahead: a std::pair
    // holding JsonValue would need it complete here.
    std::vector<JsonMember> members;

    // The member named `key` of an object; nullptr if absent or not an object.
    const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

inline constexpr int kMaxJsonDepth = 16;

// Throws JsonError with a one-line reason and the byte offset.
JsonValue parse_json(std::string_view text);

// `text` as a JSON string literal, quotes included; bytes below 0x20 escaped.
std::string json_quoted(std::string_view text);

// A number as JSON writes it: "null" for infinities and NaN.
std::string json_number(double value, int decimals);

}  // namespace bd::tune
