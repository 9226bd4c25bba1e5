#include "capture/recording_controller.h"

#include "capture/finalization.h"
#include "capture/microphone_recorder.h"
#include "capture/stream_capture.h"
#include "capture/system_audio_capture.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QCoroSignal>
#include <QDateTime>
#include <future>

using capture::CaptureDraft;
using capture::CaptureTrackDraft;
using capture::LocalRecordingResult;
using capture::MicrophoneRecorder;
using capture::RecordingController;
using capture::SystemAudioCapture;

namespace {

constexpr int kTimerIntervalMs = 250;

QString recordingsFolder() { return store::recordingsDirectory(); }

// What a person can do about a source that did not start, by its reason.
QString adviceFor(const platform::Error& error) {
    if (error.code == QLatin1String("soundServerUnavailable"))
        return QStringLiteral("Starte PulseAudio oder PipeWire (etwa durch eine neue Anmeldung) und starte die Aufnahme dann noch einmal.");
    if (error.code == QLatin1String("libraryUnavailable"))
        return QStringLiteral("Installiere PulseAudio (das Paket „libpulse0“) und starte Quillbergcast neu.");
    if (error.code == QLatin1String("noDisplay"))
        return QStringLiteral("Wähle in den Toneinstellungen einen Audioausgang oder schalte „Systemaudio“ in den Quellen aus.");
    if (error.message == capture::microphoneNotStartedText())
        return QStringLiteral("Prüfe, ob ein Mikrofon angeschlossen und in den Toneinstellungen ausgewählt ist.");
    return {};
}

// The reasons of the failures, each once, then what to do about them.
QString reasonsAndAdvice(const auto& failures, bool withAdvice) {
    QStringList parts;
    for (const auto& f : failures) {
        if (!parts.contains(f.error.message)) parts << f.error.message;
    }
    if (withAdvice) {
        for (const auto& f : failures) {
            const QString advice = adviceFor(f.error);
            if (!advice.isEmpty() && !parts.contains(advice)) parts << advice;
        }
    }
    return parts.join(QLatin1Char(' '));
}

// "„Systemaudio“" or "„Systemaudio“ und „Sprecher 2“".
QString labelsOf(const auto& failures) {
    QStringList labels;
    for (const auto& f : failures) labels << QStringLiteral("„") + f.label + QStringLiteral("“");
    if (labels.size() <= 1) return labels.join(QString());
    const QString last = labels.takeLast();
    return labels.join(QStringLiteral(", ")) + QStringLiteral(" und ") + last;
}

// The same tracks with the same segment files.
bool sameSegments(const capture::CaptureDraft& a, const capture::CaptureDraft& b) {
    if (a.sessionID != b.sessionID || a.tracks.size() != b.tracks.size()) return false;
    for (qsizetype i = 0; i < a.tracks.size(); ++i) {
        if (a.tracks[i].id != b.tracks[i].id || a.tracks[i].segmentFilenames != b.tracks[i].segmentFilenames) return false;
    }
    return true;
}

// The message of a capture that paused because a track's file cannot be written.
QString writeFailureText(const QString& reason) {
    return QStringLiteral("Die Aufnahme wurde pausiert, weil sie nicht weiter gespeichert werden kann. ") + reason +
           QStringLiteral(" Was bis dahin aufgenommen wurde, bleibt erhalten; du kannst die Aufnahme fortsetzen oder beenden.");
}

// The sentence for a segment start in which some tracks did not start: why, and which.
QString partialStartText(const QString& opening, const auto& failures) {
    return opening + reasonsAndAdvice(failures, false) + QStringLiteral(" Sie läuft ohne ") + labelsOf(failures) + QLatin1Char('.');
}

}  // namespace

