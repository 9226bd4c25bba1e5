#include "speakers/engine/convolution_kernels.h"

#include "speakers/engine/vector_level.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

// The kernels are written once over a vector of 8 or 16 floats and compiled twice: for AVX-512
// with 16 lanes, for AVX2 with 8. Everything below is inlined into the entry points, which alone
// carry the wider instruction sets, so the rest of the program stays at the build's base level.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace speakers::engine {

namespace {

#define QBC_INLINE inline __attribute__((always_inline))
#define QBC_UNROLL _Pragma("GCC unroll 16")

typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes16 __attribute__((vector_size(64)));

constexpr int kBlock = 16;  // channels, columns or tiles handled together: one cache line

template <class V>
constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));

template <class V>
QBC_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
QBC_INLINE void store(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// Stores 16 floats past the caches to p (aligned to 32 bytes at least): for
// results far larger than the caches, it saves reading each line in before it is overwritten.
// Written as an instruction of its own, since the intrinsics may not be used outside the
// functions compiled for their instruction set.
QBC_INLINE void streamStore(float* p, const float* from) {
    for (int h = 0; h < 2; ++h) {
        const Lanes8 v = load<Lanes8>(from + 8 * h);
#if defined(__clang__)
        // Clang refuses a 256-bit operand in an assembly statement outside AVX code; its
        // builtin gives the same streaming store.
        __builtin_nontemporal_store(v, reinterpret_cast<Lanes8*>(p + 8 * h));
#else
        asm("vmovntps %1, %0" : "=m"(*reinterpret_cast<Lanes8*>(p + 8 * h)) : "x"(v));
#endif
    }
}

// Orders the streamed stores before whatever the thread writes after them.
QBC_INLINE void streamFence() { asm volatile("sfence" ::: "memory"); }

// Bᵀ·d of F(4×4, 3×3): six values to six.
template <class V>
QBC_INLINE void inputTransform(const V* d, V* out) {
    const V d3MinusD1 = d[3] - d[1];
    const V d4MinusD2 = d[4] - d[2];
    out[0] = 4.0f * d[0] - 5.0f * d[2] + d[4];
    out[1] = d[4] + d[3] - 4.0f * (d[1] + d[2]);
    out[2] = d[4] - d[3] + 4.0f * (d[1] - d[2]);
    out[3] = d4MinusD2 + 2.0f * d3MinusD1;
    out[4] = d4MinusD2 - 2.0f * d3MinusD1;
    out[5] = 4.0f * d[1] - 5.0f * d[3] + d[5];
}

// Aᵀ·m: six values to four.
template <class V>
QBC_INLINE void outputTransform(const V* m, V* out) {
    const V sum12 = m[1] + m[2], diff12 = m[1] - m[2], sum34 = m[3] + m[4], diff34 = m[3] - m[4];
    out[0] = m[0] + sum12 + sum34;
    out[1] = diff12 + 2.0f * diff34;
    out[2] = sum12 + 4.0f * sum34;
    out[3] = diff12 + 8.0f * diff34 + m[5];
}

// One step of a transpose in registers: the lanes j with (j & B) set of a take b's lanes j - B,
// and b takes a's lanes j + B (upper = false gives the new a, true the new b).
template <int B, bool Upper, class V, std::size_t... J>
QBC_INLINE V swapBlocks(const V& a, const V& b, std::index_sequence<J...>) {
    constexpr int n = kLanes<V>;
    return __builtin_shufflevector(a, b, (Upper ? ((J & B) ? n + J : J + B) : ((J & B) ? n + J - B : J))...);
}

// r[i] lane j becomes r[j] lane i, for as many vectors as a vector has lanes.
template <class V, int B = kLanes<V> / 2>
QBC_INLINE void transpose(V* r) {
    constexpr int n = kLanes<V>;
    QBC_UNROLL for (int i = 0; i < n; ++i) {
        if ((i & B) == 0) {
            const V low = swapBlocks<B, false>(r[i], r[i + B], std::make_index_sequence<n>{});
            const V high = swapBlocks<B, true>(r[i], r[i + B], std::make_index_sequence<n>{});
            r[i] = low;
            r[i + B] = high;
        }
    }
    if constexpr (B > 1) transpose<V, B / 2>(r);
}

// The lanes of the first (high = false) or second half of a and b, alternating.
template <bool High, class V, std::size_t... J>
QBC_INLINE V interleave(const V& a, const V& b, std::index_sequence<J...>) {
    constexpr int n = kLanes<V>;
    return __builtin_shufflevector(a, b, ((J % 2 ? n : 0) + J / 2 + (High ? n / 2 : 0))...);
}

// The first `count` (< 16) of 16 floats.
QBC_INLINE void copySome(float* to, const float* from, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) std::memcpy(to + i, from + i, 8 * sizeof(float));
    for (; i < count; ++i) to[i] = from[i];
}

