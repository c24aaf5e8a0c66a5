// Every kernel of the SSE2 level (level_sse2.h), for tests and benchmarks
// only: no plug-in links this file.
#include "transforms/x86/level_sse2.h"

#include "transforms/x86/batch_tmpl.h"
