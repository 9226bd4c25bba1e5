// Socket-level tests of reception, limits, tokens and response writing against the real server.

#include "server/server_fixture.h"

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <future>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>

using server::ApiServer;
using server::HTTPRequest;

using namespace testing_support;

namespace {

class ServerSocket : public ServerFixture {};

QByteArray multipartHead(const QByteArray& method, const QByteArray& target, qint64 length, const QByteArray& auth) {
    return method + ' ' + target + " HTTP/1.1\r\nHost: x\r\n" + auth +
           "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

}  // namespace

TEST_F(ServerSocket, HealthWithoutTokenReachesRouterAndAnswerIsExact) {
    hook = [this](server::HTTPRequest&, server::ConnectionID c) -> QCoro::Task<void> {
        server->sendJSONObject(200, QJsonObject{{"ok", true}}, c);
        co_return;
    };
    bool closed = false;
    const QByteArray raw = onClientThread([&] {
        RawClient client(port);
        client.send(httpRequest("GET", "/api/v1/health"));
        return client.readUntilClosed(3000, &closed);
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(raw, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 11\r\n"
                              "Connection: close\r\n\r\n{\"ok\":true}"));
    EXPECT_EQ(routed, 1);
}

TEST_F(ServerSocket, AListenerOpenedAheadTakesConnectionsButServesNothingBeforeItsStart) {
    // As at the program's start, while the store is being checked: the port is taken and a
    // client's connection is taken in by the system, but no request reaches the routes (and so
    // the store) until the server is started; then the waiting request is answered.
    server->stop();
    server->openListeners();
    ASSERT_TRUE(server->isRunning());
    EXPECT_FALSE(server->isServing());
    const quint16 ahead = server->listeningPort();
    ASSERT_NE(ahead, 0);
    RawClient client;
    ASSERT_TRUE(client.connectTo(ahead));
    ASSERT_TRUE(client.send(httpRequest("GET", "/api/v1/health")));
    // Turns of the event loop, as a modal dialog of the check would run them: nothing is accepted.
    const std::optional<QByteArray> early = onClientThread([&] { return client.readSome(300); });
    EXPECT_FALSE(early.has_value());
    EXPECT_EQ(routed, 0);
    // Opening again changes nothing; the start lets the listener accept.
    server->openListeners();
    EXPECT_EQ(server->listeningPort(), ahead);
    server->start();
    EXPECT_TRUE(server->isServing());
    bool closed = false;
    const QByteArray raw = onClientThread([&] { return client.readUntilClosed(3000, &closed); });
    EXPECT_TRUE(raw.startsWith("HTTP/1.1 200 OK\r\n")) << raw.constData();
    EXPECT_EQ(routed, 1);
}

TEST_F(ServerSocket, TokenIsCheckedBeforeRouting) {
    struct Case {
        QByteArray target;
        QList<QByteArray> headers;
        int status;
    };
    const QByteArray good = authorization();
    const Case cases[] = {
        {"/api/v1/health?x=1", {}, 401},  // only the exact health target is exempt
        {"/api/v1/health/", {}, 401},
        {"/api/v1/recordings", {}, 401},
        {"/api/v1/recordings", {"Authorization: Bearer wrong"}, 401},
        {"/api/v1/recordings", {"Authorization: Bearer  " + kTestToken.toUtf8()}, 401},
        {"/api/v1/recordings", {good}, 200},
        {"/api/v1/recordings", {"authorization: BEARER " + kTestToken.toUtf8()}, 200},
    };
    for (const Case& c : cases) {
        const int before = routed;
        const RawResponse r = onClientThread([&] { return RawClient(port).exchange(httpRequest("GET", c.target, c.headers)); });
        EXPECT_EQ(r.status, c.status) << c.target.constData();
        EXPECT_EQ(routed - before, c.status == 200 ? 1 : 0);
        if (c.status == 401) {
            EXPECT_EQ(r.statusLine, "HTTP/1.1 401 Unauthorized");
            EXPECT_EQ(r.body, "{\"error\":\"unauthorized\"}");
        }
    }
}

TEST_F(ServerSocket, MalformedHeadsAndLengths) {
    struct Case {
        QByteArray request;
        int status;
        QByteArray error;
    };
    const QByteArray auth = authorization() + "\r\n";
    const Case cases[] = {
        {"GET /api/v1/x\r\n\r\n", 400, "invalid_http_headers"},
        {"GET /api/v1/x HTTP/1.1\r\n" + auth + "Host: a\r\nHOST: b\r\n\r\n", 400, "invalid_http_headers"},
        {"GET /api/v1/x HTTP/1.1\r\n" + auth + "X-Quillbergcast-Path: /api/v1/health\r\n\r\n", 400, "invalid_http_headers"},
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400, "invalid_http_headers"},
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: \r\n\r\n", 400, "invalid_content_length"},
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: 1e3\r\n\r\n", 400, "invalid_content_length"},
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: -1\r\n\r\n", 400, "invalid_content_length"},
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: 1048576001\r\n\r\n", 413, "request_too_large"},
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: 16777217\r\n\r\n", 413, "request_body_too_large"},
        // A multipart body for a route that takes no large uploads keeps the memory limit, with a
        // query that names an upload route or without.
        {multipartHead("POST", "/api/v1/lists", 16777217, authorization()), 413, "request_body_too_large"},
        {multipartHead("POST", "/api/v1/lists?to=/api/v1/recordings", 16777217, authorization()), 413, "request_body_too_large"},
        // A second request on the same connection arrives as excess body bytes.
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: 2\r\n\r\nokGET /api/v1/x HTTP/1.1\r\n\r\n", 400, "request_body_overflow"},
    };
    for (const Case& c : cases) {
        const RawResponse r = onClientThread([&] { return RawClient(port).exchange(c.request); });
        EXPECT_EQ(r.status, c.status) << c.request.left(80).constData();
        EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}") << c.request.left(80).constData();
    }
    EXPECT_EQ(routed, 0);
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(ServerSocket, ContentLengthForms) {
    const QByteArray auth = authorization() + "\r\n";
    // Nothing after the colon: the line is ignored and the length is 0.
    RawResponse r = onClientThread([&] { return RawClient(port).exchange("POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length:\r\n\r\n"); });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(bodyJSON(r).value("bodyBytes").toInt(), 0);
    r = onClientThread([&] { return RawClient(port).exchange("POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: +3\r\n\r\nabc"); });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(bodyJSON(r).value("bodyBytes").toInt(), 3);
}

TEST_F(ServerSocket, HeadSizeLimits) {
    const QByteArray auth = authorization() + "\r\n";
    const auto headEndingAt = [&](qsizetype end) {
        QByteArray h = "GET /api/v1/x HTTP/1.1\r\n" + auth + "X-Pad: ";
        h += QByteArray(end - h.size() - 4, 'a');
        h += "\r\n\r\n";
        EXPECT_EQ(h.size(), end);
        return h;
    };
    RawResponse r = onClientThread([&] { return RawClient(port).exchange(headEndingAt(32768)); });
    EXPECT_EQ(r.status, 200);
    r = onClientThread([&] { return RawClient(port).exchange(headEndingAt(32769)); });
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"error\":\"invalid_http_headers\"}");

