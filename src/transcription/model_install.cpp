/*
 * Fetches model files from a hub, checks them, installs each set in one step and deletes speech
 * models again. The Whisper, Parakeet and pinned-model functions skip a model that is already
 * verified, pack their file list and install step into a DownloadWork and pass it to joinDownload,
 * where callers with the same key share one run. The work ends in fetchAndInstall, which fills a
 * staging folder before it calls install. Parakeet models first go through fetchParakeetManifest,
 * because their sizes and digests come from the hub's listing. The state shared between calls is
 * the table behind runningDownloads().
 */
#include "transcription/model_install.h"

#include "platform/coding.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "transcription/model_download.h"
#include "transcription/parakeet_runtime.h"
#include "transcription/verification.h"
#include "transcription/whisper_runtime.h"

#include <QCoroSignal>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace transcription {

namespace {

using transcription::DownloadProgress;

// Takes a full commit hash in lower-case hex. A branch name such as "main" does not match, so an
// address cannot point at content that moves.
bool isPinnedRevision(const QString& revision) {
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{40}$"));
    return re.match(revision).hasMatch();
}

// Encodes each segment on its own so that the slashes between them survive. "a b/c#1.bin" becomes
// "a%20b/c%231.bin"; left as it is, the # would start a fragment and cut the path short.
QString encodedPath(const QString& path) {
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'))) parts.append(QString::fromLatin1(QUrl::toPercentEncoding(part)));
    return parts.join(QLatin1Char('/'));
}

// base + repository + "/resolve/" + revision + "/" + path, or nothing when it is no valid,
// acceptable address.
std::optional<QUrl> filePath(const QUrl& base, const QString& repository, const QString& revision, const QString& path) {
    if (!isAcceptedHubBase(base) || !isPinnedRevision(revision) || repository.isEmpty()) return std::nullopt;
    QString text = base.toString();
    // The base keeps its own path here, so the slash is added only when the base does not already
    // end in one.
    if (!text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
    text += repository + QStringLiteral("/resolve/") + revision + QLatin1Char('/') + encodedPath(path);
    // Strict mode makes a malformed address invalid instead of having Qt repair it into a
    // different one.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

std::optional<QUrl> listingURL(const QUrl& base, const QString& repository, const QString& revision,
                               const std::optional<QString>& directory) {
    if (!isAcceptedHubBase(base) || !isPinnedRevision(revision) || repository.isEmpty()) return std::nullopt;
    // Unlike filePath, this drops the path of the base: the listing interface is addressed from
    // the root of the host.
    QString text = base.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    text += QStringLiteral("/api/models/") + repository + QStringLiteral("/tree/") + revision;
    // With a directory the listing covers everything below it, subfolders included. Without one
    // the address names the top level only and carries no query.
    if (directory) text += QLatin1Char('/') + encodedPath(*directory) + QStringLiteral("?recursive=true&expand=true");
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// One file to fetch: where it goes and how it is checked.
struct PlannedFile {
    QString path;
    // Serves both as the size the file must have and as its weight in the overall progress.
    qint64 byteCount = 0;
    // Either digest may be absent. Both are handed to verifyFile, and a file with neither is never
    // taken from the model's folder.
    std::optional<QString> sha256;
    std::optional<QString> gitBlobID;
    // An empty address stands for one that could not be built; fetchAndInstall turns it into the
    // invalidURL message.
    QUrl source;
};

struct Messages {
    // The texts are passed in as functions so that fetchAndInstall can serve every kind of model
    // while each keeps its own wording.
    std::function<QString(const QString& path)> invalidURL;
    std::function<QString(const QString& path, int status)> loadFailure;
};

// Fetches every file into "<models>/.staging-<uuid>/prepared" and hands the prepared folder to
// `install`. The staging folder is removed on every path, so nothing of a failed or cancelled
// download stays behind and the installed model is untouched until the final swap.
// A file a person put into the model's folder by hand (a machine without a connection): when it
// is the planned file by size and digest it is linked into the prepared folder instead of being
// fetched. Only files with a digest qualify; the original stays where it was until the swap.
QCoro::Task<bool> takePlacedFile(QString placedFolder, PlannedFile file, QString destination, platform::CancellationToken cancel) {
    // False means only that the file has to be fetched. No problem with a placed file ends the
    // installation.
    if (placedFolder.isEmpty() || (!file.sha256 && !file.gitBlobID)) co_return false;
    const auto placed = platform::files::safeJoinRelative(placedFolder, file.path);
    if (!placed) co_return false;
    const QFileInfo info(*placed);
    // The cheap tests run first, so a file of the wrong length is ruled out without reading it for
    // a digest. Symbolic links do not qualify even when their target would match.
    if (!info.isFile() || info.isSymLink() || info.size() != file.byteCount) co_return false;
    const QString path = *placed;
    // The lambda holds copies of all it needs, so it does not depend on this frame while it runs
    // through runBlocking.
    auto check = [path, file, cancel] { return transcription::verifyFile(path, file.sha256, file.byteCount, file.path, cancel, file.gitBlobID); };
    const platform::Status verified = co_await platform::runBlocking(check);
    if (!verified) {
        qCWarning(lcTranscription, "A model file in the model folder does not match its checksum; it is downloaded: %s",
                  qUtf8Printable(verified.errorMessage()));
        co_return false;
    }
    // A second name for the same data: no copy of gigabytes, and nothing lost if the install fails.
    if (::link(QFile::encodeName(path).constData(), QFile::encodeName(destination).constData()) == 0) co_return true;
    // A hard link is impossible across file systems and on some file systems altogether, so the
    // data is copied then. If the copy fails as well, the result is false and the file is
    // downloaded.
    auto copy = [path, destination] { return QFile::copy(path, destination); };
    co_return co_await platform::runBlocking(copy);
}

// Works through the files one after another, and the first failure ends the whole run. install is
// called once at most, and only when every file lies in the prepared folder under its relative
// path.
QCoro::Task<platform::Status> fetchAndInstall(QList<PlannedFile> files, Messages messages,
                                              std::function<platform::Status(const QString& prepared)> install,
                                              DownloadProgress onProgress, platform::CancellationToken cancel,
                                              QString placedFolder = {}) {
    // The random part of the name gives each run its own folder, so two models being fetched at
    // the same time do not mix their files.
    const QString staging = transcription::modelsFolder() + QLatin1String(transcription::kStagingPrefix) +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString prepared = staging + QStringLiteral("/prepared");
    if (!QDir().mkpath(prepared)) {
        transcription::removeItemQuietly(staging);
        co_return platform::fail(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(prepared));
    }
    // Every failure after the folder exists must leave through this helper, since it is what
    // removes the staging folder before the error is returned.
    auto failWith = [&](platform::Error e) -> platform::Status {
        transcription::removeItemQuietly(staging);
        return e;
    };

    qint64 total = 0;
    for (const auto& f : files) total += f.byteCount;
    // Keeps the divisions below defined when the list is empty or all sizes are zero.
    if (total < 1) total = 1;
    qint64 done = 0;

    for (const PlannedFile& file : files) {
        if (cancel.isCancelled()) co_return failWith(platform::cancelled());
        // Tested before the model's folder is looked at, so a file placed there by hand still
        // needs a valid source address.
        if (!file.source.isValid()) co_return failWith(platform::commandFailed(messages.invalidURL(file.path)));
        // The path may come from the hub's listing. One that cannot be joined below the prepared
        // folder ends the run before anything is written for it.
        const auto destination = platform::files::safeJoinRelative(prepared, file.path);
        if (!destination) co_return failWith(platform::commandFailed(messages.invalidURL(file.path)));
        const QString parent = QFileInfo(*destination).absolutePath();
        if (!QDir().mkpath(parent)) {
            co_return failWith(platform::fail(QStringLiteral("Der Ordner %1 konnte nicht angelegt werden.").arg(parent)));
        }

        const qint64 size = file.byteCount;
        // A file taken over counts with its full size, so the progress jumps ahead by its share.
        if (co_await takePlacedFile(placedFolder, file, *destination, cancel)) {
            done += size;
            if (onProgress) onProgress(static_cast<double>(done) / static_cast<double>(total));
            continue;
        }
        const qint64 before = done;
        // Progress is measured over all files. With files of 300 and 100 bytes, 50 bytes of the
        // second give (300 + 50) / 400 = 0.875. The min keeps a server that sends more than
        // planned from pushing the value beyond this file's share.
        transcription::ModelDownloadDelegate delegate(staging, [&, before, size](qint64 written, qint64) {
            if (onProgress) onProgress(static_cast<double>(before + std::min(written, size)) / static_cast<double>(total));
        });
        auto fetched = co_await delegate.download(file.source, cancel);
        if (!fetched) co_return failWith(fetched.error());
        if (fetched->statusCode != 200) co_return failWith(platform::commandFailed(messages.loadFailure(file.path, fetched->statusCode)));

        const QString tmp = fetched->file;
        const auto sha = file.sha256;
        const auto blob = file.gitBlobID;
        const QString shownPath = file.path;
        // The check runs on the temporary file, before the move, so nothing reaches the prepared
        // folder without having passed verifyFile. The values are copied out of the loop variable
        // for the lambda.
        auto check = [tmp, sha, size, shownPath, cancel, blob] {
            return transcription::verifyFile(tmp, sha, size, shownPath, cancel, blob);
        };
        auto verified = co_await platform::runBlocking(check);
        if (!verified) co_return failWith(verified.error());
        if (auto moved = moveItem(tmp, *destination); !moved) co_return failWith(moved.error());
        done += size;
        if (onProgress) onProgress(static_cast<double>(done) / static_cast<double>(total));
    }

    // The last point at which a cancellation counts. install takes no token and runs to its end
    // once called.
    if (cancel.isCancelled()) co_return failWith(platform::cancelled());
    const platform::Status installed = install(prepared);
    // Must follow install, whose source folder lies inside the staging folder. It runs whether
    // install succeeded or not.
    transcription::removeItemQuietly(staging);
    co_return installed;
}

// ---- One download per model ------------------------------------------------------------------

struct SharedDownload {
    // Belongs to the run itself and not to one caller. A caller's own token only makes that caller
    // leave; joinDownload cancels this source when the last one has left.
    platform::CancellationSource source;
    // Progress callbacks by participant number. An empty callback is stored too, because the entry
    // also counts the caller as waiting.
    QMap<int, DownloadProgress> participants;
    int nextParticipant = 0;
    // Below zero until the first report, so a caller that joins early is not sent a made-up
    // fraction. A reported 0 is passed on.
    double lastProgress = -1;
    // Empty while the run goes on. It is set before finished fires, so a woken participant can
    // rely on finding it.
    std::optional<platform::Status> result;
    Wakeup finished;
};

// One table for the whole process, created on first use. No lock guards it, so downloads have to
// be started and joined on one thread.
QHash<QString, std::shared_ptr<SharedDownload>>& runningDownloads() {
    static QHash<QString, std::shared_ptr<SharedDownload>> downloads;
    return downloads;
}

using DownloadWork = std::function<QCoro::Task<platform::Status>(DownloadProgress, platform::CancellationToken)>;

// Runs detached from the caller that started it, so all parameters are taken by value and live in
// this frame. That matters most for work: a coroutine lambda reads its captures from the closure
// object, which must therefore outlive the whole run.
QCoro::Task<void> runShared(QString key, std::shared_ptr<SharedDownload> job, DownloadWork work) {
    // The callback holds the job weakly, so a copy of it kept somewhere does not keep the job
    // alive. Once the job is gone, a report does nothing.
    std::weak_ptr<SharedDownload> weak = job;
    DownloadProgress fanOut = [weak](double fraction) {
        auto j = weak.lock();
        if (!j) return;
        j->lastProgress = fraction;
        // The loop walks a copy, so a listener that causes somebody to join or leave does not
        // change the map being iterated.
        const auto listeners = j->participants;
        for (const auto& listener : listeners) {
            if (listener) listener(fraction);
        }
    };
    platform::Status status = co_await work(fanOut, job->source.token());
    // The order matters: the result is stored first, then the key is freed, then the participants
    // are woken. Whoever asks for the key after that starts a new run instead of joining a
    // finished one.
    job->result = status;
    if (runningDownloads().value(key) == job) runningDownloads().remove(key);
    Q_EMIT job->finished.fired();
}

// The first caller of a key creates the job and starts its work; later ones are added to it, and
// their own work is not used. All of them then wait for the end of the job or for their own
// cancellation, whichever comes first.
QCoro::Task<platform::Status> joinDownload(QString key, DownloadWork work, DownloadProgress onProgress,
                                           platform::CancellationToken cancel) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    std::shared_ptr<SharedDownload> job = runningDownloads().value(key);
    // Numbers are handed out upwards and not reused within a job, so a caller that leaves removes
    // its own entry and no other.
    const int me = job ? job->nextParticipant++ : 0;
    if (!job) {
        job = std::make_shared<SharedDownload>();
        job->nextParticipant = 1;
        job->participants.insert(me, onProgress);
        // Entry and participant must be in place before runShared is called. A QCoro task starts
        // at once and may even finish inside the call, and it would then have removed a key that
        // was inserted only afterwards, leaving a finished job in the table.
        runningDownloads().insert(key, job);
        runShared(key, job, std::move(work));  // runs on; its result reaches every participant
    } else {
        job->participants.insert(me, onProgress);
        // A late joiner gets the current state immediately instead of waiting for the next report.
        if (onProgress && job->lastProgress >= 0) onProgress(job->lastProgress);
    }

    // The result may be there already when the work ended without suspending. Waiting for finished
    // would then never end, since the signal has already fired.
    if (!job->result) {
        // Joins two signals into one that can be awaited. Being local, it takes its connections
        // with it when this block ends.
        Wakeup wake;
        QObject::connect(&job->finished, &Wakeup::fired, &wake, &Wakeup::fired);
        if (auto* n = cancel.notifier()) QObject::connect(n, &platform::CancellationNotifier::cancelled, &wake, &Wakeup::fired);
        // Asked again after connecting, because a signal sent before the connection existed would
        // not wake this caller.
        if (!job->result && !cancel.isCancelled()) co_await qCoro(&wake, &Wakeup::fired);
    }
    job->participants.remove(me);
    // A result takes precedence over a cancellation: if both are present, the caller gets the
    // outcome of the run.
    if (job->result) co_return *job->result;
    // This caller gave up; the download goes on for the others and stops when nobody waits.
    if (job->participants.isEmpty()) job->source.cancel();
    co_return platform::cancelled();
}

}  // namespace

}  // namespace transcription

namespace transcription {

// Looks up the key exactly as given. Speech models are entered under their id and pinned models
// under their key.
bool isDownloadRunning(const QString& canonicalID) { return transcription::runningDownloads().contains(canonicalID); }

// Maps the id to its canonical form, prepares the models folder and passes on to the function for
// that kind of model. The message for an unknown id shows it as the caller wrote it.
QCoro::Task<platform::Status> downloadModel(QString modelID, DownloadProgress onProgress, platform::CancellationToken cancel) {
    const QString id = canonicalModelID(modelID);
    if (auto prepared = prepareModelsFolder(); !prepared) co_return prepared;
    platform::Status status;
    if (isParakeetModel(id)) {
        status = co_await downloadParakeetModel(id, onProgress, cancel);
    } else if (isWhisperModel(id)) {
        status = co_await downloadWhisperModel(id, onProgress, cancel);
    } else {
        co_return platform::commandFailed(QStringLiteral("Unbekanntes lokales Transkriptionsmodell: ") + modelID);
    }
    if (!status) co_return status;
    // A caller that cancelled is told so even if the model was installed or found verified in the
    // meantime. The files stay in place.
    if (cancel.isCancelled()) co_return platform::cancelled();
    co_return status;
}

QCoro::Task<platform::Status> downloadWhisperModel(QString canonicalID, DownloadProgress onProgress, platform::CancellationToken cancel) {
    if (isModelVerified(canonicalID)) {
        if (onProgress) onProgress(1.0);
        co_return platform::Status{};
    }
    const QString id = canonicalModelID(canonicalID);
    // The work receives the job's own progress callback and token, not those of this caller,
    // because it may go on for others after this caller has left.
    transcription::DownloadWork work = [id](DownloadProgress progress, platform::CancellationToken token) -> QCoro::Task<platform::Status> {
        if (isModelVerified(id)) {
            if (progress) progress(1.0);
            co_return platform::Status{};
        }
        const transcription::ModelSources sources = transcription::modelSources();
        const QList<ModelArtifact> artifacts = transcription::whisperArtifacts(id);
        QList<transcription::PlannedFile> files;
        for (const auto& a : artifacts) {
            const auto url = transcription::filePath(sources.hubBaseURL, sources.whisperRepository, sources.whisperRevision, a.path);
            // An address that cannot be built does not stop the listing here. It becomes an empty
            // one, which fetchAndInstall rejects with the message for that file.
            files.append(transcription::PlannedFile{a.path, a.byteCount, a.sha256, std::nullopt, url.value_or(QUrl())});
        }
        transcription::Messages messages{
            [](const QString& path) -> QString { return QStringLiteral("Ungültige URL für Whisper-Modell-Datei ") + path + QLatin1Char('.'); },
            [](const QString& path, int) -> QString { return QStringLiteral("Whisper-Modell-Datei konnte nicht geladen werden: ") + path; }};
        std::function<platform::Status(const QString&)> install = [id, artifacts](const QString& prepared) {
            return installWhisperModel(prepared, id, artifacts);
        };
        // Passing the model's folder is what allows files placed there by hand to be used. The
        // other two kinds leave it out, so all their files are fetched.
        co_return co_await transcription::fetchAndInstall(files, messages, install, progress, token, modelFolder(id));
    };
    co_return co_await transcription::joinDownload(id, work, onProgress, cancel);
}

QCoro::Task<platform::Status> downloadParakeetModel(QString modelID, DownloadProgress onProgress, platform::CancellationToken cancel) {
    if (!isParakeetModel(modelID)) co_return platform::commandFailed(QStringLiteral("Unbekanntes Ripplevox-Modell: ") + modelID);
    // Comes before the verified check, so a model that is unavailable here fails even if its files
    // are already present.
    if (const auto unavailable = unavailableModelMessage(modelID)) co_return platform::commandFailed(*unavailable);
    if (isModelVerified(modelID)) {
        if (onProgress) onProgress(1.0);
        co_return platform::Status{};
    }
    const QString id = modelID;
    transcription::DownloadWork work = [id](DownloadProgress progress, platform::CancellationToken token) -> QCoro::Task<platform::Status> {
        if (isModelVerified(id)) {
            if (progress) progress(1.0);
            co_return platform::Status{};
        }
        // Awaited inside the shared work, so callers that join do not each request the listing.
        auto manifest = co_await fetchParakeetManifest(id, token);
        if (!manifest) co_return manifest.error();
        const transcription::ParakeetSource source = transcription::parakeetSource(id);
        const QUrl base = transcription::modelSources().hubBaseURL;
        QList<transcription::PlannedFile> files;
        for (const auto& a : *manifest) {
            const auto url = transcription::filePath(base, source.repository, source.revision, a.path);
            files.append(transcription::PlannedFile{a.path, a.byteCount, a.sha256, a.gitBlobID, url.value_or(QUrl())});
        }
        // Built from the same list that is downloaded, so the marker describes the files that were
        // actually checked.
        const QString marker = rippleManifestText(id, source, *manifest);
        transcription::Messages messages{
            [](const QString& path) -> QString { return QStringLiteral("Ungültige URL für Ripplevox-Datei ") + path + QLatin1Char('.'); },
            [](const QString& path, int status) -> QString {
                return QStringLiteral("Ripplevox-Datei konnte nicht geladen werden: ") + path + QStringLiteral(" (HTTP ") +
                       QString::number(status) + QStringLiteral(").");
            }};
        std::function<platform::Status(const QString&)> install = [id, marker](const QString& prepared) {
            return installStagedModel(prepared, id, marker);
        };
        auto installed = co_await transcription::fetchAndInstall(files, messages, install, progress, token);
        if (installed && progress) progress(1.0);
        co_return installed;
    };
    co_return co_await transcription::joinDownload(id, work, onProgress, cancel);
}

// One line for the key, one for repository@revision and one per file. A file a.bin of 10 bytes
// gives "a.bin:10:" followed by its digest. Installing and verifying both use this text, so
// changing its form or the order of the files changes the marker of an unchanged model.
QString pinnedModelMarker(const PinnedModel& model) {
    QStringList lines{model.key, model.repository + QLatin1Char('@') + model.revision};
    for (const auto& f : model.files) lines.append(f.path + QLatin1Char(':') + QString::number(f.byteCount) + QLatin1Char(':') + f.sha256);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool isPinnedModelVerified(const PinnedModel& model) {
    QList<FolderFile> files;
    for (const auto& f : model.files) files.append(FolderFile{f.path, f.byteCount});
    return isFolderVerified(model.folder, pinnedModelMarker(model), files);
}

QCoro::Task<platform::Status> downloadPinnedModel(PinnedModel model, DownloadProgress onProgress, platform::CancellationToken cancel) {
    // Checked before the models folder is prepared, so a model that is already there needs no work
    // on the disk beyond the check.
    if (isPinnedModelVerified(model)) {
        if (onProgress) onProgress(1.0);
        co_return platform::Status{};
    }
    if (auto prepared = prepareModelsFolder(); !prepared) co_return prepared;
    transcription::DownloadWork work = [model](DownloadProgress progress, platform::CancellationToken token) -> QCoro::Task<platform::Status> {
        if (isPinnedModelVerified(model)) {
            if (progress) progress(1.0);
            co_return platform::Status{};
        }
        const QUrl base = transcription::modelSources().hubBaseURL;
        QList<transcription::PlannedFile> files;
        for (const auto& f : model.files) {
            const auto url = transcription::filePath(base, model.repository, model.revision, f.path);
            files.append(transcription::PlannedFile{f.path, f.byteCount, f.sha256, std::nullopt, url.value_or(QUrl())});
        }
        transcription::Messages messages{
            [](const QString& path) -> QString { return QStringLiteral("Ungültige URL für Modelldatei ") + path + QLatin1Char('.'); },
            [](const QString& path, int status) -> QString {
                return QStringLiteral("Modelldatei konnte nicht geladen werden: ") + path + QStringLiteral(" (HTTP ") + QString::number(status) +
                       QStringLiteral(").");
            }};
        const QString marker = pinnedModelMarker(model);
        const QString folder = model.folder;
        std::function<platform::Status(const QString&)> install = [folder, marker](const QString& prepared) {
            return installStagedFolder(prepared, folder, marker);
        };
        co_return co_await transcription::fetchAndInstall(files, messages, install, progress, token);
    };
    // The key goes into the same table as the ids of the speech models. It must differ from all of
    // them, or the call would join the wrong download.
    co_return co_await transcription::joinDownload(model.key, work, onProgress, cancel);
}

// Builds the file list from the hub's listings at the pinned revision. Directories contribute
// every usable file below them, the top level only the required ones. Unusable entries are skipped
// one by one; whether something necessary is missing is decided at the end.
QCoro::Task<platform::Expected<QList<ParakeetModelArtifact>>> fetchParakeetManifest(QString canonicalID, platform::CancellationToken cancel) {
    const transcription::ParakeetSource source = transcription::parakeetSource(canonicalID);
    const QUrl base = transcription::modelSources().hubBaseURL;
    const QString invalidSource = QStringLiteral("Ungültige Ripplevox-Modellquelle.");

    // Directories the required files live in, in the order of the list; a model that is one
    // file at the top of the repository needs none of them.
    QStringList directories;
    for (const QString& required : source.requiredFiles) {
        const qsizetype slash = required.indexOf(QLatin1Char('/'));
        // The first segment is enough because the listing is recursive: "a/b/x.bin" and "a/y.bin"
        // both lead to a single request for "a".
        if (slash > 0 && !directories.contains(required.left(slash))) directories.append(required.left(slash));
    }

    // Three outcomes: an error when the body cannot be parsed, an empty optional when it is JSON
    // but not an array made up of objects, and otherwise the array. Callers turn the empty
    // optional into their own message.
    auto readListing = [](const QByteArray& body) -> platform::Expected<std::optional<QJsonArray>> {
        auto parsed = coding::parse(body);
        if (!parsed) return parsed.error();
        if (!parsed->isArray()) return std::optional<QJsonArray>{};
        const QJsonArray array = parsed->toArray();
        for (const auto& v : array) {
            if (!v.isObject()) return std::optional<QJsonArray>{};
        }
        return std::optional<QJsonArray>{array};
    };
    // For a file kept in Git LFS, the oid inside "lfs" is the SHA-256 of its content, which
    // verifyFile can compare directly.
    auto digestOf = [](const QJsonObject& o) -> std::optional<QString> {
        const QJsonValue lfs = o.value(QStringLiteral("lfs"));
        if (lfs.isObject() && lfs.toObject().value(QStringLiteral("oid")).isString()) {
            return lfs.toObject().value(QStringLiteral("oid")).toString();
        }
        return std::nullopt;
    };
    // A file outside LFS has no SHA-256 in the listing, but its oid is the Git blob id of its
    // content, so it can still be checked.
    auto blobOf = [](const QJsonObject& o) -> std::optional<QString> {
        if (o.value(QStringLiteral("lfs")).isObject()) return std::nullopt;  // "oid" is then the pointer's blob
        const QJsonValue oid = o.value(QStringLiteral("oid"));
        static const QRegularExpression sha1(QStringLiteral("^[0-9a-f]{40}$"));
        if (oid.isString() && sha1.match(oid.toString()).hasMatch()) return oid.toString();
        return std::nullopt;
    };
    auto sizeOf = [](const QJsonObject& o, qint64 maxBytes) -> std::optional<qint64> {
        const QJsonValue v = o.value(QStringLiteral("size"));
        if (!v.isDouble()) return std::nullopt;
        const double d = v.toDouble();
        // JSON numbers arrive as doubles, so the range and wholeness are tested before the cast:
        // 1024 passes, while 1024.5, 0 and anything above maxBytes give nothing.
        if (d != std::floor(d) || d < 1 || d > static_cast<double>(maxBytes)) return std::nullopt;
        return static_cast<qint64>(d);
    };
    auto safePath = [](const QString& path) {
        if (path.contains(QLatin1Char('\\')) || path.contains(QChar(0)) || path.startsWith(QLatin1Char('/'))) return false;
        return platform::files::safeJoinRelative(QStringLiteral("/"), path).has_value();
    };
    constexpr qint64 kMaxFile = 2999999999LL;

    QList<ParakeetModelArtifact> entries;
    for (const QString& directory : directories) {
        if (cancel.isCancelled()) co_return platform::cancelled();
        const auto url = transcription::listingURL(base, source.repository, source.revision, directory);
        if (!url) co_return platform::commandFailed(invalidSource);
        auto response = co_await transcription::hubGet(*url, cancel);
        if (!response) co_return response.error();
        const QString failed = QStringLiteral("Die Ripplevox-Modellmanifest-Datei konnte nicht geladen werden (") + directory + QStringLiteral(").");
        if (response->statusCode != 200) co_return platform::commandFailed(failed);
        auto listing = readListing(response->body);
        if (!listing) co_return listing.error();
        if (!*listing) co_return platform::commandFailed(failed);
        for (const auto& v : std::as_const(**listing)) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("type")).toString() != QLatin1String("file") || !o.value(QStringLiteral("type")).isString()) continue;
            if (!o.value(QStringLiteral("path")).isString()) continue;
            const QString path = o.value(QStringLiteral("path")).toString();
            // The slash is part of the comparison, so a listing of "a" cannot bring in a file from
            // "ab/".
            if (!path.startsWith(directory + QLatin1Char('/')) || !safePath(path)) continue;
            const auto size = sizeOf(o, kMaxFile);
            if (!size) continue;
            // Extra files in the directory are taken along as well, not just the required ones.
            entries.append(ParakeetModelArtifact{path, *size, digestOf(o), blobOf(o)});
        }
    }

