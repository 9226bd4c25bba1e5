// The ggml networks and the filter bank against the numpy reference (tests/speakers/tools), on
// random weights of the real dimensions: a transposed matrix, a wrong gate order, a missed
// normalisation or a wrong filter bank makes them disagree.

#include "speakers/engine/embedding_network.h"
#include "speakers/engine/filterbank.h"
#include "speakers/engine/lstm_layer.h"
#include "speakers/engine/network_weights.h"
#include "speakers/engine/onnx_reader.h"
#include "speakers/engine/segmentation_network.h"
#include "speakers/engine/vector_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace speakers::engine;

// The macro has to be defined as a string when this is compiled; it names the folder with the
// audio, the models and the reference outputs.
const std::string kData = QBC_SPEAKER_TEST_DATA;

// Reads a file of bare 32-bit floats in the machine's byte order, without a header. Opening at the
// end makes tellg() the size in bytes, 4000 bytes giving 1000 values, after which the position has
// to go back to the start.
std::vector<float> readFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_TRUE(in) << path;
    std::vector<float> v(static_cast<size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    return v;
}

// Cosine of the angle between two vectors, summed in double so that rounding stays far below the
// tolerance of 0.9999. It ignores length, so a result that is off by a constant factor still gives
// 1. If one vector is zero the result is NaN, which fails the comparisons below. b must be at
// least as long as a.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// Every vector level the processor has, best first: the networks' products run on other kernels
// at each.
std::vector<VectorLevel> everyLevel() {
    // Relies on the levels being numbered without gaps from 0 up to the best one.
    std::vector<VectorLevel> out;
    for (int l = static_cast<int>(supportedVectorLevel()); l >= 0; --l) out.push_back(static_cast<VectorLevel>(l));
    return out;
}

class Networks : public ::testing::Test {
protected:
    // The level limit applies to the whole process. A failed ASSERT leaves a test before its own
    // reset at the end, so it is lifted here as well and the next test starts with the best level.
    void TearDown() override { limitVectorLevel(supportedVectorLevel()); }

    void SetUp() override {
        auto rt = GgmlRuntime::create(2);
        ASSERT_TRUE(rt) << rt.errorMessage().toStdString();
        runtime = std::move(*rt);
    }

    // Loads one embedding model in the steps the others depend on: read the ONNX file, pick out
    // the weights, build the network on the fixture's runtime. The graph and the bound weights end
    // with this function while the network lives on, so create has to take over what it needs from
    // them. The network uses the runtime and must not outlive the fixture.
    std::unique_ptr<EmbeddingNetwork> embedding(const std::string& folder) {
        auto graph = speakers::onnx::readModel(kData + "/" + folder + "/embedding.onnx");
        EXPECT_TRUE(graph) << graph.errorMessage().toStdString();
        auto weights = bindEmbedding(*graph);
        EXPECT_TRUE(weights) << weights.errorMessage().toStdString();
        auto net = EmbeddingNetwork::create(*weights, *runtime);
        EXPECT_TRUE(net);
        return std::move(*net);
    }

    std::unique_ptr<GgmlRuntime> runtime;
};

