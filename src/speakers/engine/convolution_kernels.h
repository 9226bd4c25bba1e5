#pragma once
// The voice network's convolution helpers in vector instructions (AVX2 with FMA, or AVX-512),
// chosen by `vectorLevel()`: the input and output transforms of the Winograd convolution
// F(4×4, 3×3) and the gathering of patches. They keep the layouts of the scalar code in
// ggml_runtime.cpp exactly; each returns false where it does not apply (always at the scalar
// level), and the caller then runs its own code.

#include <cstdint>

namespace speakers::engine {

struct WinogradInputJob {
    const float* image;  // [channels][height][width]
    int64_t width, height, channels;
    int64_t tilesWide;     // tiles per tile row
    int64_t firstTileRow;  // of the image, the band's first
    int64_t usedTiles;     // tiles of the band; those after it up to `tiles` are zero padding
    int64_t tiles;
    float* out;  // [36][tiles][channels]
};

// Tiles first .. last-1 of the job.
bool winogradInputTiles(const WinogradInputJob& job, int64_t first, int64_t last);

struct WinogradOutputJob {
    const float* products;  // [36][channels][tiles]
    const float* bias;      // [channels] or null
    int64_t tiles, channels;
    int64_t tilesWide, tileRows;
    int64_t width, rows;  // of the output
    float* out;           // [channels][rows][width]
};

// Output channels ith, ith+nth, ... of the job.
bool winogradOutputTiles(const WinogradOutputJob& job, int ith, int nth);

struct PatchJob {
    const float* image;  // [batch][channels][height][width]
    int64_t width, height, channels;
    int kw, kh, strideW, strideH, padW, padH;
    int64_t firstRow;             // the first output row
    int64_t outWidth, outRows;    // output positions per row, rows per image
    float* out;                   // [positions][channels][kh][kw]
};

// Output positions first .. last-1 of the job (strides along W of 1 and 2 only).
bool convolutionPatches(const PatchJob& job, int64_t first, int64_t last);

}  // namespace speakers::engine