capture::RecordingController::RecordingController(QObject* parent) : QObject(parent) {
    m_timer.setInterval(kTimerIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &capture::RecordingController::updateElapsed);
    if (auto loaded = capture::readDraftFile(recordingsFolder())) {
        // Whatever the file says, a loaded capture has no running segment.
        m_draft = std::move(*loaded);
        m_hasRecoverableCapture = true;
        m_isPaused = true;
        m_isRestoredDraft = true;
        m_elapsed = m_draft->elapsedBeforeCurrentSegment;
    }
}

capture::RecordingController::~RecordingController() {
    // The recorders' threads end here, before this object does: none of their callbacks can
    // reach a controller that is going away.
    m_microphoneRecorder.reset();
    m_systemAudioCaptures.clear();
    m_connection.reset();
}

void capture::RecordingController::setDraft(capture::CaptureDraft draft) { m_draft = std::move(draft); }

void capture::RecordingController::setElapsed(double value) {
    if (m_elapsed == value) return;
    m_elapsed = value;
    Q_EMIT elapsedChanged();
}

void capture::RecordingController::setErrorMessage(std::optional<QString> message) {
    m_errorMessage = std::move(message);
    changed();
}

platform::Status capture::RecordingController::persistDraft() {
    if (!m_draft) return {};
    return capture::writeDraftFile(recordingsFolder(), *m_draft);
}

QSet<QUuid> capture::RecordingController::tracksToRemove(const capture::LocalRecordingResult& result) {
    QSet<QUuid> ids;
    for (const auto& track : result.tracks) ids.insert(track.id);
    for (const auto& id : result.tracksWithoutAudio) ids.insert(id);
    return ids;
}

// ---- Start ----------------------------------------------------------------------------------

QCoro::Task<void> capture::RecordingController::startCapture(StartOptions options) {
    if (m_isRecording || m_isStarting) co_return;
    // A capture that is running, paused or waiting for recovery is never replaced.
    if (m_draft) co_return;
    if (!options.microphone && !options.systemAudio && !options.application) {
        setErrorMessage(QStringLiteral("Wähle mindestens eine Audioquelle aus."));
        co_return;
    }
    m_isStarting = true;
    m_errorMessage.reset();
    changed();

    capture::CaptureDraft draft;
    draft.sessionID = options.sessionID.value_or(platform::uuid::make());
    draft.recordingKind = options.recordingKind;
    draft.audioLanguage = options.audioLanguage;
    draft.summaryLanguage = options.summaryLanguage;
    draft.transcriptionModels = options.transcriptionModels;
    draft.primaryTranscriptionModel = options.primaryTranscriptionModel;
    draft.summaryModelOverride = options.summaryModelOverride;
    draft.summaryReasoningEffortOverride = options.summaryReasoningEffortOverride;
    draft.startedAt = options.startedAt.isValid() ? options.startedAt : QDateTime::currentDateTimeUtc();
    if (options.microphone) draft.tracks << capture::CaptureTrackDraft{platform::uuid::make(), QStringLiteral("Mikrofon"), true, std::nullopt, {}};
    if (options.systemAudio)
        draft.tracks << capture::CaptureTrackDraft{platform::uuid::make(), QStringLiteral("Systemaudio"), false, std::nullopt, {}};
    if (options.application)
        draft.tracks << capture::CaptureTrackDraft{platform::uuid::make(), options.application->name, false, options.application, {}};
    m_draft = std::move(draft);

    // The segment's start writes the draft, and the tracks record meanwhile.
    const SegmentStart started = co_await startSegment();
    if (!started.recording) {
        // Nothing records: there is no capture to keep, resume or finish.
        abandonStart(QStringLiteral("Die Aufnahme konnte nicht gestartet werden: ") + reasonsAndAdvice(started.failures, true));
        co_return;
    }
    if (!started.failures.isEmpty())
        m_errorMessage = partialStartText(QStringLiteral("Die Aufnahme konnte nicht vollständig gestartet werden: "), started.failures);
    if (!options.startedAt.isValid() && m_draft && m_segmentStartedAt) {
        // The capture began with its first frame, a moment after the press.
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *m_segmentStartedAt);
        m_draft->startedAt = QDateTime::currentDateTimeUtc().addMSecs(-since.count());
        (void)persistDraft();
    }
    recordingStarted();
    co_await pauseIfInterrupted();
}

