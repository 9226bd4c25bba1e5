#include "server/api_server.h"
#include "platform/errors.h"
#include "platform/failures.h"
#include "server/direct/loopback_client.h"
#include "server/listener.h"
#include "server/staging.h"
#include "server/multipart/streaming_parser.h"
#include "server/relay/handshake_client.h"

#include "capture/recording_controller.h"

#include "platform/async.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using server::ApiServer;
using server::HTTPRequest;


namespace {

QString replayUnavailableText() { return QStringLiteral("Der lokale Modus ist deaktiviert, weil der Replay-Schutz nicht verfügbar ist."); }
QString connectionModeKey() { return QString::fromLatin1(server::relay::kConnectionModeKey); }

// The staging folders this server makes: "macclient-upload-<UUID>" directly in the temporary folder.
bool isStagingFolder(const QString& folder) {
    const QFileInfo info(folder);
    return info.fileName().startsWith(QLatin1String("macclient-upload-")) &&
           QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(server::ApiServer::temporaryFolder());
}

}  // namespace

server::ApiServer::ApiServer(server::ApiTokens* security, quint16 port, QObject* parent)
    : QObject(parent), m_security(security), m_port(port), m_deadlines(new server::Deadlines([this](quint64 key) { handleDeadline(key); }, this)) {
    if (!m_security) {
        m_ownSecurity = std::make_unique<server::ApiTokens>();
        m_security = m_ownSecurity.get();
    }
}

server::ApiServer::~ApiServer() { stop(); }

void server::ApiServer::setRemoteCaptureController(capture::RecordingController* controller) { m_remoteCaptureController = controller; }

capture::RecordingController* server::ApiServer::remoteCaptureController() const { return m_remoteCaptureController.data(); }

quint16 server::ApiServer::listeningPort() const { return m_listener ? m_listener->serverPort() : 0; }

void server::ApiServer::setRunning(bool running) {
    if (m_isRunning == running) return;
    m_isRunning = running;
    Q_EMIT isRunningChanged(running);
}

void server::ApiServer::setLastError(std::optional<QString> error) {
    if (m_lastError == error) return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

// ---- Start, stop, transport mode ---------------------------------------------------------

void server::ApiServer::openListeners() {
    if (m_listener) return;
    loadReplayState();
    // At the server's first start no upload can be running yet: every staging folder is left over
    // from an interrupted one. A later restart of the listeners may find staged bodies of requests
    // still being carried out, so it keeps them.
    if (!std::exchange(m_startedBefore, true)) removeRequestStagingFolders();
    removeStaleTemporaryFiles();
    // The replay list is written on this thread only, so no write of it is under way: what a
    // write that was killed left goes.
    (void)platform::files::removeLeftoverTemporaries(QFileInfo(replayFilePath()).absolutePath());

    auto* listener = new server::Listener(this, false);
    // Clients that connect while the main thread is busy wait in the kernel's queue until they
    // are accepted: one that overflows loses what they sent, so the queue is as long as the
    // system allows. Every accepted one is then answered (see acceptConnection).
    listener->setListenBacklogSize(SOMAXCONN);
    // Only the loopback interface: the API is never reachable from the network through this port.
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), m_port)) {
        const QString description = platform::failures::socketText(*listener);
        qCWarning(lcServer).noquote() << QStringLiteral("QuillbergcastMac backend listener could not start: %1").arg(listener->errorString());
        delete listener;
        setLastError(QStringLiteral("Der Server konnte nicht gestartet werden: ") + description);
        return;
    }
    connect(listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        handleAcceptError(QStringLiteral("Der Server nimmt keine Verbindungen mehr an: ") + platform::failures::socketText(error));
    });
    // Bound and listening, but nothing is accepted until start(): a client's connection waits in
    // the system's queue meanwhile (also through a modal dialog's event loop).
    listener->pauseAccepting();
    m_listener = listener;
    m_serving = false;

    setRunning(true);
    setLastError(m_directReplayStoreAvailable ? std::nullopt : std::optional<QString>(replayUnavailableText()));
    qCInfo(lcServer).noquote() << QStringLiteral("QuillbergcastMac backend listener is ready on port %1").arg(listener->serverPort());
}

void server::ApiServer::start() {
    if (m_listener && m_serving) return;
    openListeners();
    if (!m_listener) return;
    m_listener->resumeAccepting();
    m_serving = true;
    if (platform::Settings::shared().string(connectionModeKey()) == QLatin1String("local") && m_directReplayStoreAvailable) {
        startDirectListener();
    }
}

void server::ApiServer::handleAcceptError(const QString& description) {
    setRunning(false);
    setLastError(description);
    qCWarning(lcServer).noquote() << QStringLiteral("QuillbergcastMac backend listener failed: %1").arg(description);
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
}

void server::ApiServer::stop() {
    m_serving = false;
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
    stopDirectListener();
    for (const WaitingConnection& waiting : m_waitingOnLoopback) ::close(waiting.descriptor);
    m_waitingOnLoopback.clear();
    for (auto& later : m_acceptedLater) {
        for (const AcceptedLater& accepted : later) ::close(accepted.descriptor);
        later.clear();
    }
    answerBusyNow();
    const auto ids = m_connections.keys();
    for (server::ConnectionID id : ids) closeConnection(id);
    for (auto& state : m_incomingRequests) releaseReception(state);
    m_incomingRequests.clear();
    m_activeLargeUploads = 0;
    m_deadlines->clearAll();
    setRunning(false);
}

