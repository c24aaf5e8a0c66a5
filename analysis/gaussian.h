// Gaussian deviates that come out the same on every platform, for noise that
// tests and benchmarks can reproduce bit for bit.
#pragma once

#include <cstdint>

namespace bd::analysis {

// Standard normal deviates: xorshift64* and the Box-Muller transform, our
// own and written with IEEE basic operations only (the library's log, sin and
// cos differ in their last bits between platforms), so that the same seed
// gives the same sequence with every compiler and standard library as long
// as the caller's translation unit is compiled without contraction
// (-ffp-contract=off) and, in 32-bit code, with SSE2 doubles.
class GaussianSource {
public:
    explicit GaussianSource(uint64_t seed);
    double next();

private:
    uint64_t next_bits();
    uint64_t state_;
    bool have_spare_ = false;  // Box-Muller gives pairs; the second waits here
    double spare_ = 0.0;
};

}  // namespace bd::analysis
