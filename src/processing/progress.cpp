/*
 * Writes a run's log entries and the engines' progress into the recording. An engine calls the
 * function made by postModelProgress() or postDiarizationProgress(), which queues the report to
 * the store's thread. There the matching report function checks status and phase, sets the
 * counters, appends a log entry and saves when the throttle allows it. The times of the last saves
 * live in a child object of the store and are shared by both kinds of report. A failed save is
 * logged as a warning and does not stop the run.
 */
#include "processing/progress.h"

#include "records/model_choice.h"
#include "records/recording_status.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/logging.h"

#include <QHash>
#include <QPointer>
#include <algorithm>

using store::LibraryStore;

using records::ProcessingPhase;

namespace processing {

namespace {

constexpr qint64 kProgressSaveIntervalMs = 500;

std::function<QDateTime()>& clock() {
    static std::function<QDateTime()> c;
    return c;
}

// The replaceable clock drives the throttle alone; the times in the log come from the platform
// clock.
QDateTime throttleNow() { return clock() ? clock()() : platform::dates::now(); }

// When each recording was last saved because of a progress report, per store.
class ProgressSaves final : public QObject {
public:
    explicit ProgressSaves(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(kName)); }
    // Found by its name: the class has no meta-object of its own to be found by.
    static ProgressSaves& of(LibraryStore& store) {
        // The static_cast rests on the name alone, so no other direct child of the store may carry
        // it. A new object gets the store as parent and is deleted with it.
        auto* saves = store.findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
        return saves ? *static_cast<ProgressSaves*>(saves) : *new ProgressSaves(&store);
    }
    // Whether a save is due for the recording now; a due save is counted as made.
    bool due(const QUuid& recordingID) {
        const QDateTime now = throttleNow();
        auto it = m_lastSave.find(recordingID);
        // The first report of a recording is due at once. After a save at 0 ms, a report at 499 ms
        // is not due and one at 500 ms is.
        if (it != m_lastSave.end() && it->msecsTo(now) < kProgressSaveIntervalMs) return false;
        // Noted before the save is tried, so a failed one is not repeated until the interval has
        // passed.
        m_lastSave.insert(recordingID, now);
        return true;
    }

private:
    static constexpr const char* kName = "processing.progressSaves";
    QHash<QUuid, QDateTime> m_lastSave;
};

void saveIgnoringFailure(LibraryStore& store, const char* what) {
    if (auto s = store.save(); !s) qCWarning(lcProcessing) << what << s.errorMessage();
}

QString percentText(const QString& label, int percent) {
    return label + QStringLiteral(": ") + QString::number(percent) + QStringLiteral(" %.");
}

}  // namespace

void setProgressClock(std::function<QDateTime()> c) { clock() = std::move(c); }

void beginProcessingRun(LibraryStore& store, store::RecordingEntity& recording, const QString& phase, const QString& message) {
    store::beginProcessingRun(recording, platform::dates::now(), phase, message);
    saveIgnoringFailure(store, "run start not saved:");
}

void appendProcessingLogEntry(LibraryStore& store, store::RecordingEntity& recording, const QString& phase, const QString& message,
                              const LogDetails& details, const QString& severity, bool save) {
    // The log goes to the phone as well: a failure's local paths stay on this computer.
    records::ProcessingLogEntry entry = store::processingLogEntry(platform::dates::now(), phase, platform::withoutLocalPaths(message), severity);
    entry.model = details.model;
    entry.modelID = details.modelID;
    entry.progressPercent = details.progressPercent;
    entry.durationSeconds = details.durationSeconds;
    // A dropped entry also skips the save, so a caller that has changed other fields cannot rely
    // on this call to write them.
    if (!store::appendProcessingLogEntry(recording, entry)) return;
    if (save) saveIgnoringFailure(store, "log entry not saved:");
}

