// The engine's float products against a double-precision reference, at every vector level this
// processor has and split over one to five threads: a wrong edge (a row or column of a tile past
// the matrix, a depth past a block), a wrong batch of the repeated matrix or a thread's share
// that overlaps or leaves a gap makes them disagree. And the graph node that carries them, against
// ggml's own product.

#include "speakers/engine/float_gemm.h"
#include "speakers/engine/ggml_runtime.h"
#include "speakers/engine/vector_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace speakers::engine;

std::vector<VectorLevel> levels() {
    std::vector<VectorLevel> out;
    for (int l = static_cast<int>(supportedVectorLevel()); l >= 0; --l) out.push_back(static_cast<VectorLevel>(l));
    return out;
}

struct RestoreLevel {
    ~RestoreLevel() { limitVectorLevel(VectorLevel::Avx512); }
};

std::vector<float> randomValues(size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v) x = value(random);
    return v;
}

TEST(FloatProduct, AgreesWithTheReferenceForAnyShapeLevelAndThreads) {
    const ProductShape cases[] = {
        {1, 1, 1},
        {8, 1, 1},
        {0, 5, 3},                       // no shared dimension: zeros
        {7, 13, 5},                      // primes below every tile size
        {64, 1, 37},                     // a single row of a
        {64, 37, 1},                     // a single row of b
        {33, 31, 17},
        {17, 100, 9},
        {300, 65, 70},                   // a depth past one block, not a multiple of 8
        {2304, 40, 24},                  // the depth of the widest patches
        {256, 257, 515},                 // one past a block of a and of b
        {32, 96, 32, 36, 1, 36, 1},      // a batch of matrices, one each
        {19, 23, 11, 1, 1, 3, 1},        // a repeated for every matrix of b
        {24, 9, 14, 2, 1, 4, 3},         // a's matrices repeated along both batch dimensions
    };
    RestoreLevel restore;
    std::mt19937 random(15);
    for (const ProductShape& s : cases) {
        const int64_t aCount = s.k * s.m * s.a2 * s.a3, bCount = s.k * s.n * s.b2 * s.b3, cCount = s.m * s.n * s.b2 * s.b3;
        const std::vector<float> a = randomValues(static_cast<size_t>(aCount), random);
        const std::vector<float> b = randomValues(static_cast<size_t>(bCount), random);
        std::vector<double> want(static_cast<size_t>(cCount)), scale(static_cast<size_t>(cCount));
        for (int64_t i3 = 0; i3 < s.b3; ++i3) {
            for (int64_t i2 = 0; i2 < s.b2; ++i2) {
                const float* A = a.data() + ((i3 / (s.b3 / s.a3)) * s.a2 + i2 / (s.b2 / s.a2)) * s.m * s.k;
                const float* B = b.data() + (i3 * s.b2 + i2) * s.n * s.k;
                const int64_t base = (i3 * s.b2 + i2) * s.m * s.n;
                for (int64_t n = 0; n < s.n; ++n) {
                    for (int64_t m = 0; m < s.m; ++m) {
                        double sum = 0, magnitude = 0;
                        for (int64_t k = 0; k < s.k; ++k) {
                            sum += static_cast<double>(A[m * s.k + k]) * B[n * s.k + k];
                            magnitude += std::fabs(static_cast<double>(A[m * s.k + k]) * B[n * s.k + k]);
                        }
                        want[static_cast<size_t>(base + n * s.m + m)] = sum;
                        scale[static_cast<size_t>(base + n * s.m + m)] = std::max(magnitude, 1e-30);
                    }
                }
            }
        }
        for (VectorLevel level : levels()) {
            limitVectorLevel(level);
            for (int nth = 1; nth <= 5; ++nth) {
                SCOPED_TRACE(testing::Message() << "k " << s.k << " m " << s.m << " n " << s.n << " batches " << s.a2 << "x" << s.a3 << " / "
                                                << s.b2 << "x" << s.b3 << ", " << vectorLevelName(level) << ", " << nth << " threads");
                std::vector<float> c(static_cast<size_t>(cCount), std::numeric_limits<float>::quiet_NaN());
                for (int ith = 0; ith < nth; ++ith) floatProduct(a.data(), b.data(), c.data(), s, ith, nth);
                int64_t wrong = 0, firstWrong = -1;
                for (int64_t i = 0; i < cCount; ++i) {
                    const double error = std::fabs(c[static_cast<size_t>(i)] - want[static_cast<size_t>(i)]) / scale[static_cast<size_t>(i)];
                    if (!(error < 1e-5)) {  // NaN too: a value nobody wrote
                        if (firstWrong < 0) firstWrong = i;
                        ++wrong;
                    }
                }
                EXPECT_EQ(wrong, 0) << "first at " << firstWrong << " (" << (firstWrong < 0 ? 0.0 : c[static_cast<size_t>(firstWrong)]) << ", want "
                                    << (firstWrong < 0 ? 0.0 : want[static_cast<size_t>(firstWrong)]) << ")";
            }
        }
    }
}

