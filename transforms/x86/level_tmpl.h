// Every kernel family, built for the level whose translation unit includes
// this file after defining what level_contract.h asks for.
#include "transforms/x86/level_contract.h"

#include "transforms/x86/dct_lanes_tmpl.h"
#include "transforms/x86/wht_lanes_tmpl.h"
#include "transforms/x86/shrink_lanes_tmpl.h"
#include "transforms/x86/rows_tmpl.h"
#include "transforms/x86/batch_tmpl.h"