void server::ApiServer::applyTransportMode(const QString& mode) {
    if (mode != QLatin1String("local") && mode != QLatin1String("relay")) {
        qCWarning(lcServer) << "Unknown transport mode ignored:" << mode;
        return;
    }
    if (mode == QLatin1String("local") && !m_directReplayStoreAvailable) {
        setLastError(replayUnavailableText());
        return;
    }
    platform::Settings::shared().setString(connectionModeKey(), mode);
    if (mode == QLatin1String("local")) {
        // A stop still pending from an earlier switch to "relay" would end the listener asked for now.
        if (m_directStopTimer) m_directStopTimer->stop();
        startDirectListener();
        return;
    }
    if (!m_directStopTimer) {
        m_directStopTimer = new QTimer(this);
        m_directStopTimer->setSingleShot(true);
        connect(m_directStopTimer, &QTimer::timeout, this, &server::ApiServer::stopDirectListener);
    }
    m_directStopTimer->start(m_directSettings.stopDelay);
}

QString server::ApiServer::temporaryFolder() { return platform::paths::privateTempFolder(); }

void server::ApiServer::removeStaleTemporaryFiles() {
    const QString folder = temporaryFolder();
    QDir dir(folder);
    if (!dir.exists()) return;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    const qint64 cutoff = QDateTime::currentSecsSinceEpoch() - server::kStaleTemporaryAgeSeconds;
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('.'))) continue;
        bool known = false;
        for (const char* prefix : server::kStaleTemporaryPrefixes) known = known || name.startsWith(QLatin1String(prefix));
        if (!known) continue;
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;  // unreadable date: kept
        if (st.st_mtim.tv_sec >= cutoff) continue;
        if (S_ISDIR(st.st_mode)) (void)platform::files::removeTree(path);
        else (void)platform::files::removeFile(path);
    }
}

void server::ApiServer::removeRequestStagingFolders() {
    const QString folder = temporaryFolder();
    QDir dir(folder);
    if (!dir.exists()) return;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        bool staging = false;
        for (const char* prefix : server::kRequestStagingPrefixes) staging = staging || name.startsWith(QLatin1String(prefix));
        if (!staging) continue;
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) (void)platform::files::removeTree(path);
        else (void)platform::files::removeFile(path);
    }
}

// ---- Connections ------------------------------------------------------------------------

namespace {

// The local port of a peer on 127.0.0.1, or 0 for any other peer.
quint16 loopbackPeerPort(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) return 0;
    if (ntohl(address.sin_addr.s_addr) != INADDR_LOOPBACK) return 0;
    return ntohs(address.sin_port);
}

}  // namespace

int server::ApiServer::loopbackConnectionCount() const {
    return static_cast<int>(m_connections.size() - m_directConnectionIDs.size() - m_ownLoopbackConnectionIDs.size());
}

void server::ApiServer::acceptConnection(int descriptor, bool isDirect, bool socketConfigured) {
    // Outside every call of a connection: those that have closed since the last accept go now.
    deleteClosedConnections();
    // A listener accepts until the kernel has no connection left for it, and a connection taken
    // in may be answered at once (its request came with it): its client comes back within the
    // same accepts, again and again, while the ends of the connections answered wait for the
    // event loop, each holding its descriptor until then. So a turn takes in a few; the others
    // wait, unread, for the next turn.
    auto& later = m_acceptedLater[isDirect ? 1 : 0];
    if (!later.empty() || m_acceptedThisTurn[isDirect ? 1 : 0] >= maximumAcceptsPerTurn) {
        if (heldWithoutPlace() >= maximumBusyAnswers()) {
            ::close(descriptor);
            return;
        }
        later.push_back({descriptor, socketConfigured});
        return noteAcceptTurn();
    }
    ++m_acceptedThisTurn[isDirect ? 1 : 0];
    noteAcceptTurn();
    takeInConnection(descriptor, isDirect, socketConfigured);
}

void server::ApiServer::noteAcceptTurn() {
    if (std::exchange(m_acceptTurnEndPosted, true)) return;
    QMetaObject::invokeMethod(this, &server::ApiServer::endAcceptTurn, Qt::QueuedConnection);
}

void server::ApiServer::endAcceptTurn() {
    m_acceptTurnEndPosted = false;
    deleteClosedConnections();
    for (const int listener : {0, 1}) {
        m_acceptedThisTurn[listener] = 0;
        auto& later = m_acceptedLater[listener];
        while (!later.empty() && m_acceptedThisTurn[listener] < maximumAcceptsPerTurn) {
            const AcceptedLater next = later.front();
            later.pop_front();
            ++m_acceptedThisTurn[listener];
            takeInConnection(next.descriptor, listener == 1, next.socketConfigured);
        }
    }
    if (m_acceptedThisTurn[0] > 0 || m_acceptedThisTurn[1] > 0) noteAcceptTurn();
}

int server::ApiServer::heldWithoutPlace() const {
    return m_busyAnswers + static_cast<int>(m_busyToAnswer.size() + m_acceptedLater[0].size() + m_acceptedLater[1].size());
}

