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

// Lists the levels from the processor's highest down to 0, relying on the enum's values being
// consecutive with the plainest level at 0.
std::vector<VectorLevel> levels() {
    std::vector<VectorLevel> out;
    for (int l = static_cast<int>(supportedVectorLevel()); l >= 0; --l) out.push_back(static_cast<VectorLevel>(l));
    return out;
}

// Lifts the limit to the highest level when a test ends, on an early return too, so that the low
// level tried last doesn't stay in force for whatever runs next.
struct RestoreLevel {
    ~RestoreLevel() { limitVectorLevel(VectorLevel::Avx512); }
};

// Draws from the caller's generator, which is seeded with a constant: the values repeat from run
// to run, but adding or reordering cases changes the data of those after them.
std::vector<float> randomValues(size_t count, std::mt19937& random) {
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v) x = value(random);
    return v;
}

// Sets the distances, in floats, between row starts and between matrix starts; 0 means packed.
// With k 256 and `rowB` 10, row 1 of b starts at float 10 and shares 246 values with row 0.
ProductShape strided(ProductShape s, int64_t rowA, int64_t rowB, int64_t matrixA2 = 0, int64_t matrixB2 = 0) {
    s.rowA = rowA;
    s.rowB = rowB;
    s.matrixA2 = matrixA2;
    s.matrixB2 = matrixB2;
    return s;
}

