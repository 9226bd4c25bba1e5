#include "transcription/catalogue.h"

#include "platform/coding.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

using records::TranscriptionModelOption;

namespace transcription {

namespace {

// ASCII-only lower-casing: the id rules must not change with the user's locale.
QString asciiLower(const QString& s) {
    QString out = s;
    for (QChar& c : out) {
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
    }
    return out;
}

const QString& unknownFolderName() {
    static const QString name = QStringLiteral("unknown-model");
    return name;
}

}  // namespace

QString canonicalModelID(const QString& id) {
    if (id == QLatin1String(kParakeetGerman)) return id;
    if (id == QLatin1String(kParakeetMultilingual)) return id;
    const QString folded = asciiLower(id);
    if (folded.contains(QLatin1String("parakeet"))) return QString::fromLatin1(kParakeetMultilingual);
    if (folded.contains(QLatin1String("turbo"))) return QString::fromLatin1(kWhisperLargeV3Turbo);
    if (folded.contains(QLatin1String("whisper"))) return QString::fromLatin1(kWhisperLargeV3);
    if (folded.contains(QLatin1String("large-v3"))) return QString::fromLatin1(kWhisperLargeV3);
    return id;
}

bool isWhisperModel(const QString& id) {
    return id == QLatin1String(kWhisperLargeV3) || id == QLatin1String(kWhisperLargeV3Turbo);
}

bool isParakeetModel(const QString& id) {
    return id == QLatin1String(kParakeetMultilingual) || id == QLatin1String(kParakeetGerman);
}

QList<TranscriptionModelOption> catalogueOptions() {
    return {
        TranscriptionModelOption{QString::fromLatin1(kWhisperLargeV3), QStringLiteral("Whisper Large v3"),
                                    QStringLiteral("corvanel"), {}},
        TranscriptionModelOption{QString::fromLatin1(kWhisperLargeV3Turbo), QStringLiteral("Whisper Large v3 Turbo"),
                                    QStringLiteral("corvanel"), {}},
        TranscriptionModelOption{QString::fromLatin1(kParakeetMultilingual),
                                    QStringLiteral("Parakeet v3 · Mehrsprachig (Ripplevox/ggml)"), QStringLiteral("ripplevox"), {}},
        TranscriptionModelOption{QString::fromLatin1(kParakeetGerman),
                                    QStringLiteral("Parakeet v3 · Deutsch (Primeline-Fine-Tune)"), QStringLiteral("ripplevox"), {}},
    };
}

QCoro::Task<QList<TranscriptionModelOption>> modelOptions() { co_return catalogueOptions(); }

QString modelsFolder() { return platform::paths::appDataFolder() + QStringLiteral("/Models"); }

QString modelFolder(const QString& modelID) {
    const QString id = canonicalModelID(modelID);
    const QString root = modelsFolder();
    if (id == QLatin1String(kWhisperLargeV3)) return root + QStringLiteral("/openai_whisper-large-v3-v20240930");
    if (id == QLatin1String(kWhisperLargeV3Turbo)) return root + QStringLiteral("/openai_whisper-large-v3-v20240930_turbo");
    if (id == QLatin1String(kParakeetMultilingual)) return root + QStringLiteral("/ripple-parakeet-v3-multilingual/parakeet-tdt-0.6b-v3");
    if (id == QLatin1String(kParakeetGerman)) return root + QStringLiteral("/ripple-parakeet-v3-german/parakeet-tdt-0.6b-v3");
    return root + QLatin1Char('/') + unknownFolderName();
}

QStringList modelStorageFolders(const QString& modelID) {
    if (!knownModelIDs().contains(canonicalModelID(modelID))) return {};
    return {modelFolder(modelID)};
}

platform::Status prepareModelsFolder() {
    // The models folder keeps the default permissions; only its parent, the application data
    // folder, is private.
    const QString folder = modelsFolder();
    if (!QFileInfo(platform::paths::appDataFolder()).isDir()) {
        if (auto s = platform::paths::ensureAppDataFolder(); !s) return s;
    }
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        return platform::fail(QStringLiteral("Der Modellordner %1 konnte nicht angelegt werden.").arg(folder));
    }
    removeStaleStagingFolders();
    return {};
}

void removeStaleStagingFolders() {
    QDir dir(modelsFolder());
    if (!dir.exists()) return;
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-43200);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().startsWith(QLatin1String(kStagingPrefix))) continue;
        if (entry.isSymLink() || !entry.isDir()) continue;
        const QDateTime modified = entry.lastModified();
        if (!modified.isValid()) continue;
        if (modified.toUTC() < limit) removeItemQuietly(entry.absoluteFilePath());
    }
}

