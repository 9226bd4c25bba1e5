#pragma once
// The one object that records on this computer: a capture of the microphone, the whole
// system's sound and one application's sound, each a track of its own, recorded in segments
// (every resume starts a new segment file per track), with markers, finished into one audio
// file per track, and kept in the capture draft so that a crash or a quit leaves a capture
// that can be finished or resumed. It never stores recordings: finishing returns the tracks,
// the caller stores them and then removes them here.
//
// Everything runs on the main thread. The asynchronous operations suspend while recorders
// start and stop and while tracks are finalised; the flags below keep a second start, pause
// or finish out meanwhile. Operations do not throw: their outcome is the published state.

#include "capture/capture_draft.h"
#include "capture/local_recording_result.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace capture {

class MicrophoneRecorder;
class SystemAudioCapture;

}  // namespace capture
namespace platform::audio {
class SoundServer;
}

namespace capture {

class RecordingController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY stateChanged)
    Q_PROPERTY(bool isRestoredDraft READ isRestoredDraft NOTIFY stateChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY stateChanged)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY stateChanged)
    Q_PROPERTY(bool hasRecoverableCapture READ hasRecoverableCapture NOTIFY stateChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY stateChanged)

public:
    // Reads the draft file of the recordings folder: with a valid draft the controller starts
    // paused, restored and recoverable.
    explicit RecordingController(QObject* parent = nullptr);
    // Stops running recorders and keeps their files; the draft stays for the next start.
    ~RecordingController() override;

    bool isRecording() const { return m_isRecording; }
    bool isPaused() const { return m_isPaused; }
    bool isRestoredDraft() const { return m_isRestoredDraft; }
    bool isStarting() const { return m_isStarting; }
    bool isStopping() const { return m_isStopping; }
    bool hasRecoverableCapture() const { return m_hasRecoverableCapture; }
    double elapsed() const { return m_elapsed; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // Why the capture paused by itself (a full disk, a sound server gone), in the words of its
    // message; kept while it waits paused, also when the person closes the message, and gone with
    // the next segment. What a command meant for a running capture answers then.
    const std::optional<QString>& interruption() const { return m_interruption; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }

    const std::optional<CaptureDraft>& draft() const { return m_draft; }
    // Replaces the draft's settings (the caller changes a copy); write it with persistDraft.
    void setDraft(CaptureDraft draft);

    struct StartOptions {
        std::optional<QUuid> sessionID;  // a new one when absent
        bool microphone = false;
        bool systemAudio = false;
        std::optional<AudioCaptureApplication> application;
        std::optional<QString> recordingKind;
        std::optional<QString> audioLanguage;
        std::optional<QString> summaryLanguage;
        std::optional<QList<records::TranscriptionModelSelectionPayload>> transcriptionModels;
        std::optional<QString> primaryTranscriptionModel;
        std::optional<QString> summaryModelOverride;
        std::optional<QString> summaryReasoningEffortOverride;
        QDateTime startedAt;  // now when invalid
    };
    // Starts a new capture; does nothing while one is starting, running, paused or restored.
    // Every source is started; the capture records those that start (saying which did not
    // and why). When none starts, nothing stays: the controller is idle again and its message
    // says why and what to do.
    QCoro::Task<void> startCapture(StartOptions options);
    // Ends the running segment; called while another pause, a finish or a start is under way, it
    // waits for that and then pauses what records.
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    // Ends a running segment and finalises every track. After a result the draft and all
    // segment files are still there; the controller stays paused until removeTracks. A capture
    // in which not one track holds audio gives no result and is let go with its files.
    QCoro::Task<std::optional<LocalRecordingResult>> finishDraft();
    // finishDraft for a paused (in particular a restored) capture; never ends a running segment.
    QCoro::Task<std::optional<LocalRecordingResult>> stopRecording();
    // A marker at the elapsed time of this moment, while recording.
    void addMarker(const QDateTime& date);
    // Drops these tracks from the draft and then deletes their segment files (only once the
    // draft file no longer names them); with the last track the draft file goes and the
    // controller is idle again.
    void removeTracks(const QSet<QUuid>& trackIDs);
    // Writes the draft file; does nothing without a draft.
    platform::Status persistDraft();

    // A message for the person (the window's own failures around a capture), or none: closing
    // the message takes it away.
    void setErrorMessage(std::optional<QString> message);

    // What a caller removes once every track of `result` is stored: those tracks and the tracks
    // finalisation left out for having no audio.
    static QSet<QUuid> tracksToRemove(const LocalRecordingResult& result);

Q_SIGNALS:
    void stateChanged();
    void elapsedChanged();

private:
    // The tracks of a segment that did not start, with their reasons (a failed draft write has
    // no label: no track started then).
    struct TrackFailure {
        QString label;
        platform::Error error;
    };
    struct SegmentStart {
        bool recording = false;  // at least one track records
        QList<TrackFailure> failures;
    };

    // A segment runs: the flags of Recording, and the timer.
    void recordingStarted();
    // A start that recorded nothing: the draft and the files the start made go, the controller
    // is idle again and says why.
    void abandonStart(const QString& message);
    // Finishing found no audio in any track: nothing to store, so nothing stays.
    void discardSilentCapture();
    QCoro::Task<SegmentStart> startSegment();
    QCoro::Task<void> endSegment();
    // Starts the tick; the segment's time counts from its first recorded frame.
    void startTimer();
    void stopTimer();
    void updateElapsed();
    QCoro::Task<void> handleInterruption(QString message);
    // A track's file cannot be written: the capture pauses, and what was written stays.
    QCoro::Task<void> handleWriteFailure(QString message);
    // The capture stops recording by itself with this message.
    QCoro::Task<void> interrupt(QString message);
    // A failure told while the segment started: it pauses now that it runs.
    QCoro::Task<void> pauseIfInterrupted();
    void setElapsed(double value);
    void changed() { Q_EMIT stateChanged(); }

    bool m_isRecording = false;
    bool m_isPaused = false;
    bool m_isRestoredDraft = false;
    bool m_isStarting = false;
    bool m_isStopping = false;
    bool m_hasRecoverableCapture = false;
    double m_elapsed = 0;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_interruption;

    std::optional<CaptureDraft> m_draft;
    std::unique_ptr<capture::MicrophoneRecorder> m_microphoneRecorder;
    std::vector<std::unique_ptr<capture::SystemAudioCapture>> m_systemAudioCaptures;
    QTimer m_timer;
    // The first frame of the running segment (the earliest of its tracks), on the steady clock.
    std::optional<std::chrono::steady_clock::time_point> m_segmentStartedAt;
    // The tracks' connection to the sound server, kept while a capture exists, so that a resume
    // starts recording without connecting first.
    std::shared_ptr<platform::audio::SoundServer> m_connection;
};

}  // namespace capture
