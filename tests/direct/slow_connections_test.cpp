// Slow connections against both listeners: local programs and hosts on the network (other
// loopback addresses stand in for them) that open connections and send the start of a head a
// byte at a time, without a token, while the phone asks for something. However the places are
// held, the phone is answered within two seconds, relayed through the loopback API as well as on
// the local network; and a head that never completes gives its place back at its deadline.

#include "api/router.h"
#include "common/testing.h"
#include "pairing/keys.h"
#include "pairing/protocol_constants.h"
#include "platform/crypto.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "server/api_server.h"
#include "server/direct/loopback_client.h"
#include "server/raw_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace testing_support;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kAnswerWithin = 2000ms;
const char* const kPhoneAddress = "127.0.0.2";

// Connections that send the start of a request head one byte at a time and never finish it.
class SlowClients {
public:
    SlowClients() = default;
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;
    ~SlowClients() { stop(); }

    void open(quint16 port, const QByteArray& source, int count) {
        for (int i = 0; i < count; ++i) {
            RawClient client;
            EXPECT_TRUE(client.connectFrom(source.constData(), port)) << source.constData();
            m_clients.push_back(std::move(client));
        }
    }

    // Sends the next byte on every connection four times a second until stopped.
    void start() {
        m_thread = std::thread([this] {
            const QByteArray head = "GET /api/v1/recordings HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (qsizetype sent = 0; !m_stop; ++sent) {
                const char byte = sent < head.size() ? head.at(sent) : 'a';
                for (RawClient& client : m_clients) client.send(QByteArray(1, byte));
                for (int i = 0; i < 25 && !m_stop; ++i) std::this_thread::sleep_for(10ms);
            }
        });
    }

    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        m_clients.clear();
    }

private:
    std::vector<RawClient> m_clients;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

QList<QByteArray> hosts(int first, int count) {
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i) list.append("127.0.0." + QByteArray::number(first + i));
    return list;
}

class SlowConnections : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        platform::Settings::shared().setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("local"));
        configuration.metadata.protocolVersion = 3;
        configuration.metadata.sessionID = platform::uuid::toText(platform::uuid::make()).toLower();
        configuration.pairingSecret = pairing::makePairingSecret().value();
        configuration.accessToken = QStringLiteral("phone-token");
        tokens.activeAccessToken = configuration.accessToken;
    }

    void TearDown() override { stopServer(); }

    void startServer(server::ServerTiming timing = {}, std::chrono::milliseconds directHeadDeadline = 10000ms) {
        server = std::make_unique<server::ApiServer>(&tokens, 0);
        server::direct::ListenerSettings settings;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.port = 0;
        settings.advertise = false;
        settings.headDeadline = directHeadDeadline;
        server->setDirectListenerSettings(settings);
        server->setTiming(timing);
        api::installRouter(*server, nullptr);
        server->pairingConfigurationProvider = [this]() -> std::optional<server::direct::Pairing> {
            return server::direct::Pairing{configuration.metadata.sessionID, configuration.accessToken, pairing::channelKeys(configuration)};
        };
        server->start();
        ASSERT_TRUE(server->isRunning());
        ASSERT_TRUE(server->isDirectListening());
    }

    void stopServer() {
        if (!server) return;
        server->stop();
        pumpUntil([] { return false; }, 20);
        server.reset();
    }

    QByteArray rpcRequest(const QUuid& messageID) const {
        const QJsonObject envelope{{"correlationID", platform::uuid::toText(platform::uuid::make())},
                                   {"method", "GET"},
                                   {"path", "/api/v1/connection/settings"},
                                   {"headers", QJsonObject{}},
                                   {"body", ""}};
        const QByteArray box = pairing::sealRelayRPC(QJsonDocument(envelope).toJson(QJsonDocument::Compact), configuration, messageID,
                                                     QString::fromLatin1(pairing::protocol::kRequestWord))
                                   .value();
        const QJsonObject packet{{"sessionID", configuration.metadata.sessionID},
                                 {"messageID", platform::uuid::toText(messageID)},
                                 {"ciphertext", platform::crypto::base64url(box)}};
        return httpRequest("POST", "/api/v1/direct/rpc", {"Content-Type: application/json"},
                           QJsonDocument(packet).toJson(QJsonDocument::Compact));
    }

    // The status inside the sealed answer to a sealed request, or 0 without one.
    int openedStatus(const RawResponse& reply) const {
        if (reply.status != 200) return 0;
        const QJsonObject packet = QJsonDocument::fromJson(reply.body).object();
        const auto messageID = platform::uuid::parse(packet.value("messageID").toString());
        const auto box = platform::crypto::fromBase64url(packet.value("ciphertext").toString());
        if (!messageID || !box) return 0;
        const auto plain = pairing::openRelayRPC(*box, configuration, *messageID, QString::fromLatin1(pairing::protocol::kResponseWord));
        if (!plain) return 0;
        return QJsonDocument::fromJson(*plain).object().value("status").toInt();
    }

    // The phone on the local network asks for the connection settings through a sealed call;
    // the status of the answer inside, 0 when none came within two seconds.
    int phoneOnTheNetwork(const char* address = kPhoneAddress) {
        const QByteArray request = rpcRequest(platform::uuid::make());
        const quint16 port = server->directListeningPort();
        const RawResponse reply = onClientThread([&] {
            RawClient client;
            if (!client.connectFrom(address, port)) return RawResponse{};
            return client.exchange(request, static_cast<int>(kAnswerWithin.count()));
        });
        return openedStatus(reply);
    }

    // The phone's request as the relay inbox hands it to the loopback API.
    int phoneRelayed() {
        server::direct::LoopbackRequest request;
        request.port = server->listeningPort();
        request.method = "GET";
        request.target = "/api/v1/connection/settings";
        request.headers.append({"Authorization", "Bearer " + configuration.accessToken.toUtf8()});
        request.timeout = kAnswerWithin;
        const auto reply = run(server::direct::sendLoopbackRequest(request));
        return reply ? reply->status : 0;
    }

    // Whether a connection from `address` to the local-network listener is closed without a byte.
    bool refusedOnTheNetwork(const char* address) {
        const quint16 port = server->directListeningPort();
        return onClientThread([&] {
            RawClient client;
            if (!client.connectFrom(address, port)) return false;
            bool closed = false;
            const QByteArray received = client.readUntilClosed(2000, &closed);
            return closed && received.isEmpty();
        });
    }

    TempFolder folder;
    server::ApiTokens tokens;
    std::unique_ptr<server::ApiServer> server;
    pairing::DirectPairingConfiguration configuration;
};

