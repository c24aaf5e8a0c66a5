// The block rows of the AVX2 level (level_avx2.h), for block_kernels().
#include "transforms/x86/level_avx2.h"

#include "transforms/x86/rows_tmpl.h"
