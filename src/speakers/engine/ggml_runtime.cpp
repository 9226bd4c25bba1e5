#include "speakers/engine/ggml_runtime.h"

#include "platform/ggml/backends.h"
#include "speakers/engine/convolution_kernels.h"
#include "speakers/engine/float_gemm.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace speakers::engine {

namespace {

ggml_tensor* newTensor(ggml_context* ctx, std::initializer_list<int64_t> ne, ggml_type type) {
    const int64_t* d = ne.begin();
    switch (ne.size()) {
        case 1: return ggml_new_tensor_1d(ctx, type, d[0]);
        case 2: return ggml_new_tensor_2d(ctx, type, d[0], d[1]);
        case 3: return ggml_new_tensor_3d(ctx, type, d[0], d[1], d[2]);
        default: return ggml_new_tensor_4d(ctx, type, d[0], d[1], d[2], d[3]);
    }
}

void multiply(ggml_tensor* dst, int ith, int nth, void*) {
    const ggml_tensor* a = dst->src[0];
    const ggml_tensor* b = dst->src[1];
    const auto floats = [](size_t bytes) { return static_cast<int64_t>(bytes / sizeof(float)); };
    ProductShape shape{a->ne[0], a->ne[1], b->ne[1], a->ne[2], a->ne[3], b->ne[2], b->ne[3]};
    shape.rowA = floats(a->nb[1]);
    shape.rowB = floats(b->nb[1]);
    shape.matrixA2 = floats(a->nb[2]);
    shape.matrixA3 = floats(a->nb[3]);
    shape.matrixB2 = floats(b->nb[2]);
    shape.matrixB3 = floats(b->nb[3]);
    floatProduct(static_cast<const float*>(a->data), static_cast<const float*>(b->data), static_cast<float*>(dst->data), shape, ith, nth);
}

// dst [M, windows] = a [K, M] · the windows of K values of src[1] every *userdata values.
void multiplyWindows(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const ggml_tensor* a = dst->src[0];
    ProductShape shape{a->ne[0], a->ne[1], dst->ne[1]};
    shape.rowA = static_cast<int64_t>(a->nb[1] / sizeof(float));
    shape.rowB = *static_cast<const int64_t*>(userdata);
    floatProduct(static_cast<const float*>(a->data), static_cast<const float*>(dst->src[1]->data), static_cast<float*>(dst->data), shape, ith, nth);
}

// dst [L-K+1, OC, B] = the 1-D convolution of src[1] [L, C, B] with src[0] [K, C, OC].
void convolve(ggml_tensor* dst, int ith, int nth, void*) {
    const ggml_tensor* kernel = dst->src[0];
    const ggml_tensor* x = dst->src[1];
    const ConvolutionShape shape{x->ne[0], x->ne[1], x->ne[2], kernel->ne[0], kernel->ne[2]};
    convolutionProduct(static_cast<const float*>(x->data), static_cast<const float*>(kernel->data), static_cast<float*>(dst->data), shape, ith, nth);
}

void fillPatches(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const auto& p = *static_cast<const GraphContext::PatchShape*>(userdata);
    const ggml_tensor* x = dst->src[0];
    const int64_t iw = x->ne[0], ih = x->ne[1], channels = x->ne[2];
    const int64_t ow = dst->ne[1], oh = dst->ne[2];
    const int64_t row = dst->ne[0];
    const int64_t positions = ow * oh * dst->ne[3];
    const int64_t first = positions * ith / nth, last = positions * (ith + 1) / nth;
    float* out = static_cast<float*>(dst->data);
    if (convolutionPatches({static_cast<const float*>(x->data), iw, ih, channels, p.kw, p.kh, p.strideW, p.strideH, p.padW, p.padH, p.firstRow, ow, oh, out},
                           first, last)) {
        return;
    }
    for (int64_t at = first; at < last; ++at) {
        const int64_t w = at % ow, h = p.firstRow + (at / ow) % oh, n = at / (ow * oh);
        const float* image = static_cast<const float*>(x->data) + n * channels * ih * iw;
        float* d = out + at * row;
        for (int64_t c = 0; c < channels; ++c) {
            for (int kh = 0; kh < p.kh; ++kh) {
                const int64_t y = h * p.strideH + kh - p.padH;
                const float* line = image + (c * ih + y) * iw;
                const int64_t x0 = w * p.strideW - p.padW;
                if (y < 0 || y >= ih) {
                    std::fill(d, d + p.kw, 0.0f);
                } else if (x0 >= 0 && x0 + p.kw <= iw) {
                    std::copy(line + x0, line + x0 + p.kw, d);
                } else {
                    for (int kw = 0; kw < p.kw; ++kw) d[kw] = (x0 + kw < 0 || x0 + kw >= iw) ? 0.0f : line[x0 + kw];
                }
                d += p.kw;
            }
        }
    }
}

// Bᵀ·v of the transform F(4×4, 3×3) for the six values v(0) .. v(5), handed to out(i, value).
template <class In, class Out>
inline void inputTransform(const In& v, Out&& out) {
    const float d0 = v(0), d1 = v(1), d2 = v(2), d3 = v(3), d4 = v(4), d5 = v(5);
    out(0, 4.0f * d0 - 5.0f * d2 + d4);
    out(1, d4 + d3 - 4.0f * (d1 + d2));
    out(2, d4 - d3 + 4.0f * (d1 - d2));
    out(3, d4 - d2 + 2.0f * (d3 - d1));
    out(4, d4 - d2 - 2.0f * (d3 - d1));
    out(5, 4.0f * d1 - 5.0f * d3 + d5);
}

// Aᵀ·m: six values to four outputs.
template <class In, class Out>
inline void outputTransform(const In& m, Out&& out) {
    const float m0 = m(0), m5 = m(5);
    const float sum12 = m(1) + m(2), diff12 = m(1) - m(2), sum34 = m(3) + m(4), diff34 = m(3) - m(4);
    out(0, m0 + sum12 + sum34);
    out(1, diff12 + 2.0f * diff34);
    out(2, sum12 + 4.0f * sum34);
    out(3, diff12 + 8.0f * diff34 + m5);
}

// dst [C, tiles, 36]: for every 6×6 input tile d (rows along H) of each channel, Bᵀ·d·B.
void fillTiles(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const auto& p = *static_cast<const GraphContext::TileShape*>(userdata);
    const ggml_tensor* x = dst->src[0];
    const int64_t iw = x->ne[0], ih = x->ne[1], channels = x->ne[2];
    const int64_t tilesWide = (p.width + 3) / 4;
    const int64_t tiles = dst->ne[1], used = tilesWide * p.tileRows;
    const int64_t plane = tiles * channels;  // values between two of the 36 transform entries
    const float* image = static_cast<const float*>(x->data);
    float* out = static_cast<float*>(dst->data);
    const int64_t first = tiles * ith / nth, last = tiles * (ith + 1) / nth;
    if (winogradInputTiles({image, iw, ih, channels, tilesWide, p.firstTileRow, used, tiles, out}, first, last)) return;
    for (int64_t t = first; t < last; ++t) {
        float* o = out + t * channels;
        if (t >= used) {  // padding to a multiple of 4 tiles
            for (int k = 0; k < 36; ++k) std::fill(o + k * plane, o + k * plane + channels, 0.0f);
            continue;
        }
        const int64_t x0 = 4 * (t % tilesWide) - 1, y0 = 4 * (p.firstTileRow + t / tilesWide) - 1;
        const bool inside = x0 >= 0 && y0 >= 0 && x0 + 6 <= iw && y0 + 6 <= ih;
        // Sixteen channels at a time go through a small buffer, so that each of the 36 entries
        // is written a whole cache line at once rather than a value at a time into 36 places.
        float block[36][16];
        for (int64_t c = 0; c < channels; ++c) {
            const int64_t lane = c % 16;
            const float* src = image + c * ih * iw;
            float d[6][6];
            if (inside) {
                for (int r = 0; r < 6; ++r) std::copy(src + (y0 + r) * iw + x0, src + (y0 + r) * iw + x0 + 6, d[r]);
            } else {
                for (int r = 0; r < 6; ++r) {
                    const int64_t y = y0 + r;
                    for (int q = 0; q < 6; ++q) {
                        const int64_t col = x0 + q;
                        d[r][q] = (y >= 0 && y < ih && col >= 0 && col < iw) ? src[y * iw + col] : 0.0f;
                    }
                }
            }
            float m[6][6];  // Bᵀ·d
            for (int q = 0; q < 6; ++q) inputTransform([&](int i) { return d[i][q]; }, [&](int i, float v) { m[i][q] = v; });
            for (int r = 0; r < 6; ++r) {  // ·B
                inputTransform([&](int i) { return m[r][i]; }, [&](int i, float v) { block[r * 6 + i][lane] = v; });
            }
            if (lane == 15 || c + 1 == channels) {
                const int64_t base = c - lane;
                for (int k = 0; k < 36; ++k) std::copy(block[k], block[k] + lane + 1, o + k * plane + base);
            }
        }
    }
}

// dst [W, rows, OC, 1] from the products [tiles, OC, 36]: Aᵀ·M·A for every tile and output
// channel, plus the bias (src[1], when given). Each output channel reads its 36 rows of products
// and writes its rows of output front to back.
void fillFromTiles(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const auto& p = *static_cast<const GraphContext::TileShape*>(userdata);
    const ggml_tensor* products = dst->src[0];
    const ggml_tensor* bias = dst->src[1];
    const int64_t tiles = products->ne[0], channels = products->ne[1];
    const int64_t plane = tiles * channels;
    const int64_t width = dst->ne[0], rows = dst->ne[1];
    const int64_t tilesWide = (p.width + 3) / 4;
    const float* in = static_cast<const float*>(products->data);
    const float* b = bias ? static_cast<const float*>(bias->data) : nullptr;
    float* out = static_cast<float*>(dst->data);
    if (winogradOutputTiles({in, b, tiles, channels, tilesWide, p.tileRows, width, rows, out}, ith, nth)) return;
    for (int64_t c = ith; c < channels; c += nth) {
        const float offset = b ? b[c] : 0.0f;
        const float* m = in + c * tiles;
        for (int64_t ty = 0; ty < p.tileRows; ++ty) {
            const int64_t y0 = 4 * ty;
            for (int64_t tx = 0; tx < tilesWide; ++tx) {
                const int64_t t = ty * tilesWide + tx;
                float a[4][6];  // Aᵀ·M
                for (int q = 0; q < 6; ++q) {
                    outputTransform([&](int i) { return m[(i * 6 + q) * plane + t]; }, [&](int i, float v) { a[i][q] = v; });
                }
                const int64_t x0 = 4 * tx;
                for (int r = 0; r < 4 && y0 + r < rows; ++r) {  // ·A
                    float* line = out + (c * rows + y0 + r) * width + x0;
                    if (x0 + 4 <= width) {
                        outputTransform([&](int i) { return a[r][i]; }, [&](int i, float v) { line[i] = v + offset; });
                    } else {
                        float y[4];
                        outputTransform([&](int i) { return a[r][i]; }, [&](int i, float v) { y[i] = v + offset; });
                        for (int i = 0; x0 + i < width; ++i) line[i] = y[i];
                    }
                }
            }
        }
    }
}

}  // namespace