void server::ApiServer::takeInConnection(int descriptor, bool isDirect, bool socketConfigured) {
    // Each listener has its own cap: local programs that fill the loopback listener do not lock
    // the phone out of the local network, nor hosts on the network out of the loopback API.
    QByteArray peer;
    bool own = false;
    if (isDirect) {
        peer = server::peerAddress(descriptor);
        const int perPeer = m_directSettings.connectionsPerPeer;
        const auto pairing = pairingConfigurationProvider ? pairingConfigurationProvider() : std::nullopt;
        const QString session = pairing ? pairing->sessionID : QString();
        int ofPeer = 0, ofOthers = 0;
        for (auto it = m_connectionPeers.cbegin(); it != m_connectionPeers.cend(); ++it) {
            // One whose last answer is all with the kernel holds nothing any more, even while its
            // records are still here (they mostly go at once with the answer's last bytes).
            const server::Connection* connection = m_connections.value(it.key());
            if (connection && connection->hasEnded()) continue;
            if (it.value() == peer) ++ofPeer;
            else if (!isPairedPeer(it.value(), session)) ++ofOthers;
        }
        // One host on the network cannot take every connection, and hosts other than the paired
        // phone together leave it room for as many as one peer may hold.
        const bool paired = isPairedPeer(peer, session);
        if (directConnectionCount() >= maximumConnections || ofPeer >= perPeer ||
            (!paired && ofOthers + ofPeer >= maximumConnections - perPeer)) {
            ::close(descriptor);
            return;
        }
    } else {
        // The peer's port is only looked up while this application has loopback requests of its own.
        own = server::direct::hasOwnLoopbackClients() && server::direct::isOwnLoopbackClientPort(loopbackPeerPort(descriptor));
        if (own) {
            if (m_ownLoopbackConnectionIDs.size() >= maximumOwnLoopbackConnections) return answerBusy(descriptor, socketConfigured);
        } else if (loopbackConnectionCount() >= maximumConnections || !m_waitingOnLoopback.empty()) {
            // Full: it waits in line, unread, as it would in the listener's backlog, behind those
            // that came before it. Where too many wait it is told at once to come back.
            if (m_waitingOnLoopback.size() >= static_cast<size_t>(maximumWaitingOnLoopback)) {
                return answerBusy(descriptor, socketConfigured);
            }
            m_waitingOnLoopback.push_back({descriptor, socketConfigured, server::Deadlines::Clock::now()});
            return admitWaitingOnLoopback();
        }
    }
    server::Connection* connection =
        admitConnection(descriptor, isDirect, socketConfigured, std::move(peer), own, isDirect ? m_directSettings.headDeadline : m_timing.headDeadline);
    // Most clients send their request with the connection: its bytes are in the socket already
    // and are read in this turn. A turn of the main thread between the accept and the report that
    // they are there (a window's first paint at the start) would hold up the answer.
    if (connection) connection->readAtOnce();
}

void server::ApiServer::admitWaitingOnLoopback() {
    using Clock = server::Deadlines::Clock;
    const auto now = Clock::now();
    while (!m_waitingOnLoopback.empty()) {
        const WaitingConnection& front = m_waitingOnLoopback.front();
        const auto due = front.acceptedAt + std::min(m_timing.lineWait, m_timing.headDeadline);
        if (due <= now) {
            // It waited its time in line, every place taken all the while.
            const WaitingConnection late = front;
            m_waitingOnLoopback.pop_front();
            answerBusy(late.descriptor, late.socketConfigured);
            continue;
        }
        if (loopbackConnectionCount() >= maximumConnections) {
            std::optional<Clock::time_point> nextIdle;
            if (!makeRoomOnLoopback(now, &nextIdle)) {
                // Every place is in use: the line waits for one to close (which comes back here)
                // or to fall silent long enough, and at most until the first in it is due.
                const auto wake = nextIdle ? std::min(*nextIdle, due) : due;
                m_deadlines->set(kWaitingOnLoopbackKey, std::chrono::ceil<std::chrono::milliseconds>(wake - now));
                return;
            }
        }
        const WaitingConnection next = front;
        m_waitingOnLoopback.pop_front();
        admitConnection(next.descriptor, false, next.socketConfigured, {}, false,
                        std::chrono::ceil<std::chrono::milliseconds>(next.acceptedAt + m_timing.headDeadline - now));
    }
    m_deadlines->clear(kWaitingOnLoopbackKey);
}

namespace {

// An accepted socket has no status flags but its access mode, which F_SETFL leaves alone: it is
// made non-blocking without reading them first. A descriptor handed over otherwise keeps its own.
bool makeNonBlocking(int descriptor, bool socketConfigured) {
    const int flags = socketConfigured ? 0 : ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ((flags & O_NONBLOCK) != 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0);
}

}  // namespace

int server::ApiServer::maximumBusyAnswers() {
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<int>(std::clamp<rlim_t>(descriptors.rlim_cur / 4, 64, 16384));
}

void server::ApiServer::answerBusy(int descriptor, bool socketConfigured) {
    if (heldWithoutPlace() >= maximumBusyAnswers()) {
        ::close(descriptor);
        return;
    }
    // Written once the listener has taken what waits in the kernel, from the event loop: a client
    // told inside the accept comes back within the same accept, and clients that do so again and
    // again would keep the listener accepting while no connection's end is read (the busy
    // answers, each waiting for its client's close, would pile up until none could be given).
    m_busyToAnswer.push_back({descriptor, socketConfigured});
    if (m_busyToAnswer.size() == 1) QMetaObject::invokeMethod(this, &server::ApiServer::answerBusyNow, Qt::QueuedConnection);
}

void server::ApiServer::answerBusyNow() {
    for (const auto& [descriptor, socketConfigured] : std::exchange(m_busyToAnswer, {})) {
        if (!makeNonBlocking(descriptor, socketConfigured)) {
            ::close(descriptor);
            continue;
        }
        server::ConnectionOptions options;
        options.drainTimeout = m_timing.drainTimeout;
        options.socketConfigured = socketConfigured;
        // Not one of the server's connections: it holds no place and reads no request. Its end
        // still drains what the client sent, so that the answer is read rather than reset.
        answerBusy(new server::Connection(descriptor, 0, options, this));
    }
}

