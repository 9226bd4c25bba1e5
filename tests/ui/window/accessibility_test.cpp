// The window as a screen reader walks it: every control and every picture has a name, and only
// one object has the focus.

#include "seeded_library.h"

#include "ui/window/activity_centre.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

using records::RecordingPayload;

using namespace window_testing;
using namespace ui;

namespace {

// The roles a person operates or reads as one thing: they need a name of their own.
bool needsName(QAccessible::Role role) {
    // Roles not listed, such as plain containers and static text, may stay nameless. A role added
    // here is enforced in each state the window test walks through.
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Graphic:
    case QAccessible::Splitter:
    case QAccessible::Grip:
    case QAccessible::PageTab:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::ProgressBar:
        return true;
    default:
        return false;
    }
}

// Gathers its findings depth first over the accessible tree; both lists hold paths, so a failure
// shows where in the window the object sits.
struct Walk {
    QStringList unnamed;
    QStringList focused;
    // A list that has the focus reports it together with its current row, as lists do for
    // screen readers; what counts is that only one place in the window holds the focus.
    void visit(QAccessibleInterface* iface, const QString& path, int depth = 0) {
        // The depth limit ends the recursion even if the tree should lead back into itself.
        if (!iface || !iface->isValid() || depth > 60) return;
        const QAccessible::State state = iface->state();
        // An invisible object ends the walk for its whole subtree, so hidden pages are checked
        // only once they are shown.
        if (state.invisible) return;
        // Trimmed, so a name made only of spaces counts as missing.
        const QString name = iface->text(QAccessible::Name).trimmed();
        // Each step of the path is the role in hexadecimal and the name: a push button "Sortieren"
        // directly under the start would read "window/2b:Sortieren".
        const QString here = path + QLatin1Char('/') + QString::number(int(iface->role()), 16) + QLatin1Char(':') + name;
        QString objectName;
        // Despite its name the variable holds the class name. Interfaces without a QObject leave
        // it empty, and the report then ends in "()".
        if (QObject* o = iface->object()) objectName = QString::fromLatin1(o->metaObject()->className());
        if (needsName(iface->role()) && name.isEmpty()) unnamed << here + QStringLiteral(" (") + objectName + QLatin1Char(')');
        // The children are visited first, and an object is added only if nothing below it was.
        // With a focused list and its focused row, the row raises the size from 0 to 1, so the
        // list is skipped and one entry remains. Two focused objects in separate branches still
        // give two.
        const qsizetype focusedBefore = focused.size();
        for (int i = 0; i < iface->childCount(); ++i) visit(iface->child(i), here, depth + 1);
        if (state.focused && focused.size() == focusedBefore) focused << here;
    }
};

}  // namespace

class AccessibilityTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The window alone, without the setup assistant of a first start over it.
        platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    }
    // Starts with empty lists on each call, so findings of an earlier state don't carry over. Call
    // it after open(): a null interface would leave both lists empty, which looks like a pass.
    Walk walk() {
        Walk w;
        w.visit(QAccessible::queryAccessibleInterface(window.get()), QStringLiteral("window"));
        return w;
    }
};

TEST_F(AccessibilityTest, EveryControlAndPictureHasANameAndOneObjectHasTheFocus) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    window->activateWindow();
    // The states a person passes through: the list, a recording open, the activity centre.
    auto check = [&](const char* where) {
        // Lets the window finish its pending work first, so that the walk sees the new state and
        // not the one before it.
        settle();
        const Walk w = walk();
        EXPECT_TRUE(w.unnamed.isEmpty()) << where << ":\n" << w.unnamed.join(QLatin1Char('\n')).toStdString();
        // At most one, so a state in which nothing has the focus passes as well.
        EXPECT_LE(w.focused.size(), 1) << where << ":\n" << w.focused.join(QLatin1Char('\n')).toStdString();
    };
    check("the list");
    runtime.setSelectedRecordingID(ids[0]);
    check("a recording open");
    for (int i = 0; i < 6; ++i) {
        // The focus widget is asked for again on each round because Tab moves it; the window
        // itself takes the key when no widget has the focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Tab);
        check("after Tab");
    }
    // Needs the recording selected above, whose detail view is still open here.
    window->detailView()->state().selectSection(QStringLiteral("Transkript"));
    check("the transcript");
    click(QStringLiteral("Aktivitäten"));
    check("the activity centre");
    click(QStringLiteral("Sprecher"));
    check("the person directory");
    click(QStringLiteral("Papierkorb"));
    check("the trash");
}

