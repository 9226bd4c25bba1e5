/*
 * Connects the main window to the runtime and lets a second start of the program reach the first.
 * MainWindowLink passes calls on to the runtime and turns its many signals into a few by comparing
 * snapshots of the state. SingleInstance works over a local socket: handOver sends the links and
 * activation token of a new start, and the listening instance answers "ok" and emits them through
 * received. While links are held, that answer waits until deliverHeldLinks. handOver has to be
 * tried before listen, because listen removes a socket file it cannot bind to.
 */
#include "app/main_window_link.h"

#include "app/runtime.h"
#include "pairing/controller.h"
#include "platform/files.h"
#include "processing/queue.h"
#include "store/library_store.h"
#include "server/api_server.h"
#include "ui/window/main_window.h"
#include "platform/paths.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocalSocket>
#include <algorithm>
#include <utility>

using server::ApiServer;

namespace app {

MainWindowLink::MainWindowLink(app::Runtime& runtime, QObject* parent) : ui::RuntimeLink(parent), m_runtime(runtime) {
    // The first snapshot is taken before the connections, so the first notice is measured against
    // the state at construction and that state itself is not announced.
    m_told = current();
    connect(&runtime, &app::Runtime::stateChanged, this, &MainWindowLink::notify);
    connect(&runtime.directPairing(), &pairing::DirectPairingController::changed, this, &MainWindowLink::notify);
    connect(&runtime.server(), &server::ApiServer::isRunningChanged, this, &MainWindowLink::notify);
    connect(&runtime.server(), &server::ApiServer::lastErrorChanged, this, &MainWindowLink::notify);
    // A job's start and end are saved, so the store's notice carries the processing flag.
    connect(&runtime.store(), &store::LibraryStore::saved, this, &MainWindowLink::notify);
}

// The values are matched to Told by position, so their order here has to follow its members.
MainWindowLink::Told MainWindowLink::current() const {
    return Told{selectedRecordingID(),   databaseArchiveOperationActive(), databaseArchiveOperationMessage(),
                localRecordingActive(),  processingActive(),               languageModels(),
                transcriptionModels(),   pairing(),                        waveformPreparation()};
}

// The common slot of all the connected signals. It does not ask which one came but finds out by
// comparison what changed, so a signal without a visible change emits nothing.
void MainWindowLink::notify() {
    const Told now = current();
    // The new snapshot is stored before anything is emitted: if a handler changes the runtime and
    // leads back here, the nested call compares with this state and does not announce the same
    // change again.
    const Told before = std::exchange(m_told, now);
    // Each notice after every group is up to date, so a screen that reads another group in its
    // handler sees the runtime as it is.
    if (now.selected != before.selected || now.archiveActive != before.archiveActive || now.archiveMessage != before.archiveMessage ||
        now.recordingActive != before.recordingActive || now.processingActive != before.processingActive) {
        // The five plain values share one signal. When a job ends and nothing else has changed,
        // processingActive goes from true to false and changed() is the only signal sent.
        Q_EMIT changed();
    }
    if (!(now.languageModels == before.languageModels)) Q_EMIT languageModelsChanged();
    if (!(now.transcriptionModels == before.transcriptionModels)) Q_EMIT transcriptionModelsChanged();
    if (!(now.pairing == before.pairing)) Q_EMIT pairingChanged();
    if (!(now.waveforms == before.waveforms)) Q_EMIT waveformPreparationChanged();
}

std::optional<QUuid> MainWindowLink::selectedRecordingID() const { return m_runtime.selectedRecordingID(); }
void MainWindowLink::setSelectedRecordingID(const std::optional<QUuid>& id) { m_runtime.setSelectedRecordingID(id); }
bool MainWindowLink::databaseArchiveOperationActive() const { return m_runtime.databaseArchiveOperationActive(); }
void MainWindowLink::setDatabaseArchiveOperationActive(bool active) { m_runtime.setDatabaseArchiveOperationActive(active); }
std::optional<QString> MainWindowLink::databaseArchiveOperationMessage() const { return m_runtime.databaseArchiveOperationMessage(); }
void MainWindowLink::setDatabaseArchiveOperationMessage(const std::optional<QString>& message) {
    m_runtime.setDatabaseArchiveOperationMessage(message);
}
bool MainWindowLink::localRecordingActive() const { return m_runtime.localRecordingActive(); }
void MainWindowLink::setLocalRecordingActive(bool active) { m_runtime.setLocalRecordingActive(active); }
bool MainWindowLink::processingActive() const {
    const auto* queue = processing::Queue::of(m_runtime.store());
    // A store without a queue counts as not processing.
    return queue && queue->isRunning();
}

ui::LanguageModelsState MainWindowLink::languageModels() const {
    return {m_runtime.codexModels(), m_runtime.codexModelsError(), m_runtime.codexStatus()};
}
// These three hand on the runtime's own task instead of being coroutines themselves, so the caller
// awaits the runtime's work directly.
QCoro::Task<void> MainWindowLink::refreshLanguageModels() { return m_runtime.refreshCodexModels(); }
QCoro::Task<void> MainWindowLink::startSubscriptionSignIn() { return m_runtime.startCodexSignIn(); }
QCoro::Task<void> MainWindowLink::signOutOfSubscription() { return m_runtime.signOutOfCodex(); }

ui::TranscriptionModelsState MainWindowLink::transcriptionModels() const {
    return {m_runtime.transcriptionModels(), m_runtime.transcriptionModelStatuses(), m_runtime.transcriptionModelDownloads(),
            m_runtime.transcriptionModelProgress(), m_runtime.transcriptionModelErrors()};
}
QCoro::Task<void> MainWindowLink::refreshTranscriptionModelStatuses() { return m_runtime.refreshTranscriptionModelStatuses(); }
QCoro::Task<void> MainWindowLink::downloadTranscriptionModel(QString modelID) {
    return m_runtime.downloadTranscriptionModel(std::move(modelID));
}
QCoro::Task<void> MainWindowLink::deleteTranscriptionModel(QString modelID) { return m_runtime.deleteTranscriptionModel(std::move(modelID)); }

// Gathers the state by value from the controller and the server, so notify can hold an earlier
// state against the present one. A new field is noticed there only if the comparison of
// PairingState covers it.
ui::PairingState MainWindowLink::pairing() const {
    const pairing::DirectPairingController& c = m_runtime.directPairing();
    ui::PairingState s;
    s.state = c.state();
    s.qrImage = c.qrImage();
    s.qrPayload = c.qrPayload();
    s.lastHeartbeatError = c.lastHeartbeatError();
    s.pairingSessionExpired = c.pairingSessionExpired();
    s.restoreCompleted = c.pairingRestoreCompleted();
    s.paired = c.isPaired();
    // False both without a configuration and with one that has no relay token.
    s.pairingHasRelayToken = c.pairingConfiguration() && c.pairingConfiguration()->relayToken.has_value();
    s.serverRunning = m_runtime.server().isRunning();
    s.serverError = m_runtime.server().lastError();
    return s;
}
// The controller and the server stay the runtime's; the pointers returned here must not be deleted
// or outlive it.
pairing::DirectPairingController* MainWindowLink::pairingController() const { return &m_runtime.directPairing(); }
server::ApiServer* MainWindowLink::server() const { return &m_runtime.server(); }
void MainWindowLink::startPairing() { m_runtime.directPairing().startPairing(m_runtime.server()); }
void MainWindowLink::unpair() { m_runtime.directPairing().unpair(m_runtime.server()); }
void MainWindowLink::cancelPairingOffer() { m_runtime.directPairing().cancelPairingOffer(); }
void MainWindowLink::stopHeartbeatMonitoring() { m_runtime.directPairing().stopHeartbeatMonitoring(); }
void MainWindowLink::setServerRunning(bool running) {
    // Asking for the state the server is already in does nothing, so start and stop are not
    // repeated.
    if (running == m_runtime.server().isRunning()) return;
    running ? m_runtime.server().start() : m_runtime.server().stop();
}

void MainWindowLink::setWaveformPreparationEnabled(bool enabled) { m_runtime.setWaveformPreloadEnabled(enabled); }

ui::WaveformPreparationState MainWindowLink::waveformPreparation() const {
    return {m_runtime.waveformPreloadEnabled(),       m_runtime.waveformPreloadIsRunning(),
            m_runtime.waveformPreloadCompletedCount(), m_runtime.waveformPreloadTotalCount(),
            m_runtime.waveformPreloadFailedCount(),    m_runtime.waveformPreloadCurrentFile(),
            m_runtime.waveformPreloadCurrentProgress()};
}

namespace {
// The line that carries a start's activation token; links are of the program's scheme, so they
// never begin like this.
const QByteArray kTokenPrefix = QByteArrayLiteral("activation-token ");
}  // namespace

// Both sides call this, the new start to connect and the first one to listen, so they must get the
// same path. The folder is made on the way; if that fails, the connecting or listening that
// follows fails in turn.
QString SingleInstance::socketPath() {
    const QString folder = platform::paths::runtimeFolder();
    // The instance's socket lives here: the folder is the user's alone.
    (void)platform::files::makeFolder(folder, 0700, true);
    return QDir(folder).filePath(QStringLiteral("instance"));
}

QStringList SingleInstance::links(const QStringList& arguments) {
    QStringList out;
    // Starts at 1 because the first argument is the program's own name. Arguments other than links
    // are left out, so the result may be empty, and handOver then still reports the start.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i].startsWith(QLatin1String("quillbergcastmac:"), Qt::CaseInsensitive)) out << arguments[i];
    }
    return out;
}

