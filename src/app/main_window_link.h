#pragma once
// The program's side of the main window: the runtime's published state as the window reads it,
// and the one-instance rule (a second start hands its links to the first and ends).

#include "ui/window/main_window_state.h"

#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

namespace ui {
class MainWindow;
}

namespace app {

class Runtime;

// The runtime's published state for the screens: every read goes to the runtime, its controller
// and its server, and every write and operation is theirs. After each change of the runtime the
// link compares the groups it serves with what it last told and sends the notice of each group
// that changed.
class MainWindowLink final : public ui::RuntimeLink {
public:
    explicit MainWindowLink(app::Runtime& runtime, QObject* parent = nullptr);
    std::optional<QUuid> selectedRecordingID() const override;
    void setSelectedRecordingID(const std::optional<QUuid>& id) override;
    bool databaseArchiveOperationActive() const override;
    void setDatabaseArchiveOperationActive(bool active) override;
    std::optional<QString> databaseArchiveOperationMessage() const override;
    void setDatabaseArchiveOperationMessage(const std::optional<QString>& message) override;
    bool localRecordingActive() const override;
    void setLocalRecordingActive(bool active) override;
    bool processingActive() const override;

    ui::LanguageModelsState languageModels() const override;
    QCoro::Task<void> refreshLanguageModels() override;
    QCoro::Task<void> startSubscriptionSignIn() override;
    QCoro::Task<void> signOutOfSubscription() override;

    ui::TranscriptionModelsState transcriptionModels() const override;
    QCoro::Task<void> refreshTranscriptionModelStatuses() override;
    QCoro::Task<void> downloadTranscriptionModel(QString modelID) override;
    QCoro::Task<void> deleteTranscriptionModel(QString modelID) override;

    ui::PairingState pairing() const override;
    pairing::DirectPairingController* pairingController() const override;
    ::server::ApiServer* server() const override;
    void startPairing() override;
    void unpair() override;
    void cancelPairingOffer() override;
    void stopHeartbeatMonitoring() override;
    void setServerRunning(bool running) override;

    ui::WaveformPreparationState waveformPreparation() const override;
    void setWaveformPreparationEnabled(bool enabled) override;

private:
    // What the notices last told, by group.
    struct Told {
        std::optional<QUuid> selected;
        bool archiveActive = false;
        std::optional<QString> archiveMessage;
        bool recordingActive = false;
        bool processingActive = false;
        ui::LanguageModelsState languageModels;
        ui::TranscriptionModelsState transcriptionModels;
        ui::PairingState pairing;
        ui::WaveformPreparationState waveforms;
    };
    Told current() const;
    void notify();

    app::Runtime& m_runtime;
    Told m_told;
};

// One running program per user: the first start listens on a socket in the runtime folder; a
// later start sends its links there and ends. The first runs each link it receives.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // The socket's path ($XDG_RUNTIME_DIR/<app id>/instance).
    static QString socketPath();
    // Hands the links to a running program; true when one took them. The activation token the
    // desktop gave this start (Wayland's XDG_ACTIVATION_TOKEN, X11's DESKTOP_STARTUP_ID) goes
    // with them, so the running program may bring its window to the front.
    static bool handOver(const QStringList& links, int timeoutMs = 2000);
    static bool handOver(const QStringList& links, const QString& activationToken, int timeoutMs = 2000);
    // This start's activation token from its environment, or nothing.
    static QString activationTokenOfThisStart();
    // The links among the program's arguments (everything after the program that names the scheme).
    static QStringList links(const QStringList& arguments);

    explicit SingleInstance(QObject* parent = nullptr);
    // Starts listening (an old socket left by a crashed run is removed first).
    bool listen();
    // Links that come while the program is not ready for them yet are held, unanswered, from
    // now until deliverHeldLinks(): a later start waits for the answer (and starts on its own
    // when none comes in its time), and whatever reaches the first program is opened by it.
    void holdLinks();
    void deliverHeldLinks();
    bool holdsLinks() const { return !m_held.isEmpty(); }

Q_SIGNALS:
    // A later start sent these links (possibly none: it only wanted the window), with its
    // activation token when it had one.
    void received(const QStringList& links, const QString& activationToken);

private:
    struct Held {
        QPointer<QLocalSocket> socket;
        QStringList links;
        QString token;
    };
    void take(QLocalSocket* socket, const QStringList& links, const QString& token);

    QLocalServer m_server;
    bool m_holding = false;
    QList<Held> m_held;
};

// Brings the window to the front for a later start or a click on a notice: un-minimised, shown,
// raised and active. A Wayland compositor lets a program take the focus only with the token
// the desktop handed the start, which is used once.
void bringToFront(ui::MainWindow& window, const QString& activationToken);

}  // namespace app
