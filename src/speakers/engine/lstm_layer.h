#pragma once
// The recurrence of one bidirectional LSTM layer (hidden size 128) as one pass over all frames:
// each step multiplies the recurrent weights with the previous h of every window of a batch,
// adds the gates' input part that the layer computed beforehand for all frames at once, and
// updates the cell. The weights are packed once into panels of 64 gate rows, each stored k by
// k, so a step streams every weight once and uses it for all windows; h and c stay in small
// buffers of the pass. Kernels for AVX-512, AVX2 with FMA and plain code, picked by
// `vectorLevel()` when a pass starts.

#include "speakers/engine/vector_level.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace speakers::engine {

class LstmRecurrence {
public:
    static constexpr int kHidden = 128;
    static constexpr int kGates = 4 * kHidden;

    // The recurrent weights of both directions (index 0 forward, 1 backward), each row-major
    // [4H][H] with the gates in the order input, output, forget, cell.
    LstmRecurrence(const std::vector<float>& forward, const std::vector<float>& backward);

    // Both directions of the layer over `windows` windows of `frames` frames each, frame f of
    // window b being row b·frames + f. `pre` holds per row the gates' input part (bias
    // included) of the forward direction, then of the backward one (8H values; rows
    // `preStride` floats apart); `out` receives per row the forward h, then the backward h
    // (2H values; rows `outStride` floats apart), in time order for both. The work is split
    // into independent parts (a direction and a group of windows); part i of every `parts`
    // goes to caller `part`, so the pass may run on several threads at once.
    void run(const float* pre, size_t preStride, float* out, size_t outStride, int windows, int frames, int part = 0,
             int parts = 1) const;

private:
    struct Free {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], Free> m_packed;  // [direction][panel][k][64]
};

// The cell's nonlinearities as the kernels of one level compute them, over n values (for tests).
// exp is 0 below ln of the smallest normal float and +inf above ln of the largest; sigmoid and
// tanh saturate to exactly 0, 1 and ±1 without overflow.
void lstmExp(VectorLevel level, const float* x, float* y, size_t n);
void lstmSigmoid(VectorLevel level, const float* x, float* y, size_t n);
void lstmTanh(VectorLevel level, const float* x, float* y, size_t n);

}  // namespace speakers::engine