// Compares the output value by value with the reference, which holds 4 windows of 589 rows with 7
// values each, 16492 in total.
TEST_F(Networks, SegmentationLogProbabilitiesMatchTheReferenceForEveryWindow) {
    const std::vector<float> audio = readFloats(kData + "/speech.f32");
    const std::vector<float> expected = readFloats(kData + "/segmentation-reference.f32");
    ASSERT_EQ(SegmentationNetwork::windowCount(static_cast<int64_t>(audio.size())), 4);
    ASSERT_EQ(expected.size(), 4u * 589 * 7);

    auto graph = speakers::onnx::readModel(kData + "/models/segmentation.onnx");
    ASSERT_TRUE(graph) << graph.errorMessage().toStdString();
    auto weights = bindSegmentation(*graph);
    ASSERT_TRUE(weights) << weights.errorMessage().toStdString();
    auto net = SegmentationNetwork::create(*weights, *runtime);
    ASSERT_TRUE(net);
    // Batches of one and of three windows take different paths through the shared filter bank;
    // the batches also give the recurrence's kernels every number of windows they take at once.
    // Every kernel level the processor has computes the same.
    struct Case {
        int batch, first, count;
    };
    // Batch 3 over 4 windows runs as 3 + 1, batch 1 as four single ones, batch 4 in one go. The
    // last case starts at window 1 and runs 2 + 1, which tests that first moves the audio as well
    // as the place in the output.
    const Case cases[] = {{3, 0, 4}, {1, 0, 4}, {4, 0, 4}, {2, 1, 3}};
    const VectorLevel initial = vectorLevel();
    for (int level = 0; level <= static_cast<int>(supportedVectorLevel()); ++level) {
        limitVectorLevel(static_cast<VectorLevel>(level));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << vectorLevelName(vectorLevel()) << " batch " << c.batch << " windows " << c.first << "+"
                                            << c.count);
            (*net)->setBatchSize(c.batch);
            auto out = (*net)->run(audio.data(), static_cast<int64_t>(audio.size()), c.first, c.count);
            ASSERT_TRUE(out) << out.errorMessage().toStdString();
            ASSERT_EQ(out->size(), static_cast<size_t>(c.count) * 589 * 7);
            // The output begins with the first window asked for, whereas the reference begins with
            // window 0. For first = 1 the comparison starts at 589 · 7 = 4123.
            const size_t offset = static_cast<size_t>(c.first) * 589 * 7;
            double worst = 0;
            for (size_t i = 0; i < out->size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs((*out)[i] - expected[offset + i])));
            EXPECT_LT(worst, 1e-4);
        }
    }
    limitVectorLevel(initial);
}

// Checks the three functions against the standard library's double versions, with bounds that fit
// single precision, and at the far ends against exact values.
TEST(LstmFunctions, ExpSigmoidAndTanhAgreeWithDoublePrecisionAndSaturate) {
    // Large values of both signs, zero of both signs, values around the ends of exp's range and
    // tiny ones, a grid across the range the gates use, at every level the processor has.
    std::vector<float> x = {0.0f, -0.0f, 1e-38f, -1e-38f, 1e-30f, -1e-20f, 1e-7f, -3e-6f, 0.5f, -0.5f, 1.0f, -1.0f,
                            20.0f, -20.0f, 50.0f, -50.0f, 87.0f, -87.0f, 87.4f, -87.4f, 88.7f, 88.75f, -88.0f, 89.0f, -89.0f,
                            100.0f, -100.0f, 1e10f, -1e10f, 3e38f, -3e38f};
    // Adds about 4380 values; the odd step keeps the grid from falling on round numbers only.
    for (float v = -30.0f; v <= 30.0f; v += 0.0137f) x.push_back(v);
    const std::vector<float> saturated = {100.0f, 1e10f, 3e38f};
    for (int level = 0; level <= static_cast<int>(supportedVectorLevel()); ++level) {
        const auto at = static_cast<VectorLevel>(level);
        SCOPED_TRACE(vectorLevelName(at));
        std::vector<float> e(x.size()), s(x.size()), t(x.size());
        lstmExp(at, x.data(), e.data(), x.size());
        lstmSigmoid(at, x.data(), s.data(), x.size());
        lstmTanh(at, x.data(), t.data(), x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "x = " << x[i]);
            // Widened to double so that the exact result can go beyond the range of float:
            // exp(100) is about 2.7e43, which a double holds and a float does not.
            const double v = x[i];
            ASSERT_FALSE(std::isnan(e[i]) || std::isnan(s[i]) || std::isnan(t[i]));
            const double exact = std::exp(v);
            // Three ranges for exp. Above the largest float the result must be infinity, below the
            // smallest normal float exactly 0, and in between a relative error of 3e-7 is allowed.
            // The inputs lie close to both borders: 88.7 is still finite and 88.75 is not, -87
            // gives a normal float and -87.4 gives 0.
            if (exact > 3.4028234663852886e38) EXPECT_EQ(e[i], INFINITY);
            else if (exact < 1.1754943508222875e-38) EXPECT_EQ(e[i], 0.0f);
            else EXPECT_NEAR(e[i], exact, 3e-7 * exact);
            const double sigmoid = 1.0 / (1.0 + std::exp(-v));
            // The small absolute part is there for very negative x, where the kernels may give 0
            // for results too small for a normal float: sigmoid(-88) is about 6e-39, and the
            // relative part alone would not accept 0 for it.
            EXPECT_NEAR(s[i], sigmoid, 4e-7 * sigmoid + 2e-38);
            EXPECT_NEAR(t[i], std::tanh(v), 2.5e-7);
            // Rounding must not carry a gate outside 0 to 1 or a tanh beyond 1, even by the last
            // digit; the tolerances above would let that pass.
            EXPECT_GE(s[i], 0.0f);
            EXPECT_LE(s[i], 1.0f);
            EXPECT_LE(std::fabs(t[i]), 1.0f);
        }
        // Far from zero the results have to be the limits themselves, not values close to them,
        // and inputs near the largest float must not overflow into NaN on the way.
        for (float v : saturated) {
            const float pair[2] = {v, -v};
            float sig[2], th[2];
            lstmSigmoid(at, pair, sig, 2);
            lstmTanh(at, pair, th, 2);
            EXPECT_EQ(sig[0], 1.0f) << v;
            EXPECT_EQ(sig[1], 0.0f) << v;
            EXPECT_EQ(th[0], 1.0f) << v;
            EXPECT_EQ(th[1], -1.0f) << v;
        }
    }
}