TEST_F(AccessibilityTest, TheSaveStatusSaysWhatItShows) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    runtime.setSelectedRecordingID(ids[0]);
    settle();
    // Changes the title through the draft, as an edit would, so that the status has something to
    // report.
    window->detailView()->state().setTitleDraft(QStringLiteral("Wochenplanung Produktteam, zweiter Teil"));
    settle();
    auto* status = need<QLabel>(QStringLiteral("Speicherstatus"));
    ASSERT_TRUE(status);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(status);
    ASSERT_TRUE(iface);
    // Without this check, an empty label with an empty description would satisfy the comparison
    // below.
    EXPECT_FALSE(status->text().isEmpty());
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Speicherstatus"));
    EXPECT_EQ(iface->text(QAccessible::Description), status->text()) << "the status is heard, not only its name";
}

TEST_F(AccessibilityTest, RowsSayWhatTheyShowAndTickedRowsAreChecked) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(need<QWidget>(QStringLiteral("Aufnahmen")));
    ASSERT_TRUE(list);
    // Searches the list's current children on each call and returns null when no row has exactly
    // this title, so callers assert before using it.
    const auto row = [&](const QString& title) -> QAccessibleInterface* {
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* c = list->child(i);
            if (c && c->text(QAccessible::Name) == title) return c;
        }
        return nullptr;
    };
    QAccessibleInterface* running = row(QStringLiteral("Kundengespräch Berger GmbH"));
    ASSERT_TRUE(running);
    const QString description = running->text(QAccessible::Description);
    EXPECT_TRUE(description.contains(QStringLiteral("Tags: Kunde"))) << description.toStdString();
    EXPECT_FALSE(running->state().checkable) << "not outside selection mode";

    windowState().toggleSelectionMode();
    // Kept in a local so that both iterators of the search, and the one it returns, belong to the
    // same list.
    const QList<records::RecordingPayload> shown = windowState().displayedRecordings();
    const auto found = std::find_if(shown.cbegin(), shown.cend(), [](const records::RecordingPayload& r) { return r.title == QStringLiteral("Kundengespräch Berger GmbH"); });
    ASSERT_NE(found, shown.cend());
    const records::RecordingPayload ticked = *found;
    // In selection mode, activating a row ticks it; the checked state below depends on the mode
    // having been switched on first.
    windowState().activateRecordingRow(ticked);
    settle();
    // Looked up again after the change of mode instead of reusing the earlier pointer, which may
    // belong to a row that has been replaced.
    running = row(QStringLiteral("Kundengespräch Berger GmbH"));
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->state().checkable);
    EXPECT_TRUE(running->state().checked);
    // The second row separates the two states: selection mode makes it checkable, but only the
    // activated row is checked.
    QAccessibleInterface* other = row(QStringLiteral("Wochenplanung Produktteam"));
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->state().checkable);
    EXPECT_FALSE(other->state().checked);
}

