#pragma once
// The one object that holds the running system together: it creates the library store, the
// token holder and the HTTP server, links them, starts the periodic database backup and publishes
// the state that more than one screen shows. Bound to the main thread; lives until the process
// ends.

#include "llm/llm_service.h"
#include "pairing/network_status.h"
#include "platform/persistence/container.h"
#include "transcription/model_downloads.h"
#include "transcription/transcription_service.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <memory>
#include <optional>

namespace server {
class ApiTokens;
class ApiServer;
}
namespace store {
class LibraryStore;
}
namespace api {
class Router;
}
namespace pairing {
class DirectPairingController;
}

namespace processing {
class Queue;
}
namespace app {
class WaveformPreload;
}
namespace speakers {
class ProfileTasks;
}

namespace app {

class Runtime : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool databaseArchiveOperationActive READ databaseArchiveOperationActive WRITE setDatabaseArchiveOperationActive NOTIFY stateChanged)
    Q_PROPERTY(bool localRecordingActive READ localRecordingActive WRITE setLocalRecordingActive NOTIFY stateChanged)
    Q_PROPERTY(bool waveformPreloadEnabled READ waveformPreloadEnabled NOTIFY stateChanged)

public:
    static std::unique_ptr<Runtime> make(std::shared_ptr<persistence::Container> container);
    // The same in two halves, so that the first can go on while the launch guard judges the store:
    // prepare() makes what needs no store (the token holder, the model downloads, the server with
    // its listener bound but accepting nothing, the pairing controller, the cached model list);
    // open() makes the store on the container and everything else, and lets the server serve.
    static std::unique_ptr<Runtime> prepare();
    void open(std::shared_ptr<persistence::Container> container);
    ~Runtime() override;

    ::store::LibraryStore& store() const { return *m_store; }
    processing::Queue& processingQueue() const { return *m_queue; }
    speakers::ProfileTasks& speakerProfiles() const { return *m_speakerProfiles; }
    ::server::ApiTokens& security() const { return *m_security; }
    ::server::ApiServer& server() const { return *m_server; }
    // The server's router, which links it to the store and the model downloads.
    api::Router& router() const { return *m_router; }
    pairing::DirectPairingController& directPairing() const { return *m_directPairing; }

    // The port of the phone API. QBC_API_PORT replaces it, so a second instance or a test can run
    // next to one that holds it.
    static quint16 apiPort();

    // Published state.
    std::optional<QDateTime> refreshedAt() const { return m_refreshedAt; }
    // Where the phone can reach this computer, from the start-up refresh.
    const std::optional<pairing::DirectNetworkStatus>& directNetworkStatus() const { return m_directNetworkStatus; }
    std::optional<QUuid> selectedRecordingID() const { return m_selectedRecordingID; }
    void setSelectedRecordingID(const std::optional<QUuid>& id);
    bool databaseArchiveOperationActive() const { return m_databaseArchiveOperationActive; }
    void setDatabaseArchiveOperationActive(bool active);
    std::optional<QString> databaseArchiveOperationMessage() const { return m_databaseArchiveOperationMessage; }
    void setDatabaseArchiveOperationMessage(const std::optional<QString>& message);
    bool localRecordingActive() const { return m_localRecordingActive; }
    void setLocalRecordingActive(bool active);

    // Waveform preparation: the option and its progress.
    bool waveformPreloadEnabled() const { return m_waveformPreloadEnabled; }
    bool waveformPreloadIsRunning() const { return m_waveformPreloadIsRunning; }
    int waveformPreloadCompletedCount() const { return m_waveformPreloadCompletedCount; }
    int waveformPreloadTotalCount() const { return m_waveformPreloadTotalCount; }
    std::optional<QString> waveformPreloadCurrentFile() const { return m_waveformPreloadCurrentFile; }
    double waveformPreloadCurrentProgress() const { return m_waveformPreloadCurrentProgress; }
    int waveformPreloadFailedCount() const { return m_waveformPreloadFailedCount; }
    // Publishes and stores the option; on starts the preparation, off stops it.
    void setWaveformPreloadEnabled(bool enabled);
    void startWaveformPreload();
    app::WaveformPreload& waveformPreload() const { return *m_waveformPreload; }

    // The start-up refresh: sign-in status and network addresses side by side (published in this
    // order), model catalogue, model statuses and the language-model list; then `refreshedAt`.
    void refresh();

    // ---- On-device speech models (runtime_transcription.cpp) ---------------------------------
    // The catalogue, the statuses last read, the downloads running with their progress (0 … 1),
    // and the last error of a download or removal, by model id as the caller passed it. The
    // downloads are the phone API's as well.
    const QList<records::TranscriptionModelOption>& transcriptionModels() const { return m_transcriptionModels; }
    const QList<transcription::LocalTranscriptionModelStatus>& transcriptionModelStatuses() const { return m_transcriptionModelStatuses; }
    QSet<QString> transcriptionModelDownloads() const { return m_modelDownloads->downloading(); }
    const QHash<QString, double>& transcriptionModelProgress() const { return m_modelDownloads->progress(); }
    const QHash<QString, QString>& transcriptionModelErrors() const { return m_modelDownloads->errors(); }
    transcription::ModelDownloads& modelDownloads() const { return *m_modelDownloads; }
    QCoro::Task<void> refreshTranscriptionModels();
    QCoro::Task<void> refreshTranscriptionModelStatuses();
    // A second request for a model that is downloading returns at once; so does a removal of it.
    QCoro::Task<void> downloadTranscriptionModel(QString modelID);
    QCoro::Task<void> deleteTranscriptionModel(QString modelID);

    // ---- Language models (runtime_llm.cpp) ----------------------------------------------------
    // The selectable models (the cached list until the first refresh), the last refresh error and
    // the subscription sign-in as the screens show it.
    const QList<llm::CodexModelPayload>& codexModels() const { return m_codexModels; }
    std::optional<QString> codexModelsError() const { return m_codexModelsError; }
    std::optional<llm::CodexStatus> codexStatus() const { return m_codexStatus; }
    QCoro::Task<void> refreshCodexModels();
    void refreshCodexStatus();
    // The browser sign-in: waits while it runs and refreshes the models once signed in.
    QCoro::Task<void> startCodexSignIn();
    QCoro::Task<void> signOutOfCodex();