    // The repository's top level: the required files that live there.
    QStringList topLevel;
    for (const QString& required : source.requiredFiles) {
        if (!required.contains(QLatin1Char('/'))) topLevel.append(required);
    }
    if (!topLevel.isEmpty()) {
        const auto url = transcription::listingURL(base, source.repository, source.revision, std::nullopt);
        if (!url) co_return platform::commandFailed(invalidSource);
        auto response = co_await transcription::hubGet(*url, cancel);
        if (!response) co_return response.error();
        const QString failed = QStringLiteral("Die Ripplevox-Modellmanifest-Datei konnte nicht geladen werden (") + source.repository +
                               QStringLiteral(").");
        if (response->statusCode != 200) co_return platform::commandFailed(failed);
        auto listing = readListing(response->body);
        if (!listing) co_return listing.error();
        if (!*listing) co_return platform::commandFailed(failed);
        // Going by wanted name adds one entry at most for each required file and ignores
        // everything else at the top level.
        for (const QString& wanted : topLevel) {
            for (const auto& v : std::as_const(**listing)) {
                const QJsonObject o = v.toObject();
                if (o.value(QStringLiteral("type")).toString() != QLatin1String("file")) continue;
                if (o.value(QStringLiteral("path")).toString() != wanted) continue;
                // The first entry of that path decides; a later one is not considered.
                if (const auto size = sizeOf(o, kMaxFile)) entries.append(ParakeetModelArtifact{wanted, *size, digestOf(o), blobOf(o)});
                break;
            }
        }
    }

