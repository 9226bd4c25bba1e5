#pragma once
// The application's HTTP/1.1 server: the loopback listener, one reception state per connection,
// the limits every request is held to, the response writers, the event stream and file
// responses. What a request does is the router's business (src/api); the server hands every
// complete request to the router installed with setRouter.

#include "platform/coding.h"
#include "records/recording_payload.h"
#include "server/connection.h"
#include "server/deadlines.h"
#include "server/direct/channel.h"
#include "server/http_request.h"
#include "server/kept_body.h"
#include "server/response.h"
#include "server/security.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
namespace capture {
class RecordingController;
}

namespace platform::zeroconf {
class Advertiser;
}

namespace server {

class Listener;
struct StagedParts;
struct BodyReader;
struct StagedBodyResult;

// The reception state of one connection while its request arrives.
struct IncomingHTTPRequest {
    QByteArray headerBuffer;
    std::optional<server::HTTPHeaderMap> headers;
    QString method;
    qint64 contentLength = 0;
    qint64 receivedBodyBytes = 0;
    QByteArray body;
    std::optional<QString> stagingDirectory;
    std::optional<QString> bodyFilePath;
    int bodyFileHandle = -1;
    bool usesUploadSlot = false;
    // A refusal is on its way: the connection has spoken and closes once it is answered.
    bool refused = false;
    // When the connection was let in or last sent a piece of its head: one that has been silent
    // for a while gives its place up to a connection waiting for one (see ServerTiming).
    Deadlines::Clock::time_point heardAt{};
    // When the head was complete: the body's pace counts from here.
    Deadlines::Clock::time_point bodyStartedAt{};
    // A multipart body is split into its parts as it arrives.
    std::shared_ptr<StagedParts> parts;
    // A staged body's reading, writing and splitting, off the main thread; owns the body file's
    // descriptor from the start of staging.
    std::shared_ptr<BodyReader> staging;
};

// Times the server waits; fixed in the application, shortened by tests.
struct ServerTiming {
    // Silence allowed between two pieces of a request, head or body.
    std::chrono::milliseconds receptionTimeout{30000};
    // The slowest a body may arrive, on both listeners; one that falls behind is ended like a
    // silence.
    BodyPace bodyPace;
    // A loopback connection's request head must be complete this long after it was accepted,
    // however its bytes trickle in (the local-network listener has its own in its settings).
    std::chrono::milliseconds headDeadline{10000};
    // While every loopback place is taken, a connection that has sent nothing of its head for
    // this long gives its place to the first one that waits, and is told to come back later. A
    // client a few milliseconds into its request (its thread run late, say) is not idle.
    std::chrono::milliseconds idleGivesWayAfter{500};
    // The longest a loopback connection waits in line for a place (at most its head's deadline)
    // before it is told to come back: long enough for the places to come free after a busy
    // moment of the main thread, and not the head's deadline that a request holding a place may
    // take (trickling clients that hold every place would keep each newcomer that long).
    std::chrono::milliseconds lineWait{2000};
    std::chrono::milliseconds drainTimeout{2000};
    std::chrono::milliseconds eventStreamBusyInterval{1000};
    std::chrono::milliseconds eventStreamIdleInterval{10000};
};

// Counters that tests and benchmarks read; they do not change what the server does.
struct ServerStatistics {
    qint64 largestReceivedPiece = 0;
    qint64 fileChunksSent = 0;
    qint64 largestFileChunk = 0;
};

// Where the event stream reads the library: every recording's list entry, newest first. Without
// one the stream has no recordings to tell of.
using RecordingSource = std::function<QList<records::RecordingPayload>()>;

// Handles one complete request; must answer it exactly once and end with finishRequest.
using Router = std::function<QCoro::Task<void>(HTTPRequest request, ConnectionID connection)>;

// Name prefixes of temporary items that the start-up sweep removes once they are a day old.
inline constexpr const char* kStaleTemporaryPrefixes[] = {"macclient-upload-", "macclient-session-export-", "rec-import-",
                                                         "rec-archive-", "whisper-chunks-", "macclient-direct-upload-",
                                                         "relay-upload-"};
inline constexpr qint64 kStaleTemporaryAgeSeconds = 86400;
// Name prefixes of the server's own request-staging folders. Before the first start of the server
// in a process no request can be running, so every one of them is what an interrupted upload left.
inline constexpr const char* kRequestStagingPrefixes[] = {"macclient-upload-", "macclient-direct-upload-"};

class ApiServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    // Limits, fixed for the life of the server.
    // Open connections per listener: the loopback listener's and the local-network listener's
    // are counted apart, so that one of them filled up does not lock the other out.
    static constexpr int maximumConnections = 16;
    // Loopback connections that this application opens itself to have the phone's requests
    // answered (relayed and direct calls); counted apart from those of other local programs.
    static constexpr int maximumOwnLoopbackConnections = 16;
    // Loopback connections that wait in line for a place while every one is taken; one that
    // comes when the line is full is told at once to come back later.
    static constexpr int maximumWaitingOnLoopback = 16;
    // Accepted connections that hold no place: those told to come back later whose end is still
    // under way (each waits for its client to close, up to the drain time), and those accepted
    // that wait for the next turn (see maximumAcceptsPerTurn). A quarter of the descriptors the
    // process may open, so that a flood of them leaves the program the rest (an accept that finds
    // none stops the listener). Only past these is a connection closed unanswered.
    static int maximumBusyAnswers();
    // Accepted connections that one listener takes in within one turn of the event loop; those
    // past them are taken in from the next turn on, in the order they came (see acceptConnection).
    static constexpr int maximumAcceptsPerTurn = 16;
    // What a connection that got no place is told: come back after this many seconds.
    static constexpr int busyRetryAfterSeconds = 1;
    static constexpr qint64 maximumHeaderBytes = 32768;
    static constexpr qint64 maximumRequestBytes = 1048576000;
    static constexpr qint64 maximumJSONBodyBytes = 16777216;
    static constexpr int maximumConcurrentLargeUploads = 2;
    static constexpr qsizetype receiveChunkBytes = 131072;
    static constexpr qint64 fileChunkBytes = 1048576;

