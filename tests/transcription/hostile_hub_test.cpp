// A model hub that answers its listings the way a broken or hostile server would: a listing that
// announces 8 GiB, one without a length that never ends, one trickled out a byte at a time. Each
// ends with its German message, and the program reads no more of it than the limit and one piece
// of the network thread's read-ahead.

#include "common/hostile_http_server.h"
#include "common/testing.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "transcription/model_download.h"
#include "transcription/model_install.h"
#include "transcription_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <iostream>

using testing_support::HostileHttpServer;
using testing_support::run;
using transcription_testing::kMulti;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kListingLimit = 64 * kMiB;  // hubGet's own limit
// What the loopback connection itself holds between the two programs: the sender's and the
// receiver's socket buffers, which the kernel grows to a few MiB each on a fast connection. The
// hub counts those bytes as sent although the program never read them.
constexpr qint64 kSocketBuffers = 16 * kMiB;

class HostileHub : public ::testing::Test {
protected:
    void TearDown() override { transcription::resetModelSources(); }
    void useHub(const HostileHttpServer& hub) {
        transcription::ModelSources sources = transcription::modelSources();
        sources.hubBaseURL = QUrl(hub.baseUrl().toString() + QStringLiteral("/"));
        transcription::installModelSources(sources);
    }
    // The hub's count settles once the program has let the connection go.
    static void waitForClosed(const HostileHttpServer& hub) {
        QElapsedTimer waited;
        waited.start();
        while (hub.openConnections() > 0 && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

}  // namespace

TEST_F(HostileHub, AListingFarBeyondTheLimitIsStoppedAtTheLimitWithItsMessage) {
    struct Case {
        const char* name;
        qint64 fillBytes;
        bool sendLength;
        qint64 mostSent;  // what the hub may have sent before the program stopped it
    };
    const Case cases[] = {
        // The length alone is refused: the body is not read at all.
        {"announcing 8 GiB", 8192 * kMiB, true, kSocketBuffers},
        {"without a length, endless", -1, false, kListingLimit + platform::http::kReadPiece + kSocketBuffers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileHttpServer hub([c](const QByteArray&, const QByteArray&) {
            HostileHttpServer::Answer a;
            a.headers = {{"Content-Type", "application/json"}};
            a.prefix = "[";
            a.fill = R"({"type":"file","path":"Encoder.mlmodelc/x.bin","size":1},)";
            a.fillBytes = c.fillBytes;
            a.sendLength = c.sendLength;
            a.giveUpAfter = 2048 * kMiB;
            return a;
        });
        useHub(hub);
        auto manifest = run(transcription::fetchParakeetManifest(kMulti));
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.errorMessage(), QStringLiteral("Die Antwort des Modell-Servers ist zu groß."));
        waitForClosed(hub);
        EXPECT_EQ(hub.openConnections(), 0);
        std::cout << c.name << ": " << hub.bytesSent() / 1024 << " KiB sent\n";
        EXPECT_LE(hub.bytesSent(), c.mostSent);
        EXPECT_EQ(hub.requests(), 1);  // the first folder's listing ends the manifest
    }
}

TEST_F(HostileHub, ATrickledListingEndsAtItsDeadlineWithItsMessage) {
    // One byte a second, each renewing the idle time-out: only the deadline ends it.
    HostileHttpServer hub([](const QByteArray&, const QByteArray&) {
        HostileHttpServer::Answer a;
        a.headers = {{"Content-Type", "application/json"}};
        a.fill = "[";
        a.fillBytes = 1000;
        a.trickleMs = 1000;
        return a;
    });
    const QUrl url(hub.baseUrl().toString() + QStringLiteral("/api/models/test/tree/main"));
    QElapsedTimer clock;
    clock.start();
    auto answer = run(transcription::hubGet(url, {}, kListingLimit, std::chrono::seconds(3)));
    const qint64 took = clock.elapsed();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.errorMessage(),
              QStringLiteral("Die Verbindung zum Modell-Server ist fehlgeschlagen: Die Antwort kam nicht innerhalb von 3 Sekunden."));
    EXPECT_EQ(answer.error().code, QString::fromLatin1(platform::kNetwork));
    // Ended by the deadline, not by the hub (which would trickle for a quarter of an hour).
    EXPECT_LT(took, 60000);
    waitForClosed(hub);
    EXPECT_EQ(hub.openConnections(), 0);
}

TEST_F(HostileHub, AListingWithinTheLimitIsReadWhole) {
    // The same hub with a small, honest listing, with and without a length: the bounded reader
    // hands over every byte.
    for (const bool sendLength : {true, false}) {
        SCOPED_TRACE(sendLength ? "with a length" : "without a length");
        HostileHttpServer hub([sendLength](const QByteArray&, const QByteArray&) {
            HostileHttpServer::Answer a;
            a.prefix = "[";
            a.fill = "abcd";
            a.fillBytes = 3 * kMiB;
            a.suffix = "]";
            a.sendLength = sendLength;
            return a;
        });
        const QUrl url(hub.baseUrl().toString() + QStringLiteral("/api/models/test/tree/main"));
        auto answer = run(transcription::hubGet(url));
        ASSERT_TRUE(answer) << answer.errorMessage().toStdString();
        EXPECT_EQ(answer->statusCode, 200);
        ASSERT_EQ(answer->body.size(), 3 * kMiB + 2);
        EXPECT_TRUE(answer->body.startsWith("[abcdabcd"));
        EXPECT_TRUE(answer->body.endsWith("abcd]"));
    }
}
