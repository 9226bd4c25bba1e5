// The page "Updates" over a checker double: the address, the two options and their rules, and
// the check on request.

#include "settings_fixture.h"

#include "ui/settings/updates_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace settings_testing;

// Keeps the three settings as plain values and counts the checks.
class CheckerDouble : public UpdatesLink {
public:
    QString feedURL() const override { return address; }
    void setFeedURL(const QString& url) override { address = url, writes.append(QStringLiteral("address")); }
    bool automaticallyChecks() const override { return checks; }
    void setAutomaticallyChecks(bool on) override { checks = on, writes.append(QStringLiteral("checks")); }
    bool automaticallyDownloads() const override { return downloads; }
    void setAutomaticallyDownloads(bool on) override { downloads = on, writes.append(QStringLiteral("downloads")); }
    void checkForUpdates(QWidget* parent) override { checkParents.append(parent); }

    QString address;
    bool checks = false;
    bool downloads = false;
    QStringList writes;
    QList<QWidget*> checkParents;
};

class UpdatesTest : public SettingsTest {
public:
    void openPage() {
        SettingsServices s = fakes();
        s.updates = checker;
        window = std::make_unique<SettingsWindow>(*store, runtime, std::move(s));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        choose(SettingsCategory::updates);
    }
    QCheckBox* box(const QString& name) { return need<QCheckBox>(name); }

    std::shared_ptr<CheckerDouble> checker = std::make_shared<CheckerDouble>();
};

const QString kChecks = QStringLiteral("Automatisch nach Updates suchen");
const QString kDownloads = QStringLiteral("Updates automatisch laden");
const QString kNoAddress = QStringLiteral("Keine Update-Adresse eingerichtet");

TEST_F(UpdatesTest, WithoutAnAddressBothOptionsAreLocked) {
    checker->checks = true;
    checker->downloads = true;
    openPage();
    EXPECT_NE(find(kNoAddress), nullptr);
    EXPECT_FALSE(box(kChecks)->isEnabled());
    EXPECT_FALSE(box(kDownloads)->isEnabled());
    // Showing the page writes nothing.
    EXPECT_TRUE(checker->writes.isEmpty());

    type(QStringLiteral("Update-Adresse"), QStringLiteral(" https://updates.example/feed.json"));
    EXPECT_EQ(checker->address, QStringLiteral("https://updates.example/feed.json"));
    EXPECT_EQ(find(kNoAddress), nullptr);
    EXPECT_TRUE(box(kChecks)->isEnabled());
    EXPECT_TRUE(box(kDownloads)->isEnabled());
    EXPECT_TRUE(box(kDownloads)->isChecked());
}

TEST_F(UpdatesTest, SwitchingTheCheckOffLocksTheDownloadOptionAndKeepsItsValue) {
    checker->address = QStringLiteral("https://updates.example/feed.json");
    checker->checks = true;
    checker->downloads = true;
    openPage();
    click(kChecks);
    EXPECT_FALSE(checker->checks);
    EXPECT_FALSE(box(kDownloads)->isEnabled());
    EXPECT_TRUE(box(kDownloads)->isChecked());
    EXPECT_TRUE(checker->downloads);
    EXPECT_EQ(checker->writes, QStringList{QStringLiteral("checks")});

    // A change made elsewhere shows on the next visit: the page reads the checker again.
    choose(SettingsCategory::location);
    checker->checks = true;
    checker->downloads = false;
    choose(SettingsCategory::updates);
    EXPECT_TRUE(box(kChecks)->isChecked());
    EXPECT_FALSE(box(kDownloads)->isChecked());
    EXPECT_TRUE(box(kDownloads)->isEnabled());
    EXPECT_EQ(checker->writes, QStringList{QStringLiteral("checks")});
}

// The note says what the checker really does: nothing without an address, only on request with
// the automatic check off, regularly with it on.
TEST_F(UpdatesTest, TheNoteSaysWhenVersionsAreLookedFor) {
    const auto firstSentence = [this] {
        for (auto* label : window->findChildren<QLabel*>())
            if (label->isVisible() && label->text().contains(QStringLiteral("Jedes Update wird nur geladen")))
                return label->text().section(QStringLiteral(" Jedes Update"), 0, 0);
        return QString();
    };
    checker->checks = true;
    openPage();
    EXPECT_EQ(firstSentence(), QStringLiteral("Ohne Update-Adresse sucht Quillbergcast nicht nach neuen Versionen."));
    type(QStringLiteral("Update-Adresse"), QStringLiteral("https://updates.example/feed.json"));
    EXPECT_EQ(firstSentence(), QStringLiteral("Quillbergcast prüft regelmäßig auf neue Versionen."));
    click(kChecks);
    EXPECT_EQ(firstSentence(), QStringLiteral("Quillbergcast sucht nur nach neuen Versionen, wenn du „Jetzt nach Updates suchen“ wählst."));
}

TEST_F(UpdatesTest, TheButtonAsksTheCheckerOverTheWindow) {
    openPage();
    click(QStringLiteral("Jetzt nach Updates suchen"));
    ASSERT_EQ(checker->checkParents.size(), 1);
    EXPECT_EQ(checker->checkParents[0], window.get());
    shot(*window, QStringLiteral("settings-updates"));
}

}  // namespace
