// The block rows of the SSE2 level (level_sse2.h), for block_kernels().
#include "transforms/x86/level_sse2.h"

#include "transforms/x86/rows_tmpl.h"