constexpr int64_t kChunkTiles = 16;                                         // tiles of one tile row at a time
constexpr int64_t kWriteTiles = 2;                                          // transformed, then stored together
constexpr int64_t kChunkColumns = 4 * kChunkTiles + 2;                      // the image columns they read
constexpr int64_t kLineColumns = (kChunkColumns + kBlock - 1) / kBlock * kBlock;

// The input transform. Per chunk of up to 16 tiles of one tile row and per 16 channels: each
// channel's six image rows go through Bᵀ along H, whole vectors of columns at a time
// (contiguous in the image); the results are transposed in registers to a strip
// [6][columns][16 channels]; and the strip goes through ·B along W per tile with the channels in
// the lanes, so that each of a tile's 36 entries is stored as one cache line of 16 channels,
// where the tiles' layout wants them.
template <class V>
QBC_INLINE void inputTiles(const WinogradInputJob& job, int64_t first, int64_t last) {
    constexpr int n = kLanes<V>, halves = kBlock / n;
    const int64_t iw = job.width, ih = job.height, channels = job.channels;
    const int64_t plane = job.tiles * channels;
    alignas(64) float strip[6][kLineColumns][kBlock];
    alignas(64) float rows[kBlock][6][kLineColumns];  // after Bᵀ, per channel
    alignas(64) float lines[6][kLineColumns];
    alignas(64) float zeros[kLineColumns] = {};
    alignas(64) float entries[36][kWriteTiles][kBlock];  // after ·B, per tile
    std::memset(rows, 0, sizeof rows);  // channels past the last are computed, never stored
    // The tiles are several times the image and go to the product next, which reads them plane
    // by plane: past the caches they cost less than written back from them.
    const bool stream = channels % kBlock == 0 && reinterpret_cast<uintptr_t>(job.out) % 64 == 0;
    for (int64_t t = first; t < last;) {
        float* o = job.out + t * channels;
        if (t >= job.usedTiles) {  // padding to a multiple of 4 tiles
            for (int k = 0; k < 36; ++k) std::fill(o + k * plane, o + k * plane + (last - t) * channels, 0.0f);
            break;
        }
        const int64_t ty = t / job.tilesWide, tx = t % job.tilesWide;
        const int64_t count = std::min({kChunkTiles, job.tilesWide - tx, last - t});
        const int64_t columns = 4 * count + 2, x0 = 4 * tx - 1, y0 = 4 * (job.firstTileRow + ty) - 1;
        const int64_t blocks = (columns + kBlock - 1) / kBlock;
        const bool insideW = x0 >= 0 && x0 + blocks * kBlock <= iw;
        for (int64_t cb = 0; cb < channels; cb += kBlock) {
            const int64_t lanes = std::min<int64_t>(kBlock, channels - cb);
            for (int64_t l = 0; l < lanes; ++l) {
                const float* src = job.image + (cb + l) * ih * iw;
                const float* row[6];
                for (int r = 0; r < 6; ++r) {
                    const int64_t y = y0 + r;
                    if (y < 0 || y >= ih) {
                        row[r] = zeros;
                    } else if (insideW) {
                        row[r] = src + y * iw + x0;
                    } else {  // a copy with zeros outside the image
                        const int64_t from = std::max<int64_t>(0, x0), to = std::min(iw, x0 + blocks * kBlock);
                        std::fill(lines[r], lines[r] + kLineColumns, 0.0f);
                        if (to > from) std::memcpy(lines[r] + (from - x0), src + y * iw + from, static_cast<size_t>(to - from) * sizeof(float));
                        row[r] = lines[r];
                    }
                }
                for (int64_t v = 0; v < blocks * halves; ++v) {  // Bᵀ·d, along H
                    V d[6], m[6];
                    QBC_UNROLL for (int r = 0; r < 6; ++r) d[r] = load<V>(row[r] + v * n);
                    inputTransform(d, m);
                    QBC_UNROLL for (int i = 0; i < 6; ++i) store(rows[l][i] + v * n, m[i]);
                }
            }
            for (int i = 0; i < 6; ++i) {  // to channels in the lanes
                for (int64_t v = 0; v < blocks * halves; ++v) {
                    QBC_UNROLL for (int h = 0; h < halves; ++h) {
                        V r[n];
                        QBC_UNROLL for (int a = 0; a < n; ++a) r[a] = load<V>(rows[h * n + a][i] + v * n);
                        transpose(r);
                        QBC_UNROLL for (int a = 0; a < n; ++a) store(strip[i][v * n + a] + h * n, r[a]);
                    }
                }
            }
            for (int64_t j0 = 0; j0 < count; j0 += kWriteTiles) {
                const int64_t some = std::min(kWriteTiles, count - j0);
                for (int64_t j = 0; j < some; ++j) {  // ·B, along W
                    for (int i = 0; i < 6; ++i) {
                        QBC_UNROLL for (int h = 0; h < halves; ++h) {
                            V d[6], m[6];
                            QBC_UNROLL for (int q = 0; q < 6; ++q) d[q] = load<V>(strip[i][4 * (j0 + j) + q] + h * n);
                            inputTransform(d, m);
                            QBC_UNROLL for (int k = 0; k < 6; ++k) store(entries[i * 6 + k][j] + h * n, m[k]);
                        }
                    }
                }
                // Stored entry by entry, two tiles at a time (the 36 entries of a tile lie a plane
                // apart): a batch this small stays in the first-level cache between the transform
                // and the stores, which measured faster than batches of the whole chunk.
                for (int k = 0; k < 36; ++k) {
                    float* to = o + k * plane + j0 * channels + cb;
                    for (int64_t j = 0; j < some; ++j) {
                        if (stream) {
                            streamStore(to + j * channels, entries[k][j]);
                        } else if (lanes == kBlock) {
                            QBC_UNROLL for (int h = 0; h < halves; ++h) store(to + j * channels + h * n, load<V>(entries[k][j] + h * n));
                        } else {
                            copySome(to + j * channels, entries[k][j], lanes);
                        }
                    }
                }
            }
        }
        t += count;
    }
    if (stream) streamFence();
}

