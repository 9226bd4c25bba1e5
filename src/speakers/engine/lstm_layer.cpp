#include "speakers/engine/lstm_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
// GCC 12 warns of the placeholder operand inside its own 512-bit intrinsics.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define QBC_X86 1
#define QBC_AVX2 __attribute__((target("avx2,fma")))
#define QBC_AVX512 __attribute__((target("avx512f")))
#endif

namespace speakers::engine {

namespace {

constexpr int H = LstmRecurrence::kHidden;
constexpr int G = LstmRecurrence::kGates;
// Gate rows per panel: four 512-bit or eight 256-bit vectors. A panel's weights (128 × 64
// floats, 32 KiB) stay in the first-level cache while every group of windows uses them.
constexpr int kPanel = 64;
constexpr int kPanels = G / kPanel;
constexpr int kColumns = 4;  // windows one kernel call multiplies at once
constexpr std::align_val_t kAlign{64};

// Below ln of the smallest normal float exp gives 0 (no denormals, which are slow and change
// nothing in 1 + e); above ln of the largest the scaling overflows to +inf.
constexpr float kExpLow = -87.33654f;
constexpr float kExpClampLow = -88.0f;
constexpr float kExpClampHigh = 88.8f;
constexpr float kLog2e = 1.44269504088896341f;
// ln 2 in two parts: n·kLn2High is exact for the n that occur.
constexpr float kLn2High = 0.693359375f;
constexpr float kLn2Low = -2.12194440e-4f;
// exp(r) - 1 - r ≈ r² · p(r) on |r| ≤ ln 2 / 2.
constexpr float kP0 = 1.9875691500e-4f, kP1 = 1.3981999507e-3f, kP2 = 8.3334519073e-3f, kP3 = 4.1665795894e-2f,
                kP4 = 1.6666665459e-1f, kP5 = 5.0000001201e-1f;

// The plain code: the library's expf, tanh as 2σ(2x) − 1 (the library's tanhf takes several
// times as long). Both saturate without overflow: exp of a large value is inf, and 2/inf is 0.
inline float expScalar(float x) { return x < kExpLow ? 0.0f : std::exp(x); }
inline float sigmoidScalar(float x) { return 1.0f / (1.0f + expScalar(-x)); }
inline float tanhScalar(float x) { return 2.0f / (1.0f + expScalar(-2.0f * x)) - 1.0f; }

void cellScalar(const float* g, float* c, float* h, float* y) {
    for (int k = 0; k < H; ++k) {
        const float in = sigmoidScalar(g[k]);
        const float out = sigmoidScalar(g[H + k]);
        const float forget = sigmoidScalar(g[2 * H + k]);
        const float cell = tanhScalar(g[3 * H + k]);
        c[k] = forget * c[k] + in * cell;
        h[k] = out * tanhScalar(c[k]);
        y[k] = h[k];
    }
}

// g[c][panel rows] = pre[c] + W · h[c] for `columns` windows; w is the panel [k][64], h the
// windows' states [columns][H], g's rows G floats apart.
void panelScalar(int columns, const float* w, const float* h, const float* const* pre, float* g) {
    for (int c = 0; c < columns; ++c) {
        float acc[kPanel];
        std::copy(pre[c], pre[c] + kPanel, acc);
        for (int k = 0; k < H; ++k) {
            const float hk = h[c * H + k];
            const float* wk = w + k * kPanel;
            for (int j = 0; j < kPanel; ++j) acc[j] += wk[j] * hk;
        }
        std::copy(acc, acc + kPanel, g + c * G);
    }
}

template <int C>
void panelScalarOf(const float* w, const float* h, const float* const* pre, float* g) {
    panelScalar(C, w, h, pre, g);
}

#ifdef QBC_X86

// exp by range reduction to r = x − n·ln 2, a polynomial for exp(r) and 2^n applied as two
// factors, so that every factor is a normal float for all n of the clamped range.
QBC_AVX2 inline __m256 exp8(__m256 x) {
    const __m256 keep = _mm256_cmp_ps(x, _mm256_set1_ps(kExpLow), _CMP_GE_OQ);
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kExpClampLow)), _mm256_set1_ps(kExpClampHigh));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2High), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(kLn2Low), r);
    __m256 p = _mm256_set1_ps(kP0);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP1));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP2));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP3));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP4));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(kP5));
    __m256 e = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i ni = _mm256_cvtps_epi32(n);
    const __m256i n1 = _mm256_srai_epi32(ni, 1);
    const __m256i n2 = _mm256_sub_epi32(ni, n1);
    const __m256i bias = _mm256_set1_epi32(127);
    e = _mm256_mul_ps(e, _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n1, bias), 23)));
    e = _mm256_mul_ps(e, _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(n2, bias), 23)));
    return _mm256_and_ps(e, keep);
}

