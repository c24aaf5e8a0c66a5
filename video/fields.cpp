/*
 * Splits frames into fields of one parity and weaves filtered fields back into whole frames.
 * FieldSource keeps each field it splits until release_before drops it.
 */
#include "video/fields.h"

#include <algorithm>

namespace bd::video {

const host::Frame& FieldSource::frame(int n) {
    auto it = fields_.find(n);
    if (it != fields_.end()) return it->second;
    // Field row y is row 2y + parity of the whole frame. For a height of 5 and parity 1, the field
    // has rows 1 and 3.
    const host::Frame& whole = frames_.frame(n);
    host::Frame field(whole.width, field_height(whole.height, parity_));
    for (int y = 0; y < field.height; ++y) {
        const YcPixel* row = &whole.at(0, 2 * y + parity_);
        std::copy(row, row + whole.width, &field.at(0, y));
    }
    return fields_.emplace(n, std::move(field)).first->second;
}

void FieldSource::release_before(int n) { fields_.erase(fields_.begin(), fields_.lower_bound(n)); }

void weave_field(const host::Frame& field, int parity, host::Frame& frame) {
    for (int y = 0; y < field.height; ++y) {
        const YcPixel* row = &field.at(0, y);
        std::copy(row, row + field.width, &frame.at(0, 2 * y + parity));
    }
}

}  // namespace bd::video