std::optional<records::ProcessingLogPayload> processingLogPayload(LibraryStore& store, const QUuid& recordingID) {
    auto r = store.recording(recordingID);
    if (!r) return std::nullopt;
    records::ProcessingLogPayload p;
    p.recordingID = r->id();
    p.runID = r->processingRunID();
    p.status = r->status();
    p.phase = r->processingPhase();
    p.startedAt = r->processingStartedAt();
    p.endedAt = r->processingEndedAt();
    p.entries = store::processingLog(*r);
    return p;
}

void reportModelProgress(LibraryStore& store, const QUuid& recordingID, int index, int percent, int total, const QString& modelID) {
    auto r = store.recording(recordingID);
    // A report for a stage that has moved on (or a job that has ended) changes nothing.
    if (!r || r->status() != records::RecordingStatus::processing || r->processingPhase() != ProcessingPhase::transcribing) return;
    // Finished models count 100 each: the second model (index 1) at 40 percent of a total of 200
    // gives 140. The cap keeps the counter from passing the total.
    r->setProcessingCurrent(std::min<qint64>(qint64(index) * 100 + percent, total));
    r->setProcessingTotal(total);
    r->setProcessingModel(modelID.isEmpty() ? QStringLiteral("Whisper Large v3") : modelID);
    // A report that is not due still updates the counters and the log; only the save is left out.
    const bool saveDue = ProgressSaves::of(store).due(recordingID);
    appendProcessingLogEntry(store, *r, ProcessingPhase::transcribing, percentText(QStringLiteral("Modellfortschritt"), percent),
                             LogDetails{records::models::modelDisplayName(modelID), std::nullopt, percent, std::nullopt},
                             QStringLiteral("progress"), false);
    if (saveDue) saveIgnoringFailure(store, "progress not saved:");
}

void reportDiarizationProgress(LibraryStore& store, const QUuid& recordingID, int percent) {
    auto r = store.recording(recordingID);
    if (!r || r->status() != records::RecordingStatus::processing || r->processingPhase() != ProcessingPhase::diarizing) return;
    r->setProcessingCurrent(std::clamp(percent, 0, 100));
    // Queue::recoverInterrupted() takes a diarizing recording with this model name and a total of
    // 1 for a speaker re-recognition and marks it completed. The total of 100 keeps a job's own
    // speaker stage out of that branch, so it is queued again after a restart.
    r->setProcessingTotal(100);
    r->setProcessingModel(QStringLiteral("Sprechererkennung"));
    const bool saveDue = ProgressSaves::of(store).due(recordingID);
    appendProcessingLogEntry(store, *r, ProcessingPhase::diarizing, percentText(QStringLiteral("Sprechererkennung"), percent),
                             LogDetails{QStringLiteral("Sprechererkennung"), std::nullopt, percent, std::nullopt},
                             QStringLiteral("progress"), false);
    if (saveDue) saveIgnoringFailure(store, "progress not saved:");
}

// The returned function holds copies and a weak pointer, so it may outlive both this call and the
// store.
std::function<void(int)> postModelProgress(LibraryStore& store, const QUuid& recordingID, int total, int index, const QString& modelID) {
    QPointer<LibraryStore> weak(&store);
    return [weak, recordingID, total, index, modelID](int percent) {
        // The store is the context object: a report still queued when it is destroyed is dropped.
        LibraryStore* target = weak.data();
        if (!target) return;
        // Queued even when called on the store's own thread, so the recording never changes inside
        // the engine's call.
        QMetaObject::invokeMethod(
            target, [weak, recordingID, total, index, modelID, percent] {
                if (weak) reportModelProgress(*weak, recordingID, index, percent, total, modelID);
            },
            Qt::QueuedConnection);
    };
}

// Takes the same route as postModelProgress(), without index or total because the percent is
// itself the counter.
std::function<void(int)> postDiarizationProgress(LibraryStore& store, const QUuid& recordingID) {
    QPointer<LibraryStore> weak(&store);
    return [weak, recordingID](int percent) {
        LibraryStore* target = weak.data();
        if (!target) return;
        QMetaObject::invokeMethod(
            target, [weak, recordingID, percent] {
                if (weak) reportDiarizationProgress(*weak, recordingID, percent);
            },
            Qt::QueuedConnection);
    };
}

}  // namespace processing
