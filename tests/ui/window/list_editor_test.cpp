// The list editor: creating and editing manual and smart lists through the sheet, as a person
// fills it in, with the rules checked in the store's own column.

#include "seeded_library.h"

#include "ui/window/list_editor.h"
#include "ui/window/sidebar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace window_testing;
using namespace ui;

// Drives the list editor sheet with key strokes, clicks and picked entries, then compares the
// sheet and the stored lists with what was entered. Widgets are looked up by their accessible
// name, and where two switches share one, by their position on the screen. Tests that need
// existing lists put them into the store before open(), then reach the sheet through "Neue Liste"
// or a sidebar row's "Bearbeiten" entry. Results are read back from the store by list name, so the
// names typed in a test must differ from those already there.
class ListEditorTest : public WindowTest {
protected:
    ListEditorSheet* sheet(const char* title) { return need<ListEditorSheet>(QString::fromUtf8(title)); }
    // Both switches of a list carry the same accessible name, so only their height on the screen
    // tells them apart. The result is null unless exactly two visible ones match, which is also
    // how the tests prove that a list is not offered.
    QCheckBox* listSwitch(ListEditorSheet* s, const QString& name, bool include) {
        // The include switches come first, one per list, then the exclude switches.
        QList<QCheckBox*> matching;
        for (auto* b : s->findChildren<QCheckBox*>()) {
            if (b->isVisible() && b->accessibleName() == name) matching << b;
        }
        // Global coordinates are compared because y() is relative to the parent, and the two
        // switches need not share one.
        std::sort(matching.begin(), matching.end(), [](QCheckBox* a, QCheckBox* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
        if (matching.size() != 2) return nullptr;
        return include ? matching[0] : matching[1];
    }
    // A click on the switch's box.
    static void toggle(QCheckBox* box) {
        // A fatal assertion leaves only this function, so the calling test runs on after a missing
        // switch and reports its later checks too.
        ASSERT_TRUE(box);
        // The point lies near the left edge at half height; the middle of a box stretched wider
        // than its label could miss the part that reacts to clicks.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
    void chooseType(ListEditorSheet* s, const QString& name, const QString& entry) {
        auto* box = s->findChild<QComboBox*>();
        for (auto* b : s->findChildren<QComboBox*>())
            if (b->accessibleName() == name) box = b;
        // Setting the index from code does not send activated, which Qt reserves for a user's
        // choice, hence the explicit signal below.
        box->setCurrentIndex(box->findText(entry));
        // As a person choosing the entry: the box tells that it was chosen.
        Q_EMIT box->activated(box->currentIndex());
        settle();
    }
    // Returns a copy of the first list with this name, so the result stays valid when the store
    // changes later.
    std::optional<records::RecordingListPayload> listNamed(const QString& name) {
        for (const auto& l : store->listsPayload().lists)
            if (l.name == name) return l;
        return std::nullopt;
    }
    std::optional<store::ListEntity> entity(const QUuid& id) { return store->list(id); }
};

TEST_F(ListEditorTest, ANewManualListNeedsANameAndIsSavedTrimmed) {
    seedLibrary(*this);
    open();
    // Read after open(), so that the later comparison counts only the rise caused by saving.
    const int revision = state().listRevision;
    click(QStringLiteral("Neue Liste"));
    auto* s = sheet("Neue Liste");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->height(), 250);
    auto* save = need<QPushButton>(QStringLiteral("Anlegen"));
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Name")), QStringLiteral("   "));
    EXPECT_FALSE(save->isEnabled());
    // The keys are added to the three blanks already in the field, giving "   Interviews  ";
    // finding "Interviews" in the store therefore proves trimming at both ends.
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Name")), QStringLiteral("Interviews  "));
    EXPECT_TRUE(save->isEnabled());
    click(QStringLiteral("Anlegen"));
    const auto made = listNamed(QStringLiteral("Interviews"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->kind, QStringLiteral("manual"));
    EXPECT_EQ(state().listRevision, revision + 1);
    EXPECT_FALSE(state().showingNewList);
    // The control that opens the sheet answers to the same name, so a hit means an open sheet only
    // if it is a window.
    EXPECT_FALSE(find(QStringLiteral("Neue Liste")) && find(QStringLiteral("Neue Liste"))->isWindow());
    EXPECT_TRUE(find<SidebarRow>(QStringLiteral("Interviews")));

    // "Abbrechen" changes nothing.
    click(QStringLiteral("Neue Liste"));
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Name")), QStringLiteral("Verworfen"));
    click(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(listNamed(QStringLiteral("Verworfen")));
    EXPECT_EQ(state().listRevision, revision + 1);
}

TEST_F(ListEditorTest, ASmartListsRulesAreStoredAsTheApiStoresThem) {
    seedLibrary(*this);
    // The optionals are dereferenced unchecked, so seedLibrary must have created both lists.
    const auto projects = *listNamed(QStringLiteral("Projekte"));
    const auto customers = *listNamed(QStringLiteral("Kunden"));
    open();
    click(QStringLiteral("Neue Liste"));
    auto* s = sheet("Neue Liste");
    ASSERT_TRUE(s);
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Name")), QStringLiteral("Recherche"));
    chooseType(s, QStringLiteral("Typ"), QStringLiteral("Smart List"));
    EXPECT_EQ(s->height(), 600);
    // Split at the commas this gives "a", " b", "", " a " and "c"; after trimming, dropping the
    // empty piece and the repeated "a", the stored tags are a, b, c.
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Tags einschließen (Komma getrennt)")), QStringLiteral("a, b,, a ,c"));
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Tags ausschließen (Komma getrennt)")), QStringLiteral("alt"));
    chooseType(s, QStringLiteral("Mehrere Kriterien"), QStringLiteral("Alle Kriterien"));
    // Only own lists are offered; the system lists never are.
    EXPECT_FALSE(listSwitch(s, QStringLiteral("Alle"), true));
    EXPECT_FALSE(listSwitch(s, QStringLiteral("Papierkorb"), true));
    // Excluded first, then included: the list moves from one set to the other.
    toggle(listSwitch(s, QStringLiteral("Projekte"), false));
    settle();
    EXPECT_EQ(s->listExcludes(), QList<QUuid>{projects.id});
    toggle(listSwitch(s, QStringLiteral("Projekte"), true));
    settle();
    toggle(listSwitch(s, QStringLiteral("Kunden"), false));
    settle();
    EXPECT_EQ(s->listIncludes(), QList<QUuid>{projects.id});
    EXPECT_EQ(s->listExcludes(), QList<QUuid>{customers.id});
    EXPECT_TRUE(listSwitch(s, QStringLiteral("Projekte"), true)->isChecked());
    EXPECT_FALSE(listSwitch(s, QStringLiteral("Projekte"), false)->isChecked());
    shot(*s, QStringLiteral("list-editor"));
    click(QStringLiteral("Anlegen"));

    const auto made = listNamed(QStringLiteral("Recherche"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->kind, QStringLiteral("smart"));
    records::ListRulesPayload expected;
    // The one choice "Alle Kriterien" sets the mode "all" for the tags here and for the lists
    // below.
    expected.tags = {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, {QStringLiteral("alt")}, QStringLiteral("all")};
    expected.lists = {{platform::uuid::toText(projects.id)}, {platform::uuid::toText(customers.id)}, QStringLiteral("all")};
    const auto column = store::LibraryStore::encodeListRulesJSON(expected);
    ASSERT_TRUE(column.ok());
    // The encoded text is compared as a whole, so the order of the entries counts as well as their
    // values.
    EXPECT_EQ(entity(made->id)->rulesJSON(), *column);
}

TEST_F(ListEditorTest, EditingShowsTheStoredRulesAndKeepsTheKind) {
    seedLibrary(*this);
    const auto projects = *listNamed(QStringLiteral("Projekte"));
    records::ListRulesPayload rules;
    rules.tags = {{QStringLiteral("Team"), QStringLiteral("Kunde")}, {}, QStringLiteral("all")};
    // A stored entry that is no identifier is dropped when the sheet opens.
    rules.lists = {{platform::uuid::toText(projects.id), QStringLiteral("kaputt")}, {}, QStringLiteral("all")};
    // Written straight to the store, because the sheet's switches could not produce the broken
    // entry.
    const auto smart = store->createList(QStringLiteral("Schlau"), QStringLiteral("smart"), rules);
    ASSERT_TRUE(smart);
    open();
    pickFromMenu([&] { rightClick(need<SidebarRow>(QStringLiteral("Schlau"))); }, {QStringLiteral("Bearbeiten")});
    settle();
    auto* s = sheet("Liste bearbeiten");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->height(), 600);
    EXPECT_EQ(need<QComboBox>(QStringLiteral("Typ"))->currentText(), QStringLiteral("Smart List"));
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Tags einschließen (Komma getrennt)"))->text(), QStringLiteral("Team, Kunde"));
    EXPECT_EQ(need<QComboBox>(QStringLiteral("Mehrere Kriterien"))->currentText(), QStringLiteral("Alle Kriterien"));
    EXPECT_TRUE(listSwitch(s, QStringLiteral("Projekte"), true)->isChecked());
    // The list being edited is offered too.
    EXPECT_TRUE(listSwitch(s, QStringLiteral("Schlau"), true));

    // The type picker does not change a stored list's kind; name and rules are saved.
    chooseType(s, QStringLiteral("Typ"), QStringLiteral("Manuell"));
    EXPECT_EQ(s->height(), 250);
    auto* name = need<QLineEdit>(QStringLiteral("Name"));
    // The field already holds "Schlau"; without clearing it, the typed name would be added to the
    // old one.
    name->clear();
    QTest::keyClicks(name, QStringLiteral("Schlauer"));
    click(QStringLiteral("Speichern"));
    const auto saved = listNamed(QStringLiteral("Schlauer"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->kind, QStringLiteral("smart"));
    // Saving writes back what the sheet kept, so "kaputt" is now gone from the store too.
    EXPECT_EQ(saved->rules.lists.include, QStringList{platform::uuid::toText(projects.id)});
    // The tags survive although the sheet stood on "Manuell" when it was saved.
    EXPECT_EQ(saved->rules.tags.include, (QStringList{QStringLiteral("Team"), QStringLiteral("Kunde")}));
    EXPECT_FALSE(state().editingList);

    // Editing a manual list opens it as "Manuell", in the small sheet.
    pickFromMenu([&] { rightClick(need<SidebarRow>(QStringLiteral("Projekte"))); }, {QStringLiteral("Bearbeiten")});
    settle();
    // Looked up anew, since the earlier pointer belongs to the sheet that was closed by saving.
    s = sheet("Liste bearbeiten");
    ASSERT_TRUE(s);
    EXPECT_EQ(need<QComboBox>(QStringLiteral("Typ"))->currentText(), QStringLiteral("Manuell"));
    EXPECT_EQ(s->height(), 250);
    click(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(state().editingList);
}

TEST_F(ListEditorTest, TagsTypedUnderTheSmartTypeStayInAManualList) {
    open();
    click(QStringLiteral("Neue Liste"));
    auto* s = sheet("Neue Liste");
    ASSERT_TRUE(s);
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Name")), QStringLiteral("Gemischt"));
    chooseType(s, QStringLiteral("Typ"), QStringLiteral("Smart List"));
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Tags einschließen (Komma getrennt)")), QStringLiteral("x, y"));
    // Going back to "Manuell" must not empty the tag field, and saving must not skip it.
    chooseType(s, QStringLiteral("Typ"), QStringLiteral("Manuell"));
    click(QStringLiteral("Anlegen"));
    const auto made = listNamed(QStringLiteral("Gemischt"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->kind, QStringLiteral("manual"));
    EXPECT_EQ(made->rules.tags.include, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    // No mode was picked here, so this is the one a new list starts with.
    EXPECT_EQ(made->rules.tags.mode, QStringLiteral("any"));
}
