// The block rows of the AVX-512 level (level_avx512.h), for block_kernels().
#include "transforms/x86/level_avx512.h"

#include "transforms/x86/rows_tmpl.h"