// The output transform with tiles of a tile row in the lanes: all 36 loads of a tile are
// contiguous in the products, and the 4×4 outputs of the tiles are interleaved in registers
// into whole runs of each of their four output rows.
template <class V>
QBC_INLINE void outputTiles(const WinogradOutputJob& job, int ith, int nth) {
    constexpr int n = kLanes<V>;
    const int64_t tiles = job.tiles, plane = tiles * job.channels;
    const int64_t width = job.width, rows = job.rows;
    alignas(64) float padded[36][n];
    alignas(64) float y[4 * n];
    for (int64_t c = ith; c < job.channels; c += nth) {
        V offset = V{} + (job.bias ? job.bias[c] : 0.0f);
        const float* m = job.products + c * tiles;
        for (int64_t ty = 0; ty < job.tileRows; ++ty) {
            for (int64_t tx = 0; tx < job.tilesWide; tx += n) {
                const int64_t count = std::min<int64_t>(n, job.tilesWide - tx), t0 = ty * job.tilesWide + tx;
                const float* base = m + t0;
                int64_t stride = plane;
                if (t0 + n > tiles) {  // the last tiles: never read past the products
                    for (int k = 0; k < 36; ++k) {
                        std::fill(padded[k], padded[k] + n, 0.0f);
                        std::memcpy(padded[k], base + k * plane, static_cast<size_t>(count) * sizeof(float));
                    }
                    base = padded[0];
                    stride = n;
                }
                V a[4][6];  // Aᵀ·M
                QBC_UNROLL for (int q = 0; q < 6; ++q) {
                    V column[6], out[4];
                    QBC_UNROLL for (int i = 0; i < 6; ++i) column[i] = load<V>(base + (i * 6 + q) * stride);
                    outputTransform(column, out);
                    QBC_UNROLL for (int r = 0; r < 4; ++r) a[r][q] = out[r];
                }
                const int64_t y0 = 4 * ty, x0 = 4 * tx;
                const int64_t values = std::min<int64_t>(4 * count, width - x0);
                QBC_UNROLL for (int r = 0; r < 4; ++r) {  // ·A
                    if (y0 + r >= rows) break;
                    V out[4];
                    outputTransform(a[r], out);
                    QBC_UNROLL for (int j = 0; j < 4; ++j) out[j] = out[j] + offset;
                    // Tile l's column j to value 4l + j.
                    const auto all = std::make_index_sequence<n>{};
                    const V p = interleave<false>(out[0], out[2], all), q = interleave<true>(out[0], out[2], all);
                    const V s = interleave<false>(out[1], out[3], all), u = interleave<true>(out[1], out[3], all);
                    float* line = job.out + (c * rows + y0 + r) * width + x0;
                    float* to = values == 4 * n ? line : y;
                    store(to, interleave<false>(p, s, all));
                    store(to + n, interleave<true>(p, s, all));
                    store(to + 2 * n, interleave<false>(q, u, all));
                    store(to + 3 * n, interleave<true>(q, u, all));
                    if (to == y) std::memcpy(line, y, static_cast<size_t>(values) * sizeof(float));
                }
            }
        }
    }
}