void server::ApiServer::answerBusy(server::Connection* connection) {
    ++m_busyAnswers;
    connection->stopReceiving();
    connection->setOwner([this](server::Connection* closed) {
        --m_busyAnswers;
        m_closedConnections.push_back(closed);
    });
    const QByteArray body = QByteArrayLiteral("{\"error\":\"too_many_connections\"}");
    auto head = server::responseHead(503, QString::fromLatin1(server::kJSONContentType), body.size(),
                                     {{QStringLiteral("Retry-After"), QString::number(busyRetryAfterSeconds)}});
    // Written in full, it ends itself; one that could not be is ended here.
    connection->sendLast(std::move(*head), body, [connection = QPointer<server::Connection>(connection)](const std::optional<QString>& error) {
        if (error && connection) connection->cancel();
    });
}

void server::ApiServer::deleteClosedConnections() {
    for (server::Connection* closed : std::exchange(m_closedConnections, {})) delete closed;
}

server::Connection* server::ApiServer::admitConnection(int descriptor, bool isDirect, bool socketConfigured, QByteArray peer, bool own,
                                               std::chrono::milliseconds headDeadline) {
    if (!makeNonBlocking(descriptor, socketConfigured)) {
        ::close(descriptor);
        return nullptr;
    }
    const server::ConnectionID id = m_nextConnectionID++;
    server::ConnectionOptions options;
    options.drainTimeout = m_timing.drainTimeout;
    options.socketConfigured = socketConfigured;
    auto* connection = new server::Connection(descriptor, id, options, this);
    connection->setOwner([this](server::Connection* closed) { m_closedConnections.push_back(closed); });
    m_connections.insert(id, connection);
    if (isDirect) {
        m_directConnectionIDs.insert(id);
        m_connectionPeers.insert(id, peer);
    }
    if (own) m_ownLoopbackConnectionIDs.insert(id);
    // The head has a deadline of its own that no trickle of bytes renews: a connection that
    // never completes its head gives its place back in time.
    m_deadlines->set(headDeadlineKey(id), headDeadline);
    server::IncomingHTTPRequest state;
    state.heardAt = server::Deadlines::Clock::now();
    m_incomingRequests.insert(id, std::move(state));
    scheduleReceive(id);
    return connection;
}

bool server::ApiServer::makeRoomOnLoopback(server::Deadlines::Clock::time_point now, std::optional<server::Deadlines::Clock::time_point>* nextIdle) {
    // A full loopback listener lets the connection go that has been silent longest with its head
    // incomplete, so that one local program that opens connections and sends nothing cannot hold
    // all of them; connections whose request is under way keep their place, and so does one that
    // spoke a moment ago or has not yet had the time to (a client that connects and sends its
    // request a few milliseconds later). A connection whose bytes still wait unread in the socket
    // has spoken and is merely not read yet: it keeps its place too.
    std::optional<server::ConnectionID> silentest;
    server::Deadlines::Clock::time_point silentSince{};
    for (auto it = m_incomingRequests.cbegin(); it != m_incomingRequests.cend(); ++it) {
        const server::ConnectionID id = it.key();
        if (it->headers || it->refused || m_directConnectionIDs.contains(id) || m_ownLoopbackConnectionIDs.contains(id)) continue;
        if (silentest && (it->heardAt > silentSince || (it->heardAt == silentSince && id > *silentest))) continue;
        const server::Connection* connection = m_connections.value(id);
        int waiting = 0;
        if (connection && connection->descriptor() >= 0 && ::ioctl(connection->descriptor(), FIONREAD, &waiting) == 0 && waiting > 0) continue;
        silentest = id;
        silentSince = it->heardAt;
    }
    if (!silentest) return false;
    if (silentSince + m_timing.idleGivesWayAfter > now) {
        *nextIdle = silentSince + m_timing.idleGivesWayAfter;
        return false;
    }
    // It learns why it lost its place, and when to come back.
    if (server::Connection* connection = forgetConnection(*silentest)) answerBusy(connection);
    return true;
}

void server::ApiServer::stopHeadDeadline(server::ConnectionID id) { m_deadlines->clear(headDeadlineKey(id)); }

void server::ApiServer::stopReceptionLimits(server::ConnectionID id) {
    m_deadlines->clear(receptionTimeoutKey(id));
    m_deadlines->clear(bodyPaceKey(id));
}

void server::ApiServer::watchBodyPace(server::ConnectionID id, server::Deadlines::Clock::time_point startedAt, qint64 received) {
    const auto allowance = m_timing.bodyPace.allowance(received);
    if (allowance == std::chrono::milliseconds::max()) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(server::Deadlines::Clock::now() - startedAt);
    m_deadlines->set(bodyPaceKey(id), std::max(allowance - elapsed, std::chrono::milliseconds(0)));
}

void server::ApiServer::handleBodyPace(server::ConnectionID id) {
    const auto it = m_incomingRequests.constFind(id);
    if (it == m_incomingRequests.cend() || !it->headers || it->staging) return;
    // Bytes that wait unread in the socket came in time: the event loop merely has not read
    // them yet (a busy main thread).
    int waiting = 0;
    const server::Connection* connection = m_connections.value(id);
    if (connection && connection->descriptor() >= 0 && ::ioctl(connection->descriptor(), FIONREAD, &waiting) == 0 && waiting > 0) {
        const qint64 received = it->receivedBodyBytes + waiting;
        if (server::Deadlines::Clock::now() < it->bodyStartedAt + m_timing.bodyPace.allowance(received)) {
            return watchBodyPace(id, it->bodyStartedAt, received);
        }
    }
    // The body came slower than any client that means to send it: ended as after a silence.
    noteTimeLimit(id, "its body's pace");
    refuse(id, 408, "request_timeout");
}

