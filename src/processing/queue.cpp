#include "processing/queue.h"

#include "processing/notifications.h"
#include "processing/progress.h"
#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "library/audio_files.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

using store::LibraryStore;
using store::RecordingEntity;

using records::ProcessingPhase;
using records::RecordingStatus;

namespace {

constexpr QLatin1StringView kAudioMissing{"Die lokale Audiodatei ist nicht vorhanden."};

// The model a recording shows while it waits or starts: the first enabled selection (none when
// a selection exists and none of it is enabled), else the primary model, else "Transkription".
QString firstTranscriptionModelID(const RecordingEntity& r) {
    const auto models = store::json::decodeColumn<QList<records::TranscriptionModelSelectionPayload>>(r.transcriptionModelsJSON())
                            .value_or(QList<records::TranscriptionModelSelectionPayload>{});
    std::optional<QString> id;
    if (!models.isEmpty()) {
        for (const auto& m : models) {
            if (m.enabled) {
                id = m.modelID;
                break;
            }
        }
    } else {
        id = r.primaryTranscriptionModel();
    }
    return id ? *id : QStringLiteral("Transkription");
}

bool isTrashed(const RecordingEntity& r) { return r.lifecycleState() == QLatin1String("trashed"); }

void saveIgnoringFailure(LibraryStore& store, const char* what) {
    if (auto s = store.save(); !s) qCWarning(lcProcessing) << what << s.errorMessage();
}

}  // namespace

