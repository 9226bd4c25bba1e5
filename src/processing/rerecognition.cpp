/*
 * Runs the speaker recognition again over a recording's stored segments, stores the new labels and
 * moves the given names across. Preparation checks availability, copies the old values into a job,
 * takes the queue's slot, marks the recording and saves. The run then awaits the recogniser and
 * either stores its result or puts the copies back. Once the slot is taken, an ending on a living
 * store has to release it, because queued jobs wait for it.
 */
#include "processing/rerecognition.h"

#include "processing/progress.h"
#include "processing/queue.h"
#include "processing/speaker_recognition.h"

#include "library/audio_files.h"
#include "speakers/profiler_settings.h"
#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <exception>

using store::LibraryStore;
using store::RecordingEntity;

using records::TranscriptSegmentPayload;

namespace processing {

namespace {

QString unavailableText() { return QStringLiteral("Die Aufnahme ist gerade nicht für eine Sprecher-Neuerkennung verfügbar."); }
QString noSegmentsText() { return QStringLiteral("Für diese Aufnahme gibt es kein Transkript, dessen Sprecher neu erkannt werden können."); }

// An empty function means that no check was installed; it must be tested before the call, since
// calling an empty std::function throws.
std::function<bool(const QUuid&)>& profileAnalysisRunning() {
    static std::function<bool(const QUuid&)> running;
    return running;
}

void freeSlot(LibraryStore& store, const QUuid& id) {
    if (auto* queue = Queue::of(store)) queue->release(id);
}

void logEntry(LibraryStore& store, RecordingEntity& r, const QString& message, const QString& severity) {
    appendProcessingLogEntry(store, r, records::ProcessingPhase::diarizing, message, LogDetails{}, severity, false);
}

// The old values go back first, so the log entry and the save that follow see the former segments.
// A failed save is only logged: the caller still gets the error that ended the run, and the slot
// is freed in both cases. The references stay valid because the caller awaits this coroutine.
QCoro::Task<platform::Expected<int>> failed(LibraryStore& store, SpeakerRerecognition& job, platform::Error error) {
    RecordingEntity& r = job.recording;
    job.restoreSpeakerData();
    r.setProcessingEndedAt(platform::dates::now());
    logEntry(store, r, QStringLiteral("Sprecher-Neuerkennung fehlgeschlagen: ") + error.message, QStringLiteral("error"));
    if (auto s = store.save(); !s) qCWarning(lcProcessing) << "failed speaker re-recognition not saved:" << s.errorMessage();
    freeSlot(store, r.id());
    co_return error;
}

// Takes its arguments by value because the coroutine outlives the timer callback that starts it.
// Nobody awaits the task, so an error can only be logged here.
QCoro::Task<void> runDetached(QPointer<LibraryStore> store, SpeakerRerecognition job) {
    if (!store) co_return;
    const QUuid id = job.recording.id();
    auto result = co_await runSpeakerRerecognition(*store, std::move(job));
    if (!result) qCWarning(lcProcessing, "Speaker reanalysis failed for %s: %s", qUtf8Printable(platform::uuid::toText(id)), qUtf8Printable(result.errorMessage()));
}

}  // namespace

// Leaves run ID, start and end time alone, so the recording keeps those of the re-recognition.
void SpeakerRerecognition::restoreProcessingState() {
    recording.setStatus(previousStatus);
    recording.setProcessingPhase(previousPhase);
    recording.setProcessingCurrent(previousCurrent);
    recording.setProcessingTotal(previousTotal);
    recording.setProcessingModel(previousModel);
    recording.setErrorMessage(previousError);
}

void SpeakerRerecognition::restoreSpeakerData() {
    restoreProcessingState();
    recording.setSegmentsJSON(previousSegmentsJSON);
    recording.setSpeakerNamesJSON(previousSpeakerNamesJSON);
}

platform::Expected<SpeakerRerecognition> prepareSpeakerRerecognition(LibraryStore& store, const QUuid& recordingID) {
    auto* queue = Queue::of(store);
    if (queue && (queue->isRunning() || !queue->queued().isEmpty())) return platform::commandFailed(unavailableText());
    if (profileAnalysisRunning() && profileAnalysisRunning()(recordingID)) return platform::commandFailed(unavailableText());
    auto r = store.recording(recordingID);
    if (!r || r->lifecycleState() == QLatin1String("trashed") || records::RecordingStatus::isPending(r->status())) {
        return platform::commandFailed(unavailableText());
    }
    auto audio = library::audioFilePath(store, recordingID);
    if (!audio) return platform::commandFailed(unavailableText());
    const auto segments = store::json::decodeColumn<QList<TranscriptSegmentPayload>>(r->segmentsJSON())
                              .value_or(QList<TranscriptSegmentPayload>{});
    if (segments.isEmpty()) return platform::commandFailed(noSegmentsText());

    // Copied before the first setter below, as the job holds the old state that a failure puts
    // back. The initialisers go by position, and neighbours such as status and phase share a type,
    // so a swap would compile unnoticed.
    SpeakerRerecognition job{*r, *audio, segments, r->status(), r->processingPhase(), r->processingCurrent(), r->processingTotal(),
                             r->processingModel(), r->errorMessage(), r->segmentsJSON(), r->speakerNamesJSON()};
    // Taken after the checks and before the recording is changed, so a refusal leaves the
    // recording as it was.
    if (queue && !queue->takeSlot(recordingID)) return platform::commandFailed(unavailableText());
    // The marker a quit leaves behind: start-up recovery closes it as completed.
    r->setStatus(records::RecordingStatus::processing);
    r->setProcessingPhase(records::ProcessingPhase::diarizing);
    r->setProcessingCurrent(0);
    r->setProcessingTotal(1);
    r->setProcessingModel(QStringLiteral("Sprechererkennung"));
    r->setErrorMessage(std::nullopt);
    r->setProcessingRunID(platform::uuid::make());
    r->setProcessingStartedAt(platform::dates::now());
    r->setProcessingEndedAt(std::nullopt);
    logEntry(store, *r, QStringLiteral("Sprecher-Neuerkennung gestartet; Transkript und Zusammenfassung bleiben erhalten."), QStringLiteral("info"));
    if (auto saved = store.save(); !saved) {
        // No job reaches the caller on this path, so the marks are undone and the slot is freed
        // here.
        job.restoreSpeakerData();
        freeSlot(store, recordingID);
        return saved.error();
    }
    return job;
}

QCoro::Task<platform::Expected<int>> runSpeakerRerecognition(LibraryStore& store, SpeakerRerecognition job) {
    QPointer<LibraryStore> alive(&store);
    QList<TranscriptSegmentPayload> labelled;
    // Kept for after the handler, because co_await is not allowed inside a catch block.
    std::optional<platform::Error> failure;
    std::function<void(int)> noProgress;
    try {
        // The last argument makes a failed recognition throw; otherwise the unchanged segments
        // would come back and look like a result.
        labelled = co_await speakerRecognition().diarize(job.audioPath, job.oldSegments, noProgress, true);
    } catch (const std::exception& e) {
        failure = platform::commandFailed(QString::fromUtf8(e.what()));
    }
    // The store may have been destroyed during the wait, and its queue with it, so neither is
    // touched before this test.
    if (!alive) co_return platform::cancelled();
    if (failure) co_return co_await failed(store, job, *failure);

    const auto oldNames = store::json::decodeColumn<QMap<QString, QString>>(job.previousSpeakerNamesJSON, "{}").value_or(QMap<QString, QString>{});
    const QMap<QString, QString> names = rerecognisedSpeakerNames(oldNames, job.oldSegments, labelled);
    auto segmentsText = LibraryStore::encodeSegmentsJSON(labelled);
    if (!segmentsText) co_return co_await failed(store, job, segmentsText.error());
    RecordingEntity& r = job.recording;
    r.setSegmentsJSON(*segmentsText);
    r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(names));
    job.restoreProcessingState();
    r.setProcessingEndedAt(platform::dates::now());
    QSet<QString> speakers;
    for (const auto& s : labelled) {
        if (s.speaker) speakers.insert(*s.speaker);
    }
    const int count = static_cast<int>(speakers.size());
    logEntry(store, r,
             QStringLiteral("Sprecher-Neuerkennung abgeschlossen: %1 Sprecher; Transkript, Zeitmarken und Zusammenfassung unverändert.").arg(count),
             QStringLiteral("info"));
    if (auto saved = store.save(); !saved) co_return co_await failed(store, job, saved.error());
    auto* queue = Queue::of(store);
    freeSlot(store, r.id());
    // Releasing the slot may have started the next queued job, so the queue is asked again; the
    // analysis is requested only when nothing runs.
    if ((!queue || !queue->isRunning()) && speakers::speakerProfilingEnabled()) speakerRecognition().scheduleProfileAnalysis(store, r.id());
    co_return count;
}