std::vector<float> winogradKernel(const std::vector<float>& weights, int outputs, int inputs) {
    static constexpr double G[6][3] = {{1.0 / 4, 0, 0},
                                       {-1.0 / 6, -1.0 / 6, -1.0 / 6},
                                       {-1.0 / 6, 1.0 / 6, -1.0 / 6},
                                       {1.0 / 24, 1.0 / 12, 1.0 / 6},
                                       {1.0 / 24, -1.0 / 12, 1.0 / 6},
                                       {0, 0, 1}};
    const size_t plane = static_cast<size_t>(outputs) * inputs;
    std::vector<float> out(36 * plane);
    for (int o = 0; o < outputs; ++o) {
        for (int c = 0; c < inputs; ++c) {
            const float* g = weights.data() + (static_cast<size_t>(o) * inputs + c) * 9;
            double left[6][3];  // G·g
            for (int i = 0; i < 6; ++i) {
                for (int b = 0; b < 3; ++b) left[i][b] = G[i][0] * g[b] + G[i][1] * g[3 + b] + G[i][2] * g[6 + b];
            }
            for (int i = 0; i < 6; ++i) {
                for (int j = 0; j < 6; ++j) {
                    const double sum = left[i][0] * G[j][0] + left[i][1] * G[j][1] + left[i][2] * G[j][2];
                    out[(i * 6 + j) * plane + static_cast<size_t>(o) * inputs + c] = static_cast<float>(sum);
                }
            }
        }
    }
    return out;
}