void server::ApiServer::noteTimeLimit(server::ConnectionID id, const char* limit) {
    // Which limit ended a request is what tells a slow client from a server that read too late.
    qCInfo(lcServer).noquote() << QStringLiteral("Request on connection %1 ended after %2 (408)").arg(id).arg(QLatin1String(limit));
}

void server::ApiServer::handleDeadline(quint64 key) {
    if (key == kWaitingOnLoopbackKey) return admitWaitingOnLoopback();
    const server::ConnectionID id = key >> 2;
    if (!m_connections.contains(id)) return;
    if (key == headDeadlineKey(id)) return handleHeadDeadline(id);
    if (key == bodyPaceKey(id)) return handleBodyPace(id);
    // Bytes waiting unread are no silence: reading them sets the limit again.
    if (server::Connection* connection = m_connections.value(id); connection && connection->readWaiting()) return;
    // The silence between two pieces of a request lasted too long.
    noteTimeLimit(id, "a silence");
    refuse(id, 408, "request_timeout");
}

void server::ApiServer::handleHeadDeadline(server::ConnectionID id) {
    // Bytes that wait unread in the socket came before the deadline: the event loop has not read
    // them yet (a busy main thread, an event loop that runs its timers before its sockets, or a
    // connection let in from the line a moment before its time was up). They are read first; only
    // a head that is still incomplete then is cut.
    if (server::Connection* connection = m_connections.value(id); connection && connection->readWaiting()) {
        const auto it = m_incomingRequests.constFind(id);
        if (it == m_incomingRequests.cend() || it->headers || it->refused) return;
    }
    // A local-network peer learns nothing from an answer; a loopback client is told, as after
    // a silence.
    if (m_directConnectionIDs.contains(id)) return closeConnection(id);
    noteTimeLimit(id, "its head's deadline");
    refuse(id, 408, "request_timeout");
}

void server::ApiServer::rememberPairedPeer(server::ConnectionID connection, const QString& sessionID) {
    const QByteArray peer = m_connectionPeers.value(connection);
    if (peer.isEmpty()) return;
    m_pairedPeers.removeIf([&](const auto& entry) { return entry.first == peer; });
    m_pairedPeers.append({peer, sessionID});
    // The phone's addresses on the networks it moves between; a few are enough.
    constexpr qsizetype kRemembered = 4;
    while (m_pairedPeers.size() > kRemembered) m_pairedPeers.removeFirst();
}

bool server::ApiServer::isPairedPeer(const QByteArray& peer, const QString& currentSession) const {
    // Only while the pairing it was seen with is still the one in effect.
    if (peer.isEmpty() || currentSession.isEmpty()) return false;
    return std::any_of(m_pairedPeers.cbegin(), m_pairedPeers.cend(),
                       [&](const auto& entry) { return entry.first == peer && entry.second == currentSession; });
}

void server::ApiServer::closeConnection(server::ConnectionID id) {
    if (server::Connection* connection = forgetConnection(id)) connection->cancel();
}

server::Connection* server::ApiServer::forgetConnection(server::ConnectionID id) {
    QPointer<server::Connection> connection = m_connections.take(id);
    // A place on the loopback listener is free: the first in line gets it, from the event loop
    // (a close comes from inside the server's own bookkeeping).
    if (connection && !m_waitingOnLoopback.empty() && !m_directConnectionIDs.contains(id) && !m_ownLoopbackConnectionIDs.contains(id)) {
        m_deadlines->set(kWaitingOnLoopbackKey, std::chrono::milliseconds(0));
    }
    stopReceptionLimits(id);
    // A connection without a reception state (its request was handed on) releases nothing here.
    server::IncomingHTTPRequest state = m_incomingRequests.take(id);
    releaseReception(state);
    m_directConnectionIDs.remove(id);
    m_ownLoopbackConnectionIDs.remove(id);
    m_connectionPeers.remove(id);
    stopHeadDeadline(id);
    if (const QString item = m_responseFileCleanupPaths.take(id); !item.isEmpty()) {
        if (QFileInfo(item).isDir() && !QFileInfo(item).isSymLink()) (void)platform::files::removeTree(item);
        else (void)platform::files::removeFile(item);
    }
    return connection.data();
}

void server::ApiServer::scheduleReceive(server::ConnectionID id) {
    server::Connection* connection = m_connections.value(id);
    if (!connection) return;
    m_deadlines->set(receptionTimeoutKey(id), m_timing.receptionTimeout);
    connection->receive(receiveChunkBytes, [this, id](const QByteArray& data, bool isComplete, const std::optional<QString>& error) {
        handleReceivedData(id, data, isComplete, error);
    });
}

void server::ApiServer::refuse(server::ConnectionID id, int status, const char* code) { refuse(id, status, code, QString()); }

void server::ApiServer::refuse(server::ConnectionID id, int status, const char* code, const QString& message) {
    if (server::Connection* connection = m_connections.value(id)) connection->stopReceiving();
    if (auto it = m_incomingRequests.find(id); it != m_incomingRequests.end()) it->refused = true;
    stopReceptionLimits(id);
    stopHeadDeadline(id);
    if (message.isEmpty()) {
        sendError(status, QString::fromLatin1(code), id);
    } else {
        sendJSONObject(status, QJsonObject{{QStringLiteral("error"), QString::fromLatin1(code)}, {QStringLiteral("message"), message}}, id);
    }
}