TEST(FloatProduct, AgreesWithTheReferenceForAnyShapeLevelAndThreads) {
    // The order is k, m, n, then the batch counts a2, a3, b2, b3. k is the length of the rows
    // multiplied together, m the rows of a and n the rows of b.
    const ProductShape cases[] = {
        {1, 1, 1},
        {8, 1, 1},
        {0, 5, 3},                   // no shared dimension: zeros
        {7, 13, 5},                  // primes below every tile size
        {64, 1, 37},                 // a single row of a
        {64, 37, 1},                 // a single row of b
        {33, 31, 17},
        {17, 100, 9},
        {300, 65, 70},               // a depth past one block, not a multiple of 8
        {2304, 40, 24},              // the depth of the widest patches
        {256, 257, 515},             // one past a block of a and of b
        {32, 96, 32, 36, 1, 36, 1},  // a batch of matrices, one each
        {19, 23, 11, 1, 1, 3, 1},    // a repeated for every matrix of b
        {24, 9, 14, 2, 1, 4, 3},     // a's matrices repeated along both batch dimensions
        strided({256, 21, 40}, 0, 10),              // b's rows overlap: a window sliding over a signal
        strided({20, 17, 9}, 23, 3),                // a's rows apart, b's overlapping
        strided({12, 10, 11, 2, 1, 2, 1}, 14, 12, 150, 140),  // matrices apart
    };
    RestoreLevel restore;
    std::mt19937 random(15);
    for (const ProductShape& s : cases) {
        // Spells out the packed defaults, so that the reference below needs a single indexing
        // formula for packed and strided shapes.
        const int64_t lda = s.rowA ? s.rowA : s.k, ldb = s.rowB ? s.rowB : s.k;
        const int64_t a2Step = s.matrixA2 ? s.matrixA2 : lda * s.m, b2Step = s.matrixB2 ? s.matrixB2 : ldb * s.n;
        const int64_t a3Step = a2Step * s.a2, b3Step = b2Step * s.b2;
        // The extra k values leave room for the last row when rows overlap. With k 256, n 40 and
        // rows 10 apart, the last row starts at 390 and ends at 646; 40 * 10 alone would allocate
        // 400, while 400 + 256 covers it.
        const int64_t aCount = a3Step * s.a3 + s.k, bCount = b3Step * s.b3 + s.k, cCount = s.m * s.n * s.b2 * s.b3;
        const std::vector<float> a = randomValues(static_cast<size_t>(aCount), random);
        const std::vector<float> b = randomValues(static_cast<size_t>(bCount), random);
        std::vector<double> want(static_cast<size_t>(cCount)), scale(static_cast<size_t>(cCount));
        for (int64_t i3 = 0; i3 < s.b3; ++i3) {
            for (int64_t i2 = 0; i2 < s.b2; ++i2) {
                // Each matrix of a serves a run of consecutive matrices of b, not every other one:
                // with a2 2 and b2 4 the divisor is 2, so i2 0 and 1 use matrix 0, and 2 and 3 use
                // matrix 1. The counts of b must be multiples of those of a.
                const float* A = a.data() + (i3 / (s.b3 / s.a3)) * a3Step + (i2 / (s.b2 / s.a2)) * a2Step;
                const float* B = b.data() + i3 * b3Step + i2 * b2Step;
                // Results are packed with m running fastest, then n, then the two batch
                // dimensions.
                const int64_t base = (i3 * s.b2 + i2) * s.m * s.n;
                for (int64_t n = 0; n < s.n; ++n) {
                    for (int64_t m = 0; m < s.m; ++m) {
                        double sum = 0, magnitude = 0;
                        for (int64_t k = 0; k < s.k; ++k) {
                            const double p = static_cast<double>(A[m * lda + k]) * B[n * ldb + k];
                            sum += p;
                            // The error is measured against the sum of absolute products, not the
                            // result: terms that cancel can leave a result near zero, where an
                            // ordinary rounding error would look huge.
                            magnitude += std::fabs(p);
                        }
                        want[static_cast<size_t>(base + n * s.m + m)] = sum;
                        // The floor keeps k 0 from dividing 0 by 0, whose NaN would count a
                        // correct zero as wrong.
                        scale[static_cast<size_t>(base + n * s.m + m)] = std::max(magnitude, 1e-30);
                    }
                }
            }
        }
        // The reference is computed once per shape and compared with every level and thread count
        // on the same input.
        for (VectorLevel level : levels()) {
            limitVectorLevel(level);
            for (int nth = 1; nth <= 5; ++nth) {
                SCOPED_TRACE(testing::Message() << "k " << s.k << " m " << s.m << " n " << s.n << " batches " << s.a2 << "x" << s.a3 << " / "
                                                << s.b2 << "x" << s.b3 << " rows " << lda << "/" << ldb << ", " << vectorLevelName(level) << ", "
                                                << nth << " threads");
                // Starting from NaN also shows a product that adds to the output instead of
                // overwriting it, and makes k 0 prove that its zeros are written.
                std::vector<float> c(static_cast<size_t>(cCount), std::numeric_limits<float>::quiet_NaN());
                // The shares run one after another on this thread, so each must finish without
                // waiting for the others. Where there are fewer values than shares, as in the
                // 1x1x1 case, some shares have nothing to do.
                for (int ith = 0; ith < nth; ++ith) floatProduct(a.data(), b.data(), c.data(), s, ith, nth);
                // Counting gives one message per combination instead of one per value.
                int64_t wrong = 0, firstWrong = -1;
                for (int64_t i = 0; i < cCount; ++i) {
                    const double error = std::fabs(c[static_cast<size_t>(i)] - want[static_cast<size_t>(i)]) / scale[static_cast<size_t>(i)];
                    if (!(error < 1e-5)) {  // NaN too: a value nobody wrote
                        if (firstWrong < 0) firstWrong = i;
                        ++wrong;
                    }
                }
                // The conditions keep the index -1 from being used when nothing is wrong, since
                // the message values sit beside the check.
                EXPECT_EQ(wrong, 0) << "first at " << firstWrong << " (" << (firstWrong < 0 ? 0.0 : c[static_cast<size_t>(firstWrong)]) << ", want "
                                    << (firstWrong < 0 ? 0.0 : want[static_cast<size_t>(firstWrong)]) << ")";
            }
        }
    }
}

