// The one-line JSON documents that `--json` prints (compare, estimate, cuts,
// probe), built with nlohmann's library and laid out as the README shows
// them: ", " between items, ": " after a name, members in the order they were
// set, and every fraction of a document with the same number of decimals
// ({"frames": 2, "psnr": {"y": 33.079, "cb": null, ...}}).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace bd::cli {

using JsonDocument = nlohmann::ordered_json;

// `doc` as one line. Numbers with a fraction are written "%.Nf" with N =
// `decimals` (integers as they are); an infinite or NaN number is null,
// which is all JSON has for them. The arrays of the members named in
// `tight_arrays` have no space after their commas, as they always had
// ("frames": [0,2,4] of estimate). Text that is not UTF-8 (a file name of
// another encoding) has its bad bytes replaced by U+FFFD.
std::string json_line(const JsonDocument& doc, int decimals = 0,
                      const std::vector<std::string>& tight_arrays = {});

}  // namespace bd::cli
