// The relay inbox end to end in one process: the phone's sealed requests on the relay double's
// queues, a real server on 127.0.0.1 answering them, and the sealed answers read back as the phone
// reads them; the forwarding's refusals, the journal and its pruning, the back-off.

#include "common/relay_queues.h"
#include "pairing/keys.h"
#include "pairing/relay_inbox.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "server/api_server.h"
#include "server/relay_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>
#include <utime.h>

using namespace testing_support;
using namespace pairing;

namespace {

const QString kToken = QStringLiteral("pairing-access-token-0123456789-abcdefghijkl");

class RelayInboxTest : public RelayFixture {
protected:
    void SetUp() override {
        RelayFixture::SetUp();
        // Journal files carry the real modification time, so pruning must see the real clock.
        clock = QDateTime::currentDateTimeUtc();
        platform::paths::overrideAppDataFolder(folder.file(QStringLiteral("data")));
        QDir().mkpath(folder.file(QStringLiteral("data")));
        session = RelayDouble::Session{QStringLiteral("5c0f4a8e-1d2b-4c3d-9e8f-0a1b2c3d4e5f"), QStringLiteral("session-token"),
                                       QStringLiteral("relay-token"), QStringLiteral("o"), clock.addDays(1)};
        relay.sessions().insert(session.id, session);
        configuration.metadata.protocolVersion = 2;
        configuration.metadata.rendezvousURL = relay.baseText();
        configuration.metadata.sessionID = session.id;
        configuration.sessionToken = session.sessionToken;
        configuration.pairingSecret = QStringLiteral("q4mI2g6tJm8kC3m9oHk3f4mQbJ2w0m7oCq7n1YtQv1E");
        configuration.accessToken = kToken;
        configuration.relayToken = session.relayToken;

        tokens.activeAccessToken = kToken;
        server = std::make_unique<ApiServer>(&tokens, 0);
        server->setRouter([this](HTTPRequest request, server::ConnectionID connection) -> QCoro::Task<void> {
            seen.append(request);
            if (request.path.startsWith(QLatin1String("/api/v1/missing"))) {
                server->sendJSONObject(404, {{QStringLiteral("error"), QStringLiteral("not_found")}}, connection);
            } else {
                server->sendJSONObject(200,
                                       {{QStringLiteral("path"), request.path},
                                        {QStringLiteral("n"), static_cast<int>(seen.size())},
                                        {QStringLiteral("body"), QString::fromUtf8(request.body)}},
                                       connection);
            }
            server->finishRequest(request);
            co_return;
        });
        server->start();
        ASSERT_TRUE(server->isRunning());
        inbox = std::make_unique<RelayInbox>([this] { return std::optional<DirectPairingConfiguration>(configuration); });
        inbox->start(*server);
        inbox->stop();  // passes are driven by the test; start only links the server
    }
    void TearDown() override {
        inbox.reset();
        server->stop();
        server.reset();
        RelayFixture::TearDown();
    }

    // The phone's side: a request sealed under a new message id, put on the relay.
    QUuid sendRequest(const QString& method, const QString& path, QMap<QString, QString> headers = {}, QByteArray body = {},
                      QUuid correlation = QUuid::createUuid()) {
        DirectRelayRPCEnvelope request;
        request.correlationID = correlation;
        request.method = method;
        request.path = path;
        request.headers = std::move(headers);
        request.body = std::move(body);
        const QUuid messageID = QUuid::createUuid();
        auto sealed = sealRelayRPC(*coding::encodeBytes(request), configuration, messageID, QStringLiteral("request"));
        EXPECT_TRUE(sealed.ok());
        queues.addMessage(session.id, lower(messageID), QStringLiteral("request"), {*sealed});
        return messageID;
    }
    // The phone reads the answers the relay holds for it.
    QList<DirectRelayRPCEnvelope> answers() {
        QList<DirectRelayRPCEnvelope> out;
        for (const auto& m : queues.session(session.id).messages) {
            if (m.direction != QLatin1String("response")) continue;
            QByteArray sealed;
            for (const QByteArray& chunk : m.chunks) sealed += chunk;
            auto opened = openRelayRPC(sealed, configuration, QUuid(m.id), QStringLiteral("response"));
            EXPECT_TRUE(opened.ok());
            if (opened) out.append(*coding::decodeBytes<DirectRelayRPCEnvelope>(*opened));
        }
        return out;
    }
    qsizetype requestsOnTheRelay() {
        qsizetype n = 0;
        for (const auto& m : queues.session(session.id).messages) n += m.direction == QLatin1String("request");
        return n;
    }
    static QString lower(const QUuid& id) { return platform::uuid::toText(id).toLower(); }
    void pass() { run(inbox->processRelayOnce()); }