    // Covers both ways of loading. A required file that was not listed, or was skipped for its
    // size or path, ends the download here before any model file is fetched.
    QSet<QString> present;
    for (const auto& e : entries) present.insert(e.path);
    for (const QString& required : source.requiredFiles) {
        if (!present.contains(required)) {
            co_return platform::commandFailed(QStringLiteral("Das Ripplevox-Manifest ist unvollständig; erforderliche Modelldateien fehlen."));
        }
    }
    // Ordering by path makes the result, and the marker made from it, independent of the order in
    // which the hub lists the files.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    co_return entries;
}

QCoro::Task<platform::Status> deleteModel(QString modelID) {
    const QString id = canonicalModelID(modelID);
    // Only known ids go further, so the folders to delete are never derived from arbitrary text.
    if (!knownModelIDs().contains(id)) co_return platform::commandFailed(QStringLiteral("Unbekanntes lokales Transkriptionsmodell: ") + modelID);
    // The runtimes let go of the model before its files are deleted. The Whisper call names the
    // id, whereas the Parakeet runtime gives up whatever model it has loaded.
    co_await LocalWhisperRuntime::shared().unloadModel(id);
    if (isParakeetModel(id)) co_await LocalParakeetRuntime::shared().clearLoadedModel();
    for (const QString& folder : modelStorageFolders(id)) {
        // exists() follows links and reports false for one whose target is gone. The second test
        // catches such a link so that it is removed too.
        if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink()) continue;
        // The first failure ends the call. Folders removed before it stay removed, and calling
        // again skips them and carries on with the rest.
        if (auto removed = platform::files::removeTree(folder); !removed) co_return removed;
    }
    co_return platform::Status{};
}

}  // namespace transcription