    // Without a token holder the server makes its own, with both tokens absent.
    explicit ApiServer(ApiTokens* security = nullptr, quint16 port = 8787, QObject* parent = nullptr);
    ~ApiServer() override;

    // The recorder that the phone's capture commands drive; none until the main window (or a
    // test harness) hands its own over.
    void setRemoteCaptureController(capture::RecordingController* controller);
    capture::RecordingController* remoteCaptureController() const;
    ApiTokens& security() { return *m_security; }
    quint16 port() const { return m_port; }
    // The port the loopback listener is bound to (differs from port() when that is 0), or 0.
    quint16 listeningPort() const;

    bool isRunning() const { return m_isRunning; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }

    void setTiming(const server::ServerTiming& timing) { m_timing = timing; }
    const server::ServerTiming& timing() const { return m_timing; }
    void setRouter(server::Router router) { m_router = std::move(router); }
    // An answer waits while the gate holds: the router holds it while saves made before the
    // answer have not reached the disk, so what a peer was told is kept is kept. `whenOpen` calls
    // back once they have, or with the error that they could not; the answer is then an error.
    struct AnswerGate {
        std::function<bool()> holds;
        std::function<void(std::function<void(const platform::Status&)>)> whenOpen;
    };
    void setAnswerGate(AnswerGate gate) { m_answerGate = std::move(gate); }
    const server::ServerStatistics& statistics() const { return m_statistics; }

    // Loads the replay state, sweeps stale temporary items and starts the loopback listener (and,
    // in the "local" mode, the local-network listener). Does nothing when already started.
    void start();
    // The first half of start(): the replay state, the sweep and the loopback listener bound and
    // listening, but accepting nothing until start(), so that the port is taken and clients'
    // connections wait in the system's queue while what they would be served is not there yet.
    // Does nothing when the listener is open already.
    void openListeners();
    // Whether start() has let the listener accept (isRunning() is true from openListeners() on).
    bool isServing() const { return m_listener && m_serving; }
    // Stops the listeners and frees every connection and its reception state.
    void stop();

    // "local" or "relay": stores the mode and starts or stops the local-network listener.
    void applyTransportMode(const QString& mode);

    // ---- Direct channel (server/direct) -------------------------------------------------------
    // Now, as the channel's time limits see it; tests install their own clock.
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTimeUtc(); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setDirectListenerSettings(const server::direct::ListenerSettings& settings) { m_directSettings = settings; }
    const server::direct::ListenerSettings& directListenerSettings() const { return m_directSettings; }

    // The local-network listener: plain TCP on the settings' address and port, advertised with the
    // Mac's identity. Stopping it forgets every upload (with its folder) and attachment.
    void startDirectListener();
    void stopDirectListener();
    bool isDirectListening() const { return m_directListener != nullptr; }
    quint16 directListeningPort() const;
    // The name the listener is advertised under, or empty while it is not.
    QString advertisedServiceName() const;

