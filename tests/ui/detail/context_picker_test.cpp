// The choice of other recordings' summaries as context: the picker's loads, ticks and saves over
// a real store with the kit's manual clock, and the sheet opened from the inspector card.

#include "detail_fixture.h"
#include "library/permanent_deletion.h"
#include "llm/store_summary_context.h"
#include "platform/uuid.h"
#include "ui/detail/context_picker.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/kit/formats.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace detail_testing;
using ui::detail::ContextPicker;

namespace {

// Runs the context picker against recordings held in a real store, first as a bare object and then
// through the sheet around it. A picker is built from the store, the recording being edited and
// the ids already chosen; opening it or changing its query arms a 250 ms pause, after which a page
// of candidates is read. Ticks address candidates by their index in that list, so the tests load
// before they toggle. Saving writes to the store, and the tests read the result back through
// selectedSummaryContextIDs instead of trusting the picker's own state.
QStringList titles(const ContextPicker& p) {
    QStringList out;
    for (const auto& c : p.state().candidates) out << c.title;
    return out;
}

}  // namespace

// Seeds four recordings, of which exactly two can be offered as context for the target: Alpha at
// index 0 and Beta at index 1, because Alpha starts later. Tests that toggle 0 and 1 directly rely
// on these start times.
class ContextPickerTest : public DetailTest {
public:
    void SetUp() override {
        DetailTest::SetUp();
        // The target has a summary and the latest start, so it would head the list if the picker
        // did not leave it out by its id.
        target = add({.title = QStringLiteral("Heute"), .start = 100'000, .summary = QStringLiteral("Eigene")});
        alpha = add({.title = QStringLiteral("Alpha Planung"), .start = 3'000, .summary = QStringLiteral("Budget und Plan")});
        beta = add({.title = QStringLiteral("Beta Rückblick"), .start = 2'000, .summary = QStringLiteral("Was gut lief")});
        add({.title = QStringLiteral("Ohne Zusammenfassung"), .start = 1'000});
    }
    void TearDown() override {
        // The view is built on the store, so it has to go before the base fixture is torn down.
        view.reset();
        DetailTest::TearDown();
    }
    // Finds the message box among the application's top-level windows, since the tests get no
    // pointer to it. Hidden boxes are passed over, and null means that none is showing.
    QMessageBox* openBox() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
        return nullptr;
    }

    QUuid target, alpha, beta;
    std::unique_ptr<ui::detail::RecordingDetailView> view;
};

TEST_F(ContextPickerTest, QuickTypingLoadsOnceAfterThePauseAndReplacesTheList) {
    ContextPicker picker(*store, target, {});
    picker.open();
    // One millisecond short of the pause must not load; the next millisecond must. Together the
    // two steps pin the delay to exactly 250 ms.
    advance(249ms);
    EXPECT_EQ(picker.loads(), 0);
    advance(1ms);
    ASSERT_EQ(picker.loads(), 1);
    // Newest first; the recording itself and one without a summary are not offered.
    EXPECT_EQ(titles(picker), (QStringList{QStringLiteral("Alpha Planung"), QStringLiteral("Beta Rückblick")}));
    EXPECT_EQ(picker.state().candidates[0].shortSummaryPreview, QStringLiteral("Budget und Plan"));

    // Each key comes 200 ms after the one before, inside the pause, so each restarts it. 600 ms
    // pass in this loop without a load, and the last key's 200 ms plus the 50 ms below make up the
    // 250.
    for (const char* typed : {"r", "rü", "rüc"}) {
        picker.setQuery(QString::fromUtf8(typed));
        advance(200ms);
    }
    EXPECT_EQ(picker.loads(), 1);
    advance(50ms);
    EXPECT_EQ(picker.loads(), 2);
    EXPECT_EQ(titles(picker), QStringList{QStringLiteral("Beta Rückblick")});
    // The offset counts from the start of the new result: 1 for the single hit, not 3 as it would
    // be if the search had added to the two listed before.
    EXPECT_EQ(picker.state().offset, 1);
    // Blanks search like nothing (the store trims them).
    picker.setQuery(QStringLiteral("   "));
    advance(250ms);
    EXPECT_EQ(titles(picker).size(), 2);
}

TEST_F(ContextPickerTest, LaterPagesAppendAndSkipACandidateListedUnchanged) {
    // The negative starts put these 58 behind Alpha and Beta, which makes 60 candidates in all: a
    // full page of 50 and a rest of 10.
    for (int i = 0; i < 58; ++i) add({.title = QStringLiteral("Alt %1").arg(i), .start = -1000 - i, .summary = QStringLiteral("x")});
    ContextPicker picker(*store, target, {});
    // Called directly, the load runs at once without the pause; true starts the list afresh, false
    // further down fetches the next page.
    picker.loadCandidates(true);
    ASSERT_EQ(picker.state().candidates.size(), 50);
    EXPECT_TRUE(picker.state().hasMore);
    EXPECT_EQ(picker.state().offset, 50);
    // A newer recording moves every later one down by one: the next page starts with the last
    // one listed, which is skipped, but counted in the offset.
    add({.title = QStringLiteral("Neu"), .start = 50'000, .summary = QStringLiteral("y")});
    // The store now holds 61 candidates. Reading on from offset 50 returns 11 rows, Alt 47 to Alt
    // 57; Alt 47 is already listed, so 10 are appended and the list has 60. The offset still moves
    // by 11 to 61, which is the total, so nothing more follows. "Neu" itself sorts ahead of the
    // offset and is not picked up.
    picker.loadCandidates(false);
    EXPECT_EQ(picker.state().candidates.size(), 60);
    EXPECT_EQ(picker.state().offset, 61);
    EXPECT_FALSE(picker.state().hasMore);
    // A set drops duplicates, so 60 distinct ids prove that no recording is listed twice.
    QSet<QUuid> ids;
    for (const auto& c : picker.state().candidates) ids.insert(c.id);
    EXPECT_EQ(ids.size(), 60);
}

TEST_F(ContextPickerTest, ARecordingInTheTrashCanBeUntickedButNotTickedAgain) {
    // Beta is chosen while it is still active and put in the trash afterwards. That order gives a
    // stored reference to a trashed recording, which is why Beta is still listed below.
    ASSERT_TRUE(llm::setSummaryContextReferences(*store, target, {beta}));
    auto trashed = store->recording(beta);
    trashed->setLifecycleState(QStringLiteral("trashed"));
    save();
    ContextPicker picker(*store, target, llm::selectedSummaryContextIDs(*store, target));
    picker.open();
    advance(250ms);
    ASSERT_EQ(titles(picker), (QStringList{QStringLiteral("Alpha Planung"), QStringLiteral("Beta Rückblick")}));
    EXPECT_TRUE(picker.state().candidates[1].isUnavailable);
    EXPECT_TRUE(picker.isSelected(1));
    picker.toggle(1);
    EXPECT_FALSE(picker.isSelected(1));
    // The second toggle has no effect: an unavailable candidate can lose its tick but not get it
    // back. Alpha, toggled both ways below, shows that the limit depends on availability and not
    // on toggling twice.
    picker.toggle(1);
    EXPECT_FALSE(picker.isSelected(1));
    picker.toggle(0);
    EXPECT_TRUE(picker.isSelected(0));
    picker.toggle(0);
    EXPECT_FALSE(picker.isSelected(0));
}

TEST_F(ContextPickerTest, ASaveKeepsWhatWasChosenElsewhereWhileTheSheetWasOpen) {
    ContextPicker picker(*store, target, {});
    picker.open();
    advance(250ms);
    // The store changes behind the picker, which was built with an empty choice and has already
    // loaded its list. If the save simply wrote the picker's own ticks, Alpha would be lost; the
    // save has to apply the change made here, adding Beta, to what is stored by then.
    ASSERT_TRUE(llm::setSummaryContextReferences(*store, target, {alpha}));
    const auto& candidates = picker.state().candidates;
    const auto betaAt = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.id == beta; });
    ASSERT_NE(betaAt, candidates.end());
    picker.toggle(int(betaAt - candidates.begin()));
    ASSERT_TRUE(picker.save());
    const auto stored = llm::selectedSummaryContextIDs(*store, target);
    // Compared as sets, because this test is about which ids survive and not about their order.
    EXPECT_EQ(QSet<QUuid>(stored.begin(), stored.end()), (QSet<QUuid>{alpha, beta})) << "the one chosen elsewhere stays";
}

TEST_F(ContextPickerTest, SavesSortedByTextAndAnEmptyChoiceClearsTheContext) {
    ContextPicker picker(*store, target, {});
    picker.open();
    advance(250ms);
    picker.toggle(0);
    picker.toggle(1);
    QSignalSpy saved(&picker, &ContextPicker::saved);
    ASSERT_TRUE(picker.save());
    ASSERT_EQ(saved.size(), 1);
    const auto ids = saved[0][0].value<QList<QUuid>>();
    ASSERT_EQ(ids.size(), 2);
    // Strictly less, so this checks the order and also that the two ids differ.
    EXPECT_LT(platform::uuid::toText(ids[0]), platform::uuid::toText(ids[1]));
    EXPECT_EQ(QSet<QUuid>(ids.begin(), ids.end()), (QSet<QUuid>{alpha, beta}));
    EXPECT_EQ(llm::selectedSummaryContextIDs(*store, target).size(), 2);

    // The same picker goes on after its first save, so these toggles take both ticks away again.
    // Saving nothing is a valid choice: it succeeds, emits an empty list and removes the stored
    // references.
    picker.toggle(0);
    picker.toggle(1);
    ASSERT_TRUE(picker.save());
    EXPECT_EQ(saved.last()[0].value<QList<QUuid>>(), QList<QUuid>{});
    EXPECT_TRUE(llm::selectedSummaryContextIDs(*store, target).isEmpty());

    // The table of the sort: upper-case text, character by character.
    const QUuid low = QUuid::fromString(QStringLiteral("{0000000a-0000-0000-0000-000000000000}"));
    const QUuid digit = QUuid::fromString(QStringLiteral("{00000009-0000-0000-0000-000000000000}"));
    // The first seven characters are equal; at the eighth, '9' (0x39) comes before 'A' (0x41), so
    // the id passed second comes out first.
    EXPECT_EQ(ui::detail::sortedContextIDs({low, digit}), (QList<QUuid>{digit, low}));
}

TEST_F(ContextPickerTest, TheSheetSavesFromTheCardAndARefusalShowsBothMessagesUntilOK) {
    view = std::make_unique<ui::detail::RecordingDetailView>(*store, inputs(target));
    view->resize(1200, 900);
    view->show();
    settle();
    click(QStringLiteral("Aufnahmen auswählen …"));
    auto* sheet = view->sections()->summaryInspector()->contextPicker();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_GE(sheet->minimumWidth(), 520);
    EXPECT_GE(sheet->minimumHeight(), 540);
    // The sheet is visible before it has loaded anything; its rows appear only once the pause has
    // run out.
    EXPECT_TRUE(sheet->rows().isEmpty());
    advance(250ms);
    settle();
    ASSERT_EQ(sheet->rows().size(), 2);
    QTest::mouseClick(sheet->rows()[0], Qt::LeftButton, {}, QPoint(sheet->rows()[0]->width() - 10, 10));  // the empty space too
    EXPECT_TRUE(sheet->picker().isSelected(0));
    EXPECT_EQ(find(QStringLiteral("Weitere laden")), nullptr);
    ui_testing::shot(*sheet, QStringLiteral("detail-context-picker"));

    // Alpha is gone before the save: the store refuses, the sheet stays with the choice.
    ASSERT_TRUE(library::deletePermanently(*store, alpha));
    // Alpha is ticked at this point, so the save carries an id the store no longer has.
    click(QStringLiteral("Sichern"));
    ASSERT_TRUE(sheet->isVisible());
    auto* line = find<QLabel>(QStringLiteral("Fehlermeldung"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), ui::detail::kContextSaveRefused);
    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Zusammenfassungen als Kontext"));
    EXPECT_EQ(box->informativeText(), ui::detail::kContextSaveRefused);
    // Falls back to the first button in case the box has no standard OK button; one click has to
    // dismiss it either way.
    box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->buttons().first()->click();
    settle();
    // Dismissing the box also removes the line in the sheet, while the tick on the deleted
    // recording stays.
    EXPECT_EQ(find<QLabel>(QStringLiteral("Fehlermeldung")), nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->picker().isSelected(0));

    // Untick the gone one, tick Beta: saved, closed, and the card lists it.
    QTest::mouseClick(sheet->rows()[0], Qt::LeftButton);
    // The rows were not reloaded after the deletion, so row 0 is still Alpha and row 1 still Beta.
    QTest::mouseClick(sheet->rows()[1], Qt::LeftButton);
    click(QStringLiteral("Sichern"));
    settle();
    // The inspector gives up its sheet once the save succeeds, so the local pointer must not be
    // used from here on.
    EXPECT_EQ(view->sections()->summaryInspector()->contextPicker(), nullptr);
    EXPECT_EQ(llm::selectedSummaryContextIDs(*store, target), QList<QUuid>{beta});
    EXPECT_NE(find(QStringLiteral("Beta Rückblick")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Keine Zusammenfassungen ausgewählt")), nullptr);
}

TEST_F(ContextPickerTest, CancelLeavesTheStoredChoice) {
    ASSERT_TRUE(llm::setSummaryContextReferences(*store, target, {alpha}));
    view = std::make_unique<ui::detail::RecordingDetailView>(*store, inputs(target));
    view->resize(1200, 900);
    view->show();
    settle();
    click(QStringLiteral("Aufnahmen auswählen …"));
    auto* sheet = view->sections()->summaryInspector()->contextPicker();
    ASSERT_NE(sheet, nullptr);
    advance(250ms);
    settle();
    EXPECT_TRUE(sheet->picker().isSelected(0));  // opened with the stored choice
    // Changes only the picker's own choice; nothing reaches the store until a save, so cancelling
    // has nothing to undo.
    sheet->picker().toggle(0);
    click(QStringLiteral("Abbrechen"));
    EXPECT_EQ(llm::selectedSummaryContextIDs(*store, target), QList<QUuid>{alpha});
}

TEST_F(ContextPickerTest, TheSheetPagesOnNamesTheTrashAndSavesWithReturn) {
    // With Alpha and Beta this makes 52 candidates, so the first page is full and a second one of
    // two rows remains.
    for (int i = 0; i < 50; ++i) add({.title = QStringLiteral("Alt %1").arg(i), .start = -1000 - i, .summary = QStringLiteral("x")});
    ASSERT_TRUE(llm::setSummaryContextReferences(*store, target, {beta}));
    auto trashed = store->recording(beta);
    trashed->setLifecycleState(QStringLiteral("trashed"));
    save();
    // Starts with a random id so that the empty list expected at the end can only come from the
    // sheet's callback. Starting empty, the check would pass even if the callback never ran.
    QList<QUuid> handed{QUuid::createUuid()};
    ui::detail::ContextPickerSheet sheet(nullptr, *store, target, llm::selectedSummaryContextIDs(*store, target),
                                         [&](const QList<QUuid>& ids) { handed = ids; });
    sheet.present();
    advance(250ms);
    settle();
    ASSERT_EQ(sheet.rows().size(), 50);
    auto* more = ui_testing::findByName<QPushButton>(&sheet, QStringLiteral("Weitere laden"));
    ASSERT_NE(more, nullptr);
    QTest::mouseClick(more, Qt::LeftButton);
    settle();
    EXPECT_EQ(sheet.rows().size(), 52);
    EXPECT_EQ(ui_testing::findByName<QPushButton>(&sheet, QStringLiteral("Weitere laden")), nullptr) << "nothing follows";
    // The chosen recording in the trash says so in its row.
    QPushButton* betaRow = nullptr;
    // Looked up by name, so the test does not depend on where the trashed recording is sorted.
    for (auto* row : sheet.rows())
        if (row->accessibleName() == QStringLiteral("Beta Rückblick")) betaRow = row;
    ASSERT_NE(betaRow, nullptr);
    EXPECT_NE(ui_testing::findByName<QLabel>(betaRow, QStringLiteral("Papierkorb")), nullptr);
    EXPECT_EQ(betaRow->accessibleDescription(), QStringLiteral("ausgewählt"));
    QTest::mouseClick(betaRow, Qt::LeftButton);
    EXPECT_EQ(betaRow->accessibleDescription(), QString());
    // Return alone has to save and close; no button is clicked here.
    QTest::keyClick(&sheet, Qt::Key_Return);
    settle();
    EXPECT_EQ(handed, QList<QUuid>{});
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_TRUE(llm::selectedSummaryContextIDs(*store, target).isEmpty());
}

// The card writes each chosen recording's start as every screen of the program does.
TEST_F(ContextPickerTest, TheCardShowsTheStartInTheProgramsForm) {
    ASSERT_TRUE(llm::setSummaryContextReferences(*store, target, {alpha}));
    view = std::make_unique<ui::detail::RecordingDetailView>(*store, inputs(target));
    view->resize(1200, 900);
    view->show();
    settle();
    EXPECT_NE(find(QStringLiteral("Alpha Planung")), nullptr);
    // The expected text comes from the same formatter the program uses, so the test holds whatever
    // form that formatter gives a date.
    EXPECT_NE(find(ui::kit::dateTimeText(ui_testing::at(3'000))), nullptr) << ui::kit::dateTimeText(ui_testing::at(3'000)).toStdString();
}
