#pragma once
// The four on-device speech models: their ids and canonical form, the entries shown to the user
// and the phone, the folders that belong to them and where their files come from. Their ids and
// the model choice new recordings start from are the records' (records/model_choice.h), named
// here too.

#include "platform/result.h"
#include "records/model_choice.h"
#include "records/transcription_models.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace transcription {

using records::models::kParakeetGerman;
using records::models::kParakeetMultilingual;
using records::models::kWhisperLargeV3;
using records::models::kWhisperLargeV3Turbo;

// The hidden file in a model folder that records where the model came from and its files' sizes.
inline constexpr const char* kVerificationMarker = ".quillbergcast-verified";
inline constexpr const char* kStagingPrefix = ".staging-";

// One file of a Whisper model, with its expected digest and size (built into the catalogue).
struct ModelArtifact {
    QString path;  // relative to the model folder (and to the repository at the pinned revision)
    QString sha256;
    qint64 byteCount = 0;
    bool operator==(const ModelArtifact&) const = default;
};

// One file of a Parakeet model as the model hub lists it.
struct ParakeetModelArtifact {
    QString path;
    qint64 byteCount = 0;
    std::optional<QString> sha256;  // files in the hub's large-file storage
    // For files kept in git itself: the blob id the listing names (SHA-1 of "blob <size>\0" and
    // the content), so such a file is checked by content and not by its size alone.
    std::optional<QString> gitBlobID;
    bool operator==(const ParakeetModelArtifact&) const = default;
};

// ---- Model ids ------------------------------------------------------------------------------

// Maps older and partial ids to one of the four; any other id is returned unchanged. Letter case
// is compared with ASCII folding only, so the user's locale never changes the answer.
QString canonicalModelID(const QString& id);
using records::models::knownModelIDs;
bool isWhisperModel(const QString& canonicalID);
bool isParakeetModel(const QString& canonicalID);

// The four entries in catalogue order.
QList<records::TranscriptionModelOption> catalogueOptions();
QCoro::Task<QList<records::TranscriptionModelOption>> modelOptions();

// ---- Folders --------------------------------------------------------------------------------

// "Models" in the application data folder.
QString modelsFolder();
// The folder an engine loads the model from (Parakeet: the inner "parakeet-tdt-0.6b-v3");
// "unknown-model" for an id outside the catalogue. Pure path arithmetic.
QString modelFolder(const QString& modelID);
// The model folder for a catalogue id, nothing for any other id.
QStringList modelStorageFolders(const QString& modelID);
// Creates the models folder (and missing parents), then removes stale staging folders.
platform::Status prepareModelsFolder();
// Removes staging folders older than 12 hours that a crash left behind; never fails.
void removeStaleStagingFolders();
// Removes a file or a folder tree; every failure is ignored.
void removeItemQuietly(const QString& path);

// ---- Default selection ----------------------------------------------------------------------

using records::models::defaultPrimaryModel;
using records::models::defaultTranscriptionModels;
using records::models::effectiveTranscriptionModels;
using records::models::kDefaultModelsKey;
using records::models::kDefaultPrimaryModelKey;
using records::models::resolvePrimaryModel;
using records::models::saveDefaultTranscriptionModels;

}  // namespace transcription

namespace transcription {

// Where a Parakeet model comes from: a model hub repository at a pinned revision and the files
// the engine needs from it (paths relative to the repository root and to the model folder).
struct ParakeetSource {
    QString repository;
    QString revision;  // 40 lower-case hexadecimal digits; empty when no conversion is published
    QStringList requiredFiles;
    // The file the engine loads.
    QString modelFile() const { return requiredFiles.value(0); }
};

// The catalogue's sources, fixed per build; tests and the API harness install others that point
// at a local hub of their own.
struct ModelSources {
    QUrl hubBaseURL;  // ends with "/"
    QString whisperRepository;
    QString whisperRevision;
    QList<transcription::ModelArtifact> whisperLargeV3Files;
    QList<transcription::ModelArtifact> whisperTurboFiles;
    ParakeetSource parakeetMultilingual;
    ParakeetSource parakeetGerman;

    static ModelSources builtIn();
};

// The sources in effect (thread-safe copy).
ModelSources modelSources();
// Replaces the built-in sources until resetModelSources; a plain-http hub on the loopback
// interface is then accepted.
void installModelSources(const ModelSources& sources);
void resetModelSources();

// The hub base URL is accepted when it uses https; an installed one may also be plain http on
// 127.0.0.1.
bool isAcceptedHubBase(const QUrl& base);

// The Whisper model's built-in file list (empty for other ids) and the file the engine loads.
QList<transcription::ModelArtifact> whisperArtifacts(const QString& canonicalID);
QString whisperModelFile(const QString& canonicalID);
// What a download of the model fetches, in bytes, where the catalogue knows it (the Whisper
// models' files are built in; a Parakeet model's sizes come with the hub's listing).
std::optional<qint64> downloadBytes(const QString& canonicalID);
// The Parakeet model's source (the multilingual one for any id but the German fine-tune).
ParakeetSource parakeetSource(const QString& canonicalID);
// For a catalogue model that has no build for this speech engine (a Parakeet source without a
// pinned revision), the German sentence that says so; its status, its download and every
// recording that selects it give this sentence. Nothing for every other model.
std::optional<QString> unavailableModelMessage(const QString& canonicalID);

}  // namespace transcription