Q_SIGNALS:
    // Before any published value changes.
    void aboutToChange();
    // After it changed.
    void stateChanged();
    void refreshed();

private:
    Runtime();
    void prepareWithoutStore();
    template <class T>
    void publish(T& field, const T& value);

    std::unique_ptr<::store::LibraryStore> m_store;
    processing::Queue* m_queue = nullptr;  // a child of the store
    std::unique_ptr<speakers::ProfileTasks> m_speakerProfiles;
    std::unique_ptr<::server::ApiTokens> m_security;
    std::unique_ptr<::server::ApiServer> m_server;
    api::Router* m_router = nullptr;  // owned by the server
    std::unique_ptr<pairing::DirectPairingController> m_directPairing;

    std::optional<QDateTime> m_refreshedAt;
    std::optional<pairing::DirectNetworkStatus> m_directNetworkStatus;
    std::optional<QUuid> m_selectedRecordingID;
    bool m_databaseArchiveOperationActive = false;
    std::optional<QString> m_databaseArchiveOperationMessage;
    bool m_localRecordingActive = false;
    bool m_waveformPreloadEnabled = false;
    bool m_waveformPreloadIsRunning = false;
    int m_waveformPreloadCompletedCount = 0;
    int m_waveformPreloadTotalCount = 0;
    std::optional<QString> m_waveformPreloadCurrentFile;
    double m_waveformPreloadCurrentProgress = 0;
    int m_waveformPreloadFailedCount = 0;
    std::unique_ptr<app::WaveformPreload> m_waveformPreload;
    void takeWaveformPreloadState();

    QCoro::Task<void> runRefresh();
    QList<records::TranscriptionModelOption> m_transcriptionModels;
    QList<transcription::LocalTranscriptionModelStatus> m_transcriptionModelStatuses;
    std::unique_ptr<transcription::ModelDownloads> m_modelDownloads;

    void loadCachedCodexModels();
    QList<llm::CodexModelPayload> m_codexModels;
    std::optional<QString> m_codexModelsError;
    std::optional<llm::CodexStatus> m_codexStatus;
};

}  // namespace app