void server::ApiServer::releaseSlot() {
    if (m_activeLargeUploads > 0) --m_activeLargeUploads;
}

void server::ApiServer::releaseReception(server::IncomingHTTPRequest& state) {
    if (state.staging) {
        state.staging->abandon();
        state.staging.reset();
    }
    state.parts.reset();
    if (state.bodyFileHandle >= 0) {
        ::close(state.bodyFileHandle);
        state.bodyFileHandle = -1;
    }
    if (state.stagingDirectory) {
        (void)platform::files::removeTree(*state.stagingDirectory);
        state.stagingDirectory.reset();
        state.bodyFilePath.reset();
    }
    if (state.usesUploadSlot) {
        state.usesUploadSlot = false;
        releaseSlot();
    }
}

bool server::ApiServer::stageBody(server::IncomingHTTPRequest& state, QString* why) {
    auto staged = server::createStagingFolder(QStringLiteral("macclient-upload-"), why);
    if (!staged) return false;
    state.stagingDirectory = staged->folder;
    state.bodyFilePath = staged->file;
    state.bodyFileHandle = staged->fd;
    // A multipart body is parsed as it arrives, so that its large parts are written once. Without
    // a usable boundary it is staged as sent, and the parse says why.
    const auto contentType = state.headers->value(QStringLiteral("content-type"));
    if (contentType.contains(QLatin1String("multipart/form-data"), Qt::CaseInsensitive)) {
        if (auto delimiter = multipart::delimiterFromContentType(contentType)) {
            struct stat st;
            const qint64 blockSize = ::fstat(staged->fd, &st) == 0 ? st.st_blksize : 0;
            state.parts = std::make_shared<server::StagedParts>(*delimiter, blockSize);
        }
    }
    state.staging = std::make_shared<server::BodyReader>(std::exchange(state.bodyFileHandle, -1), state.parts);
    return true;
}

