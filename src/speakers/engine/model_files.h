#pragma once
// The speaker engine's two model files: where they come from (public, ungated model hub
// repositories at pinned revisions, each file with its size and SHA-256), where they live, and
// their download.
//
// Layout in the models folder "Models" of the application data folder:
//   diarization-models/                       the engine's models folder
//     segmentation-3.0/onnx/model.onnx        the segmentation network
//     speaker-profiles-community1/voxceleb_resnet34_LM.onnx   the embedding network
// each model folder with the verification marker of the installed downloader, which goes through
// the speech models' staging, checks and swap, so a broken or cancelled download leaves an
// installed model untouched.

#include "platform/async.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QString>
#include <functional>

namespace speakers::engine {

struct SpeakerModelFile {
    QString folderName;  // inside the engine's models folder
    QString repository;
    QString revision;    // 40 hexadecimal digits
    QString path;        // in the repository and in the model folder
    qint64 byteCount = 0;
    QString sha256;
};

struct SpeakerModelSources {
    SpeakerModelFile segmentation;
    SpeakerModelFile embedding;
    static SpeakerModelSources builtIn();
};

// The sources in effect (thread-safe copy). Tests and the API harness install others that point
// at files of their own, until resetSpeakerModelSources.
SpeakerModelSources speakerModelSources();
void installSpeakerModelSources(const SpeakerModelSources& sources);
void resetSpeakerModelSources();

// "Models/diarization-models" in the application data folder.
QString speakerModelsFolder();
QString modelFolder(const SpeakerModelFile& file);
QString modelPath(const SpeakerModelFile& file);

// How a model file reaches its folder. The program installs the speech models' download at
// start-up (their model hub, staging folder, size and SHA-256 checks, marker and swap, one
// download per file at a time); the engine stands beside the speech models and reaches that
// machinery only through what is installed here. Without an installed downloader no file counts
// as installed and a download fails with `modelUnavailable`.
struct ModelFileDownloader {
    // Installed in modelFolder(file) and untouched (marker and sizes).
    std::function<bool(const SpeakerModelFile& file)> isInstalled;
    // Downloads and installs the file unless it is installed; progress is a fraction of its bytes.
    std::function<QCoro::Task<platform::Status>(SpeakerModelFile file, std::function<void(double)> onProgress,
                                                platform::CancellationToken cancel)>
        download;
};
// Thread-safe; an empty downloader removes the installed one.
void installModelFileDownloader(ModelFileDownloader downloader);

// Both models installed and untouched.
bool speakerModelsInstalled();

// Downloads whichever model is missing; progress is a fraction of both files' bytes. Main thread.
QCoro::Task<platform::Status> downloadSpeakerModels(std::function<void(double)> onProgress = {}, platform::CancellationToken cancel = {});

// Removes one model's folder (a file that failed to load), so the next download fetches it again.
void removeModel(const SpeakerModelFile& file);

}  // namespace speakers::engine
