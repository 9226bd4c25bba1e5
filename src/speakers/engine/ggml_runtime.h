#pragma once
// What both speaker networks need of ggml: a CPU backend with a thread count and as many
// single-threaded ones, weights uploaded into a buffer of their own, a graph allocator per
// backend whose buffer is reused by every graph run there, and graph contexts sized for the
// graph being built.

#include "platform/result.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace speakers::engine {

// Two ways to use the threads: graphs of a few large operations run on `threads` threads
// together (the shared backend); graphs of thousands of small steps, where waiting for each other
// after every step would cost more than the steps, run whole on one thread each, `threads` of
// them side by side (the workers).
class GgmlRuntime {
public:
    // Fails when ggml has no CPU backend (a build whose CPU modules cannot be found).
    static platform::Expected<std::unique_ptr<GgmlRuntime>> create(int threads);
    ~GgmlRuntime();
    GgmlRuntime(const GgmlRuntime&) = delete;
    GgmlRuntime& operator=(const GgmlRuntime&) = delete;

    ggml_backend_t backend() const { return m_shared.backend; }
    int threads() const { return m_threads; }
    // Single-threaded backends, one per thread; each may be used by one thread at a time.
    int workers() const { return static_cast<int>(m_workers.size()); }
    ggml_backend_t workerBackend(int worker) const { return m_workers[static_cast<size_t>(worker)].backend; }

    // Allocates `graph` in the shared compute buffer, lets `setInputs` fill its inputs, runs it
    // on all threads.
    platform::Status compute(ggml_cgraph* graph, const std::function<void()>& setInputs);
    // The same on one worker's own buffer and thread.
    platform::Status computeOn(int worker, ggml_cgraph* graph, const std::function<void()>& setInputs);
    // Runs jobs 0 .. count-1 side by side, each whole on one worker (the calling thread is one of
    // them); after a failure no further job starts, and the first failure is the result.
    platform::Status forEachOnWorkers(int count, const std::function<platform::Status(int worker, int job)>& job);

private:
    struct Backend {
        ggml_backend_t backend = nullptr;
        ggml_gallocr_t allocator = nullptr;
    };
    GgmlRuntime() = default;
    static platform::Status run(Backend& b, ggml_cgraph* graph, const std::function<void()>& setInputs);
    Backend m_shared;
    std::vector<Backend> m_workers;
    int m_threads = 1;
};

// Tensors that live in a backend buffer of their own: a network's weights, or state that a
// graph writes piece by piece. Create the tensors with `context()`, then call `allocate`.
class TensorBuffer {
public:
    explicit TensorBuffer(size_t maxTensors);
    ~TensorBuffer();
    TensorBuffer(const TensorBuffer&) = delete;
    TensorBuffer& operator=(const TensorBuffer&) = delete;

    ggml_context* context() const { return m_context; }
    bool allocate(ggml_backend_t backend);
    // A new f32 tensor of these dimensions (ne0 first).
    ggml_tensor* tensor(std::initializer_list<int64_t> ne);
    // Creates the tensor and remembers `values` for `upload`.
    ggml_tensor* constant(std::initializer_list<int64_t> ne, std::vector<float> values);
    // Allocates and copies every remembered constant in.
    bool upload(ggml_backend_t backend);

private:
    ggml_context* m_context = nullptr;
    ggml_backend_buffer_t m_buffer = nullptr;
    std::vector<std::pair<ggml_tensor*, std::vector<float>>> m_pending;
};

// A no-allocation context and graph for up to `maxNodes` nodes.
class GraphContext {
public:
    explicit GraphContext(size_t maxNodes);
    ~GraphContext();
    GraphContext(const GraphContext&) = delete;
    GraphContext& operator=(const GraphContext&) = delete;

    ggml_context* ctx() const { return m_context; }
    ggml_cgraph* graph() const { return m_graph; }
    // An input tensor (f32 unless given), filled after allocation.
    ggml_tensor* input(std::initializer_list<int64_t> ne, ggml_type type = GGML_TYPE_F32);

    // a·bᵀ as ggml_mul_mat(ctx(), a, b) computes it, [a.ne1, b.ne1, b.ne2, b.ne3], through the
    // engine's own kernels (float_gemm.h) when the rows of both are contiguous f32 (ggml's
    // otherwise).
    ggml_tensor* product(ggml_tensor* a, ggml_tensor* b);
    // The product of a [K, M] with the windows of K values of `signal` (contiguous f32) that
    // start every `step` values, as many as fit: [M, windows]. The same as the product with
    // `patches` of the signal, without the patches.
    ggml_tensor* windowProduct(ggml_tensor* a, ggml_tensor* signal, int64_t step);
    // A 1-D convolution of x [L, C, B] with the kernel [K, C, OC]: [L-K+1, OC, B], as the
    // product of the kernel with x's patches gives it, without the patches.
    ggml_tensor* convolution1d(ggml_tensor* kernel, ggml_tensor* x);

    // The patches of a convolution of x [W, H, C, N] (f32, contiguous) with a kernel of
    // kw × kh: [C*kh*kw, OW, OH, N], laid out as ggml's own im2col lays them out (so the
    // kernel [kw, kh, C, OC] multiplies them), zero outside x. Each thread fills whole rows of
    // its share of the output positions, which keeps all threads busy even for one channel.
    // With `rows` given, only output rows firstRow .. firstRow+rows-1: [C*kh*kw, OW, rows, N].
    ggml_tensor* patches(ggml_tensor* x, int kw, int kh, int strideW, int strideH, int padW, int padH, int firstRow = 0, int rows = -1);

    // A 3×3 convolution with stride 1 and padding 1 as the Winograd transform F(4×4, 3×3)
    // computes it: per channel 36 products for every 4×4 outputs in place of 144, with additions
    // around them that cost far less. `winogradTiles` turns tile rows firstTileRow ..
    // firstTileRow+tileRows-1 (4 output rows each) of x [W, H, C, 1] (f32, contiguous) into
    // [C, tiles, 36] (tiles padded with zeros to a multiple of 4); the product of those tiles
    // with a kernel from `winogradKernel` ([C, OC, 36], tiles first) is [tiles, OC, 36];
    // `winogradOutput` makes that the convolution's output rows 4·firstTileRow .. (clipped to
    // `height`) [W, rows, OC, 1], plus the bias [OC] when given.
    ggml_tensor* winogradTiles(ggml_tensor* x, int firstTileRow, int tileRows);
    ggml_tensor* winogradOutput(ggml_tensor* products, ggml_tensor* bias, int width, int height, int firstTileRow, int tileRows);

    struct PatchShape {
        int kw, kh, strideW, strideH, padW, padH, firstRow;
    };
    struct TileShape {
        int width, height, firstTileRow, tileRows;
    };

private:
    ggml_context* m_context = nullptr;
    ggml_cgraph* m_graph = nullptr;
    std::deque<PatchShape> m_shapes;  // read by the patch nodes while the graph runs
    std::deque<TileShape> m_tiles;    // read by the Winograd nodes while the graph runs
    std::deque<int64_t> m_steps;      // read by the window products while the graph runs
};

// The transformed kernel of a 3×3 convolution for `GraphContext::winogradTiles`: from the
// weights [OC][C][3][3] (kernel rows along H) the 36 values G·g·Gᵀ of every output and input
// channel, laid out [36][OC][C].
std::vector<float> winogradKernel(const std::vector<float>& weights, int outputs, int inputs);

}  // namespace speakers::engine