    // 40,000 bytes without a terminator, sent slowly: refused once more than 32,768 are buffered.
    r = onClientThread([&] {
        RawClient client(port);
        client.send("GET /api/v1/x HTTP/1.1\r\nX-Pad: ");
        for (int i = 0; i < 40; ++i) {
            if (!client.send(QByteArray(1000, 'a'))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return client.readResponse();
    });
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.statusLine, "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(r.body, "{\"error\":\"request_headers_too_large\"}");
}

TEST_F(ServerSocket, PiecesAreAtMost128KiB) {
    const QByteArray body(3 * 1024 * 1024 + 17, 'b');
    const RawResponse r = onClientThread([&] {
        return RawClient(port).exchange(httpRequest("POST", "/api/v1/x", {authorization()}, body));
    });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(bodyJSON(r).value("bodyBytes").toInt(), body.size());
    EXPECT_EQ(lastRequest->body, body);
    EXPECT_GT(server->statistics().largestReceivedPiece, 0);
    EXPECT_LE(server->statistics().largestReceivedPiece, 131072);
}

TEST_F(ServerSocket, ClientThatStopsEarlyGetsItsAnswerAfterHalfClose) {
    const QByteArray auth = authorization() + "\r\n";
    struct Case {
        QByteArray sent;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"GET /api/v1/x HTTP/1.1\r\nHost:", 400, "{\"error\":\"invalid_http_request\"}"},
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: 10\r\n\r\nabc", 400, "{\"error\":\"incomplete_request_body\"}"},
        {"POST /api/v1/x HTTP/1.1\r\n" + auth + "Content-Length: 3\r\n\r\nabc", 200, {}},
    };
    for (const Case& c : cases) {
        const RawResponse r = onClientThread([&] {
            RawClient client(port);
            client.send(c.sent);
            client.shutdownWrite();
            return client.readResponse();
        });
        EXPECT_EQ(r.status, c.status) << c.sent.constData();
        if (!c.body.isEmpty()) {
            EXPECT_EQ(r.body, c.body);
        }
    }
    // A route that answers later still reaches a half-closed client.
    hook = [this](server::HTTPRequest&, server::ConnectionID c) -> QCoro::Task<void> {
        co_await platform::sleepFor(std::chrono::milliseconds(200));
        server->sendJSONObject(200, QJsonObject{{"late", true}}, c);
    };
    const RawResponse r = onClientThread([&] {
        RawClient client(port);
        client.send(httpRequest("GET", "/api/v1/x", {authorization()}));
        client.shutdownWrite();
        return client.readResponse();
    });
    EXPECT_EQ(r.body, "{\"late\":true}");
}

TEST_F(ServerSocket, ReceptionTimeoutCoversSilenceOnly) {
    // Silence: 408 after the (shortened) timeout, then the connection is closed.
    bool closed = false;
    const auto started = std::chrono::steady_clock::now();
    RawResponse r = onClientThread([&] {
        RawClient client(port);
        return client.readResponse(3000, &closed);
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(closed);
    EXPECT_EQ(r.statusLine, "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(r.body, "{\"error\":\"request_timeout\"}");
    EXPECT_GE(waited, std::chrono::milliseconds(350));

    // A byte every 300 ms (below a 1 s timeout) keeps the request alive for 2.4 s.
    useReceptionTimeout(std::chrono::milliseconds(1000));
    const QByteArray request = httpRequest("POST", "/api/v1/x", {authorization()}, QByteArray(8, 'z'));
    r = onClientThread([&] {
        RawClient client(port);
        const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
        client.send(request.left(headEnd));
        for (qsizetype i = headEnd; i < request.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            client.send(request.mid(i, 1));
        }
        return client.readResponse();
    });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(bodyJSON(r).value("bodyBytes").toInt(), 8);

    // Once the request is complete, a route slower than the timeout still answers.
    hook = [this](server::HTTPRequest&, server::ConnectionID c) -> QCoro::Task<void> {
        co_await platform::sleepFor(std::chrono::milliseconds(2500));
        server->sendJSONObject(200, QJsonObject{{"slow", true}}, c);
    };
    r = onClientThread([&] { return RawClient(port).exchange(httpRequest("GET", "/api/v1/x", {authorization()})); });
    EXPECT_EQ(r.body, "{\"slow\":true}");
}

TEST_F(ServerSocket, AHeadSentAByteASecondIsCutTenSecondsAfterTheConnectionOpened) {
    // The application's own numbers: a 30-second silence timeout that every byte renews, and
    // the head's deadline of 10 seconds that none does.
    server->stop();
    server->setTiming(server::ServerTiming{});
    server->start();
    port = server->listeningPort();
    bool closed = false;
    const auto started = std::chrono::steady_clock::now();
    const RawResponse r = onClientThread([&] {
        RawClient client(port);
        const QByteArray head = httpRequest("GET", "/api/v1/x", {authorization()});
        for (qsizetype i = 0; i + 1 < head.size(); ++i) {
            client.send(head.mid(i, 1));
            if (auto piece = client.readSome(1000)) return parseRawResponse(*piece + client.readUntilClosed(2000, &closed));
        }
        return RawResponse{};
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(closed);
    EXPECT_EQ(r.statusLine, "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(r.body, "{\"error\":\"request_timeout\"}");
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    EXPECT_LT(waited, std::chrono::milliseconds(12000));
    EXPECT_EQ(routed, 0);
}

TEST_F(ServerSocket, BytesThatCameInTimeWhileTheMainThreadWasBusyAreNoSilence) {
    // A busy (or starved) main thread reads late what the client sent in time: when the event loop
    // turns again, the limits' timer and the socket are both due, and the bytes waiting unread
    // are no silence of the client's, nor a head it failed to finish. Whether the loop then looks
    // at the socket or runs the timers first must not matter: a turn that runs timers alone (as a
    // loop that excludes socket notifiers does, or a connection let in from the line a moment
    // before its head's time was up, whose socket the loop has not looked at yet) comes first in
    // the second round.
    server->stop();
    server::ServerTiming timing = server->timing();
    // Long enough that the test's own pauses on a loaded machine are no silence; the head's
    // deadline comes first, so that a late head meets that limit and a late body the silence.
    timing.receptionTimeout = std::chrono::milliseconds(1500);
    timing.headDeadline = std::chrono::milliseconds(1000);
    server->setTiming(timing);
    server->start();
    port = server->listeningPort();
    const QByteArray request = httpRequest("POST", "/api/v1/x", {authorization()}, QByteArray(5, 'b'));
    const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
    enum class Late { wholeRequest, body };
    for (const bool timersFirst : {false, true})
    for (const Late late : {Late::wholeRequest, Late::body}) {
        SCOPED_TRACE(testing::Message() << "late " << static_cast<int>(late) << ", timers first " << timersFirst);
        std::atomic<bool> send = false, sent = false;
        auto client = std::async(std::launch::async, [&] {
            RawClient c(port);
            if (late == Late::body) c.send(request.left(headEnd));
            while (!send) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            c.send(late == Late::body ? request.mid(headEnd) : request);
            sent = true;
            return c.readResponse(10000);
        });
        ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 1; }));
        if (late == Late::body) pumpUntil([] { return false; }, 100);  // the head read, the silence's limit set again
        send = true;
        while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Busy past both limits while the bytes wait in the socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        if (timersFirst) {
            QElapsedTimer turning;
            turning.start();
            while (turning.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
        }
        while (client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const RawResponse r = client.get();
        EXPECT_EQ(r.status, 200) << r.body.constData();
        EXPECT_EQ(bodyJSON(r).value("bodyBytes").toInt(), 5);
        ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 0; }));
    }
}

TEST_F(ServerSocket, AClientThatFindsEveryPlaceTakenByUploadsUnderWayWaitsInLineAndIsAnswered) {
    server->stop();
    server::ServerTiming timing = server->timing();
    timing.receptionTimeout = std::chrono::milliseconds(20000);
    timing.bodyPace.grace = std::chrono::milliseconds(30000);
    timing.lineWait = std::chrono::milliseconds(1500);
    server->setTiming(timing);
    server->start();
    port = server->listeningPort();

    // Another local program with the token: sixteen uploads whose bodies trickle in, a byte each
    // every 100 ms; on a sign the first sends the rest of its body and reads its answer.
    constexpr int kBodyBytes = 4000;
    const QByteArray head = "POST /api/v1/x HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\nContent-Length: " +
                            QByteArray::number(kBodyBytes) + "\r\n\r\n";
    std::vector<RawClient> uploads;
    uploads.reserve(16);
    for (int i = 0; i < 16; ++i) {
        uploads.emplace_back(port);
        ASSERT_TRUE(uploads.back().send(head));
    }
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 16; }));
    std::atomic<bool> stopTrickle{false}, finishFirst{false};
    std::vector<int> sent(uploads.size(), 0);
    auto trickle = std::async(std::launch::async, [&] {
        RawResponse first;
        while (!stopTrickle) {
            for (size_t i = 0; i < uploads.size(); ++i) {
                if (i == 0 && sent[0] == kBodyBytes) continue;
                if (i == 0 && finishFirst) {
                    uploads[0].send(QByteArray(kBodyBytes - sent[0], 'b'));
                    sent[0] = kBodyBytes;
                    first = uploads[0].readResponse(3000);
                    continue;
                }
                if (sent[i] + 1 < kBodyBytes && uploads[i].send("b")) ++sent[i];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return first;
    });
    pumpUntil([] { return false; }, 200);  // every head read

    // A client that comes now waits its time in line and is then told to come back, never
    // closed unanswered.
    const QByteArray request = httpRequest("GET", "/api/v1/x", {authorization()});
    bool closed = false;
    auto started = std::chrono::steady_clock::now();
    const RawResponse busy = onClientThread([&] {
        RawClient client(port);
        client.send(request);
        return client.readResponse(5000, &closed);
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(busy.status, 503) << busy.raw.constData();
    EXPECT_EQ(busy.header("Retry-After"), "1");
    EXPECT_EQ(busy.body, "{\"error\":\"too_many_connections\"}");
    EXPECT_TRUE(busy.complete);
    EXPECT_TRUE(closed);
    EXPECT_GE(waited, std::chrono::milliseconds(1400)) << "it waited in line";
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
    EXPECT_EQ(server->connectionCount(), 16);

    // A client in line gets the place of an upload that finishes: its own answer.
    const RawResponse served = onClientThread([&] {
        RawClient client(port);
        client.send(request);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finishFirst = true;
        return client.readResponse(5000);
    });
    EXPECT_EQ(served.status, 200) << served.raw.constData();
    EXPECT_EQ(bodyJSON(served).value("method").toString(), QStringLiteral("GET"));

    // The line is bounded: with sixteen in it, the next is told at once; those in line are
    // answered each in turn. (The finished upload's place goes to one more that holds it.)
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 15; }));
    RawClient filler(port);
    ASSERT_TRUE(filler.send(head));
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 16; }));
    std::vector<RawClient> waiting;
    waiting.reserve(16);
    for (int i = 0; i < 16; ++i) {
        waiting.emplace_back(port);
        ASSERT_TRUE(waiting.back().send(request));
    }
    pumpUntil([] { return false; }, 200);
    started = std::chrono::steady_clock::now();
    const RawResponse turnedAway = onClientThread([&] { return RawClient(port).exchange(request, 5000); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_EQ(turnedAway.status, 503);
    EXPECT_EQ(turnedAway.header("Retry-After"), "1");
    for (size_t i = 0; i < waiting.size(); ++i) {
        const RawResponse r = onClientThread([&] { return waiting[i].readResponse(5000); });
        EXPECT_EQ(r.status, 503) << i << ' ' << r.raw.constData();
        EXPECT_EQ(r.header("Retry-After"), "1") << i;
    }

    stopTrickle = true;
    const RawResponse first = onClientThread([&] { return trickle.get(); });
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(bodyJSON(first).value("bodyBytes").toInt(), kBodyBytes);
    // The uploads still under way were never let go for the newcomers.
    for (size_t i = 1; i < uploads.size(); ++i) EXPECT_FALSE(onClientThread([&] { return uploads[i].readSome(0); }).has_value()) << i;
    EXPECT_EQ(server->connectionCount(), 16);
}

TEST_F(ServerSocket, AtTheCapTheConnectionSilentLongestGivesWayAndIsToldToComeBack) {
    useReceptionTimeout(std::chrono::milliseconds(20000));
    // Sixteen connections in the order they were opened; the fifth has a complete head, and the
    // first sends a part of one once all are open.
    std::vector<RawClient> open;
    open.reserve(16);
    std::chrono::steady_clock::time_point beforeSecond;
    for (int i = 0; i < 16; ++i) {
        if (i == 1) beforeSecond = std::chrono::steady_clock::now();
        open.emplace_back(port);
        ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == i + 1; }));
    }
    ASSERT_TRUE(open[4].send("POST /api/v1/x HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\nContent-Length: 2\r\n\r\n"));
    pumpUntil([] { return false; }, 50);
    ASSERT_TRUE(open[0].send("GET /api/v1/x HT"));
    pumpUntil([] { return false; }, 50);

    // Each newcomer (silent too, so that it keeps the place it gets) costs the connection that has
    // been silent longest its place: the second, the third, ... but never the fifth, whose request
    // is under way, and the first only after those that said nothing since. The one let go is
    // told to come back, and not before it has been silent for a while: the first newcomer waits.
    const std::vector<size_t> expectedOrder{1, 2, 3, 5, 6};
    std::vector<RawClient> newcomers;
    newcomers.reserve(expectedOrder.size());
    for (size_t step = 0; step < expectedOrder.size(); ++step) {
        SCOPED_TRACE(step);
        newcomers.emplace_back(port);
        bool closed = false;
        const RawResponse given = onClientThread([&] { return open[expectedOrder[step]].readResponse(3000, &closed); });
        if (step == 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - beforeSecond, server->timing().idleGivesWayAfter);
        }
        EXPECT_TRUE(closed);
        EXPECT_EQ(given.status, 503) << given.raw.constData();
        EXPECT_EQ(given.header("Retry-After"), "1");
        EXPECT_EQ(given.body, "{\"error\":\"too_many_connections\"}");
        EXPECT_TRUE(given.complete);
        ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 16; }));
        for (size_t other = 0; other < open.size(); ++other) {
            if (std::find(expectedOrder.begin(), expectedOrder.begin() + static_cast<std::ptrdiff_t>(step) + 1, other) !=
                expectedOrder.begin() + static_cast<std::ptrdiff_t>(step) + 1) {
                continue;
            }
            EXPECT_FALSE(onClientThread([&] { return open[other].readSome(0); }).has_value()) << other;
        }
    }
    // The newcomers and the request under way are served.
    EXPECT_EQ(onClientThread([&] { return newcomers[0].exchange(httpRequest("GET", "/api/v1/x", {authorization()})); }).status, 200);
    EXPECT_EQ(onClientThread([&] { return open[4].exchange("ok"); }).status, 200);
}

