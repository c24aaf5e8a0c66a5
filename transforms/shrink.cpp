#include "transforms/shrink.h"

namespace bd {

void shrink_block(DctBlock& block, const int16_t thresholds[64]) {
    for (int k = 1; k < 64; ++k) block.v[k] = shrink_coefficient(block.v[k], thresholds[k]);
}

// The result's magnitude never exceeds |c|, so it fits back into 16 bits.
void shrink_block(WhtBlock& block, const int16_t thresholds[64]) {
    for (int k = 1; k < 64; ++k)
        block.v[k] = static_cast<int16_t>(shrink_coefficient(block.v[k], thresholds[k]));
}

}  // namespace bd