QString SingleInstance::activationTokenOfThisStart() {
    // The first variable that is not empty wins, Wayland's before the one used under X11.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QString token = qEnvironmentVariable(name);
        if (!token.isEmpty()) return token;
    }
    return {};
}

bool SingleInstance::handOver(const QStringList& links, int timeoutMs) { return handOver(links, activationTokenOfThisStart(), timeoutMs); }

// True means that another instance has taken the message and this start can end. In all other
// cases the result is false and the caller goes on as a program of its own. The timeout applies to
// each of the three waits separately, so with 1000 ms a call can block for about three seconds.
bool SingleInstance::handOver(const QStringList& links, const QString& activationToken, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    // A token is one line of printable characters; anything else is not sent.
    const bool tokenFits = !activationToken.isEmpty() && activationToken.size() < 1024 &&
                           std::all_of(activationToken.cbegin(), activationToken.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
    // The token goes on a line of its own with a prefix, by which the receiver tells it from a
    // link. Only ASCII passes the check above, so Latin-1 loses nothing.
    if (tokenFits) message += kTokenPrefix + activationToken.toLatin1() + '\n';
    for (const auto& l : links) message += l.toUtf8() + '\n';
    // Since each line ends in a newline, this one makes the message end in two: a single link is
    // sent as "link\n\n". Without a token or links the message is just "\n". The receiver tests
    // for both endings.
    message += '\n';  // the end of the message
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The first program answers once it has taken the links.
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readAll().startsWith("ok");
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    // Takes effect when the server starts listening, so it is set here, ahead of listen; other
    // users' processes cannot connect then.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // One buffer per connection, kept alive by the lambda, because a message may arrive in
            // several pieces and is read only once complete.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                // Links are short: a sender that goes on past 64 KiB is not one of ours.
                if (buffer->size() > 64 * 1024) {
                    // Aborting also ends in disconnected, which deletes the socket.
                    socket->abort();
                    return;
                }
                // Not complete yet: wait for the next piece. The second test lets through the
                // empty message, which has only one newline.
                if (!buffer->endsWith("\n\n") && *buffer != "\n") return;
                QStringList links;
                QString token;
                // Splitting leaves empty pieces at the end of the message, which are skipped
                // below. With several token lines the last would count.
                for (const auto& line : buffer->split('\n')) {
                    if (line.startsWith(kTokenPrefix)) token = QString::fromLatin1(line.mid(kTokenPrefix.size()));
                    else if (!line.isEmpty()) links << QString::fromUtf8(line);
                }
                if (m_holding) {
                    // No "ok" is sent yet, so the other start keeps waiting for it until its
                    // timeout runs out.
                    m_held.append({socket, links, token});
                    return;
                }
                take(socket, links, token);
            });
        }
    });
}

