#pragma once
// The functions of the on-demand tests' own library (probe_library.cpp).

extern "C" {
struct QbcProbeBig {
    long values[5];  // returned through memory the caller provides
};
const char* qbc_probe_name();
double qbc_probe_mix(int a, long b, double c, float d, int e, long f, double g, int h, double i, double j, long k, double l,
                     double m, double n, double o, int p);
double qbc_probe_sum(int count, ...);
QbcProbeBig qbc_probe_big(long seed);
long qbc_probe_square(long x);
}
