#include "speakers/engine/segmentation_network.h"

#include <algorithm>
#include <cmath>

namespace speakers::engine {

namespace {

using W = SegmentationWeights;

constexpr int kHidden = W::kHidden;
constexpr int kGates = 4 * kHidden;
constexpr int kFilterFrames = (W::kWindowSamples - W::kFilterTaps) / W::kFilterStride + 1;  // 15975
constexpr int kFilterStep = SegmentationNetwork::kStepSamples / W::kFilterStride;         // 1600
// The fast matrix kernels need a shared dimension that is a multiple of 8: the filter bank gets
// five zero taps, the 60-channel stages four zero channels. Zeros stay zeros through every stage
// (a zero row normalises to zero), so the results are unchanged.
constexpr int kTaps = 256;
constexpr int kWide = 64;

// Copies a [rows][cols] block into the top left of a zero [paddedRows][paddedCols] one; `blocks`
// such matrices follow each other.
std::vector<float> padded(const std::vector<float>& m, int blocks, int rows, int cols, int paddedRows, int paddedCols) {
    std::vector<float> out(static_cast<size_t>(blocks) * paddedRows * paddedCols, 0.0f);
    for (int b = 0; b < blocks; ++b) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                out[(static_cast<size_t>(b) * paddedRows + r) * paddedCols + c] = m[(static_cast<size_t>(b) * rows + r) * cols + c];
            }
        }
    }
    return out;
}

std::vector<float> concat(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Instance norm over time, per-channel scale and bias, leaky ReLU.
ggml_tensor* normalise(ggml_context* ctx, ggml_tensor* x, ggml_tensor* scale, ggml_tensor* bias, float eps, float slope) {
    x = ggml_norm(ctx, x, eps);
    x = ggml_add(ctx, ggml_mul(ctx, x, scale), bias);
    return ggml_leaky_relu(ctx, x, slope, false);
}

// A 1-D convolution of x [L, C, B] with kernel [K, C, OC]: [L-K+1, OC, B].
ggml_tensor* conv1d(GraphContext& g, ggml_tensor* kernel, ggml_tensor* x, ggml_tensor* bias) {
    return ggml_add(g.ctx(), g.convolution1d(kernel, x), bias);
}

// The recurrence of a layer, both directions, every step and window: dst [2H, T*B] (forward
// h, then backward h of every frame, in time order) from the gates' input part [8H, T*B]
// (forward rows first). On more than one thread the directions and groups of windows are split.
void lstmLayer(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const auto* recurrence = static_cast<const LstmRecurrence*>(userdata);
    const ggml_tensor* pre = dst->src[0];
    const int frames = SegmentationNetwork::kFrames;
    const int windows = static_cast<int>(dst->ne[1] / frames);
    recurrence->run(static_cast<const float*>(pre->data), pre->nb[1] / sizeof(float), static_cast<float*>(dst->data),
                    dst->nb[1] / sizeof(float), windows, frames, ith, nth);
}

// Each window's stretch of the batch's filter bank, with the window's waveform normalisation
// applied, rectified and max-pooled by 3, transposed to channels as rows: dst [5325, 80, B] from
// the bank [80, P], the scale [1, 1, B] and the offset [80, 1, B]. One pass in place of a gather,
// three element-wise passes, a transposed copy and the pooling.
void rectifyAndPool(ggml_tensor* dst, int ith, int nth, void*) {
    const ggml_tensor* bank = dst->src[0];
    const float* scale = static_cast<const float*>(dst->src[1]->data);
    const float* offset = static_cast<const float*>(dst->src[2]->data);
    const int64_t pooled = dst->ne[0], batch = dst->ne[2];
    constexpr int64_t kRun = 16;  // pooled positions written per channel at once
    const int64_t runs = (pooled + kRun - 1) / kRun;
    float* out = static_cast<float*>(dst->data);
    for (int64_t job = ith; job < runs * batch; job += nth) {
        const int64_t b = job / runs, first = (job % runs) * kRun, count = std::min(kRun, pooled - first);
        const float a = scale[b];
        const float* shift = offset + b * W::kFilters;
        float block[W::kFilters][kRun];
        for (int64_t p = 0; p < count; ++p) {
            float top[W::kFilters];
            for (int j = 0; j < W::kPool; ++j) {
                const int64_t t = b * kFilterStep + (first + p) * W::kPool + j;
                const float* row = reinterpret_cast<const float*>(static_cast<const char*>(bank->data) + t * bank->nb[1]);
                for (int c = 0; c < W::kFilters; ++c) {
                    const float v = std::fabs(row[c] * a + shift[c]);
                    top[c] = j == 0 ? v : std::max(top[c], v);
                }
            }
            for (int c = 0; c < W::kFilters; ++c) block[c][p] = top[c];
        }
        for (int c = 0; c < W::kFilters; ++c) std::copy(block[c], block[c] + count, out + (b * W::kFilters + c) * pooled + first);
    }
}

ggml_tensor* maxPool(ggml_context* ctx, ggml_tensor* x) { return ggml_pool_1d(ctx, x, GGML_OP_POOL_MAX, W::kPool, W::kPool, 0); }

}  // namespace

