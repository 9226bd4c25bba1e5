#include "speakers/engine/float_gemm.h"

#include "speakers/engine/vector_level.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QBC_X86 1
#endif

namespace speakers::engine {

namespace {

// The result is computed in tiles of `Rows` rows of b by `Cols` rows of a, all in registers over
// the whole shared dimension of a block. Before, a block of a's rows (up to about 256, a depth of
// kDepth) is copied into panels of `Cols` rows, interleaved so that each step of the shared
// dimension reads `Cols` consecutive values; each step reads one value of each of `Rows` rows of
// b where they are. The block of a stays in the second-level cache while the rows of b that its
// tiles share (a few KiB) stay in the first.
constexpr int64_t kDepth = 256;
constexpr int64_t kRowsOfA = 256;  // rounded down to whole panels
constexpr int64_t kRowsOfB = 512;

// Copies rows 0 .. count-1 of src (row stride ld, `depth` values each) into panels of `width`
// rows: dst[p][k][i] = src[(p·width + i)·ld + k], zeros for rows past count.
void packPlain(const float* src, int64_t ld, int64_t count, int64_t depth, int width, float* dst) {
    const int64_t panels = (count + width - 1) / width;
    for (int64_t p = 0; p < panels; ++p) {
        float* d = dst + p * width * depth;
        const int64_t first = p * width;
        const int64_t here = std::min<int64_t>(width, count - first);
        for (int64_t i = 0; i < here; ++i) {
            const float* s = src + (first + i) * ld;
            for (int64_t k = 0; k < depth; ++k) d[k * width + i] = s[k];
        }
        for (int64_t i = here; i < width; ++i) {
            for (int64_t k = 0; k < depth; ++k) d[k * width + i] = 0.0f;
        }
    }
}

#ifdef QBC_X86
// Eight rows of eight values (row stride ld) to eight columns at dst, dst + stride, ...
__attribute__((target("avx2"))) inline void transpose8(const float* src, int64_t ld, float* dst, int64_t stride) {
    const __m256 r0 = _mm256_loadu_ps(src), r1 = _mm256_loadu_ps(src + ld), r2 = _mm256_loadu_ps(src + 2 * ld),
                 r3 = _mm256_loadu_ps(src + 3 * ld), r4 = _mm256_loadu_ps(src + 4 * ld), r5 = _mm256_loadu_ps(src + 5 * ld),
                 r6 = _mm256_loadu_ps(src + 6 * ld), r7 = _mm256_loadu_ps(src + 7 * ld);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1), t2 = _mm256_unpacklo_ps(r2, r3),
                 t3 = _mm256_unpackhi_ps(r2, r3), t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5),
                 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)),
                 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)),
                 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)), s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2)),
                 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)), s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu_ps(dst, _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(dst + stride, _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(dst + 2 * stride, _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(dst + 3 * stride, _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(dst + 4 * stride, _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(dst + 5 * stride, _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(dst + 6 * stride, _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm256_storeu_ps(dst + 7 * stride, _mm256_permute2f128_ps(s3, s7, 0x31));
}

// packPlain with eight rows at a time transposed in registers (width a multiple of 8).
__attribute__((target("avx2"))) void packWide(const float* src, int64_t ld, int64_t count, int64_t depth, int width, float* dst) {
    const int64_t panels = (count + width - 1) / width;
    for (int64_t p = 0; p < panels; ++p) {
        float* d = dst + p * width * depth;
        const int64_t first = p * width;
        const int64_t here = std::min<int64_t>(width, count - first);
        int64_t i = 0;
        for (; i + 8 <= here; i += 8) {
            const float* s = src + (first + i) * ld;
            int64_t k = 0;
            for (; k + 8 <= depth; k += 8) transpose8(s + k, ld, d + k * width + i, width);
            for (; k < depth; ++k) {
                for (int j = 0; j < 8; ++j) d[k * width + i + j] = s[j * ld + k];
            }
        }
        for (; i < here; ++i) {
            const float* s = src + (first + i) * ld;
            for (int64_t k = 0; k < depth; ++k) d[k * width + i] = s[k];
        }
        for (; i < width; ++i) {
            for (int64_t k = 0; k < depth; ++k) d[k * width + i] = 0.0f;
        }
    }
}
#endif

// One tile: c[r][i] (row stride ldc) = (add ? c[r][i] : 0) + Σ_k a[k][i]·b[r·ldb + k] over the
// packed panel a (Cols per step) and rows of b read where they are, for r < rows and i < cols.
// Rows past `rows` read row 0 again, so that nothing past b is read; their sums are dropped.
using TileFunction = void (*)(int64_t depth, const float* a, const float* b, int64_t ldb, float* c, int64_t ldc, bool add, int rows, int cols);

template <int Rows, int Cols>
void tilePlain(int64_t depth, const float* a, const float* b, int64_t ldb, float* c, int64_t ldc, bool add, int rows, int cols) {
    const float* row[Rows];
    for (int r = 0; r < Rows; ++r) row[r] = b + (r < rows ? r : 0) * ldb;
    float acc[Rows][Cols] = {};
    for (int64_t k = 0; k < depth; ++k) {
        for (int r = 0; r < Rows; ++r) {
            const float x = row[r][k];
            for (int i = 0; i < Cols; ++i) acc[r][i] += a[i] * x;
        }
        a += Cols;
    }
    for (int r = 0; r < rows; ++r) {
        float* line = c + r * ldc;
        for (int i = 0; i < cols; ++i) line[i] = add ? line[i] + acc[r][i] : acc[r][i];
    }
}

#ifdef QBC_X86
template <int Rows, int Vectors>
__attribute__((target("avx2,fma"))) void tileAvx2(int64_t depth, const float* a, const float* b, int64_t ldb, float* c, int64_t ldc, bool add, int rows,
                                                  int cols) {
    constexpr int Cols = 8 * Vectors;
    const float* row[Rows];
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r) row[r] = b + (r < rows ? r : 0) * ldb;
    __m256 acc[Rows][Vectors];
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm256_setzero_ps();
    }
    for (int64_t k = 0; k < depth; ++k) {
        __m256 x[Vectors];
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) x[v] = _mm256_loadu_ps(a + 8 * v);
#pragma GCC unroll 16
        for (int r = 0; r < Rows; ++r) {
            const __m256 y = _mm256_broadcast_ss(row[r] + k);
#pragma GCC unroll 4
            for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm256_fmadd_ps(x[v], y, acc[r][v]);
        }
        a += Cols;
    }
    if (rows == Rows && cols == Cols) {
#pragma GCC unroll 16
        for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
            for (int v = 0; v < Vectors; ++v) {
                float* at = c + r * ldc + 8 * v;
                _mm256_storeu_ps(at, add ? _mm256_add_ps(acc[r][v], _mm256_loadu_ps(at)) : acc[r][v]);
            }
        }
        return;
    }
    float part[Rows][Cols];
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) _mm256_storeu_ps(&part[r][8 * v], acc[r][v]);
    }
    for (int r = 0; r < rows; ++r) {
        float* line = c + r * ldc;
        for (int i = 0; i < cols; ++i) line[i] = add ? line[i] + part[r][i] : part[r][i];
    }
}

