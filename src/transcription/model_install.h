#pragma once
// Downloading a speech model from the model hub into a staging folder, proving every file, and
// swapping the finished folder in as the model; removing an installed model; the Parakeet file
// list read from the hub's listings.

#include "platform/async.h"
#include "platform/result.h"
#include "transcription/catalogue.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace transcription {

// A fraction from 0 to 1 of the model's total bytes.
using DownloadProgress = std::function<void(double)>;

// Downloads and installs the model unless it is verified already. At most one download per
// model runs at a time: a second request for the same model joins the running one (it sees its
// progress and gets its result); the download stops only when every caller has cancelled.
QCoro::Task<platform::Status> downloadModel(QString modelID, DownloadProgress onProgress = {},
                                            platform::CancellationToken cancel = {});
QCoro::Task<platform::Status> downloadWhisperModel(QString canonicalID, DownloadProgress onProgress = {},
                                                   platform::CancellationToken cancel = {});
QCoro::Task<platform::Status> downloadParakeetModel(QString modelID, DownloadProgress onProgress = {},
                                                  platform::CancellationToken cancel = {});

// The Parakeet model's files at its pinned revision, sorted by path.
QCoro::Task<platform::Expected<QList<ParakeetModelArtifact>>> fetchParakeetManifest(QString canonicalID,
                                                                                  platform::CancellationToken cancel = {});

// A model of other engines kept as files at a pinned revision of a model hub repository, each
// with its known size and SHA-256, installed as one folder. Downloads share everything with the
// speech models: the hub of `modelSources()`, the staging folder, the checks, the marker and
// the final swap, and one download per `key` at a time.
struct PinnedModelFile {
    QString path;  // in the repository and in the folder
    qint64 byteCount = 0;
    QString sha256;
};
struct PinnedModel {
    QString key;
    QString repository;
    QString revision;
    QList<PinnedModelFile> files;
    QString folder;
};
// The marker text: the key, "repository@revision" and one "path:bytes:sha256" line per file.
QString pinnedModelMarker(const PinnedModel& model);
bool isPinnedModelVerified(const PinnedModel& model);
QCoro::Task<platform::Status> downloadPinnedModel(PinnedModel model, DownloadProgress onProgress = {},
                                                  platform::CancellationToken cancel = {});

// Releases the model from the engines and removes its folder.
QCoro::Task<platform::Status> deleteModel(QString modelID);

// Whether a download of this canonical model id is running in this process.
bool isDownloadRunning(const QString& canonicalID);

}  // namespace transcription

namespace transcription {

// Wakes a waiting coroutine from a signal connection.
class Wakeup : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

}  // namespace transcription