template <class F>
std::pair<int, SteadyClock::duration> timed(F f) {
    const auto started = SteadyClock::now();
    const int status = f();
    return {status, SteadyClock::now() - started};
}

}  // namespace

TEST_F(SlowConnections, ThePhoneIsAnsweredWithinTwoSecondsHoweverThePlacesAreHeld) {
    struct Flood {
        const char* what;
        int loopback;              // slow connections of a local program to the loopback API
        QList<QByteArray> hosts;   // hosts that open slow connections to the local-network listener
        int perHost;
        bool phoneSeenBefore;      // the phone has made a sealed call from its address already
        int heldOnTheNetwork;      // of them, what the local-network listener takes
    };
    const QList<QByteArray> sixteenHosts = hosts(10, 16);
    const Flood floods[] = {
        {"16 loopback connections of a local program", 16, {}, 0, true, 0},
        {"16 connections of one host on the network, the phone not seen before", 0, {"127.0.0.1"}, 16, false, 4},
        {"64 connections of 16 hosts on the network", 0, sixteenHosts, 4, true, 12},
        {"all of them at once", 16, QList<QByteArray>{"127.0.0.1"} + sixteenHosts, 16, true, 12},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.what);
        startServer();
        if (flood.phoneSeenBefore) {
            ASSERT_EQ(phoneOnTheNetwork(), 200);
        }
        ASSERT_TRUE(pumpUntil([&] { return server->connectionCount() == 0; }, 3000));

        SlowClients slow;
        const quint16 loopbackPort = server->listeningPort(), directPort = server->directListeningPort();
        // Opened on a thread of their own: the listeners' queues are only emptied while the
        // event loop turns.
        onClientThread([&] {
            slow.open(loopbackPort, "127.0.0.1", flood.loopback);
            for (const QByteArray& host : flood.hosts) slow.open(directPort, host, flood.perHost);
            return 0;
        });
        slow.start();
        ASSERT_TRUE(pumpUntil([&] {
            return server->loopbackConnectionCount() == flood.loopback && server->directConnectionCount() == flood.heldOnTheNetwork;
        }, 3000));
        pumpUntil([] { return false; }, 100);
        EXPECT_EQ(server->loopbackConnectionCount(), flood.loopback) << "the loopback API takes 16";
        EXPECT_EQ(server->directConnectionCount(), flood.heldOnTheNetwork);

        const auto [relayed, relayedTook] = timed([&] { return phoneRelayed(); });
        EXPECT_EQ(relayed, 200) << "relayed through the loopback API";
        EXPECT_LT(relayedTook, kAnswerWithin);
        const auto [direct, directTook] = timed([&] { return phoneOnTheNetwork(); });
        EXPECT_EQ(direct, 200) << "on the local network, replayed to the loopback API";
        EXPECT_LT(directTook, kAnswerWithin);

        slow.stop();
        stopServer();
    }
}

