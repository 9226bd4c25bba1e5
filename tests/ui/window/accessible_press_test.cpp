// The window as a screen reader drives it: every control of the window, its sheets and the
// detail view pressed through its accessible action does what a click does; and the window
// driven through accessible interfaces alone records, opens the capture settings, selects
// recordings and runs a bulk action on them.

#include "seeded_library.h"

#include "capture/recording_controller.h"
#include "platform/audio/aac_writer.h"
#include "platform/uuid.h"
#include "capture/sound_server_fixture.h"
#include "ui/common/accessible_press.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/window/sidebar.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QTimer>
#include <iostream>

using namespace window_testing;
using namespace ui;
using testing_support::pumpUntil;

namespace {

QString joined(const QStringList& lines) { return QStringLiteral("\n  ") + lines.join(QStringLiteral("\n  ")); }

}  // namespace

class AccessiblePressTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        fresh();
    }
    void TearDown() override {
        window.reset();
        WindowTest::TearDown();
    }
    // A library and settings as at the start, with nothing a press before changed.
    void fresh() {
        window.reset();
        store.reset();
        QFile::remove(store::defaultStorePath());
        QFile::remove(settingsFile);
        platform::Settings::useFile(settingsFile);
        platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        store = std::make_unique<store::LibraryStore>(*c);
        seedLibrary(*this, &ids);
        enrich(ids[2]);
        runtime.setSelectedRecordingID(std::nullopt);
    }
    // The recording the detail view's places open has what brings up every control of its
    // sections: its audio, an older version beside the current one, a context document and
    // (seeded) a note.
    void enrich(const QUuid& id) {
        const QString audio = store::recordingsDirectory() + QLatin1Char('/') + platform::uuid::toText(id) + QStringLiteral(".m4a");
        QDir().mkpath(QFileInfo(audio).absolutePath());
        platform::audio::AacWriterOptions options;
        options.channels = 1;
        auto writer = platform::audio::AacWriter::create(audio, options);
        ASSERT_TRUE(writer.ok());
        const std::vector<float> samples(44100, 0.25f);
        ASSERT_TRUE((*writer)->write(samples.data(), static_cast<int>(samples.size())));
        ASSERT_TRUE((*writer)->finish());
        auto r = store->recording(id);
        ASSERT_TRUE(r.has_value());
        records::ContextDocumentPayload doc;
        doc.id = QUuid::createUuid();
        doc.originalName = QStringLiteral("Bauakten 1912.pdf");
        doc.extensionName = QStringLiteral("pdf");
        doc.mimeType = QStringLiteral("application/pdf");
        doc.byteSize = 48'213;
        doc.status = QStringLiteral("ready");
        doc.createdAt = at(86400 * 4);
        doc.extractedText = QStringLiteral("Bauantrag für das Haus am Markt.");
        r->setContextDocumentsJSON(*store::LibraryStore::encodeContextDocumentsJSON({doc}));
        QList<records::VersionPayload> versions;
        for (qint64 number : {1, 2}) {
            records::VersionPayload v;
            v.id = QUuid::createUuid();
            v.versionNumber = number;
            v.versionType = QStringLiteral("summary");
            v.createdAt = at(86400 * 4 + number * 600);
            v.isCurrent = number == 2;
            records::VersionSnapshotPayload snap;
            snap.summary.shortSummary = QStringLiteral("Stand %1 des Interviews").arg(number);
            snap.summary.detailedSummary = QStringLiteral("# Stand %1\nDas Archiv öffnet die Bauakten.").arg(number);
            v.snapshot = snap;
            versions << v;
        }
        ASSERT_TRUE(store->storeVersions(*r, versions).ok());
        save();
    }
    // What the window shows that a press can change: its state, the open recording and its
    // section, and the library's recordings with their state.
    QString shown() {
        if (!window) return {};
        const auto& s = state();
        QStringList out;
        out << QStringLiteral("map %1 people %2 notes %3 activities %4 list %5 tag %6 selecting %7 selected %8 sort %9")
                   .arg(s.showingMap)
                   .arg(s.showingSpeakerDirectory)
                   .arg(s.showingNotesOverview)
                   .arg(s.showingActivities)
                   .arg(listName(s.selectedListID))
                   .arg(s.selectedTag.value_or(QString()))
                   .arg(s.selectionMode)
                   .arg(s.selectedRecordingIDs.size())
                   .arg(s.selectedSortOrder);
        const auto open = runtime.selectedRecordingID() ? store->recording(*runtime.selectedRecordingID()) : std::nullopt;
        out << QStringLiteral("open %1").arg(open ? open->title().value_or(QStringLiteral("?")) : QString());
        if (auto* view = window->detailView()) out << QStringLiteral("section ") + view->state().state().selectedTab;
        for (const auto& r : store->allRecordingPayloads())
            out << r.title.value_or(QString()) + QLatin1Char(' ') + r.lifecycleState + QLatin1Char(' ') + r.status;
        return out.join(QStringLiteral("; "));
    }
    // Names, not ids: a place built anew has the same lists and recordings under new ids.
    QString listName(const std::optional<QUuid>& id) {
        if (!id) return {};
        for (const auto& l : store->listsPayload().lists)
            if (l.id == *id) return l.name;
        return QStringLiteral("?");
    }
    ui_testing::PressPlace place(const QString& name, const std::function<void()>& into) {
        ui_testing::PressPlace p;
        p.name = name;
        p.build = [this, into] {
            fresh();
            open();
            into();
            settle(60);
        };
        p.tearDown = [this] {
            window.reset();
            settle();
        };
        p.shown = [this] { return shown(); };
        return p;
    }
    // The controls of a sheet over the window, not those of the window beneath it.
    ui_testing::PressPlace sheet(const QString& name, const std::function<void()>& into) {
        ui_testing::PressPlace p = place(name, into);
        p.within = [this](QWidget* control) { return control->window() != window.get(); };
        return p;
    }
    // The controls of one part of the window: those of the rest are walked in a place of their own.
    static ui_testing::PressPlace only(ui_testing::PressPlace p, std::function<bool(QWidget*)> within) {
        p.within = std::move(within);
        return p;
    }
    void expectEveryPressClicks(const ui_testing::PressPlace& p) {
        const ui_testing::PressWalk walk = ui_testing::pressEveryControl(p);
        EXPECT_FALSE(walk.pressed.isEmpty()) << p.name.toStdString();
        EXPECT_TRUE(walk.failures.isEmpty()) << joined(walk.failures).toStdString();
        pressed += int(walk.pressed.size());
        pressedKeys += walk.pressed;
        for (const QString& m : walk.modal)
            if (!modal.contains(m)) modal << m;
    }

    QList<QUuid> ids;
    int pressed = 0;
    QStringList pressedKeys;
    QStringList modal;
    // Whether a control of that accessible name was among those pressed.
    bool wasPressed(const QString& name) const {
        for (const QString& key : pressedKeys)
            if (key.contains(QStringLiteral("„") + name + QStringLiteral("“"))) return true;
        return false;
    }
};

