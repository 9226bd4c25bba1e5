#pragma once
// What the screens read and write of the program's shared state, apart from the program itself:
// the recording shown in the main window's detail column, the archive and capture flags, the
// language-model list, the on-device speech models with their downloads, the phone pairing and
// the local server, and the waveform preparation. The program links it to its runtime object
// (app::MainWindowLink); a window on its own and the tests keep plain values here and set them
// with the set… calls, which a linked program's link ignores.
//
// Each group of values has its own change notice, emitted after the group changed (never for a
// write that changes nothing), so a screen redraws only for what it shows. Bound to the main
// thread.

#include "llm/llm_service.h"
#include "pairing/controller.h"
#include "pairing/records.h"
#include "records/transcription_models.h"
#include "transcription/transcription_service.h"

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace server {
class ApiServer;
}

namespace ui {

// The language models offered for summaries and chat, the last error of loading them (absent
// after a load that worked) and the subscription sign-in as the screens show it.
struct LanguageModelsState {
    QList<llm::CodexModelPayload> models;
    std::optional<QString> error;
    std::optional<llm::CodexStatus> signIn;
    bool operator==(const LanguageModelsState&) const = default;
};

// The on-device speech models: the catalogue, the statuses last read (one per catalogue model),
// the downloads running with their progress (0 … 1) and the last error of a download or removal,
// by model id as the caller passed it.
struct TranscriptionModelsState {
    QList<records::TranscriptionModelOption> catalogue;
    QList<transcription::LocalTranscriptionModelStatus> statuses;
    QSet<QString> downloads;
    QHash<QString, double> progress;
    QHash<QString, QString> errors;
    bool operator==(const TranscriptionModelsState&) const = default;
};

// The phone pairing and the local server, as far as a screen shows them. The pairing's tokens
// and secrets stay with the controller: a screen learns only whether a phone is paired and
// whether that pairing can use the relay. The QR payload is the current offer's (what the QR
// image encodes, with its expiry).
struct PairingState {
    pairing::DirectPairingController::State state;
    std::optional<QImage> qrImage;
    std::optional<pairing::DirectPairingQRPayload> qrPayload;
    std::optional<QString> lastHeartbeatError;
    bool pairingSessionExpired = false;
    bool restoreCompleted = true;
    bool paired = false;
    bool pairingHasRelayToken = false;
    bool serverRunning = false;
    std::optional<QString> serverError;
    bool operator==(const PairingState&) const = default;
};

// The background waveform preparation: the option and the progress of its current pass.
struct WaveformPreparationState {
    bool enabled = false;
    bool running = false;
    int completedCount = 0;
    int totalCount = 0;
    int failedCount = 0;
    std::optional<QString> currentFile;
    double currentProgress = 0;
    bool operator==(const WaveformPreparationState&) const = default;
};

class RuntimeLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // ---- The main window's shared values (notice: changed) --------------------------------------
    virtual std::optional<QUuid> selectedRecordingID() const { return m_selected; }
    virtual void setSelectedRecordingID(const std::optional<QUuid>& id) { update(m_selected, id, &RuntimeLink::changed); }
    virtual bool databaseArchiveOperationActive() const { return m_archiveActive; }
    virtual void setDatabaseArchiveOperationActive(bool active) { update(m_archiveActive, active, &RuntimeLink::changed); }
    // The status text of a running archive export or restore.
    virtual std::optional<QString> databaseArchiveOperationMessage() const { return m_archiveMessage; }
    virtual void setDatabaseArchiveOperationMessage(const std::optional<QString>& message) {
        update(m_archiveMessage, message, &RuntimeLink::changed);
    }
    // Written only by the window: its recorder is starting, recording or stopping.
    virtual bool localRecordingActive() const { return m_recordingActive; }
    virtual void setLocalRecordingActive(bool active) { update(m_recordingActive, active, &RuntimeLink::changed); }
    // Whether a processing job runs: speech models are neither downloaded nor removed meanwhile.
    virtual bool processingActive() const { return m_processingActive; }
    void setProcessingActive(bool active) { update(m_processingActive, active, &RuntimeLink::changed); }

