#pragma once
// The segmentation network on ggml: for every 10-second window of the audio (one starting every
// second, the last one zero-padded) the log-probabilities of the 7 powerset classes (nobody, one
// of three local speakers, two of them) for each of 589 frames.
//
// Windows overlap nine tenths, so the filter bank, the most costly convolution, runs once over
// the audio of a batch of windows; each window takes its stretch of that result, with its own
// waveform normalisation applied afterwards (the normalisation is affine and the convolution
// linear, so this is the same arithmetic in another order). Each LSTM layer computes the gates'
// input part of all frames in one product, then its whole recurrence (both directions, every
// step and window) in one node of the graph (lstm_layer.h); both directions write their half of
// the layer's output in time order, which the next layer reads as it is.

#include "platform/result.h"
#include "speakers/engine/ggml_runtime.h"
#include "speakers/engine/lstm_layer.h"
#include "speakers/engine/network_weights.h"

#include <cstdint>
#include <array>
#include <memory>
#include <vector>

namespace speakers::engine {

class SegmentationNetwork {
public:
    static constexpr int kWindowSamples = SegmentationWeights::kWindowSamples;
    static constexpr int kStepSamples = 16000;
    static constexpr int kFrames = SegmentationWeights::kFrames;
    static constexpr int kClasses = SegmentationWeights::kClasses;
    // Frame f of a window covers samples [270 f, 270 f + 991) of it.
    static constexpr int kFrameStep = 270;
    static constexpr int kFrameSpan = 991;

    // Windows that cover `samples` samples: one per started second after the first ten, at least one.
    static int windowCount(int64_t samples);

    static platform::Expected<std::unique_ptr<SegmentationNetwork>> create(const SegmentationWeights& weights, GgmlRuntime& runtime);

    // Log-probabilities of windows first .. first+count-1: [count][589][7]. The windows are cut
    // into batches that the runtime's workers compute side by side.
    platform::Expected<std::vector<float>> run(const float* samples, int64_t sampleCount, int first, int count);

    // Windows per graph, and the windows a call to `run` should get to keep every worker busy:
    // a few batches each, so that a worker the system holds back is not waited for by all the
    // others at the end of every round.
    int batchSize() const { return m_batch; }
    void setBatchSize(int windows) { m_batch = windows < 1 ? 1 : windows; }
    int windowsPerRound() const { return m_batch * m_runtime.workers() * 3; }

private:
    SegmentationNetwork(GgmlRuntime& runtime) : m_runtime(runtime) {}
    platform::Expected<std::vector<float>> runBatch(int worker, const float* samples, int64_t sampleCount, int first, int count);

    GgmlRuntime& m_runtime;
    std::unique_ptr<TensorBuffer> m_weights;
    int m_batch = 4;

    // Waveform normalisation and the filter sums it needs (host side).
    float m_waveScale = 1, m_waveBias = 0, m_waveEpsilon = 1e-5f;
    std::vector<float> m_filterSums;
    float m_leaky = 0.01f;
    std::array<float, 3> m_normEpsilon{};

    ggml_tensor* m_filters = nullptr;
    std::array<ggml_tensor*, 3> m_normScale{}, m_normBias{};
    std::array<ggml_tensor*, 2> m_convWeight{}, m_convBias{};
    struct Lstm {
        int inputs = 0;
        ggml_tensor* input = nullptr;      // [inputs, 8H]: forward gates, then backward
        std::unique_ptr<LstmRecurrence> recurrence;  // both directions' recurrent weights
        ggml_tensor* bias = nullptr;       // [8H]
    };
    std::array<Lstm, SegmentationWeights::kLayers> m_lstm{};
    std::array<ggml_tensor*, 3> m_linearWeight{}, m_linearBias{};
};

// Log-softmax in place over rows of `classes` values.
void logSoftmaxRows(std::vector<float>& values, int classes);

}  // namespace speakers::engine
