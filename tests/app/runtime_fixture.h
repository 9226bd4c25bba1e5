#pragma once
// The program's runtime on a data folder of the test's own, for tests of screens on the real thing:
// its local server on a free loopback port, the language models on the fake provider, the
// subscription sign-in nowhere, the local providers unreachable, and the window link the screens read.

#include "app/main_window_link.h"
#include "app/runtime.h"
#include "backup/protection/backup_schedule.h"
#include "backup/protection/backups.h"
#include "backup/protection/locations.h"
#include "llm/codex_oauth.h"
#include "llm/fake_provider.h"
#include "llm/harness_client.h"
#include "llm/llm_fixture.h"

#include <QFile>
#include <QSignalSpy>
#include <memory>

namespace app_testing {

class RuntimeTest : public llm_testing::LlmTest {
protected:
    void SetUp() override {
        LlmTest::SetUp();
        previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.file(QStringLiteral("xdg-data"))));
        port = testing_support::reservedLoopbackPort();
        qputenv("QBC_API_PORT", QByteArray::number(port));
        for (const char* p : {"ollama", "mlx", "lmstudio"})
            settings().setString(QStringLiteral("macBackend.llm.endpoint.") + QLatin1String(p), llm_testing::nowhere());
        llm::LlmService::setSharedConfiguration(fake.configuration());
        llm::CodexOAuth::Configuration signIn;
        signIn.issuer = QUrl(llm_testing::nowhere());
        llm::CodexOAuth::setSharedConfiguration(signIn);
        auto container = store::openContainer(backup::storePath());
        ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
        runtime = app::Runtime::make(*container);
        // The start-up refresh first, so what a test changes comes after it.
        QSignalSpy refreshed(runtime.get(), &app::Runtime::refreshed);
        ASSERT_TRUE(refreshed.wait(20000));
        windowLink = std::make_unique<app::MainWindowLink>(*runtime);
    }
    void TearDown() override {
        windowLink.reset();
        runtime.reset();
        backup::stopIncrementalBackups();
        qunsetenv("QBC_API_PORT");
        qputenv("XDG_DATA_HOME", previousData);
    }

    llm_testing::FakeProvider fake;
    QByteArray previousData;
    quint16 port = 0;
    std::unique_ptr<app::Runtime> runtime;
    std::unique_ptr<app::MainWindowLink> windowLink;
};

}  // namespace app_testing