    // ---- Language models (notice: languageModelsChanged) -----------------------------------------
    virtual LanguageModelsState languageModels() const { return m_languageModels; }
    // Loads the list again; a failure ends in the state's error. A plain link has nothing to load.
    virtual QCoro::Task<void> refreshLanguageModels();
    void setLanguageModels(const LanguageModelsState& state) { update(m_languageModels, state, &RuntimeLink::languageModelsChanged); }
    // The subscription's browser sign-in and its sign-out; each returns when it has ended, its
    // outcome in the state's sign-in status. A plain link has no subscription to reach.
    virtual QCoro::Task<void> startSubscriptionSignIn();
    virtual QCoro::Task<void> signOutOfSubscription();

    // ---- On-device speech models (notice: transcriptionModelsChanged) ----------------------------
    virtual TranscriptionModelsState transcriptionModels() const { return m_transcriptionModels; }
    // Each returns when its work has ended; outcomes end in the state (statuses, errors). A second
    // download of a model that is downloading returns at once, and so does a removal of it. A plain
    // link has nothing to read, download or remove.
    virtual QCoro::Task<void> refreshTranscriptionModelStatuses();
    virtual QCoro::Task<void> downloadTranscriptionModel(QString modelID);
    virtual QCoro::Task<void> deleteTranscriptionModel(QString modelID);
    void setTranscriptionModels(const TranscriptionModelsState& state) {
        update(m_transcriptionModels, state, &RuntimeLink::transcriptionModelsChanged);
    }

    // ---- Pairing and the local server (notice: pairingChanged) -----------------------------------
    virtual PairingState pairing() const { return m_pairing; }
    // The program's controller and server, for the screens that drive them further (the setup
    // assistant); none for a plain link.
    virtual pairing::DirectPairingController* pairingController() const { return nullptr; }
    virtual ::server::ApiServer* server() const { return nullptr; }
    // A new QR offer, the pairing forgotten, the offer ended, the keep-alive stopped: the
    // controller's operations with the program's server. A plain link has no controller.
    virtual void startPairing() {}
    virtual void unpair() {}
    virtual void cancelPairingOffer() {}
    virtual void stopHeartbeatMonitoring() {}
    // Starts or stops the local server; a plain link keeps the flag.
    virtual void setServerRunning(bool running);
    void setPairing(const PairingState& state) { update(m_pairing, state, &RuntimeLink::pairingChanged); }

    // ---- Waveform preparation (notice: waveformPreparationChanged) -------------------------------
    virtual WaveformPreparationState waveformPreparation() const { return m_waveforms; }
    // The option: on starts the preparation, off stops it. A plain link keeps the flag.
    virtual void setWaveformPreparationEnabled(bool enabled) {
        WaveformPreparationState next = m_waveforms;
        next.enabled = enabled;
        setWaveformPreparation(next);
    }
    void setWaveformPreparation(const WaveformPreparationState& state) {
        update(m_waveforms, state, &RuntimeLink::waveformPreparationChanged);
    }

Q_SIGNALS:
    void changed();
    void languageModelsChanged();
    void transcriptionModelsChanged();
    void pairingChanged();
    void waveformPreparationChanged();

private:
    template <class T>
    void update(T& field, const T& value, void (RuntimeLink::*notice)()) {
        if (field == value) return;
        field = value;
        Q_EMIT(this->*notice)();
    }

    std::optional<QUuid> m_selected;
    bool m_archiveActive = false;
    std::optional<QString> m_archiveMessage;
    bool m_recordingActive = false;
    bool m_processingActive = false;
    LanguageModelsState m_languageModels;
    TranscriptionModelsState m_transcriptionModels;
    PairingState m_pairing;
    WaveformPreparationState m_waveforms;
};

}  // namespace ui
