#include "analysis/gaussian.h"

#include <cmath>

namespace bd::analysis {

namespace {

// ln u for 0 < u <= 1 from basic operations only (the libm functions differ
// in their last bits between platforms). u = m * 2^e with m in
// [sqrt(1/2), sqrt(2)), ln m = 2 atanh z with z = (m - 1)/(m + 1), |z| < 0.172;
// twelve odd terms of the atanh series reach double precision.
double log_portable(double u) {
    int e = 0;
    double m = std::frexp(u, &e);  // exact
    if (m < 0.70710678118654752) {
        m *= 2.0;
        e -= 1;
    }
    double z = (m - 1.0) / (m + 1.0);
    double z2 = z * z;
    double term = z, sum = 0.0;
    for (int k = 0; k < 12; ++k) {
        sum += term / (2 * k + 1);
        term *= z2;
    }
    return 2.0 * sum + e * 0.69314718055994531;
}

// cos and sin of 2 pi t for t in [0, 1): the angle is brought into [-pi, pi]
// and both Taylor series are summed to the 29th power (error < 1e-16).
void sincos_turns(double t, double& s, double& c) {
    const double pi = 3.14159265358979324;
    double a = 2.0 * pi * (t >= 0.5 ? t - 1.0 : t);
    double a2 = a * a;
    double st = a, ct = 1.0;
    s = 0.0;
    c = 0.0;
    for (int k = 0; k < 15; ++k) {
        s += st;
        c += ct;
        st *= -a2 / ((2 * k + 2) * (2 * k + 3));
        ct *= -a2 / ((2 * k + 1) * (2 * k + 2));
    }
}

}  // namespace

GaussianSource::GaussianSource(uint64_t seed) : state_(seed ? seed : 0x9e3779b97f4a7c15ull) {}

// xorshift64*: small, fast and the same everywhere.
uint64_t GaussianSource::next_bits() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545f4914f6cdd1dull;
}

double GaussianSource::next() {
    if (have_spare_) {
        have_spare_ = false;
        return spare_;
    }
    // 53 random bits each: u1 in (0, 1] so that its log is finite, u2 in [0, 1).
    const double ulp = 1.0 / 9007199254740992.0;
    double u1 = static_cast<double>(next_bits() >> 11) * ulp + ulp;
    double u2 = static_cast<double>(next_bits() >> 11) * ulp;
    double radius = std::sqrt(-2.0 * log_portable(u1));  // sqrt is exact-rounded everywhere
    double s, c;
    sincos_turns(u2, s, c);
    spare_ = radius * s;
    have_spare_ = true;
    return radius * c;
}

}  // namespace bd::analysis
