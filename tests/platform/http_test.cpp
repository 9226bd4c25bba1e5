#include "platform/http.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// The application object ends while the shared manager still has requests on their way (a relay
// long poll, a heartbeat just sent) and its network thread is setting them up: the program must end
// normally. Each run of the probe is one such end; the fault this guards against showed in about one
// run of a hundred, so many runs go, a few at a time, each caught at another step of its requests.
TEST(Http, TheApplicationEndsCleanlyWhileRequestsAreBeingSetUp) {
    constexpr int kRuns = 600;
    constexpr int kAtOnce = 6;
    QStringList failures;
    for (int first = 0; first < kRuns; first += kAtOnce) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int run = first; run < first + kAtOnce; ++run) {
            auto probe = std::make_unique<QProcess>();
            probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            probe->start(QStringLiteral(QBC_HTTP_SHUTDOWN_PROBE), {QString::number(run)});
            batch.push_back(std::move(probe));
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            QProcess& probe = *batch[i];
            ASSERT_TRUE(probe.waitForFinished(30000)) << "run " << first + i << " did not end";
            if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
                failures << QStringLiteral("run %1: %2 %3")
                                .arg(first + static_cast<int>(i))
                                .arg(probe.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed") : QStringLiteral("exit"))
                                .arg(probe.exitCode());
            }
        }
    }
    EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QStringLiteral(", ")));
}