void server::ApiServer::handleReceivedData(server::ConnectionID id, const QByteArray& data, bool isComplete,
                                          const std::optional<QString>& error) {
    if (error) {
        setLastError(*error);
        closeConnection(id);
        return;
    }
    m_statistics.largestReceivedPiece = std::max<qint64>(m_statistics.largestReceivedPiece, data.size());
    auto it = m_incomingRequests.find(id);
    if (it == m_incomingRequests.end()) return;
    server::IncomingHTTPRequest& state = *it;
    if (state.headers) {
        handleBodyPiece(id, state, data, isComplete);
        return;
    }

    if (!data.isEmpty()) {
        state.headerBuffer += data;
        state.heardAt = server::Deadlines::Clock::now();
    }
    const auto end = server::findHeaderTerminator(state.headerBuffer);
    if (!end) {
        if (state.headerBuffer.size() > maximumHeaderBytes) return refuse(id, 413, "request_headers_too_large");
        if (isComplete) return refuse(id, 400, "invalid_http_request");
        scheduleReceive(id);
        return;
    }
    std::optional<server::HTTPHeaderMap> headers;
    QString method;
    if (*end <= maximumHeaderBytes) headers = server::parseRequestHead(state.headerBuffer, &method);
    if (!headers) return refuse(id, 400, "invalid_http_headers");

    const auto length = server::parseContentLength(headers->value(QStringLiteral("content-length"), QStringLiteral("0")));
    if (!length || *length < 0) return refuse(id, 400, "invalid_content_length");
    if (*length > maximumRequestBytes) return refuse(id, 413, "request_too_large");

    stopHeadDeadline(id);
    const QString target = headers->value(server::targetHeaderName());
    const bool direct = m_directConnectionIDs.contains(id);
    // The local-network listener serves only the direct channel, whose bodies are small packets:
    // nothing sent there is staged.
    const bool large = !direct && server::isLargeUploadRequest(method, target, *headers);
    if (!large && *length > maximumJSONBodyBytes) return refuse(id, 413, "request_body_too_large");
    // Any other route does not exist there: said at the head, and a body it announces is never read.
    if (direct && !server::isDirectChannelRoute(method, target)) return refuse(id, 404, "not_found");
    // A route that reads no body has nothing to wait for: a head that announces one is refused
    // before its token is looked at (the health check needs none).
    if (!direct && *length > 0 && server::takesNoBody(target)) return refuse(id, 413, "request_body_too_large");

    if (!direct && target != QLatin1String("/api/v1/health")) {
        if (!m_security->isAuthorized(*headers)) return refuse(id, 401, "unauthorized");
    }
    if (large) {
        if (m_activeLargeUploads >= maximumConcurrentLargeUploads) return refuse(id, 429, "too_many_concurrent_uploads");
        ++m_activeLargeUploads;
        state.usesUploadSlot = true;
    }

    // An HTTP/1.0 client knows no interim answers.
    const QByteArray requestLine = state.headerBuffer.left(state.headerBuffer.indexOf("\r\n"));
    const bool expectsContinue = headers->value(QStringLiteral("expect")).compare(QLatin1String("100-continue"), Qt::CaseInsensitive) == 0 &&
                                 !requestLine.endsWith("HTTP/1.0");
    state.headers = std::move(headers);
    state.method = method;
    state.contentLength = *length;
    state.bodyStartedAt = server::Deadlines::Clock::now();
    const QByteArray firstPiece = state.headerBuffer.mid(*end);
    state.headerBuffer.clear();
    state.headerBuffer.squeeze();

    if (QString why; large && !stageBody(state, &why)) {
        releaseReception(state);
        return refuse(id, 500, "upload_staging_failed", server::stagingFailureText(why));
    }
    // A client that asked whether to send its body waits for the interim answer (or a while)
    // before it does: the head has passed every check, so it is told to go on.
    if (expectsContinue && state.contentLength > firstPiece.size()) {
        if (server::Connection* connection = m_connections.value(id)) connection->send(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    if (state.staging) return readStagedBody(id, state, firstPiece);
    // One buffer of the announced size (at most the JSON limit): pieces are appended without
    // the copies and fresh pages of a growing one.
    state.body.reserve(state.contentLength);
    handleBodyPiece(id, state, firstPiece, isComplete);
}

void server::ApiServer::readStagedBody(server::ConnectionID id, server::IncomingHTTPRequest& state, const QByteArray& firstPiece) {
    server::Connection* connection = m_connections.value(id);
    if (!connection) return;
    if (firstPiece.size() > state.contentLength) return refuse(id, 400, "request_body_overflow");
    // The reading thread watches the silence from here on; the connection reads nothing more.
    stopReceptionLimits(id);
    connection->stopReceiving();
    const qint64 remaining = state.contentLength - firstPiece.size();
    auto done = [this, id](const server::StagedBodyResult& result) { handleStagedBody(id, result); };
    server::BodyReader::Limits limits;
    limits.silence = m_timing.receptionTimeout;
    limits.pace = m_timing.bodyPace;
    limits.bodyStartedAt = state.bodyStartedAt;
    limits.pieceBytes = receiveChunkBytes;
    if (!state.staging->start(connection->descriptor(), firstPiece, remaining, limits, this, done)) {
        return refuse(id, 500, "upload_staging_failed", server::stagingFailureText(platform::failures::systemText(errno)));
    }
}

void server::ApiServer::handleStagedBody(server::ConnectionID id, const server::StagedBodyResult& result) {
    const auto it = m_incomingRequests.find(id);
    if (it == m_incomingRequests.end() || !it->staging) return;
    m_statistics.largestReceivedPiece = std::max(m_statistics.largestReceivedPiece, result.largestPiece);
    using Outcome = server::StagedBodyResult::Outcome;
    switch (result.outcome) {
    case Outcome::complete:
        it->receivedBodyBytes = it->contentLength;
        return completeRequest(id, *it);
    case Outcome::stagingFailed: return refuse(id, 500, "upload_staging_failed", server::stagingFailureText(result.error));
    case Outcome::overflow: return refuse(id, 400, "request_body_overflow");
    case Outcome::incomplete: return refuse(id, 400, "incomplete_request_body");
    case Outcome::silence:
        noteTimeLimit(id, "a silence or the pace of its staged body");
        return refuse(id, 408, "request_timeout");
    case Outcome::readError:
        setLastError(result.error);
        return closeConnection(id);
    }
}

void server::ApiServer::handleBodyPiece(server::ConnectionID id, server::IncomingHTTPRequest& state, const QByteArray& piece,
                                       bool isComplete) {
    if (state.receivedBodyBytes + piece.size() > state.contentLength) return refuse(id, 400, "request_body_overflow");
    if (!piece.isEmpty()) {
        state.body += piece;
        state.receivedBodyBytes += piece.size();
    }
    if (state.receivedBodyBytes == state.contentLength) return completeRequest(id, state);
    if (isComplete) return refuse(id, 400, "incomplete_request_body");
    watchBodyPace(id, state.bodyStartedAt, state.receivedBodyBytes);
    scheduleReceive(id);
}

void server::ApiServer::completeRequest(server::ConnectionID id, server::IncomingHTTPRequest& state) {
    std::shared_ptr<const multipart::StagedMultipartForm> form;
    if (state.parts) {
        form = std::make_shared<const multipart::StagedMultipartForm>(state.parts->parser.finish(), *state.bodyFilePath, state.parts->shift,
                                                          state.parts->blockSize, state.headers->value(QStringLiteral("content-type")));
        state.parts.reset();
    }
    // The reading thread has written everything: the body file's descriptor closes with it.
    state.staging.reset();
    if (state.bodyFileHandle >= 0) {
        ::close(state.bodyFileHandle);
        state.bodyFileHandle = -1;
    }
    stopReceptionLimits(id);
    server::HTTPRequest request;
    request.method = state.method;
    request.headers = std::move(*state.headers);
    request.path = request.headers.value(server::targetHeaderName());
    request.body = std::move(state.body);
    request.bodyFilePath = state.bodyFilePath;
    request.stagedForm = std::move(form);
    request.usesUploadSlot = state.usesUploadSlot;
    // From here on the request owns the slot and the staging folder.
    m_incomingRequests.remove(id);
    route(std::move(request), id);
}

QCoro::Task<void> server::ApiServer::route(server::HTTPRequest request, server::ConnectionID connection) {
    if (!m_router) {
        sendError(404, QStringLiteral("not_found"), connection);
        finishRequest(request);
        co_return;
    }
    // The call is made apart from the co_await: GCC 12 mishandles temporaries inside co_await.
    QCoro::Task<void> routing = m_router(std::move(request), connection);
    co_await routing;
}

void server::ApiServer::finishRequest(server::HTTPRequest& request) {
    if (request.bodyFilePath) {
        const QString folder = QFileInfo(*request.bodyFilePath).absolutePath();
        // Only ever a staging folder of this server, whatever a caller put into the request.
        if (isStagingFolder(folder)) (void)platform::files::removeTree(folder);
        request.bodyFilePath.reset();
    }
    if (request.usesUploadSlot) {
        request.usesUploadSlot = false;
        releaseSlot();
    }
}

QCoro::Task<void> server::ApiServer::removeStagedBody(server::HTTPRequest& request) {
    if (!request.bodyFilePath) co_return;
    const QString folder = QFileInfo(*request.bodyFilePath).absolutePath();
    if (!isStagingFolder(folder)) co_return;
    request.bodyFilePath.reset();
    auto remove = [folder] { return platform::files::removeTree(folder); };
    (void)co_await platform::runBlocking(remove);
}

// ---- Response writing -------------------------------------------------------------------

void server::ApiServer::sendMessage(server::ConnectionID id, QByteArray message, bool closeAfter) {
    server::Connection* connection = m_connections.value(id);
    if (!connection) return;
    if (!closeAfter) {
        connection->send(std::move(message));
        return;
    }
    connection->sendLast(std::move(message), QByteArray(), [this, id](const std::optional<QString>&) {
        if (m_connections.contains(id)) closeConnection(id);
    });
}

void server::ApiServer::sendAnswer(server::ConnectionID id, QByteArray head, const QByteArray& body, std::shared_ptr<const server::KeptBody> kept) {
    if (m_answerGate.holds && m_answerGate.holds()) {
        m_answerGate.whenOpen([guard = QPointer<server::ApiServer>(this), id, head = std::move(head), body, kept](const platform::Status& flushed) mutable {
            if (!guard) return;
            if (flushed) return guard->sendAnswerNow(id, std::move(head), body, std::move(kept));
            qCWarning(lcServer) << "Answer replaced by an error: the saves before it did not reach the disk:" << flushed.error().message;
            const QByteArray failure =
                jsonBody(QJsonObject{{QStringLiteral("error"), QStringLiteral("save_failed")}, {QStringLiteral("message"), flushed.error().message}});
            auto failedHead = server::responseHead(500, QString::fromLatin1(server::kJSONContentType), failure.size(), {});
            if (failedHead) guard->sendAnswerNow(id, std::move(*failedHead), failure, nullptr);
            else guard->sendMessage(id, {}, true);
        });
        return;
    }
    sendAnswerNow(id, std::move(head), body, std::move(kept));
}

void server::ApiServer::sendAnswerNow(server::ConnectionID id, QByteArray head, const QByteArray& body, std::shared_ptr<const server::KeptBody> kept) {
    server::Connection* connection = m_connections.value(id);
    if (!connection) return;
    // Mostly the kernel takes the whole answer at once: the connection has ended by the time
    // sendLast returns, and its records go with it.
    auto close = [this, id](const std::optional<QString>&) {
        if (m_connections.contains(id)) closeConnection(id);
    };
    if (kept) connection->sendLast(std::move(head), std::move(kept), close);
    else connection->sendLast(std::move(head), body, close);
}

void server::ApiServer::sendResponse(int status, const QByteArray& body, const QString& contentType, qint64 contentLength,
                                    const server::ResponseHeaders& headers, server::ConnectionID connection) {
    auto head = server::responseHead(status, contentType, contentLength, headers);
    if (!head) {
        qCWarning(lcServer) << "Response refused:" << head.errorMessage();
        const QByteArray fallback = QByteArrayLiteral("{\"error\":\"invalid_response_header\"}");
        head = server::responseHead(500, QString::fromLatin1(server::kJSONContentType), fallback.size(), {});
        sendMessage(connection, *head + fallback, true);
        return;
    }
    // The body goes out from its own bytes: a large one is never copied to join its head.
    sendAnswer(connection, std::move(*head), body, nullptr);
}

void server::ApiServer::sendResponse(int status, const QByteArray& body, const QString& contentType, server::ConnectionID connection) {
    sendResponse(status, body, contentType, body.size(), {}, connection);
}

void server::ApiServer::sendKeptResponse(int status, const QByteArray& body, const QString& contentType, server::ConnectionID connection) {
    // Below this the copy into the socket costs less than a file of its own.
    constexpr qsizetype kSmallestKeptBody = 64 * 1024;
    if (body.size() < kSmallestKeptBody) return sendResponse(status, body, contentType, connection);
    auto head = server::responseHead(status, contentType, body.size(), {});
    if (!head) return sendResponse(status, body, contentType, connection);
    sendAnswer(connection, std::move(*head), body, m_keptBodies.fileOf(body, temporaryFolder()));
}

QByteArray server::ApiServer::jsonBody(const QJsonObject& object) {
    // An error's texts often come from a failed file operation: no absolute local path leaves.
    QJsonObject sent = object;
    if (sent.contains(QStringLiteral("error"))) {
        for (const QString& key : {QStringLiteral("error"), QStringLiteral("message")}) {
            const QJsonValue v = sent.value(key);
            if (v.isString()) sent.insert(key, platform::withoutLocalPaths(v.toString()));
        }
    }
    return QJsonDocument(sent).toJson(QJsonDocument::Compact);
}

void server::ApiServer::sendJSONObject(int status, const QJsonObject& object, server::ConnectionID connection) {
    sendResponse(status, jsonBody(object), QString::fromLatin1(server::kJSONContentType), connection);
}

void server::ApiServer::sendError(int status, const QString& code, server::ConnectionID connection) {
    sendJSONObject(status, QJsonObject{{QStringLiteral("error"), code}}, connection);
}
