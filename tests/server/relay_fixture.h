#pragma once
// The relay double on 127.0.0.1 with its authority trusted, the relay address pointing at it, an
// in-memory keychain, a settings file of the test's own and one clock for the client and the
// double.

#include "common/memory_keychain.h"
#include "common/relay_double.h"
#include "common/testing.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "server/relay/handshake_client.h"
#include "server/relay/timing.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace testing_support {

class RelayFixture : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = testing_support::useInMemoryKeychain();
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        ASSERT_TRUE(relay.start(folder.path()));
        ASSERT_TRUE(platform::http::trustCertificateAuthorities(relay.certificatePath()).ok());
        server::relay::setClock([this] { return clock; });
        relay.setClock([this] { return clock; });
        platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), relay.baseText());
    }

    void TearDown() override {
        server::relay::setClock({});
        server::relay::setPairingTiming({});
        relay.stop();
        testing_support::useInMemoryKeychain();
    }

    QUrl base() const { return relay.baseUrl(); }
    void fault(const char* route, RelayDouble::Fault fault) { relay.setFault(QString::fromLatin1(route), fault); }
    static RelayDouble::Fault answer(int status, const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers = {}) {
        RelayDouble::Fault f;
        f.status = status;
        f.body = body;
        f.headers = std::move(headers);
        return f;
    }
    qsizetype count(const char* route) const { return relay.requests(QString::fromLatin1(route)).size(); }

    TempFolder folder;
    RelayDouble relay;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC);
};

}  // namespace testing_support
