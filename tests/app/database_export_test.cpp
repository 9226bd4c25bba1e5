// The database page on the program's runtime: while an archive is written the real local server
// is not listening, and it listens again as soon as the archive is written, before its result is
// closed; a server stopped before stays stopped.

#include "runtime_fixture.h"

#include "backup/archive/export.h"
#include "common/testing.h"
#include "server/api_server.h"
#include "ui/common/ui_testing.h"
#include "ui/settings/database_page.h"
#include "ui/settings/settings_window.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Runs the settings window's database page against the fixture's real runtime and probes the API
// port with real TCP connections. A pair of semaphores holds the export at its start: the worker
// signals that it has begun and then blocks until the test has probed the port. The test can
// therefore look at the server while an export is certainly under way, and again once it has
// ended.
class DatabaseOnTheRuntime : public app_testing::RuntimeTest {
protected:
    void TearDown() override {
        // The window was built on the runtime's store and on windowLink, so it goes before the
        // base class tears down.
        window.reset();
        RuntimeTest::TearDown();
    }
    bool listening() {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(2000);
    }
    void open() {
        auto services = ui::settings::SettingsServices::program();
        services.pushStatus = []() -> QCoro::Task<QString> { co_return QStringLiteral("Kein iPhone gekoppelt."); };
        services.loadRelayAccount = []() -> QCoro::Task<std::optional<server::relay::RelayAccountCredentials>> { co_return std::nullopt; };
        auto d = std::make_shared<ui::settings::DatabaseServices>(ui::settings::DatabaseServices::program());
        // Both prompts answer at once through their callbacks, so no dialog waits for input during
        // the test.
        d->chooseExportFile = [this](QWidget*, QString, std::function<void(std::optional<QString>)> done) { done(m_folder.file("Sicherung.zip")); };
        d->promptPassphrase = [](QWidget*, bool, std::function<void(std::optional<QString>)> done) { done(QStringLiteral("Ein langes Passwort")); };
        d->exportArchive = [this](QString destination, QString passphrase, backup::archive::Progress progress) {
            // This has to run off the test's thread: the test releases the second semaphore only
            // after click() has returned, so on the same thread acquire() would block for good.
            started.release();
            release.acquire();
            return backup::archive::exportArchive(destination, passphrase, progress);
        };
        services.database = d;
        window = std::make_unique<ui::settings::SettingsWindow>(runtime->store(), *windowLink, services);
        window->show();
        auto* list = ui_testing::findByName<QListWidget>(window.get(), QStringLiteral("Kategorien"));
        list->setCurrentRow(int(ui::settings::allCategories().indexOf(ui::settings::SettingsCategory::database)));
        QTest::qWait(20);
    }
    ui::settings::DatabaseState& database() {
        return static_cast<ui::settings::DatabasePage*>(window->page(ui::settings::SettingsCategory::database))->database();
    }
    // Needs open() first. Each run takes back the one permit it gives on either semaphore, so the
    // function can be called again.
    void exportAndWait() {
        auto* button = ui_testing::findVisible<QPushButton>(QStringLiteral("Datenbank exportieren …"));
        ASSERT_NE(button, nullptr);
        button->click();
        ASSERT_TRUE(started.tryAcquire(1, 10000));
        // The export is parked in release.acquire() here, so the probe cannot come too late.
        duringRun = listening();
        release.release();
        ASSERT_TRUE(testing_support::pumpUntil([&] { return !database().isWorking(); }, 60000));
        QTest::qWait(20);
    }
    QMessageBox* openAlert() {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
        return nullptr;
    }

    std::unique_ptr<ui::settings::SettingsWindow> window;
    QSemaphore started, release;
    // Starts as true so that a run that ends before the probe fails the test's EXPECT_FALSE.
    bool duringRun = true;
};

TEST_F(DatabaseOnTheRuntime, TheServerIsDownOnlyWhileTheArchiveIsWritten) {
    ASSERT_TRUE(testing_support::pumpUntil([&] { return runtime->server().isRunning(); }));
    // Without this baseline, a port that was never open would pass for one closed by the export.
    ASSERT_TRUE(listening());
    open();
    exportAndWait();
    EXPECT_FALSE(duringRun) << "no phone request reaches the database while the archive is written";
    ASSERT_NE(openAlert(), nullptr);
    EXPECT_EQ(openAlert()->text(), QStringLiteral("Sicherung erstellt"));
    // The result is still open, and the phone's API answers again.
    EXPECT_TRUE(listening());
    EXPECT_FALSE(runtime->databaseArchiveOperationActive());
    // Closed before the second export, so that openAlert() cannot find this box again.
    openAlert()->close();
    QTest::qWait(20);

    // A server switched off before stays off.
    windowLink->setServerRunning(false);
    ASSERT_FALSE(listening());
    exportAndWait();
    EXPECT_FALSE(listening());
    EXPECT_FALSE(runtime->server().isRunning());
    if (auto* box = openAlert()) box->close();
}

}  // namespace
