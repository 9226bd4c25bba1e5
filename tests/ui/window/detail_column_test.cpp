// The window's detail column with the detail view in it: what a person types reaches the store
// once, even when they move on to another recording before the pause has run out.

#include "window_fixture.h"

#include "ui/detail/recording_detail_view.h"

#include <QLineEdit>
#include <QListView>

using namespace window_testing;
using namespace std::chrono_literals;

namespace {

class DetailColumnTest : public WindowTest {
public:
    QListView* list() { return need<QListView>(QStringLiteral("Aufnahmen")); }
    ui_testing::ScopedManualClock clock;
};

TEST_F(DetailColumnTest, ATitleTypedAndLeftWithinThePauseIsWrittenOnce) {
    const QUuid budget = add({.title = QStringLiteral("Budgetrunde"), .start = 100});
    const QUuid other = add({.title = QStringLiteral("Interview"), .start = 0});
    save();
    open();
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Budgetrunde")));
    settle();
    ASSERT_EQ(runtime.selectedRecordingID(), budget);

    // The titles the first recording takes from here on, one entry per save that changed it.
    QStringList storedTitles;
    QString lastTitle = QStringLiteral("Budgetrunde");
    QObject::connect(store.get(), &LibraryStore::saved, [&] {
        const QString now = store->recording(budget)->title().value_or(QString());
        if (now != lastTitle) storedTitles << now;
        lastTitle = now;
    });

    auto* title = need<QLineEdit>(QStringLiteral("Aufnahmetitel"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Budgetrunde"));
    title->setFocus();
    title->end(false);
    QTest::keyClicks(title, QStringLiteral(" 2025"));
    clock.clock.advance(300ms);  // within the title's pause of 0.45 s
    EXPECT_TRUE(storedTitles.isEmpty()) << "nothing is written while the pause runs";

    ASSERT_TRUE(clickRow(list(), QStringLiteral("Interview")));
    settle();
    ASSERT_EQ(runtime.selectedRecordingID(), other);
    EXPECT_EQ(store->recording(budget)->title(), QStringLiteral("Budgetrunde 2025")) << "leaving the recording writes the draft";
    EXPECT_EQ(storedTitles, QStringList{QStringLiteral("Budgetrunde 2025")});
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Aufnahmetitel"))->text(), QStringLiteral("Interview"));

    // A title set elsewhere afterwards stays: the pause that was running is gone with its view.
    ASSERT_TRUE(library::setTitle(*store, budget, QStringLiteral("Von anderswo")));
    clock.clock.advance(2s);
    settle();
    EXPECT_EQ(store->recording(budget)->title(), QStringLiteral("Von anderswo"));
    EXPECT_EQ(storedTitles, (QStringList{QStringLiteral("Budgetrunde 2025"), QStringLiteral("Von anderswo")})) << "written exactly once";
    EXPECT_EQ(store->recording(other)->title(), QStringLiteral("Interview")) << "the draft never reaches the other recording";
}

}  // namespace
