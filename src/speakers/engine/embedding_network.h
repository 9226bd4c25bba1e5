#pragma once
// The embedding network on ggml, in two parts so that one pass over the audio serves every
// local speaker of every window: `trunk` runs the ResNet34 over the filter-bank features of a
// stretch of audio and gives its output frames (one per 8 input frames, 80 ms); `project` turns
// the statistics of a chosen set of those frames (the mean and unbiased standard deviation of
// each channel and band, `poolStatistics`) into the 256-value embedding.

#include "platform/result.h"
#include "speakers/engine/ggml_runtime.h"
#include "speakers/engine/network_weights.h"

#include <memory>
#include <utility>
#include <vector>

namespace speakers::engine {

// The trunk's output for one stretch: `frames` output frames of 256 channels × 10 bands, laid
// out [channel][band][frame].
struct TrunkOutput {
    int frames = 0;
    std::vector<float> values;
};

class EmbeddingNetwork {
public:
    static constexpr int kStatistics = EmbeddingWeights::kStatistics;
    static constexpr int kSize = EmbeddingWeights::kOutputChannels;

    static platform::Expected<std::unique_ptr<EmbeddingNetwork>> create(const EmbeddingWeights& weights, GgmlRuntime& runtime);

    // Mean-normalised features [frames][80] -> trunk output; on all threads together, or whole
    // on one worker of the runtime.
    platform::Expected<TrunkOutput> trunk(const std::vector<float>& features, int frames, int worker = -1);

    // The trunk outputs of stretches of `samples` given as filter-bank frame ranges [first, end),
    // each with its own mean normalisation, computed side by side on the runtime's workers.
    platform::Expected<std::vector<TrunkOutput>> trunks(const float* samples, const std::vector<std::pair<int, int>>& ranges);
    // How many stretches a call to `trunks` should get: a few per worker, for the same reason
    // as the segmentation's rounds (their outputs are small).
    int parallelTrunks() const { return m_runtime.workers() * 3; }

    // [count][kStatistics] -> [count][256].
    platform::Expected<std::vector<float>> project(const std::vector<float>& statistics, int count);

    // The embedding of samples pooled over all output frames (or [from, to) of them), the
    // network's whole path in one call.
    platform::Expected<std::vector<float>> embed(const float* samples, long long count, int from = 0, int to = -1);

private:
    explicit EmbeddingNetwork(GgmlRuntime& runtime) : m_runtime(runtime) {}

    struct Conv {
        ggml_tensor* weight = nullptr;    // [K, K, C, OC]; absent where `winograd` is used
        ggml_tensor* winograd = nullptr;  // 3×3 with stride 1: the transformed kernel [C, OC, 36]
        ggml_tensor* bias = nullptr;
        int stride = 1, pad = 0;
    };
    struct Block {
        Conv first, second, shortcut;
        bool hasShortcut = false;
    };

    GgmlRuntime& m_runtime;
    std::unique_ptr<TensorBuffer> m_weights;
    Conv m_stem;
    std::vector<Block> m_blocks;
    ggml_tensor* m_projection = nullptr;
    ggml_tensor* m_projectionBias = nullptr;
};

// One output frame of a trunk pass.
struct TrunkFrame {
    const TrunkOutput* trunk = nullptr;
    int frame = 0;
};

// Statistics of the given trunk frames: kStatistics values, the means of every channel and band
// (channel major), then the unbiased standard deviations. Needs at least two frames; returns
// false otherwise.
bool poolStatistics(const std::vector<TrunkFrame>& frames, float* out);

}  // namespace speakers::engine