void setProfileAnalysisRunning(std::function<bool(const QUuid&)> running) { profileAnalysisRunning() = std::move(running); }

platform::Status startSpeakerRerecognition(LibraryStore& store, const QUuid& recordingID) {
    auto job = prepareSpeakerRerecognition(store, recordingID);
    if (!job) return job.error();
    QPointer<LibraryStore> weak(&store);
    // The callback is not mutable; through the shared pointer it can still move the job out.
    auto prepared = std::make_shared<SpeakerRerecognition>(std::move(*job));
    QTimer::singleShot(0, &store, [weak, prepared] { runDetached(weak, std::move(*prepared)); });
    return {};
}

QMap<QString, QString> rerecognisedSpeakerNames(const QMap<QString, QString>& oldNames, const QList<TranscriptSegmentPayload>& oldSegments,
                                                const QList<TranscriptSegmentPayload>& newSegments) {
    // Collects, per new label, the names its segments had before. With Speaker 1 named Anna and
    // Speaker 2 named Ben, old labels 1, 1, 2 and new labels 1, 2, 2 give 1 {Anna} and 2 {Anna,
    // Ben}, so only Speaker 1 keeps a name.
    QHash<QString, QSet<QString>> candidates;
    const qsizetype n = std::min(oldSegments.size(), newSegments.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto& a = oldSegments[i].speaker;
        const auto& b = newSegments[i].speaker;
        if (!a || !b) continue;
        const QString name = platform::text::trimmed(oldNames.value(*a));
        // Unnamed old labels add nothing, so they do not block a name; two old labels both named
        // Anna count as one name.
        if (!name.isEmpty()) candidates[*b].insert(name);
    }
    QMap<QString, QString> out;
    for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
        if (it.value().size() == 1) out.insert(it.key(), *it.value().cbegin());
    }
    return out;
}

}  // namespace processing
