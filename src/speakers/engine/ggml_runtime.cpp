#include "speakers/engine/ggml_runtime.h"

#include "platform/ggml/backends.h"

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

void fillPatches(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const auto& p = *static_cast<const GraphContext::PatchShape*>(userdata);
    const ggml_tensor* x = dst->src[0];
    const int64_t iw = x->ne[0], ih = x->ne[1], channels = x->ne[2];
    const int64_t ow = dst->ne[1], oh = dst->ne[2];
    const int64_t row = dst->ne[0];
    const int64_t positions = ow * oh * dst->ne[3];
    const int64_t first = positions * ith / nth, last = positions * (ith + 1) / nth;
    float* out = static_cast<float*>(dst->data);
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

// dst [C, tiles, 16]: for every 4×4 input tile d (rows along H) of each channel, Bᵀ·d·B.
void fillTiles(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const auto& p = *static_cast<const GraphContext::TileShape*>(userdata);
    const ggml_tensor* x = dst->src[0];
    const int64_t iw = x->ne[0], ih = x->ne[1], channels = x->ne[2];
    const int64_t tilesWide = (p.width + 1) / 2;
    const int64_t tiles = dst->ne[1], used = tilesWide * p.tileRows;
    const int64_t plane = tiles * channels;  // values between two of the 16 transform entries
    const float* image = static_cast<const float*>(x->data);
    float* out = static_cast<float*>(dst->data);
    const int64_t first = tiles * ith / nth, last = tiles * (ith + 1) / nth;
    for (int64_t t = first; t < last; ++t) {
        float* o = out + t * channels;
        if (t >= used) {  // padding to a multiple of 4 tiles
            for (int k = 0; k < 16; ++k) std::fill(o + k * plane, o + k * plane + channels, 0.0f);
            continue;
        }
        const int64_t x0 = 2 * (t % tilesWide) - 1, y0 = 2 * (p.firstTileRow + t / tilesWide) - 1;
        const bool inside = x0 >= 0 && y0 >= 0 && x0 + 4 <= iw && y0 + 4 <= ih;
        for (int64_t c = 0; c < channels; ++c) {
            const float* src = image + c * ih * iw;
            float d[4][4];
            for (int r = 0; r < 4; ++r) {
                const int64_t y = y0 + r;
                for (int s = 0; s < 4; ++s) {
                    const int64_t col = x0 + s;
                    d[r][s] = (inside || (y >= 0 && y < ih && col >= 0 && col < iw)) ? src[y * iw + col] : 0.0f;
                }
            }
            float m[4][4];  // Bᵀ·d
            for (int s = 0; s < 4; ++s) {
                m[0][s] = d[0][s] - d[2][s];
                m[1][s] = d[1][s] + d[2][s];
                m[2][s] = d[2][s] - d[1][s];
                m[3][s] = d[1][s] - d[3][s];
            }
            for (int r = 0; r < 4; ++r) {  // ·B
                o[(r * 4 + 0) * plane + c] = m[r][0] - m[r][2];
                o[(r * 4 + 1) * plane + c] = m[r][1] + m[r][2];
                o[(r * 4 + 2) * plane + c] = m[r][2] - m[r][1];
                o[(r * 4 + 3) * plane + c] = m[r][1] - m[r][3];
            }
        }
    }
}

// dst [W, rows, OC, 1] from the products [tiles, OC, 16]: Aᵀ·M·A for every tile and output
// channel, plus the bias (src[1], when given). Each output channel reads its 16 rows of products
// and writes its rows of output front to back.
void fillFromTiles(ggml_tensor* dst, int ith, int nth, void* userdata) {
    const auto& p = *static_cast<const GraphContext::TileShape*>(userdata);
    const ggml_tensor* products = dst->src[0];
    const ggml_tensor* bias = dst->src[1];
    const int64_t tiles = products->ne[0], channels = products->ne[1];
    const int64_t plane = tiles * channels;
    const int64_t width = dst->ne[0], rows = dst->ne[1];
    const int64_t tilesWide = (p.width + 1) / 2;
    const float* in = static_cast<const float*>(products->data);
    const float* b = bias ? static_cast<const float*>(bias->data) : nullptr;
    float* out = static_cast<float*>(dst->data);
    for (int64_t c = ith; c < channels; c += nth) {
        const float offset = b ? b[c] : 0.0f;
        const float* m = in + c * tiles;
        for (int64_t ty = 0; ty < p.tileRows; ++ty) {
            float* line0 = out + (c * rows + 2 * ty) * width;
            float* line1 = 2 * ty + 1 < rows ? line0 + width : nullptr;
            for (int64_t tx = 0; tx < tilesWide; ++tx) {
                const int64_t t = ty * tilesWide + tx;
                float v[16];
                for (int k = 0; k < 16; ++k) v[k] = m[k * plane + t];
                float a[2][4];  // Aᵀ·M
                for (int s = 0; s < 4; ++s) {
                    a[0][s] = v[s] + v[4 + s] + v[8 + s];
                    a[1][s] = v[4 + s] - v[8 + s] - v[12 + s];
                }
                const int64_t x0 = 2 * tx;  // ·A
                line0[x0] = a[0][0] + a[0][1] + a[0][2] + offset;
                if (x0 + 1 < width) line0[x0 + 1] = a[0][1] - a[0][2] - a[0][3] + offset;
                if (line1) {
                    line1[x0] = a[1][0] + a[1][1] + a[1][2] + offset;
                    if (x0 + 1 < width) line1[x0 + 1] = a[1][1] - a[1][2] - a[1][3] + offset;
                }
            }
        }
    }
}

}  // namespace

std::vector<float> winogradKernel(const std::vector<float>& weights, int outputs, int inputs) {
    static constexpr double G[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
    const size_t plane = static_cast<size_t>(outputs) * inputs;
    std::vector<float> out(16 * plane);
    for (int o = 0; o < outputs; ++o) {
        for (int c = 0; c < inputs; ++c) {
            const float* g = weights.data() + (static_cast<size_t>(o) * inputs + c) * 9;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    double sum = 0;
                    for (int a = 0; a < 3; ++a) {
                        for (int b = 0; b < 3; ++b) sum += G[i][a] * g[a * 3 + b] * G[j][b];
                    }
                    out[(i * 4 + j) * plane + static_cast<size_t>(o) * inputs + c] = static_cast<float>(sum);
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
    const int64_t tiles = ((x->ne[0] + 1) / 2 * tileRows + 3) / 4 * 4;
    ggml_tensor* args[] = {x};
    return ggml_custom_4d(m_context, GGML_TYPE_F32, x->ne[2], tiles, 16, 1, args, 1, fillTiles, GGML_N_TASKS_MAX, &m_tiles.back());
}

ggml_tensor* GraphContext::winogradOutput(ggml_tensor* products, ggml_tensor* bias, int width, int height, int firstTileRow, int tileRows) {
    m_tiles.push_back(TileShape{width, height, firstTileRow, tileRows});
    const int64_t rows = std::min(height, 2 * (firstTileRow + tileRows)) - 2 * firstTileRow;
    ggml_tensor* args[] = {products, bias};
    return ggml_custom_4d(m_context, GGML_TYPE_F32, width, rows, products->ne[1], 1, args, bias ? 2 : 1, fillFromTiles, GGML_N_TASKS_MAX,
                          &m_tiles.back());
}

}  // namespace speakers::engine