TEST_F(AccessiblePressTest, EveryControlOfTheWindowPressedAccessiblyDoesWhatAClickDoes) {
    expectEveryPressClicks(place(QStringLiteral("the list"), [] {}));
    // The other views of the column, without the sidebar walked above.
    const auto besideSidebar = [this](QWidget* control) { return control->window() == window.get() && !window->sidebar()->isAncestorOf(control); };
    expectEveryPressClicks(only(place(QStringLiteral("selection"),
                                      [this] {
                                          windowState().toggleSelectionMode();
                                          windowState().activateRecordingRow(payload(ids[0]));
                                          windowState().activateRecordingRow(payload(ids[2]));
                                      }),
                                besideSidebar));
    expectEveryPressClicks(only(place(QStringLiteral("the trash"), [this] { windowState().chooseList(records::RecordingListPayload::trashListID); }), besideSidebar));
    expectEveryPressClicks(only(place(QStringLiteral("the activities"), [this] { windowState().chooseView(MainWindowState::View::activities); }), besideSidebar));
    expectEveryPressClicks(only(place(QStringLiteral("the people"), [this] { windowState().chooseView(MainWindowState::View::speakers); }), besideSidebar));
    expectEveryPressClicks(only(place(QStringLiteral("the notes"), [this] { windowState().chooseView(MainWindowState::View::notes); }), besideSidebar));
    std::cout << "pressed " << pressed << " controls; modal windows met: " << modal.join(QStringLiteral(", ")).toStdString() << "\n";
}

