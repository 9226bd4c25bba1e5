// Every control of every settings page pressed through its accessible action, as a screen reader
// presses it, does what a click does.

#include "settings_fixture.h"

#include "ui/common/accessible_press.h"
#include "ui/settings/settings_category.h"

#include <iostream>

using namespace settings_testing;

// Walks through the settings categories and has the shared press walker try the controls of each
// page. For each category the test hands over three callbacks: one builds a fresh window on that
// page, one tears it down, and one describes the visible page as a short text. Failures are
// reported per page, while the press count and the names of modal windows add up over the whole
// run and are printed at the end.
class SettingsAccessiblePressTest : public SettingsTest {
protected:
    // Settings and a library as at the start, with nothing a press before changed.
    void fresh() {
        // The window is dropped before the store, and the store before its file is removed, so the
        // new container does not open while the old objects still exist.
        window.reset();
        store.reset();
        QFile::remove(store::defaultStorePath());
        QFile::remove(settingsFile);
        platform::Settings::useFile(settingsFile);
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<store::LibraryStore>(*c);
        addRecording(QStringLiteral("Wochenplanung"), {QStringLiteral("Team")});
    }
    QString shown() {
        if (!window) return {};
        const auto& s = state();
        return QStringLiteral("page %1").arg(s.selectedCategory ? int(*s.selectedCategory) : -1);
    }
};

TEST_F(SettingsAccessiblePressTest, EveryControlOfEveryPagePressedAccessiblyDoesWhatAClickDoes) {
    int pressed = 0;
    QStringList modal;
    for (SettingsCategory category : allCategories()) {
        ui_testing::PressPlace p;
        p.name = title(category);
        p.build = [this, category] {
            fresh();
            open();
            window->state().selectCategory(category);
            settle(100);
        };
        p.tearDown = [this] {
            window.reset();
            settle();
        };
        p.shown = [this] { return shown(); };
        const ui_testing::PressWalk walk = ui_testing::pressEveryControl(p);
        EXPECT_TRUE(walk.failures.isEmpty()) << "\n  " << walk.failures.join(QStringLiteral("\n  ")).toStdString();
        pressed += int(walk.pressed.size());
        // A modal window met on several pages is listed once.
        for (const QString& m : walk.modal)
            if (!modal.contains(m)) modal << m;
    }
    std::cout << "pressed " << pressed << " controls; modal windows met: " << modal.join(QStringLiteral(", ")).toStdString() << "\n";
}