template <int Rows, int Vectors>
__attribute__((target("avx512f"))) void tileAvx512(int64_t depth, const float* a, const float* b, int64_t ldb, float* c, int64_t ldc, bool add, int rows,
                                                   int cols) {
    constexpr int Cols = 16 * Vectors;
    const float* row[Rows];
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r) row[r] = b + (r < rows ? r : 0) * ldb;
    __m512 acc[Rows][Vectors];
#pragma GCC unroll 16
    for (int r = 0; r < Rows; ++r) {
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm512_setzero_ps();
    }
    for (int64_t k = 0; k < depth; ++k) {
        __m512 x[Vectors];
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) x[v] = _mm512_loadu_ps(a + 16 * v);
#pragma GCC unroll 16
        for (int r = 0; r < Rows; ++r) {
            const __m512 y = _mm512_set1_ps(row[r][k]);
#pragma GCC unroll 4
            for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm512_fmadd_ps(x[v], y, acc[r][v]);
        }
        a += Cols;
    }
    __mmask16 mask[Vectors];
#pragma GCC unroll 4
    for (int v = 0; v < Vectors; ++v) {
        const int left = cols - 16 * v;
        mask[v] = left >= 16 ? __mmask16(0xffff) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
    }
    for (int r = 0; r < rows; ++r) {
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) {
            float* at = c + r * ldc + 16 * v;
            const __m512 sum = add ? _mm512_add_ps(acc[r][v], _mm512_maskz_loadu_ps(mask[v], at)) : acc[r][v];
            _mm512_mask_storeu_ps(at, mask[v], sum);
        }
    }
}
#endif