TEST_F(AccessiblePressTest, EveryControlOfTheDetailViewPressedAccessiblyDoesWhatAClickDoes) {
    for (const QString& section : {QStringLiteral("Zusammenfassung"), QStringLiteral("Notiz"), QStringLiteral("Transkript"), QStringLiteral("Chat"),
                                   QStringLiteral("Aufgaben"), QStringLiteral("Versionen")}) {
        // The detail view's controls (and what they open over the window); the window's own are
        // walked in the list's place.
        expectEveryPressClicks(only(place(QStringLiteral("detail ") + section,
                                          [this, section] {
                                              runtime.setSelectedRecordingID(ids[2]);
                                              settle(100);
                                              ASSERT_TRUE(window->detailView());
                                              window->detailView()->state().selectSection(section);
                                          }),
                                    [this](QWidget* control) {
                                        return control->window() != window.get() || window->detailView()->isAncestorOf(control);
                                    }));
    }
    // The menus of the sections were among them: the audio's, the summary's and the note's
    // sharing, the context document's and the older version's.
    for (const QString& name : {QStringLiteral("Audiospur bearbeiten oder Audiofassung wählen"), QStringLiteral("Zusammenfassung teilen"),
                                QStringLiteral("Dokument teilen: Bauakten 1912.pdf"), QStringLiteral("Notiz teilen …"),
                                QStringLiteral("Aktionen für Version 1"), QStringLiteral("Aktionen")})
        EXPECT_TRUE(wasPressed(name)) << name.toStdString() << " among " << pressedKeys.join(QStringLiteral(", ")).toStdString();
    std::cout << "pressed " << pressed << " controls; modal windows met: " << modal.join(QStringLiteral(", ")).toStdString() << "\n";
}

TEST_F(AccessiblePressTest, EveryControlOfTheWindowsSheetsPressedAccessiblyDoesWhatAClickDoes) {
    expectEveryPressClicks(sheet(QStringLiteral("capture settings"), [this] { click(QStringLiteral("Aufnahmeeinstellungen")); }));
    expectEveryPressClicks(sheet(QStringLiteral("new list"), [this] { click(QStringLiteral("Neue Liste")); }));
    std::cout << "pressed " << pressed << " controls; modal windows met: " << modal.join(QStringLiteral(", ")).toStdString() << "\n";
}

// ---- Driven through accessible interfaces alone -------------------------------------------------

namespace {

// The element of that name (and role, where one is given) in the application's accessible tree,
// as a screen reader finds it: from the application's root, through every window's tree.
QAccessibleInterface* findIn(QAccessibleInterface* node, const QString& name, std::optional<QAccessible::Role> role, int depth = 0) {
    if (!node || !node->isValid() || node->state().invisible || depth > 60) return nullptr;
    if (node->text(QAccessible::Name) == name && (!role || node->role() == *role)) return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* found = findIn(node->child(i), name, role, depth + 1)) return found;
    return nullptr;
}

QAccessibleInterface* element(const QString& name, std::optional<QAccessible::Role> role = std::nullopt) {
    if (QAccessibleInterface* found = findIn(QAccessible::queryAccessibleInterface(qApp), name, role)) return found;
    // The application's tree leaves popups out; a bridge learns of an open menu from its
    // announcement, which an offscreen test does not get: the open menu stands in for it.
    if (QWidget* popup = QApplication::activePopupWidget()) return findIn(QAccessible::queryAccessibleInterface(popup), name, role);
    return nullptr;
}

// Its action, as a screen reader takes it: "Press" where offered, else the first it offers.
bool press(QAccessibleInterface* iface) {
    if (!iface || !iface->actionInterface()) return false;
    const QStringList actions = iface->actionInterface()->actionNames();
    if (actions.isEmpty()) return false;
    iface->actionInterface()->doAction(actions.contains(QAccessibleActionInterface::pressAction()) ? QAccessibleActionInterface::pressAction()
                                                                                                 : actions.constFirst());
    return true;
}

}  // namespace

class AccessibleDrivingTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
        platform::Settings::shared().setBoolean(QString::fromLatin1(keys::captureMicrophone), true);
        ASSERT_TRUE(sound.start()) << sound.error.toStdString();
    }
    // The element of that name, waited for a moment (what a press opens comes a moment later).
    QAccessibleInterface* waitForElement(const QString& name, std::optional<QAccessible::Role> role = std::nullopt) {
        QAccessibleInterface* found = nullptr;
        pumpUntil(
            [&] {
                settle(10);
                return (found = element(name, role)) != nullptr;
            },
            5000);
        return found;
    }
    bool waitFor(const std::function<bool()>& condition) {
        return pumpUntil(
            [&] {
                settle(10);
                return condition();
            },
            30000);
    }

    testing_support::SoundServerFixture sound;
    testing_support::TempFolder media;
};