void SingleInstance::take(QLocalSocket* socket, const QStringList& links, const QString& token) {
    // The answer is sent before received is emitted, and flushed at once, so a receiver that takes
    // long does not make the other start time out and go on by itself.
    socket->write("ok\n");
    socket->flush();
    Q_EMIT received(links, token);
}

// Affects messages completed from now on; they gather in m_held until deliverHeldLinks.
void SingleInstance::holdLinks() { m_holding = true; }

void SingleInstance::deliverHeldLinks() {
    m_holding = false;
    // The list is emptied before the loop, as received may run code that lets further messages in;
    // those go straight to take or into a fresh list and do not disturb this one.
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held& h : held) {
        // A start that gave up waiting has gone on by itself: its links are its own now.
        if (h.socket && h.socket->state() == QLocalSocket::ConnectedState) take(h.socket, h.links, h.token);
    }
}

bool SingleInstance::listen() {
    const QString path = socketPath();
    if (m_server.listen(path)) return true;
    // Nobody answers there (handOver was tried first): a socket file left by a run that crashed.
    QLocalServer::removeServer(path);
    // The second and last try; false means the path cannot be used even with the old file gone.
    return m_server.listen(path);
}

void bringToFront(ui::MainWindow& window, const QString& activationToken) {
    // Qt's Wayland shell activates the window with this token and then forgets it.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // Has to be set before the window is activated below, since the token is read from the
        // environment at that moment. On other platforms the token is not used.
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    }
    window.bringToFront();
}

}  // namespace app