void capture::RecordingController::abandonStart(const QString& message) {
    const QString folder = recordingsFolder();
    QStringList segments;
    if (m_draft) {
        for (const capture::CaptureTrackDraft& track : m_draft->tracks) segments << track.segmentFilenames;
    }
    // Made by this start and holding no audio: nothing of them is worth keeping.
    (void)capture::removeDraftFile(folder);
    for (const QString& name : segments) {
        if (auto path = platform::files::safeJoin(folder, name)) (void)platform::files::removeFile(*path);
    }
    m_draft.reset();
    m_interruption.reset();
    m_connection.reset();
    setElapsed(0);
    m_isRecording = false;
    m_isPaused = false;
    m_isRestoredDraft = false;
    m_hasRecoverableCapture = false;
    m_isStarting = false;
    qCInfo(lcCapture).noquote() << "capture not started:" << message;
    setErrorMessage(message);
}

void capture::RecordingController::recordingStarted() {
    m_isPaused = false;
    m_isRestoredDraft = false;
    m_hasRecoverableCapture = false;
    m_isRecording = true;
    startTimer();
    m_isStarting = false;
    changed();
}

// ---- Pause, resume, finish -----------------------------------------------------------------

QCoro::Task<void> capture::RecordingController::pause() {
    // A pause, finish or start under way (the controller's own pause after a failure, the
    // window's and the phone's at once) ends first; this one then finds the capture paused, or
    // pauses the segment that the start began. It never returns while the capture records.
    while (m_isStopping || m_isStarting) co_await qCoro(this, &capture::RecordingController::stateChanged);
    if (!m_isRecording || !m_draft) co_return;
    m_isStopping = true;
    changed();
    // The time up to this moment counts, not only up to the last tick.
    updateElapsed();
    stopTimer();
    m_draft->elapsedBeforeCurrentSegment = m_elapsed;
    co_await endSegment();
    if (m_draft) {
        m_draft->paused = true;
        (void)persistDraft();
    }
    m_isRecording = false;
    m_isPaused = true;
    m_isRestoredDraft = false;
    m_hasRecoverableCapture = true;
    m_isStopping = false;
    changed();
}

QCoro::Task<void> capture::RecordingController::resume() {
    if (!m_isPaused || m_isStarting || !m_draft) co_return;
    m_isStarting = true;
    m_errorMessage.reset();
    changed();
    SegmentStart started = co_await startSegment();
    if (started.recording && m_draft) {
        m_draft->paused = false;
        if (auto written = persistDraft(); !written) {
            started.recording = false;
            started.failures = {TrackFailure{QString(), written.error()}};
        }
    }
    if (started.recording) {
        if (!started.failures.isEmpty())
            m_errorMessage = partialStartText(QStringLiteral("Die Aufnahme konnte nicht vollständig fortgesetzt werden: "), started.failures);
        recordingStarted();
        co_await pauseIfInterrupted();
        co_return;
    }
    setErrorMessage(QStringLiteral("Die Aufnahme konnte nicht fortgesetzt werden: ") + reasonsAndAdvice(started.failures, true));
    co_await endSegment();
    m_hasRecoverableCapture = true;
    m_isStarting = false;
    changed();
}

