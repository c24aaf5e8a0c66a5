// The conversion's row kernels at the AVX512 level (yc_rows_tmpl.h).
#define BD_VEC_BYTES 64
#define BD_LEVEL avx512
#include "video/x86/yc_rows_tmpl.h"
