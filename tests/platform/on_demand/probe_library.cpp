// A library that only the on-demand tests load: functions whose arguments fill every register
// the calling convention passes them in, and the stack beyond.
#include "probe_library.h"

#include <cstdarg>

extern "C" {

const char* qbc_probe_name() { return "probe"; }

double qbc_probe_mix(int a, long b, double c, float d, int e, long f, double g, int h, double i, double j, long k, double l,
                     double m, double n, double o, int p) {
    // Each argument weighted by its position, so a swapped or lost one shows.
    return a * 1.0 + b * 2.0 + c * 3.0 + d * 4.0 + e * 5.0 + f * 6.0 + g * 7.0 + h * 8.0 + i * 9.0 + j * 10.0 + k * 11.0 + l * 12.0 +
           m * 13.0 + n * 14.0 + o * 15.0 + p * 16.0;
}

double qbc_probe_sum(int count, ...) {
    va_list list;
    va_start(list, count);
    double sum = 0;
    for (int index = 0; index < count; ++index) sum += va_arg(list, double) * (index + 1);
    va_end(list);
    return sum;
}

QbcProbeBig qbc_probe_big(long seed) { return {{seed, seed * 2, seed * 3, seed * 4, seed * 5}}; }

long qbc_probe_square(long x) { return x * x; }
}