// The recurrence takes gate inputs that are already multiplied by the input weights and adds the
// part that depends on the previous output. Here these inputs are random, so only the recurrence
// is tested, in both directions.
TEST(LstmFunctions, RecurrenceMatchesAPlainLstmForAnyWindowsAndThreadSplit) {
    // Random weights and gate inputs; the recurrence against a plain LSTM in double precision,
    // for numbers of windows that fill the kernels' groups of windows in every way, whole or
    // split into the parts that threads of a backend would run.
    constexpr int H = LstmRecurrence::kHidden, G = LstmRecurrence::kGates, frames = 9;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> recurrent[2];
    for (auto& r : recurrent) {
        // One matrix for each direction, with a row for each gate value and a column for each
        // hidden value.
        r.resize(static_cast<size_t>(G) * H);
        for (float& v : r) v = 0.3f * value(random);
    }
    const LstmRecurrence recurrence(recurrent[0], recurrent[1]);
    struct Case {
        int windows, parts;
    };
    // The pairs with several parts include an uneven split, 5 windows in 3 parts, and more parts
    // than windows, 6 in 8.
    const Case cases[] = {{1, 1}, {5, 1}, {6, 1}, {9, 1}, {6, 2}, {5, 3}, {6, 8}};
    for (const Case& c : cases) {
        const size_t rows = static_cast<size_t>(c.windows) * frames;
        // A row is one frame of one window and holds the gate inputs of the forward direction
        // followed by those of the backward one. The output rows are laid out in the same way,
        // with H values for each direction.
        std::vector<float> pre(rows * 2 * G);
        for (float& v : pre) v = 4.0f * value(random);
        // The plain LSTM: h and c in double, gates input, output, forget, cell.
        std::vector<double> expected(rows * 2 * H);
        for (int b = 0; b < c.windows; ++b) {
            for (int d = 0; d < 2; ++d) {
                std::vector<double> h(H, 0.0), cell(H, 0.0);
                for (int s = 0; s < frames; ++s) {
                    // The backward direction walks from the last frame to the first, but its
                    // output is stored at the frame it belongs to. With 9 frames, step 0 of the
                    // backward direction in window 1 is row 9 + 8 = 17.
                    const size_t row = static_cast<size_t>(b) * frames + static_cast<size_t>(d == 0 ? s : frames - 1 - s);
                    std::vector<double> g(G);
                    // The gate sums are completed for the whole step before h changes, since each
                    // of them reads the full h of the previous step.
                    for (int r = 0; r < G; ++r) {
                        double sum = pre[row * 2 * G + static_cast<size_t>(d * G + r)];
                        for (int k = 0; k < H; ++k) sum += static_cast<double>(recurrent[d][static_cast<size_t>(r) * H + k]) * h[k];
                        g[r] = sum;
                    }
                    auto sigmoid = [](double x) { return 1.0 / (1.0 + std::exp(-x)); };
                    for (int k = 0; k < H; ++k) {
                        // The new cell state comes first because the output in the next line is
                        // taken from it. The four blocks of g are found at 0, H, 2H and 3H; mixing
                        // up two of them would still give plausible numbers, which is why the
                        // order is checked by value.
                        cell[k] = sigmoid(g[2 * H + k]) * cell[k] + sigmoid(g[k]) * std::tanh(g[3 * H + k]);
                        h[k] = sigmoid(g[H + k]) * std::tanh(cell[k]);
                        expected[row * 2 * H + static_cast<size_t>(d * H + k)] = h[k];
                    }
                }
            }
        }
        const VectorLevel initial = vectorLevel();
        for (int level = 0; level <= static_cast<int>(supportedVectorLevel()); ++level) {
            limitVectorLevel(static_cast<VectorLevel>(level));
            SCOPED_TRACE(testing::Message() << vectorLevelName(vectorLevel()) << ", " << c.windows << " windows in " << c.parts << " parts");
            // Starting from NaN exposes any place that none of the parts writes.
            std::vector<float> out(rows * 2 * H, NAN);
            // The parts run one after another here, so this checks that together they cover the
            // output, not how they behave at the same time. 2 * G and 2 * H are the distances
            // between rows of the input and of the output.
            for (int part = 0; part < c.parts; ++part) recurrence.run(pre.data(), 2 * G, out.data(), 2 * H, c.windows, frames, part, c.parts);
            double worst = 0;
            for (size_t i = 0; i < out.size(); ++i) {
                const double diff = std::fabs(out[i] - expected[i]);
                // std::max would keep the old value when compared with NaN, so NaN is turned into
                // infinity, and it then stays the worst until the check.
                worst = std::isnan(diff) ? INFINITY : std::max(worst, diff);  // a value never written stays NaN
            }
            EXPECT_LT(worst, 1e-5);
        }
        limitVectorLevel(initial);
    }
}