TEST(FloatProduct, GraphNodeEqualsGgmlsProductOnSharedAndSingleThreads) {
    // The node runs inside ggml's threads (4 on the shared backend, 1 on a worker); a view that
    // is not contiguous goes to ggml's own product and gives the same.
    auto created = GgmlRuntime::create(4);
    ASSERT_TRUE(created) << created.errorMessage().toStdString();
    GgmlRuntime& runtime = **created;
    struct Case {
        int64_t k, m, n, batches;
        bool everyOtherRow;  // b a view of every other row of a larger tensor
    };
    const Case cases[] = {{64, 1024, 59, 1, false}, {9, 7, 3, 1, false}, {32, 20, 32, 36, true}, {256, 80, 301, 1, false}, {40, 33, 40, 1, true}};
    std::mt19937 random(3);
    for (const Case& c : cases) {
        for (int worker : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << c.k << "x" << c.m << "x" << c.n << " batches " << c.batches << (c.everyOtherRow ? " strided" : "")
                                            << (worker < 0 ? " shared" : " worker"));
            const std::vector<float> av = randomValues(static_cast<size_t>(c.k * c.m * c.batches), random);
            const int64_t storedRows = c.everyOtherRow ? 2 * c.n : c.n;
            const std::vector<float> bv = randomValues(static_cast<size_t>(c.k * storedRows * c.batches), random);
            GraphContext g(16);
            ggml_tensor* a = g.input({c.k, c.m, c.batches});
            ggml_tensor* bStored = g.input({c.k, storedRows, c.batches});
            ggml_tensor* b = c.everyOtherRow ? ggml_view_3d(g.ctx(), bStored, c.k, c.n, c.batches, 2 * bStored->nb[1], bStored->nb[2], 0) : bStored;
            ggml_tensor* ours = g.product(a, b);
            ggml_tensor* theirs = ggml_mul_mat(g.ctx(), a, b);
            ggml_set_output(ours);
            ggml_set_output(theirs);
            ggml_build_forward_expand(g.graph(), ours);
            ggml_build_forward_expand(g.graph(), theirs);
            auto fill = [&] {
                ggml_backend_tensor_set(a, av.data(), 0, ggml_nbytes(a));
                ggml_backend_tensor_set(bStored, bv.data(), 0, ggml_nbytes(bStored));
            };
            ASSERT_TRUE(worker < 0 ? runtime.compute(g.graph(), fill) : runtime.computeOn(worker, g.graph(), fill));
            ASSERT_EQ(ggml_nelements(ours), c.m * c.n * c.batches);
            ASSERT_TRUE(ggml_are_same_shape(ours, theirs));
            std::vector<float> x(static_cast<size_t>(ggml_nelements(ours))), y(x.size());
            ggml_backend_tensor_get(ours, x.data(), 0, ggml_nbytes(ours));
            ggml_backend_tensor_get(theirs, y.data(), 0, ggml_nbytes(theirs));
            size_t wrong = 0;
            for (size_t i = 0; i < x.size(); ++i) wrong += !(std::fabs(double{x[i]} - y[i]) < 1e-5 * std::sqrt(double(c.k)));
            EXPECT_EQ(wrong, 0u);
        }
    }
}

}  // namespace
