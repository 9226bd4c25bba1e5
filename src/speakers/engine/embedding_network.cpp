#include "speakers/engine/embedding_network.h"

#include "speakers/engine/filterbank.h"

#include <algorithm>
#include <cmath>

namespace speakers::engine {

namespace {

using W = EmbeddingWeights;

constexpr int kRows = W::kOutputChannels * W::kOutputMels;  // statistics rows: channel × band
constexpr double kDeviationFloor = 1e-8;
// The first convolution reads one channel; the fast matrix kernels need a shared dimension that
// is a multiple of 8, so its input gets seven zero channels (and its kernel zero weights).
constexpr int kStemChannels = 8;

// The largest patch matrix of one product; a convolution with more patches runs in bands of
// output rows (whose results follow each other in the output), so that the memory a trunk pass
// needs stays small when several run side by side.
constexpr int64_t kPatchBytes = int64_t{24} << 20;

// A 2-D convolution of x [W, H, C, 1] with kernel [K, K, C, OC]: [OW, OH, OC, 1].
ggml_tensor* conv2d(GraphContext& g, ggml_tensor* kernel, ggml_tensor* x, int stride, int pad) {
    ggml_context* ctx = g.ctx();
    const int k = static_cast<int>(kernel->ne[0]);
    const int64_t rows = x->ne[2] * k * k, channels = kernel->ne[3];
    const int64_t width = (x->ne[0] + 2 * pad - k) / stride + 1, height = (x->ne[1] + 2 * pad - k) / stride + 1;
    ggml_tensor* weights = ggml_reshape_2d(ctx, kernel, rows, channels);
    const int64_t bytes = rows * width * height * static_cast<int64_t>(sizeof(float));
    const int64_t bands = std::clamp<int64_t>((bytes + kPatchBytes - 1) / kPatchBytes, 1, height);
    ggml_tensor* y = nullptr;
    for (int64_t b = 0; b < bands; ++b) {
        const int64_t first = height * b / bands, last = height * (b + 1) / bands;
        ggml_tensor* col = g.patches(x, k, k, stride, stride, pad, pad, static_cast<int>(first), static_cast<int>(last - first));
        ggml_tensor* part = g.product(ggml_reshape_2d(ctx, col, rows, width * (last - first)), weights);  // [OW*rows, OC]
        part = ggml_reshape_3d(ctx, part, width, last - first, channels);
        y = y ? ggml_concat(ctx, y, part, 1) : part;
    }
    return ggml_reshape_4d(ctx, y, width, height, channels, 1);
}

// The same for a 3×3 kernel with stride 1 and padding 1, through the Winograd transform, the
// bias added: [W, H, OC, 1]. Bands of tile rows keep the transformed tiles within kPatchBytes.
ggml_tensor* winogradConv(GraphContext& g, ggml_tensor* kernel, ggml_tensor* bias, ggml_tensor* x) {
    ggml_context* ctx = g.ctx();
    const int width = static_cast<int>(x->ne[0]), height = static_cast<int>(x->ne[1]);
    const int64_t tileRows = (height + 3) / 4, tilesWide = (width + 3) / 4;
    const int64_t bytes = 36 * tilesWide * tileRows * x->ne[2] * static_cast<int64_t>(sizeof(float));
    const int64_t bands = std::clamp<int64_t>((bytes + kPatchBytes - 1) / kPatchBytes, 1, tileRows);
    ggml_tensor* y = nullptr;
    for (int64_t b = 0; b < bands; ++b) {
        const int first = static_cast<int>(tileRows * b / bands), last = static_cast<int>(tileRows * (b + 1) / bands);
        ggml_tensor* tiles = g.winogradTiles(x, first, last - first);  // [C, T, 36]
        ggml_tensor* products = g.product(tiles, kernel);              // [T, OC, 36]
        ggml_tensor* part = g.winogradOutput(products, bias, width, height, first, last - first);
        y = y ? ggml_concat(ctx, y, part, 1) : part;
    }
    return y;
}

}  // namespace

int EmbeddingNetwork::outputFrames(int inputFrames) {
    int t = inputFrames;
    for (int i = 0; i < 3; ++i) t = (t + 1) / 2;
    return t;
}

platform::Expected<std::unique_ptr<EmbeddingNetwork>> EmbeddingNetwork::create(const EmbeddingWeights& w, GgmlRuntime& runtime) {
    std::unique_ptr<EmbeddingNetwork> net(new EmbeddingNetwork(runtime));
    net->m_weights = std::make_unique<TensorBuffer>(128);
    TensorBuffer& b = *net->m_weights;
    auto conv = [&b](const W::Conv& c) {
        Conv out;
        if (c.kernel == 3 && c.stride == 1) {
            out.winograd = b.constant({c.inputs, c.outputs, 36}, winogradKernel(c.weight, c.outputs, c.inputs));
        } else {
            out.weight = b.constant({c.kernel, c.kernel, c.inputs, c.outputs}, c.weight);
        }
        out.bias = b.constant({1, 1, c.outputs, 1}, c.bias);
        out.stride = c.stride;
        out.pad = c.kernel / 2;
        return out;
    };
    W::Conv stem = w.stem;
    stem.inputs = kStemChannels;
    stem.weight.assign(static_cast<size_t>(9) * kStemChannels * stem.outputs, 0.0f);
    for (int o = 0; o < stem.outputs; ++o) {
        for (int k = 0; k < 9; ++k) stem.weight[(static_cast<size_t>(o) * kStemChannels) * 9 + k] = w.stem.weight[static_cast<size_t>(o) * 9 + k];
    }
    net->m_stem = conv(stem);
    for (const W::Block& src : w.blocks) {
        Block block;
        block.first = conv(src.first);
        block.second = conv(src.second);
        block.hasShortcut = src.hasShortcut;
        if (src.hasShortcut) block.shortcut = conv(src.shortcut);
        net->m_blocks.push_back(block);
    }
    net->m_projection = b.constant({W::kStatistics, W::kOutputChannels}, w.projection);
    net->m_projectionBias = b.constant({W::kOutputChannels}, w.projectionBias);
    if (!b.upload(runtime.backend())) return platform::fail(QStringLiteral("the embedding weights could not be loaded"));
    return net;
}

platform::Expected<TrunkOutput> EmbeddingNetwork::trunk(const std::vector<float>& features, int frames, int worker) {
    if (frames < 1) return platform::fail(QStringLiteral("no features"));
    // Nodes: up to 8 per band of a convolution and 8 more around it; no convolution has more
    // bands than those of the first stage, which have the most patches.
    const int64_t firstStageBytes = int64_t{9} * W::kBaseChannels * kMelBands * frames * static_cast<int64_t>(sizeof(float));
    const int64_t mostBands = 1 + firstStageBytes / kPatchBytes;
    const int64_t convolutions = 1 + 2 * static_cast<int64_t>(m_blocks.size()) + static_cast<int64_t>(m_blocks.size());
    GraphContext g(static_cast<size_t>(64 + convolutions * (8 * mostBands + 8)));
    ggml_context* ctx = g.ctx();
    ggml_tensor* input = g.input({frames, kMelBands, kStemChannels, 1});
    auto apply = [ctx, &g](const Conv& c, ggml_tensor* x) {
        return c.winograd ? winogradConv(g, c.winograd, c.bias, x) : ggml_add(ctx, conv2d(g, c.weight, x, c.stride, c.pad), c.bias);
    };
    ggml_tensor* x = ggml_relu(ctx, apply(m_stem, input));
    for (const Block& block : m_blocks) {
        ggml_tensor* y = ggml_relu(ctx, apply(block.first, x));
        y = apply(block.second, y);
        ggml_tensor* skip = block.hasShortcut ? apply(block.shortcut, x) : x;
        x = ggml_relu(ctx, ggml_add(ctx, y, skip));
    }
    ggml_set_output(x);
    ggml_build_forward_expand(g.graph(), x);

    // Features arrive a frame per row; the network reads a band per row.
    std::vector<float> bands(static_cast<size_t>(frames) * kMelBands * kStemChannels, 0.0f);
    for (int t = 0; t < frames; ++t) {
        for (int m = 0; m < kMelBands; ++m) bands[static_cast<size_t>(m) * frames + t] = features[static_cast<size_t>(t) * kMelBands + m];
    }
    auto setInput = [&] { ggml_backend_tensor_set(input, bands.data(), 0, ggml_nbytes(input)); };
    auto done = worker < 0 ? m_runtime.compute(g.graph(), setInput) : m_runtime.computeOn(worker, g.graph(), setInput);
    if (!done) return done.error();
    TrunkOutput out;
    out.frames = static_cast<int>(x->ne[0]);
    out.values.resize(static_cast<size_t>(ggml_nelements(x)));
    ggml_backend_tensor_get(x, out.values.data(), 0, ggml_nbytes(x));
    return out;
}

platform::Expected<std::vector<TrunkOutput>> EmbeddingNetwork::trunks(const float* samples, const std::vector<std::pair<int, int>>& ranges) {
    std::vector<TrunkOutput> out(ranges.size());
    auto done = m_runtime.forEachOnWorkers(static_cast<int>(ranges.size()), [&](int worker, int j) -> platform::Status {
        const auto [first, end] = ranges[static_cast<size_t>(j)];
        const int frames = end - first;
        auto bands = logMelFilterbank(samples + static_cast<long long>(first) * kFrameShift,
                                      static_cast<long long>(frames - 1) * kFrameShift + kFrameSamples);
        if (!bands) return bands.error();
        std::vector<float> features = std::move(*bands);
        subtractMean(features, frames);
        auto trunkOut = trunk(features, frames, worker);
        if (!trunkOut) return trunkOut.error();
        out[static_cast<size_t>(j)] = std::move(*trunkOut);
        return {};
    });
    if (!done) return done.error();
    return out;
}

platform::Expected<std::vector<float>> EmbeddingNetwork::project(const std::vector<float>& statistics, int count) {
    if (count < 1) return std::vector<float>{};
    GraphContext g(16);
    ggml_tensor* input = g.input({W::kStatistics, count});
    ggml_tensor* y = ggml_add(g.ctx(), g.product(m_projection, input), m_projectionBias);
    ggml_set_output(y);
    ggml_build_forward_expand(g.graph(), y);
    auto done = m_runtime.compute(g.graph(), [&] { ggml_backend_tensor_set(input, statistics.data(), 0, ggml_nbytes(input)); });
    if (!done) return done.error();
    std::vector<float> out(static_cast<size_t>(ggml_nelements(y)));
    ggml_backend_tensor_get(y, out.data(), 0, ggml_nbytes(y));
    return out;
}

platform::Expected<std::vector<float>> EmbeddingNetwork::embed(const float* samples, long long count, int from, int to) {
    const int frames = filterbankFrames(count);
    auto bands = logMelFilterbank(samples, count);
    if (!bands) return bands.error();
    std::vector<float> features = std::move(*bands);
    subtractMean(features, frames);
    auto trunkOut = trunk(features, frames);
    if (!trunkOut) return trunkOut.error();
    if (to < 0 || to > trunkOut->frames) to = trunkOut->frames;
    std::vector<TrunkFrame> use;
    for (int u = std::max(0, from); u < to; ++u) use.push_back(TrunkFrame{&*trunkOut, u});
    std::vector<float> stats(W::kStatistics);
    if (!poolStatistics(use, stats.data())) return platform::fail(QStringLiteral("too few frames for an embedding"));
    return project(stats, 1);
}

bool poolStatistics(const std::vector<TrunkFrame>& frames, float* out) {
    const size_t n = frames.size();
    if (n < 2) return false;
    for (int r = 0; r < kRows; ++r) {
        double sum = 0;
        for (const TrunkFrame& f : frames) sum += f.trunk->values[static_cast<size_t>(r) * f.trunk->frames + f.frame];
        const double mean = sum / static_cast<double>(n);
        double squares = 0;
        for (const TrunkFrame& f : frames) {
            const double d = f.trunk->values[static_cast<size_t>(r) * f.trunk->frames + f.frame] - mean;
            squares += d * d;
        }
        out[r] = static_cast<float>(mean);
        out[kRows + r] = static_cast<float>(std::sqrt(squares / static_cast<double>(n - 1) + kDeviationFloor));
    }
    return true;
}

}  // namespace speakers::engine
