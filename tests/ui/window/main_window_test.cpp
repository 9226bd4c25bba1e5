// The window's life: its size, the start list, the setup assistant's decision, the lock during an
// archive operation and the status poll that notices changes made elsewhere.

#include "seeded_library.h"

#include "pairing/controller.h"
#include "ui/kit/layout_check.h"
#include "ui/window/column_widths.h"
#include "ui/window/recordings_model.h"
#include "ui/window/sidebar.h"
#include "ui/window/window_size.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>

using records::RecordingListPayload;

using namespace window_testing;
using namespace ui;

class MainWindowTest : public WindowTest {};

TEST_F(MainWindowTest, TheWindowHasItsMinimumSizeAndNoSecondWindowCommand) {
    open();
    // On a desktop's screen the window asks for 1200 × 760 at least.
    EXPECT_EQ(window->minimumSize(), QSize(1200, 760));
    QStringList commands;
    for (QAction* menu : window->menuBar()->actions()) {
        for (QAction* a : menu->menu()->actions()) commands << a->text();
    }
    // The settings command, the update check and quitting; no command for a second main window.
    EXPECT_EQ(commands, (QStringList{QStringLiteral("Einstellungen …"), QStringLiteral("Nach Updates suchen …"), QStringLiteral("Beenden")}));
    // Sidebar, recordings column and detail column side by side.
    auto* split = window->findChild<QSplitter*>();
    ASSERT_TRUE(split);
    EXPECT_EQ(split->count(), 3);
    EXPECT_TRUE(find(QStringLiteral("Aufnahme auswählen")));
    EXPECT_TRUE(find(QStringLiteral("Wähle eine Aufnahme aus der mittleren Spalte aus.")));
}

TEST(WindowSize, TheWindowFitsTheFreeAreaOfEveryScreen) {
    using ui::window_size::minimumFor;
    using ui::window_size::openingGeometry;
    struct Case {
        const char* what;
        QRect area;
        std::optional<QRect> last;
        QSize minimum;
        QRect opening;
    };
    const QList<Case> cases{
        {"a desktop", {0, 0, 1920, 1080}, std::nullopt, {1200, 760}, {192, 108, 1536, 864}},
        {"a laptop with its panel, lower than the window likes: all of it", {1920, 0, 1366, 736}, std::nullopt, {1200, 736},
         {1920, 0, 1366, 736}},
        {"a notebook: the least size, in the middle", {0, 0, 1280, 800}, std::nullopt, {1200, 760}, {40, 20, 1200, 760}},
        {"a panel at the top", {0, 32, 1280, 768}, std::nullopt, {1200, 760}, {40, 36, 1200, 760}},
        {"a small screen: the whole free area", {0, 0, 1024, 600}, std::nullopt, {1024, 600}, {0, 0, 1024, 600}},
        {"last time's place where it still fits", {0, 0, 1920, 1080}, QRect(100, 50, 1400, 900), {1200, 760}, {100, 50, 1400, 900}},
        {"last time partly beyond the right and lower edges", {0, 0, 1920, 1080}, QRect(900, 400, 1400, 900), {1200, 760}, {520, 180, 1400, 900}},
        {"last time on a bigger screen: made smaller and moved on", {1920, 0, 1366, 736}, QRect(0, 0, 1800, 1000), {1200, 736},
         {1920, 0, 1366, 736}},
        {"last time smaller than the least size", {0, 0, 1920, 1080}, QRect(10, 10, 800, 500), {1200, 760}, {10, 10, 1200, 760}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(minimumFor(c.area), c.minimum);
        const QRect opening = openingGeometry(c.area, c.last);
        EXPECT_EQ(opening, c.opening);
        EXPECT_TRUE(c.area.contains(opening));
    }
}

TEST_F(MainWindowTest, TheWindowOpensWhollyOnTheScreenItStartsOnAndItsLayoutHolds) {
    // Four screens: a desktop's, a laptop's with its panel, a notebook's and a small one
    // (tests/common/test_screens.json).
    ASSERT_EQ(QGuiApplication::screens().size(), 4);
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    for (QScreen* screen : QGuiApplication::screens()) {
        SCOPED_TRACE(screen->name().toStdString());
        const QRect area = screen->availableGeometry();
        window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
        window->setScreen(screen);
        window->showCentred();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        runtime.setSelectedRecordingID(ids[0]);
        settle(50);
        EXPECT_EQ(window->screen(), screen);
        EXPECT_TRUE(area.contains(window->frameGeometry())) << "the window lies wholly on its screen";
        EXPECT_LE(window->minimumWidth(), area.width());
        EXPECT_LE(window->minimumHeight(), area.height());
        if (area.width() < 1200 || area.height() < 760) {
            EXPECT_EQ(window->frameGeometry(), area) << "a small screen's window takes its whole area";
        }
        const QStringList problems = ui_testing::layoutProblemTexts(window.get());
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        window->close();
        window.reset();
        platform::Settings::shared().remove(QString::fromLatin1(keys::windowGeometry));
        platform::Settings::shared().remove(QString::fromLatin1(keys::windowColumns));
    }
}

TEST_F(MainWindowTest, CtrlFFindsTheSearchAndBeendenAsksTheProgramToQuit) {
    // No setup assistant over the window: the keys go to the window.
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    seedLibrary(*this);
    open();
    window->activateWindow();
    auto* search = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    search->setText(QStringLiteral("alt"));
    window->findChild<QSplitter*>()->setFocus();
    ASSERT_FALSE(search->hasFocus());
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(search->hasFocus());
    EXPECT_EQ(search->selectedText(), QStringLiteral("alt")) << "typing replaces the old search";
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(search->text(), QString());

    // The quit command goes to the program, which runs its quit (backups and all); the window
    // neither closes itself nor ends the program.
    QSignalSpy quits(window.get(), &MainWindow::quitRequested);
    QAction* quit = nullptr;
    for (QAction* menu : window->menuBar()->actions()) {
        for (QAction* a : menu->menu()->actions()) {
            if (a->text() == QStringLiteral("Beenden")) quit = a;
        }
    }
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QKeySequence::Quit));
    quit->trigger();
    EXPECT_EQ(quits.size(), 1);
    EXPECT_TRUE(window->isVisible());

    // Minimised, then brought back by a later start or a notice.
    window->showMinimized();
    window->bringToFront();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
}

