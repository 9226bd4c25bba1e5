// The detail view driven as a person drives it, offscreen, on a real store and the kit's clock.

#include "detail_fixture.h"

#include "common/testing.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/section_tab_bar.h"
#include "ui/editor/source_text_view.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QImage>
#include <QSplitter>
#include <QToolButton>

using namespace detail_testing;
using ui::detail::RecordingDetailView;

namespace {

class DetailViewTest : public DetailTest {
public:
    RecordingDetailView& open(const QUuid& id, QSize size = {1000, 700}) {
        view = std::make_unique<RecordingDetailView>(*store, inputs(id));
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        return *view;
    }
    void TearDown() override {
        view.reset();
        DetailTest::TearDown();
    }
    std::unique_ptr<RecordingDetailView> view;
};

TEST_F(DetailViewTest, TypingATitleSavesOnceAfterThePause) {
    const QUuid id = add({.title = QStringLiteral("Alt"), .notes = QStringLiteral("Notiz")});
    open(id);
    auto* title = find<QLineEdit>(QStringLiteral("Aufnahmetitel"));
    ASSERT_NE(title, nullptr);
    title->selectAll();
    QTest::keyClicks(title, QStringLiteral("Neu"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("Speicherstatus"))->text(), QStringLiteral("Änderung …"));
    advance(450ms);
    settle();
    EXPECT_EQ(view->state().counters().titleSaves, 1);
    EXPECT_EQ(store->recording(id)->title(), QStringLiteral("Neu"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("Speicherstatus"))->text(), QStringLiteral("Gespeichert"));
    EXPECT_EQ(view->state().counters().notesSaves, 0) << "the loaded note is no edit";
}

TEST_F(DetailViewTest, ClosingTheViewWritesThePendingDrafts) {
    const QUuid id = add({.title = QStringLiteral("Alt")});
    open(id);
    auto* title = find<QLineEdit>(QStringLiteral("Aufnahmetitel"));
    // A loaded title shows from its first letter; a person appending goes to its end first.
    EXPECT_EQ(title->cursorPosition(), 0);
    QTest::keyClick(title, Qt::Key_End);
    QTest::keyClicks(title, QStringLiteral("!"));
    view.reset();  // replaced or destroyed within the pause
    EXPECT_EQ(store->recording(id)->title(), QStringLiteral("Alt!"));
}

TEST_F(DetailViewTest, NotesOpenWithTheEditorFocusedAndTypingSavesTheNote) {
    const QUuid id = add({.notes = QStringLiteral("- a")});
    open(id);
    view->state().selectSection(ui::detail::section::notes);
    settle();
    auto* editor = find<ui::editor::MarkdownSourceTextView>(QStringLiteral("Notiz"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("- a"));
    EXPECT_TRUE(editor->hasFocus()) << "the cursor is in the note without a click";
    QTextCursor c = editor->textCursor();
    c.movePosition(QTextCursor::End);
    editor->setTextCursor(c);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->text(), QStringLiteral("- a\n- "));
    advance(700ms);
    EXPECT_EQ(store->recording(id)->notes(), QStringLiteral("- a\n- "));
    EXPECT_EQ(find<QLabel>(QStringLiteral("Lesezeit"))->text(), QStringLiteral("1 Min."));
}

TEST_F(DetailViewTest, TheSectionBarShowsAsManyButtonsAsFit) {
    ui::detail::SectionTabBar standalone(ui::detail::detailSections());
    standalone.show();
    auto* bar = &standalone;
    QString chosen;
    QObject::connect(bar, &ui::detail::SectionTabBar::activated, [&](const QString& name) { chosen = name; });
    struct Row {
        int width;
        int visible;
    };
    const QList<Row> rows{{bar->rowWidth(6), 6}, {bar->rowWidth(4), 4}, {bar->rowWidth(0) - 10, 0}};
    for (const auto& r : rows) {
        bar->resize(r.width, bar->height());
        settle();
        EXPECT_EQ(bar->visibleCount(), r.visible) << r.width;
        EXPECT_EQ(bar->overflowButton()->isVisible(), r.visible < 6);
    }
    // Four shown, "Versionen" selected: it hides in the menu, which says so.
    bar->resize(bar->rowWidth(4), bar->height());
    settle();
    bar->setSelectedSection(ui::detail::section::versions);
    EXPECT_EQ(bar->overflowButton()->toolTip(), QStringLiteral("Weitere Bereiche · aktuell: Versionen"));
    EXPECT_EQ(bar->overflowButton()->accessibleName(), QStringLiteral("Weitere Bereiche, ausgewählt: Versionen"));
    const auto actions = bar->overflowButton()->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Aufgaben"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Versionen"));
    for (auto* b : bar->buttons())
        if (b->isVisible()) EXPECT_FALSE(b->property("selectedSection").toBool()) << "no shown button is highlighted";
    actions[1]->trigger();
    EXPECT_EQ(chosen, QStringLiteral("Versionen"));
    EXPECT_EQ(bar->selectedSection(), QStringLiteral("Versionen")) << "the bar never writes the selection itself";
    // A name that is no section: nothing highlighted, the plain menu texts.
    bar->setSelectedSection(QStringLiteral("Xyz"));
    EXPECT_EQ(bar->overflowButton()->accessibleName(), QStringLiteral("Weitere Bereiche"));
}

TEST_F(DetailViewTest, TheInspectorHidesAndTheSplitterKeepsItsLimits) {
    const QUuid id = add({});
    open(id, {1200, 760});
    EXPECT_TRUE(view->inspector()->isVisible());
    EXPECT_GE(view->inspector()->minimumWidth(), 250);
    EXPECT_LE(view->inspector()->maximumWidth(), 420);
    auto* toggle = find<QToolButton>(QStringLiteral("Optionen ausblenden"));
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    settle();
    EXPECT_FALSE(view->state().state().isInspectorVisible);
    EXPECT_FALSE(view->inspector()->isVisible());
    EXPECT_NE(find<QToolButton>(QStringLiteral("Optionen einblenden")), nullptr);
}

TEST_F(DetailViewTest, ArchiveNoticesAreAlertsByName) {
    const QUuid id = add({});
    open(id);
    view->setFileChooser([&](QWidget*, bool, const QString&) { return folder.file(QStringLiteral("fehlt.zip")); });
    view->state().importSessionArchive(folder.file(QStringLiteral("fehlt.zip")));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return find(QStringLiteral("Aufnahme-Archiv")) != nullptr; }, 5000));
    auto* box = find<QMessageBox>(QStringLiteral("Aufnahme-Archiv"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->accessibleDescription().startsWith(QStringLiteral("Import fehlgeschlagen: ")));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("OK")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->state().state().archiveNotice.has_value());
}

TEST_F(DetailViewTest, PictureOfTheView) {
    const QUuid id = add({.title = QStringLiteral("Wochenplanung Produktteam"), .notes = QStringLiteral("# Ziele\n- Release vorbereiten\n- **Budget** klären"),
                          .summary = QStringLiteral("Die Gruppe einigt sich auf die Ziele der Woche.")});
    open(id, {1200, 760});
    view->state().selectSection(ui::detail::section::notes);
    settle();
    const QImage picture = view->grab().toImage();
    shot(*view, QStringLiteral("detail-view"));
    if (qEnvironmentVariable("QBC_UPDATE_REFERENCE") == QLatin1String("1"))
        ASSERT_TRUE(picture.save(testing_support::sourcePath(QStringLiteral("docs/detail-view.png"))));
    EXPECT_FALSE(picture.isNull());
}

}  // namespace
