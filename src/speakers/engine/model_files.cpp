#include "speakers/engine/model_files.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "speakers/engine/speaker_engine.h"

#include <QMutex>
#include <QMutexLocker>
#include <optional>

namespace speakers::engine {

namespace {

struct State {
    QMutex mutex;
    std::optional<SpeakerModelSources> overridden;
    ModelFileDownloader downloader;
};

State& state() {
    static State s;
    return s;
}

ModelFileDownloader downloader() {
    QMutexLocker lock(&state().mutex);
    return state().downloader;
}

bool isInstalled(const ModelFileDownloader& d, const SpeakerModelFile& file) { return d.isInstalled && d.isInstalled(file); }

}  // namespace

SpeakerModelSources SpeakerModelSources::builtIn() {
    SpeakerModelSources s;
    // pyannote segmentation-3.0 as exported to ONNX by the ONNX community (MIT licence).
    s.segmentation = SpeakerModelFile{QStringLiteral("segmentation-3.0"),
                                      QStringLiteral("onnx-community/pyannote-segmentation-3.0"),
                                      QStringLiteral("733a93b6473d019a773298e08cefa686894b1854"),
                                      QStringLiteral("onnx/model.onnx"),
                                      5986908,
                                      QStringLiteral("057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25")};
    // WeSpeaker's own ONNX export of its VoxCeleb ResNet34-LM (CC BY 4.0).
    s.embedding = SpeakerModelFile{QStringLiteral("speaker-profiles-community1"),
                                   QStringLiteral("Wespeaker/wespeaker-voxceleb-resnet34-LM"),
                                   QStringLiteral("f0c48c298fd835726c27956a5d617bad7115627e"),
                                   QStringLiteral("voxceleb_resnet34_LM.onnx"),
                                   26530309,
                                   QStringLiteral("7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068")};
    return s;
}

SpeakerModelSources speakerModelSources() {
    QMutexLocker lock(&state().mutex);
    return state().overridden.value_or(SpeakerModelSources::builtIn());
}

void installSpeakerModelSources(const SpeakerModelSources& sources) {
    QMutexLocker lock(&state().mutex);
    state().overridden = sources;
}

void resetSpeakerModelSources() {
    QMutexLocker lock(&state().mutex);
    state().overridden.reset();
}

QString speakerModelsFolder() { return platform::paths::appDataFolder() + QStringLiteral("/Models/diarization-models"); }

QString modelFolder(const SpeakerModelFile& file) { return speakerModelsFolder() + QLatin1Char('/') + file.folderName; }

QString modelPath(const SpeakerModelFile& file) { return modelFolder(file) + QLatin1Char('/') + file.path; }

void installModelFileDownloader(ModelFileDownloader d) {
    QMutexLocker lock(&state().mutex);
    state().downloader = std::move(d);
}

bool speakerModelsInstalled() {
    const SpeakerModelSources s = speakerModelSources();
    const ModelFileDownloader d = downloader();
    return isInstalled(d, s.segmentation) && isInstalled(d, s.embedding);
}

QCoro::Task<platform::Status> downloadSpeakerModels(std::function<void(double)> onProgress, platform::CancellationToken cancel) {
    const SpeakerModelSources s = speakerModelSources();
    const ModelFileDownloader d = downloader();
    if (!d.download) co_return speakers::modelUnavailable();
    const double total = static_cast<double>(s.segmentation.byteCount + s.embedding.byteCount);
    const double firstShare = total > 0 ? static_cast<double>(s.segmentation.byteCount) / total : 0.5;
    std::function<void(double)> first = [onProgress, firstShare](double f) {
        if (onProgress) onProgress(f * firstShare);
    };
    std::function<void(double)> second = [onProgress, firstShare](double f) {
        if (onProgress) onProgress(firstShare + f * (1.0 - firstShare));
    };
    if (auto done = co_await d.download(s.segmentation, first, cancel); !done) co_return done;
    co_return co_await d.download(s.embedding, second, cancel);
}

void removeModel(const SpeakerModelFile& file) { (void)platform::files::removeTree(modelFolder(file)); }

}  // namespace speakers::engine