QCoro::Task<std::optional<capture::LocalRecordingResult>> capture::RecordingController::finishDraft() {
    if (m_isStopping || !m_draft || (!m_isRecording && !m_isPaused)) co_return std::nullopt;
    m_isStopping = true;
    changed();
    if (m_isRecording) {
        // As a pause does: the running segment's time goes into the draft before it ends.
        updateElapsed();
        m_draft->elapsedBeforeCurrentSegment = m_elapsed;
    }
    stopTimer();
    if (m_isRecording) co_await endSegment();
    m_isRecording = false;
    m_isPaused = true;
    changed();
    if (!m_draft) {
        m_isStopping = false;
        changed();
        co_return std::nullopt;
    }
    const capture::CaptureDraft draft = *m_draft;
    auto finalized = co_await capture::finalizeTracks(draft, recordingsFolder());
    if (!finalized && finalized.error().code == QLatin1String(capture::kNoAudioCode) && m_draft && !m_isRecording && !m_isStarting &&
        sameSegments(*m_draft, draft)) {
        // Not one sound in any track (and no segment started meanwhile): nothing to store.
        discardSilentCapture();
        co_return std::nullopt;
    }
    if (!finalized) {
        m_errorMessage = QStringLiteral("Die Aufnahme konnte nicht fertiggestellt werden. Die Teilaufnahmen bleiben zur "
                                        "Wiederherstellung erhalten. ") +
                         finalized.errorMessage();
        m_hasRecoverableCapture = true;
        m_isStopping = false;
        changed();
        co_return std::nullopt;
    }
    capture::LocalRecordingResult result;
    result.sessionID = draft.sessionID;
    result.recordingKind = draft.recordingKind;
    result.audioLanguage = draft.audioLanguage.value_or(QStringLiteral("auto"));
    result.summaryLanguage = draft.summaryLanguage;
    result.transcriptionModels = draft.transcriptionModels;
    result.primaryTranscriptionModel = draft.primaryTranscriptionModel;
    result.summaryModelOverride = draft.summaryModelOverride;
    result.summaryReasoningEffortOverride = draft.summaryReasoningEffortOverride;
    result.tracks = finalized->tracks;
    result.tracksWithoutAudio = finalized->withoutAudio;
    result.startedAt = draft.startedAt;
    result.endedAt = QDateTime::currentDateTimeUtc();
    result.markers = draft.markers;
    m_isStopping = false;
    m_hasRecoverableCapture = true;
    changed();
    co_return result;
}

QCoro::Task<std::optional<capture::LocalRecordingResult>> capture::RecordingController::stopRecording() {
    if (!m_isPaused || !m_draft) co_return std::nullopt;
    co_return co_await finishDraft();
}

void capture::RecordingController::discardSilentCapture() {
    QSet<QUuid> all;
    for (const capture::CaptureTrackDraft& track : m_draft->tracks) all.insert(track.id);
    m_isStopping = false;
    removeTracks(all);
    qCInfo(lcCapture) << "a capture without audio was let go";
    setErrorMessage(QStringLiteral("In dieser Aufnahme wurde kein Ton aufgenommen, darum wurde nichts gespeichert."));
}

// ---- Markers and track removal -------------------------------------------------------------

void capture::RecordingController::addMarker(const QDateTime& date) {
    if (!m_isRecording || !m_draft) return;
    // The marker sits at this moment of the capture, not at the last tick before it.
    updateElapsed();
    m_draft->markers << records::MarkerPayload{m_elapsed, date};
    (void)persistDraft();
    changed();
}

void capture::RecordingController::removeTracks(const QSet<QUuid>& trackIDs) {
    if (!m_draft) return;
    const QString folder = recordingsFolder();
    QList<capture::CaptureTrackDraft> kept;
    QStringList removedSegments;
    for (const capture::CaptureTrackDraft& track : m_draft->tracks) {
        if (trackIDs.contains(track.id)) removedSegments << track.segmentFilenames;
        else kept << track;
    }
    // The draft on disk loses the tracks before their segments go. Otherwise a crash in between
    // would leave a draft naming a track with only some of its segments, and finishing it again
    // would replace the stored recording's audio with the part that is left.
    platform::Status dropped;
    if (!kept.isEmpty()) {
        m_draft->tracks = kept;
        m_isPaused = true;
        m_isRestoredDraft = true;
        m_hasRecoverableCapture = true;
        dropped = persistDraft();
    } else {
        dropped = capture::removeDraftFile(folder);
        m_draft.reset();
        m_interruption.reset();
        m_connection.reset();
        setElapsed(0);
        m_isPaused = false;
        m_isRestoredDraft = false;
        m_hasRecoverableCapture = false;
    }
    if (dropped) {
        for (const QString& name : removedSegments) {
            if (auto path = platform::files::safeJoin(folder, name)) (void)platform::files::removeFile(*path);
        }
    } else {
        qCWarning(lcCapture).noquote() << "the capture draft was not updated; the stored tracks' segments stay:" << dropped.errorMessage();
    }
    changed();
}