// Another local program: sixteen connections that never send a byte, each opened again as soon
// as the server lets it go.
class ChurningProgram {
public:
    explicit ChurningProgram(quint16 port) {
        m_run = std::async(std::launch::async, [this, port] {
            std::vector<RawClient> idle;
            for (int i = 0; i < 16; ++i) idle.emplace_back(port);
            while (!m_stop) {
                std::vector<pollfd> waits;
                for (const auto& c : idle) waits.push_back({c.fd(), POLLIN, 0});
                if (::poll(waits.data(), waits.size(), 20) <= 0) continue;
                for (size_t i = 0; i < idle.size(); ++i) {
                    if (!(waits[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    idle[i].readUntilClosed(0);
                    idle[i].connectTo(port);
                    ++m_reopened;
                }
            }
        });
    }
    // Ends the program; how often one of its connections was let go and opened again.
    int end() {
        m_stop = true;
        m_run.get();
        return m_reopened.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reopened{0};
    std::future<void> m_run;
};

TEST_F(ServerSocket, ALocalProgramHoldingSixteenIdleConnectionsStarvesNoOtherClient) {
    useReceptionTimeout(std::chrono::milliseconds(20000));
    ChurningProgram holder(port);
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 16; }));

    // Clients that send their request at once, and clients that connect and send it only a
    // moment later, as a client does whose thread the system runs late: the other program's
    // connections, each opened again at once, never take the place of either.
    struct Clients {
        std::chrono::milliseconds pause;
        int count;
    };
    for (const Clients clients : {Clients{std::chrono::milliseconds(0), 50}, Clients{std::chrono::milliseconds(30), 20}}) {
        SCOPED_TRACE(clients.pause.count());
        int answered = 0;
        onClientThread([&] {
            for (int i = 0; i < clients.count; ++i) {
                RawClient client(port);
                std::this_thread::sleep_for(clients.pause);
                if (client.exchange(httpRequest("GET", "/api/v1/x", {authorization()}), 3000).status == 200) ++answered;
            }
            return 0;
        });
        EXPECT_EQ(answered, clients.count);
    }
    const int reopened = onClientThread([&] { return holder.end(); });
    EXPECT_GT(reopened, 0);  // the program's connections gave way and were opened again
    EXPECT_LE(server->connectionCount(), 16);
}

// Local clients in a loop, each connection one request: what every connection came to.
class LocalClients {
public:
    struct Outcome {
        int served = 0;      // a full 200 answer
        int busy = 0;        // a full 503 with Retry-After: come back later
        int unanswered = 0;  // anything else: closed or reset without a full answer, or no answer in time
        QByteArray firstUnanswered;
    };