    // The API's upload path for bodies that arrive through the relay's upload queue; installed by
    // the router, empty without one.
    server::direct::UploadPath relayUploadPath;

    // Installed by the pairing side.
    server::direct::PairingProvider pairingConfigurationProvider;
    std::function<void()> onLocalPairingRevoked;
    void setOfferKeys(std::shared_ptr<const server::direct::OfferKeys> keys) { m_offerKeys = std::move(keys); }
    // Without a provider the listener runs unadvertised; installing one advertises a running listener.
    void setIdentityProvider(server::direct::IdentityProvider provider);

    std::optional<server::direct::PendingLocalPairing> pendingLocalPairing;
    std::optional<server::direct::LocalPairingClaim> localPairingClaim;

    // Replay protection of sealed requests: every accepted message id is remembered for a day in
    // "DirectPairing/ReplayIDs.json", written after every acceptance.
    bool directReplayStoreAvailable() const { return m_directReplayStoreAvailable; }
    QHash<QString, QDateTime> consumedDirectRequestIDs;  // replay key -> expiry
    // True when the id is new for this session; it is then recorded, and true once it is saved.
    // The list is written on the work pool, one write at a time: the acceptances that come while
    // one lasts wait for the next, which carries them all. A duplicate is refused at once.
    QCoro::Task<bool> acceptDirectRequestID(QUuid messageID, QString sessionID);
    static QString replayFilePath();
    static platform::Status saveReplayIDs(const QHash<QString, QDateTime>& list);
    static platform::Status saveReplayIDs(const QHash<QString, QDateTime>& list, const QString& file);

    QHash<QUuid, server::direct::UploadState> directUploads;
    QHash<QUuid, server::direct::Attachment> directAttachments;
    // Removes uploads (with their folders) and attachments whose time is up.
    void pruneDirectTransfers();

    // The six routes of the local-network listener; each answers its request itself.
    void handleLocalPairingClaim(const server::HTTPRequest& request, server::ConnectionID connection);
    QCoro::Task<void> handleDirectRequest(server::HTTPRequest request, server::ConnectionID connection);
    QCoro::Task<void> dispatchDirectRPC(server::HTTPRequest request, server::ConnectionID connection, server::direct::AudioLookup audio);
    QCoro::Task<void> startDirectUpload(server::HTTPRequest request, server::ConnectionID connection, server::direct::UploadPath uploads);
    QCoro::Task<void> appendDirectUploadChunk(server::HTTPRequest request, server::ConnectionID connection, server::direct::UploadPath uploads);
    QCoro::Task<void> handleAttachmentChunk(server::HTTPRequest request, server::ConnectionID connection);

    // The sealed bootstrap (base64url text) for the phone that claims a local offer.
    platform::Expected<QString> sealBootstrap(const server::direct::DirectPairingBootstrap& bootstrap, const QString& secret) const;
    platform::Expected<server::direct::DirectLocalPairingClaim> openLocalClaim(const QString& ciphertext, const QString& secret) const;

    // Takes over an accepted socket descriptor. On the local-network listener it is refused (closed
    // at once) when 16 are open; one peer address holds at most `connectionsPerPeer`, and peers
    // other than the paired phone leave that many free for it. On the loopback listener, with 16
    // open, the new one waits in line for a place (see admitWaitingOnLoopback); every loopback
    // connection is answered, served or told to come back later, never closed unanswered.
    // `socketConfigured`: the descriptor has the connections' socket options already.
    void acceptConnection(int descriptor, bool isDirect, bool socketConfigured = false);
    void closeConnection(server::ConnectionID connection);
    bool hasConnection(server::ConnectionID connection) const { return m_connections.contains(connection); }
    bool isDirectConnection(server::ConnectionID connection) const { return m_directConnectionIDs.contains(connection); }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    // Open connections of one listener (the loopback count leaves out the application's own).
    int loopbackConnectionCount() const;
    int directConnectionCount() const { return static_cast<int>(m_directConnectionIDs.size()); }
    // Remembers the peer of a direct connection whose sealed request of the pairing `sessionID`
    // was accepted: the paired phone, as long as that pairing lasts.
    void rememberPairedPeer(server::ConnectionID connection, const QString& sessionID);
    int activeLargeUploads() const { return m_activeLargeUploads; }