int SegmentationNetwork::windowCount(int64_t samples) {
    if (samples <= kWindowSamples) return 1;
    return static_cast<int>(1 + (samples - kWindowSamples + kStepSamples - 1) / kStepSamples);
}

platform::Expected<std::unique_ptr<SegmentationNetwork>> SegmentationNetwork::create(const SegmentationWeights& w, GgmlRuntime& runtime) {
    std::unique_ptr<SegmentationNetwork> net(new SegmentationNetwork(runtime));
    net->m_weights = std::make_unique<TensorBuffer>(64);
    TensorBuffer& b = *net->m_weights;
    net->m_waveScale = w.waveNorm.scale.at(0);
    net->m_waveBias = w.waveNorm.bias.at(0);
    net->m_waveEpsilon = w.waveNorm.epsilon;
    net->m_leaky = w.leakySlope;
    net->m_filterSums.assign(W::kFilters, 0.0f);
    for (int c = 0; c < W::kFilters; ++c) {
        double sum = 0;
        for (int j = 0; j < W::kFilterTaps; ++j) sum += w.filters[static_cast<size_t>(c * W::kFilterTaps + j)];
        net->m_filterSums[static_cast<size_t>(c)] = static_cast<float>(sum);
    }
    net->m_filters = b.constant({kTaps, 1, W::kFilters}, padded(w.filters, 1, W::kFilters, W::kFilterTaps, W::kFilters, kTaps));
    const int channels[3] = {W::kFilters, W::kChannels, W::kChannels};
    const int wide[3] = {W::kFilters, kWide, kWide};
    for (size_t i = 0; i < 3; ++i) {
        net->m_normScale[i] = b.constant({1, wide[i], 1}, padded(w.norms[i].scale, 1, 1, channels[i], 1, wide[i]));
        net->m_normBias[i] = b.constant({1, wide[i], 1}, padded(w.norms[i].bias, 1, 1, channels[i], 1, wide[i]));
        net->m_normEpsilon[i] = w.norms[i].epsilon;
    }
    for (size_t i = 0; i < 2; ++i) {
        // [60][in][5] -> [60][wide in][5] -> [64][wide in][5]
        std::vector<float> weight = padded(w.convs[i].weight, W::kChannels, channels[i], W::kKernel, wide[i], W::kKernel);
        weight = padded(weight, 1, W::kChannels, wide[i] * W::kKernel, kWide, wide[i] * W::kKernel);
        net->m_convWeight[i] = b.constant({W::kKernel, wide[i], kWide}, weight);
        net->m_convBias[i] = b.constant({1, kWide, 1}, padded(w.convs[i].bias, 1, 1, W::kChannels, 1, kWide));
    }
    for (size_t l = 0; l < W::kLayers; ++l) {
        const W::Lstm& src = w.lstm[l];
        Lstm& dst = net->m_lstm[l];
        dst.inputs = src.inputs == W::kChannels ? kWide : src.inputs;
        dst.input = b.constant({dst.inputs, 2 * kGates},
                               padded(concat(src.input[0], src.input[1]), 1, 2 * kGates, src.inputs, 2 * kGates, dst.inputs));
        dst.recurrence = std::make_unique<LstmRecurrence>(src.recurrent[0], src.recurrent[1]);
        dst.bias = b.constant({2 * kGates}, concat(src.bias[0], src.bias[1]));
    }
    const W::Linear* linears[3] = {&w.linear[0], &w.linear[1], &w.classifier};
    for (size_t i = 0; i < 3; ++i) {
        net->m_linearWeight[i] = b.constant({linears[i]->inputs, linears[i]->outputs}, linears[i]->weight);
        net->m_linearBias[i] = b.constant({linears[i]->outputs}, linears[i]->bias);
    }
    if (!b.upload(runtime.backend())) return platform::fail(QStringLiteral("the segmentation weights could not be loaded"));
    return net;
}

platform::Expected<std::vector<float>> SegmentationNetwork::run(const float* samples, int64_t sampleCount, int first, int count) {
    const size_t perWindow = static_cast<size_t>(kFrames) * kClasses;
    std::vector<float> out(static_cast<size_t>(count) * perWindow);
    const int batches = (count + m_batch - 1) / m_batch;
    auto done = m_runtime.forEachOnWorkers(batches, [&](int worker, int b) -> platform::Status {
        const int at = first + b * m_batch;
        auto part = runBatch(worker, samples, sampleCount, at, std::min(m_batch, first + count - at));
        if (!part) return part.error();
        std::copy(part->begin(), part->end(), out.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(b * m_batch) * perWindow));
        return {};
    });
    if (!done) return done.error();
    return out;
}