using PackFunction = void (*)(const float* src, int64_t ld, int64_t count, int64_t depth, int width, float* dst);

struct Kernel {
    TileFunction tile;
    PackFunction pack;
    int rows, cols;
};

Kernel kernelFor(VectorLevel level) {
#ifdef QBC_X86
    switch (level) {
    case VectorLevel::Avx512: return {tileAvx512<8, 2>, packWide, 8, 32};
    case VectorLevel::Avx2: return {tileAvx2<6, 2>, packWide, 6, 16};
    case VectorLevel::Scalar: break;
    }
#else
    (void)level;
#endif
    return {tilePlain<4, 8>, packPlain, 4, 8};
}

// Packing space of one thread, grown to the largest block it has seen (at most 256 KiB), mapped
// on its own: the engine's workers are threads of a round each, and blocks of this size freed
// through malloc at every thread's end would stay behind in its arenas.
class PackingSpace {
public:
    PackingSpace() = default;
    PackingSpace(const PackingSpace&) = delete;
    PackingSpace& operator=(const PackingSpace&) = delete;
    ~PackingSpace() { release(); }

    float* get(size_t floats) {
        const size_t bytes = (floats * sizeof(float) + 0xffff) & ~size_t{0xffff};
        if (bytes > m_bytes) {
            release();
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) {
                std::fputs("out of memory for the speaker engine's products\n", stderr);
                std::abort();
            }
            m_data = static_cast<float*>(p);
            m_bytes = bytes;
        }
        return m_data;
    }

private:
    void release() {
        if (m_data) munmap(m_data, m_bytes);
        m_data = nullptr;
        m_bytes = 0;
    }
    float* m_data = nullptr;
    size_t m_bytes = 0;
};

// Matrix `batch` of the result, c [m, n, batches]: rows of a packed for the kernel by
// packA(kernel, batch, m0, mc, k0, kc, dst), rows of b read where rowsB(batch) says, as
// {pointer to row 0, distance between rows}.
template <class PackA, class RowsB>
void blocked(int64_t m, int64_t n, int64_t k, int64_t batches, float* c, const PackA& packA, const RowsB& rowsB, int ith, int nth) {
    if (m <= 0 || n <= 0 || batches <= 0) return;
    const Kernel kernel = kernelFor(vectorLevel());
    int64_t rowsOfA = std::max<int64_t>(kRowsOfA / kernel.cols, 1) * kernel.cols;
    const int64_t rowsOfB = std::max<int64_t>(kRowsOfB / kernel.rows, 1) * kernel.rows;
    const int64_t nBlocks = (n + rowsOfB - 1) / rowsOfB;
    auto units = [&] { return batches * nBlocks * ((m + rowsOfA - 1) / rowsOfA); };
    // Smaller blocks of a when there are fewer blocks than threads.
    while (units() < nth && rowsOfA > kernel.cols) rowsOfA = std::max<int64_t>((rowsOfA / 2) / kernel.cols, 1) * kernel.cols;
    const int64_t mBlocks = (m + rowsOfA - 1) / rowsOfA;
    const int64_t total = units();
    const int64_t first = total * ith / nth, last = total * (ith + 1) / nth;
    if (first >= last) return;

    thread_local PackingSpace space;
    float* pa = space.get(static_cast<size_t>(rowsOfA * std::min(kDepth, std::max<int64_t>(k, 1))));

    for (int64_t u = first; u < last; ++u) {
        const int64_t mb = u % mBlocks, nb = (u / mBlocks) % nBlocks, batch = u / (mBlocks * nBlocks);
        float* C = c + batch * m * n;
        const int64_t m0 = mb * rowsOfA, mc = std::min(rowsOfA, m - m0);
        const int64_t n0 = nb * rowsOfB, nc = std::min(rowsOfB, n - n0);
        if (k <= 0) {
            for (int64_t j = 0; j < nc; ++j) std::fill(C + (n0 + j) * m + m0, C + (n0 + j) * m + m0 + mc, 0.0f);
            continue;
        }
        const auto [B, ldb] = rowsB(batch);
        for (int64_t k0 = 0; k0 < k; k0 += kDepth) {
            const int64_t kc = std::min(kDepth, k - k0);
            packA(kernel, batch, m0, mc, k0, kc, pa);
            for (int64_t j = 0; j < nc; j += kernel.rows) {
                const float* panelB = B + (n0 + j) * ldb + k0;
                const int rows = static_cast<int>(std::min<int64_t>(kernel.rows, nc - j));
                float* line = C + (n0 + j) * m + m0;
                for (int64_t i = 0; i < mc; i += kernel.cols) {
                    const int cols = static_cast<int>(std::min<int64_t>(kernel.cols, mc - i));
                    kernel.tile(kc, pa + i * kc, panelB, ldb, line + i, m, k0 > 0, rows, cols);
                }
            }
        }
    }
}

}  // namespace

