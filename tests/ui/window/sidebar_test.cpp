// The sidebar driven as a person does: sections, lists, tags, views and the footer, against a
// real store.

#include "seeded_library.h"

#include "platform/dates.h"
#include "processing/activity_feed.h"
#include "ui/window/sidebar.h"
#include "ui/window/texts.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <cstdlib>
#include <dlfcn.h>

using records::RecordingListPayload;

using namespace window_testing;
using namespace ui;

class SidebarTest : public WindowTest {};

TEST_F(SidebarTest, ANewWindowStartsFromTheDefaults) {
    seedLibrary(*this);
    open();
    EXPECT_EQ(state().selectedListID, records::RecordingListPayload::allListID);
    EXPECT_EQ(state().selectedSortOrder, QStringLiteral("newest"));
    for (const char* section : {"Ansichten", "Listen", "Meine Listen", "Tags"}) {
        auto* header = need<QToolButton>(QString::fromUtf8(section));
        ASSERT_TRUE(header);
        EXPECT_TRUE(header->isChecked()) << section;
    }
    EXPECT_TRUE(WindowSettings::captureMicrophone());
    EXPECT_FALSE(WindowSettings::captureSystemAudio());
    EXPECT_FALSE(WindowSettings::captureApplicationAudio());
    EXPECT_EQ(WindowSettings::captureRecordingKind(), QStringLiteral("general"));
    EXPECT_EQ(WindowSettings::captureAudioLanguage(), QStringLiteral("auto"));
    EXPECT_EQ(WindowSettings::captureSummaryLanguage(), QString());
    EXPECT_TRUE(find(QStringLiteral("Server: Offline")));
    EXPECT_TRUE(find(QStringLiteral("Kein iPhone gekoppelt")));
}

TEST_F(SidebarTest, ACollapsedSectionIsStoredAtOnceAndSurvivesANewWindow) {
    seedLibrary(*this);
    open();
    click(QStringLiteral("Tags"));
    EXPECT_FALSE(find(QStringLiteral("Podcast"))) << "the tag rows are hidden";
    // The file itself holds the value, read by another reader.
    QSettings file(settingsFile, QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("macBackend.sidebar.tags.expanded")).toString(), QStringLiteral("false"));
    window.reset();
    open();
    auto* header = need<QToolButton>(QStringLiteral("Tags"));
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->isChecked());
    click(QStringLiteral("Tags"));
    EXPECT_TRUE(find(QStringLiteral("Podcast")));
}

TEST_F(SidebarTest, OwnListsAppearWithTheFirstOneAndCountsAreGrouped) {
    for (int i = 0; i < 1234; ++i) add({QStringLiteral("R%1").arg(i), i});
    save();
    open();
    EXPECT_FALSE(find(QStringLiteral("Meine Listen")));
    auto* all = need<SidebarRow>(QStringLiteral("Alle"));
    ASSERT_TRUE(all);
    // The counts follow the rows, one list per turn of the event loop.
    EXPECT_TRUE(testing_support::pumpUntil([&] { return !all->look().trailing.isEmpty(); }, 5000));
    EXPECT_EQ(all->look().trailing, QStringLiteral("1.234"));
    makeList(QStringLiteral("Projekte"));
    settle();
    EXPECT_TRUE(find(QStringLiteral("Meine Listen")));
    EXPECT_TRUE(find(QStringLiteral("Projekte")));
}

TEST_F(SidebarTest, TheActivityBadgeCountsWithoutGrouping) {
    open();
    struct Case {
        int count;
        QString badge;
    } cases[] = {{0, QString()}, {1, QStringLiteral("1")}, {1234, QStringLiteral("1234")}};
    for (const auto& c : cases) {
        windowState().setActivityCount(c.count);
        settle();
        auto* row = need<SidebarRow>(QStringLiteral("Aktivitäten"));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->look().trailing, c.badge);
    }
}