    // Hands a complete request to the router.
    QCoro::Task<void> route(server::HTTPRequest request, server::ConnectionID connection);
    // Releases what a finished request still holds: its staging folder and its upload slot. A
    // second call for the same request object changes nothing.
    void finishRequest(server::HTTPRequest& request);
    // Removes a request's staging folder on the work pool; an upload route calls it once it is
    // done with the body and before it answers (removing a folder and a large body file waits for
    // the file system's journal, which a busy disk holds for milliseconds). The request no longer
    // names the folder, so finishing it has nothing left to remove.
    static QCoro::Task<void> removeStagedBody(server::HTTPRequest& request);

    // ---- Response writing ------------------------------------------------------------------
    static QString reasonPhrase(int status) { return server::reasonPhrase(status); }
    static platform::Expected<QByteArray> headerLines(const server::ResponseHeaders& headers) { return server::headerLines(headers); }

    // Writes head and body as one message and closes the connection once it has been sent.
    // contentLength need not be the body's size (a HEAD answer announces the file's size).
    void sendResponse(int status, const QByteArray& body, const QString& contentType, qint64 contentLength,
                      const server::ResponseHeaders& headers, server::ConnectionID connection);
    void sendResponse(int status, const QByteArray& body, const QString& contentType, server::ConnectionID connection);
    // A body that is sent again and again unchanged (a cached answer, shared, not copied): large
    // ones go out from a kept in-memory file with sendfile (server/kept_body.h).
    void sendKeptResponse(int status, const QByteArray& body, const QString& contentType, server::ConnectionID connection);
    void sendJSONObject(int status, const QJsonObject& object, server::ConnectionID connection);
    // A typed record (or a list of them), dates as ISO 8601; "{}" when it cannot be encoded.
    template <class T>
    void sendEncodable(int status, const T& value, server::ConnectionID connection) {
        auto bytes = coding::encodeBytes(value);
        sendResponse(status, bytes.ok() ? *bytes : QByteArray("{}"), QString::fromLatin1(server::kJSONContentType), connection);
    }
    // {"error": code}
    void sendError(int status, const QString& code, server::ConnectionID connection);

    // ---- Event stream ----------------------------------------------------------------------
    // Writes the stream head and keeps sending snapshots of the library until the connection
    // leaves the table.
    void startEventStream(server::ConnectionID connection);
    // The event of one recording; "kind" is "metadata" when its id is in `changedIDs`.
    static QJsonObject processingEventObject(const records::RecordingPayload& recording, const QSet<QUuid>& changedIDs);
    // The source of the event stream's snapshots.
    void setRecordingSource(server::RecordingSource source) { m_recordingSource = std::move(source); }

    // ---- File responses --------------------------------------------------------------------
    // Streams a file in chunks of 1 MiB after the usual head; `cleanup` is deleted when the
    // connection closes. A file whose size cannot be read is answered 404 {"error": "audio_file_missing"}.
    void sendFileResponse(int status, const QString& file, const QString& contentType,
                          const server::ResponseHeaders& extraHeaders, const std::optional<QString>& cleanup,
                          server::ConnectionID connection);

    // ---- Temporary items -------------------------------------------------------------------
    // The private temporary folder that staging folders and other temporary items live in.
    static QString temporaryFolder();
    // Deletes temporary items with one of the known prefixes that are older than a day.
    static void removeStaleTemporaryFiles();
    // Deletes every request-staging folder, whatever its age; only while no request can run.
    static void removeRequestStagingFolders();

Q_SIGNALS:
    void isRunningChanged(bool running);
    void lastErrorChanged();

private:
    bool m_startedBefore = false;  // start() ran once: staging folders may belong to running requests
    friend class server::Listener;

    void setRunning(bool running);
    void setLastError(std::optional<QString> error);
    void loadReplayState();
    void handleAcceptError(const QString& description);