TEST_F(AccessibilityTest, MenuButtonsOpenTheirMenusThroughTheirAccessibleActions) {
    seedLibrary(*this);
    open();
    for (const QString& action : {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()}) {
        auto* sort = need<QToolButton>(QStringLiteral("Sortieren"));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(sort);
        ASSERT_TRUE(iface && iface->actionInterface());
        EXPECT_TRUE(iface->actionInterface()->actionNames().contains(action));
        EXPECT_TRUE(iface->state().hasPopup);
        // Declared inside the loop, so the second action has to open the menu itself and can't
        // pass on the first one's result.
        bool opened = false;
        // The menu runs its own loop: look at it from there, then close it.
        QTimer::singleShot(150, [&] {
            // Hiding the menu ends its loop and lets a blocked doAction return. The timer must be
            // armed before the action, or nothing would close the menu.
            opened = sort->menu()->isVisible();
            sort->menu()->hide();
        });
        iface->actionInterface()->doAction(action);
        // Also covers an action that returns before the timer fires: events are pumped for up to
        // 3000 ms until the lambda has run. That keeps the locals it references alive until then.
        ASSERT_TRUE(testing_support::pumpUntil([&] { return opened; }, 3000)) << action.toStdString();
    }
}

TEST_F(AccessibilityTest, ARowsAccessibleActionOpensItsRecording) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(need<QWidget>(QStringLiteral("Aufnahmen")));
    ASSERT_TRUE(list);
    QAccessibleInterface* row = nullptr;
    for (int i = 0; i < list->childCount() && !row; ++i) {
        QAccessibleInterface* c = list->child(i);
        if (c && c->text(QAccessible::Name) == QStringLiteral("Interview Stadtarchiv")) row = c;
    }
    ASSERT_TRUE(row && row->actionInterface());
    const QStringList actions = row->actionInterface()->actionNames();
    // constFirst needs a non-empty list, so the test stops here if the row offers no action.
    ASSERT_FALSE(actions.isEmpty());
    row->actionInterface()->doAction(actions.constFirst());
    settle();
    ASSERT_TRUE(runtime.selectedRecordingID().has_value()) << "the row's action opens it";
    // Goes from the selected id back to the stored title, so the test needs no knowledge of the
    // order in which the library was seeded.
    EXPECT_EQ(store->recording(*runtime.selectedRecordingID())->title(), QStringLiteral("Interview Stadtarchiv"));
    // A click still opens exactly once, and nothing stays selected in the view.
    EXPECT_TRUE(need<QListView>(QStringLiteral("Aufnahmen"))->selectionModel()->selection().isEmpty());
}

TEST_F(AccessibilityTest, ActivityRowsOpenTheirRecordingFromTheKeyboardAndAScreenReader) {
    const QUuid id = QUuid::createUuid();
    records::ActivityItem item;
    item.id = QStringLiteral("x");
    item.recordingID = id;
    item.title = QStringLiteral("Budgetrunde");
    item.kind = QStringLiteral("summary");
    item.state = QStringLiteral("completed");
    item.startedAt = QDateTime::currentDateTimeUtc();
    item.updatedAt = item.startedAt;
    // The centre gets its items from a callback that refers to the local item, so item is declared
    // first and outlives it.
    ActivityCentre centre([&] { return QList<records::ActivityItem>{item}; });
    centre.resize(500, 400);
    centre.show();
    settle();
    QList<QUuid> chosen;
    QObject::connect(&centre, &ActivityCentre::recordingChosen, [&](const QUuid& r) { chosen << r; });
    QWidget* row = nullptr;
    for (auto* w : centre.findChildren<QWidget*>()) {
        // The name alone could also match a label, so the row must be visible and accept focus
        // too.
        if (w->isVisible() && w->accessibleName() == QStringLiteral("Budgetrunde") && w->focusPolicy() != Qt::NoFocus) row = w;
    }
    ASSERT_TRUE(row) << "the row takes the keyboard's focus";
    row->setFocus();
    QTest::keyClick(row, Qt::Key_Return);
    // Comparing the whole list proves that Return sent the signal exactly once and with the right
    // id.
    EXPECT_EQ(chosen, QList<QUuid>{id});
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(row);
    ASSERT_TRUE(iface && iface->actionInterface());
    // A button's press action clicks it as a short animation does.
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The click of the press action may arrive later, so events are pumped until the second id is
    // there, one from the key and one from the action.
    EXPECT_TRUE(testing_support::pumpUntil([&] { return chosen.size() == 2; }, 2000));
    EXPECT_EQ(chosen, (QList<QUuid>{id, id}));
}
