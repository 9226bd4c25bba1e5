/*
 * Transcribes one audio file with a chosen catalogue model and reports which models are on disk.
 * The entry point settles the model id and picks the Whisper or the Parakeet path; each path
 * downloads a model that is not verified, checks it again, runs the shared runtime of its engine
 * and converts the output to one common result. Download and engine progress land on a single
 * scale of percents, and cancellation is checked between the stages. The Parakeet path also has to
 * build its segments from token timings, while Whisper delivers them ready.
 */
#include "transcription/transcription_service.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "transcription/catalogue.h"
#include "transcription/model_install.h"
#include "transcription/verification.h"
#include "transcription/whisper_runtime.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

using transcription::LocalTranscriptionResult;

using records::TranscriptSegmentPayload;

namespace transcription {

namespace {

// Truncation keeps 30 for a finished download: 0.5 gives 5 + 12 = 17, 0.99 gives 29 and 1.0 gives
// 30.
int downloadPercent(double fraction) { return 5 + static_cast<int>(std::trunc(fraction * 25.0)); }

// An empty callback stays empty, so the download is not given a wrapper that would throw when
// called. The wrapper holds a copy and does not depend on the caller's reference.
DownloadProgress mapDownload(const TranscriptionProgress& onProgress) {
    if (!onProgress) return {};
    return [onProgress](double f) { onProgress(downloadPercent(f)); };
}

QString notVerifiedMessage() {
    return QStringLiteral(
        "Das Modell ist nicht als unverändert heruntergeladen verifiziert. Lade es in den Einstellungen erneut aus der offiziellen Quelle.");
}

// Sum of the sizes of every non-hidden file below `folder`, hidden folders not entered.
qint64 visibleBytes(const QString& folder) {
    // A folder that does not exist lists no entries and counts as 0.
    qint64 total = 0;
    QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(QLatin1Char('.'))) continue;
        // Links are skipped, so a link back to a parent cannot make the recursion endless and
        // linked data is not added to the total.
        if (entry.isSymLink()) continue;
        if (entry.isDir()) total += visibleBytes(entry.absoluteFilePath());
        else if (entry.isFile()) total += entry.size();
    }
    return total;
}

// The models folder is prepared before anything else, and a failure there ends the call before
// progress is reported. With a verified model the percents jump from 5 straight to 30.
QCoro::Task<platform::Expected<LocalTranscriptionResult>> whisperPath(QString audioPath, QString id, std::optional<QString> language,
                                                                      TranscriptionProgress onProgress, platform::CancellationToken cancel) {
    if (auto prepared = prepareModelsFolder(); !prepared) co_return prepared.error();
    if (onProgress) onProgress(5);
    if (!isModelVerified(id)) {
        const DownloadProgress progress = mapDownload(onProgress);
        auto downloaded = co_await downloadModel(id, progress, cancel);
        if (!downloaded) co_return downloaded.error();
    }
    const QString folder = modelFolder(id);
    // Verification is repeated after the download step, so a model that does not pass is refused
    // before it reaches the engine.
    if (!isModelVerified(id)) co_return platform::commandFailed(notVerifiedMessage());
    if (cancel.isCancelled()) co_return platform::cancelled();
    if (onProgress) onProgress(30);
    // The callback is passed on unmapped because the engine already reports on the overall scale.
    auto output = co_await transcription::LocalWhisperRuntime::shared().transcribe(audioPath, id, modelsFolder(), folder, language, onProgress, true, cancel);
    if (!output) co_return output.error();
    LocalTranscriptionResult result;
    result.text = output->text;
    result.model = id;
    for (const auto& s : output->segments) {
        TranscriptSegmentPayload segment;
        segment.model = id;
        segment.start = s.start;
        segment.end = s.end;
        segment.text = s.text;
        result.segments.append(segment);
    }
    co_return result;
}

// An unavailable model is refused before any download starts. The 5 is reported only if a download
// is needed; otherwise the first percent is 40.
QCoro::Task<platform::Expected<LocalTranscriptionResult>> parakeetPath(QString audioPath, QString id, TranscriptionProgress onProgress,
                                                                       platform::CancellationToken cancel) {
    const QString folder = modelFolder(id);
    if (const auto unavailable = unavailableModelMessage(id)) co_return platform::commandFailed(*unavailable);
    if (!isModelVerified(id)) {
        if (onProgress) onProgress(5);
        const DownloadProgress progress = mapDownload(onProgress);
        auto downloaded = co_await downloadParakeetModel(id, progress, cancel);
        if (!downloaded) co_return downloaded.error();
    }
    if (!isModelVerified(id)) co_return platform::commandFailed(notVerifiedMessage());
    if (cancel.isCancelled()) co_return platform::cancelled();
    if (onProgress) onProgress(40);
    auto output = co_await transcription::LocalParakeetRuntime::shared().transcribe(audioPath, id, folder, onProgress, cancel);
    if (!output) co_return output.error();
    LocalTranscriptionResult result;
    // Segments are cut from the timings and the full text comes from the engine's transcript, so
    // the two are made independently of each other.
    result.segments = splitSentences(output->timings, id, output->duration);
    result.text = removeSpecialTokens(output->text);
    result.model = id;
    co_return result;
}

}  // namespace

