// Coefficient shrink shared by both plug-in families: every AC coefficient
// of a block through shrink_coefficient (shrink_step.h) with its position's
// threshold; the DC coefficient (index 0) is never touched and
// thresholds[0] is never read.
#pragma once

#include <cstdint>

#include "transforms/dct.h"
#include "transforms/shrink_step.h"
#include "transforms/wht.h"

namespace bd {

void shrink_block(DctBlock& block, const int16_t thresholds[64]);
void shrink_block(WhtBlock& block, const int16_t thresholds[64]);

}  // namespace bd
