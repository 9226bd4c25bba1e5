// The speaker engine's own single-precision products beside a BLAS library's sgemm on the shapes
// of the voice and segmentation networks (the convolution stages as their patch products, the
// LSTM's input and recurrent gates, the linear layers and the embedding head), one thread each,
// in turns: build/bench/speakers/qbc-blas-bench-openblas and qbc-blas-bench-blis (cmake --build
// build --target qbc-blas-bench-openblas qbc-blas-bench-blis). Prints per shape the best of five
// rounds of each side, the ratio library/ours and the largest difference of the results.

#include "speakers/engine/float_gemm.h"

#include <cblas.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>
#ifdef QBC_WITH_OPENBLAS
extern "C" void openblas_set_num_threads(int);
#endif
using namespace speakers::engine;
int main() {
#ifdef QBC_WITH_OPENBLAS
    openblas_set_num_threads(1);
#endif
    // BLIS runs on one thread unless BLIS_NUM_THREADS says otherwise.
    struct S { const char* what; int64_t k, m, n; };
    const S shapes[] = {
        {"resnet stage 1 patches", 288, 32, 16000}, {"resnet stage 2", 576, 64, 4000},
        {"resnet stage 3", 1152, 128, 1000},        {"resnet stage 4", 2304, 256, 250},
        {"lstm input gates", 60, 512, 589},         {"lstm recurrent", 128, 512, 1},
        {"linear", 256, 128, 589},                  {"embedding head", 5120, 256, 1},
    };
    std::mt19937 g(3);
    std::uniform_real_distribution<float> d(-1, 1);
    for (const S& s : shapes) {
        std::vector<float> a(s.m * s.k), b(s.n * s.k), c1(s.m * s.n), c2(s.m * s.n);
        for (auto& x : a) x = d(g);
        for (auto& x : b) x = d(g);
        ProductShape ps;
        ps.k = s.k; ps.m = s.m; ps.n = s.n;
        const double flops = 2.0 * s.k * s.m * s.n;
        const int reps = std::max(1, int(2e9 / flops));
        double tOurs = 1e9, tLib = 1e9;
        for (int r = 0; r < 5; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < reps; ++i) floatProduct(a.data(), b.data(), c1.data(), ps);
            auto t1 = std::chrono::steady_clock::now();
            for (int i = 0; i < reps; ++i)
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, s.n, s.m, s.k, 1.f, b.data(), s.k, a.data(), s.k, 0.f, c2.data(), s.m);
            auto t2 = std::chrono::steady_clock::now();
            tOurs = std::min(tOurs, std::chrono::duration<double>(t1 - t0).count() / reps);
            tLib = std::min(tLib, std::chrono::duration<double>(t2 - t1).count() / reps);
        }
        double worst = 0;
        for (size_t i = 0; i < c1.size(); ++i) worst = std::max(worst, (double)std::fabs(c1[i] - c2[i]));
        std::printf("%-24s k=%5lld m=%4lld n=%6lld  ours %8.3f ms  lib %8.3f ms  lib/ours %.2f  max|diff| %.1e\n", s.what, (long long)s.k,
                    (long long)s.m, (long long)s.n, tOurs * 1e3, tLib * 1e3, tLib / tOurs, worst);
    }
}