TEST(FloatProduct, ConvolutionAgreesWithTheReferenceForAnyShapeLevelAndThreads) {
    // The order is length, channels, batch, taps, outputs.
    const ConvolutionShape cases[] = {
        {1, 1, 1, 1, 1},      // a single value
        {5, 3, 1, 5, 4},      // one position only
        {40, 1, 2, 1, 9},     // a single tap: a product of the signal itself
        {300, 7, 3, 5, 13},   // positions past a block, a batch of three
        {120, 80, 2, 5, 60},  // a depth past one block, not a multiple of 8
        {33, 64, 1, 5, 64},
    };
    RestoreLevel restore;
    std::mt19937 random(16);
    for (const ConvolutionShape& s : cases) {
        // No padding and a step of one: 300 samples and 5 taps give 296 positions, and a signal as
        // long as the kernel gives one. The length must be at least the number of taps.
        const int64_t positions = s.length - s.taps + 1;
        const std::vector<float> x = randomValues(static_cast<size_t>(s.length * s.channels * s.batch), random);
        const std::vector<float> kernel = randomValues(static_cast<size_t>(s.taps * s.channels * s.outputs), random);
        const size_t count = static_cast<size_t>(positions * s.outputs * s.batch);
        std::vector<double> want(count), scale(count);
        for (int64_t b = 0; b < s.batch; ++b) {
            for (int64_t o = 0; o < s.outputs; ++o) {
                for (int64_t l = 0; l < positions; ++l) {
                    double sum = 0, magnitude = 0;
                    for (int64_t ch = 0; ch < s.channels; ++ch) {
                        for (int64_t t = 0; t < s.taps; ++t) {
                            // The kernel is not reversed: tap t meets sample l + t. Taps run
                            // fastest in the kernel, then channels, then outputs, so with 3
                            // channels and 5 taps, output 1, channel 2 starts at (1 * 3 + 2) * 5 =
                            // 25. The signal is laid out likewise, by sample, channel and batch.
                            const double p = static_cast<double>(kernel[static_cast<size_t>((o * s.channels + ch) * s.taps + t)]) *
                                             x[static_cast<size_t>((b * s.channels + ch) * s.length + l + t)];
                            sum += p;
                            magnitude += std::fabs(p);
                        }
                    }
                    // Positions run fastest, then outputs, then batch, the same order the graph
                    // node's result is compared in further down.
                    want[static_cast<size_t>((b * s.outputs + o) * positions + l)] = sum;
                    scale[static_cast<size_t>((b * s.outputs + o) * positions + l)] = std::max(magnitude, 1e-30);
                }
            }
        }
        for (VectorLevel level : levels()) {
            limitVectorLevel(level);
            for (int nth = 1; nth <= 5; ++nth) {
                SCOPED_TRACE(testing::Message() << "length " << s.length << " channels " << s.channels << " batch " << s.batch << " taps " << s.taps
                                                << " outputs " << s.outputs << ", " << vectorLevelName(level) << ", " << nth << " threads");
                std::vector<float> c(count, std::numeric_limits<float>::quiet_NaN());
                for (int ith = 0; ith < nth; ++ith) convolutionProduct(x.data(), kernel.data(), c.data(), s, ith, nth);
                size_t wrong = 0;
                // Negating the test, rather than writing `>=`, counts a NaN as wrong, because any
                // comparison with NaN is false.
                for (size_t i = 0; i < count; ++i) wrong += !(std::fabs(c[i] - want[i]) / scale[i] < 1e-5);
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
}

TEST(FloatProduct, GraphNodeEqualsGgmlsProductOnSharedAndSingleThreads) {
    // The node runs inside ggml's threads (4 on the shared backend, 1 on a worker), on whole
    // tensors and on a view of every other row; the windows of a signal and a 1-D convolution
    // against ggml's product with the patches.
    auto created = GgmlRuntime::create(4);
    // Without a runtime there is nothing to dereference below, so the test stops here.
    ASSERT_TRUE(created) << created.errorMessage().toStdString();
    GgmlRuntime& runtime = **created;
    struct Case {
        int64_t k, m, n, batches;
        int64_t rowStep;  // b: rows this many floats apart (every other row, or windows of a signal), or 0 for a whole tensor
    };
    // A step of 2 * k, as in 64 for k 32, selects every other row. Other steps mean windows: 10
    // for k 256 makes them overlap, 7 for k 5 leaves gaps of two floats.
    const Case cases[] = {{64, 1024, 59, 1, 0}, {9, 7, 3, 1, 0}, {32, 20, 32, 36, 64}, {40, 33, 40, 1, 80}, {256, 80, 301, 1, 10}, {5, 3, 2, 1, 7}};
    std::mt19937 random(3);
    for (const Case& c : cases) {
        // -1 stands for the shared backend, and 0 is the index of the worker passed to
        // `computeOn`.
        for (int worker : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << c.k << "x" << c.m << "x" << c.n << " batches " << c.batches << " rows " << c.rowStep
                                            << (worker < 0 ? " shared" : " worker"));
            const std::vector<float> av = randomValues(static_cast<size_t>(c.k * c.m * c.batches), random);
            const bool windows = c.rowStep > 0 && c.rowStep != 2 * c.k;  // overlapping or apart
            const bool everyOther = c.rowStep == 2 * c.k;
            // Floats stored per batch. Windows need just enough for the last one to fit: 301
            // windows of 256, 10 apart, take 300 * 10 + 256 = 3256. Every other row takes twice
            // the rows used.
            const int64_t stored = windows ? (c.n - 1) * c.rowStep + c.k : everyOther ? 2 * c.k * c.n : c.k * c.n;
            const std::vector<float> bv = randomValues(static_cast<size_t>(stored * c.batches), random);
            GraphContext g(16);
            ggml_tensor* a = g.input({c.k, c.m, c.batches});
            ggml_tensor* bStored = g.input({stored, c.batches});
            ggml_tensor *ours, *theirs;
            if (windows) {
                ours = g.windowProduct(a, bStored, c.rowStep);
                // The reshape to a single signal of `stored` values holds only for one batch, so
                // window cases must keep `batches` at 1. ggml's product then gets each window as a
                // row of its own, while ours reads the signal through the step.
                ggml_tensor* col = g.patches(ggml_reshape_4d(g.ctx(), bStored, stored, 1, 1, 1), static_cast<int>(c.k), 1, static_cast<int>(c.rowStep), 1, 0, 0);
                theirs = ggml_mul_mat(g.ctx(), a, ggml_reshape_2d(g.ctx(), col, c.k, col->ne[1]));
            } else {
                // The row stride is in bytes and skips a row when it is doubled; the matrix stride
                // is that of the stored tensor, so each batch starts at its own data.
                ggml_tensor* b = ggml_view_3d(g.ctx(), bStored, c.k, c.n, c.batches, (everyOther ? 2 : 1) * c.k * sizeof(float), bStored->nb[1], 0);
                ours = g.product(a, b);
                theirs = ggml_mul_mat(g.ctx(), a, b);
            }
            // Marking both as outputs keeps ggml from reusing their memory for other nodes before
            // they are read back.
            ggml_set_output(ours);
            ggml_set_output(theirs);
            // Both products go into one graph and read the same inputs, so a single fill and a
            // single run serve the two.
            ggml_build_forward_expand(g.graph(), ours);
            ggml_build_forward_expand(g.graph(), theirs);
            // Handed to the runtime instead of being called here, because the tensors can't be
            // written until they have memory.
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
            // Both sides are float results, so the bound is absolute and grows with the square
            // root of the number of terms, as rounding errors of mixed sign tend to: about 3e-5
            // for k 9 and 1.6e-4 for k 256.
            for (size_t i = 0; i < x.size(); ++i) wrong += !(std::fabs(double{x[i]} - y[i]) < 1e-5 * std::sqrt(double(c.k)));
            EXPECT_EQ(wrong, 0u);
        }
    }
    const ConvolutionShape convolutions[] = {{50, 8, 3, 5, 6}, {700, 64, 2, 5, 64}};
    for (const ConvolutionShape& c : convolutions) {
        for (int worker : {-1, 0}) {
            SCOPED_TRACE(testing::Message() << "convolution " << c.length << "x" << c.channels << "x" << c.batch << " taps " << c.taps
                                            << (worker < 0 ? " shared" : " worker"));
            const std::vector<float> xv = randomValues(static_cast<size_t>(c.length * c.channels * c.batch), random);
            const std::vector<float> kv = randomValues(static_cast<size_t>(c.taps * c.channels * c.outputs), random);
            GraphContext g(32);
            ggml_context* ctx = g.ctx();
            ggml_tensor* x = g.input({c.length, c.channels, c.batch});
            ggml_tensor* kernel = g.input({c.taps, c.channels, c.outputs});
            ggml_tensor* ours = g.convolution1d(kernel, x);
            // The signal is treated as an image of height 1, with kernel height 1, steps of 1 and
            // no padding, so each patch holds the taps of all channels for one position.
            ggml_tensor* col = g.patches(ggml_reshape_4d(ctx, x, c.length, 1, c.channels, c.batch), static_cast<int>(c.taps), 1, 1, 1, 0, 0);
            const int64_t positions = col->ne[1];
            // Folding the batch into the rows turns the convolution into one plain product: for
            // length 50, 5 taps and batch 3, 46 * 3 = 138 patches of 40 values against 6 kernels.
            ggml_tensor* theirs = ggml_mul_mat(ctx, ggml_reshape_2d(ctx, col, col->ne[0], positions * c.batch),
                                               ggml_reshape_2d(ctx, kernel, c.taps * c.channels, c.outputs));     // [OL*B, OC]
            // The product leaves the batch between positions and outputs, here [46, 3, 6], while
            // our node gives [46, 6, 3]. The permutation only changes strides; `ggml_cont` makes
            // the values contiguous, which the plain byte copy and the index-by-index comparison
            // below depend on.
            theirs = ggml_cont(ctx, ggml_permute(ctx, ggml_reshape_3d(ctx, theirs, positions, c.batch, c.outputs), 0, 2, 1, 3));  // [OL, OC, B]
            ggml_set_output(ours);
            ggml_set_output(theirs);
            ggml_build_forward_expand(g.graph(), ours);
            ggml_build_forward_expand(g.graph(), theirs);
            auto fill = [&] {
                ggml_backend_tensor_set(x, xv.data(), 0, ggml_nbytes(x));
                ggml_backend_tensor_set(kernel, kv.data(), 0, ggml_nbytes(kernel));
            };
            ASSERT_TRUE(worker < 0 ? runtime.compute(g.graph(), fill) : runtime.computeOn(worker, g.graph(), fill));
            ASSERT_TRUE(ggml_are_same_shape(ours, theirs));
            std::vector<float> a(static_cast<size_t>(ggml_nelements(ours))), b(a.size());
            ggml_backend_tensor_get(ours, a.data(), 0, ggml_nbytes(ours));
            ggml_backend_tensor_get(theirs, b.data(), 0, ggml_nbytes(theirs));
            size_t wrong = 0;
            // Each value sums taps * channels products, so that is the depth the bound grows with:
            // 320 terms allow about 1.8e-4.
            for (size_t i = 0; i < a.size(); ++i) wrong += !(std::fabs(double{a[i]} - b[i]) < 1e-5 * std::sqrt(double(c.taps * c.channels)));
            EXPECT_EQ(wrong, 0u);
        }
    }
}

}  // namespace
