// Every kernel of the AVX2 level (level_avx2.h), for tests and benchmarks
// only: no plug-in links this file.
#include "transforms/x86/level_avx2.h"

#include "transforms/x86/batch_tmpl.h"
