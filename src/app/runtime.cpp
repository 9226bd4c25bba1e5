#include "app/runtime.h"

#include "pairing/relay_inbox.h"
#include "pairing/relay_push.h"
#include "processing/processing_push.h"

#include "processing/job.h"

#include "processing/job.h"
#include "processing/rerecognition.h"

#include "api/router.h"
#include "app/idle_turn.h"
#include "app/library_areas.h"
#include "app/waveform_preload.h"
#include "library/audio_files.h"
#include "library/uploads.h"
#include "platform/audio/waveform_service.h"
#include "app/speaker_models.h"
#include "app/speaker_recognition.h"
#include "processing/speaker_edits.h"
#include "processing/speaker_recognition.h"
#include "backup/protection/backup_schedule.h"
#include "backup/protection/backups.h"
#include "pairing/controller.h"
#include "processing/job.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "processing/notification_router.h"
#include "server/api_server.h"
#include "server/security.h"
#include "speakers/profile_tasks.h"
#include "llm/codex_oauth.h"
#include "store/library_store.h"

#include <QPointer>
#include <QTimer>

namespace app {
using store::LibraryStore;

std::unique_ptr<app::Runtime> app::Runtime::make(std::shared_ptr<persistence::Container> container) {
    std::unique_ptr<app::Runtime> runtime = prepare();
    runtime->open(std::move(container));
    return runtime;
}

std::unique_ptr<app::Runtime> app::Runtime::prepare() {
    std::unique_ptr<app::Runtime> runtime(new app::Runtime());
    runtime->prepareWithoutStore();
    return runtime;
}

app::Runtime::Runtime() = default;

app::Runtime::~Runtime() {
    // Processing no longer reaches the speaker profiles' task table once it goes.
    processing::installSpeakerRecognition(nullptr);
    processing::setSpeakerProfileAnalysisScheduler({});
    processing::ProcessingNotificationRouter::shared().setOnOpenRecording(nullptr);
    processing::ProcessingNotificationRouter::shared().setOnShowActivity(nullptr);
    processing::setProfileAnalysisRunning({});
    // The pairing controller finishes its pending keychain and settings writes as it goes. The
    // server refers to the store, the token holder and the model downloads; it goes before them.
    // The phone push reads the controller's pairing, so it goes first.
    processing::installProcessingPush(nullptr);
    m_directPairing.reset();
    m_server.reset();
    m_router = nullptr;
    m_modelDownloads.reset();
    m_security.reset();
    m_store.reset();
}

quint16 app::Runtime::apiPort() {
    bool ok = false;
    const uint port = qEnvironmentVariable("QBC_API_PORT").toUInt(&ok);
    return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : quint16(8787);
}

template <class T>
void app::Runtime::publish(T& field, const T& value) {
    if (field == value) return;
    Q_EMIT aboutToChange();
    field = value;
    Q_EMIT stateChanged();
}

void app::Runtime::setSelectedRecordingID(const std::optional<QUuid>& id) { publish(m_selectedRecordingID, id); }
void app::Runtime::setDatabaseArchiveOperationActive(bool active) { publish(m_databaseArchiveOperationActive, active); }
void app::Runtime::setDatabaseArchiveOperationMessage(const std::optional<QString>& message) {
    publish(m_databaseArchiveOperationMessage, message);
}
void app::Runtime::setLocalRecordingActive(bool active) { publish(m_localRecordingActive, active); }

void app::Runtime::prepareWithoutStore() {
    // 1. Initial values; the preload option comes from the settings.
    m_waveformPreloadEnabled = platform::Settings::shared().boolean(QStringLiteral("macBackend.waveforms.preloadWhenOpen"), false);
    // The sign-in also changes without the runtime asking (the provider ends it when a token is
    // renewed, a sign-out from elsewhere): the published status follows it at once.
    connect(&llm::CodexOAuth::shared(), &llm::CodexOAuth::statusChanged, this, &app::Runtime::refreshCodexStatus);
    // 3. The token holder, both tokens absent.
    m_security = std::make_unique<server::ApiTokens>();
    // 4. The server on port 8787 and the speech-model downloads that the screens and the phone
    //    share (a download that installed a model refreshes the published statuses before it
    //    ends). The port is taken and the replay state read now; the server accepts once open()
    //    has given it the store.
    m_modelDownloads = std::make_unique<transcription::ModelDownloads>();
    m_modelDownloads->setStatusRefresh([this] { return refreshTranscriptionModelStatuses(); });
    connect(m_modelDownloads.get(), &transcription::ModelDownloads::aboutToChange, this, &app::Runtime::aboutToChange);
    connect(m_modelDownloads.get(), &transcription::ModelDownloads::changed, this, &app::Runtime::stateChanged);
    m_server = std::make_unique<server::ApiServer>(m_security.get(), apiPort());
    m_server->openListeners();
    // 5. The pairing controller.
    m_directPairing = std::make_unique<pairing::DirectPairingController>();
    // 6. Cached language-model list ("macBackend.cachedCodexModels").
    loadCachedCodexModels();
}

void app::Runtime::open(std::shared_ptr<persistence::Container> container) {
    // 2. The store, on the opened container, with the processing queue and the steps of its
    //    start-up task. Its steps wait for turns of the main thread with nothing else to do, so
    //    that the server's first answers and the window's first paint do not wait for them.
    store::LibraryStore::setStartupScheduler([](QObject* context, std::function<void()> step) {
        app::whenIdle(context, std::move(step), std::chrono::seconds(1));
    });
    //    The window's first question is the rows of its lists: they are read on threads of their
    //    own from the store's opening on, while the store checks itself and the rest of the
    //    runtime is made.
    store::LibraryStore::setReadListsAheadAtOpening(true);
    m_store = std::make_unique<store::LibraryStore>(std::move(container));
    m_queue = &app::attachLibraryAreas(*m_store);
    processing::installProcessingJob(*m_store, *m_queue);
    m_speakerProfiles = std::make_unique<speakers::ProfileTasks>();
    //    The speaker engine's models come down as the speech models do; processing diarizes and
    //    matches voices through the speaker profiles.
    app::installSpeakerModelDownloads();
    app::installSpeakerRecognition(*m_speakerProfiles);
    //    The server's routes, which read the store.
    m_router = api::installRouter(*m_server, m_store.get(), m_modelDownloads.get());

    // 7. The periodic database backup.
    backup::scheduleIncrementalBackups();

    // 8. The server serves; it reports its own problems through its published state.
    m_server->start();
    if (!m_server->isRunning()) {
        qCWarning(lcApp, "The phone API is not available: %s", qUtf8Printable(m_server->lastErrorText()));
    }
    // 9. The pairing controller is linked to the server and restores a saved pairing.
    m_directPairing->attach(*m_server);
    // The phone's requests through the relay are served from here on (nothing in local mode).
    m_directPairing->relayInbox().start(*m_server);
    // A job's end reaches the paired phone through the relay from here on.
    processing::installProcessingPush(std::make_shared<pairing::RelayProcessingPush>(
        [pairing = m_directPairing.get()] { return pairing->pairingConfiguration(); }));
    // 10. Waveform preloading when switched on.
    m_waveformPreload = std::make_unique<app::WaveformPreload>(
        [store = m_store.get()] { return library::allAudioFiles(*store); }, platform::audio::WaveformService::shared());
    m_waveformPreload->setInitialEnabled(m_waveformPreloadEnabled);
    connect(m_waveformPreload.get(), &app::WaveformPreload::changed, this, &app::Runtime::takeWaveformPreloadState);
    startWaveformPreload();

    // 11. A click on the desktop notice of an ended processing job selects its recording.
    processing::ProcessingNotificationRouter& notices = processing::ProcessingNotificationRouter::shared();
    notices.setOnOpenRecording([this](const QUuid& id) { setSelectedRecordingID(id); });
    notices.requestAuthorizationIfNeeded();

    // A phone may upload as soon as the program is up: what the first upload reads through is
    //    made ready in the first turn with nothing else to do.
    app::whenIdle(m_store.get(), [store = m_store.get()] { library::prepareForUploads(*store); }, std::chrono::seconds(1));

    // 12. The start-up refresh, without waiting for it.
    QTimer::singleShot(0, this, &app::Runtime::refresh);
}

void app::Runtime::refresh() { runRefresh(); }

void app::Runtime::setWaveformPreloadEnabled(bool enabled) { m_waveformPreload->setEnabled(enabled); }
void app::Runtime::startWaveformPreload() { m_waveformPreload->start(); }

void app::Runtime::takeWaveformPreloadState() {
    const app::WaveformPreloadState& s = m_waveformPreload->state();
    publish(m_waveformPreloadEnabled, s.enabled);
    publish(m_waveformPreloadIsRunning, s.isRunning);
    publish(m_waveformPreloadTotalCount, s.totalCount);
    publish(m_waveformPreloadCompletedCount, s.completedCount);
    publish(m_waveformPreloadFailedCount, s.failedCount);
    publish(m_waveformPreloadCurrentFile, s.currentFile);
    publish(m_waveformPreloadCurrentProgress, s.currentProgress);
}

QCoro::Task<void> app::Runtime::runRefresh() {
    QPointer<app::Runtime> self(this);
    // The network status reads the interfaces and asks Tailscale off the main thread while the
    // sign-in status is read; the sign-in status is published first.
    QCoro::Task<pairing::DirectNetworkStatus> network = pairing::directNetworkStatus();
    refreshCodexStatus();
    const pairing::DirectNetworkStatus status = co_await network;
    if (!self) co_return;
    publish(m_directNetworkStatus, std::optional<pairing::DirectNetworkStatus>(status));
    QCoro::Task<void> catalogue = refreshTranscriptionModels();
    co_await catalogue;
    if (!self) co_return;
    QCoro::Task<void> statuses = refreshTranscriptionModelStatuses();
    co_await statuses;
    if (!self) co_return;
    QCoro::Task<void> languageModels = refreshCodexModels();
    co_await languageModels;
    if (!self) co_return;
    publish(m_refreshedAt, std::optional<QDateTime>(QDateTime::currentDateTimeUtc()));
    Q_EMIT refreshed();
}

}  // namespace app
