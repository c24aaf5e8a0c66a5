// The conversion's row kernels at the SSE2 level (yc_rows_tmpl.h).
#define BD_VEC_BYTES 16
#define BD_LEVEL sse2
#include "video/x86/yc_rows_tmpl.h"