TEST_F(AccessibleDrivingTest, AScreenReaderRecordsOpensTheCaptureSettingsSelectsAndRunsABulkAction) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    sound.playIntoMicrophone(testing_support::speechWav(media.path(), "mic", 60));
    open();

    const qsizetype stored = store->allRecordingPayloads().size();
    // Selection mode, two rows ticked, and both archived through the bulk menu.
    ASSERT_TRUE(press(waitForElement(QStringLiteral("Auswählen"))));
    QAccessibleInterface* toggle = waitForElement(QStringLiteral("Auswahl aktiv"));
    ASSERT_TRUE(toggle) << "the toggle says that selection is on";
    EXPECT_TRUE(state().selectionMode);
    QAccessibleInterface* list = waitForElement(QStringLiteral("Aufnahmen"), QAccessible::List);
    ASSERT_TRUE(list);
    const auto row = [&](const QString& title) -> QAccessibleInterface* {
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface* c = list->child(i); c && c->text(QAccessible::Name) == title) return c;
        return nullptr;
    };
    for (const QString& title : {QStringLiteral("Wochenplanung Produktteam"), QStringLiteral("Interview Stadtarchiv")}) {
        ASSERT_TRUE(press(row(title))) << title.toStdString() << " among " << [&] {
            QStringList names;
            for (int i = 0; i < list->childCount(); ++i)
                if (QAccessibleInterface* c = list->child(i)) names << c->text(QAccessible::Name);
            return names.join(QStringLiteral(" | ")).toStdString();
        }();
        settle();
    }
    ASSERT_EQ(state().selectedRecordingIDs, (QSet<QUuid>{ids[0], ids[2]}));
    // The menu runs a loop of its own, in which the screen reader goes on: its entry is pressed
    // from there, and the person leaves the menu with Escape if the entry leaves it open.
    bool archived = false;
    int looks = 0;
    QTimer inMenu;
    inMenu.setInterval(20);
    QObject::connect(&inMenu, &QTimer::timeout, [&] {
        QAccessibleInterface* item = element(QStringLiteral("Archivieren"), QAccessible::MenuItem);
        if (!item && ++looks < 150) return;
        inMenu.stop();
        if (item) archived = press(item);
        else ADD_FAILURE() << "no entry „Archivieren“ in the open menu";
        if (QWidget* menu = QApplication::activePopupWidget()) QTest::keyClick(menu, Qt::Key_Escape);
    });
    inMenu.start();
    ASSERT_TRUE(press(waitForElement(QStringLiteral("Aktionen"), QAccessible::ButtonMenu)));
    ASSERT_TRUE(waitFor([&] { return archived; })) << "the bulk menu opens and offers its entries";
    ASSERT_TRUE(waitFor([&] { return store->recording(ids[0])->lifecycleState() == QStringLiteral("archived"); }));
    EXPECT_EQ(store->recording(ids[2])->lifecycleState(), QStringLiteral("archived"));
    EXPECT_EQ(store->recording(ids[1])->lifecycleState(), QStringLiteral("active"));
    EXPECT_EQ(store->allRecordingPayloads().size(), stored);
    // Selection mode ends by its toggle, where the bulk action left it on.
    if (QAccessibleInterface* on = element(QStringLiteral("Auswahl aktiv"))) {
        ASSERT_TRUE(press(on));
    }
    ASSERT_TRUE(waitFor([&] { return !state().selectionMode; }));

    // The capture settings open as a sheet and close by its "Abbrechen".
    ASSERT_TRUE(press(waitForElement(QStringLiteral("Aufnahmeeinstellungen"), QAccessible::PushButton)));
    QAccessibleInterface* settingsSheet = waitForElement(QStringLiteral("Aufnahmeeinstellungen"), QAccessible::Dialog);
    ASSERT_TRUE(settingsSheet) << "the capture settings open";
    ASSERT_TRUE(press(findIn(settingsSheet, QStringLiteral("Abbrechen"), QAccessible::PushButton)));
    ASSERT_TRUE(waitFor([] { return !element(QStringLiteral("Aufnahmeeinstellungen"), QAccessible::Dialog); })) << "the sheet closes";

    // A capture starts and ends.
    capture::RecordingController& recorder = window->recorder();
    ASSERT_TRUE(press(waitForElement(QStringLiteral("Aufnahme starten"), QAccessible::PushButton)));
    ASSERT_TRUE(waitFor([&] { return recorder.isRecording(); })) << "the capture starts: " << recorder.errorMessageText().toStdString();
    ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 1.0; }));
    ASSERT_TRUE(press(waitForElement(QStringLiteral("Beenden"), QAccessible::PushButton)));
    ASSERT_TRUE(waitFor([&] { return !recorder.draft() && !recorder.isStopping(); })) << "the capture is stored";
    EXPECT_TRUE(waitForElement(QStringLiteral("Aufnahme starten"), QAccessible::PushButton));
    EXPECT_GT(store->allRecordingPayloads().size(), stored) << "the capture is in the library";
}