QBC_AVX2 inline __m256 sigmoid8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

QBC_AVX2 inline __m256 tanh8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 e = exp8(_mm256_mul_ps(x, _mm256_set1_ps(-2.0f)));
    return _mm256_sub_ps(_mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(one, e)), one);
}

QBC_AVX2 void cellAvx2(const float* g, float* c, float* h, float* y) {
    for (int k = 0; k < H; k += 8) {
        const __m256 in = sigmoid8(_mm256_loadu_ps(g + k));
        const __m256 out = sigmoid8(_mm256_loadu_ps(g + H + k));
        const __m256 forget = sigmoid8(_mm256_loadu_ps(g + 2 * H + k));
        const __m256 cell = tanh8(_mm256_loadu_ps(g + 3 * H + k));
        const __m256 state = _mm256_fmadd_ps(forget, _mm256_loadu_ps(c + k), _mm256_mul_ps(in, cell));
        _mm256_storeu_ps(c + k, state);
        const __m256 next = _mm256_mul_ps(out, tanh8(state));
        _mm256_storeu_ps(h + k, next);
        _mm256_storeu_ps(y + k, next);
    }
}

// 16 gate rows (two vectors) × C windows of accumulators at a time, four times per panel.
template <int C>
QBC_AVX2 void panelAvx2(const float* w, const float* h, const float* const* pre, float* g) {
    for (int q = 0; q < kPanel; q += 16) {
        __m256 acc[C][2];
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            acc[c][0] = _mm256_loadu_ps(pre[c] + q);
            acc[c][1] = _mm256_loadu_ps(pre[c] + q + 8);
        }
        const float* wq = w + q;
        for (int k = 0; k < H; ++k) {
            const __m256 w0 = _mm256_loadu_ps(wq + k * kPanel);
            const __m256 w1 = _mm256_loadu_ps(wq + k * kPanel + 8);
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                const __m256 hk = _mm256_broadcast_ss(h + c * H + k);
                acc[c][0] = _mm256_fmadd_ps(w0, hk, acc[c][0]);
                acc[c][1] = _mm256_fmadd_ps(w1, hk, acc[c][1]);
            }
        }
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            _mm256_storeu_ps(g + c * G + q, acc[c][0]);
            _mm256_storeu_ps(g + c * G + q + 8, acc[c][1]);
        }
    }
}

QBC_AVX512 inline __m512 exp16(__m512 x) {
    const __mmask16 keep = _mm512_cmp_ps_mask(x, _mm512_set1_ps(kExpLow), _CMP_GE_OQ);
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(kExpClampLow)), _mm512_set1_ps(kExpClampHigh));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(kLog2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2High), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(kLn2Low), r);
    __m512 p = _mm512_set1_ps(kP0);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP1));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP2));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP3));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP4));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(kP5));
    __m512 e = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i ni = _mm512_cvtps_epi32(n);
    const __m512i n1 = _mm512_srai_epi32(ni, 1);
    const __m512i n2 = _mm512_sub_epi32(ni, n1);
    const __m512i bias = _mm512_set1_epi32(127);
    e = _mm512_mul_ps(e, _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(n1, bias), 23)));
    e = _mm512_mul_ps(e, _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(n2, bias), 23)));
    return _mm512_maskz_mov_ps(keep, e);
}

QBC_AVX512 inline __m512 sigmoid16(__m512 x) {
    const __m512 one = _mm512_set1_ps(1.0f);
    return _mm512_div_ps(one, _mm512_add_ps(one, exp16(_mm512_sub_ps(_mm512_setzero_ps(), x))));
}

QBC_AVX512 inline __m512 tanh16(__m512 x) {
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 e = exp16(_mm512_mul_ps(x, _mm512_set1_ps(-2.0f)));
    return _mm512_sub_ps(_mm512_div_ps(_mm512_set1_ps(2.0f), _mm512_add_ps(one, e)), one);
}