void floatProduct(const float* a, const float* b, float* c, const ProductShape& s, int ith, int nth) {
    if (s.b2 <= 0 || s.b3 <= 0) return;
    const int64_t lda = s.rowA ? s.rowA : s.k, ldb = s.rowB ? s.rowB : s.k;
    const int64_t a2Step = s.matrixA2 ? s.matrixA2 : lda * s.m, a3Step = s.matrixA3 ? s.matrixA3 : a2Step * s.a2;
    const int64_t b2Step = s.matrixB2 ? s.matrixB2 : ldb * s.n, b3Step = s.matrixB3 ? s.matrixB3 : b2Step * s.b2;
    auto packA = [&](const Kernel& kernel, int64_t batch, int64_t m0, int64_t mc, int64_t k0, int64_t kc, float* dst) {
        const int64_t i2 = batch % s.b2, i3 = batch / s.b2;
        const float* A = a + (i3 / (s.b3 / s.a3)) * a3Step + (i2 / (s.b2 / s.a2)) * a2Step;
        kernel.pack(A + m0 * lda + k0, lda, mc, kc, kernel.cols, dst);
    };
    auto rowsB = [&](int64_t batch) { return std::pair{b + (batch / s.b2) * b3Step + (batch % s.b2) * b2Step, ldb}; };
    blocked(s.m, s.n, s.k, s.b2 * s.b3, c, packA, rowsB, ith, nth);
}

void convolutionProduct(const float* x, const float* kernelValues, float* c, const ConvolutionShape& s, int ith, int nth) {
    const int64_t positions = s.length - s.taps + 1, depth = s.channels * s.taps;
    if (positions <= 0) return;
    // The patches are never made: a panel of positions at one (channel, tap) is a run of the
    // signal, copied as it is.
    auto packA = [&](const Kernel& kernel, int64_t batch, int64_t m0, int64_t mc, int64_t k0, int64_t kc, float* dst) {
        const float* signal = x + batch * s.channels * s.length;
        const int width = kernel.cols;
        for (int64_t p = 0; p * width < mc; ++p) {
            const int64_t here = std::min<int64_t>(width, mc - p * width);
            float* d = dst + p * width * kc;
            for (int64_t k = 0; k < kc; ++k, d += width) {
                const int64_t channel = (k0 + k) / s.taps, tap = (k0 + k) % s.taps;
                const float* from = signal + channel * s.length + m0 + p * width + tap;
                if (here == width) {
                    for (int i = 0; i < width; ++i) d[i] = from[i];
                } else {
                    for (int64_t i = 0; i < here; ++i) d[i] = from[i];
                    for (int64_t i = here; i < width; ++i) d[i] = 0.0f;
                }
            }
        }
    };
    auto rowsB = [&](int64_t) { return std::pair{kernelValues, depth}; };
    blocked(positions, s.outputs, depth, s.batch, c, packA, rowsB, ith, nth);
}

}  // namespace speakers::engine