    RelayQueues queues{relay};
    RelayDouble::Session session;
    DirectPairingConfiguration configuration;
    ApiTokens tokens;
    std::unique_ptr<ApiServer> server;
    std::unique_ptr<RelayInbox> inbox;
    QList<HTTPRequest> seen;
};

}  // namespace

TEST_F(RelayInboxTest, ARequestIsAnsweredByTheLocalServerWithThePairingsToken) {
    server::relay::PairingTiming fast;
    fast.relayFailureBackoff = std::chrono::milliseconds(1);
    server::relay::setPairingTiming(fast);
    const QUuid correlation = QUuid::createUuid();
    sendRequest(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings?x=1&y=?z"),
                {{QStringLiteral("Authorization"), QStringLiteral("Bearer phone-made-up")},
                 {QStringLiteral("X-Trace"), QStringLiteral("t1")},
                 {QStringLiteral("HOST"), QStringLiteral("evil.example")},
                 {QStringLiteral("Connection"), QStringLiteral("close")}},
                {}, correlation);
    pass();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].path, QStringLiteral("/api/v1/recordings?x=1&y=?z"));
    EXPECT_EQ(seen[0].header(QStringLiteral("authorization")), QStringLiteral("Bearer ") + kToken);
    EXPECT_EQ(seen[0].header(QStringLiteral("x-trace")), QStringLiteral("t1"));
    EXPECT_NE(seen[0].header(QStringLiteral("host")), QStringLiteral("evil.example"));

    const auto replies = answers();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].correlationID, correlation);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(replies[0].body).object().value(QStringLiteral("path")).toString(),
              QStringLiteral("/api/v1/recordings?x=1&y=?z"));
    EXPECT_EQ(replies[0].responseHeaders, replies[0].headers);
    EXPECT_FALSE(replies[0].headers.contains(QStringLiteral("Content-Length")));
    EXPECT_EQ(requestsOnTheRelay(), 0);
    // The journal keeps the answer (0600 in a 0700 folder).
    const QFileInfo journal(RelayInbox::rpcJournalPath(correlation));
    ASSERT_TRUE(journal.exists());
    EXPECT_EQ(journal.permissions() & 0x0077, 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(RelayInbox::journalFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RelayInboxTest, ARequestDeliveredAgainRunsOnce) {
    const QUuid correlation = QUuid::createUuid();
    // Two relay messages carrying one request, and after its acknowledgement the same request once more.
    sendRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/lists"), {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
                R"({"name":"Team"})", correlation);
    sendRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/lists"), {}, R"({"name":"Team"})", correlation);
    pass();
    sendRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/lists"), {}, R"({"name":"Team"})", correlation);
    pass();
    EXPECT_EQ(seen.size(), 1);
    const auto replies = answers();
    ASSERT_EQ(replies.size(), 3);
    EXPECT_EQ(replies[0], replies[1]);
    EXPECT_EQ(replies[1], replies[2]);
    EXPECT_EQ(requestsOnTheRelay(), 0);

    // An acknowledgement refused once: the next pass answers from the journal, the server is not asked again.
    const QUuid other = QUuid::createUuid();
    sendRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/lists"), {}, R"({"name":"B"})", other);
    server::relay::PairingTiming fast;
    fast.relayFailureBackoff = std::chrono::milliseconds(1);
    server::relay::setPairingTiming(fast);
    RelayDouble::Fault refuse = answer(500, R"({"error":"busy"})");
    refuse.times = 1;
    fault("POST /api/v1/relay/sessions/{id}/messages/{mid}/ack", refuse);
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 1);
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 0);
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(RelayInboxTest, ForwardingRefusesWhatMustNotReachTheServer) {
    const struct {
        const char* what;
        QString method, path;
        QMap<QString, QString> headers;
        int status;
        QByteArray body;
    } cases[] = {
        {"another version", QStringLiteral("GET"), QStringLiteral("/api/v2/recordings"), {}, 400, R"({"error":"invalid_relay_request"})"},
        {"the bare prefix", QStringLiteral("GET"), QStringLiteral("/api/v1"), {}, 400, R"({"error":"invalid_relay_request"})"},
        {"a carriage return", QStringLiteral("GET"), QStringLiteral("/api/v1/re\rcordings"), {}, 400, R"({"error":"invalid_relay_request"})"},
        {"a line feed", QStringLiteral("GET"), QStringLiteral("/api/v1/re\ncordings"), {}, 400, R"({"error":"invalid_relay_request"})"},
        {"the event stream", QStringLiteral("GET"), QStringLiteral("/api/v1/events"), {}, 400, R"({"error":"invalid_relay_request"})"},
        {"the event stream with a query", QStringLiteral("GET"), QStringLiteral("/api/v1/events?since=1"), {}, 400,
         R"({"error":"invalid_relay_request"})"},
        {"a query that is not percent-encoding", QStringLiteral("GET"), QStringLiteral("/api/v1/recordings?q=%zz"), {}, 400,
         R"({"error":"invalid_relay_request"})"},
        {"a header name with a blank", QStringLiteral("GET"), QStringLiteral("/api/v1/recordings"), {{QStringLiteral("X Bad"), QStringLiteral("1")}},
         400, R"({"error":"invalid_relay_request"})"},
        {"a header value with a line break", QStringLiteral("GET"), QStringLiteral("/api/v1/recordings"),
         {{QStringLiteral("X-Ok"), QStringLiteral("1\r\nX-Injected: 2")}}, 400, R"({"error":"invalid_relay_request"})"},
        {"a method that is not a token", QStringLiteral("GE T"), QStringLiteral("/api/v1/recordings"), {}, 400,
         R"({"error":"invalid_relay_request"})"},
        {"a server error passes", QStringLiteral("GET"), QStringLiteral("/api/v1/missing"), {}, 404, R"({"error":"not_found"})"},
    };
    for (const auto& c : cases) {
        DirectRelayRPCEnvelope request;
        request.correlationID = QUuid::createUuid();
        request.method = c.method;
        request.path = c.path;
        request.headers = c.headers;
        const auto reply = run(forwardRPCToLocalServer(request, configuration, server->listeningPort()));
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(QJsonDocument::fromJson(reply.body), QJsonDocument::fromJson(c.body)) << c.what;
        EXPECT_EQ(reply.correlationID, request.correlationID);
        EXPECT_EQ(reply.path, request.path);
    }
    EXPECT_EQ(seen.size(), 1);  // only the 404

    // A stopped server: 502.
    const quint16 port = server->listeningPort();
    server->stop();
    DirectRelayRPCEnvelope request;
    request.correlationID = QUuid::createUuid();
    request.method = QStringLiteral("GET");
    request.path = QStringLiteral("/api/v1/recordings");
    const auto reply = run(forwardRPCToLocalServer(request, configuration, port));
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, QByteArray(R"({"error":"mac_backend_unavailable"})"));
}