void removeItemQuietly(const QString& path) { (void)platform::files::removeTree(path); }

}  // namespace transcription

namespace transcription {

using transcription::ModelArtifact;

ModelSources ModelSources::builtIn() {
    ModelSources s;
    s.hubBaseURL = QUrl(QStringLiteral("https://huggingface.co/"));
    // The ggml conversions whisper.cpp loads, at the revision that added the Turbo model.
    s.whisperRepository = QStringLiteral("ggerganov/whisper.cpp");
    s.whisperRevision = QStringLiteral("98aa99a0a9db05ae2342309f5096248665f7cba3");
    s.whisperLargeV3Files = {ModelArtifact{QStringLiteral("ggml-large-v3.bin"),
                                           QStringLiteral("64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2"),
                                           3095033483LL}};
    s.whisperTurboFiles = {ModelArtifact{QStringLiteral("ggml-large-v3-turbo.bin"),
                                         QStringLiteral("1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"),
                                         1624555275LL}};
    s.parakeetMultilingual = ParakeetSource{QStringLiteral("ggml-org/parakeet-GGUF"),
                                            QStringLiteral("35156454d1a39de06863303dd209fd2bed6ee079"),
                                            {QStringLiteral("ggml-parakeet-tdt-0.6b-v3-q8_0.bin")}};
    // No conversion of the German fine-tune for this engine is published yet: without a pinned
    // revision its download stops with a clear message before any request.
    s.parakeetGerman = ParakeetSource{QStringLiteral("primeline/parakeet-primeline"), QString(),
                                      {QStringLiteral("ggml-parakeet-primeline-q8_0.bin")}};
    return s;
}

namespace {
struct SourcesState {
    QMutex mutex;
    std::optional<ModelSources> overridden;
};
SourcesState& sourcesState() {
    static SourcesState s;
    return s;
}
}  // namespace

ModelSources modelSources() {
    auto& state = sourcesState();
    QMutexLocker lock(&state.mutex);
    return state.overridden ? *state.overridden : ModelSources::builtIn();
}

void installModelSources(const ModelSources& sources) {
    auto& state = sourcesState();
    QMutexLocker lock(&state.mutex);
    state.overridden = sources;
}

void resetModelSources() {
    auto& state = sourcesState();
    QMutexLocker lock(&state.mutex);
    state.overridden.reset();
}

bool isAcceptedHubBase(const QUrl& base) {
    if (!base.isValid() || base.host().isEmpty()) return false;
    if (base.scheme() == QLatin1String("https")) return true;
    auto& state = sourcesState();
    bool testing;
    {
        QMutexLocker lock(&state.mutex);
        testing = state.overridden.has_value();
    }
    return testing && base.scheme() == QLatin1String("http") && base.host() == QLatin1String("127.0.0.1");
}

QList<ModelArtifact> whisperArtifacts(const QString& canonicalID) {
    if (canonicalID == QLatin1String(transcription::kWhisperLargeV3)) return modelSources().whisperLargeV3Files;
    if (canonicalID == QLatin1String(transcription::kWhisperLargeV3Turbo)) return modelSources().whisperTurboFiles;
    return {};
}

std::optional<qint64> downloadBytes(const QString& canonicalID) {
    const QList<ModelArtifact> files = whisperArtifacts(canonicalModelID(canonicalID));
    if (files.isEmpty()) return std::nullopt;
    qint64 total = 0;
    for (const auto& f : files) total += f.byteCount;
    return total;
}

QString whisperModelFile(const QString& canonicalID) {
    for (const auto& artifact : whisperArtifacts(canonicalID)) {
        if (artifact.path.endsWith(QLatin1String(".bin"))) return artifact.path;
    }
    return {};
}

ParakeetSource parakeetSource(const QString& canonicalID) {
    const ModelSources s = modelSources();
    return canonicalID == QLatin1String(transcription::kParakeetGerman) ? s.parakeetGerman : s.parakeetMultilingual;
}

std::optional<QString> unavailableModelMessage(const QString& canonicalID) {
    if (!isParakeetModel(canonicalID) || !parakeetSource(canonicalID).revision.isEmpty()) return std::nullopt;
    QString name = canonicalID;
    for (const auto& option : catalogueOptions()) {
        if (option.id == canonicalID) name = option.name;
    }
    return QStringLiteral("Das Modell „%1“ ist für diesen Computer noch nicht verfügbar.").arg(name);
}

}  // namespace transcription