platform::Expected<std::unique_ptr<GgmlRuntime>> GgmlRuntime::create(int threads) {
    platform::ggml::loadBackends();
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    if (!device) return platform::fail(QStringLiteral("ggml has no CPU backend"));
    auto setThreads = reinterpret_cast<ggml_backend_set_n_threads_t>(
        ggml_backend_reg_get_proc_address(ggml_backend_dev_backend_reg(device), "ggml_backend_set_n_threads"));
    auto make = [device, setThreads](int n) -> std::optional<Backend> {
        Backend b;
        b.backend = ggml_backend_dev_init(device, nullptr);
        if (!b.backend) return std::nullopt;
        if (setThreads) setThreads(b.backend, n);
        b.allocator = ggml_gallocr_new(ggml_backend_get_default_buffer_type(b.backend));
        if (!b.allocator) {
            ggml_backend_free(b.backend);
            return std::nullopt;
        }
        return b;
    };
    std::unique_ptr<GgmlRuntime> rt(new GgmlRuntime());
    rt->m_threads = threads < 1 ? 1 : threads;
    auto shared = make(rt->m_threads);
    if (!shared) return platform::fail(QStringLiteral("the ggml CPU backend could not be started"));
    rt->m_shared = *shared;
    for (int i = 0; i < rt->m_threads; ++i) {
        auto worker = make(1);
        if (!worker) return platform::fail(QStringLiteral("the ggml CPU backend could not be started"));
        rt->m_workers.push_back(*worker);
    }
    return rt;
}

