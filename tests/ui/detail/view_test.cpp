// The detail view driven as a person drives it, offscreen, on a real store and the kit's clock.

#include "detail_fixture.h"

#include "common/testing.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/section_tab_bar.h"
#include "ui/editor/source_text_view.h"
#include "library/permanent_deletion.h"
#include "library/processing_queue.h"
#include "records/model_choice.h"
#include "ui/shared/capture_settings_sheet.h"
#include "ui/shared/runtime_link.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QPushButton>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QAbstractButton>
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
    // Chooses an entry of the header's actions menu, as a click on it would.
    void chooseAction(const QString& text) {
        auto* button = find<QToolButton>(QStringLiteral("Aktionen"));
        ASSERT_NE(button, nullptr);
        ASSERT_NE(button->menu(), nullptr);
        for (QAction* a : button->menu()->actions()) {
            if (a->text() != text) continue;
            ASSERT_TRUE(a->isEnabled()) << text.toStdString();
            a->trigger();
            settle();
            return;
        }
        ADD_FAILURE() << "no entry " << text.toStdString();
    }
    ui::shared::CaptureSettingsSheet* captureSheet() { return find<ui::shared::CaptureSettingsSheet>(QStringLiteral("Aufnahmeeinstellungen")); }
    void pick(const QString& picker, const QString& entry) {
        auto* box = find<QComboBox>(picker);
        ASSERT_NE(box, nullptr) << picker.toStdString();
        const int i = box->findText(entry);
        ASSERT_GE(i, 0) << entry.toStdString();
        box->setCurrentIndex(i);
        Q_EMIT box->activated(i);
    }
    void press(const QString& name) {
        auto* b = find<QAbstractButton>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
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
    // A button is as wide as its parts and no wider: 12 on each side, the symbol's frame of 20
    // and 8 to the name; a row adds 2 between its items and 2 around them.
    QList<int> widths;
    for (auto* b : bar->buttons()) widths << 12 + 20 + 8 + QFontMetrics(b->font()).horizontalAdvance(b->accessibleName()) + 12;
    int all = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(bar->buttons()[i]->sizeHint().width(), widths[i]) << bar->buttons()[i]->accessibleName().toStdString();
        all += widths[i];
    }
    EXPECT_EQ(bar->rowWidth(6), all + 5 * 2 + 2 * 2);
    EXPECT_EQ(bar->rowWidth(2), widths[0] + widths[1] + 44 + 2 * 2 + 2 * 2) << "two buttons and the menu";
    const QList<Row> rows{{bar->rowWidth(6), 6}, {bar->rowWidth(4), 4}, {bar->rowWidth(0) - 10, 0}};
    for (const auto& r : rows) {
        bar->resize(r.width, bar->height());
        settle();
        EXPECT_EQ(bar->visibleCount(), r.visible) << r.width;
        EXPECT_EQ(bar->overflowButton()->isVisible(), r.visible < 6);
        for (int i = 0; i < r.visible; ++i) EXPECT_EQ(bar->buttons()[i]->width(), widths[i]);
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
    for (auto* b : bar->buttons()) {
        if (b->isVisible()) {
            EXPECT_FALSE(b->property("selectedSection").toBool()) << "no shown button is highlighted";
        }
    }
    // Opened by a screen reader, the menu is announced by the plain name, as the button's menu.
    QAccessibleInterface* more = QAccessible::queryAccessibleInterface(bar->overflowButton());
    ASSERT_TRUE(more && more->actionInterface());
    more->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    ASSERT_TRUE(bar->overflowButton()->menu()->isVisible()) << "the call returns with the menu open";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bar->overflowButton()->menu())->text(QAccessible::Name), QStringLiteral("Weitere Bereiche"));
    bar->overflowButton()->menu()->close();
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
    const auto action = [&](const QString& text) -> QAction* {
        for (QAction* a : find<QToolButton>(QStringLiteral("Aktionen"))->menu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    };
    QAction* exporting = action(QStringLiteral("Sitzung als ZIP exportieren …"));
    QAction* importing = action(QStringLiteral("Sitzungsarchiv importieren …"));
    ASSERT_TRUE(exporting && importing);
    EXPECT_TRUE(exporting->isEnabled() && importing->isEnabled());
    importing->trigger();
    // While it runs, neither entry can be chosen again; afterwards both can.
    EXPECT_FALSE(exporting->isEnabled());
    EXPECT_FALSE(importing->isEnabled());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return find(QStringLiteral("Aufnahme-Archiv")) != nullptr; }, 5000));
    EXPECT_TRUE(exporting->isEnabled() && importing->isEnabled());
    auto* box = find<QMessageBox>(QStringLiteral("Aufnahme-Archiv"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->accessibleDescription().startsWith(QStringLiteral("Import fehlgeschlagen: ")));
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("OK")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view->state().state().archiveNotice.has_value());
}