    // `count` clients for `duration`: each connects, waits `pause`, sends its request and reads
    // until the server closes, at most `answerWithin` per connection.
    LocalClients(quint16 port, int count, std::chrono::milliseconds pause, std::chrono::milliseconds duration, QByteArray request,
                 std::chrono::milliseconds answerWithin = std::chrono::milliseconds(5000)) {
        const auto end = std::chrono::steady_clock::now() + duration;
        for (int i = 0; i < count; ++i) {
            m_clients.push_back(std::async(std::launch::async, [=, this] {
                Outcome outcome;
                while (std::chrono::steady_clock::now() < end) {
                    RawClient client;
                    if (!client.connectTo(port)) {
                        note(outcome, "connect failed: " + QByteArray(std::strerror(errno)));
                        continue;
                    }
                    if (pause.count() > 0) std::this_thread::sleep_for(pause);
                    client.send(request);
                    bool closed = false, reset = false;
                    const RawResponse r = parseRawResponse(client.readUntilClosed(static_cast<int>(answerWithin.count()), &closed, &reset));
                    if (r.complete && r.status == 200) {
                        ++outcome.served;
                    } else if (r.complete && r.status == 503 && r.header("Retry-After") == "1" && r.body == "{\"error\":\"too_many_connections\"}") {
                        ++outcome.busy;
                    } else {
                        note(outcome, (reset ? "reset " + QByteArray(std::strerror(errno)) : closed ? QByteArray("closed") : QByteArray("no answer in time")) + QByteArray(" after ") + r.raw.left(200));
                    }
                }
                return outcome;
            }));
        }
    }

    // Waits for every client, turning the event loop meanwhile.
    Outcome finish() {
        Outcome all;
        for (auto& client : m_clients) {
            const Outcome one = onClientThread([&] { return client.get(); });
            all.served += one.served;
            all.busy += one.busy;
            all.unanswered += one.unanswered;
            if (all.firstUnanswered.isEmpty()) all.firstUnanswered = one.firstUnanswered;
        }
        return all;
    }

private:
    static void note(Outcome& outcome, const QByteArray& what) {
        if (outcome.unanswered++ == 0) outcome.firstUnanswered = what;
    }
    std::vector<std::future<Outcome>> m_clients;
};

// Another local program with the token: sixteen uploads that keep their places, each body sent
// slowly but above the pace the server asks for (256 bytes every 125 ms), until they are told to
// send the rest.
class SlowUploads {
public:
    static constexpr qint64 kBodyBytes = 1000000;