QBC_AVX512 void cellAvx512(const float* g, float* c, float* h, float* y) {
    for (int k = 0; k < H; k += 16) {
        const __m512 in = sigmoid16(_mm512_loadu_ps(g + k));
        const __m512 out = sigmoid16(_mm512_loadu_ps(g + H + k));
        const __m512 forget = sigmoid16(_mm512_loadu_ps(g + 2 * H + k));
        const __m512 cell = tanh16(_mm512_loadu_ps(g + 3 * H + k));
        const __m512 state = _mm512_fmadd_ps(forget, _mm512_loadu_ps(c + k), _mm512_mul_ps(in, cell));
        _mm512_storeu_ps(c + k, state);
        const __m512 next = _mm512_mul_ps(out, tanh16(state));
        _mm512_storeu_ps(h + k, next);
        _mm512_storeu_ps(y + k, next);
    }
}

// The whole panel (four vectors of gate rows) × C windows of accumulators.
template <int C>
QBC_AVX512 void panelAvx512(const float* w, const float* h, const float* const* pre, float* g) {
    __m512 acc[C][4];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        acc[c][0] = _mm512_loadu_ps(pre[c]);
        acc[c][1] = _mm512_loadu_ps(pre[c] + 16);
        acc[c][2] = _mm512_loadu_ps(pre[c] + 32);
        acc[c][3] = _mm512_loadu_ps(pre[c] + 48);
    }
    for (int k = 0; k < H; ++k) {
        const float* wk = w + k * kPanel;
        const __m512 w0 = _mm512_load_ps(wk);
        const __m512 w1 = _mm512_load_ps(wk + 16);
        const __m512 w2 = _mm512_load_ps(wk + 32);
        const __m512 w3 = _mm512_load_ps(wk + 48);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            const __m512 hk = _mm512_set1_ps(h[c * H + k]);
            acc[c][0] = _mm512_fmadd_ps(w0, hk, acc[c][0]);
            acc[c][1] = _mm512_fmadd_ps(w1, hk, acc[c][1]);
            acc[c][2] = _mm512_fmadd_ps(w2, hk, acc[c][2]);
            acc[c][3] = _mm512_fmadd_ps(w3, hk, acc[c][3]);
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        _mm512_storeu_ps(g + c * G, acc[c][0]);
        _mm512_storeu_ps(g + c * G + 16, acc[c][1]);
        _mm512_storeu_ps(g + c * G + 32, acc[c][2]);
        _mm512_storeu_ps(g + c * G + 48, acc[c][3]);
    }
}

#endif

struct Kernels {
    using Panel = void (*)(const float* w, const float* h, const float* const* pre, float* g);
    Panel panel[kColumns + 1];  // by the number of windows, 1 .. kColumns
    void (*cell)(const float* g, float* c, float* h, float* y);
};

const Kernels& kernelsFor(VectorLevel level) {
    static const Kernels scalar{{nullptr, panelScalarOf<1>, panelScalarOf<2>, panelScalarOf<3>, panelScalarOf<4>}, cellScalar};
#ifdef QBC_X86
    static const Kernels avx2{{nullptr, panelAvx2<1>, panelAvx2<2>, panelAvx2<3>, panelAvx2<4>}, cellAvx2};
    static const Kernels avx512{{nullptr, panelAvx512<1>, panelAvx512<2>, panelAvx512<3>, panelAvx512<4>}, cellAvx512};
    if (level == VectorLevel::Avx512) return avx512;
    if (level == VectorLevel::Avx2) return avx2;
#else
    (void)level;
#endif
    return scalar;
}

// One direction d over windows first .. first+count-1: step s is frame s forward, frame
// frames-1-s backward. h is kept twice (the previous step's and the next), c once, the gates
// of the step for every window in between.
void recurrence(const Kernels& kernels, const float* weights, int d, const float* pre, size_t preStride, float* out,
                size_t outStride, int frames, int first, int count) {
    const size_t n = static_cast<size_t>(count);
    std::vector<float> buffer(n * (3 * H + G), 0.0f);
    float* states[2] = {buffer.data(), buffer.data() + n * H};
    float* cells = buffer.data() + 2 * n * H;
    float* gates = buffer.data() + 3 * n * H;
    for (int s = 0; s < frames; ++s) {
        const int t = d == 0 ? s : frames - 1 - s;
        const float* previous = states[s & 1];
        float* next = states[(s + 1) & 1];
        for (int p = 0; p < kPanels; ++p) {
            const float* w = weights + static_cast<size_t>(p) * H * kPanel;
            for (int c0 = 0; c0 < count; c0 += kColumns) {
                const int columns = std::min(kColumns, count - c0);
                const float* rows[kColumns];
                for (int j = 0; j < columns; ++j) {
                    const size_t row = static_cast<size_t>(first + c0 + j) * static_cast<size_t>(frames) + static_cast<size_t>(t);
                    rows[j] = pre + row * preStride + static_cast<size_t>(d * G + p * kPanel);
                }
                kernels.panel[columns](w, previous + c0 * H, rows, gates + static_cast<size_t>(c0) * G + p * kPanel);
            }
        }
        for (int j = 0; j < count; ++j) {
            const size_t row = static_cast<size_t>(first + j) * static_cast<size_t>(frames) + static_cast<size_t>(t);
            kernels.cell(gates + static_cast<size_t>(j) * G, cells + static_cast<size_t>(j) * H, next + static_cast<size_t>(j) * H,
                         out + row * outStride + static_cast<size_t>(d * H));
        }
    }
}