TEST_F(SidebarTest, ChoicesWriteTheWindowStateAsAPersonExpects) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    click(QStringLiteral("Papierkorb"));
    const QUuid trash = records::RecordingListPayload::trashListID;
    EXPECT_EQ(state().selectedListID, trash);
    const int revision = state().listRevision;

    // A tag filters the whole library: "Alle" and the tag are both highlighted.
    runtime.setSelectedRecordingID(ids[0]);
    click(QStringLiteral("Team"));
    EXPECT_EQ(state().selectedTag, QStringLiteral("Team"));
    EXPECT_EQ(state().selectedListID, records::RecordingListPayload::allListID);
    EXPECT_EQ(state().listRevision, revision + 1);
    EXPECT_FALSE(runtime.selectedRecordingID());
    EXPECT_TRUE(need<SidebarRow>(QStringLiteral("Alle"))->look().highlighted);
    EXPECT_EQ(need<SidebarRow>(QStringLiteral("Team"))->look().symbol, QStringLiteral("checkmark.tag"));

    // The filter button takes only the tag away.
    click(QStringLiteral("Team entfernen"));
    EXPECT_FALSE(state().selectedTag);
    EXPECT_EQ(state().selectedListID, records::RecordingListPayload::allListID);
    EXPECT_FALSE(find(QStringLiteral("Team entfernen")));

    // A view keeps the list highlighted and empties the selection; a list leaves the view.
    windowState().toggleSelectionMode();
    windowState().selectAllShown();
    click(QStringLiteral("Notizen"));
    EXPECT_TRUE(state().showingNotesOverview);
    EXPECT_TRUE(state().selectedRecordingIDs.isEmpty());
    EXPECT_TRUE(state().selectionMode) << "no sidebar choice ends selection mode";
    EXPECT_TRUE(need<SidebarRow>(QStringLiteral("Alle"))->look().highlighted);
    click(QStringLiteral("Aktivitäten"));
    EXPECT_TRUE(state().showingActivities);
    EXPECT_FALSE(state().showingNotesOverview);
    click(QStringLiteral("Projekte"));
    EXPECT_FALSE(state().showingActivities);
    EXPECT_EQ(windowState().columnTitle(), QStringLiteral("Projekte"));
}

TEST_F(SidebarTest, AClickedTagFarDownStaysInView) {
    // Enough tags that the sidebar scrolls at the window's size.
    for (int i = 0; i < 40; ++i) add({.title = QStringLiteral("R%1").arg(i), .start = i, .tags = {QStringLiteral("Thema %1").arg(i, 2, 10, QLatin1Char('0'))}});
    save();
    open();
    auto* scroll = need<QScrollArea>(QStringLiteral("Seitenleiste"));
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    settle();
    click(QStringLiteral("Thema 38"));
    settle();
    EXPECT_EQ(state().selectedTag, QStringLiteral("Thema 38"));
    EXPECT_GT(bar->value(), 0) << "the sidebar does not jump to the top";
    auto* row = need<SidebarRow>(QStringLiteral("Thema 38"));
    const QRect inViewport(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport)) << "the clicked tag stays in view";
}

TEST_F(SidebarTest, ATagOnlyInTheTrashIsListedAndAVanishedTagKeepsItsFilterButton) {
    seedLibrary(*this);
    open();
    EXPECT_TRUE(find(QStringLiteral("alt")));  // carried only by the trashed recording
    click(QStringLiteral("Podcast"));
    // The only recording with the tag loses it.
    for (const auto& r : store->allRecordingPayloads()) {
        if (r.tags.contains(QStringLiteral("Podcast"))) library::setTags(*store, r.id, {});
    }
    settle();
    EXPECT_FALSE(find(QStringLiteral("Podcast")));
    click(QStringLiteral("Podcast entfernen"));
    EXPECT_FALSE(state().selectedTag);
}