    SlowUploads(quint16 port, const QByteArray& authorization) {
        const QByteArray head = "POST /api/v1/x HTTP/1.1\r\nHost: x\r\n" + authorization + "\r\nContent-Length: " +
                                QByteArray::number(kBodyBytes) + "\r\n\r\n";
        for (int i = 0; i < 16; ++i) {
            m_uploads.emplace_back(port);
            m_uploads.back().send(head);
        }
        m_run = std::async(std::launch::async, [this] {
            std::vector<qint64> sent(m_uploads.size(), 0);
            while (!m_finish) {
                for (size_t i = 0; i < m_uploads.size(); ++i) {
                    if (m_uploads[i].send(QByteArray(256, 'u'))) sent[i] += 256;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(125));
            }
            std::vector<int> statuses;
            if (m_abandoned) return statuses;
            for (size_t i = 0; i < m_uploads.size(); ++i) {
                m_uploads[i].send(QByteArray(kBodyBytes - sent[i], 'u'));
                statuses.push_back(m_uploads[i].readResponse(5000).status);
            }
            return statuses;
        });
    }
    // A test that stopped early: the uploads end unanswered.
    ~SlowUploads() {
        if (!m_run.valid()) return;
        m_abandoned = true;
        m_finish = true;
        m_run.wait();
    }
    // Sends the rest of every body; the status each upload was answered with.
    std::vector<int> finish() {
        m_finish = true;
        return onClientThread([this] { return m_run.get(); });
    }

private:
    std::vector<RawClient> m_uploads;
    std::atomic<bool> m_finish{false}, m_abandoned{false};
    std::future<std::vector<int>> m_run;
};

// The descriptors this process has open, counted while it runs: the largest count seen.
class DescriptorWatch {
public:
    static int openNow() {
        DIR* folder = ::opendir("/proc/self/fd");
        if (!folder) return -1;
        int count = 0;
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(folder);
        return count - 1;  // the folder's own
    }
    DescriptorWatch()
        : m_watch(std::async(std::launch::async, [this] {
              int peak = 0;
              while (!m_stop) {
                  peak = std::max(peak, openNow());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              return peak;
          })) {}
    ~DescriptorWatch() {
        m_stop = true;
        if (m_watch.valid()) m_watch.wait();
    }
    int peak() {
        m_stop = true;
        return m_watch.get();
    }

private:
    std::atomic<bool> m_stop{false};
    std::future<int> m_watch;
};

TEST_F(ServerSocket, EveryConnectionOfLocalClientsInALoopIsAnswered) {
    // The application's own time limits.
    server->stop();
    server->setTiming(server::ServerTiming{});
    server->start();
    port = server->listeningPort();
    const QByteArray request = httpRequest("GET", "/api/v1/x", {authorization()});
    const int baseline = DescriptorWatch::openNow();
    struct Case {
        const char* what;
        int clients;
        std::chrono::milliseconds pause;  // between the connect and the request
        bool besideSlowUploads;
        std::chrono::milliseconds duration = std::chrono::milliseconds(3000);
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"17 clients that wait 5 ms before their request", 17, milliseconds(5), false},
        {"33 clients that send at once", 33, milliseconds(0), false},
        {"64 clients that send at once for 10 s", 64, milliseconds(0), false, milliseconds(10000)},
        {"64 clients that wait 5 ms", 64, milliseconds(5), false},
        {"17 clients that wait 5 ms beside sixteen slow uploads", 17, milliseconds(5), true},
        {"64 clients that send at once beside sixteen slow uploads", 64, milliseconds(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<SlowUploads> uploads;
        if (c.besideSlowUploads) {
            uploads.emplace(port, authorization());
            ASSERT_TRUE(pumpUntil([&] { return server->loopbackConnectionCount() == 16; }));
            pumpUntil([] { return false; }, 300);  // every head read
        }
        const int routedBefore = routed;
        DescriptorWatch descriptors;
        const LocalClients::Outcome outcome = LocalClients(port, c.clients, c.pause, c.duration, request).finish();
        const int peak = descriptors.peak();
        EXPECT_EQ(outcome.unanswered, 0) << outcome.firstUnanswered.constData();
        // Each client holds one end at a time, and the server no more than a few for it: the
        // connection it serves, and those whose end it has not read yet (the client has closed
        // them, and the event loop has not turned since). Ends that wait for the loop to come back
        // from its accepts would pile up by the thousand.
        constexpr int kPerClient = 6;
        EXPECT_LE(peak, baseline + (uploads ? 32 : 0) + kPerClient * c.clients + 16);
        EXPECT_EQ(outcome.served, routed - routedBefore);
        if (uploads) {
            // Every place was taken all the while: each was told at once to come back, or waited
            // its time in line and was then.
            EXPECT_EQ(outcome.served, 0);
            EXPECT_GT(outcome.busy, 0);
            for (const int status : uploads->finish()) EXPECT_EQ(status, 200);
            uploads.reset();
        } else {
            EXPECT_GT(outcome.served, 0);
            // Seventeen have the sixteen places and one in line, which a place frees for in
            // milliseconds: a client that waits 5 ms before its request is no idle connection.
            if (c.clients == 17) {
                EXPECT_EQ(outcome.busy, 0);
            }
        }
        // Once the clients have gone, the server keeps none of their descriptors.
        ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 0 && DescriptorWatch::openNow() <= baseline + 4; }, 10000))
            << DescriptorWatch::openNow() << " open, " << baseline << " before";
    }
}

TEST_F(ServerSocket, AHeadThatAnnouncesABodyForARouteWithoutOneIsRefusedAtOnce) {
    useReceptionTimeout(std::chrono::milliseconds(20000));
    struct Case {
        QByteArray request;
        int status;
    };
    const QByteArray auth = authorization() + "\r\n";
    const Case cases[] = {
        // The token-free health check, with the length the other program announced.
        {"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 16000000\r\n\r\nx", 413},
        {"POST /api/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", 413},
        {"GET /api/v1/health?probe=1 HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1\r\n\r\n", 413},
        // An empty body is no body; another route takes what it is sent, on a GET as well.
        {"GET /api/v1/x HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 2\r\n\r\n{}", 200},
        {"GET /api/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 200},
        {"POST /api/v1/x HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 2\r\n\r\nok", 200},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const RawResponse r = onClientThread([&] { return RawClient(port).exchange(c.request, 3000); });
        EXPECT_EQ(r.status, c.status) << c.request.left(60).constData();
        if (c.status == 413) {
            EXPECT_EQ(r.body, "{\"error\":\"request_body_too_large\"}");
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000)) << "refused at the head";
        }
    }
    EXPECT_EQ(routed, 3);
}

TEST_F(ServerSocket, SixteenTokenFreeHeadsThatAnnounceABodyHoldNoConnection) {
    useReceptionTimeout(std::chrono::milliseconds(20000));
    // The other program: sixteen health checks that announce a long body, sent at once, then a
    // byte now and then.
    const QByteArray head = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 16000000\r\n\r\n";
    std::vector<RawClient> slow;
    slow.reserve(16);
    for (int i = 0; i < 16; ++i) {
        slow.emplace_back(port);
        ASSERT_TRUE(slow.back().send(head + "x"));
    }
    for (size_t i = 0; i < slow.size(); ++i) {
        bool closed = false;
        const RawResponse r = onClientThread([&] {
            slow[i].send("x");
            return slow[i].readResponse(3000, &closed);
        });
        EXPECT_EQ(r.status, 413) << i;
        EXPECT_TRUE(closed) << i;
    }
    ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 0; }, 3000));

    // Their sockets are still open on their side; every other client is served.
    int answered = 0;
    onClientThread([&] {
        for (int i = 0; i < 30; ++i) {
            if (RawClient(port).exchange(httpRequest("GET", "/api/v1/x", {authorization()}), 3000).status == 200) ++answered;
        }
        return 0;
    });
    EXPECT_EQ(answered, 30);
    EXPECT_EQ(routed, 30);
}

