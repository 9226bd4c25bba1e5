// Diarizes a recording the way the application does, in pieces of 270 seconds with 20 seconds
// of margin on each side, read from the file one piece at a time, and prints the wall time and
// the number of turns. run_bench.sh measures the time and peak memory against whisper.cpp.
//
// qbc-speakers-bench MODEL_DIR SAMPLES.f32 [THREADS]
//   MODEL_DIR holds segmentation.onnx and embedding.onnx; SAMPLES.f32 is 16 kHz mono float32.

#include "speakers/engine/diarization_pipeline.h"
#include "speakers/engine/embedding_network.h"
#include "speakers/engine/ggml_runtime.h"
#include "speakers/engine/network_weights.h"
#include "speakers/engine/onnx_reader.h"
#include "speakers/engine/segmentation_network.h"
#include "speakers/engine/vector_level.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace speakers::engine;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL_DIR SAMPLES.f32 [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string models = argv[1];
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    auto segGraph = speakers::onnx::readModel(models + "/segmentation.onnx");
    auto embGraph = speakers::onnx::readModel(models + "/embedding.onnx");
    auto segWeights = segGraph ? bindSegmentation(*segGraph) : platform::Expected<SegmentationWeights>(segGraph.error());
    auto embWeights = embGraph ? bindEmbedding(*embGraph) : platform::Expected<EmbeddingWeights>(embGraph.error());
    if (!segWeights || !embWeights) {
        std::fprintf(stderr, "models: %s%s\n", qPrintable(segWeights.errorMessage()), qPrintable(embWeights.errorMessage()));
        return 1;
    }
    segGraph = platform::fail(QString());  // the graphs are no longer needed
    embGraph = platform::fail(QString());
    auto runtime = GgmlRuntime::create(threads);
    if (!runtime) return 1;
    auto seg = SegmentationNetwork::create(*segWeights, **runtime);
    auto emb = EmbeddingNetwork::create(*embWeights, **runtime);
    if (!seg || !emb) return 1;
    DiarizationPipeline pipeline(**seg, **emb, 1.0);

    std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
    if (!in) return 1;
    const int64_t total = static_cast<int64_t>(in.tellg()) / 4;
    const double duration = total / 16000.0;
    QElapsedTimer clock;
    clock.start();
    size_t turns = 0;
    // Progress passes 0.35 when a piece's segmentation is done; the time up to then is counted
    // as segmentation, the rest as voice vectors and clustering.
    double segmentationSeconds = 0;
    qint64 pieceStart = 0;
    bool segmented = false;
    auto onProgress = [&](double f) {
        if (!segmented && f >= 0.35) {
            segmented = true;
            segmentationSeconds += static_cast<double>(clock.nsecsElapsed() - pieceStart) / 1e9;
        }
    };
    const int chunks = std::max(1, static_cast<int>(std::ceil(duration / 270.0)));
    for (int i = 0; i < chunks && duration > 270.0 * i; ++i) {
        const double core = 270.0 * i, coreEnd = std::min(core + 270.0, duration);
        const int64_t first = static_cast<int64_t>(std::floor(std::max(core - 20.0, 0.0) * 16000));
        const int64_t end = std::min(total, static_cast<int64_t>(std::ceil(std::min(coreEnd + 20.0, duration) * 16000)));
        std::vector<float> piece(static_cast<size_t>(end - first));
        in.seekg(first * 4);
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size() * 4));
        pieceStart = clock.nsecsElapsed();
        segmented = false;
        auto result = pipeline.run(piece.data(), static_cast<int64_t>(piece.size()), onProgress, {});
        if (!result) {
            std::fprintf(stderr, "diarization failed: %s\n", qPrintable(result.errorMessage()));
            return 1;
        }
        turns += static_cast<size_t>(result->turns.size());
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::printf("seconds=%.3f segmentation=%.3f turns=%zu\n", seconds, segmentationSeconds, turns);
    std::printf("vectors=%s\n", vectorLevelName(vectorLevel()));
    return 0;
}
