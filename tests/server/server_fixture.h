#pragma once
// A real server on 127.0.0.1 (port 0) with short, injected timeouts and a recording router.

#include "common/testing.h"
#include "server/api_server.h"
#include "server/raw_client.h"

#include "platform/async.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace testing_support {

inline const QString kTestToken = QStringLiteral("test-token-0123456789-abcdefghijklmnopqrstu");

class ServerFixture : public ::testing::Test {
protected:
    using Hook = std::function<QCoro::Task<void>(server::HTTPRequest&, server::ConnectionID)>;

    void SetUp() override {
        security.activeAccessToken = kTestToken;
        server = std::make_unique<server::ApiServer>(&security, 0);
        server::ServerTiming timing;
        timing.receptionTimeout = std::chrono::milliseconds(400);
        timing.drainTimeout = std::chrono::milliseconds(2000);
        timing.eventStreamBusyInterval = std::chrono::milliseconds(50);
        timing.eventStreamIdleInterval = std::chrono::milliseconds(300);
        server->setTiming(timing);
        server->setRouter([this](server::HTTPRequest request, server::ConnectionID connection) { return handle(std::move(request), connection); });
        server->start();
        ASSERT_TRUE(server->isRunning());
        port = server->listeningPort();
        ASSERT_NE(port, 0);
    }

    // Restarts the server with another reception timeout (tests that keep connections idle).
    void useReceptionTimeout(std::chrono::milliseconds timeout) {
        server->stop();
        server::ServerTiming timing = server->timing();
        timing.receptionTimeout = timeout;
        server->setTiming(timing);
        server->start();
        port = server->listeningPort();
    }

    void TearDown() override {
        server->stop();
        pumpUntil([] { return false; }, 20);
        server.reset();
    }

    // The default answer describes the request it got.
    QCoro::Task<void> handle(server::HTTPRequest request, server::ConnectionID connection) {
        ++routed;
        lastRequest = request;
        if (hook) {
            co_await hook(request, connection);
        } else {
            server->sendJSONObject(200, describe(request), connection);
        }
        server->finishRequest(request);
    }

    static QJsonObject describe(const server::HTTPRequest& request) {
        return QJsonObject{{"method", request.method},
                           {"path", request.path},
                           {"bodyBytes", request.body.size()},
                           {"staged", request.bodyFilePath.has_value()},
                           {"slot", request.usesUploadSlot}};
    }

    static QJsonObject bodyJSON(const RawResponse& r) { return QJsonDocument::fromJson(r.body).object(); }

    QByteArray authorization() const { return "Authorization: Bearer " + kTestToken.toUtf8(); }

    QStringList stagingFolders() const {
        return QDir(server::ApiServer::temporaryFolder()).entryList({"macclient-upload-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    server::ApiTokens security;
    std::unique_ptr<server::ApiServer> server;
    quint16 port = 0;
    Hook hook;
    int routed = 0;
    std::optional<server::HTTPRequest> lastRequest;
};

}  // namespace testing_support