TEST_F(ServerSocket, ABodyThatFallsBelowThePaceIsEndedLikeASilence) {
    server->stop();
    server::ServerTiming timing = server->timing();
    timing.receptionTimeout = std::chrono::milliseconds(20000);
    timing.bodyPace.grace = std::chrono::milliseconds(600);
    timing.bodyPace.bytesPerSecond = 1024;
    server->setTiming(timing);
    server->start();
    port = server->listeningPort();

    // A byte every 100 ms, far below 1 KiB/s: ended once the grace is over, in memory and staged.
    const QByteArray uploadTarget = "/api/v1/recordings/0F8FAD5B-D9CB-469F-A165-70867728950E/audio";
    const QByteArray heads[] = {
        "POST /api/v1/x HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\nContent-Length: 100000\r\n\r\n",
        multipartHead("PUT", uploadTarget, 100000, authorization()),
    };
    for (const QByteArray& head : heads) {
        bool closed = false;
        const auto started = std::chrono::steady_clock::now();
        const RawResponse r = onClientThread([&] {
            RawClient client(port);
            client.send(head);
            for (int i = 0; i < 100; ++i) {
                if (auto piece = client.readSome(100)) return parseRawResponse(*piece + client.readUntilClosed(2000, &closed));
                if (!client.send("z")) break;
            }
            return RawResponse{};
        });
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.statusLine, "HTTP/1.1 408 Request Timeout") << head.left(40).constData();
        EXPECT_EQ(r.body, "{\"error\":\"request_timeout\"}");
        EXPECT_TRUE(closed);
        EXPECT_GE(waited, std::chrono::milliseconds(550));
        EXPECT_LT(waited, std::chrono::milliseconds(5000));
    }
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(server->activeLargeUploads(), 0);

    // A body that keeps the pace (2 KiB/s in pieces) arrives whole, however long it takes.
    const QByteArray body(4096, 'k');
    const RawResponse kept = onClientThread([&] {
        RawClient client(port);
        client.send("POST /api/v1/x HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\nContent-Length: 4096\r\n\r\n");
        for (qsizetype at = 0; at < body.size(); at += 256) {
            std::this_thread::sleep_for(std::chrono::milliseconds(125));
            client.send(body.mid(at, 256));
        }
        return client.readResponse();
    });
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(bodyJSON(kept).value("bodyBytes").toInt(), 4096);
    EXPECT_EQ(routed, 1);
}

TEST_F(ServerSocket, AHeadThatAsksToContinueIsToldToOnceItPassedItsChecks) {
    const QByteArray auth = authorization() + "\r\n";
    const auto head = [&](const QByteArray& version, const QByteArray& lines, qint64 length) -> QByteArray {
        return "POST /api/v1/x " + version + "\r\nHost: x\r\n" + lines + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
    };
    struct Case {
        const char* what;
        QByteArray head;
        QByteArray withHead;   // body bytes sent together with the head
        bool continues;        // the interim answer comes before the rest of the body is sent
        int status;            // the final answer
    };
    const std::vector<Case> cases{
        {"asks", head("HTTP/1.1", auth + "Expect: 100-continue\r\n", 5), {}, true, 200},
        {"asks in other letters", head("HTTP/1.1", auth + "expect: 100-Continue\r\n", 5), {}, true, 200},
        {"sent part of the body already", head("HTTP/1.1", auth + "Expect: 100-continue\r\n", 5), "ab", true, 200},
        {"sent the whole body already", head("HTTP/1.1", auth + "Expect: 100-continue\r\n", 5), "abcde", false, 200},
        {"does not ask", head("HTTP/1.1", auth, 5), {}, false, 200},
        {"speaks HTTP/1.0", head("HTTP/1.0", auth + "Expect: 100-continue\r\n", 5), {}, false, 200},
        {"no token", head("HTTP/1.1", "Expect: 100-continue\r\n", 5), {}, false, 401},
        {"a wrong token", head("HTTP/1.1", "Authorization: Bearer nope\r\nExpect: 100-continue\r\n", 5), {}, false, 401},
        {"too large for memory", head("HTTP/1.1", auth + "Expect: 100-continue\r\n", server::ApiServer::maximumJSONBodyBytes + 1), {}, false, 413},
        {"too large for any request", head("HTTP/1.1", auth + "Expect: 100-continue\r\n", server::ApiServer::maximumRequestBytes + 1), {}, false, 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray rest = QByteArray("abcde").mid(c.withHead.size());
        const auto [interim, later] = onClientThread([&] {
            RawClient client(port);
            client.send(c.head + c.withHead);
            // What comes before the rest of the body is sent: the interim answer, a final one, or
            // nothing for a while.
            QByteArray before;
            const int wait = c.continues || c.status != 200 || c.withHead.size() == 5 ? 3000 : 300;
            while (auto piece = client.readSome(wait)) {
                if (piece->isEmpty()) break;
                before += *piece;
                if (before.startsWith("HTTP/1.1 100 Continue\r\n\r\n")) break;
                if (before.contains("\r\n\r\n")) return std::pair{QByteArray(before + client.readUntilClosed()), QByteArray()};
            }
            client.send(rest);
            const QByteArray after = client.readUntilClosed();
            return std::pair{before, after};
        });
        EXPECT_EQ(interim.startsWith("HTTP/1.1 100 Continue\r\n\r\n"), c.continues) << interim.constData();
        const QByteArray answer = c.continues ? interim.mid(25) + later : interim + later;
        const RawResponse r = parseRawResponse(answer);
        EXPECT_EQ(r.status, c.status) << answer.constData();
        EXPECT_FALSE(r.body.contains("100 Continue"));
        if (c.status == 200) {
            EXPECT_EQ(bodyJSON(r).value("bodyBytes").toInt(), 5);
        }
    }
}

TEST_F(ServerSocket, CurlAskingToContinueSendsItsBodyWithoutWaiting) {
    const QString curl = QStandardPaths::findExecutable("curl");
    if (curl.isEmpty()) GTEST_SKIP() << "curl is not installed";
    TempFolder folder;
    QByteArray body(2 * 1048576, 'q');
    ASSERT_TRUE(platform::files::writeAtomically(folder.file("body"), body));
    // curl waits this long for the interim answer before it sends the body anyway: far longer
    // than the whole request may take here, so only the interim answer gets the body sent.
    QProcess p;
    p.start(curl, {"-sS", "-v", "--max-time", "20", "--expect100-timeout", "60", "-H", "Expect: 100-continue", "-H",
                   "Authorization: Bearer " + kTestToken, "--data-binary", "@" + folder.file("body"),
                   QStringLiteral("http://127.0.0.1:%1/api/v1/x").arg(port)});
    ASSERT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }, 30000));
    const QString trace = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(trace.contains(QLatin1String("> Expect: 100-continue"))) << trace.toStdString();
    EXPECT_TRUE(trace.contains(QLatin1String("< HTTP/1.1 100 Continue"))) << trace.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_EQ(answer.value("bodyBytes").toInt(), body.size()) << trace.toStdString();
    EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(ServerSocket, LargeUploadIsStagedWithPrivatePermissions) {
    QString stagedFile;
    QByteArray stagedBytes;
    int folderMode = 0, fileMode = 0;
    hook = [&](server::HTTPRequest& request, server::ConnectionID c) -> QCoro::Task<void> {
        if (request.bodyFilePath) {
            stagedFile = *request.bodyFilePath;
            struct stat st;
            if (::stat(QFile::encodeName(QFileInfo(stagedFile).absolutePath()).constData(), &st) == 0) folderMode = st.st_mode & 07777;
            if (::stat(QFile::encodeName(stagedFile).constData(), &st) == 0) fileMode = st.st_mode & 07777;
            stagedBytes = *platform::files::readAll(stagedFile);
        }
        server->sendJSONObject(200, describe(request), c);
        co_return;
    };
    const QByteArray body = "--XyZ\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nabc\r\n--XyZ--\r\n";
    const RawResponse r = onClientThread([&] {
        return RawClient(port).exchange(multipartHead("POST", "/api/v1/recordings", body.size(), authorization()) + body);
    });
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(bodyJSON(r).value("staged").toBool());
    EXPECT_TRUE(bodyJSON(r).value("slot").toBool());
    EXPECT_EQ(bodyJSON(r).value("bodyBytes").toInt(), 0);
    EXPECT_EQ(stagedBytes, body);
    EXPECT_EQ(QFileInfo(stagedFile).fileName(), "request-body");
    EXPECT_TRUE(QFileInfo(stagedFile).absolutePath().section('/', -1).startsWith("macclient-upload-"));
    EXPECT_EQ(folderMode, 0700);
    EXPECT_EQ(fileMode, 0600);
    // Finishing the request removed the folder and gave the slot back.
    EXPECT_FALSE(QFileInfo::exists(stagedFile));
    EXPECT_EQ(server->activeLargeUploads(), 0);
}