    void scheduleReceive(server::ConnectionID connection);
    void handleReceivedData(server::ConnectionID connection, const QByteArray& data, bool isComplete,
                            const std::optional<QString>& error);
    void handleBodyPiece(server::ConnectionID connection, server::IncomingHTTPRequest& state, const QByteArray& piece,
                         bool isComplete);
    // A staged body is read on a thread of its own from the head's end; its outcome comes back
    // to handleStagedBody.
    void readStagedBody(server::ConnectionID connection, server::IncomingHTTPRequest& state, const QByteArray& firstPiece);
    void handleStagedBody(server::ConnectionID connection, const server::StagedBodyResult& result);
    void completeRequest(server::ConnectionID connection, server::IncomingHTTPRequest& state);
    // A refusal while the request is still arriving: nothing more is read, the answer closes.
    void refuse(server::ConnectionID connection, int status, const char* code);
    // The same with a German "message" beside the code.
    void refuse(server::ConnectionID connection, int status, const char* code, const QString& message);
    // False, with the system's reason in `why`, when the body cannot be staged.
    bool stageBody(server::IncomingHTTPRequest& state, QString* why);
    void releaseReception(server::IncomingHTTPRequest& state);
    void releaseSlot();
    void sendMessage(server::ConnectionID connection, QByteArray message, bool closeAfter);
    // Head and body of an answer that closes the connection once sent; the body from `kept`
    // when it is set.
    void sendAnswer(server::ConnectionID connection, QByteArray head, const QByteArray& body, std::shared_ptr<const server::KeptBody> kept);
    void sendAnswerNow(server::ConnectionID connection, QByteArray head, const QByteArray& body, std::shared_ptr<const server::KeptBody> kept);
    // A JSON object as an answer's body, an error's texts without local paths.
    static QByteArray jsonBody(const QJsonObject& object);

    QCoro::Task<void> runEventStream(server::ConnectionID connection);
    void sendFileChunk(QString file, qint64 offset, qint64 total, server::ConnectionID connection);

    AnswerGate m_answerGate;
    QPointer<capture::RecordingController> m_remoteCaptureController;
    ApiTokens* m_security;
    std::unique_ptr<ApiTokens> m_ownSecurity;
    quint16 m_port;
    server::ServerTiming m_timing;
    server::Router m_router;
    server::ServerStatistics m_statistics;
    server::RecordingSource m_recordingSource;

    bool m_isRunning = false;
    std::optional<QString> m_lastError;
    bool m_directReplayStoreAvailable = true;
    // The replay list's writer: the keys the next write carries, and the future of the write
    // under way, which runs until that write's outcome is known.
    struct ReplayBatch {
        QStringList keys;
        bool written = false;
        bool saved = false;
    };
    std::shared_ptr<ReplayBatch> m_replayNextBatch;
    QFuture<void> m_replayWritten;
    // Keys accepted while a write lasts, joined to the list by the next one.
    QHash<QString, QDateTime> m_replayArrivals;
    void pruneReplayList(const QDateTime& current);

    server::Listener* m_listener = nullptr;
    bool m_serving = false;  // the listener accepts (start() after openListeners())

