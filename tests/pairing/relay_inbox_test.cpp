// The relay inbox end to end in one process: the phone's sealed requests on the relay double's
// queues, a real server on 127.0.0.1 answering them, and the sealed answers read back as the phone
// reads them; the forwarding's refusals, the journal and its pruning, the back-off.

#include "common/relay_queues.h"
#include "pairing/keys.h"
#include "pairing/relay_attachments.h"
#include "pairing/relay_inbox.h"
#include "platform/coding.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "server/api_server.h"
#include "server/relay_fixture.h"
#include "pairing/relay_session.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>
#include <utime.h>

using server::ApiServer;
using server::HTTPRequest;

using namespace testing_support;
using namespace pairing;

namespace {

const QString kToken = QStringLiteral("pairing-access-token-0123456789-abcdefghijkl");

// Both ends of the relay in one object: the helpers put sealed requests on `queues` and read the
// sealed answers back, while `inbox` forwards to a real `server` whose router records what arrived
// in `seen`. The phone's helpers and the inbox seal and open with the same `configuration`, so a
// test that changes it changes both sides.
class RelayInboxTest : public RelayFixture {
protected:
    void SetUp() override {
        RelayFixture::SetUp();
        // Journal files carry the real modification time, so pruning must see the real clock.
        clock = QDateTime::currentDateTimeUtc();
        platform::paths::overrideAppDataFolder(folder.file(QStringLiteral("data")));
        QDir().mkpath(folder.file(QStringLiteral("data")));
        // Dated one day after the clock, so the fixture's clock has to be set to real time before
        // the pairing is made.
        const RelayPairing made =
            addRelayPairing(relay, clock.addDays(1), QStringLiteral("q4mI2g6tJm8kC3m9oHk3f4mQbJ2w0m7oCq7n1YtQv1E"), kToken);
        session = made.session;
        configuration = made.configuration;

        // The same token the pairing was made with. The inbox puts the pairing's token on
        // forwarded requests, so the server has to know it or they would not get through.
        tokens.activeAccessToken = kToken;
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the tests ask
        // listeningPort() for the real one.
        server = std::make_unique<ApiServer>(&tokens, 0);
        server->setRouter([this](HTTPRequest request, server::ConnectionID connection) -> QCoro::Task<void> {
            // Recorded before the route is chosen, so `seen` counts each request that got as far
            // as the router, whatever answer it gets. A request refused earlier leaves no trace
            // here, which the refusal tests rely on.
            seen.append(request);
            // Matches on the end of the path, so an audio path with a query would fall through to
            // the JSON echo below.
            if (audioRoute && request.path.endsWith(QLatin1String("/audio"))) {
                audioRoute(request, connection);
            } else if (request.path.startsWith(QLatin1String("/api/v1/missing"))) {
                server->sendJSONObject(404, {{QStringLiteral("error"), QStringLiteral("not_found")}}, connection);
            } else {
                // `n` makes each run's answer different: the first request gets 1, the second 2.
                // Two replies that are equal in full therefore come from one run and not from a
                // repeated one.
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
        // A failed ASSERT leaves SetUp at once, so no inbox is linked to a server that does not
        // listen.
        ASSERT_TRUE(server->isRunning());
        // The inbox asks for the configuration through this callback and gets a copy of the member
        // as it stands, so a test can drop the relay token between two passes and the next pass
        // sees it.
        inbox = std::make_unique<RelayInbox>([this] { return std::optional<DirectPairingConfiguration>(configuration); });
        inbox->start(*server);
        inbox->stop();  // passes are driven by the test; start only links the server
    }
    void TearDown() override {
        // The inbox goes first because it was linked to the server in SetUp; the server is stopped
        // before it is destroyed, and the base fixture with the relay double comes last.
        inbox.reset();
        server->stop();
        server.reset();
        RelayFixture::TearDown();
    }

    // The phone's side: a request sealed under a new message id, put on the relay.
    QUuid sendRequest(const QString& method, const QString& path, QMap<QString, QString> headers = {}, QByteArray body = {},
                      QUuid correlation = QUuid::createUuid()) {
        // Two ids with different jobs: the message id is new on every call and names the relay
        // message, while the correlation id names the request. Passing the same correlation twice
        // is how a test delivers one request again.
        DirectRelayRPCEnvelope request;
        request.correlationID = correlation;
        request.method = method;
        request.path = path;
        request.headers = std::move(headers);
        request.body = std::move(body);
        const QUuid messageID = QUuid::createUuid();
        // The seal covers the message id and the direction, so the message has to be queued under
        // this id and as a "request" for the inbox to open it.
        auto sealed = sealRelayRPC(*coding::encodeBytes(request), configuration, messageID, QStringLiteral("request"));
        EXPECT_TRUE(sealed.ok());
        queues.addMessage(session.id, lower(messageID), QStringLiteral("request"), {*sealed});
        return messageID;
    }
    // The phone reads the answers the relay holds for it.
    QList<DirectRelayRPCEnvelope> answers() { return testing_support::relayAnswers(queues, session.id, configuration); }
    // The message list also holds answers and attachments, hence the filter. An acknowledged
    // request disappears from it, so 0 means that everything was acknowledged or dropped.
    qsizetype requestsOnTheRelay() {
        qsizetype n = 0;
        for (const auto& m : queues.session(session.id).messages) n += m.direction == QLatin1String("request");
        return n;
    }
    // The relay double keeps message ids as lower-case text, so lookups and comparisons go through
    // here.
    static QString lower(const QUuid& id) { return platform::uuid::toText(id).toLower(); }
    // Runs one whole pass to its end, so the checks after it see a finished state and need no
    // waiting.
    void pass() { run(inbox->processRelayOnce()); }

    RelayQueues queues{relay};
    RelayDouble::Session session;
    DirectPairingConfiguration configuration;
    server::ApiTokens tokens;
    std::unique_ptr<ApiServer> server;
    std::unique_ptr<RelayInbox> inbox;
    QList<HTTPRequest> seen;
    // Answers the GETs of a recording's audio when set.
    std::function<void(const HTTPRequest&, server::ConnectionID)> audioRoute;

    // A file of `size` bytes that no two chunks share a pattern in.
    QString audioFile(qint64 size, const QString& name = QStringLiteral("audio.bin")) {
        const QString path = folder.file(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block(65536, Qt::Uninitialized);
        // An xorshift generator, which would stay at 0 for ever if started there. The start value
        // is fixed, so the bytes are the same on each run, and a shorter file is the beginning of
        // a longer one: files of 10,000 and 12,000 bytes differ in length, not in their first
        // 10,000 bytes.
        quint32 x = 2463534242u;
        for (qint64 done = 0; done < size;) {
            for (char& c : block) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                c = static_cast<char>(x);
            }
            // The last block is cut to size: 200,000 bytes are three blocks of 65,536 and a rest
            // of 3,392. Size 0 skips the loop and leaves an empty file.
            const qint64 n = std::min<qint64>(block.size(), size - done);
            f.write(block.constData(), n);
            done += n;
        }
        return path;
    }
    void serveAudio(const QString& file, const QString& contentType, server::ResponseHeaders headers) {
        // Captures the file, type and headers by value, because the route is called during later
        // passes, long after serveAudio has returned.
        audioRoute = [=, this](const HTTPRequest& request, server::ConnectionID connection) {
            server->sendFileResponse(200, file, contentType, headers, std::nullopt, connection);
            HTTPRequest done = request;
            server->finishRequest(done);
        };
    }
    static QString audioPath(const QUuid& recording) {
        return QStringLiteral("/api/v1/recordings/") + platform::uuid::toText(recording) + QStringLiteral("/audio");
    }
    // Returns the first attachment on the relay, or null when there is none. The pointer goes into
    // the relay's own list, so copy the message before another pass changes that list.
    const RelayQueues::Message* attachmentMessage() {
        for (const auto& m : queues.session(session.id).messages) {
            if (m.direction == QLatin1String("attachment")) return &m;
        }
        return nullptr;
    }
    // The phone opens the attachment's chunks one by one, as their index and the attachment's id say.
    QByteArray openedAttachment(const DirectRelayAttachment& attachment) {
        // An attachment the relay does not hold gives empty bytes, which then fail the comparison
        // with the source file.
        const RelayQueues::Message* m = queues.message(session.id, lower(attachment.id));
        if (!m) return {};
        QByteArray out;
        for (auto it = m->chunks.cbegin(); it != m->chunks.cend(); ++it) {
            // Index and attachment id take part in the opening, so a chunk stored under the wrong
            // index or sealed for another attachment fails here instead of yielding shuffled
            // audio.
            auto opened = openRelayChunk(it.value(), configuration, attachment.id, it.key());
            EXPECT_TRUE(opened.ok()) << "chunk " << it.key();
            if (opened) out += *opened;
        }
        return out;
    }
    static QByteArray contents(const QString& file) {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    qsizetype audioRequests() const {
        // Counts over the whole test, so tests either expect a running total or compare with a
        // count taken before.
        return std::count_if(seen.cbegin(), seen.cend(), [](const HTTPRequest& r) { return r.path.endsWith(QLatin1String("/audio")); });
    }
};

}  // namespace

TEST_F(RelayInboxTest, ARequestIsAnsweredByTheLocalServerWithThePairingsToken) {
    server::relay::PairingTiming fast;
    // One millisecond instead of the normal back-off, so a failing relay does not slow the test
    // down.
    fast.relayFailureBackoff = std::chrono::milliseconds(1);
    server::relay::setPairingTiming(fast);
    const QUuid correlation = QUuid::createUuid();
    // The path has a second question mark inside its query, which has to arrive unchanged. The
    // upper-case HOST checks that header names are compared without regard to case.
    sendRequest(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings?x=1&y=?z"),
                {{QStringLiteral("Authorization"), QStringLiteral("Bearer phone-made-up")},
                 {QStringLiteral("X-Trace"), QStringLiteral("t1")},
                 {QStringLiteral("HOST"), QStringLiteral("evil.example")},
                 {QStringLiteral("Connection"), QStringLiteral("close")}},
                {}, correlation);
    pass();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].path, QStringLiteral("/api/v1/recordings?x=1&y=?z"));
    // The phone's own Authorization value is replaced by the pairing's token, while an ordinary
    // header such as X-Trace passes through.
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
    // The local server's length header is not carried over into the sealed answer.
    EXPECT_FALSE(replies[0].headers.contains(QStringLiteral("Content-Length")));
    EXPECT_EQ(requestsOnTheRelay(), 0);
    // The journal keeps the answer (0600 in a 0700 folder).
    const QFileInfo journal(RelayInbox::rpcJournalPath(correlation));
    ASSERT_TRUE(journal.exists());
    // Qt's permission flags hold one hex digit for each class of user, so 0x0077 selects the
    // group's and the others' bits. The result 0 means that the owner alone has access.
    EXPECT_EQ(journal.permissions() & 0x0077, 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(RelayInbox::journalFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The correlation id decides what counts as the same request. The journal has to answer both a
// second message waiting in the same pass and one that arrives after the first was acknowledged.
TEST_F(RelayInboxTest, ARequestDeliveredAgainRunsOnce) {
    const QUuid correlation = QUuid::createUuid();
    // Two relay messages carrying one request, and after its acknowledgement the same request once more.
    sendRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/lists"), {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
                R"({"name":"Team"})", correlation);
    // Sent without the Content-Type header of the first message: the repeat is recognised by its
    // correlation id although the envelopes differ.
    sendRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/lists"), {}, R"({"name":"Team"})", correlation);
    pass();
    sendRequest(QStringLiteral("POST"), QStringLiteral("/api/v1/lists"), {}, R"({"name":"Team"})", correlation);
    pass();
    EXPECT_EQ(seen.size(), 1);
    const auto replies = answers();
    ASSERT_EQ(replies.size(), 3);
    // The body includes the router's counter, so a second run would have put 2 where the first has
    // 1 and the replies would differ.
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
    // The fault applies once, so the acknowledgement in the following pass goes through.
    refuse.times = 1;
    fault("POST /api/v1/relay/sessions/{id}/messages/{mid}/ack", refuse);
    pass();
    // The request was run and answered, but without its acknowledgement the relay still holds it
    // and will deliver it again.
    EXPECT_EQ(requestsOnTheRelay(), 1);
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 0);
    // One run for each correlation id: the first one from above and `other`, whose second pass did
    // not reach the server.
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(RelayInboxTest, ForwardingRefusesWhatMustNotReachTheServer) {
    // Each row changes one thing in an otherwise plain request, and `what` names the row in a
    // failure. The refused rows expect 400 with the same error body; the last row shows that an
    // error of the server itself passes through with its own status.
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
        // Calls the forwarding directly, without relay, seal or journal, so the reply can be
        // checked as the function built it.
        const auto reply = run(forwardRPCToLocalServer(request, configuration, server->listeningPort()));
        EXPECT_EQ(reply.status, c.status) << c.what;
        // Compared as parsed JSON, so spacing does not matter.
        EXPECT_EQ(QJsonDocument::fromJson(reply.body), QJsonDocument::fromJson(c.body)) << c.what;
        // Refusals carry the correlation id and path too; without the id the phone could not match
        // an answer to its request.
        EXPECT_EQ(reply.correlationID, request.correlationID);
        EXPECT_EQ(reply.path, request.path);
    }
    EXPECT_EQ(seen.size(), 1);  // only the 404

    // A stopped server: 502.
    const quint16 port = server->listeningPort();
    // The port was read beforehand, since the request has to go to the place where the server was
    // listening a moment ago.
    server->stop();
    DirectRelayRPCEnvelope request;
    request.correlationID = QUuid::createUuid();
    request.method = QStringLiteral("GET");
    request.path = QStringLiteral("/api/v1/recordings");
    const auto reply = run(forwardRPCToLocalServer(request, configuration, port));
    // An unreachable server becomes an ordinary reply with status 502 and not a failure of the
    // call, so the phone still gets an answer.
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body, QByteArray(R"({"error":"mac_backend_unavailable"})"));
}

TEST_F(RelayInboxTest, WhatCannotBecomeARequestIsDroppedAfterThreePassesAndBlocksNothing) {
    queues.addMessage(session.id, lower(QUuid::createUuid()), QStringLiteral("request"), {"not sealed for this pairing at all"});
    // Announced far larger than a request may be: refused before a chunk is fetched.
    RelayQueues::Message huge{lower(QUuid::createUuid()), QStringLiteral("request"), 16'777'217, 1, {{0, QByteArray("x")}}};
    // Appended straight to the session so that the announced size can differ from the data:
    // 16,777,217 is one byte over 16 MiB, while the single chunk holds one byte.
    queues.session(session.id).messages.append(huge);
    // Queued last on purpose: if a bad message ended the pass, this request would stay unanswered.
    sendRequest(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings"));
    pass();
    EXPECT_EQ(seen.size(), 1);  // the sound request behind them was answered
    // The two bad messages stay for now. They are kept for two passes and removed in the third.
    EXPECT_EQ(requestsOnTheRelay(), 2);
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 2);
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 0);
    for (const auto& logged : relay.log()) {
        // Looks for the message's own chunk path among the logged requests of all three passes, so
        // a fetch in any of them would show up.
        EXPECT_FALSE(logged.request.path.contains(QByteArray(huge.id.toUtf8() + "/chunks"))) << "the oversized message was fetched";
    }
}

TEST_F(RelayInboxTest, NothingHappensInLocalModeOrWithoutARelayToken) {
    sendRequest(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings"));
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kConnectionModeKey), QStringLiteral("local"));
    // Empties the log after the set-up, so whatever appears in it was caused by the pass.
    relay.clearLog();
    pass();
    EXPECT_TRUE(relay.log().isEmpty());
    // Back to relay mode, so that the absent token is the one thing that can stop the second pass.
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kConnectionModeKey), QStringLiteral("relay"));
    configuration.relayToken.reset();
    pass();
    EXPECT_TRUE(relay.log().isEmpty());
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(RelayInboxTest, PruningByAge) {
    const QDir journal(RelayInbox::journalFolder());
    QDir().mkpath(journal.filePath(QStringLiteral("attachments")));
    // Writes a small file and sets its modification time `ageSeconds` into the past. Pruning goes
    // by that time and not by the content.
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
    // Seven days are 604,800 seconds, so this answer is one second past the limit; the six-day-old
    // one below has to stay.
    const QString old = make(QStringLiteral("a.json"), 604'801);
    const QString recent = make(QStringLiteral("b.json"), 6 * 86'400);
    // Downloaded audio is kept for a much shorter time than answers: 25 hours is too old, one hour
    // is not.
    const QString oldAudio = make(QStringLiteral("attachments/c.audio"), 25 * 3600);
    const QString newAudio = make(QStringLiteral("attachments/d.audio"), 3600);
    // The attachments folder is an entry of the journal folder itself. It gets a current time so
    // that its own age plays no part in which audio files go.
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
    // A rate limit is recognised by its kind or by the text, as "HTTP 429" or as "rate_limited" in
    // any mix of case, and gives 60 seconds. The 5 handed to rateLimited does not shorten that.
    // Other relay errors and plain platform errors give 2 seconds.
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
    // The empty body fits into one chunk, so a relay that reports one received chunk has the whole
    // answer and the call succeeds without an upload.
    ASSERT_TRUE(run(RelayInbox::sendRelayResponse(envelope, configuration)).ok());
    EXPECT_EQ(count("PUT /api/v1/relay/sessions/{id}/messages/{mid}/chunks/{index}"), 0);
    // More than there are: refused.
    fault("POST /api/v1/relay/sessions/{id}/messages", answer(200, R"({"received":2})"));
    auto refused = run(RelayInbox::sendRelayResponse(envelope, configuration));
    ASSERT_FALSE(refused.ok());
    // A count above the number of chunks cannot be a place to resume from, so it is an error and
    // is not taken as "complete".
    EXPECT_EQ(refused.error().pairingError()->kind, DirectPairingError::Kind::invalidEncryptedPayload);
    relay.clearFaults();
    ASSERT_TRUE(run(RelayInbox::sendRelayResponse(envelope, configuration)).ok());
    // With the faults gone the manifest reaches the relay double itself. One answer shows that the
    // two calls before left nothing behind.
    EXPECT_EQ(answers().size(), 1);
}

TEST_F(RelayInboxTest, ARecordingsAudioTravelsAsAnAttachmentAndResumesWhereTheRelayStopped) {
    server::relay::PairingTiming fast;
    fast.relayFailureBackoff = std::chrono::milliseconds(1);
    server::relay::setPairingTiming(fast);
    // With chunks of 3,145,728 bytes this makes two full chunks and a third of 708,544 bytes.
    const QString file = audioFile(7'000'000);
    serveAudio(file, QStringLiteral("audio/mpeg"), {{QStringLiteral("X-Audio-File-Extension"), QStringLiteral("mp3")}});
    const QUuid correlation = QUuid::createUuid();
    sendRequest(QStringLiteral("GET"), audioPath(QUuid::createUuid()), {}, {}, correlation);

    // The relay goes away at the third chunk: the request stays, the first two chunks are held.
    queues.dropMessageChunkPutAt = 2;
    pass();
    // The request is acknowledged after its answer is on the relay, so a break in between leaves
    // it there for the next pass.
    EXPECT_EQ(requestsOnTheRelay(), 1);
    ASSERT_NE(attachmentMessage(), nullptr);
    // A copy, because the next pass changes the list that the pointer refers to.
    const RelayQueues::Message announced = *attachmentMessage();
    // The size announced to the relay is not the plain one: it is 48 bytes above the file's
    // 7,000,000 for three chunks. The descriptor the phone gets further down keeps the plain
    // count.
    EXPECT_EQ(announced.size, 7'000'048);
    EXPECT_EQ(announced.chunkCount, 3);
    EXPECT_EQ(announced.chunks.keys(), (QList<qint64>{0, 1}));
    // The answer goes out after the attachment is complete; otherwise the phone would hold a
    // descriptor for chunks that cannot be fetched yet.
    EXPECT_TRUE(answers().isEmpty());

    // The next pass answers from the journal, reuses the downloaded file and puts only chunk 2.
    queues.dropMessageChunkPutAt.reset();
    relay.clearLog();
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 0);
    // Still the one GET from the first pass: the second pass read the downloaded file and did not
    // ask the server again.
    EXPECT_EQ(audioRequests(), 1);
    QStringList attachmentPuts;
    for (const auto& logged : relay.log()) {
        // Filtered by the attachment's id because the answer's own message puts chunks as well.
        // The last part of the path is the chunk's index.
        if (logged.request.method == "PUT" && logged.request.path.contains(announced.id.toUtf8())) {
            attachmentPuts.append(QString::fromUtf8(logged.request.path).section(QLatin1Char('/'), -1));
        }
    }
    EXPECT_EQ(attachmentPuts, QStringList{QStringLiteral("2")});

    const auto replies = answers();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_TRUE(replies[0].body.isEmpty());
    ASSERT_TRUE(replies[0].attachment.has_value());
    const DirectRelayAttachment& attachment = *replies[0].attachment;
    // The id must survive the interruption. Chunks 0 and 1 were sealed for it in the first pass
    // and would not open under a new one.
    EXPECT_EQ(lower(attachment.id), announced.id);
    EXPECT_EQ(attachment.byteCount, 7'000'000);
    EXPECT_EQ(attachment.chunkCount, 3);
    EXPECT_EQ(attachment.fileExtension, QStringLiteral("mp3"));
    EXPECT_EQ(attachment.contentType, QStringLiteral("audio/mpeg"));
    EXPECT_EQ(replies[0].headers.value(QStringLiteral("Content-Type")), QStringLiteral("audio/mpeg"));
    EXPECT_FALSE(replies[0].headers.contains(QStringLiteral("Content-Length")));
    // Compared inside EXPECT_TRUE so that a failure prints the message and not seven million
    // bytes.
    EXPECT_TRUE(openedAttachment(attachment) == contents(file)) << "the phone's bytes differ from the file";
    // The audio file goes with the acknowledgement; the journal keeps the answer.
    EXPECT_FALSE(QFile::exists(RelayInbox::rpcAttachmentPath(correlation)));
    EXPECT_TRUE(QFile::exists(RelayInbox::rpcJournalPath(correlation)));
}

TEST_F(RelayInboxTest, AudioPathsAndTheDownloadedAttachment) {
    const QString id = platform::uuid::toText(QUuid::createUuid());
    // Slashes at the end or doubled, a query and the case of the UUID make no difference. The
    // fixed parts of the path are case-sensitive, the id has to be a UUID, and nothing may follow
    // "audio".
    const struct {
        QString path;
        bool audio;
    } paths[] = {
        {QStringLiteral("/api/v1/recordings/") + id + QStringLiteral("/audio"), true},
        {QStringLiteral("/api/v1/recordings/") + id.toLower() + QStringLiteral("/audio"), true},
        {QStringLiteral("/api/v1/recordings/") + id + QStringLiteral("/audio?download=1"), true},
        {QStringLiteral("/api/v1/recordings/") + id + QStringLiteral("/audio/"), true},
        {QStringLiteral("//api/v1//recordings/") + id + QStringLiteral("//audio"), true},
        {QStringLiteral("/api/v1/recordings/") + id + QStringLiteral("/audio/extra"), false},
        {QStringLiteral("/api/v1/recordings/not-a-uuid/audio"), false},
        {QStringLiteral("/api/v2/recordings/") + id + QStringLiteral("/audio"), false},
        {QStringLiteral("/API/v1/recordings/") + id + QStringLiteral("/audio"), false},
    };
    for (const auto& c : paths) EXPECT_EQ(isRelayAudioPath(c.path), c.audio) << c.path.toStdString();

    // What the local answer's headers and size make of the descriptor.
    const struct {
        qint64 size;
        std::optional<QString> extension;
        QString contentType;
        // One chunk holds up to 3,145,728 bytes: exactly that many stay in one chunk, and one byte
        // more makes two.
        int chunks;
        // The header's extension is used when it is short, lower case and plain, as "mp3" or
        // "opus". Upper case, a blank, a leading dot, nine letters or no header at all end in
        // "m4a".
        QString expectedExtension;
        QString expectedType;
    } downloads[] = {
        {1, QStringLiteral("mp3"), QStringLiteral("audio/mpeg"), 1, QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {3'145'728, QStringLiteral("MP3"), QStringLiteral("audio/mp4"), 1, QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {3'145'729, QStringLiteral("m p3"), QStringLiteral("audio/mp4"), 2, QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {10, QStringLiteral(".mp3"), QStringLiteral("audio/mp4"), 1, QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {10, QStringLiteral("abcdefghi"), QStringLiteral("audio/mp4"), 1, QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
        {10, QStringLiteral("opus"), QStringLiteral("audio/ogg"), 1, QStringLiteral("opus"), QStringLiteral("audio/ogg")},
        {10, std::nullopt, QStringLiteral("audio/mp4"), 1, QStringLiteral("m4a"), QStringLiteral("audio/mp4")},
    };
    int n = 0;
    for (const auto& c : downloads) {
        const QString file = audioFile(c.size, QStringLiteral("source-%1").arg(++n));
        // Nothing here creates this folder, so the download has to make it before it can write the
        // target.
        const QString target = folder.file(QStringLiteral("attachments-%1/a.audio").arg(n));
        // Holds references to this round's locals, which is why the route is set anew in each
        // round before the download starts.
        audioRoute = [&](const HTTPRequest& request, server::ConnectionID connection) {
            server::ResponseHeaders headers;
            if (c.extension) headers.append({QStringLiteral("X-Audio-File-Extension"), *c.extension});
            const QByteArray body = contents(file);
            server->sendResponse(200, body, c.contentType, body.size(), headers, connection);
            HTTPRequest done = request;
            server->finishRequest(done);
        };
        server::direct::LoopbackRequest request{server->listeningPort(), "GET", audioPath(QUuid::createUuid()).toUtf8(),
                                                {{"Authorization", "Bearer " + kToken.toUtf8()}}, {}};
        // A provisional descriptor: byte count 0 says that the size is not known yet. The download
        // keeps its id and fills in size, chunk count, type and extension from the local answer.
        DirectRelayAttachment provisional{QUuid::createUuid(), 0, 1, QStringLiteral("application/octet-stream"), QStringLiteral("m4a")};
        const auto download = run(downloadRelayAttachment(request, provisional, target));
        ASSERT_TRUE(download.ok()) << c.size;
        EXPECT_FALSE(download->localError.has_value());
        EXPECT_EQ(download->attachment.id, provisional.id);
        EXPECT_EQ(download->attachment.byteCount, c.size);
        EXPECT_EQ(download->attachment.chunkCount, c.chunks) << c.size;
        EXPECT_EQ(download->attachment.fileExtension, c.expectedExtension) << c.extension.value_or(QString()).toStdString();
        EXPECT_EQ(download->attachment.contentType, c.expectedType);
        EXPECT_TRUE(contents(target) == contents(file));
        EXPECT_EQ(QFileInfo(target).permissions() & 0x0077, 0);
        // Hidden files are listed too, so a partial download under a temporary name would be
        // counted next to the target.
        EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "a partial file is left";
    }
}

TEST_F(RelayInboxTest, AttachmentDownloadErrorsAndReuse) {
    const QString target = folder.file(QStringLiteral("attachments/a.audio"));
    const auto download = [&](DirectRelayAttachment expected) {
        server::direct::LoopbackRequest request{server->listeningPort(), "GET", audioPath(QUuid::createUuid()).toUtf8(),
                                                {{"Authorization", "Bearer " + kToken.toUtf8()}}, {}};
        return run(downloadRelayAttachment(request, expected, target));
    };
    DirectRelayAttachment provisional{QUuid::createUuid(), 0, 1, QStringLiteral("application/octet-stream"), QStringLiteral("m4a")};

    // A local error answer passes on with the first MiB of its body; nothing is left behind.
    const QByteArray big(3 * 1'048'576, 'e');
    // Answers with 3 MiB, more than a passed-on error may carry, so the cut to 1,048,576 bytes
    // becomes visible.
    audioRoute = [&](const HTTPRequest& request, server::ConnectionID connection) {
        server->sendResponse(404, big, QStringLiteral("application/json"), connection);
        HTTPRequest done = request;
        server->finishRequest(done);
    };
    auto failed = download(provisional);
    // An error status from the local server is a successful call with `localError` set, so the
    // phone can be given the server's own answer. A failed result is kept for cases such as the
    // empty body below.
    ASSERT_TRUE(failed.ok());
    ASSERT_TRUE(failed->localError.has_value());
    EXPECT_EQ(failed->localError->status, 404);
    EXPECT_EQ(failed->localError->body, big.left(1'048'576));
    EXPECT_TRUE(QDir(folder.file(QStringLiteral("attachments"))).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // An empty body is no attachment.
    const QString empty = audioFile(0, QStringLiteral("empty"));
    serveAudio(empty, QStringLiteral("audio/mp4"), {});
    EXPECT_FALSE(download(provisional).ok());
    EXPECT_TRUE(QDir(folder.file(QStringLiteral("attachments"))).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A file in place with the expected size is reused without a request; another size is replaced;
    // an empty file never stands for a provisional descriptor.
    const QString source = audioFile(5000, QStringLiteral("source"));
    serveAudio(source, QStringLiteral("audio/mp4"), {});
    // QFile::copy does not overwrite, so this step also depends on the two downloads before having
    // left no file at the target.
    QFile::copy(source, target);
    DirectRelayAttachment journaled{QUuid::createUuid(), 5000, 1, QStringLiteral("audio/mp4"), QStringLiteral("m4a")};
    const qsizetype before = audioRequests();
    auto reused = download(journaled);
    ASSERT_TRUE(reused.ok());
    EXPECT_EQ(reused->status, 200);
    // No request was made, so there are no answer headers to hand on; the status is 200 and the
    // descriptor comes back as it was given.
    EXPECT_TRUE(reused->headers.isEmpty());
    EXPECT_EQ(reused->attachment, journaled);
    EXPECT_EQ(audioRequests(), before);
    // The file in place has 5,000 bytes and no longer fits the descriptor, so it is fetched again.
    // The result states the 5,000 bytes received and not the 4,000 expected.
    journaled.byteCount = 4000;
    auto replaced = download(journaled);
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(replaced->attachment.byteCount, 5000);
    EXPECT_EQ(audioRequests(), before + 1);
    QFile::remove(target);
    // Leaves an empty file at the target. Its size equals the provisional count of 0, so a bare
    // comparison of sizes would take it for a finished download.
    QFile(target).open(QIODevice::WriteOnly);
    auto fresh = download(provisional);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->attachment.byteCount, 5000);
    EXPECT_EQ(audioRequests(), before + 2);
}

TEST_F(RelayInboxTest, AttachmentUploadResumesAtTheRelaysCount) {
    // 12,582,913 bytes: the odd last byte checks that the final chunk is neither dropped nor
    // padded.
    const qint64 size = 4 * 3'145'728 + 1;  // five chunks, the last of one byte
    const QString file = audioFile(size);
    const DirectRelayAttachment attachment{QUuid::createUuid(), size, 5, QStringLiteral("audio/mp4"), QStringLiteral("m4a")};
    // Reads the chunk indexes from the logged paths, in the order in which the chunks were put.
    const auto puts = [&] {
        QList<qint64> out;
        for (const auto& r : relay.requests(QStringLiteral("PUT /api/v1/relay/sessions/{id}/messages/{mid}/chunks/{index}"))) {
            out.append(QString::fromUtf8(r.path).section(QLatin1Char('/'), -1).toLongLong());
        }
        return out;
    };
    // The relay's count is the index of the first chunk to send: 2 leaves chunks 2, 3 and 4, and 5
    // leaves nothing and still succeeds. Counts outside 0 to 5 are refused before a chunk is put.
    const struct {
        int received;
        bool ok;
        QList<qint64> put;
    } cases[] = {{2, true, {2, 3, 4}}, {5, true, {}}, {6, false, {}}, {-1, false, {}}};
    for (const auto& c : cases) {
        relay.clearLog();
        // The fault makes up the manifest's answer for this round, so the relay double does not
        // register the message itself.
        fault("POST /api/v1/relay/sessions/{id}/messages", answer(200, QByteArray(R"({"received":)") + QByteArray::number(c.received) + "}"));
        // The relay keeps what is put even though the manifest answer is made up here.
        queues.session(session.id).messages.append(RelayQueues::Message{lower(attachment.id), QStringLiteral("attachment"), 0, 5, {}});
        const auto sent = run(sendRelayAttachment(attachment, file, configuration, {}));
        EXPECT_EQ(sent.ok(), c.ok) << c.received;
        if (!c.ok) {
            EXPECT_EQ(sent.error().pairingError()->kind, DirectPairingError::Kind::invalidEncryptedPayload);
        }
        EXPECT_EQ(puts(), c.put) << c.received;
        if (c.received == 2) {
            const RelayQueues::Message* m = queues.message(session.id, lower(attachment.id));
            ASSERT_NE(m, nullptr);
            auto opened = openRelayChunk(m->chunks.value(2), configuration, attachment.id, 2);
            ASSERT_TRUE(opened.ok());
            EXPECT_TRUE(*opened == contents(file).mid(2 * 3'145'728, 3'145'728)) << "chunk 2 is not read from byte 6,291,456";
            // Sealing adds 28 bytes to a chunk, so the last one, with a single byte of audio,
            // takes up 29.
            EXPECT_EQ(m->chunks.value(4).size(), 1 + 28);
        }
        // The rounds share one attachment id, so a message left over would be found in place of
        // the next round's.
        queues.session(session.id).messages.clear();
    }
    relay.clearFaults();

    // Descriptors that cannot be an attachment are refused before any request.
    const DirectRelayAttachment invalid[] = {{attachment.id, 0, 1, QStringLiteral("audio/mp4"), QStringLiteral("m4a")},
                                             {attachment.id, size, 6, QStringLiteral("audio/mp4"), QStringLiteral("m4a")}};
    // Zero bytes, and six chunks for a size that makes five. Both are refused with the same error
    // text.
    for (const auto& d : invalid) {
        relay.clearLog();
        const auto sent = run(sendRelayAttachment(d, file, configuration, {}));
        ASSERT_FALSE(sent.ok());
        EXPECT_TRUE(sent.error().isServer(QStringLiteral("Die Audiodatei ist für den sicheren Relay-Download zu groß.")));
        // The check comes before the manifest, so the relay hears nothing of a descriptor that
        // cannot be right.
        EXPECT_TRUE(relay.log().isEmpty());
    }
}

TEST_F(RelayInboxTest, AJournaledAttachmentWhoseFileIsGoneIsFetchedAgainOrAnsweredAfreshWhenTheAudioChanged) {
    server::relay::PairingTiming fast;
    fast.relayFailureBackoff = std::chrono::milliseconds(1);
    server::relay::setPairingTiming(fast);
    const QString file = audioFile(10'000);
    serveAudio(file, QStringLiteral("audio/mp4"), {});
    const QUuid correlation = QUuid::createUuid();
    sendRequest(QStringLiteral("GET"), audioPath(QUuid::createUuid()), {}, {}, correlation);
    // The relay refuses the attachment's manifest: the answer is journaled, nothing is sent.
    RelayDouble::Fault refuse = answer(500, R"({"error":"busy"})");
    // Refuses the manifest once. By then the audio has been downloaded and the answer journaled,
    // which is the state this test starts from.
    refuse.times = 1;
    fault("POST /api/v1/relay/sessions/{id}/messages", refuse);
    pass();
    ASSERT_TRUE(QFile::exists(RelayInbox::rpcJournalPath(correlation)));
    // Takes away the audio but leaves the journal entry, so the descriptor now points to a file
    // that is gone.
    QFile::remove(RelayInbox::rpcAttachmentPath(correlation));

    // The same audio: fetched again under the journaled descriptor.
    const DirectRelayAttachment journaled = *coding::decodeBytes<DirectRelayRPCEnvelope>(
                                                 *platform::files::readAll(RelayInbox::rpcJournalPath(correlation)))
                                                 ->attachment;
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 0);
    auto replies = answers();
    ASSERT_EQ(replies.size(), 1);
    ASSERT_TRUE(replies[0].attachment.has_value());
    // The whole descriptor is unchanged, id included: the journaled answer is what gets sent, so
    // the file fetched again has to fit it.
    EXPECT_EQ(*replies[0].attachment, journaled);
    EXPECT_TRUE(openedAttachment(journaled) == contents(file));
    // One GET in the first pass and one to replace the removed file.
    EXPECT_EQ(audioRequests(), 2);

    // Delivered again after its acknowledgement, with the file gone and the recording's audio changed
    // meanwhile: the journaled descriptor no longer fits, so the GET is answered afresh.
    const QString other = audioFile(12'000, QStringLiteral("other.bin"));
    // The first 10,000 bytes equal the old audio, so it is the length, 12,000 against 10,000, that
    // shows the change.
    serveAudio(other, QStringLiteral("audio/mp4"), {});
    // The path names a new random recording, but the correlation id is the old one, so the journal
    // entry from before is found. The audio route serves its file whatever the recording.
    sendRequest(QStringLiteral("GET"), audioPath(QUuid::createUuid()), {}, {}, correlation);
    pass();
    EXPECT_EQ(requestsOnTheRelay(), 0);
    replies = answers();
    ASSERT_EQ(replies.size(), 2);
    ASSERT_TRUE(replies[1].attachment.has_value());
    EXPECT_EQ(replies[1].attachment->byteCount, 12'000);
    // Changed audio gets a new attachment id. The old id stays with the chunks and descriptor of
    // the earlier answer, which the phone may still be reading.
    EXPECT_NE(replies[1].attachment->id, journaled.id);
    EXPECT_TRUE(openedAttachment(*replies[1].attachment) == contents(other));
    // Two more than before: one fetch under the journaled descriptor, which brings 12,000 bytes
    // where 10,000 were expected, and one for the fresh answer.
    EXPECT_EQ(audioRequests(), 4);
}

namespace {

// A body cut into the given pieces, each sealed for the upload and its index as the phone seals it.
QList<QByteArray> sealedPieces(const QList<QByteArray>& pieces, const DirectPairingConfiguration& configuration, const QUuid& upload,
                               qint64 sealIndexOffset = 0) {
    QList<QByteArray> out;
    // An offset of 1 seals piece 0 as index 1 although it is stored first, so the index it is
    // opened with does not match its seal.
    for (qsizetype i = 0; i < pieces.size(); ++i) out.append(*sealRelayChunk(pieces[i], configuration, upload, i + sealIndexOffset));
    return out;
}

// At namespace scope because Qt's message handler is a plain function and cannot capture a test's
// locals.
QStringList warnings;
void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Other message types are swallowed while the handler is installed.
    if (type == QtWarningMsg) warnings.append(message);
}

QStringList relayUploadFolders() {
    // Lists files, folders and hidden entries, so whatever an upload leaves under this prefix is
    // found.
    return QDir(ApiServer::temporaryFolder()).entryList({QStringLiteral("relay-upload-*")}, QDir::AllEntries | QDir::Hidden);
}

}  // namespace

TEST_F(RelayInboxTest, UploadsRefusedForWhatTheyAreAreDroppedAfterTheirThirdPass) {
    server::relay::PairingTiming fast;
    fast.relayFailureBackoff = std::chrono::milliseconds(1);
    server::relay::setPairingTiming(fast);
    // A complete small form, so each row below fails for the one thing it changes and not for a
    // broken body.
    const QByteArray form = "--b0undary\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nx\r\n--b0undary--\r\n";
    const struct {
        const char* what;
        QList<QByteArray> pieces;
        // The size announced to the relay, which some rows set apart from the pieces' real length.
        // Rows that put bytes in front of the form raise it to match, by 4 for "--\r\n" and by 2
        // for "xx", so that the size check passes and the boundary check is reached.
        qint64 size;
        qint64 sealOffset;
        QString logged;
    } cases[] = {
        {"size 0", {form}, 0, 0, QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden.")},
        {"size over 500 MiB", {form}, 524'288'001, 0, QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden.")},
        {"no chunks", {}, form.size(), 0, QStringLiteral("Relay-Upload ist unvollständig oder beschädigt.")},
        {"chunks over the size", {form.left(10), form.mid(10)}, 20, 0,
         QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden.")},
        {"chunks under the size", {form.left(10), form.mid(10)}, form.size() + 1, 0,
         QStringLiteral("Relay-Upload ist unvollständig oder beschädigt.")},
        {"a chunk sealed for another index", {form.left(10), form.mid(10)}, form.size(), 1,
         QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden.")},
        {"an empty boundary", {"--\r\n" + form}, form.size() + 4, 0, QStringLiteral("Multipart-Grenze des Relay-Uploads ist ungültig.")},
        {"no line end", {QByteArray(5000, '-')}, 5000, 0, QStringLiteral("Relay-Upload ist unvollständig oder beschädigt.")},
        {"not a boundary line", {"xx" + form}, form.size() + 2, 0, QStringLiteral("Relay-Upload ist unvollständig oder beschädigt.")},
        {"a chunk longer than a sealed chunk can be", {QByteArray(3'145'728 + 1, 'c')}, 3'145'728 + 1, -1,
         QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden.")},
    };
    // The previous handler is kept and put back after the loop; otherwise the warnings of later
    // tests would end up in this list.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    for (const auto& c : cases) {
        const QUuid id = QUuid::createUuid();
        // A negative offset stands for a chunk put on the relay as it is, too long for any seal.
        queues.addUpload(session.id, lower(id),
                         c.sealOffset < 0 ? QList<QByteArray>{c.pieces[0] + QByteArray(28, 's')}
                                          : sealedPieces(c.pieces, configuration, id, c.sealOffset),
                         c.size);
        // The upload has to survive two passes and be gone after the third. Log and warnings are
        // emptied each time, so every pass has to report its own reason.
        for (int pass = 1; pass <= 3; ++pass) {
            relay.clearLog();
            warnings.clear();
            // The first two passes hand the polled uploads straight to processRelayUploads, and
            // the third runs the whole pass. The drop in the third shows that both ways add to the
            // same count.
            pass == 3 ? run(inbox->processRelayOnce())
                      : run(inbox->processRelayUploads(run(relay::pollUploadQueue(configuration, 0))->uploads, configuration, server.get()));
            EXPECT_EQ(queues.session(session.id).uploads.isEmpty(), pass == 3) << c.what << ", pass " << pass;
            ASSERT_FALSE(warnings.isEmpty()) << c.what;
            EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("HTTPS relay audio upload deferred: ")) && warnings.first().endsWith(c.logged))
                << c.what << ": " << warnings.first().toStdString();
        }
        // A size below 1 or above 500 MiB (524,288,000 bytes) is refused from the announcement
        // alone, without asking for chunks.
        if (c.size < 1 || c.size > 524'288'000) {
            EXPECT_EQ(count("GET /api/v1/relay/sessions/{id}/uploads/{uid}/chunks"), 0) << c.what;
        }
        // Checked after the drop: a refused upload may not leave its temporary folder behind, even
        // when some chunks had been written.
        EXPECT_TRUE(relayUploadFolders().isEmpty()) << c.what;
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(RelayInboxTest, TheLoopbackClientStreamsABodyIntoAFileAndStopsAtItsLimit) {
    const QString source = audioFile(200'000);
    serveAudio(source, QStringLiteral("audio/mp4"), {});
    const QString target = folder.file(QStringLiteral("streamed"));
    server::direct::LoopbackRequest request{server->listeningPort(), "GET", audioPath(QUuid::createUuid()).toUtf8(),
                                            {{"Authorization", "Bearer " + kToken.toUtf8()}}, {}};
    request.bodyFile = target;
    // A limit of -1 means none. The limit itself is still allowed, so 200,000 passes for a file of
    // that size and 199,999 does not.
    const struct {
        qint64 limit;
        bool over;
    } cases[] = {{-1, false}, {200'000, false}, {199'999, true}, {1, true}};
    for (const auto& c : cases) {
        request.largestBodyFile = c.limit;
        const auto reply = run(server::direct::sendLoopbackRequest(request));
        // Going over the limit does not fail the call: the reply arrives with its status, and
        // `bodyFileOverLimit` has to be checked before the file is used.
        ASSERT_TRUE(reply.ok()) << c.limit;
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(reply->body.isEmpty()) << "the body was kept in memory";
        EXPECT_EQ(reply->bodyFileOverLimit, c.over) << c.limit;
        if (c.over) {
            EXPECT_LE(QFileInfo(target).size(), c.limit);
            // The answer's length is known: nothing of it is written.
            EXPECT_EQ(reply->bodyFileBytes, 0) << c.limit;
            // The target still held 200,000 bytes from the round before, so size 0 also shows that
            // old content is cleared and cannot pass for the new body.
            EXPECT_EQ(QFileInfo(target).size(), 0) << c.limit;
        } else {
            EXPECT_EQ(reply->bodyFileBytes, 200'000);
            EXPECT_TRUE(contents(target) == contents(source));
        }
        EXPECT_EQ(QFileInfo(target).permissions() & 0x0077, 0);
    }
}