QCoro::Task<platform::Expected<LocalTranscriptionResult>> transcribe(QString audioPath, std::optional<QString> modelID,
                                                                     std::optional<QString> language, TranscriptionProgress onProgress,
                                                                     platform::CancellationToken cancel) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    // An empty id counts as no choice, just like an absent one.
    const QString requested = (modelID && !modelID->isEmpty()) ? *modelID : QString::fromLatin1(kDefaultTranscriptionModel);
    const QString id = canonicalModelID(requested);
    // Holds a failure only until one of the two paths overwrites it; the third branch returns by
    // itself.
    platform::Expected<LocalTranscriptionResult> result = platform::commandFailed(QString());
    if (isParakeetModel(id)) {
        // Awaited before the Parakeet path starts, so that this call does not load a second model
        // beside the Whisper one.
        co_await LocalWhisperRuntime::shared().unloadModel();
        result = co_await parakeetPath(audioPath, id, onProgress, cancel);
    } else if (isWhisperModel(id)) {
        result = co_await whisperPath(audioPath, id, language, onProgress, cancel);
    } else {
        // Names the id as it was requested, not its canonical form, so the caller recognises it.
        co_return platform::commandFailed(QStringLiteral("Unbekanntes lokales Transkriptionsmodell: ") + requested);
    }
    if (!result) co_return result;
    // A cancellation that arrives after the engine has finished still discards the result, and 100
    // is not reported.
    if (cancel.isCancelled()) co_return platform::cancelled();
    if (onProgress) onProgress(100);
    co_return result;
}

// Gathers tokens in a buffer and closes it at sentence ends or after five seconds. "▁Hi" (0.0 to
// 0.4), "." (0.4 to 0.5) and "▁Yes" (6.0 to 6.3) give "Hi." from 0.0 to 0.5, and the rest comes
// out after the loop as "Yes" from 6.0 to 6.3.
QList<TranscriptSegmentPayload> splitSentences(const QList<ParakeetTokenTiming>& timings, const QString& modelID, double duration) {
    static const QString sentenceEnds = QStringLiteral(".!?\u3002\uFF1F\uFF01");
    static const QString wordMark = QStringLiteral("\u2581");
    QList<TranscriptSegmentPayload> out;
    QString buffer;
    double s = 0;
    double e = 0;
    // True while no token has gone into the next segment, so the next one sets its start.
    bool pending = true;
    auto startOf = [](double t) { return (std::isnan(t) || t < 0) ? 0.0 : t; };
    // Clears the text but not the times; the code after each call in the loop sees to the new
    // start.
    auto emitSegment = [&] {
        TranscriptSegmentPayload segment;
        segment.model = modelID;
        segment.start = s;
        // The cap at the duration can pull the end before the start: with s = 10.2 and a duration
        // of 10, e becomes 10 and the segment ends at 10.2.
        segment.end = std::max(s, e);
        segment.text = platform::text::trimmed(buffer);
        out.append(segment);
        buffer.clear();
    };
    for (const ParakeetTokenTiming& token : timings) {
        QString piece = token.token;
        piece.replace(wordMark, QStringLiteral(" "));
        if (piece.isEmpty()) continue;
        if (pending) {
            // The token that triggers the cut opens the new segment: with s = 1.0, a token
            // starting at 6.0 closes the old one and starts the next at 6.0. A NaN start compares
            // false and cuts nothing.
            s = startOf(token.start);
        } else if (token.start - s >= 5.0 && !platform::text::trimmed(buffer).isEmpty()) {
            emitSegment();
            s = startOf(token.start);
        }
        buffer += piece;
        e = std::isnan(token.end) ? s : std::max(token.end, s);
        // A duration of 0 sets no cap.
        if (duration > 0 && e > duration) e = duration;
        // Trimmed first, so a space after the punctuation does not hide the sentence end.
        const QString trimmed = platform::text::trimmed(buffer);
        if (!trimmed.isEmpty() && sentenceEnds.contains(trimmed.back())) {
            emitSegment();
            pending = true;
            s = 0;
        } else {
            pending = false;
        }
    }
    // Text without closing punctuation still becomes a segment; a buffer of blanks is dropped.
    if (!platform::text::trimmed(buffer).isEmpty()) emitSegment();
    return out;
}

// Blocks on file work and also changes the disk, since stale staging folders are removed first.
// Files that fail verification show as hasFiles without isInstalled.
QList<LocalTranscriptionModelStatus> modelStatusesNow(bool includeSizes) {
    removeStaleStagingFolders();
    QList<LocalTranscriptionModelStatus> statuses;
    for (const auto& option : catalogueOptions()) {
        LocalTranscriptionModelStatus status;
        status.model = option;
        status.isInstalled = isModelVerified(option.id);
        const QStringList folders = modelStorageFolders(option.id);
        for (const QString& folder : folders) {
            if (QFileInfo::exists(folder)) status.hasFiles = true;
        }
        if (includeSizes && status.hasFiles) {
            for (const QString& folder : folders) status.installedBytes += visibleBytes(folder);
        }
        statuses.append(status);
    }
    return statuses;
}

// Moves the file work off the calling coroutine, which waits for the finished list.
QCoro::Task<QList<LocalTranscriptionModelStatus>> modelStatuses(bool includeSizes) {
    auto measure = [includeSizes] { return modelStatusesNow(includeSizes); };
    co_return co_await platform::runBlocking(measure);
}

}  // namespace transcription
