// api-harness as black-box tests use it: a child process with the real store and server.

#include "common/testing.h"
#include "server/raw_client.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>

using namespace testing_support;

// Launches the harness executable as a child process and judges it purely from outside: its
// standard output, its HTTP answers and its exit status. The ready line must come first, because
// it carries the port that the later requests use. A second launch, given only a port, must end by
// itself with code 2.
TEST(ApiHarness, ServesUntilSigtermThenExitsCleanly) {
    TempFolder folder;
    const QString data = folder.path() + "/data";
    QProcess harness;
    harness.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    harness.start(QStringLiteral(QBC_API_HARNESS), {"--data", data, "--port", "0", "--token", "harness-token"});
    ASSERT_TRUE(harness.waitForStarted());
    QByteArray line;
    ASSERT_TRUE(pumpUntil([&] {
        line += harness.readAllStandardOutput();
        // Also stops when the child dies early, so the ready check below fails at once instead of
        // after 15 seconds.
        return line.contains('\n') || harness.state() == QProcess::NotRunning;
    }, 15000));
    ASSERT_TRUE(line.startsWith("ready ")) << line.constData();
    // "ready 50123\n" becomes 50123. Text that is not a number converts to 0, which the next
    // assertion rejects.
    const quint16 port = static_cast<quint16>(line.mid(6).trimmed().toUInt());
    ASSERT_NE(port, 0);
    EXPECT_TRUE(QFileInfo::exists(data + "/default.store"));
    EXPECT_TRUE(QFileInfo(data + "/Recordings").isDir());

    const auto ask = [&](const QByteArray& request) { return onClientThread([&] { return RawClient(port).exchange(request); }); };
    RawResponse r = ask(httpRequest("GET", "/api/v1/health"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(r.body).object().value("backend").toString(), "mac");
    EXPECT_EQ(ask(httpRequest("GET", "/api/v1/lists", {"Authorization: Bearer wrong"})).status, 401);
    // Only authorisation is tested here; any status but 401 passes.
    EXPECT_NE(ask(httpRequest("GET", "/api/v1/lists", {"Authorization: Bearer harness-token"})).status, 401);

    testing_support::signalProcess(harness, SIGTERM);
    ASSERT_TRUE(pumpUntil([&] { return harness.state() == QProcess::NotRunning; }, 10000));
    // A process killed by an unhandled SIGTERM would report CrashExit, so NormalExit shows that
    // the harness handled the signal and exited itself.
    EXPECT_EQ(harness.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(harness.exitCode(), 0);
}

TEST(ApiHarness, RefusesMissingArguments) {
    QProcess harness;
    harness.start(QStringLiteral(QBC_API_HARNESS), {"--port", "0"});
    ASSERT_TRUE(harness.waitForFinished(10000));
    EXPECT_EQ(harness.exitCode(), 2);
}