TEST_F(SlowConnections, TheRoomLeftOnTheNetworkIsThePairedPhonesAlone) {
    startServer();
    ASSERT_EQ(phoneOnTheNetwork(), 200);
    SlowClients slow;
    const quint16 directPort = server->directListeningPort();
    onClientThread([&] {
        for (const QByteArray& host : hosts(10, 16)) slow.open(directPort, host, 4);
        return 0;
    });
    slow.start();
    ASSERT_TRUE(pumpUntil([&] { return server->directConnectionCount() == 12; }, 3000));

    EXPECT_TRUE(refusedOnTheNetwork("127.0.0.200")) << "a host not seen before finds no room";
    EXPECT_EQ(phoneOnTheNetwork(), 200) << "the phone does";
    // The phone's address counts as its own only while the pairing it was seen with lasts.
    configuration.metadata.sessionID = platform::uuid::toText(platform::uuid::make()).toLower();
    EXPECT_TRUE(refusedOnTheNetwork(kPhoneAddress));
    slow.stop();
}

TEST_F(SlowConnections, AHeadThatTricklesIsCutAtItsDeadlineABodyKeepsItsSilenceTimeout) {
    server::ServerTiming timing;
    timing.headDeadline = 600ms;
    startServer(timing, 600ms);

    struct Listener {
        const char* what;
        quint16 port;
        QByteArray answer;  // what the trickling connection gets at the deadline
    };
    const Listener listeners[] = {
        {"loopback", server->listeningPort(), "HTTP/1.1 408 Request Timeout"},
        {"local network", server->directListeningPort(), ""},
    };
    for (const Listener& listener : listeners) {
        SCOPED_TRACE(listener.what);
        // A byte every 50 ms, far inside the 30-second silence timeout: cut at the deadline.
        const auto started = SteadyClock::now();
        bool closed = false;
        const QByteArray received = onClientThread([&] {
            RawClient client;
            client.connectFrom("127.0.0.5", listener.port);
            const QByteArray head = "POST /api/v1/direct/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (qsizetype i = 0; i < 200; ++i) {
                if (!client.send(QByteArray(1, i < head.size() ? head.at(i) : 'a'))) break;
                if (auto piece = client.readSome(50)) {
                    QByteArray all = *piece;
                    if (!piece->isEmpty()) all += client.readUntilClosed(2000, &closed);
                    else closed = true;
                    return all;
                }
            }
            return QByteArray("never cut");
        });
        const auto took = SteadyClock::now() - started;
        EXPECT_TRUE(closed);
        EXPECT_TRUE(received.startsWith(listener.answer)) << received.constData();
        if (!listener.answer.isEmpty()) {
            EXPECT_TRUE(received.endsWith("{\"error\":\"request_timeout\"}")) << received.constData();
        }
        EXPECT_GE(took, 550ms);
        EXPECT_LT(took, 3000ms);
    }

    // A head complete in time and a body that arrives in pieces for longer than the head's
    // deadline: answered.
    const QByteArray rpc = rpcRequest(platform::uuid::make());
    const QByteArray loopback =
        httpRequest("GET", "/api/v1/connection/settings", {"Authorization: Bearer " + configuration.accessToken.toUtf8()}, "{}      ");
    const auto inPieces = [](quint16 port, const QByteArray& request) {
        return onClientThread([&] {
            RawClient client;
            client.connectFrom("127.0.0.5", port);
            const qsizetype headEnd = request.indexOf("\r\n\r\n") + 4;
            client.send(request.left(headEnd));
            const qsizetype piece = (request.size() - headEnd + 3) / 4;
            for (qsizetype at = headEnd; at < request.size(); at += piece) {
                std::this_thread::sleep_for(300ms);
                client.send(request.mid(at, piece));
            }
            return client.readResponse();
        });
    };
    EXPECT_EQ(openedStatus(inPieces(server->directListeningPort(), rpc)), 200);
    EXPECT_EQ(inPieces(server->listeningPort(), loopback).status, 200);
}