TEST_F(SidebarTest, OnlyOwnListsHaveAMenuAndDeletingAsksFirst) {
    seedLibrary(*this);
    open();
    EXPECT_EQ(need<SidebarRow>(QStringLiteral("Alle"))->contextMenuPolicy(), Qt::DefaultContextMenu);

    click(QStringLiteral("Projekte"));
    // "Löschen" only asks; cancelling keeps the list.
    auto offered = pickFromMenu([&] { rightClick(need<SidebarRow>(QStringLiteral("Projekte"))); }, {QStringLiteral("Löschen")});
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(offered[0], (QStringList{QStringLiteral("Bearbeiten"), QStringLiteral("Löschen")}));
    settle();
    ASSERT_TRUE(state().listToDelete);
    ASSERT_TRUE(find(QStringLiteral("Liste löschen?")));
    click(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(state().listToDelete);
    EXPECT_EQ(store->listsPayload().lists.size(), 8);

    pickFromMenu([&] { rightClick(need<SidebarRow>(QStringLiteral("Projekte"))); }, {QStringLiteral("Löschen")});
    settle();
    click(QStringLiteral("‚Projekte‘ löschen"));
    EXPECT_EQ(store->listsPayload().lists.size(), 7);
    EXPECT_FALSE(find(QStringLiteral("Projekte")));
    // It was the chosen list: "Alle" takes its place.
    EXPECT_EQ(state().selectedListID, records::RecordingListPayload::allListID);
}

TEST_F(SidebarTest, CountsAreThoseOfTheListsWithSessionsSmartListsAndTheTrash) {
    QList<QUuid> seeded;
    seedLibrary(*this, &seeded);
    // A session of three tracks: one in the trash, one waiting, one tagged.
    const QUuid session = QUuid::createUuid();
    const QUuid first = add({.title = QStringLiteral("Spur eins"), .start = 86400 * 7, .tags = {QStringLiteral("Team")}, .session = session});
    add({.title = QStringLiteral("Spur zwei"), .start = 86400 * 7 + 30, .lifecycle = QStringLiteral("trashed"), .session = session});
    add({.title = QString(), .start = 86400 * 7 + 60, .status = QStringLiteral("queued"), .opened = false, .session = session});
    save();
    records::ListRulesPayload rules = records::ListRulesPayload::empty();
    rules.tags.include = {QStringLiteral("Team")};
    rules.tags.exclude = {QStringLiteral("Planung")};
    ASSERT_TRUE(store->createList(QStringLiteral("Nur Team"), QStringLiteral("smart"), rules));
    const records::RecordingListPayload projects = makeList(QStringLiteral("Ablage"));
    open();

    // Every row shows what the list itself holds, a session once; right with the rows.
    const auto expectCounts = [&](const char* when) {
        for (const auto& l : store->listsPayload().lists) {
            auto* row = need<SidebarRow>(l.name);
            ASSERT_TRUE(row) << when;
            EXPECT_EQ(row->look().trailing, texts::groupedNumber(store->displayRecordings(l.id, std::nullopt, std::nullopt).size()))
                << when << ": " << l.name.toStdString();
        }
    };
    expectCounts("opened");
    EXPECT_EQ(need<SidebarRow>(QStringLiteral("Papierkorb"))->look().trailing, QStringLiteral("2"));

    // Changes as the window makes them: the counts follow with the redraw after the save.
    ASSERT_TRUE(library::addToManualLists(*store, first, {projects.id}));
    ASSERT_TRUE(library::addToManualLists(*store, seeded[2], {projects.id}));
    ASSERT_TRUE(library::setLifecycleState(*store, seeded[0], QStringLiteral("trashed")));
    ASSERT_TRUE(library::setTags(*store, seeded[1], {QStringLiteral("Team")}));
    ASSERT_TRUE(library::markSessionOpened(*store, seeded[0]));
    settle();
    expectCounts("after changes");
    EXPECT_EQ(need<SidebarRow>(QStringLiteral("Ablage"))->look().trailing, QStringLiteral("2"));
}

TEST_F(SidebarTest, TheActivityBadgeCountsThePhonesWorkWhileNoRecordingIsAtWork) {
    add({.title = QStringLiteral("Fertig"), .start = 0});
    add({.title = QStringLiteral("Im Papierkorb"), .start = 60, .status = QStringLiteral("queued"), .lifecycle = QStringLiteral("trashed")});
    save();
    const QDateTime now = platform::dates::now();
    const auto item = [&](const char* id, const char* state, qint64 secondsAgo) {
        records::ActivityItem i;
        i.id = QString::fromLatin1(id);
        i.title = i.id;
        i.kind = QStringLiteral("transcription");
        i.state = QString::fromLatin1(state);
        i.startedAt = i.updatedAt = now.addSecs(-secondsAgo);
        i.sourceDevice = QStringLiteral("iphone");
        return i;
    };
    // Two at work now, one finished, one at work but older than the feed's window.
    store->setPairedPhoneItems({item("a", "running", 10), item("b", "queued", 20), item("c", "completed", 30), item("d", "running", 3 * 86'400)});
    open();
    int pending = 0;
    for (const auto& i : processing::activityItems(*store, {}, now))
        if (texts::isPendingActivityState(i.state)) ++pending;
    EXPECT_EQ(pending, 2);
    auto* row = need<SidebarRow>(QStringLiteral("Aktivitäten"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->look().trailing, QStringLiteral("2"));
}

// A disk that cannot read part of the library: the footer says so, with the reason, once a read
// has failed, and keeps saying it; before that it has no such line.
TEST_F(SidebarTest, ALibraryThatCannotBeReadIsShownInTheFooter) {
    // The store reads through a layer that fails the reads of a byte range of its file
    // (unreadable_files.cpp), put in before the store is opened again.
    const QString range = folder.file(QStringLiteral("unreadable-range"));
    ::setenv("QBC_UNREADABLE_FILES", QFile::encodeName(store::defaultStorePath()).constData(), 1);
    ::setenv("QBC_UNREADABLE_RANGE", QFile::encodeName(range).constData(), 1);
    ASSERT_TRUE(::dlopen(QBC_UNREADABLE_FILES_SHIM, RTLD_NOW | RTLD_GLOBAL)) << ::dlerror();
    store.reset();
    auto container = store::openContainer();
    ASSERT_TRUE(container.ok());
    store = std::make_unique<store::LibraryStore>(*container);
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    const QString prefix = QStringLiteral("Die Aufnahmebibliothek kann nicht gelesen werden: ");
    const auto footerLine = [&]() -> QLabel* {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->isVisible() && label->accessibleName().startsWith(prefix) && !label->text().isEmpty()) return label;
        }
        return nullptr;
    };
    EXPECT_FALSE(footerLine());

    // Everything after the first page fails from now on; what the store holds in memory is let
    // go by another connection's write.
    testing_support::execSql(store::defaultStorePath(), "UPDATE ZMACBACKENDRECORDING SET ZTITLE = ZTITLE; PRAGMA wal_checkpoint(TRUNCATE)");
    {
        QFile f(range);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("4096 1099511627776");
    }
    const auto unread = store->recording(ids[0]);
    EXPECT_TRUE(unread.readFailed());
    settle();
    QLabel* line = footerLine();
    ASSERT_TRUE(line) << "no footer line says that the library cannot be read";
    EXPECT_TRUE(line->toolTip().startsWith(prefix));

    // The disk reads again: the line stays, as the lists shown may lack recordings until the
    // program starts again.
    QFile::remove(range);
    EXPECT_TRUE(store->recording(ids[0]).has_value());
    settle();
    EXPECT_TRUE(footerLine());
    ::unsetenv("QBC_UNREADABLE_RANGE");
    ::unsetenv("QBC_UNREADABLE_FILES");
}