// The even lanes of a followed by the even lanes of b: every second value of 2n in a row.
template <class V, std::size_t... J>
QBC_INLINE V evens(const V& a, const V& b, std::index_sequence<J...>) {
    return __builtin_shufflevector(a, b, (2 * J)...);
}

constexpr int kMostTaps = 64;

// The patches with as many output positions of a row in the lanes as a vector has: for each
// run of that many patch entries (channel, kernel row, kernel column), the image values under
// the positions are loaded as one vector (every second column for stride 2), and the vectors
// are transposed in registers into each position's run of entries.
template <class V, int Stride>
QBC_INLINE void patchRows(const PatchJob& job, int64_t first, int64_t last) {
    constexpr int n = kLanes<V>;
    const int64_t iw = job.width, ih = job.height, channels = job.channels;
    const int taps = job.kh * job.kw;
    const int64_t row = channels * taps, ow = job.outWidth, oh = job.outRows;
    int tapY[kMostTaps], tapX[kMostTaps];
    for (int t = 0; t < taps; ++t) {
        tapY[t] = t / job.kw - job.padH;
        tapX[t] = t % job.kw - job.padW;
    }
    alignas(64) float gathered[n];
    for (int64_t at = first; at < last;) {
        const int64_t w0 = at % ow, h = job.firstRow + (at / ow) % oh, b = at / (ow * oh);
        const int64_t count = std::min({static_cast<int64_t>(n), ow - w0, last - at});
        const float* image = job.image + b * channels * ih * iw;
        float* d = job.out + at * row;
        const int64_t xs0 = w0 * job.strideW, ys0 = h * job.strideH;
        int64_t c = 0;
        int tap = 0;
        for (int64_t eb = 0; eb < row; eb += n) {
            V v[n];
            QBC_UNROLL for (int e = 0; e < n; ++e) {
                v[e] = V{};
                if (eb + e >= row) continue;
                const int64_t y = ys0 + tapY[tap], xs = xs0 + tapX[tap];
                if (++tap == taps) tap = 0;
                const int64_t channel = c;
                if (tap == 0) ++c;
                if (y < 0 || y >= ih) continue;
                const float* line = image + (channel * ih + y) * iw;
                if (xs >= 0 && xs + Stride * n <= iw) {
                    if constexpr (Stride == 1) v[e] = load<V>(line + xs);
                    else v[e] = evens(load<V>(line + xs), load<V>(line + xs + n), std::make_index_sequence<n>{});
                } else {  // at the ends of the row, with zeros outside the image
                    for (int l = 0; l < n; ++l) {
                        const int64_t x = xs + Stride * l;
                        gathered[l] = l < count && x >= 0 && x < iw ? line[x] : 0.0f;
                    }
                    v[e] = load<V>(gathered);
                }
            }
            transpose(v);
            const int64_t entries = std::min<int64_t>(n, row - eb);
            for (int64_t l = 0; l < count; ++l) {
                if (entries == n) store(d + l * row + eb, v[l]);
                else {
                    store(gathered, v[l]);
                    copySome(d + l * row + eb, gathered, entries);
                }
            }
        }
        at += count;
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define QBC_WINOGRAD_VECTORS 1

__attribute__((target("avx512f"), flatten)) void inputTiles512(const WinogradInputJob& job, int64_t first, int64_t last) {
    inputTiles<Lanes16>(job, first, last);
}

__attribute__((target("avx2,fma"), flatten)) void inputTiles256(const WinogradInputJob& job, int64_t first, int64_t last) {
    inputTiles<Lanes8>(job, first, last);
}

__attribute__((target("avx512f"), flatten)) void patchRows512(const PatchJob& job, int64_t first, int64_t last) {
    if (job.strideW == 1) patchRows<Lanes16, 1>(job, first, last);
    else patchRows<Lanes16, 2>(job, first, last);
}

__attribute__((target("avx2,fma"), flatten)) void patchRows256(const PatchJob& job, int64_t first, int64_t last) {
    if (job.strideW == 1) patchRows<Lanes8, 1>(job, first, last);
    else patchRows<Lanes8, 2>(job, first, last);
}

__attribute__((target("avx512f"), flatten)) void outputTiles512(const WinogradOutputJob& job, int ith, int nth) {
    outputTiles<Lanes16>(job, ith, nth);
}

__attribute__((target("avx2,fma"), flatten)) void outputTiles256(const WinogradOutputJob& job, int ith, int nth) {
    outputTiles<Lanes8>(job, ith, nth);
}
#endif

}  // namespace

bool winogradInputTiles(const WinogradInputJob& job, int64_t first, int64_t last) {
#ifdef QBC_WINOGRAD_VECTORS
    switch (vectorLevel()) {
    case VectorLevel::Avx512: inputTiles512(job, first, last); return true;
    case VectorLevel::Avx2: inputTiles256(job, first, last); return true;
    case VectorLevel::Scalar: break;
    }
#endif
    return false;
}

bool winogradOutputTiles(const WinogradOutputJob& job, int ith, int nth) {
#ifdef QBC_WINOGRAD_VECTORS
    switch (vectorLevel()) {
    case VectorLevel::Avx512: outputTiles512(job, ith, nth); return true;
    case VectorLevel::Avx2: outputTiles256(job, ith, nth); return true;
    case VectorLevel::Scalar: break;
    }
#endif
    return false;
}

bool convolutionPatches(const PatchJob& job, int64_t first, int64_t last) {
#ifdef QBC_WINOGRAD_VECTORS
    if ((job.strideW != 1 && job.strideW != 2) || job.kh * job.kw > kMostTaps) return false;
    switch (vectorLevel()) {
    case VectorLevel::Avx512: patchRows512(job, first, last); return true;
    case VectorLevel::Avx2: patchRows256(job, first, last); return true;
    case VectorLevel::Scalar: break;
    }
#endif
    return false;
}

}  // namespace speakers::engine
