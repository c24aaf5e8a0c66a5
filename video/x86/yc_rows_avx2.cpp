// The conversion's row kernels at the AVX2 level (yc_rows_tmpl.h).
#define BD_VEC_BYTES 32
#define BD_LEVEL avx2
#include "video/x86/yc_rows_tmpl.h"