// The embedding networks start from this filter bank, so checking it by itself tells an error here
// from one in the layers behind it.
TEST_F(Networks, FilterbankMatchesTheReference) {
    const std::vector<float> audio = readFloats(kData + "/speech-3s.f32");
    const std::vector<float> expected = readFloats(kData + "/filterbank-reference.f32");
    const auto filtered = logMelFilterbank(audio.data(), static_cast<long long>(audio.size()));
    ASSERT_TRUE(filtered.ok()) << filtered.errorMessage().toStdString();
    const std::vector<float>& ours = *filtered;
    ASSERT_EQ(filterbankFrames(static_cast<long long>(audio.size())), 298);
    // Has to hold before the loop, which reads the reference at each index of our own output.
    ASSERT_EQ(ours.size(), expected.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(ours[i] - expected[i])));
    EXPECT_LT(worst, 1e-3);
}

// Compares by direction with cosine, for pooling over the whole recording and over part of it, and
// for a model that still contains batch norms.
TEST_F(Networks, EmbeddingsMatchTheReference) {
    const std::vector<float> audio = readFloats(kData + "/speech-3s.f32");
    struct Case {
        const char* models;
        const char* reference;
        int from, to;
    };
    // The last two numbers are the range of frames to pool over, with -1 meaning up to the end.
    // The order matters: the difference at the end takes the first entry as the whole and the
    // second as the part.
    const Case cases[] = {
        {"models", "embedding-reference.f32", 0, -1},
        {"models", "embedding-part-reference.f32", 5, 30},    // pooled over some frames only
        {"models-bn", "embedding-bn-reference.f32", 0, -1},  // batch norms folded at load
    };
    for (VectorLevel level : everyLevel()) {
        limitVectorLevel(level);
        SCOPED_TRACE(vectorLevelName(level));
        std::vector<std::vector<float>> ours, theirs;
        for (const Case& c : cases) {
            // The network is built anew at each level, so preparing the weights is tested under
            // that level as well as computing with them.
            auto net = embedding(c.models);
            ASSERT_TRUE(net);
            auto out = net->embed(audio.data(), static_cast<long long>(audio.size()), c.from, c.to);
            ASSERT_TRUE(out) << out.errorMessage().toStdString();
            const std::vector<float> expected = readFloats(kData + "/" + c.reference);
            ASSERT_EQ(out->size(), 256u);
            ASSERT_EQ(expected.size(), 256u);
            EXPECT_GE(cosine(*out, expected), 0.9999) << c.reference;
            ours.push_back(*out);
            theirs.push_back(expected);
        }
        // What pooling over other frames changes agrees too, not only the large common part.
        std::vector<float> a(256), b(256);
        for (size_t i = 0; i < 256; ++i) {
            // Whole and partial embeddings of the same speech point in nearly the same direction,
            // so each could pass the check above even with a slightly wrong range. Subtracting one
            // from the other leaves just what the range changes. If the range were ignored, the
            // difference would be zero, its cosine NaN, and the check would fail.
            a[i] = ours[0][i] - ours[1][i];
            b[i] = theirs[0][i] - theirs[1][i];
        }
        EXPECT_GE(cosine(a, b), 0.9999);
    }
}