// The keyboard's way through the window: the sidebar, the search, the recordings with the capture
// bar above them, then the open recording. Tab from the sidebar reaches the search at once, and
// the search, the list and the capture bar lie before any control of the detail column.
TEST_F(MainWindowTest, TabGoesFromTheSidebarToTheSearchAndThroughTheColumnBeforeTheDetail) {
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    window->activateWindow();
    runtime.setSelectedRecordingID(ids[0]);
    settle();
    auto* search = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    auto* sidebar = need<QWidget>(QStringLiteral("Seitenleiste"));
    ASSERT_TRUE(search && sidebar);
    QList<SidebarRow*> rows = sidebar->findChildren<SidebarRow*>();
    ASSERT_FALSE(rows.isEmpty());
    rows.first()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(rows.first()->hasFocus());
    QStringList chain;
    for (int i = 0; i < 80 && !search->hasFocus(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        chain << (now ? now->accessibleName() + QLatin1Char('(') + QString::fromLatin1(now->metaObject()->className()) + QLatin1Char(')')
                      : QStringLiteral("-"));
        if (!search->hasFocus()) {
            EXPECT_TRUE(now && sidebar->isAncestorOf(now)) << "only the sidebar's rows lie before the search: "
                                                           << chain.join(QStringLiteral(" → ")).toStdString();
        }
    }
    ASSERT_TRUE(search->hasFocus()) << chain.join(QStringLiteral(" → ")).toStdString();
    QTest::keyClick(search, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    EXPECT_FALSE(next && window->detailView()->isAncestorOf(next)) << "the column's own controls come before the detail's";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_TRUE(search->hasFocus()) << "Shift+Tab goes back the same way";
}

// A window that grows after it is shown (the window manager maximises it on a large screen) gives
// the list column the width its search field's placeholder and rows need; widths the person
// dragged stay as the window grows.
TEST_F(MainWindowTest, TheListColumnTakesItsWidthWhenTheWindowGrowsUnlessThePersonDraggedIt) {
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    seedLibrary(*this);
    open();
    auto* split = window->findChild<QSplitter*>();
    ASSERT_TRUE(split);
    window->resize(1600, 1000);
    settle(20);
    const int handles = split->handleWidth() * (split->count() - 1);
    EXPECT_EQ(split->sizes().value(1), columns::widthsFor(1600 - handles).list);
    auto* search = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    EXPECT_GE(search->width(), search->fontMetrics().horizontalAdvance(search->placeholderText()) + 16) << "the placeholder reads whole";

    // Dragged narrower by the person: kept as the window grows further.
    QList<int> sizes = split->sizes();
    sizes[1] -= 80;
    sizes[2] += 80;
    split->setSizes(sizes);
    Q_EMIT split->splitterMoved(sizes[0] + sizes[1], 2);  // as a drag of the handle reports it
    const int dragged = split->sizes().value(1);
    window->resize(1800, 1000);
    settle(20);
    EXPECT_EQ(split->sizes().value(1), dragged);
}

TEST_F(MainWindowTest, SizeAndColumnWidthsAreKeptForTheNextStart) {
    open();
    window->resize(1400, 900);
    auto* split = window->findChild<QSplitter*>();
    ASSERT_TRUE(split);
    QList<int> sizes = split->sizes();
    sizes[0] += 40;
    sizes[1] += 60;
    sizes[2] -= 100;
    split->setSizes(sizes);
    Q_EMIT split->splitterMoved(sizes[0], 1);  // as a drag of the handle reports it
    const QList<int> dragged = split->sizes();
    window->close();  // hidden, as the program keeps running
    window.reset();

    // A new start places the window by the stored geometry.
    window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
    window->showCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    EXPECT_EQ(window->size(), QSize(1400, 900));
    split = window->findChild<QSplitter*>();
    EXPECT_EQ(split->sizes().mid(0, 2), dragged.mid(0, 2));
}

TEST_F(MainWindowTest, TheStoredStartListIsChosenWhenTheWindowAppears) {
    seedLibrary(*this);
    const QUuid projects = store->listsPayload().lists.last().id;
    struct Case {
        std::optional<QString> stored;
        QUuid expected;
    } cases[] = {
        {platform::uuid::toText(projects), projects},
        {QStringLiteral("keine-uuid"), records::RecordingListPayload::allListID},
        {std::nullopt, records::RecordingListPayload::allListID},
        // A list that is gone is chosen all the same; it shows nothing.
        {QStringLiteral("11111111-2222-3333-4444-555555555555"), QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"))},
    };
    for (const auto& c : cases) {
        if (c.stored) platform::Settings::shared().setString(QStringLiteral("macBackend.startListID"), *c.stored);
        else platform::Settings::shared().remove(QStringLiteral("macBackend.startListID"));
        store->save();  // the lists' cache holds the start list
        open();
        EXPECT_EQ(state().selectedListID, c.expected) << c.stored.value_or(QStringLiteral("-")).toStdString();
        window.reset();
    }
    // Shown again after being closed, the window applies the start list anew; the user's own
    // choice holds until then.
    open();
    click(QStringLiteral("Papierkorb"));
    window->showMinimized();
    window->showNormal();
    settle();
    EXPECT_EQ(state().selectedListID, records::RecordingListPayload::trashListID);
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(state().selectedListID, QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555")));
    platform::Settings::shared().setString(QStringLiteral("macBackend.startListID"), QStringLiteral("11111111-2222-3333-4444-555555555555"));
    store->save();
    window.reset();
    open();
    EXPECT_EQ(windowState().columnTitle(), QStringLiteral("Aufnahmen"));
    EXPECT_EQ(windowState().displayedRecordings().size(), 0);
}

// What the window shows of its library: the sidebar's rows with their counts, the list's rows.
QStringList shownLibrary(QWidget& window) {
    QStringList out;
    for (const auto* row : window.findChildren<SidebarRow*>()) {
        if (row->isVisibleTo(&window)) out << QStringLiteral("Seitenleiste: %1 %2").arg(row->look().title, row->look().trailing);
    }
    for (const auto* view : window.findChildren<QAbstractItemView*>()) {
        if (view->accessibleName() != QStringLiteral("Aufnahmen") || !view->model()) continue;
        for (int r = 0; r < view->model()->rowCount(); ++r) {
            out << QStringLiteral("Liste: ") + view->model()->index(r, 0).data(RecordingsModel::RecordingRole).value<records::RecordingPayload>().title.value_or(QString());
        }
    }
    return out;
}

// The program makes its window while it judges the store and shows it before the window has
// the library: until then nothing of a library is there (and nothing reads a store); once it
// has it, it shows what a window made with the library shows, and it appears then (the start
// list is chosen, its tasks run).
TEST_F(MainWindowTest, AWindowMadeBeforeItsLibraryShowsItOnceItHasIt) {
    seedLibrary(*this);
    const QUuid projects = store->listsPayload().lists.last().id;
    platform::Settings::shared().setString(QStringLiteral("macBackend.startListID"), platform::uuid::toText(projects));
    store->save();
    open();
    const QStringList madeWithIt = shownLibrary(*window);
    EXPECT_EQ(state().selectedListID, projects);
    window.reset();

    window = std::make_unique<MainWindow>();
    EXPECT_FALSE(window->attached());
    window->resize(1200, 760);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    for (const QString& line : shownLibrary(*window)) EXPECT_FALSE(line.startsWith(QStringLiteral("Liste: "))) << line.toStdString();
    EXPECT_EQ(state().selectedListID, records::RecordingListPayload::allListID) << "it appears only once it has the library";

    window->attach(*store, runtime, nullptr, nullptr);
    settle();
    EXPECT_TRUE(window->attached());
    EXPECT_EQ(state().selectedListID, projects);
    // The start list chosen by both, the same rows.
    EXPECT_EQ(shownLibrary(*window), madeWithIt);
    windowState().chooseList(records::RecordingListPayload::allListID);
    settle();
    EXPECT_TRUE(shownLibrary(*window).contains(QStringLiteral("Liste: Kundengespräch Berger GmbH")));
    // A save reaches it as it reaches any window.
    const QUuid added = add({QStringLiteral("Nach dem Anhängen"), 86400 * 9, 60});
    save();
    settle();
    EXPECT_TRUE(shownLibrary(*window).contains(QStringLiteral("Liste: Nach dem Anhängen"))) << added.toString().toStdString();

    // A window that never gets its library (a start that ends at the guard) goes without one.
    window.reset();
    auto never = std::make_unique<MainWindow>();
    never->show();
    settle();
    never.reset();
}

TEST_F(MainWindowTest, TheSetupAssistantIsWantedOnceWithoutAPairedPhone) {
    open();
    EXPECT_TRUE(state().showingSetupAssistant);
    windowState().dismissSetupAssistant();
    QSettings file(settingsFile, QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("macBackend.setupAssistant.completed")).toString(), QStringLiteral("true"));
    window.reset();
    open();
    EXPECT_FALSE(state().showingSetupAssistant);

    // A real pairing controller that has restored nothing: no phone, and the choice is kept.
    platform::Settings::shared().remove(QStringLiteral("macBackend.setupAssistant.completed"));
    pairing::DirectPairingController controller;
    window = std::make_unique<MainWindow>(*store, runtime, nullptr, &controller);
    window->show();
    settle();
    EXPECT_TRUE(state().showingSetupAssistant);
    EXPECT_TRUE(find(QStringLiteral("Kein iPhone gekoppelt")));
}

TEST_F(MainWindowTest, NothingRespondsWhileAnArchiveOperationRuns) {
    seedLibrary(*this);
    open();
    runtime.setDatabaseArchiveOperationActive(true);
    settle();
    click(QStringLiteral("Papierkorb"));
    EXPECT_EQ(state().selectedListID, records::RecordingListPayload::allListID);
    EXPECT_FALSE(window->centralWidget()->isEnabled());
    runtime.setDatabaseArchiveOperationActive(false);
    settle();
    click(QStringLiteral("Papierkorb"));
    EXPECT_EQ(state().selectedListID, records::RecordingListPayload::trashListID);
}

TEST_F(MainWindowTest, TheStatusPollNoticesAChangeMadeElsewhereWithinThreeSeconds) {
    const QUuid id = add({QStringLiteral("Vom Telefon"), 0, 60, QStringLiteral("uploaded"), {}, false});
    save();
    open();
    const int revision = state().listRevision;
    // The pipeline finishes the recording behind the window's back, on a connection of its own.
    testing_support::execSql(store::defaultStorePath(),
                             ("UPDATE ZMACBACKENDRECORDING SET ZSTATUS = 'completed' WHERE ZID = X'" + id.toRfc4122().toHex().toStdString() + "'").c_str());
    EXPECT_TRUE(testing_support::pumpUntil([&] { return state().listRevision > revision; }, 4500));
    // With nothing pending the window waits 30 s: no further rise in the next seconds.
    const int after = state().listRevision;
    QTest::qWait(3500);
    EXPECT_EQ(state().listRevision, after);
}

// Every control a person can reach carries a name that a screen reader reads and the tests use.
TEST_F(MainWindowTest, EveryControlHasAnAccessibleName) {
    seedLibrary(*this);
    open();
    windowState().toggleSelectionMode();
    windowState().selectAllShown();
    windowState().chooseList(records::RecordingListPayload::trashListID);
    settle();
    click(QStringLiteral("Neue Liste"));
    auto* sheet = find(QStringLiteral("Neue Liste"));
    ASSERT_TRUE(sheet);
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Name")), QStringLiteral("x"));
    for (auto* box : sheet->findChildren<QComboBox*>()) {
        if (box->accessibleName() == QStringLiteral("Typ")) box->setCurrentIndex(1);
    }
    settle();
    QStringList unnamed;
    int checked = 0;
    for (QWidget* top : {static_cast<QWidget*>(window.get()), sheet}) {
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) continue;
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QAbstractItemView*>(w);
            // The parts Qt builds inside a field or a scroll area are named by their owner.
            const bool inner = w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<QLineEdit*>(w->parentWidget()) ||
                               qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractScrollArea*>(w->parentWidget());
            if (control && !inner) ++checked;
            if (control && !inner && w->accessibleName().isEmpty()) unnamed << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        }
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
    // The sidebar's rows and headers, the column's controls and the sheet's fields were seen.
    EXPECT_GT(checked, 30);
    click(QStringLiteral("Abbrechen"));
}
