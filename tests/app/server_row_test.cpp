// The pairing page on the program's runtime: a server that cannot start because its port is
// taken says so in German in its red row, whatever Qt's own text of the failure is.

#include "runtime_fixture.h"

#include "common/testing.h"
#include "server/api_server.h"
#include "ui/common/ui_testing.h"
#include "ui/settings/settings_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTcpServer>
#include <QTest>

namespace {

// Takes the server's port away while the server is off and then switches it on through the
// settings window. The click on the checkbox reaches the runtime's server, whose start fails; its
// error text then has to appear unchanged in the window's label. The test therefore compares both
// places with the same German sentence.
class ServerRow : public app_testing::RuntimeTest {
protected:
    void TearDown() override {
        // The window was given the runtime's store and the window link by reference, so it goes
        // before the base class tears down.
        window.reset();
        RuntimeTest::TearDown();
    }
    std::unique_ptr<ui::settings::SettingsWindow> window;
};

TEST_F(ServerRow, APortInUseIsToldInGerman) {
    // Without waiting for the start, the later wait for a stopped server could succeed before the
    // server had ever run.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return runtime->server().isRunning(); }));
    windowLink->setServerRunning(false);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !runtime->server().isRunning(); }));
    // Another program has the port meanwhile.
    QTcpServer other;
    // Listening works only once the server has released the port, hence the wait above.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));

    auto services = ui::settings::SettingsServices::program();
    // Fixed answers replace the push status and the relay account, so the page depends on neither.
    services.pushStatus = []() -> QCoro::Task<QString> { co_return QStringLiteral("Kein iPhone gekoppelt."); };
    services.loadRelayAccount = []() -> QCoro::Task<std::optional<server::relay::RelayAccountCredentials>> { co_return std::nullopt; };
    window = std::make_unique<ui::settings::SettingsWindow>(runtime->store(), *windowLink, services);
    window->show();
    auto* list = ui_testing::findByName<QListWidget>(window.get(), QStringLiteral("Kategorien"));
    list->setCurrentRow(int(ui::settings::allCategories().indexOf(ui::settings::SettingsCategory::backend)));
    QTest::qWait(20);
    auto* toggle = ui_testing::findVisible<QCheckBox>(QStringLiteral("Server aktiv"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return runtime->server().lastError().has_value(); }));
    QTest::qWait(20);

    const QString expected = QStringLiteral("Der Server konnte nicht gestartet werden: Die Adresse wird bereits von einem anderen Programm verwendet.");
    EXPECT_EQ(runtime->server().lastError(), std::optional<QString>(expected));
    auto* row = ui_testing::findVisible<QLabel>(QStringLiteral("Serverfehler"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), expected);
    EXPECT_FALSE(runtime->server().isRunning());
    // The click ticked the box; after the failed start it has to show the server's real state
    // again.
    EXPECT_FALSE(toggle->isChecked());
}

}  // namespace
