#pragma once
// The state and rules of recording on this computer from the main window, apart from any widget:
// which sources the next capture records, the window's own capture choices (kind, languages,
// speech models, summary model and effort) over those of a running capture, starting a capture
// on the window's recorder, marking, pausing, resuming and finishing it, storing a finished
// capture as one recording per track, the application list for the application picker, and the
// messages of the "Medienimport", "App-Audio nicht verfügbar" and "Aufnahme" alerts.
//
// Bound to the main thread. The asynchronous actions are started by the bar's buttons and not
// awaited; each checks after every wait that the desk still exists.

#include "capture/capture_draft.h"
#include "capture/local_recording_result.h"
#include "platform/result.h"
#include "records/transcription_models.h"
#include "ui/shared/capture_settings.h"
#include "ui/window/main_window_state.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace capture {
class RecordingController;
}

namespace ui {

// The stored application choice: standard Base64 of its JSON ("processIdentifier",
// "bundleIdentifier", "name").
QString encodeCaptureApplication(const AudioCaptureApplication& application);
// "mm:ss" of whole seconds; minutes are not wrapped into hours (75 minutes are "75:00").
QString formatCaptureElapsed(double seconds);

class CaptureDesk : public QObject {
    Q_OBJECT
public:
    // Lists the running applications whose sound can be captured (the sound server's clients by
    // default; tests put their own list here).
    using ApplicationLister = std::function<QCoro::Task<platform::Expected<QList<capture::AudioCaptureApplication>>>()>;

    enum class BarState { idle, recording, paused, recoverable };

    struct State {
        bool isShowingCaptureSettings = false;
        QList<records::TranscriptionModelSelectionPayload> captureTranscriptionModels;
        QString capturePrimaryTranscriptionModelID;
        QString captureSummaryModelOverride;
        bool captureSummaryModelChoiceWasSet = false;
        QString captureSummaryReasoningEffortOverride;
        bool captureSummaryReasoningChoiceWasSet = false;
        QList<AudioCaptureApplication> audioCaptureApplications;
        bool showingAudioApplicationPicker = false;
        std::optional<QString> audioCaptureApplicationError;
        // The "Medienimport" alert: failures of storing a capture and of every import.
        std::optional<QString> mediaImportError;
    };

    CaptureDesk(MainWindowState& windowState, capture::RecordingController& recorder, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    capture::RecordingController& recorder() const { return m_recorder; }
    MainWindowState& windowState() const { return m_windowState; }
    void setApplicationLister(ApplicationLister lister) { m_lister = std::move(lister); }

    // ---- The bar as it is drawn -----------------------------------------------------------------
    BarState barState() const;
    bool startEnabled() const;
    QString startTitle() const;
    bool sourcesMenuEnabled() const;
    // "App: <name> ändern …" or "App auswählen …".
    QString applicationEntryTitle() const;

    // ---- Sources (stored settings) --------------------------------------------------------------
    static bool microphoneEnabled();
    static bool systemAudioEnabled();
    static bool applicationAudioEnabled();
    void setMicrophoneEnabled(bool on);
    void setSystemAudioEnabled(bool on);
    // On without a chosen application: the application list is fetched (and the picker opens).
    void setApplicationAudioEnabled(bool on);

    // ---- Effective capture choices: the window's own, else the running capture's, else the defaults.
    QList<records::TranscriptionModelSelectionPayload> effectiveCaptureTranscriptionModels() const;
    std::optional<QString> effectiveCapturePrimaryModelID() const;
    std::optional<QString> effectiveCaptureSummaryModel() const;
    std::optional<QString> effectiveCaptureReasoningEffort() const;

    // ---- Capture actions --------------------------------------------------------------------------
    QCoro::Task<void> startLocalRecording();
    void addMarker();
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    // "Beenden": finishes the capture and stores what it gives.
    QCoro::Task<void> finish();
    // "Wiederherstellen": finishes a paused or restored capture and stores what it gives.
    QCoro::Task<void> restore();

    // ---- Storing a finished capture ---------------------------------------------------------------
    // Every track a recording of its own, in order; stops at the first track that cannot be
    // stored and keeps the draft for another try. True when every track is in the library.
    bool saveLocalRecording(const capture::LocalRecordingResult& result);

    // ---- Capture settings sheet -------------------------------------------------------------------
    void requestCaptureSettings();
    void closeCaptureSettings();
    // What the sheet opens with, and what it shows besides.
    shared::CaptureSettingsValues captureSettingsValues() const;
    shared::CaptureSettingsOptions captureSettingsOptions() const;
    // "Fertig": the values become the window's choices, then they are applied.
    void confirmCaptureSettings(const shared::CaptureSettingsValues& values);
    // Applies the window's choices to a running capture's draft and to its stored recordings.
    void saveCaptureSettings();

    // ---- Application picker -----------------------------------------------------------------------
    QCoro::Task<void> loadCaptureApplications();
    void selectCaptureApplication(const AudioCaptureApplication& application);
    void applicationPickerDismissed();

    // ---- Alerts -----------------------------------------------------------------------------------
    void setMediaImportError(std::optional<QString> message);
    void dismissApplicationError();
    void dismissRecorderError();

Q_SIGNALS:
    void changed();

private:
    bool finishLocalRecording(const capture::LocalAudioTrackResult& track, const capture::LocalRecordingResult& result,
                              const std::optional<QUuid>& firstTrackID, bool& markersLost);
    void resetCaptureOverrides();

    MainWindowState& m_windowState;
    capture::RecordingController& m_recorder;
    ApplicationLister m_lister;
    State m_state;
};

}  // namespace ui
