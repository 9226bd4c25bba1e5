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
    // Distances in floats between rows and between matrices of each input; 0 for rows and
    // matrices that follow each other. Rows of b may overlap (a sliding window over a signal).
    int64_t rowA = 0, rowB = 0;
    int64_t matrixA2 = 0, matrixA3 = 0, matrixB2 = 0, matrixB3 = 0;
};

// c [m, n, b2, b3] = a [k, m, a2, a3] · b [k, n, b2, b3]ᵀ, f32, c contiguous:
// c[n][m] = Σ a[m][k]·b[n][k], with a's matrix i2 / (b2 / a2), i3 / (b3 / a3) for b's i2, i3.
// Thread `ith` of `nth` computes its share of c; the shares of 0 .. nth-1 make the whole.
void floatProduct(const float* a, const float* b, float* c, const ProductShape& shape, int ith = 0, int nth = 1);

struct ConvolutionShape {
    int64_t length = 0;    // values of each channel of the signal
    int64_t channels = 0;
    int64_t batch = 1;     // signals, one after the other
    int64_t taps = 0;      // kernel width
    int64_t outputs = 0;   // output channels
};

// A 1-D convolution as one product, without its patches: c [length - taps + 1, outputs, batch]
// from x [length, channels, batch] and the kernel [taps, channels, outputs] (all contiguous f32):
// c[b][o][l] = Σ_ch Σ_t kernel[o][ch][t] · x[b][ch][l + t]. Shares of threads as floatProduct.
void convolutionProduct(const float* x, const float* kernel, float* c, const ConvolutionShape& shape, int ith = 0, int nth = 1);

}  // namespace speakers::engine
