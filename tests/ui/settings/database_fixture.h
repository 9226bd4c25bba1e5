#pragma once
// The page "Datenbank & Sicherung" on a real store with the program's backup services, the file
// panels answered by the test and the real passphrase dialog; shared by the page's tests and the
// test of the program's next start after a scheduled restore.

#include "common/memory_keychain.h"
#include "settings_fixture.h"

#include "backup/archive/export.h"
#include "backup/archive/restore.h"
#include "backup/protection/alerts.h"
#include "backup/protection/locations.h"
#include "platform/crypto.h"
#include "platform/keychain/keychain.h"
#include "ui/settings/database_page.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>

namespace settings_testing {

inline const QString kPassphrase = QStringLiteral("Korrekt Pferd Batterie");

// Log lines written while a test runs, to show what never goes there.
inline QStringList* g_log = nullptr;
inline QtMessageHandler g_previous = nullptr;
inline void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_log) g_log->append(text);
    if (g_previous) g_previous(type, context, text);
}

class DatabaseTest : public SettingsTest {
public:
    void SetUp() override {
        SettingsTest::SetUp();
        // The speaker profiles' key travels with the archive through the keychain.
        testing_support::useInMemoryKeychain();
        g_log = &log;
        g_previous = qInstallMessageHandler(collect);
        runtime.setServerRunning(true);
    }
    void TearDown() override {
        qInstallMessageHandler(g_previous);
        g_log = nullptr;
        SettingsTest::TearDown();
        platform::Keychain::setShared(nullptr);
    }

    // The program's backup services with the panels answered by the test; the passphrase prompt
    // is the real dialog.
    DatabaseServices services() {
        DatabaseServices d = DatabaseServices::program();
        d.chooseExportFile = [this](QWidget*, QString suggested, std::function<void(std::optional<QString>)> done) {
            suggestedNames.append(suggested);
            done(exportTarget);
        };
        d.chooseArchive = [this](QWidget*, std::function<void(std::optional<QString>)> done) { done(archiveToOpen); };
        d.activeImportJobs = [this](store::LibraryStore&) { return importJobs; };
        d.requestRestart = [this] { ++quitRequests; };
        d.today = [] { return QDate(2025, 3, 7); };
        return d;
    }
    void openPage(DatabaseServices d) {
        SettingsServices s = fakes();
        s.database = std::make_shared<DatabaseServices>(std::move(d));
        window = std::make_unique<SettingsWindow>(*store, runtime, std::move(s));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        choose(SettingsCategory::database);
    }
    DatabaseState& database() { return static_cast<DatabasePage*>(window->page(SettingsCategory::database))->database(); }
    void waitForRun() { ASSERT_TRUE(testing_support::pumpUntil([&] { return !database().isWorking(); }, 120000)); settle(); }
    bool buttonsShown() { return find<QPushButton>(QStringLiteral("Datenbank exportieren …")) != nullptr; }
    bool buttonsEnabled() {
        auto* e = find<QPushButton>(QStringLiteral("Datenbank exportieren …"));
        auto* r = find<QPushButton>(QStringLiteral("Aus ZIP wiederherstellen …"));
        return e && r && e->isEnabled() && r->isEnabled();
    }
    void enterPassphrase(const QString& first, const std::optional<QString>& second, const QString& button) {
        type(QStringLiteral("Sicherungspasswort"), first);
        if (second) type(QStringLiteral("Passwort wiederholen"), *second);
        click(button);
    }
    QString alertTitle() {
        auto* box = openAlert();
        return box ? box->text() : QString();
    }
    static bool hasStagingFolder() {
        return !QDir(backup::archive::archivesFolder()).entryList({QStringLiteral("Staging-*")}, QDir::Dirs | QDir::Hidden).isEmpty();
    }
    static QByteArray fileHash(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? platform::crypto::sha256(f.readAll()) : QByteArray();
    }
    void exportOnce(const QString& target) {
        exportTarget = target;
        click(QStringLiteral("Datenbank exportieren …"));
        enterPassphrase(kPassphrase, kPassphrase, QStringLiteral("Weiter"));
        waitForRun();
        answerAlert(QStringLiteral("OK"));
    }

    testing_support::TempFolder files;
    QStringList log;
    QStringList suggestedNames;
    std::optional<QString> exportTarget;
    std::optional<QString> archiveToOpen;
    int importJobs = 0;
    int quitRequests = 0;
};

}  // namespace settings_testing
