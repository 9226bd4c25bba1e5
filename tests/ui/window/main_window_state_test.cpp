// The window's state rules on their own, over a real store: the sidebar's table of choices,
// including the views whose sidebar entries this window leaves out (map, person directory).

#include "seeded_library.h"

using namespace window_testing;
using namespace ui;

class MainWindowStateTest : public WindowTest {};

TEST_F(MainWindowStateTest, EveryChoiceWritesItsColumnOfTheTable) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    MainWindowState d(*store, runtime);
    using V = MainWindowState::View;
    struct Case {
        const char* name;
        std::function<void()> choose;
        V view;
        bool clearsPins;
        bool clearsTag;
        std::optional<QUuid> list;  // none: unchanged
        int revision;               // the rise of listRevision
        bool clearsSelection;
    };
    const QUuid projects = store->listsPayload().lists.last().id;
    const Case cases[] = {
        {"map", [&] { d.chooseView(V::map); }, V::map, true, true, std::nullopt, 0, true},
        {"map again", [&] { d.chooseView(V::map); }, V::map, true, true, std::nullopt, 0, true},
        {"speakers", [&] { d.chooseView(V::speakers); }, V::speakers, true, true, std::nullopt, 0, true},
        {"notes", [&] { d.chooseView(V::notes); }, V::notes, false, true, std::nullopt, 0, true},
        {"activities", [&] { d.chooseView(V::activities); }, V::activities, false, true, std::nullopt, 0, true},
        {"list", [&] { d.chooseList(projects); }, V::none, false, true, projects, 1, true},
        {"same list", [&] { d.chooseList(projects); }, V::none, false, true, projects, 1, true},
        {"tag", [&] { d.chooseTag(QStringLiteral("Team")); }, V::none, false, false, records::RecordingListPayload::allListID, 1, true},
    };
    for (const auto& c : cases) {
        // A state every choice changes: a tag, pins, a selection, an opened recording, a tab.
        d.chooseTag(QStringLiteral("Kunde"));
        d.chooseList(records::RecordingListPayload::archiveListID);
        d.chooseTag(QStringLiteral("Kunde"));
        d.toggleSelectionMode();
        d.selectAllShown();
        const_cast<MainWindowState::State&>(d.state()).visibleMapPinIDs = QSet<QUuid>{ids[0]};
        const_cast<MainWindowState::State&>(d.state()).selectedMapPinID = ids[0];
        const_cast<MainWindowState::State&>(d.state()).selectedDetailInitialTab = QStringLiteral("Notiz");
        runtime.setSelectedRecordingID(ids[0]);
        const auto before = d.state();

        c.choose();
        const auto& st = d.state();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.activeView(), c.view);
        EXPECT_EQ(int(st.showingMap) + int(st.showingSpeakerDirectory) + int(st.showingNotesOverview) + int(st.showingActivities),
                  c.view == V::none ? 0 : 1);
        EXPECT_EQ(st.visibleMapPinIDs.has_value(), !c.clearsPins);
        EXPECT_EQ(st.selectedMapPinID.has_value(), !c.clearsPins);
        if (c.clearsTag) EXPECT_FALSE(st.selectedTag);
        else EXPECT_EQ(st.selectedTag, QStringLiteral("Team"));
        EXPECT_EQ(st.selectedListID, c.list.value_or(*before.selectedListID));
        EXPECT_EQ(st.listRevision, before.listRevision + c.revision);
        EXPECT_EQ(st.selectedRecordingIDs.isEmpty(), c.clearsSelection);
        EXPECT_FALSE(runtime.selectedRecordingID());
        // Only a list choice clears the tab; no choice ends selection mode or touches the sort.
        EXPECT_EQ(st.selectedDetailInitialTab.has_value(), c.list != projects);
        EXPECT_TRUE(st.selectionMode);
        EXPECT_EQ(st.selectedSortOrder, before.selectedSortOrder);
        d.toggleSelectionMode();
    }
}

TEST_F(MainWindowStateTest, TheDetailColumnFollowsTheRuntimesRecording) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    MainWindowState d(*store, runtime);
    EXPECT_FALSE(d.selectedRecording());
    runtime.setSelectedRecordingID(ids[6]);  // archived recordings are shown too
    ASSERT_TRUE(d.selectedRecording());
    EXPECT_EQ(d.selectedRecording()->title, QStringLiteral("Alte Sitzung"));
    runtime.setSelectedRecordingID(QUuid::createUuid());  // gone meanwhile: the placeholder
    EXPECT_FALSE(d.selectedRecording());
}

TEST_F(MainWindowStateTest, TheBulkMessageIsShownOnlyInSelectionMode) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    windowState().toggleSelectionMode();
    windowState().activateRecordingRow(*store->allRecordingPayloads().begin());
    windowState().bulkAddTag(QStringLiteral("neu"));
    settle();
    EXPECT_EQ(state().bulkMessage, QStringLiteral("Tag hinzugefügt."));
    EXPECT_FALSE(find(QStringLiteral("Tag hinzugefügt.")));
    click(QStringLiteral("Auswählen"));
    EXPECT_TRUE(find(QStringLiteral("Tag hinzugefügt.")));
    // Another list choice keeps the message; only a later outcome replaces it.
    click(QStringLiteral("Archiv"));
    EXPECT_TRUE(find(QStringLiteral("Tag hinzugefügt.")));
}