    // Direct channel.
    struct DirectRequest;
    std::optional<DirectRequest> openSealedRequest(const server::HTTPRequest& request, bool checkSize) const;
    void sendSealedEnvelope(int httpStatus, const server::direct::Pairing& pairing, const server::direct::DirectRelayRPCEnvelope& envelope,
                            bool plainWriter, server::ConnectionID connection, const std::function<void()>& onFailure);
    void failDirectUpload(const QUuid& uploadID, const server::direct::UploadState& state, const platform::Error& error,
                          server::ConnectionID connection);
    void advertiseDirectListener();
    void handleHeadDeadline(server::ConnectionID connection);
    // Frees the place of the loopback connection of another program that has been silent the
    // longest, once it has been for `idleGivesWayAfter` with its head incomplete; it is told to
    // come back later. False when none has been silent that long; `nextIdle` is then when the
    // first one will have been, if it stays silent.
    bool makeRoomOnLoopback(server::Deadlines::Clock::time_point now, std::optional<server::Deadlines::Clock::time_point>* nextIdle);
    // Takes in an accepted connection that has its place; its head must be complete within
    // `headDeadline`. None when it could not be taken (it is closed).
    server::Connection* admitConnection(int descriptor, bool isDirect, bool socketConfigured, QByteArray peer, bool own,
                         std::chrono::milliseconds headDeadline);
    // Gives the loopback connections that wait the places free now or that may be given up now,
    // in the order they came; one that has waited `lineWait` (or its head's deadline) is answered
    // busy.
    void admitWaitingOnLoopback();
    // Connections that have closed, kept by the server until a point outside their own calls
    // (the next accept, or the server's end): deleting them there posts nothing to the event loop.
    std::vector<server::Connection*> m_closedConnections;
    void deleteClosedConnections();
    // Answers a connection that has no place 503 {"error": "too_many_connections"} with
    // Retry-After, outside the table of connections, and ends it as gracefully as any other: an
    // accepted descriptor, or a connection taken out of the table that has not yet spoken.
    void answerBusy(int descriptor, bool socketConfigured);
    void answerBusy(server::Connection* connection);
    // Accepted descriptors that answerBusy has yet to write to (see there).
    std::vector<std::pair<int, bool>> m_busyToAnswer;
    void answerBusyNow();
    // What acceptConnection does with a connection once its turn has come.
    void takeInConnection(int descriptor, bool isDirect, bool socketConfigured);
    // Connections accepted past maximumAcceptsPerTurn in one turn, unread, per listener (the
    // loopback listener's first), in the order they came.
    struct AcceptedLater {
        int descriptor;
        bool socketConfigured;
    };
    std::deque<AcceptedLater> m_acceptedLater[2];
    int m_acceptedThisTurn[2] = {0, 0};
    bool m_acceptTurnEndPosted = false;
    // Marks that connections were taken in this turn: the count starts again in the next.
    void noteAcceptTurn();
    // The next turn: takes in what was accepted past the count of the last one.
    void endAcceptTurn();
    // Accepted descriptors that hold no place: busy answers still under way and those still to
    // be written, and connections accepted past a turn's count.
    int heldWithoutPlace() const;
    // Takes a connection out of the server's records (its reception state, limits, staging and
    // place) without ending it; the connection, or null when it was not open.
    server::Connection* forgetConnection(server::ConnectionID connection);
    // Loopback connections of other programs that came while the listener was full, unread, in
    // the order they came; at most maximumWaitingOnLoopback.
    struct WaitingConnection {
        int descriptor;
        bool socketConfigured;
        server::Deadlines::Clock::time_point acceptedAt;
    };
    std::deque<WaitingConnection> m_waitingOnLoopback;
    // Busy answers still being written or drained; past maximumBusyAnswers() of them a
    // connection with no place is closed unanswered: the machine has no room for it.
    int m_busyAnswers = 0;
    // The deadline of the next place for the connections that wait (no connection has id 0).
    static constexpr quint64 kWaitingOnLoopbackKey = 3;
    void stopHeadDeadline(server::ConnectionID connection);
    // Ends the limits of a request's arrival: the silence between two pieces and the body's pace.
    void stopReceptionLimits(server::ConnectionID connection);
    // Moves the body's pace limit to the moment its bytes so far stop being enough.
    void watchBodyPace(server::ConnectionID connection, server::Deadlines::Clock::time_point startedAt, qint64 received);
    void handleBodyPace(server::ConnectionID connection);
    void handleDeadline(quint64 key);
    void noteTimeLimit(server::ConnectionID connection, const char* limit);
    static quint64 headDeadlineKey(server::ConnectionID connection) { return connection << 2; }
    static quint64 receptionTimeoutKey(server::ConnectionID connection) { return (connection << 2) | 1; }
    static quint64 bodyPaceKey(server::ConnectionID connection) { return (connection << 2) | 2; }
    bool isPairedPeer(const QByteArray& peer, const QString& currentSession) const;
    std::function<QDateTime()> m_clock;
    server::direct::ListenerSettings m_directSettings;
    std::shared_ptr<const server::direct::OfferKeys> m_offerKeys;
    server::direct::IdentityProvider m_identityProvider;
    server::Listener* m_directListener = nullptr;
    QTimer* m_directPruneTimer = nullptr;
    QTimer* m_directStopTimer = nullptr;
    platform::zeroconf::Advertiser* m_advertiser = nullptr;
    quint64 m_directListenerGeneration = 0;
    QHash<server::ConnectionID, QByteArray> m_connectionPeers;  // direct connections: peer address
    QSet<server::ConnectionID> m_ownLoopbackConnectionIDs;
    QList<QPair<QByteArray, QString>> m_pairedPeers;  // peer address, session id; newest last
    QHash<server::ConnectionID, QPointer<server::Connection>> m_connections;
    server::KeptBodies m_keptBodies;
    QSet<server::ConnectionID> m_directConnectionIDs;
    // Every connection's head deadline (while its head is still arriving) and reception timeout.
    server::Deadlines* m_deadlines;
    QHash<server::ConnectionID, QString> m_responseFileCleanupPaths;
    QHash<server::ConnectionID, server::IncomingHTTPRequest> m_incomingRequests;
    int m_activeLargeUploads = 0;
    server::ConnectionID m_nextConnectionID = 1;
};

}  // namespace server