platform::Expected<std::vector<float>> SegmentationNetwork::runBatch(int worker, const float* samples, int64_t sampleCount, int first,
                                                                     int count) {
    const int B = count;
    const int64_t T = kFrames;
    const int64_t spanStart = static_cast<int64_t>(first) * kStepSamples;
    const int64_t span = static_cast<int64_t>(B - 1) * kStepSamples + kWindowSamples;

    // Host side: the batch's audio (zero past the end) and each window's normalisation.
    std::vector<float> audio(static_cast<size_t>(span), 0.0f);
    const int64_t available = std::clamp<int64_t>(sampleCount - spanStart, 0, span);
    std::copy(samples + spanStart, samples + spanStart + available, audio.begin());
    std::vector<float> windowScale(static_cast<size_t>(B)), windowOffset(static_cast<size_t>(B) * W::kFilters);
    for (int b = 0; b < B; ++b) {
        const float* x = audio.data() + static_cast<int64_t>(b) * kStepSamples;
        double sum = 0, squares = 0;
        for (int i = 0; i < kWindowSamples; ++i) {
            sum += x[i];
            squares += static_cast<double>(x[i]) * x[i];
        }
        const double mean = sum / kWindowSamples;
        const double variance = std::max(0.0, squares / kWindowSamples - mean * mean);
        const double a = m_waveScale / std::sqrt(variance + m_waveEpsilon);
        const double shift = m_waveBias - a * mean;
        windowScale[static_cast<size_t>(b)] = static_cast<float>(a);
        for (int c = 0; c < W::kFilters; ++c) {
            windowOffset[static_cast<size_t>(b * W::kFilters + c)] = static_cast<float>(shift * m_filterSums[static_cast<size_t>(c)]);
        }
    }
    GraphContext g(512);
    ggml_context* ctx = g.ctx();
    ggml_tensor* wave = g.input({span, 1, 1, 1});
    ggml_tensor* scale = g.input({1, 1, B});
    ggml_tensor* offset = g.input({W::kFilters, 1, B});

    // Filter bank once over the batch's audio, then each window's stretch of it, normalised.
    ggml_tensor* bank = g.windowProduct(ggml_reshape_2d(ctx, m_filters, kTaps, W::kFilters), wave, W::kFilterStride);  // [80, P]
    ggml_tensor* frontArgs[] = {bank, scale, offset};
    ggml_tensor* x = ggml_custom_4d(ctx, GGML_TYPE_F32, kFilterFrames / W::kPool, W::kFilters, B, 1, frontArgs, 3, rectifyAndPool,
                                    GGML_N_TASKS_MAX, nullptr);  // [5325, 80, B]
    x = normalise(ctx, x, m_normScale[0], m_normBias[0], m_normEpsilon[0], m_leaky);
    for (size_t i = 0; i < 2; ++i) {
        x = maxPool(ctx, conv1d(g, m_convWeight[i], x, m_convBias[i]));
        x = normalise(ctx, x, m_normScale[i + 1], m_normBias[i + 1], m_normEpsilon[i + 1], m_leaky);
    }
    // [T, 64, B] -> features first, frames of all windows in a row: [64, T*B]
    x = ggml_cont(ctx, ggml_permute(ctx, x, 1, 0, 2, 3));
    x = ggml_reshape_2d(ctx, x, kWide, T * B);

    for (const Lstm& layer : m_lstm) {
        ggml_tensor* pre = ggml_add(ctx, g.product(layer.input, x), layer.bias);  // [8H, T*B]
        ggml_tensor* args[] = {pre};
        x = ggml_custom_4d(ctx, GGML_TYPE_F32, 2 * kHidden, T * B, 1, 1, args, 1, lstmLayer, GGML_N_TASKS_MAX, layer.recurrence.get());
    }
    for (size_t i = 0; i < 3; ++i) {
        x = ggml_add(ctx, g.product(m_linearWeight[i], x), m_linearBias[i]);
        if (i < 2) x = ggml_leaky_relu(ctx, x, m_leaky, false);
    }
    ggml_set_output(x);
    ggml_build_forward_expand(g.graph(), x);

    auto done = m_runtime.computeOn(worker, g.graph(), [&] {
        ggml_backend_tensor_set(wave, audio.data(), 0, ggml_nbytes(wave));
        ggml_backend_tensor_set(scale, windowScale.data(), 0, ggml_nbytes(scale));
        ggml_backend_tensor_set(offset, windowOffset.data(), 0, ggml_nbytes(offset));
    });
    if (!done) return done.error();
    std::vector<float> logits(static_cast<size_t>(ggml_nelements(x)));
    ggml_backend_tensor_get(x, logits.data(), 0, ggml_nbytes(x));
    logSoftmaxRows(logits, kClasses);
    return logits;
}

void logSoftmaxRows(std::vector<float>& values, int classes) {
    for (size_t at = 0; at + static_cast<size_t>(classes) <= values.size(); at += static_cast<size_t>(classes)) {
        float* row = values.data() + at;
        const float top = *std::max_element(row, row + classes);
        double sum = 0;
        for (int c = 0; c < classes; ++c) sum += std::exp(static_cast<double>(row[c] - top));
        const float log = static_cast<float>(std::log(sum));
        for (int c = 0; c < classes; ++c) row[c] = row[c] - top - log;
    }
}

}  // namespace speakers::engine
