#pragma once
// The speaker networks' single-precision matrix products, in the layouts ggml's mul_mat uses:
// both inputs hold their rows with the shared dimension contiguous, the result holds a's rows
// contiguous. Packed into cache-sized blocks and computed by a register-blocked kernel for the
// vector level in force (vector_level.h), which keeps the multiply-add units busy where a kernel
// that reads both inputs straight from their rows waits for its loads.

#include <cstdint>

namespace speakers::engine {

struct ProductShape {
    int64_t k = 0;           // shared dimension
    int64_t m = 0;           // rows of a, contiguous in the result
    int64_t n = 0;           // rows of b
    int64_t a2 = 1, a3 = 1;  // a's batch dimensions
    int64_t b2 = 1, b3 = 1;  // b's and the result's: multiples of a's, whose matrices repeat
};

// c [m, n, b2, b3] = a [k, m, a2, a3] · b [k, n, b2, b3]ᵀ, each contiguous f32:
// c[n][m] = Σ a[m][k]·b[n][k], with a's matrix i2 / (b2 / a2), i3 / (b3 / a3) for b's i2, i3.
// Thread `ith` of `nth` computes its share of c; the shares of 0 .. nth-1 make the whole.
void floatProduct(const float* a, const float* b, float* c, const ProductShape& shape, int ith = 0, int nth = 1);

}  // namespace speakers::engine