namespace processing {

Queue::Queue(LibraryStore& store) : library::ProcessingQueue(&store), m_store(store) {}

Queue* Queue::of(const LibraryStore& store) { return store.findChild<Queue*>(QString(), Qt::FindDirectChildrenOnly); }

void Queue::fail(RecordingEntity& recording, const QString& reason) {
    // The message is stored with the recording and goes to the phone with it: no local path in
    // it says where this computer keeps its files (a file it names is named by its own name).
    const QString message = platform::withoutLocalPaths(reason);
    if (!recording.processingRunID()) beginProcessingRun(m_store, recording, QStringLiteral("processing"), QStringLiteral("Verarbeitungsversuch gestartet."));
    recording.setProcessingEndedAt(platform::dates::now());
    appendProcessingLogEntry(m_store, recording, ProcessingPhase::failed, message, LogDetails{recording.processingModel()}, QStringLiteral("error"));
    store::resetProcessing(recording, RecordingStatus::failed, ProcessingPhase::failed, message);
    saveIgnoringFailure(m_store, "failure not saved:");
    // The notice goes out from the event loop, after the caller has finished with the recording.
    QPointer<LibraryStore> weak(&m_store);
    const RecordingEntity failed = recording;
    QTimer::singleShot(0, &m_store, [weak, failed, message] {
        if (weak) notifyProcessingFailed(*weak, failed, message);
    });
}

void Queue::enqueue(const QUuid& recordingID) {
    auto r = m_store.recording(recordingID);
    if (!r || r->audioPermanentlyDeleted().value_or(false)) return;
    // A recording already waiting or running keeps its state, whatever its audio file does now:
    // failing it here would write over the state of its running job.
    if (isScheduled(recordingID)) return;
    if (!library::audioFilePath(m_store, recordingID)) {
        fail(*r, kAudioMissing);
        return;
    }
    r->setStatus(RecordingStatus::queued);
    r->setProcessingPhase(ProcessingPhase::queued);
    r->setProcessingCurrent(0);
    r->setProcessingTotal(0);
    r->setProcessingModel(firstTranscriptionModelID(*r));
    r->setErrorMessage(std::nullopt);
    m_queue.append(recordingID);
    saveIgnoringFailure(m_store, "queued state not saved:");
    startNext();
}

void Queue::requeue(const QList<QUuid>& recordingIDs) {
    for (const QUuid& id : recordingIDs) {
        if (!isScheduled(id)) m_queue.append(id);
    }
    startNext();
}

bool Queue::isScheduled(const QUuid& recordingID) const { return m_queue.contains(recordingID) || m_activeID == recordingID; }

void Queue::cancel(const QSet<QUuid>& recordingIDs) {
    m_queue.removeIf([&](const QUuid& id) { return recordingIDs.contains(id); });
    if (m_activeID && recordingIDs.contains(*m_activeID) && m_task) m_task->cancel();
}

void Queue::setJob(Job job) {
    m_job = std::move(job);
    startNext();
}

void Queue::putFirst(const QUuid& recordingID) {
    if (!m_queue.contains(recordingID)) m_queue.prepend(recordingID);
}

void Queue::startNext() {
    if (m_activeID || !m_job) return;
    while (!m_queue.isEmpty()) {
        const QUuid id = m_queue.takeFirst();
        auto r = m_store.recording(id);
        if (!r) continue;
        if (!library::audioFilePath(m_store, id)) {
            fail(*r, kAudioMissing);
            continue;
        }
        m_activeID = id;
        r->setStatus(RecordingStatus::processing);
        r->setProcessingPhase(ProcessingPhase::transcribing);
        r->setProcessingCurrent(0);
        r->setProcessingTotal(1);
        r->setProcessingModel(firstTranscriptionModelID(*r));
        r->setErrorMessage(std::nullopt);
        beginProcessingRun(m_store, *r, ProcessingPhase::queued, QStringLiteral("Verarbeitung gestartet."));
        platform::TaskHandle task;
        m_task = task;
        m_job(id, task);
        return;
    }
}

void Queue::jobEnded(const QUuid& recordingID) {
    if (m_activeID != recordingID) return;
    if (m_task) m_task->markFinished();
    m_activeID.reset();
    m_task.reset();
    startNext();
}

bool Queue::takeSlot(const QUuid& recordingID) {
    if (m_activeID || !m_queue.isEmpty()) return false;
    m_activeID = recordingID;
    m_task.reset();
    return true;
}

void Queue::release(const QUuid& recordingID) {
    if (m_activeID != recordingID) return;
    m_activeID.reset();
    m_task.reset();
    startNext();
}

void Queue::recoverInterrupted() {
    // Only the columns the decisions read; a recording that changes reads the rest as it is
    // written. The texts of a large library are not read at every start.
    using A = RecordingEntity::A;
    static const std::vector<int> decisive{A::id,          A::startedAt,       A::status,          A::errorMessage,
                                           A::lifecycleState, A::processingPhase, A::processingModel, A::processingTotal};
    QList<RecordingEntity> all = m_store.allRecordings(&decisive);
    bool changed = false;
    for (RecordingEntity& r : all) {
        if (isTrashed(r)) continue;
        if (r.status() == RecordingStatus::failed && r.errorMessage() &&
            r.errorMessage()->contains(QLatin1String("CancellationError"), Qt::CaseInsensitive)) {
            store::resetProcessing(r, RecordingStatus::queued, ProcessingPhase::queued);
            changed = true;
        } else if (r.status() == RecordingStatus::processing && r.processingPhase() == ProcessingPhase::diarizing &&
                   r.processingModel() == QLatin1String("Sprechererkennung") && r.processingTotal() == 1) {
            // Only a speaker re-recognition carries a total of 1 here; its segments and names are
            // written only at its end, so the earlier ones are intact. A job stopped in its own
            // speaker stage (total 100) has stored nothing of its run and is queued again below.
            store::resetProcessing(r, RecordingStatus::completed, ProcessingPhase::completed);
            r.setProcessingEndedAt(platform::dates::now());
            appendProcessingLogEntry(m_store, r, ProcessingPhase::diarizing,
                                     QStringLiteral("Sprecher-Neuerkennung beim Beenden der App unterbrochen; bisherige Zuordnungen bleiben erhalten."),
                                     LogDetails{}, QStringLiteral("error"), false);
            changed = true;
        }
    }
    if (changed) saveIgnoringFailure(m_store, "recovered states not saved:");

    QList<RecordingEntity> pending;
    for (const RecordingEntity& r : all) {
        if (!isTrashed(r) && RecordingStatus::isPending(r.status())) pending.append(r);
    }
    std::stable_sort(pending.begin(), pending.end(), [](const RecordingEntity& a, const RecordingEntity& b) { return a.startedAt() < b.startedAt(); });
    m_queue.clear();
    for (const RecordingEntity& r : pending) {
        if (m_activeID != r.id()) m_queue.append(r.id());
    }
    startNext();
}

}  // namespace processing