TEST_F(DetailViewTest, TheCaptureSettingsSheetAppliesToTheStoreAndThenAsks) {
    const QUuid id = add({.status = QStringLiteral("completed")});
    open(id);
    chooseAction(QStringLiteral("Aufnahmeeinstellungen …"));
    ASSERT_NE(captureSheet(), nullptr);
    EXPECT_TRUE(view->state().state().isShowingCaptureSettings);
    EXPECT_EQ(find(QStringLiteral("Fehlermeldung")), nullptr) << "no message before a refusal";
    pick(QStringLiteral("Gesprochene Sprache"), QStringLiteral("Deutsch"));
    pick(QStringLiteral("Sprache der Zusammenfassung"), QStringLiteral("Englisch"));
    press(QStringLiteral("Fertig"));
    EXPECT_EQ(captureSheet(), nullptr) << "the store took the values: the sheet closes";
    EXPECT_FALSE(view->state().state().isShowingCaptureSettings);
    const auto detail = store->recordingDetail(id, true);
    ASSERT_TRUE(detail && detail->transcription_models);
    for (const auto& m : *detail->transcription_models) EXPECT_EQ(m.language, QStringLiteral("de"));
    EXPECT_EQ(detail->summary_output_language, QStringLiteral("en"));

    // The spoken language changed on a finished recording: the prompt offers a new transcription.
    auto* prompt = find<QMessageBox>(QStringLiteral("Aufnahmeeinstellungen gespeichert"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->accessibleDescription(),
              QStringLiteral("Die Transkriptionssprache wurde geändert. Soll die Aufnahme erneut verarbeitet werden?"));
    // The prompt's own buttons (the inspector has a "Zusammenfassung neu erstellen" of its own).
    const auto promptButton = [&](const QString& name) {
        for (auto* b : prompt->findChildren<QAbstractButton*>()) {
            if (b->text() == name || b->accessibleName() == name) return b;
        }
        return static_cast<QAbstractButton*>(nullptr);
    };
    EXPECT_NE(promptButton(QStringLiteral("Neu transkribieren und zusammenfassen")), nullptr);
    EXPECT_EQ(promptButton(QStringLiteral("Zusammenfassung neu erstellen")), nullptr);
    press(QStringLiteral("Später"));
    EXPECT_EQ(find(QStringLiteral("Aufnahmeeinstellungen gespeichert")), nullptr);
    EXPECT_FALSE(view->state().state().showingCaptureSettingsReprocessPrompt);
    EXPECT_EQ(store->recording(id)->status(), QStringLiteral("completed")) << "\"Später\" queues nothing";
}

TEST_F(DetailViewTest, ARefusedApplyKeepsTheSheetOpenWithTheReason) {
    const QUuid id = add({.status = QStringLiteral("completed")});
    open(id);
    chooseAction(QStringLiteral("Aufnahmeeinstellungen …"));
    ASSERT_NE(captureSheet(), nullptr);
    pick(QStringLiteral("Gesprochene Sprache"), QStringLiteral("Englisch"));
    // The recording goes while the sheet is open (deleted on another device, say).
    ASSERT_TRUE(library::deletePermanently(*store, id));
    press(QStringLiteral("Fertig"));
    ASSERT_NE(captureSheet(), nullptr) << "nothing was stored: the sheet stays";
    auto* message = find<QLabel>(QStringLiteral("Fehlermeldung"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Die Aufnahmeeinstellungen wurden nicht gespeichert: Die Aufnahme wurde nicht gefunden."));
    EXPECT_EQ(*view->state().state().captureSettingsError, message->text());
    EXPECT_EQ(find(QStringLiteral("Aufnahmeeinstellungen gespeichert")), nullptr) << "no prompt after a refusal";
    // The person's choice is still in the sheet.
    EXPECT_EQ(find<QComboBox>(QStringLiteral("Gesprochene Sprache"))->currentText(), QStringLiteral("Englisch"));
    press(QStringLiteral("Abbrechen"));
    EXPECT_EQ(captureSheet(), nullptr);
    EXPECT_FALSE(view->state().state().isShowingCaptureSettings);
    EXPECT_FALSE(view->state().state().captureSettingsError.has_value());
    EXPECT_EQ(find(QStringLiteral("Aufnahmeeinstellungen gespeichert")), nullptr);
}

TEST_F(DetailViewTest, TheSummaryPromptWritesTheSummaryAgainAndReloads) {
    // The processing queue holds the recording by the time the button is pressed: the store
    // refuses the new summary at once, and the view loads the detail again all the same.
    class HoldingQueue : public library::ProcessingQueue {
    public:
        using ProcessingQueue::ProcessingQueue;
        void enqueue(const QUuid&) override {}
        void requeue(const QList<QUuid>&) override {}
        bool isScheduled(const QUuid&) const override { return true; }
        void cancel(const QSet<QUuid>&) override {}
        bool isRunning() const override { return false; }
    };
    const QUuid id = add({.status = QStringLiteral("completed"), .summary = QStringLiteral("Alt")});
    {
        // A stored choice of speech models and the effort the sheet writes back for "Standard", so
        // that only the summary language changes below.
        const QString whisper = QString::fromLatin1(records::models::kWhisperLargeV3);
        auto r = store->recording(id);
        r->setTranscriptionModelsJSON(*store::LibraryStore::encodeTranscriptionModelsJSON({{whisper, QStringLiteral("de"), true}}));
        r->setPrimaryTranscriptionModel(whisper);
        r->setSummaryReasoningEffortOverride(QStringLiteral("medium"));
        save();
    }
    open(id);
    chooseAction(QStringLiteral("Aufnahmeeinstellungen …"));
    pick(QStringLiteral("Sprache der Zusammenfassung"), QStringLiteral("Englisch"));
    press(QStringLiteral("Fertig"));
    auto* prompt = find<QMessageBox>(QStringLiteral("Aufnahmeeinstellungen gespeichert"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(view->state().state().captureSettingsFlags, (ui::detail::ReprocessFlags{false, true}));
    EXPECT_EQ(find(QStringLiteral("Neu transkribieren und zusammenfassen")), nullptr);
    EXPECT_EQ(prompt->accessibleDescription(),
              QStringLiteral("Aufnahmetyp oder Zusammenfassungssprache wurde geändert. Soll die Zusammenfassung neu erstellt werden?"));
    new HoldingQueue(store.get());
    const qint64 revision = view->state().state().detailRevision;
    // The prompt's button (the inspector's summary card has one of the same name).
    QAbstractButton* again = nullptr;
    for (auto* b : prompt->findChildren<QAbstractButton*>()) {
        if (b->text() == QStringLiteral("Zusammenfassung neu erstellen")) again = b;
    }
    ASSERT_NE(again, nullptr);
    again->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !view->state().state().isRegeneratingSummary; }, 5000));
    EXPECT_GT(view->state().state().detailRevision, revision);
    EXPECT_EQ(store->recording(id)->summary(), QStringLiteral("Alt"));
    EXPECT_FALSE(view->state().state().showingCaptureSettingsReprocessPrompt);
}

TEST_F(DetailViewTest, TrackTrashAndAudioDeletionAreConfirmedAndSayWhatWentWrong) {
    ui::RuntimeLink runtime;
    const QUuid session = QUuid::createUuid();
    const QUuid a = add({.session = session});
    const QUuid b = add({.start = 10, .session = session});
    const QUuid c = add({.start = 20, .session = session});
    const QUuid single = add({.start = 1000});

    // "Abbrechen" moves nothing.
    open(a);
    view->setRuntime(&runtime);
    view->state().audio().requestTrackDeletion();
    settle();
    ASSERT_NE(find(QStringLiteral("Audiospur in den Papierkorb verschieben?")), nullptr);
    press(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(view->state().state().isConfirmingTrackDeletion);
    EXPECT_EQ(store->recording(a)->lifecycleState(), QStringLiteral("active"));

    // One of three tracks goes; the window is to show the first that stays.
    view->state().audio().requestTrackDeletion();
    settle();
    press(QStringLiteral("In Papierkorb verschieben"));
    EXPECT_NE(store->recording(a)->lifecycleState(), QStringLiteral("active"));
    ASSERT_TRUE(runtime.selectedRecordingID().has_value());
    EXPECT_TRUE(*runtime.selectedRecordingID() == b || *runtime.selectedRecordingID() == c);
    EXPECT_EQ(find(QStringLiteral("Audiospur konnte nicht verschoben werden")), nullptr);

    // The last track of a recording cannot go alone: the store's reason in the alert.
    open(single);
    view->setRuntime(&runtime);
    view->state().audio().requestTrackDeletion();
    settle();
    press(QStringLiteral("In Papierkorb verschieben"));
    auto* failure = find<QMessageBox>(QStringLiteral("Audiospur konnte nicht verschoben werden"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->accessibleDescription(),
              QStringLiteral("Die letzte Audiospur einer Aufnahme kann nicht einzeln in den Papierkorb verschoben werden."));
    press(QStringLiteral("OK"));
    EXPECT_FALSE(view->state().state().trackDeletionError.has_value());

    // The audio marked for removal after processing; a recording that went meanwhile says so.
    view->state().audio().requestAudioDeletion();
    settle();
    ASSERT_NE(find(QStringLiteral("Audio dauerhaft löschen?")), nullptr);
    press(QStringLiteral("Audio unwiderruflich löschen"));
    EXPECT_EQ(store->recording(single)->deleteAudioAfterProcessing(), true);
    EXPECT_FALSE(view->state().state().audioImportMessage.has_value());
    ASSERT_TRUE(library::deletePermanently(*store, single));
    view->state().audio().requestAudioDeletion();
    settle();
    press(QStringLiteral("Audio unwiderruflich löschen"));
    EXPECT_EQ(view->state().state().audioImportMessage,
              QStringLiteral("Audio konnte nicht zur Löschung vorgemerkt werden: Aufnahme nicht gefunden."));
}

TEST_F(DetailViewTest, PictureOfTheView) {
    const QUuid id = add({.title = QStringLiteral("Wochenplanung Produktteam"), .notes = QStringLiteral("# Ziele\n- Release vorbereiten\n- **Budget** klären"),
                          .summary = QStringLiteral("Die Gruppe einigt sich auf die Ziele der Woche.")});
    open(id, {1200, 760});
    view->state().selectSection(ui::detail::section::notes);
    settle();
    const QImage picture = view->grab().toImage();
    shot(*view, QStringLiteral("detail-view"));
    // The reference picture is the view inside the window (the detail column's picture test).
    EXPECT_FALSE(picture.isNull());
    // Without the inspector the section column takes the whole width.
    view->state().toggleInspector();
    settle();
    EXPECT_FALSE(view->inspector()->isVisible());
    EXPECT_EQ(view->splitter()->widget(0)->width(), view->splitter()->width());
    shot(*view, QStringLiteral("detail-view-without-inspector"));
}

}  // namespace