TEST_F(RelayInboxTest, WhatCannotBecomeARequestIsDroppedAfterThreePassesAndBlocksNothing) {
    queues.addMessage(session.id, lower(QUuid::createUuid()), QStringLiteral("request"), {"not sealed for this pairing at all"});
    // Announced far larger than a request may be: refused before a chunk is fetched.
    RelayQueues::Message huge{lower(QUuid::createUuid()), QStringLiteral("request"), 16'777'217, 1, {{0, QByteArray("x")}}};
    queues.session(session.id).messages.append(huge);
    sendRequest(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings"));
    pass();
    EXPECT_EQ(seen.size(), 1);  // the sound request behind them was answered
    EXPECT_EQ(requestsOnTheRelay(), 2);
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 2);
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 0);
    for (const auto& logged : relay.log()) {
        EXPECT_FALSE(logged.request.path.contains(huge.id.toUtf8() + "/chunks")) << "the oversized message was fetched";
    }
}

TEST_F(RelayInboxTest, NothingHappensInLocalModeOrWithoutARelayToken) {
    sendRequest(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings"));
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kConnectionModeKey), QStringLiteral("local"));
    relay.clearLog();
    pass();
    EXPECT_TRUE(relay.log().isEmpty());
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kConnectionModeKey), QStringLiteral("relay"));
    configuration.relayToken.reset();
    pass();
    EXPECT_TRUE(relay.log().isEmpty());
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(RelayInboxTest, PruningByAge) {
    const QDir journal(RelayInbox::journalFolder());
    QDir().mkpath(journal.filePath(QStringLiteral("attachments")));
    const auto make = [&](const QString& relative, qint64 ageSeconds) {
        const QString path = journal.filePath(relative);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("{}");
        f.close();
        const time_t when = static_cast<time_t>(server::relay::now().toSecsSinceEpoch() - ageSeconds);
        utimbuf times{when, when};
        ::utime(QFile::encodeName(path).constData(), &times);
        return path;
    };
    const QString old = make(QStringLiteral("a.json"), 604'801);
    const QString recent = make(QStringLiteral("b.json"), 6 * 86'400);
    const QString oldAudio = make(QStringLiteral("attachments/c.audio"), 25 * 3600);
    const QString newAudio = make(QStringLiteral("attachments/d.audio"), 3600);
    const time_t now = static_cast<time_t>(server::relay::now().toSecsSinceEpoch());
    utimbuf fresh{now, now};
    ::utime(QFile::encodeName(journal.filePath(QStringLiteral("attachments"))).constData(), &fresh);
    RelayInbox::pruneRPCJournal();
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(recent));
    EXPECT_FALSE(QFile::exists(oldAudio));
    EXPECT_TRUE(QFile::exists(newAudio));
    QDir(RelayInbox::journalFolder()).removeRecursively();
    RelayInbox::pruneRPCJournal();  // a missing journal is no failure
}

TEST_F(RelayInboxTest, BackOffAndResumedAnswers) {
    const struct {
        RelayError error;
        int seconds;
    } cases[] = {
        {DirectPairingError::server(QStringLiteral("HTTPS-Relay antwortete mit HTTP 429 bei der Nachrichtenübertragung.")), 60},
        {DirectPairingError::server(QStringLiteral("Rate_Limited")), 60},
        {DirectPairingError::rateLimited(QStringLiteral("slow"), 5), 60},
        {DirectPairingError::server(QStringLiteral("HTTP 500")), 2},
        {platform::fail(QStringLiteral("Keine Verbindung")), 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RelayInbox::relayBackoff(c.error), std::chrono::seconds(c.seconds)) << c.error.description().toStdString();
    }

    DirectRelayRPCEnvelope envelope;
    envelope.correlationID = QUuid::createUuid();
    envelope.method = QStringLiteral("POST");
    envelope.path = QStringLiteral("/api/v1/recordings");
    envelope.status = 201;
    // The relay holds every chunk already: nothing is put.
    fault("POST /api/v1/relay/sessions/{id}/messages", answer(200, R"({"received":1})"));
    ASSERT_TRUE(run(RelayInbox::sendRelayResponse(envelope, configuration)).ok());
    EXPECT_EQ(count("PUT /api/v1/relay/sessions/{id}/messages/{mid}/chunks/{index}"), 0);
    // More than there are: refused.
    fault("POST /api/v1/relay/sessions/{id}/messages", answer(200, R"({"received":2})"));
    auto refused = run(RelayInbox::sendRelayResponse(envelope, configuration));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().pairingError()->kind, DirectPairingError::Kind::invalidEncryptedPayload);
    relay.clearFaults();
    ASSERT_TRUE(run(RelayInbox::sendRelayResponse(envelope, configuration)).ok());
    EXPECT_EQ(answers().size(), 1);
}