TEST_F(ServerSocket, RefusalsComeBeforeAnyBodyByteIsStored) {
    // A wrong token on a 1 GB upload: 401 right after the head, while the client keeps sending.
    // The client reads the answer (no reset), and nothing was staged.
    bool sawReset = false;
    const RawResponse r = onClientThread([&] {
        RawClient client(port);
        client.send(multipartHead("POST", "/api/v1/recordings", 1000000000, "Authorization: Bearer wrong"));
        const QByteArray chunk(256 * 1024, 'x');
        for (int i = 0; i < 32; ++i) {
            if (!client.send(chunk)) break;
        }
        return parseRawResponse(client.readUntilClosed(3000, nullptr, &sawReset));
    });
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "{\"error\":\"unauthorized\"}");
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(server->activeLargeUploads(), 0);

    // Over the total limit: refused at the head as well.
    const RawResponse tooLarge = onClientThread([&] {
        RawClient client(port);
        client.send(multipartHead("POST", "/api/v1/recordings", 1048576001, authorization()));
        return client.readResponse();
    });
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.body, "{\"error\":\"request_too_large\"}");
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(routed, 0);
}

TEST_F(ServerSocket, ThirdConcurrentLargeUploadIsRefused) {
    const QByteArray target = "/api/v1/recordings/0F8FAD5B-D9CB-469F-A165-70867728950E/audio";
    const qint64 length = 200LL * 1024 * 1024;
    useReceptionTimeout(std::chrono::milliseconds(20000));
    RawClient a(port), b(port);
    onClientThread([&] {
        a.send(multipartHead("PUT", target, length, authorization()) + QByteArray(4096, 'a'));
        b.send(multipartHead("PUT", target, length, authorization()) + QByteArray(4096, 'b'));
        return 0;
    });
    ASSERT_TRUE(pumpUntil([&] { return server->activeLargeUploads() == 2; }));
    EXPECT_EQ(stagingFolders().size(), 2);

    const RawResponse third = onClientThread([&] {
        RawClient c(port);
        c.send(multipartHead("PUT", target, length, authorization()));
        return c.readResponse();
    });
    EXPECT_EQ(third.statusLine, "HTTP/1.1 429 Error");
    EXPECT_EQ(third.body, "{\"error\":\"too_many_concurrent_uploads\"}");

    // One of the two goes away: its staging folder and slot are freed, and a new upload is accepted.
    a.close();
    ASSERT_TRUE(pumpUntil([&] { return server->activeLargeUploads() == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return stagingFolders().size() == 1; }));
    const QByteArray small = "--XyZ--\r\n";
    const RawResponse fourth = onClientThread([&] {
        return RawClient(port).exchange(multipartHead("PUT", target, small.size(), authorization()) + small);
    });
    EXPECT_EQ(fourth.status, 200);
    EXPECT_TRUE(bodyJSON(fourth).value("staged").toBool());

    // Stopping the server while an upload arrives deletes its folder and resets the count.
    server->stop();
    EXPECT_EQ(server->activeLargeUploads(), 0);
    EXPECT_TRUE(stagingFolders().isEmpty());
    server->start();
    EXPECT_TRUE(server->isRunning());
}

TEST_F(ServerSocket, ReasonPhrasesOnTheWire) {
    const std::pair<int, QByteArray> cases[] = {{200, "OK"}, {201, "Error"}, {202, "Accepted"}, {400, "Bad Request"},
                                                {401, "Unauthorized"}, {404, "Not Found"}, {405, "Error"},
                                                {408, "Request Timeout"}, {413, "Payload Too Large"}, {429, "Error"},
                                                {500, "Error"}, {503, "Error"}};
    int status = 0;
    hook = [&](server::HTTPRequest&, server::ConnectionID c) -> QCoro::Task<void> {
        server->sendResponse(status, {}, "text/plain", c);
        co_return;
    };
    for (const auto& [code, phrase] : cases) {
        status = code;
        const RawResponse r = onClientThread([&] { return RawClient(port).exchange(httpRequest("GET", "/api/v1/x", {authorization()})); });
        EXPECT_EQ(r.statusLine, "HTTP/1.1 " + QByteArray::number(code) + ' ' + phrase);
        EXPECT_EQ(r.header("content-length"), "0");
    }
}

TEST_F(ServerSocket, HeadAnswerAndRefusedHeaderText) {
    hook = [&](server::HTTPRequest& request, server::ConnectionID c) -> QCoro::Task<void> {
        if (request.path == "/bad") {
            server->sendResponse(200, "x", "text/plain", 1, {{"X-Audio-File-Extension", "wav\r\nSet-Cookie: a=b"}}, c);
        } else {
            server->sendResponse(200, {}, "audio/wav", 5000, {{"X-Audio-File-Extension", "wav"}}, c);
        }
        co_return;
    };
    RawResponse r = onClientThread([&] { return RawClient(port).exchange(httpRequest("HEAD", "/api/v1/x", {authorization()})); });
    EXPECT_EQ(r.raw, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: 5000\r\n"
                                "X-Audio-File-Extension: wav\r\nConnection: close\r\n\r\n"));
    r = onClientThread([&] { return RawClient(port).exchange(httpRequest("GET", "/bad", {authorization()})); });
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.raw.contains("Set-Cookie"));
    EXPECT_EQ(r.body, "{\"error\":\"invalid_response_header\"}");
}

TEST_F(ServerSocket, EncodableFallsBackToEmptyObject) {
    hook = [&](server::HTTPRequest&, server::ConnectionID c) -> QCoro::Task<void> {
        server->sendEncodable(202, std::numeric_limits<double>::quiet_NaN(), c);
        co_return;
    };
    const RawResponse r = onClientThread([&] { return RawClient(port).exchange(httpRequest("GET", "/api/v1/x", {authorization()})); });
    EXPECT_EQ(r.statusLine, "HTTP/1.1 202 Accepted");
    EXPECT_EQ(r.body, "{}");
}

TEST_F(ServerSocket, StartTwiceKeepsOneListener) {
    const quint16 before = server->listeningPort();
    server->start();
    EXPECT_EQ(server->listeningPort(), before);
    EXPECT_TRUE(server->isRunning());
}

TEST_F(ServerSocket, ListenerThatCannotBindReportsTheError) {
    server::ApiServer second(nullptr, port);
    second.start();
    EXPECT_FALSE(second.isRunning());
    ASSERT_TRUE(second.lastError());
    EXPECT_FALSE(second.lastError()->isEmpty());
}

// ---- Start-up: temporary items and replay state -----------------------------------------