enum class Function { Exp, Sigmoid, Tanh };

void mapScalar(Function f, const float* x, float* y, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        y[i] = f == Function::Exp ? expScalar(x[i]) : f == Function::Sigmoid ? sigmoidScalar(x[i]) : tanhScalar(x[i]);
    }
}

#ifdef QBC_X86
QBC_AVX2 void mapAvx2(Function f, const float* x, float* y, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
        const size_t m = std::min<size_t>(8, n - i);
        float in[8] = {}, result[8];
        std::copy(x + i, x + i + m, in);
        const __m256 v = _mm256_loadu_ps(in);
        _mm256_storeu_ps(result, f == Function::Exp ? exp8(v) : f == Function::Sigmoid ? sigmoid8(v) : tanh8(v));
        std::copy(result, result + m, y + i);
    }
}

QBC_AVX512 void mapAvx512(Function f, const float* x, float* y, size_t n) {
    for (size_t i = 0; i < n; i += 16) {
        const size_t m = std::min<size_t>(16, n - i);
        float in[16] = {}, result[16];
        std::copy(x + i, x + i + m, in);
        const __m512 v = _mm512_loadu_ps(in);
        _mm512_storeu_ps(result, f == Function::Exp ? exp16(v) : f == Function::Sigmoid ? sigmoid16(v) : tanh16(v));
        std::copy(result, result + m, y + i);
    }
}
#endif

void map(VectorLevel level, Function f, const float* x, float* y, size_t n) {
    level = std::min(level, supportedVectorLevel());
#ifdef QBC_X86
    if (level == VectorLevel::Avx512) return mapAvx512(f, x, y, n);
    if (level == VectorLevel::Avx2) return mapAvx2(f, x, y, n);
#endif
    mapScalar(f, x, y, n);
}

}  // namespace

void LstmRecurrence::Free::operator()(float* p) const { ::operator delete[](p, kAlign); }

LstmRecurrence::LstmRecurrence(const std::vector<float>& forward, const std::vector<float>& backward)
    : m_packed(static_cast<float*>(::operator new[](sizeof(float) * 2 * G * H, kAlign))) {
    const std::vector<float>* directions[2] = {&forward, &backward};
    for (int d = 0; d < 2; ++d) {
        const std::vector<float>& r = *directions[d];
        for (int p = 0; p < kPanels; ++p) {
            for (int k = 0; k < H; ++k) {
                float* to = m_packed.get() + ((static_cast<size_t>(d) * kPanels + p) * H + k) * kPanel;
                for (int j = 0; j < kPanel; ++j) to[j] = r.at(static_cast<size_t>(p * kPanel + j) * H + k);
            }
        }
    }
}

void LstmRecurrence::run(const float* pre, size_t preStride, float* out, size_t outStride, int windows, int frames, int part,
                         int parts) const {
    if (windows < 1 || frames < 1) return;
    const Kernels& kernels = kernelsFor(vectorLevel());
    // Each direction of each group is independent of all others; the groups only get smaller
    // than the whole batch when there are threads to fill.
    const int groups = std::clamp(parts / 2, 1, windows);
    for (int item = part; item < 2 * groups; item += parts) {
        const int d = item % 2, group = item / 2;
        const int first = group * windows / groups, last = (group + 1) * windows / groups;
        recurrence(kernels, m_packed.get() + static_cast<size_t>(d) * kPanels * H * kPanel, d, pre, preStride, out, outStride, frames,
                   first, last - first);
    }
}

void lstmExp(VectorLevel level, const float* x, float* y, size_t n) { map(level, Function::Exp, x, y, n); }
void lstmSigmoid(VectorLevel level, const float* x, float* y, size_t n) { map(level, Function::Sigmoid, x, y, n); }
void lstmTanh(VectorLevel level, const float* x, float* y, size_t n) { map(level, Function::Tanh, x, y, n); }

}  // namespace speakers::engine
