// Every kernel of the AVX-512 level (level_avx512.h), for tests and benchmarks
// only: no plug-in links this file.
#include "transforms/x86/level_avx512.h"

#include "transforms/x86/batch_tmpl.h"