TEST(ServerStartUp, SweepsOnlyStaleKnownTemporaryItems) {
    const QString root = server::ApiServer::temporaryFolder();
    ASSERT_TRUE(platform::files::makeFolder(root));
    const auto make = [&](const QString& name, qint64 ageHours, bool folder) {
        const QString path = root + '/' + name;
        if (folder) {
            QDir().mkpath(path + "/inner");
        } else {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
        }
        const timespec when{static_cast<time_t>(QDateTime::currentSecsSinceEpoch() - ageHours * 3600), 0};
        const timespec times[2] = {when, when};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        return path;
    };
    const QString old = make("macclient-upload-OLD", 25, true);
    const QString oldExport = make("macclient-session-export-x.zip", 30, false);
    const QString oldChunks = make("whisper-chunks-1", 48, true);
    const QString young = make("macclient-upload-YOUNG", 23, true);
    const QString hidden = make(".macclient-upload-hidden", 48, true);
    const QString other = make("something-else", 48, true);

    server::ApiServer::removeStaleTemporaryFiles();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(oldExport));
    EXPECT_FALSE(QFileInfo::exists(oldChunks));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(hidden));
    EXPECT_TRUE(QFileInfo::exists(other));
    for (const QString& p : {young, hidden, other}) platform::files::removeTree(p);
}

TEST(ServerStartUp, UnreadableReplayStateDisablesTheLocalMode) {
    const QString folder = platform::paths::appDataFolder() + "/DirectPairing";
    ASSERT_TRUE(platform::files::makeFolder(folder));
    ASSERT_TRUE(platform::files::writeAtomically(folder + "/ReplayIDs.json", "{\"a\": \"not a date\""));
    platform::Settings::shared().setString("macClient.connectionMode", "relay");

    server::ApiServer server(nullptr, 0);
    server.start();
    EXPECT_TRUE(server.isRunning());
    EXPECT_FALSE(server.directReplayStoreAvailable());
    EXPECT_EQ(server.lastError(), "Der lokale Modus ist deaktiviert, weil der Replay-Schutz nicht verfügbar ist.");
    server.applyTransportMode("local");
    EXPECT_EQ(platform::Settings::shared().string("macClient.connectionMode"), "relay");

    // A readable file keeps the entries that have not expired.
    const double now = platform::dates::toReferenceSeconds(platform::dates::now());
    ASSERT_TRUE(platform::files::writeAtomically(folder + "/ReplayIDs.json",
                                                 QJsonDocument(QJsonObject{{"past", now - 10}, {"future", now + 1000}}).toJson()));
    server::ApiServer fresh(nullptr, 0);
    fresh.start();
    EXPECT_TRUE(fresh.directReplayStoreAvailable());
    EXPECT_FALSE(fresh.lastError());
    EXPECT_EQ(fresh.consumedDirectRequestIDs.keys(), QStringList{"future"});
    platform::files::removeTree(folder);
}

// The replay file is written by hand for speed: every key, however odd, and every date must come
// back as they went in, the dates in the seconds-with-three-decimals form the file has always had.
TEST(ServerStartUp, ReplayEntriesComeBackAsTheyWereSaved) {
    const QDateTime now = platform::dates::now();
    const QHash<QString, QDateTime> later{
        {QStringLiteral("3f2b8c1e-0000-4000-8000-000000000001|6f1c2d3e-1111-4222-8333-444455556666"), now.addSecs(3600)},
        {QStringLiteral("quote\"and\\backslash|x"), now.addMSecs(86'400'001)},
        {QStringLiteral("line\nbreak\u0001|x"), now.addMSecs(999)},
        {QStringLiteral("Gerät-ü|\U0001F600"), now.addSecs(10)},
    };
    ASSERT_TRUE(server::ApiServer::saveReplayIDs(later));
    server::ApiServer server(nullptr, 0);
    // The start judges the entries at the moment they were made: the synced save and the start
    // may take longer than the nearest one's 999 ms on a busy machine, and it would rightly be
    // dropped as expired.
    server.setClock([now] { return now; });
    server.start();
    ASSERT_TRUE(server.directReplayStoreAvailable());
    EXPECT_EQ(server.consumedDirectRequestIDs, later);

    const QHash<QString, QDateTime> dates{
        {"a", QDateTime::fromMSecsSinceEpoch(platform::dates::kReferenceEpochUnixSeconds * 1000 - 1500, Qt::UTC)},
        {"b", QDateTime::fromMSecsSinceEpoch(platform::dates::kReferenceEpochUnixSeconds * 1000 - 5, Qt::UTC)},
        {"c", QDateTime::fromMSecsSinceEpoch(platform::dates::kReferenceEpochUnixSeconds * 1000, Qt::UTC)},
        {"d", QDateTime::fromMSecsSinceEpoch(platform::dates::kReferenceEpochUnixSeconds * 1000 + 7, Qt::UTC)},
        {"e", now},
    };
    ASSERT_TRUE(server::ApiServer::saveReplayIDs(dates));
    const auto text = platform::files::readAll(server::ApiServer::replayFilePath());
    ASSERT_TRUE(text.ok());
    for (auto it = dates.cbegin(); it != dates.cend(); ++it) {
        const QByteArray entry = "\"" + it.key().toLatin1() + "\":" + QByteArray::number(platform::dates::toReferenceSeconds(it.value()), 'f', 3);
        EXPECT_TRUE(text->contains(entry)) << entry.constData() << " in " << text->constData();
    }
    platform::files::removeTree(QFileInfo(server::ApiServer::replayFilePath()).absolutePath());
}

TEST(ServerFinish, ReleasesOnlyItsOwnStagingFolderAndOnlyOnce) {
    server::ApiServer server(nullptr);
    testing_support::TempFolder elsewhere;
    const QString foreign = elsewhere.file("request-body");
    ASSERT_TRUE(platform::files::writeAtomically(foreign, "x"));
    server::HTTPRequest request;
    request.bodyFilePath = foreign;
    request.usesUploadSlot = true;
    server.finishRequest(request);
    EXPECT_TRUE(QFileInfo::exists(foreign));  // not a staging folder of this server: left alone
    EXPECT_FALSE(request.bodyFilePath);
    EXPECT_FALSE(request.usesUploadSlot);
    server.finishRequest(request);
    EXPECT_EQ(server.activeLargeUploads(), 0);  // never below zero

    const QString staging = server::ApiServer::temporaryFolder() + "/macclient-upload-" + platform::uuid::toText(QUuid::createUuid());
    ASSERT_TRUE(platform::files::makeFolder(staging));
    ASSERT_TRUE(platform::files::writeAtomically(staging + "/request-body", "x"));
    server::HTTPRequest staged;
    staged.bodyFilePath = staging + "/request-body";
    server.finishRequest(staged);
    EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST_F(ServerSocket, ARequestSentWithItsConnectionIsAnsweredInTheTurnOfItsAccept) {
    // Most clients send their request with the connection. Its bytes are in the socket when the
    // listener reports the connection, and are answered in that turn of the event loop: a turn
    // that comes between (the window's first paint at the start) does not hold the answer up.
    RawClient client(port);
    ASSERT_TRUE(client.isOpen());
    ASSERT_TRUE(client.send(httpRequest("GET", "/api/v1/health", {}, {})));
    // The kernel completed the connection and holds the request: one turn, without waiting,
    // finds the listener ready.
    QCoreApplication::processEvents();
    char byte = 0;
    EXPECT_EQ(::recv(client.fd(), &byte, 1, MSG_DONTWAIT), 1) << "no answer after the turn of the accept";
    EXPECT_EQ(routed, 1);
}
