// Times the voice network's Winograd input and output transforms and its patch gathering on one
// thread, for the shapes of a 10-second block of each stage, at every vector level this processor
// has (the scalar level is the plain code), and prints milliseconds per call, best of the rounds.
// "stage 1b" is stage 1 four frames longer: its planes of tiles are not a multiple of 4 KiB apart.
//
// qbc-winograd-bench [ROUNDS]

#include "speakers/engine/ggml_runtime.h"
#include "speakers/engine/vector_level.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace speakers::engine;

namespace {

struct Shape {
    const char* name;
    int width, height, channels, outputs;
};

std::vector<float> randomValues(int64_t count) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(count));
    for (float& x : v) x = value(random);
    return v;
}

// Milliseconds of the fastest of `rounds` runs of the graph that `build` makes from its input.
template <class Build>
double timeNode(GgmlRuntime& runtime, std::initializer_list<int64_t> ne, int rounds, Build build) {
    int64_t count = 1;
    for (int64_t n : ne) count *= n;
    TensorBuffer input(2);
    ggml_tensor* x = input.constant(ne, randomValues(count));
    if (!input.upload(runtime.workerBackend(0))) std::exit(1);
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        GraphContext g(16);
        ggml_tensor* y = build(g, x);
        ggml_set_output(y);
        ggml_build_forward_expand(g.graph(), y);
        QElapsedTimer clock;
        clock.start();
        if (!runtime.computeOn(0, g.graph(), [] {})) std::exit(1);
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    auto runtime = GgmlRuntime::create(1);
    if (!runtime) return 1;
    const Shape shapes[] = {
        {"stem", 1000, 80, 8, 32}, {"stage 1", 1000, 80, 32, 32}, {"stage 1b", 1004, 80, 32, 32}, {"stage 2", 500, 40, 64, 64},
        {"stage 3", 250, 20, 128, 128}, {"stage 4", 125, 10, 256, 256},
    };
    const VectorLevel best = supportedVectorLevel();
    std::printf("%-8s %-7s %10s %10s %10s\n", "shape", "level", "tiles ms", "output ms", "patches ms");
    for (const Shape& s : shapes) {
        const int tileRows = (s.height + 3) / 4;
        const int64_t tiles = (int64_t{(s.width + 3) / 4} * tileRows + 3) / 4 * 4;
        for (int level = 0; level <= static_cast<int>(best); ++level) {
            limitVectorLevel(static_cast<VectorLevel>(level));
            const double in = timeNode(**runtime, {s.width, s.height, s.channels, 1}, rounds,
                                       [&](GraphContext& g, ggml_tensor* x) { return g.winogradTiles(x, 0, tileRows); });
            const double out = timeNode(**runtime, {tiles, s.outputs, 36}, rounds, [&](GraphContext& g, ggml_tensor* x) {
                return g.winogradOutput(x, nullptr, s.width, s.height, 0, tileRows);
            });
            // The stride-2 convolution that opens the next stage reads the same image.
            const double patches = timeNode(**runtime, {s.width, s.height, s.channels, 1}, rounds,
                                            [&](GraphContext& g, ggml_tensor* x) { return g.patches(x, 3, 3, 2, 2, 1, 1); });
            std::printf("%-8s %-7s %10.2f %10.2f %10.2f\n", s.name, vectorLevelName(vectorLevel()), in, out, patches);
        }
    }
    return 0;
}