// ---- Segments and time ---------------------------------------------------------------------

QCoro::Task<capture::RecordingController::SegmentStart> capture::RecordingController::startSegment() {
    SegmentStart result;
    if (!m_draft) co_return result;
    // What ended the last segment is over; a failure of this one may come while it starts.
    m_interruption.reset();
    const QString folder = recordingsFolder();
    for (int i = 0; i < m_draft->tracks.size(); ++i)
        m_draft->tracks[i].segmentFilenames << capture::segmentFileName(m_draft->sessionID, i);

    // Every track starts recording at once, all side by side on one connection, before the
    // draft is written: what is said from the moment of the press is kept. Each segment file
    // comes into being only once the draft that names it is on disk.
    std::promise<bool> draftWritten;
    const std::shared_future<bool> gate = draftWritten.get_future().share();
    struct Pending {
        QString label;
        std::unique_ptr<capture::MicrophoneRecorder> microphone;
        std::unique_ptr<capture::SystemAudioCapture> capture;
        QCoro::Task<platform::Status> started;
    };
    std::vector<Pending> pending;
    const QList<capture::CaptureTrackDraft> tracks = m_draft->tracks;
    for (const capture::CaptureTrackDraft& track : tracks) {
        const QString path = folder + QLatin1Char('/') + track.segmentFilenames.last();
        Pending p{track.label, nullptr, nullptr, QCoro::Task<platform::Status>()};
        if (track.microphone) {
            p.microphone = std::make_unique<capture::MicrophoneRecorder>();
            // Both run on the recorder's thread and continue here on the main thread.
            p.microphone->onInterruption = [this](QString message) {
                QMetaObject::invokeMethod(this, [this, message] { handleInterruption(message); }, Qt::QueuedConnection);
            };
            p.microphone->onEncodingError = [this](QString message) {
                QMetaObject::invokeMethod(this, [this, message] { handleWriteFailure(message); }, Qt::QueuedConnection);
            };
            p.started = p.microphone->record(path, gate);
        } else {
            p.capture = std::make_unique<capture::SystemAudioCapture>();
            p.capture->onCaptureFailure = [this](QString message) {
                QMetaObject::invokeMethod(this, [this, message] { handleInterruption(message); }, Qt::QueuedConnection);
            };
            p.capture->onWriteFailure = [this](QString message) {
                QMetaObject::invokeMethod(this, [this, message] { handleWriteFailure(message); }, Qt::QueuedConnection);
            };
            p.started = p.capture->start(path, track.application, gate);
        }
        pending.push_back(std::move(p));
    }
    const platform::Status written = persistDraft();
    draftWritten.set_value(written.ok());

    std::unique_ptr<capture::MicrophoneRecorder> microphone;
    std::vector<std::unique_ptr<capture::SystemAudioCapture>> captures;
    std::optional<std::chrono::steady_clock::time_point> firstFrame;
    for (Pending& p : pending) {
        const platform::Status running = co_await std::move(p.started);
        if (!written) continue;
        if (!running) {
            result.failures << TrackFailure{p.label, running.error()};
            continue;
        }
        const auto startedAt = p.microphone ? p.microphone->startedAt() : p.capture->startedAt();
        if (!firstFrame || startedAt < *firstFrame) firstFrame = startedAt;
        if (p.microphone) microphone = std::move(p.microphone);
        else captures.push_back(std::move(p.capture));
    }
    if (!written) {
        // No track made its file: nothing to stop, nothing to roll back.
        result.failures << TrackFailure{QString(), written.error()};
        co_return result;
    }
    result.recording = microphone || !captures.empty();
    if (!result.recording) co_return result;  // nothing was started, nothing to roll back
    m_microphoneRecorder = std::move(microphone);
    m_systemAudioCaptures = std::move(captures);
    m_segmentStartedAt = firstFrame;
    m_connection = capture::detail::currentRecordingConnection();
    setElapsed(m_draft ? m_draft->elapsedBeforeCurrentSegment : 0);
    co_return result;
}