GgmlRuntime::~GgmlRuntime() {
    m_workers.push_back(m_shared);
    for (Backend& b : m_workers) {
        if (b.allocator) ggml_gallocr_free(b.allocator);
        if (b.backend) ggml_backend_free(b.backend);
    }
}

platform::Status GgmlRuntime::run(Backend& b, ggml_cgraph* graph, const std::function<void()>& setInputs) {
    if (!ggml_gallocr_alloc_graph(b.allocator, graph)) return platform::fail(QStringLiteral("not enough memory for the speaker networks"));
    if (setInputs) setInputs();
    if (ggml_backend_graph_compute(b.backend, graph) != GGML_STATUS_SUCCESS) {
        return platform::fail(QStringLiteral("the speaker network computation failed"));
    }
    return {};
}

platform::Status GgmlRuntime::compute(ggml_cgraph* graph, const std::function<void()>& setInputs) { return run(m_shared, graph, setInputs); }

platform::Status GgmlRuntime::computeOn(int worker, ggml_cgraph* graph, const std::function<void()>& setInputs) {
    return run(m_workers[static_cast<size_t>(worker)], graph, setInputs);
}

platform::Status GgmlRuntime::forEachOnWorkers(int count, const std::function<platform::Status(int worker, int job)>& job) {
    std::atomic<int> next{0};
    std::mutex failure;
    std::optional<platform::Error> error;
    auto work = [&](int worker) {
        for (int j = next++; j < count; j = next++) {
            platform::Status done = job(worker, j);
            if (!done) {
                std::lock_guard lock(failure);
                if (!error) error = done.error();
                next = count;
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int w = 1; w < std::min(workers(), count); ++w) helpers.emplace_back(work, w);
    work(0);
    for (std::thread& t : helpers) t.join();
    if (error) return *error;
    return {};
}

TensorBuffer::TensorBuffer(size_t maxTensors) {
    ggml_init_params params{ggml_tensor_overhead() * maxTensors + 1024, nullptr, true};
    m_context = ggml_init(params);
}

TensorBuffer::~TensorBuffer() {
    if (m_buffer) ggml_backend_buffer_free(m_buffer);
    if (m_context) ggml_free(m_context);
}

bool TensorBuffer::allocate(ggml_backend_t backend) {
    m_buffer = ggml_backend_alloc_ctx_tensors(m_context, backend);
    return m_buffer != nullptr;
}

ggml_tensor* TensorBuffer::tensor(std::initializer_list<int64_t> ne) { return newTensor(m_context, ne, GGML_TYPE_F32); }

ggml_tensor* TensorBuffer::constant(std::initializer_list<int64_t> ne, std::vector<float> values) {
    ggml_tensor* t = tensor(ne);
    m_pending.emplace_back(t, std::move(values));
    return t;
}

bool TensorBuffer::upload(ggml_backend_t backend) {
    if (!allocate(backend)) return false;
    for (auto& [t, values] : m_pending) {
        if (values.size() != static_cast<size_t>(ggml_nelements(t))) return false;
        ggml_backend_tensor_set(t, values.data(), 0, ggml_nbytes(t));
    }
    m_pending.clear();
    m_pending.shrink_to_fit();
    return true;
}

GraphContext::GraphContext(size_t maxNodes) {
    // Views and reshapes are tensors too: room for about twice the nodes.
    ggml_init_params params{ggml_tensor_overhead() * maxNodes * 2 + ggml_graph_overhead_custom(maxNodes, false), nullptr, true};
    m_context = ggml_init(params);
    m_graph = ggml_new_graph_custom(m_context, maxNodes, false);
}

GraphContext::~GraphContext() {
    if (m_context) ggml_free(m_context);
}

ggml_tensor* GraphContext::input(std::initializer_list<int64_t> ne, ggml_type type) {
    ggml_tensor* t = newTensor(m_context, ne, type);
    ggml_set_input(t);
    return t;
}

ggml_tensor* GraphContext::product(ggml_tensor* a, ggml_tensor* b) {
    // Rows of contiguous floats, anywhere: strides that are whole floats, rows that may overlap.
    auto rows = [](const ggml_tensor* t) {
        return t->type == GGML_TYPE_F32 && t->nb[0] == sizeof(float) && t->nb[1] % sizeof(float) == 0 && t->nb[2] % sizeof(float) == 0 &&
               t->nb[3] % sizeof(float) == 0 && t->nb[1] > 0 && t->nb[2] > 0 && t->nb[3] > 0;
    };
    const bool fits = rows(a) && rows(b) && a->ne[0] == b->ne[0] && b->ne[2] % a->ne[2] == 0 && b->ne[3] % a->ne[3] == 0;
    if (!fits) return ggml_mul_mat(m_context, a, b);
    ggml_tensor* args[] = {a, b};
    return ggml_custom_4d(m_context, GGML_TYPE_F32, a->ne[1], b->ne[1], b->ne[2], b->ne[3], args, 2, multiply, GGML_N_TASKS_MAX, nullptr);
}

ggml_tensor* GraphContext::windowProduct(ggml_tensor* a, ggml_tensor* signal, int64_t step) {
    m_steps.push_back(step);
    const int64_t windows = (ggml_nelements(signal) - a->ne[0]) / step + 1;
    ggml_tensor* args[] = {a, signal};
    return ggml_custom_4d(m_context, GGML_TYPE_F32, a->ne[1], windows, 1, 1, args, 2, multiplyWindows, GGML_N_TASKS_MAX, &m_steps.back());
}

ggml_tensor* GraphContext::convolution1d(ggml_tensor* kernel, ggml_tensor* x) {
    if (!ggml_is_contiguous(kernel)) kernel = ggml_cont(m_context, kernel);
    if (!ggml_is_contiguous(x)) x = ggml_cont(m_context, x);
    ggml_tensor* args[] = {kernel, x};
    return ggml_custom_4d(m_context, GGML_TYPE_F32, x->ne[0] - kernel->ne[0] + 1, kernel->ne[2], x->ne[2], 1, args, 2, convolve, GGML_N_TASKS_MAX, nullptr);
}

ggml_tensor* GraphContext::patches(ggml_tensor* x, int kw, int kh, int strideW, int strideH, int padW, int padH, int firstRow, int rows) {
    m_shapes.push_back(PatchShape{kw, kh, strideW, strideH, padW, padH, firstRow});
    const int64_t ow = (x->ne[0] + 2 * padW - kw) / strideW + 1;
    const int64_t oh = rows >= 0 ? rows : (x->ne[1] + 2 * padH - kh) / strideH + 1 - firstRow;
    ggml_tensor* args[] = {x};
    return ggml_custom_4d(m_context, GGML_TYPE_F32, x->ne[2] * kh * kw, ow, oh, x->ne[3], args, 1, fillPatches, GGML_N_TASKS_MAX, &m_shapes.back());
}

ggml_tensor* GraphContext::winogradTiles(ggml_tensor* x, int firstTileRow, int tileRows) {
    m_tiles.push_back(TileShape{static_cast<int>(x->ne[0]), static_cast<int>(x->ne[1]), firstTileRow, tileRows});
    // A multiple of 4, so that the product with the kernel runs with the tiles as rows.
    const int64_t tiles = ((x->ne[0] + 3) / 4 * tileRows + 3) / 4 * 4;
    ggml_tensor* args[] = {x};
    return ggml_custom_4d(m_context, GGML_TYPE_F32, x->ne[2], tiles, 36, 1, args, 1, fillTiles, GGML_N_TASKS_MAX, &m_tiles.back());
}

ggml_tensor* GraphContext::winogradOutput(ggml_tensor* products, ggml_tensor* bias, int width, int height, int firstTileRow, int tileRows) {
    m_tiles.push_back(TileShape{width, height, firstTileRow, tileRows});
    const int64_t rows = std::min(height, 4 * (firstTileRow + tileRows)) - 4 * firstTileRow;
    ggml_tensor* args[] = {products, bias};
    return ggml_custom_4d(m_context, GGML_TYPE_F32, width, rows, products->ne[1], 1, args, bias ? 2 : 1, fillFromTiles, GGML_N_TASKS_MAX,
                          &m_tiles.back());
}

}  // namespace speakers::engine