// Checks the step that lays out the pixels under each kernel position as one row, so that a
// convolution becomes a matrix product. The expected value is worked out from the coordinates with
// plain loops.
TEST_F(Networks, PatchesHoldTheImageUnderEveryKernelPositionAtEveryVectorLevel) {
    // The vector code takes 8 or 16 output positions of a row and as many patch entries at a
    // time: widths and entry counts around those, both strides it handles (and one it leaves to
    // the plain code), padding at every edge, a band of rows, two images, a single pixel.
    struct Case {
        int width, height, channels, batch, kernel, stride, pad, firstRow, rows;
    };
    const Case cases[] = {{7, 5, 3, 1, 3, 1, 1, 0, -1},  {37, 9, 5, 2, 3, 2, 1, 0, -1}, {64, 8, 16, 1, 3, 2, 1, 0, -1},
                          {33, 12, 32, 1, 1, 2, 0, 0, -1}, {40, 20, 7, 1, 3, 2, 1, 3, 4}, {1, 1, 2, 1, 3, 1, 1, 0, -1},
                          {100, 6, 4, 1, 3, 1, 1, 0, -1}, {64, 5, 3, 1, 3, 1, 1, 0, -1},  {32, 6, 16, 1, 3, 2, 1, 0, -1},
                          {18, 7, 3, 1, 3, 3, 1, 0, -1},  {50, 10, 2, 1, 5, 2, 2, 1, 3}};
    const VectorLevel best = supportedVectorLevel();
    for (int level = 0; level <= static_cast<int>(best); ++level) {
        limitVectorLevel(static_cast<VectorLevel>(level));
        SCOPED_TRACE(vectorLevelName(vectorLevel()));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.channels << "x" << c.batch << " kernel " << c.kernel << " stride "
                                            << c.stride << " rows " << c.firstRow << "+" << c.rows);
            std::vector<float> image(static_cast<size_t>(c.width) * c.height * c.channels * c.batch);
            // The largest image here has 33 · 12 · 32 = 12672 values. Whole numbers of that size
            // are exact in a float, so the results can be compared with != and need no tolerance.
            // 0 is left for the padding.
            for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i + 1);  // every value told apart from 0 and the others

            GraphContext g(16);
            ggml_tensor* x = g.input({c.width, c.height, c.channels, c.batch});
            ggml_tensor* col = g.patches(x, c.kernel, c.kernel, c.stride, c.stride, c.pad, c.pad, c.firstRow, c.rows);
            // Marks the tensor as a result, so that ggml does not reuse its memory within the
            // graph before it is read back.
            ggml_set_output(col);
            ggml_build_forward_expand(g.graph(), col);
            // The image is written by the callback that compute is given, not before the call.
            ASSERT_TRUE(runtime->compute(g.graph(), [&] { ggml_backend_tensor_set(x, image.data(), 0, ggml_nbytes(x)); }));
            // The usual output size of a convolution, rounded down: width 37 with padding 1,
            // kernel 3 and stride 2 gives (37 + 2 - 3) / 2 + 1 = 19 positions.
            const int64_t ow = (c.width + 2 * c.pad - c.kernel) / c.stride + 1;
            // -1 rows means all that remain from firstRow on; otherwise the band has exactly the
            // number asked for.
            const int64_t oh = c.rows >= 0 ? c.rows : (c.height + 2 * c.pad - c.kernel) / c.stride + 1 - c.firstRow;
            const int64_t row = int64_t{c.channels} * c.kernel * c.kernel;
            ASSERT_EQ(col->ne[0], row);
            ASSERT_EQ(col->ne[1], ow);
            ASSERT_EQ(col->ne[2], oh);
            std::vector<float> ours(static_cast<size_t>(ggml_nelements(col)));
            ggml_backend_tensor_get(col, ours.data(), 0, ggml_nbytes(col));
            // Mismatches are counted and reported once for each case, as an expectation for each
            // value could print thousands of lines. The running index at steps through the patches
            // in the order in which they lie in memory: image, row, position.
            int64_t wrong = 0, at = 0;
            for (int n = 0; n < c.batch; ++n) {
                for (int64_t r = 0; r < oh; ++r) {
                    for (int64_t w = 0; w < ow; ++w, ++at) {
                        for (int ch = 0; ch < c.channels; ++ch) {
                            for (int ky = 0; ky < c.kernel; ++ky) {
                                for (int kx = 0; kx < c.kernel; ++kx) {
                                    // Rows are counted from the top of the whole image even within
                                    // a band: with firstRow 3, stride 2 and padding 1 the first
                                    // kernel row lies at 3 · 2 - 1 = 5. At the left edge the first
                                    // column is -1, which lies outside and must read as 0.
                                    const int64_t y = (c.firstRow + r) * c.stride + ky - c.pad, xx = w * c.stride + kx - c.pad;
                                    const bool inside = y >= 0 && y < c.height && xx >= 0 && xx < c.width;
                                    const float want = inside ? image[static_cast<size_t>(((int64_t{n} * c.channels + ch) * c.height + y) * c.width + xx)] : 0.0f;
                                    if (ours[static_cast<size_t>(at * row + (int64_t{ch} * c.kernel + ky) * c.kernel + kx)] != want) ++wrong;
                                }
                            }
                        }
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
    limitVectorLevel(best);
}

// The Winograd form computes tiles of 4 by 4 outputs from 36 products for each pair of channels,
// where the direct form needs 16 · 9 = 144. Both have to agree up to rounding.
TEST_F(Networks, WinogradConvolutionEqualsTheDirectOneInAnyBands) {
    // Odd and even sizes (the last tile row or column half outside), a single pixel, and bands of
    // tile rows that the network uses to bound its memory, against the direct convolution. The
    // vector kernels take 16 channels, 16 columns and 16 tiles at a time: widths and channel
    // counts around those, more tiles in a row than one chunk, and the stem's 8 channels.
    struct Case {
        int width, height, channels, outputs, bands;
    };
    // No case has more bands than tile rows, so each band holds at least one: height 20 gives 5
    // tile rows for 5 bands, height 11 gives 3 for 3.
    const Case cases[] = {{7, 5, 8, 4, 1},    {7, 5, 8, 4, 2},   {6, 13, 8, 4, 3},   {1, 1, 8, 4, 1},  {12, 80, 32, 8, 2},
                          {9, 20, 16, 12, 5}, {61, 9, 17, 3, 1}, {66, 7, 3, 18, 2},  {130, 6, 33, 5, 2}, {64, 4, 16, 16, 1},
                          {2, 3, 1, 1, 1},    {15, 11, 31, 7, 3}};
    const VectorLevel best = supportedVectorLevel();
    for (int level = 0; level <= static_cast<int>(best); ++level) {
        limitVectorLevel(static_cast<VectorLevel>(level));
        SCOPED_TRACE(vectorLevelName(vectorLevel()));
        // Seeded again for each level, so all levels see the same images and kernels.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.channels << "->" << c.outputs << " bands " << c.bands);
            std::vector<float> image(static_cast<size_t>(c.width) * c.height * c.channels), kernel(static_cast<size_t>(c.outputs) * c.channels * 9),
                bias(static_cast<size_t>(c.outputs));
            for (float& v : image) v = value(random);
            for (float& v : kernel) v = value(random);
            for (float& v : bias) v = value(random);

            TensorBuffer weights(8);
            ggml_tensor* direct = weights.constant({3, 3, c.channels, c.outputs}, kernel);
            // The kernel is transformed once, ahead of time, into 36 matrices of channels by
            // outputs. The direct form gets the same kernel untransformed.
            ggml_tensor* transformed = weights.constant({c.channels, c.outputs, 36}, winogradKernel(kernel, c.outputs, c.channels));
            // Only the Winograd form is given the bias in the graph; for the direct one it is
            // added during the comparison.
            ggml_tensor* offset = weights.constant({1, 1, c.outputs, 1}, bias);
            // The constants have to be on the backend before the graph that reads them is
            // computed.
            ASSERT_TRUE(weights.upload(runtime->backend()));

            GraphContext g(256);
            ggml_context* ctx = g.ctx();
            ggml_tensor* x = g.input({c.width, c.height, c.channels, 1});
            ggml_tensor* col = g.patches(x, 3, 3, 1, 1, 1, 1);  // [C*9, W, H, 1]
            // ggml multiplies along the first dimension, so kernel and patches are both flattened
            // to 9 · channels there. The result has the output channel as its fastest index.
            ggml_tensor* expected = ggml_mul_mat(ctx, ggml_reshape_2d(ctx, direct, 9 * c.channels, c.outputs),
                                                 ggml_reshape_2d(ctx, col, 9 * c.channels, int64_t{c.width} * c.height));  // [OC, W*H]
            // Rounds up, so that a last row of tiles which is only partly inside still counts:
            // height 5 gives 2, height 13 gives 4.
            const int tileRows = (c.height + 3) / 4;
            ggml_tensor* ours = nullptr;
            for (int b = 0; b < c.bands; ++b) {
                // Splits the tile rows without gap or overlap, as each band ends where the next
                // one begins. 4 tile rows in 3 bands give 0 to 1, 1 to 2 and 2 to 4.
                const int first = tileRows * b / c.bands, last = tileRows * (b + 1) / c.bands;
                // For each of the 36 places in a tile this is one matrix product over the
                // channels, which gives a value for each tile and output channel. The next line
                // turns these back into pixels and cuts off what lies outside the image.
                ggml_tensor* products = ggml_mul_mat(ctx, g.winogradTiles(x, first, last - first), transformed);
                ggml_tensor* part = g.winogradOutput(products, offset, c.width, c.height, first, last - first);
                // Joins the bands along the height, so they have to be produced from top to
                // bottom.
                ours = ours ? ggml_concat(ctx, ours, part, 1) : part;
            }
            ggml_set_output(expected);
            ggml_set_output(ours);
            ggml_build_forward_expand(g.graph(), expected);
            ggml_build_forward_expand(g.graph(), ours);
            ASSERT_TRUE(runtime->compute(g.graph(), [&] { ggml_backend_tensor_set(x, image.data(), 0, ggml_nbytes(x)); }));
            ASSERT_EQ(ours->ne[0], c.width);
            ASSERT_EQ(ours->ne[1], c.height);
            ASSERT_EQ(ours->ne[2], c.outputs);
            std::vector<float> a(static_cast<size_t>(ggml_nelements(expected))), b(static_cast<size_t>(ggml_nelements(ours)));
            ggml_backend_tensor_get(expected, a.data(), 0, ggml_nbytes(expected));
            ggml_backend_tensor_get(ours, b.data(), 0, ggml_nbytes(ours));
            double worst = 0;
            for (int o = 0; o < c.outputs; ++o) {
                for (int p = 0; p < c.width * c.height; ++p) {
                    // The two results are laid out differently: the direct one has the output
                    // channels side by side for each pixel, the other has one whole plane after
                    // another.
                    const double want = a[static_cast<size_t>(p) * c.outputs + o] + bias[static_cast<size_t>(o)];
                    // The error is relative for values above 1 and absolute below, so that sums
                    // close to zero do not inflate it: a value of 20 may be off by 0.002, one of
                    // 0.1 by 0.0001.
                    worst = std::max(worst, std::fabs(want - b[static_cast<size_t>(o) * c.width * c.height + p]) / std::max(1.0, std::fabs(want)));
                }
            }
            EXPECT_LT(worst, 1e-4);
        }
    }
    limitVectorLevel(best);
}

}  // namespace