QCoro::Task<void> capture::RecordingController::endSegment() {
    // A file that could not be written to its end (the disk filled as the segment ended) makes
    // the segment one that ended by a failure, as if it had been told while recording.
    const auto writeFailed = [this](const platform::Status& stopped) {
        if (stopped || stopped.error().code != QLatin1String(capture::detail::kWriteFailedCode)) return false;
        if (!m_interruption) {
            m_interruption = writeFailureText(stopped.errorMessage());
            setErrorMessage(m_interruption);
        }
        return true;
    };
    // Every track stops at once, as they started: the tracks end at the same moment, and a crash
    // during the end cuts none of them shorter than the others.
    auto microphone = std::move(m_microphoneRecorder);
    auto captures = std::move(m_systemAudioCaptures);
    m_systemAudioCaptures.clear();
    std::optional<QCoro::Task<platform::Status>> microphoneStopped;
    if (microphone) {
        microphone->onInterruption = nullptr;
        microphone->onEncodingError = nullptr;
        microphoneStopped.emplace(microphone->stop());
    }
    std::vector<QCoro::Task<platform::Status>> capturesStopped;
    for (auto& running : captures) capturesStopped.push_back(running->stop());
    if (microphoneStopped) writeFailed(co_await std::move(*microphoneStopped));
    for (auto& stopping : capturesStopped) {
        const platform::Status stopped = co_await std::move(stopping);
        if (writeFailed(stopped)) continue;
        // A later failure replaces an earlier message, except one that only repeats the reason
        // an interruption message already gives.
        if (!stopped && !(m_errorMessage && m_errorMessage->contains(stopped.errorMessage()))) setErrorMessage(stopped.errorMessage());
    }
    m_segmentStartedAt.reset();
    if (m_draft) {
        m_draft->paused = true;
        (void)persistDraft();
    }
}

void capture::RecordingController::startTimer() {
    if (!m_segmentStartedAt) m_segmentStartedAt = std::chrono::steady_clock::now();
    m_timer.start();
}

void capture::RecordingController::stopTimer() { m_timer.stop(); }

void capture::RecordingController::updateElapsed() {
    if (!m_draft) return;
    const double running =
        m_segmentStartedAt ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *m_segmentStartedAt).count() : 0.0;
    setElapsed(m_draft->elapsedBeforeCurrentSegment + running);
}

// ---- Failures while recording --------------------------------------------------------------

QCoro::Task<void> capture::RecordingController::handleInterruption(QString message) {
    co_await interrupt(QStringLiteral("Die Audioaufnahme wurde unterbrochen und pausiert. Du kannst sie fortsetzen. ") + message);
}

QCoro::Task<void> capture::RecordingController::handleWriteFailure(QString message) {
    co_await interrupt(writeFailureText(message));
}

QCoro::Task<void> capture::RecordingController::interrupt(QString message) {
    // Of several tracks failing at once (they share the disk) the first tells it.
    if (m_interruption) co_return;
    if (m_isStarting) {
        // The segment is still starting: it pauses once it runs.
        m_interruption = message;
        co_return;
    }
    // A failure reported after the segment ended is dropped.
    if (!m_isRecording) co_return;
    m_interruption = message;
    setErrorMessage(message);
    co_await pause();
}

QCoro::Task<void> capture::RecordingController::pauseIfInterrupted() {
    if (!m_interruption || !m_isRecording) co_return;
    setErrorMessage(m_interruption);
    co_await pause();
}
