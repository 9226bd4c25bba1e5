// The summary, versions, tasks and chat sections of the detail view, driven offscreen by their
// accessible names over a real store, with the fake language-model provider on 127.0.0.1.

#include "detail_fixture.h"
#include "library/storage_audit.h"
#include "llm/fake_provider.h"
#include "llm/llm_service.h"
#include "platform/dates.h"
#include "platform/paths.h"
#include "records/model_choice.h"
#include "markdown/text_view.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/detail/chat_section.h"
#include "ui/detail/contents_list.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/section_actions.h"
#include "ui/detail/section_rules.h"
#include "ui/detail/summary_section.h"
#include "ui/detail/summary_sheets.h"
#include "ui/detail/summary_view.h"
#include "ui/detail/tasks_section.h"
#include "ui/detail/transcript_view.h"
#include "ui/detail/versions_section.h"
#include "ui/kit/search_field.h"
#include "ui/kit/views.h"
#include "ui/shared/runtime_link.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QTimer>
#include <QTimeZone>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTextBlock>
#include <QToolButton>

using store::LibraryStore;
using store::RecordingEntity;

using llm::LlmService;

using records::ActionItemPayload;
using records::ProcessingLogEntry;
using records::SummaryContextReferenceSnapshot;
using records::SummarySourceReference;
using records::VersionPayload;
using records::VersionSnapshotPayload;
using records::VersionTranscriptPayload;
using records::VersionTranscriptSegmentPayload;

using namespace detail_testing;
using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;
using ui::detail::RecordingDetailView;

namespace {

// Several tests count on this text. "Umzug" stands once in the paragraph and once in each list,
// which gives the three matches of the full-screen search, and the second bullet must stay equal
// to the provenance text in summarised(). The blocks are heading-0, block-1, block-2, heading-1
// and block-4 style positions, so an added block would shift the ids used below.
const QString kDetailed = QStringLiteral(
    "# Überblick\n"
    "Das Team bespricht den **Umzug** ins neue Büro.\n"
    "\n"
    "- Erster Punkt zum Umzug\n"
    "- Zweiter Punkt mit dem *Vertrag*\n"
    "\n"
    "## Nächste Schritte\n"
    "1. Angebote einholen\n"
    "2. Umzug planen\n");

// Builds a transcript source of three seconds. The fixed model and the start make up the label in
// the sources sheet: a start of 12 is the row "whisper · 0:12".
SummarySourceReference transcriptSource(double start, const QString& quote) {
    SummarySourceReference s{QStringLiteral("transcript")};
    s.model = QStringLiteral("whisper");
    s.startSeconds = start;
    s.endSeconds = start + 3;
    s.quote = quote;
    return s;
}

}  // namespace

// Declared here because tests above its definition already call it.
QStringList shownTexts(QWidget* page);

class SectionsTest : public DetailTest {
public:
    // The base goes first, since it prepares the store and the surroundings the rest uses. The
    // provider must be registered before the service is built from its configuration, and the
    // setting selects the model that the requests then ask for.
    void SetUp() override {
        DetailTest::SetUp();
        fake.useForLocalProviders();
        service = std::make_unique<LlmService>(fake.configuration(), nullptr);
        platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
    }
    // The view was built on the store of the base fixture, so it is destroyed before the base
    // takes its own things down.
    void TearDown() override {
        view.reset();
        DetailTest::TearDown();
    }
    // Sets what the provider replies to chat requests from now on; calling it again sets the next
    // reply. The text is captured by value because the handler runs later, when the caller's
    // string may be gone.
    void answer(const QString& text) {
        fake.on("POST", "/v1/chat/completions", [text](const FakeHttpServer::Request&) { return FakeProvider::chatCompletion(text); });
    }
    // Changes a stored recording and saves it, behind the back of a view that is already open. The
    // ASSERTs leave just this helper, not the calling test, so a failed edit is reported but the
    // test goes on.
    template <class F>
    void edit(const QUuid& id, F change) {
        auto r = store->recording(id);
        ASSERT_TRUE(r.has_value());
        change(*r);
        ASSERT_TRUE(store->save().ok());
    }
    // A recording with both summaries, sources for the list's second item and a transcript.
    QUuid summarised() {
        // The short summary holds "Über" and "über", so that a test can see that the first
        // occurrence alone is marked.
        const QUuid id = add({.summary = QStringLiteral("Über den Umzug und über das Büro.")});
        edit(id, [](RecordingEntity& r) {
            r.setDetailedSummary(kDetailed);
            r.setSummaryOutputLanguage(QStringLiteral("de"));
            // The text is the list item's raw Markdown with its asterisks, the same string
            // passage() returns as rawText. With it the sources sheet finds stored sources for
            // this item; other passages have none and get inferred ones.
            records::SummaryBlockProvenance p{QStringLiteral("Zweiter Punkt mit dem *Vertrag*"), {transcriptSource(12, QStringLiteral("den Vertrag"))}, false};
            r.setSummaryBlockSourcesJSON(*LibraryStore::encodeSummaryBlockSourcesJSON({p}));
            r.setTranscript(QStringLiteral("Wir sprechen über den Umzug und den Vertrag für das Büro."));
        });
        return id;
    }
    // Opens a view on the recording and lets it settle. A second call builds the new view before
    // the old one is destroyed, so for a moment both exist. The service is handed over before the
    // view is shown, so it is there for the first action.
    RecordingDetailView& open(const QUuid& id) {
        view = std::make_unique<RecordingDetailView>(*store, inputs(id));
        view->sections()->setService(service.get());
        view->resize(1200, 760);
        view->show();
        settle();
        return *view;
    }
    // Dereferences the view, so it may be called only after open() and before view.reset().
    ui::detail::DetailSections& sections() { return *view->sections(); }
    ui::detail::MarkdownSummaryView& summaryView() { return *sections().summary()->summaryView(); }
    // Keeps handling events while it waits, which network answers and background work need to
    // arrive. After five seconds it returns false, so callers wrap it in ASSERT_TRUE.
    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
    QLineEdit* searchField(const QString& prompt) { return find<QLineEdit>(prompt); }

    // Members are destroyed from the last to the first: the view, which holds a plain pointer to
    // the service, then the service, then the provider it talks to. Keep this order when adding
    // members.
    FakeProvider fake;
    std::unique_ptr<LlmService> service;
    std::unique_ptr<RecordingDetailView> view;
};

TEST_F(SectionsTest, TheSummaryShowsTheMarkedShortSummaryTheWarningAndTheDetailedSummary) {
    const QUuid id = summarised();
    // The flag is set on the recording's entry before the view opens; a detail record without the
    // flag does not hide the warning.
    edit(id, [](RecordingEntity& r) { r.setSummaryOutdated(true); });
    open(id);
    ASSERT_NE(find(QStringLiteral("Kurzfassung")), nullptr);
    EXPECT_NE(find(QStringLiteral("Die Zusammenfassung ist möglicherweise veraltet, weil sich die Audiospuren geändert haben. "
                                  "Erstelle sie neu, um die verbleibenden Spuren einzubeziehen.")),
              nullptr);
    EXPECT_EQ(find(QStringLiteral("Noch keine Zusammenfassung")), nullptr);
    // The blanks around the query stay in the state as typed, and trimming happens in the search.
    // The mark therefore still covers "Über", four characters from 0, and leaves the later "über"
    // alone.
    QTest::keyClicks(searchField(QStringLiteral("In Zusammenfassung suchen")), QStringLiteral("  uber "));
    EXPECT_EQ(view->state().state().summarySearchText, QStringLiteral("  uber "));
    EXPECT_EQ(sections().summary()->shortSummaryMarkRange(), (platform::text::TextRange{0, 4}));
    // The table of contents names both headings; the document holds every block once.
    EXPECT_NE(ui_testing::findAccessible(QStringLiteral("Überblick"), QAccessible::Button), nullptr);
    EXPECT_NE(ui_testing::findAccessible(QStringLiteral("Nächste Schritte"), QAccessible::Button), nullptr);
    EXPECT_TRUE(summaryView().textView()->toPlainText().contains(QStringLiteral("Das Team bespricht den Umzug ins neue Büro.")));
    // The number of an ordered item is part of the document's text, followed by two blanks.
    // Searching the view's plain text for an item needs to allow for that.
    EXPECT_TRUE(summaryView().textView()->toPlainText().contains(QStringLiteral("2.  Umzug planen")));
    shot(*view, QStringLiteral("detail-view-summary"));
}

// The section's search covers both summary texts, every block of the detailed one (paragraphs,
// headings, both kinds of list), and says "Keine Treffer" when neither holds the text.
TEST_F(SectionsTest, TheSummarySearchMarksEveryBlockOfBothTextsOrSaysThereAreNoHits) {
    const QUuid id = summarised();
    edit(id, [](RecordingEntity& r) { r.setDetailedSummary(kDetailed + QStringLiteral("\nAnna schickt das Protokoll.\n")); });
    open(id);
    struct Row {
        const char* query;
        bool shortMarked;
        QStringList blocks;  // the detailed summary's blocks that hold it, as the view shows them
        bool noHits;
    };
    // "Umzug" lies in three blocks and in the short summary; "über das" crosses a word boundary
    // that exists in the short one alone. The last row shows that a query of blanks is no search
    // at all: no mark, no matches and no "Keine Treffer".
    const Row rows[] = {
        {"Protokoll", false, {QStringLiteral("Anna schickt das Protokoll.")}, false},  // only in the detailed summary
        {"protokoll ", false, {QStringLiteral("Anna schickt das Protokoll.")}, false},
        {"Umzug", true, {QStringLiteral("Das Team bespricht den **Umzug** ins neue Büro."), QStringLiteral("Erster Punkt zum Umzug\nZweiter Punkt mit dem *Vertrag*"),
                          QStringLiteral("Angebote einholen\nUmzug planen")}, false},
        {"nachste schritte", false, {QStringLiteral("Nächste Schritte")}, false},  // a heading
        {"büro", true, {QStringLiteral("Das Team bespricht den **Umzug** ins neue Büro.")}, false},
        {"über das", true, {}, false},  // only in the short summary
        {"Kalender", false, {}, true},
        {"   ", false, {}, false},
    };
    auto* field = searchField(QStringLiteral("In Zusammenfassung suchen"));
    ASSERT_NE(field, nullptr);
    // Parsed from the same string that was stored, so the block ids here are those of the view and
    // a match can be traced back to its block's text.
    const auto document = llm::MarkdownDocument::parse(kDetailed + QStringLiteral("\nAnna schickt das Protokoll.\n"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        field->setText(QString::fromUtf8(row.query));
        settle();
        EXPECT_EQ(sections().summary()->shortSummaryMarkRange().has_value(), row.shortMarked);
        // A block may hold several matches, but the row lists it once, so repeated texts are
        // skipped. The order stays that of the document.
        QStringList blocks;
        for (const auto& match : summaryView().matches())
            for (const auto& block : document.blocks)
                if (block.id == match.blockID && !blocks.contains(ui::detail::searchableText(block))) blocks << ui::detail::searchableText(block);
        EXPECT_EQ(blocks, row.blocks);
        EXPECT_EQ(find(QStringLiteral("Keine Treffer")) != nullptr, row.noHits);
    }
}

// A recording whose processing failed: its summary and transcript say so with the stored reason
// and point to "Neue Version erstellen" instead of telling the person to wait.
TEST_F(SectionsTest, AFailedRecordingsSectionsSayWhyAndWhereToStartAgain) {
    const QUuid id = add({.status = QStringLiteral("failed")});
    edit(id, [](RecordingEntity& r) { r.setErrorMessage(QStringLiteral("Das Sprachmodell ist nicht installiert.")); });
    open(id);
    for (const QString& shown : {QStringLiteral("Zusammenfassung"), QStringLiteral("Transkript")}) {
        SCOPED_TRACE(shown.toStdString());
        view->state().selectSection(shown);
        settle();
        auto* note = find(QStringLiteral("Verarbeitung fehlgeschlagen"));
        ASSERT_NE(note, nullptr);
        // The description begins with the stored error message and goes on with the advice, so the
        // two are checked separately. The usual empty-state notes must be absent, or the person
        // would read two different things.
        EXPECT_TRUE(note->accessibleDescription().startsWith(QStringLiteral("Das Sprachmodell ist nicht installiert."))) << note->accessibleDescription().toStdString();
        EXPECT_TRUE(note->accessibleDescription().contains(QStringLiteral("„Neue Version erstellen“")));
        EXPECT_EQ(find(QStringLiteral("Noch keine Zusammenfassung")), nullptr);
        EXPECT_EQ(find(QStringLiteral("Kein Transkript")), nullptr);
    }
    // Made anew and done: the usual words again.
    edit(id, [](RecordingEntity& r) { r.setStatus(QStringLiteral("completed")); });
    // The edit went straight to the store. Raising the revision tells the open view that its
    // loaded detail is out of date, before the section is shown again.
    view->state().raiseDetailRevision();
    view->state().selectSection(QStringLiteral("Zusammenfassung"));
    settle();
    EXPECT_NE(find(QStringLiteral("Noch keine Zusammenfassung")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Verarbeitung fehlgeschlagen")), nullptr);
}

TEST_F(SectionsTest, AContentsEntryLeadsToItsHeadingByClickAndByItsPressAction) {
    open(summarised());
    auto* list = find<ui::detail::ContentsList>(QStringLiteral("Inhaltsverzeichnis"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries().size(), 2);
    // The signal carries the vertical position to scroll to. The embedded summary does not scroll
    // itself but asks for it, so the test compares the requested positions instead of a scroll
    // bar.
    QSignalSpy scrolled(&summaryView(), &ui::detail::MarkdownSummaryView::scrollRequested);

    // Each entry is a button with the heading's name whose press action scrolls to it.
    QAccessibleInterface* next = ui_testing::findAccessible(QStringLiteral("Nächste Schritte"), QAccessible::Button);
    // The entries are drawn by one widget and have no widgets of their own, so assistive
    // technology reaches them through accessible children. Index 1 in the parent matches the
    // entry's place in the list.
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next->actionInterface(), nullptr);
    EXPECT_EQ(next->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    EXPECT_EQ(next->parent()->indexOfChild(next), 1);
    next->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(scrolled.size(), 1);
    // takeFirst empties the spy again, so each size check below counts just the request made by
    // the step before it.
    const int toNext = scrolled.takeFirst().at(0).toInt();

    // A click on the first entry goes to the first heading, above the second.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->entryRect(0).center());
    ASSERT_EQ(scrolled.size(), 1);
    EXPECT_LT(scrolled.takeFirst().at(0).toInt(), toNext);
    // A press that leaves the entry before its release is no click; beside the entries nothing.
    QTest::mousePress(list, Qt::LeftButton, {}, list->entryRect(0).center());
    QTest::mouseRelease(list, Qt::LeftButton, {}, list->entryRect(1).center());
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(list->entryRect(0).right() + 40, list->entryRect(0).center().y()));
    EXPECT_EQ(scrolled.size(), 0);

    // From the keyboard: the entry below, then Return.
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(scrolled.size(), 1);
    EXPECT_EQ(scrolled.takeFirst().at(0).toInt(), toNext);

    // A new summary replaces the entries and what assistive technology is told about them.
    summaryView().setMarkdown(QStringLiteral("# Nur eins\n\nText.\n"));
    EXPECT_EQ(ui_testing::findAccessible(QStringLiteral("Nächste Schritte"), QAccessible::Button), nullptr);
    EXPECT_NE(ui_testing::findAccessible(QStringLiteral("Nur eins"), QAccessible::Button), nullptr);
}

TEST_F(SectionsTest, EmptyAndShortOnlySummaries) {
    const QUuid none = add({});
    open(none);
    EXPECT_NE(find(QStringLiteral("Noch keine Zusammenfassung")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Kurzfassung")), nullptr);
    // Three blanks are present in the sense of isPresent, so the heading of the short summary
    // appears and the empty note does not. The detailed view stays hidden because there is no
    // detailed summary.
    const QUuid blanks = add({.summary = QStringLiteral("   ")});
    open(blanks);
    EXPECT_NE(find(QStringLiteral("Kurzfassung")), nullptr) << "a short summary of blanks is present";
    EXPECT_EQ(find(QStringLiteral("Noch keine Zusammenfassung")), nullptr);
    EXPECT_FALSE(summaryView().isVisible());
}

TEST_F(DetailTest, SummaryPassagesKeepTheirOwnMeaningWhenParsedTogether) {
    // A link definition in one passage is not seen by another (each passage is its own Markdown),
    // and a fence left open in one list item does not swallow the passages after it.
    const auto plain = [](const ui::detail::MarkdownSummaryView& v, const QString& block, int item = -1) {
        const auto p = v.passage(block, item);
        return p ? p->plainText : QStringLiteral("<none>");
    };
    ui::detail::MarkdownSummaryView linked({}, {});
    // Parsed as one document, "[Plan][a]" would become a link and the definition would vanish.
    // Passage by passage the reference has no definition, so it stays as written, and the
    // definition alone, which would render as nothing, shows its source.
    linked.setMarkdown(QStringLiteral("Siehe [Plan][a] und **fett**.\n\n[a]: https://example.com\n\nEin *kursiver* Satz."));
    EXPECT_EQ(plain(linked, QStringLiteral("block-0")), QStringLiteral("Siehe [Plan][a] und fett."));
    EXPECT_EQ(plain(linked, QStringLiteral("block-1")), QStringLiteral("[a]: https://example.com")) << "verbatim";
    EXPECT_EQ(plain(linked, QStringLiteral("block-2")), QStringLiteral("Ein kursiver Satz."));

    ui::detail::MarkdownSummaryView fenced({}, {});
    // The second item opens a code fence that it does not close. In a common parse the fence would
    // take in the third item and its asterisks; here the third still loses its markers and the
    // fenced one is shown verbatim.
    fenced.setMarkdown(QStringLiteral("# Titel mit *Stil*\n\n- Erster *Punkt*\n- ```offen\n- Danach *kursiv*\n\nSchluss mit `Code`."));
    EXPECT_EQ(plain(fenced, QStringLiteral("block-1"), 0), QStringLiteral("Erster Punkt"));
    EXPECT_EQ(plain(fenced, QStringLiteral("block-1"), 1), QStringLiteral("```offen")) << "verbatim";
    EXPECT_EQ(plain(fenced, QStringLiteral("block-1"), 2), QStringLiteral("Danach kursiv"));
    EXPECT_EQ(plain(fenced, QStringLiteral("block-2")), QStringLiteral("Schluss mit Code."));
    EXPECT_TRUE(fenced.textView()->toPlainText().startsWith(QStringLiteral("Titel mit Stil"))) << fenced.textView()->toPlainText().toStdString();

    // The full-screen search over a text replaced while a search stands: the new text's matches.
    ui::detail::SummaryViewOptions options;
    options.fullscreen = true;
    ui::detail::MarkdownSummaryView full(options, {});
    full.setMarkdown(QStringLiteral("Der Umzug."));
    // The query outlives the text. After the change below the first paragraph has no match and the
    // second has two, numbered 0 and 1 within block-1, and the first of them becomes active:
    // "Treffer 1 von 2".
    full.setSearchText(QStringLiteral("umzug"));
    ASSERT_EQ(full.matches().size(), 1);
    full.setMarkdown(QStringLiteral("Nichts hier.\n\nÜber den UMZUG und den Umzug."));
    ASSERT_EQ(full.matches().size(), 2);
    EXPECT_EQ(full.matches()[1].blockID, QStringLiteral("block-1"));
    EXPECT_EQ(full.matches()[1].occurrence, 1);
    EXPECT_EQ(full.statusText(), QStringLiteral("Treffer 1 von 2"));
}

TEST(SearchTargets, AreEqualByKindAndFieldsAndHashAlike) {
    using ui::detail::TextSearchMetadataTarget;
    using ui::detail::TextSearchTarget;
    const QUuid one = QUuid::createUuid(), two = QUuid::createUuid();
    struct Row {
        TextSearchTarget a, b;
        bool equal;
    };
    // The unequal pairs are chosen to differ in one thing each: the occurrence, the kind with like
    // field values ("m" and 0), the order of two strings, or the kind with the same id. A
    // comparison that skipped the kind or joined the fields would fail here.
    const Row rows[] = {
        {TextSearchTarget::detailedSummary(QStringLiteral("block-1"), 0), TextSearchTarget::detailedSummary(QStringLiteral("block-1"), 0), true},
        {TextSearchTarget::detailedSummary(QStringLiteral("block-1"), 0), TextSearchTarget::detailedSummary(QStringLiteral("block-1"), 1), false},
        {TextSearchTarget::detailedSummary(QStringLiteral("m"), 0), TextSearchTarget::transcript(QStringLiteral("m"), QStringLiteral("0")), false},
        {TextSearchTarget::shortSummary(), TextSearchTarget::shortSummary(), true},
        {TextSearchTarget::shortSummary(), TextSearchTarget::metadata(TextSearchMetadataTarget::title), false},
        {TextSearchTarget::metadata(TextSearchMetadataTarget::title), TextSearchTarget::metadata(TextSearchMetadataTarget::tag), false},
        {TextSearchTarget::transcript(QStringLiteral("a"), QStringLiteral("b")), TextSearchTarget::transcript(QStringLiteral("b"), QStringLiteral("a")), false},
        {TextSearchTarget::chat(one), TextSearchTarget::chat(one), true},
        {TextSearchTarget::chat(one), TextSearchTarget::task(one), false},
        {TextSearchTarget::task(one), TextSearchTarget::task(two), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.a == row.b, row.equal) << int(&row - rows);
        if (row.equal) {
            // Equal targets must hash alike under the same seed, or a QSet would keep both.
            // Nothing is demanded of unequal ones, since their hashes may coincide.
            EXPECT_EQ(qHash(row.a, 7), qHash(row.b, 7)) << int(&row - rows);
        }
    }
    QSet<TextSearchTarget> set;
    for (const Row& row : rows) set << row.a << row.b;
    // The ten rows insert twenty targets. Repeats such as the short summary and the chat of the
    // first id fall together, which leaves twelve.
    EXPECT_EQ(set.size(), 12) << "the distinct targets of the table";
}

TEST_F(DetailTest, AnInitialSearchTargetPicksTheActiveMatchOfTheFullScreenSummary) {
    using ui::detail::TextSearchTarget;
    // The matches are numbered through the whole text: one in block-0 is index 0, two in block-1
    // are 1 and 2. Block-2 has none.
    const QString markdown = QStringLiteral("Umzug eins.\n\nUmzug zwei und noch ein Umzug.\n\nKein Treffer.");
    struct Row {
        std::optional<TextSearchTarget> target;
        int active;
    };
    // Block-1 with occurrence 1 is index 2. An occurrence that does not exist, a block without
    // matches, a target outside the detailed summary and no target at all fall back to the first
    // match.
    const Row rows[] = {{TextSearchTarget::detailedSummary(QStringLiteral("block-1"), 1), 2},
                        {TextSearchTarget::detailedSummary(QStringLiteral("block-1"), 5), 0},
                        {TextSearchTarget::detailedSummary(QStringLiteral("block-2"), 0), 0},
                        {TextSearchTarget::shortSummary(), 0},
                        {std::nullopt, 0}};
    for (const Row& row : rows) {
        ui::detail::SummaryViewOptions options;
        options.fullscreen = true;
        options.initialSearchQuery = QStringLiteral("umzug");
        // Query and target go in through the options, before there is text. They are resolved when
        // setMarkdown brings the matches.
        options.initialSearchTarget = row.target;
        ui::detail::MarkdownSummaryView view(options, {});
        view.setMarkdown(markdown);
        ASSERT_EQ(view.matches().size(), 3);
        EXPECT_EQ(view.activeMatchIndex(), row.active) << int(&row - rows);
        // Typing afterwards starts again at the first match.
        view.setSearchText(QStringLiteral("umzug"));
        EXPECT_EQ(view.activeMatchIndex(), 0);
    }
}

TEST_F(DetailTest, TheFullScreenSummaryKeepsItsSizeAndScrollsItsContentsWithTheText) {
    // A summary of a hundred headings: its table of contents is taller than the view.
    QString markdown;
    for (int i = 1; i <= 100; ++i) markdown += QStringLiteral("## Abschnitt %1\nDer Text von Abschnitt %1.\n\n").arg(i);
    ui::detail::SummaryViewOptions options;
    options.fullscreen = true;
    ui::detail::MarkdownSummaryView view(options, {});
    // Sized before the Markdown is set and shown, so the check below proves that a long table of
    // contents does not raise the minimum size of the view.
    view.resize(700, 500);
    view.setMarkdown(markdown);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.size(), QSize(700, 500)) << "the contents do not push the view past the size it is given";
    auto* text = view.textView();
    auto* list = view.findChild<ui::detail::ContentsList*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries().size(), 100);
    EXPECT_EQ(text->verticalScrollBar()->value(), 0) << "the summary opens at its top, the contents first";
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(text->viewport()->isAncestorOf(list)) << "the contents scroll with the text";

    // The first heading stands below the whole table of contents.
    QTextDocument* doc = text->document();
    // Top edge of a block in document coordinates, found by the id's first character position. It
    // captures `doc` by reference, so it follows when the variable is set anew at the end of the
    // test.
    const auto headingTop = [&](const QString& id) {
        return doc->documentLayout()->blockBoundingRect(doc->findBlock(view.blockRange(id)->first)).top();
    };
    // The list's lower edge in the viewport equals the document position here because the text is
    // still at scroll value 0.
    EXPECT_GE(headingTop(QStringLiteral("heading-0")), list->mapTo(text->viewport(), QPoint(0, list->height())).y());

    // The 60th entry brings its heading to the top; the contents move with the text.
    QSignalSpy scrolled(text->verticalScrollBar(), &QScrollBar::valueChanged);
    // Entries count from 0, so 59 is the 60th and belongs to heading-59. Activating scrolls the
    // text itself, since the full-screen view has its own scroll bar.
    list->activate(59);
    ASSERT_FALSE(scrolled.isEmpty());
    const int value = text->verticalScrollBar()->value();
    // The heading's top may be fractional while the scroll bar holds whole pixels, so one pixel of
    // difference is allowed.
    EXPECT_NEAR(headingTop(QStringLiteral("heading-59")), value, 1);
    // The contents sit on a parent widget that is moved up by the scroll value. That keeps them in
    // place above the text as if they were part of it.
    EXPECT_EQ(list->parentWidget()->y(), -value);
    // From the keyboard the entry it is on stays in view: the list takes the focus at its 60th
    // entry, out of view up there, and the text scrolls back to it; Up moves on with it.
    text->verticalScrollBar()->setValue(text->verticalScrollBar()->maximum());
    const auto entryTop = [&](int i) { return list->mapTo(text->viewport(), list->entryRect(i).topLeft()).y(); };
    ASSERT_LT(entryTop(59), 0);
    list->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(list->currentIndex(), 59);
    EXPECT_GE(entryTop(59), 0);
    EXPECT_LE(entryTop(59) + list->entryRect(59).height(), text->viewport()->height());
    // 40 steps up from 59 end at 19. The entry must still be visible, and contents and text must
    // have kept moving together.
    for (int i = 0; i < 40; ++i) QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentIndex(), 19);
    EXPECT_GE(entryTop(19), 0);
    EXPECT_EQ(list->parentWidget()->y(), -text->verticalScrollBar()->value());
    // A right click on the contents is no passage's.
    EXPECT_FALSE(view.passageAt(list->mapTo(text->viewport(), list->entryRect(59).center())).has_value());

    // A summary without headings gives the text the whole height again.
    view.setMarkdown(QStringLiteral("Nur ein Absatz."));
    EXPECT_FALSE(list->isVisible());
    // The document is fetched again after the new Markdown. With no headings the single block
    // starts at 0, so no room is left over where the contents stood.
    doc = text->document();
    EXPECT_EQ(headingTop(QStringLiteral("block-0")), 0);
}

TEST_F(SectionsTest, PassagesAreResolvedFromTheOneDocument) {
    open(summarised());
    auto& v = summaryView();
    // block-0 heading, block-1 paragraph, block-2 list, heading-1 as block-3, block-4 list.
    const auto item = v.passage(QStringLiteral("block-2"), 1);
    ASSERT_TRUE(item.has_value());
    // The two texts serve different uses: plainText is what is read, without markers, while
    // rawText keeps them and is what stored sources are compared with.
    EXPECT_EQ(item->plainText, QStringLiteral("Zweiter Punkt mit dem Vertrag"));
    EXPECT_EQ(item->rawText, QStringLiteral("Zweiter Punkt mit dem *Vertrag*"));
    EXPECT_EQ(v.passage(QStringLiteral("block-1"))->plainText, QStringLiteral("Das Team bespricht den Umzug ins neue Büro."));
    EXPECT_FALSE(v.passage(QStringLiteral("heading-0")).has_value()) << "headings have no menu";

    // A click inside the second item finds it; the space above the next block finds nothing.
    QTextDocument* doc = v.textView()->document();
    const auto range = v.blockRange(QStringLiteral("block-2"));
    ASSERT_TRUE(range.has_value());
    // Each list item is a text block of its own in the document, so the block after the first of
    // block-2 is its second item.
    const QTextBlock second = doc->findBlock(range->first).next();
    const QRectF secondRect = doc->documentLayout()->blockBoundingRect(second);
    // passageAt takes viewport coordinates. The document's can be passed as they are while the
    // text is not scrolled; the offset of 40 gets clear of the left edge.
    const auto hit = v.passageAt(QPoint(int(secondRect.left()) + 40, int(secondRect.center().y())));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->item, 1);
    const QRectF paragraph = doc->documentLayout()->blockBoundingRect(doc->findBlock(v.blockRange(QStringLiteral("block-1"))->first));
    // A click 4 pixels above the paragraph lies in the spacing and belongs to nobody, while 2
    // pixels below its top already hits. To the right of the text the block still counts, across
    // its full width.
    EXPECT_FALSE(v.passageAt(QPoint(int(paragraph.left()) + 40, int(paragraph.top()) - 4)).has_value()) << "the gap above a block";
    ASSERT_TRUE(v.passageAt(QPoint(int(paragraph.left()) + 40, int(paragraph.top()) + 2)).has_value()) << "the top of its first line";
    EXPECT_EQ(v.passageAt(QPoint(int(paragraph.right()) - 4, int(paragraph.center().y())))->blockID, QStringLiteral("block-1"))
        << "beside the text, still in the block";
    const QRectF heading = doc->documentLayout()->blockBoundingRect(doc->findBlock(0));
    EXPECT_FALSE(v.passageAt(QPoint(int(heading.left()) + 20, int(heading.center().y()))).has_value());
}

TEST_F(SectionsTest, ARightClickOrTheMenuKeyOnAPassageOpensItsMenu) {
    const QUuid id = add({.summary = QStringLiteral("Kurz.")});
    edit(id, [](RecordingEntity& r) {
        r.setDetailedSummary(QStringLiteral("# Überblick\nEin Absatz in einer Zeile.\n\n- Erster Punkt\n- Zweiter Punkt\n\n> Ein Zitat\n"));
    });
    open(id);
    auto& v = summaryView();
    auto* text = v.textView();
    QTextDocument* doc = text->document();
    // Finds the text block that holds a piece of text. An invalid block is returned when there is
    // none, which the caller has to check before measuring it.
    const auto blockWith = [&](const QString& part) {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.text().contains(part)) return b;
        return QTextBlock();
    };
    // Opens the menu by `send`, chooses "Kopieren" in it and says what was copied; "<kein Menü>"
    // when no menu opened.
    const auto copiedBy = [&](const std::function<void()>& send) {
        QGuiApplication::clipboard()->clear();
        // Shared between this call and the timer's lambda, so the list lives as long as either
        // needs it.
        auto opened = std::make_shared<QStringList>();
        QTimer::singleShot(50, [opened] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) *opened << a->data().toString();
            for (QAction* a : menu->actions())
                if (a->data().toString() == QStringLiteral("Kopieren")) menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        send();
        // Longer than the timer's 50 ms, so it has surely run by the time the result is read, even
        // if no menu opened.
        settle(80);
        if (opened->isEmpty()) return QStringLiteral("<kein Menü>");
        EXPECT_EQ(*opened, (QStringList{QStringLiteral("Aufgabe erstellen"), QStringLiteral("Termin erstellen"), QStringLiteral("Kontext anzeigen"),
                                        QStringLiteral("Kopieren"), QStringLiteral("Teilen")}));
        return QGuiApplication::clipboard()->text();
    };
    struct Row {
        const char* block;
        const char* copied;
    };
    // The heading gives no menu. A list item is copied without its dash, but a quotation keeps its
    // "> ", because that is part of the passage's raw text.
    const Row rows[] = {{"Ein Absatz", "Ein Absatz in einer Zeile."},
                        {"Überblick", "<kein Menü>"},
                        {"Zweiter Punkt", "Zweiter Punkt"},
                        {"Ein Zitat", "> Ein Zitat"}};
    for (const Row& row : rows) {
        const QTextBlock block = blockWith(QString::fromUtf8(row.block));
        ASSERT_TRUE(block.isValid()) << row.block;
        const QRectF box = doc->documentLayout()->blockBoundingRect(block);
        // The box is in document coordinates; taking off both scroll values gives the point in the
        // viewport.
        const QPoint centre = box.center().toPoint() - QPoint(text->horizontalScrollBar()->value(), text->verticalScrollBar()->value());
        const QString copied = copiedBy([&] {
            // Mouse events go to the viewport, where Qt delivers them for a scroll area. The
            // keyboard event further down goes to the text widget itself, which has the focus.
            QContextMenuEvent event(QContextMenuEvent::Mouse, centre, text->viewport()->mapToGlobal(centre));
            QApplication::sendEvent(text->viewport(), &event);
        });
        EXPECT_EQ(copied, QString::fromUtf8(row.copied)) << "a right click at the centre of " << row.block;
    }

    // The Menu key opens the menu of the passage the text cursor is in, as the window sends it.
    const QTextBlock first = blockWith(QStringLiteral("Erster Punkt"));
    QTextCursor cursor(doc);
    // length() counts the block's separator too, so taking off 3 puts the cursor two characters
    // before the end of the text, inside the first item and not on its edge.
    cursor.setPosition(first.position() + first.length() - 3);
    text->setTextCursor(cursor);
    text->setFocus();
    const QString copied = copiedBy([&] {
        const QPoint at = text->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, text->mapToGlobal(at));
        QApplication::sendEvent(text, &event);
    });
    EXPECT_EQ(copied, QStringLiteral("Erster Punkt"));
}

TEST_F(SectionsTest, TheSourcesSheetShowsStoredOrInferredSourcesAndFollowsThem) {
    open(summarised());
    auto& v = summaryView();
    // Calls the action as the menu would, by its name. This item has stored provenance, so the
    // request must not be flagged as inferred.
    v.runPassageAction(*v.passage(QStringLiteral("block-2"), 1), QStringLiteral("Kontext anzeigen"));
    settle();
    auto* sheet = sections().sourcesSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sections().actions().state().sourcesRequest.has_value());
    EXPECT_FALSE(sections().actions().state().sourcesRequest->isInferred);
    shot(*sheet, QStringLiteral("detail-sources-sheet"));
    // The row's accessible name joins the model and the start time, from the source built in
    // summarised().
    auto* row = find<QToolButton>(QStringLiteral("whisper · 0:12"));
    ASSERT_NE(row, nullptr);
    row->click();
    settle();
    EXPECT_EQ(view->state().state().selectedTab, QStringLiteral("Transkript"));
    ASSERT_NE(view->transcript(), nullptr);
    // Choosing the source does three things that are checked together: it switches to the
    // transcript, moves the player to second 12 and ends the request, which in turn closes the
    // sheet.
    EXPECT_DOUBLE_EQ(view->transcript()->player()->currentTime(), 12.0) << "the player goes to the source's start";
    EXPECT_FALSE(sections().actions().state().sourcesRequest.has_value());
    EXPECT_EQ(sections().sourcesSheet(), nullptr) << "choosing a source closes the sheet";

    // A passage without stored sources gets inferred ones, and says so.
    view->state().selectSection(QStringLiteral("Zusammenfassung"));
    // No provenance is stored for this paragraph, so sources are worked out by comparing it with
    // the transcript. The sheet has to say that they are a guess.
    v.runPassageAction(*v.passage(QStringLiteral("block-1")), QStringLiteral("Kontext anzeigen"));
    settle();
    ASSERT_TRUE(sections().actions().state().sourcesRequest.has_value());
    EXPECT_TRUE(sections().actions().state().sourcesRequest->isInferred);
    ASSERT_NE(sections().sourcesSheet(), nullptr);
    {
        const QStringList texts = shownTexts(sections().sourcesSheet());
        EXPECT_TRUE(texts.contains(QStringLiteral("Zusammenfassungstext")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Quellen")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Mögliche Quellen – bei älteren Zusammenfassungen nach Textähnlichkeit ermittelt, "
                                                  "nicht als exakter Beleg bestätigt.")));
    }
    // A transcript source without a start and a document that does not exist do nothing.
    SummarySourceReference noStart{QStringLiteral("transcript")};
    sections().actions().openSourceReference(noStart);
    EXPECT_EQ(view->state().state().selectedTab, QStringLiteral("Zusammenfassung"));
    int opened = 0;
    // Replaces the opening of links by a counter, so nothing leaves the test and a call would be
    // seen. The lambda reports success.
    sections().actions().openUrl = [&](const QUrl&) { return ++opened, true; };
    SummarySourceReference gone{QStringLiteral("document")};
    // An id that belongs to no stored document must end before openUrl is reached.
    gone.documentID = QUuid::createUuid();
    sections().actions().openSourceReference(gone);
    EXPECT_EQ(opened, 0);
}

TEST_F(SectionsTest, ATaskIsCreatedFromAPassageEditedAndItsDateRemoved) {
    const QUuid id = summarised();
    open(id);
    // The reply must be in place before the action starts, since the request goes out at once. It
    // carries no date, which is why the editor asks to check the times.
    answer(QStringLiteral(R"({"title":"Vertrag prüfen","needsReview":true,"evidence":"den Vertrag","sourceModel":"whisper","sourceStartSeconds":12})"));
    auto& v = summaryView();
    const auto passage = *v.passage(QStringLiteral("block-2"), 1);
    v.runPassageAction(passage, QStringLiteral("Termin erstellen"));
    v.runPassageAction(passage, QStringLiteral("Aufgabe erstellen"));  // ignored: one at a time
    // The flag is set as soon as the action starts and blocks the second one. The single request
    // counted below confirms it, and the editor's title shows that the first action, the
    // appointment, went through.
    EXPECT_TRUE(sections().actions().state().isGeneratingSummaryAction);
    ASSERT_TRUE(waitFor([&] { return sections().actionEditor() != nullptr; }));
    EXPECT_EQ(fake.requestsTo("/v1/chat/completions").size(), 1);
    EXPECT_FALSE(sections().actions().state().isGeneratingSummaryAction);
    // When the suggestion has arrived the view moves to the tab "Versionen" and opens the editor
    // over it.
    EXPECT_EQ(view->state().state().selectedTab, QStringLiteral("Versionen"));
    auto* editor = sections().actionEditor();
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("Termin"));
    EXPECT_NE(find(QStringLiteral("Zeitangaben bitte prüfen")), nullptr);
    shot(*editor, QStringLiteral("detail-action-editor"));
    // Set a start, apply.
    auto* title = find<QLineEdit>(QStringLiteral("Titel"));
    // Clearing the title disables the button, and the typed title with blanks around it is allowed
    // but stored trimmed.
    title->clear();
    EXPECT_FALSE(editor->applyButton()->isEnabled()) << "a blank title cannot be applied";
    QTest::keyClicks(title, QStringLiteral(" Vertrag unterschreiben "));
    // Without this switch no start would be stored. With it the item gets its date, and
    // needsReview, which the reply had set, is cleared.
    find<QCheckBox>(QStringLiteral("Termin festlegen"))->setChecked(true);
    editor->applyButton()->click();
    settle();
    // Reads the item from the store on each call rather than from the view, so the checks see what
    // was really saved. It takes the first item, the sole one of this recording.
    const auto stored = [&] { return LibraryStore::decodeActionItemsJSON(*store->recording(id)->actionItemsJSON())->first(); };
    EXPECT_EQ(stored().title, QStringLiteral("Vertrag unterschreiben"));
    ASSERT_TRUE(stored().startAt.has_value());
    EXPECT_FALSE(stored().needsReview);

    // The tasks section lists it; "Bearbeiten" opens the editor, and switching the date off
    // removes the stored date.
    view->state().selectSection(QStringLiteral("Aufgaben"));
    settle();
    auto* editButton = find<QPushButton>(QStringLiteral("Bearbeiten: Vertrag unterschreiben"));
    ASSERT_NE(editButton, nullptr);
    editButton->click();
    settle();
    ASSERT_NE(sections().actionEditor(), nullptr);
    find<QCheckBox>(QStringLiteral("Termin festlegen"))->setChecked(false);
    sections().actionEditor()->applyButton()->click();
    settle();
    // Switching off must clear the stored value. Saving by overwriting just the fields that are
    // set would leave the old date behind.
    EXPECT_FALSE(stored().startAt.has_value()) << "the date is gone from the store";
    EXPECT_FALSE(stored().endAt.has_value());
}

TEST_F(SectionsTest, ARefusedTaskSaveAndAFailedSuggestionSaySo) {
    open(summarised());
    ActionItemPayload missing;
    missing.id = QUuid::createUuid();
    missing.itemType = QStringLiteral("todo");
    missing.title = QStringLiteral("Gibt es nicht");
    // Saving replaces an item by its id. This id is not in the recording, so the call returns
    // false and leaves a message in the state instead of adding the item.
    EXPECT_FALSE(sections().actions().saveActionItem(missing));
    EXPECT_EQ(sections().actions().state().actionMessage, QStringLiteral("Die Aufgabe konnte nicht gespeichert werden."));
    settle();
    auto* box = find<QMessageBox>(QStringLiteral("Aufgaben und Termine"));
    // If the box cannot be found by its accessible name, the visible top-level message box is
    // taken.
    if (!box)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Aufgaben und Termine"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Die Aufgabe konnte nicht gespeichert werden."));
    box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->buttons().first()->click();
    settle();
    // Closing the box clears the message. Were it kept, the same message could not be told apart
    // from a new one.
    EXPECT_FALSE(sections().actions().state().actionMessage.has_value());

    // The failure this time comes from the provider. The generating flag has to go back to false
    // as well, or no further action could start, and no editor may open without a suggestion.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json("{}", 500); });
    sections().actions().generateSummaryAction(QStringLiteral("x"), QStringLiteral("todo"), std::nullopt, {});
    ASSERT_TRUE(waitFor([&] { return !sections().actions().state().isGeneratingSummaryAction; }));
    EXPECT_TRUE(sections().actions().state().actionMessage.has_value());
    EXPECT_EQ(sections().actionEditor(), nullptr);
}

TEST_F(SectionsTest, TheFullScreenSummarySearchesAndStepsThroughMatches) {
    open(summarised());
    // The sheet follows the state, so the test opens it through the state and not through a
    // button.
    view->state().setShowingSummaryFullscreen(true);
    settle();
    auto* sheet = sections().summary()->fullscreenSheet();
    ASSERT_NE(sheet, nullptr);
    auto* full = sheet->findChild<ui::detail::MarkdownSummaryView*>();
    ASSERT_NE(full, nullptr);
    QTest::keyClicks(full->findChild<ui::kit::SearchField*>()->lineEdit(), QStringLiteral("umzug"));
    // One match in the paragraph and one in each list of kDetailed. The status counts from 1.
    ASSERT_EQ(full->matches().size(), 3);
    EXPECT_EQ(full->statusText(), QStringLiteral("Treffer 1 von 3"));
    QToolButton* next = nullptr;
    for (auto* b : full->findChildren<QToolButton*>())
        if (b->accessibleName() == QStringLiteral("Nächster Treffer")) next = b;
    ASSERT_NE(next, nullptr);
    // From the first match: one step to the second, one to the third, and the last wraps to the
    // first. Going back from there wraps the other way, to index 2.
    next->click();
    EXPECT_EQ(full->statusText(), QStringLiteral("Treffer 2 von 3"));
    next->click();
    next->click();
    EXPECT_EQ(full->activeMatchIndex(), 0) << "next on the last goes to the first";
    full->previousMatch();
    EXPECT_EQ(full->activeMatchIndex(), 2);
    // Shortens the query to "umzu", which still has three matches. The index was 2 before, so 0
    // shows that a changed query starts over.
    QTest::keyClick(full->findChild<ui::kit::SearchField*>()->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(full->activeMatchIndex(), 0) << "typing makes the first match active again";
    shot(*sheet, QStringLiteral("detail-summary-fullscreen"));
    QTest::keyClicks(full->findChild<ui::kit::SearchField*>()->lineEdit(), QStringLiteral("xyz"));
    EXPECT_EQ(full->statusText(), QStringLiteral("Keine Treffer"));
    // "Fertig" closes the sheet and must also take back the flag in the state, or the sheet could
    // not be opened again by setting it.
    for (auto* b : sheet->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Fertig")) b->click();
    settle();
    EXPECT_FALSE(view->state().state().isShowingSummaryFullscreen);
}

TEST_F(SectionsTest, TheSharedSummaryFileIsPrivateNeverFollowsALinkAndGoesAway) {
    open(summarised());
    // A link planted at the name a fixed scheme would use in the private folder stays untouched.
    const QString target = folder.file(QStringLiteral("fremd.txt"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("fremd");
    }
    QDir().mkpath(platform::paths::privateTempFolder());
    // The link has the very name the shared file will get today, in the folder where it is
    // written. Writing to that path directly would go through the link and overwrite the target.
    const QString planted = QDir(platform::paths::privateTempFolder()).filePath(ui::detail::summaryShareFileName(QDateTime::currentDateTimeUtc()));
    // A link left by an earlier run is removed first, because QFile::link fails when the name is
    // taken.
    QFile::remove(planted);
    ASSERT_TRUE(QFile::link(target, planted));

    // The returned path must lie under the private folder and end in the dated name, with the
    // Markdown written unchanged. The target is then read to see that it still says "fremd".
    const QString first = summaryView().writeShareFile();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(first.startsWith(platform::paths::privateTempFolder() + QLatin1Char('/')));
    EXPECT_EQ(QFileInfo(first).fileName(), ui::detail::summaryShareFileName(QDateTime::currentDateTimeUtc()));
    QFile written(first);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), kDetailed);
    QFile foreign(target);
    ASSERT_TRUE(foreign.open(QIODevice::ReadOnly));
    EXPECT_EQ(foreign.readAll(), QByteArray("fremd"));

    // One shared file exists at a time: writing the next removes the one before, and destroying
    // the view removes the last.
    const QString second = summaryView().writeShareFile();
    EXPECT_FALSE(QFile::exists(first)) << "the earlier file is removed";
    EXPECT_TRUE(QFile::exists(second));
    view.reset();
    EXPECT_FALSE(QFile::exists(second)) << "the file goes with the view";
    // Removes the link itself; the file it points to is left to the folder of the fixture.
    QFile::remove(planted);
}

TEST_F(SectionsTest, VersionsAreListedShownSearchedAndRestored) {
    const QUuid id = summarised();
    // Builds a version whose texts carry its number, so a page can be told by its words. Without
    // `snapshot` it is a bare entry, as for a version whose content was not stored. The times rise
    // with the number.
    const auto version = [](qint64 number, bool current, const QString& type, bool snapshot) {
        VersionPayload v;
        v.id = QUuid::createUuid();
        v.versionNumber = number;
        v.versionType = type;
        v.createdAt = at(number * 60);
        v.isCurrent = current;
        if (snapshot) {
            VersionSnapshotPayload s;
            s.summary.shortSummary = QStringLiteral("Kurz %1").arg(number);
            s.summary.detailedSummary = QStringLiteral("# Stand %1\nText der Version %1").arg(number);
            VersionTranscriptPayload t;
            t.plainText = QStringLiteral("Transkript %1").arg(number);
            s.transcripts.insert(QStringLiteral("whisper"), t);
            ProcessingLogEntry e;
            e.id = QUuid::createUuid();
            e.timestamp = at(number * 60);
            e.phase = QStringLiteral("transcription");
            e.message = QStringLiteral("fertig");
            e.severity = QStringLiteral("error");
            s.processingLog = QList<ProcessingLogEntry>{e};
            // The snapshot names a primary model but stores no runs. The page must then show that
            // model as a row rather than say that no models are stored.
            s.primaryTranscriptionModel = QStringLiteral("whisper");
            v.snapshot = s;
        }
        return v;
    };
    const QList<VersionPayload> list{version(1, false, QStringLiteral("transcription"), false), version(2, false, QStringLiteral("summary"), true),
                                     version(3, true, QStringLiteral("summary"), true)};
    // storeVersions works on the entity, and edit() saves it afterwards. The ASSERT inside leaves
    // just the lambda.
    edit(id, [&](RecordingEntity& r) { ASSERT_TRUE(store->storeVersions(r, list).ok()); });
    open(id);
    view->state().selectSection(QStringLiteral("Versionen"));
    settle();
    // Nothing was chosen yet, so the version marked as current is selected on entering the
    // section.
    EXPECT_EQ(view->state().state().selectedVersionID, list[2].id) << "the current version is selected";
    ASSERT_NE(find(QStringLiteral("Versionsinhalt")), nullptr);
    EXPECT_NE(find(QStringLiteral("Kurz 3")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Keine Transkriptionsmodelle gespeichert.")), nullptr) << "no runs but a primary model: its row";
    EXPECT_NE(find(QStringLiteral("whisper")), nullptr);
    EXPECT_NE(find(QStringLiteral("xmark.circle.fill")), nullptr) << "the log entry's severity";
    // The count stands in the title of a group box, so the visible boxes are gone through for it.
    bool counted = false;
    for (auto* box : view->findChildren<QGroupBox*>())
        if (box->title() == QStringLiteral("Versionen · 3") && box->isVisible()) counted = true;
    EXPECT_TRUE(counted);
    // The sizes are measured in the background. The total is compared after that has ended, with
    // the same breakdown computed here directly.
    ASSERT_TRUE(waitFor([&] { return !view->state().state().isLoadingVersionStorage; }));
    settle();
    EXPECT_NE(find(QStringLiteral("Gesamt: ") + ui::detail::dataSizeText(library::storageBreakdown(*store, id)->totalBytes)), nullptr);
    shot(*view, QStringLiteral("detail-versions"));

    // A version without stored content.
    find<QPushButton>(QStringLiteral("Version 1 auswählen"))->click();
    settle();
    EXPECT_NE(find(QStringLiteral("Versionsdaten fehlen")), nullptr);

    // The search keeps the rows whose line matches; the count stays.
    QTest::keyClicks(searchField(QStringLiteral("Versionen durchsuchen")), QStringLiteral("SUMMARY"));
    settle();
    EXPECT_EQ(find(QStringLiteral("Version 1")), nullptr);
    EXPECT_NE(find(QStringLiteral("Version 2")), nullptr);
    EXPECT_EQ(find<QToolButton>(QStringLiteral("Aktionen für Version 3")), nullptr) << "the current version has no menu";

    // Each confirmation names what it does, and "Abbrechen" leaves the version as it is.
    auto* menuButton = find<QToolButton>(QStringLiteral("Aktionen für Version 2"));
    ASSERT_NE(menuButton, nullptr);
    // Confirmations are top-level windows, not children of the view, so they are sought among the
    // application's windows. Null means that none is open.
    const auto shownConfirmation = [] {
        QMessageBox* confirm = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) confirm = b;
        return confirm;
    };
    const auto buttonTexts = [](QMessageBox* box) {
        QStringList texts;
        for (QAbstractButton* b : box->buttons()) texts << b->text();
        return texts;
    };
    // Triggered without opening the menu. Deleting is the last entry and restoring the first, so a
    // new entry at either end would change what these lines do.
    menuButton->menu()->actions().last()->trigger();  // "Version löschen"
    settle();
    QMessageBox* confirm = shownConfirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Version löschen?"));
    EXPECT_EQ(confirm->informativeText(), QStringLiteral("Die gespeicherte Version und ihre Inhalte werden dauerhaft gelöscht."));
    EXPECT_TRUE(buttonTexts(confirm).contains(QStringLiteral("Löschen")));
    for (QAbstractButton* b : confirm->buttons())
        if (b->text() == QStringLiteral("Abbrechen")) b->click();
    settle();
    // Cancelling must also clear the candidate in the state; the store still holding three
    // versions shows that nothing was deleted.
    EXPECT_FALSE(view->state().state().versionDeleteCandidate.has_value());
    EXPECT_EQ(store->versionsWithSnapshots(id).size(), 3) << "cancelled: nothing deleted";

    // Restore version 2 through its menu and the confirmation.
    menuButton = find<QToolButton>(QStringLiteral("Aktionen für Version 2"));
    ASSERT_NE(menuButton, nullptr);
    menuButton->menu()->actions().first()->trigger();
    settle();
    confirm = shownConfirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Version wiederherstellen?"));
    EXPECT_EQ(confirm->informativeText(), QStringLiteral("Die gespeicherte Transkription und Zusammenfassung werden als aktueller Stand "
                                                         "übernommen. Die Versionshistorie bleibt erhalten."));
    for (QAbstractButton* b : confirm->buttons())
        if (b->text() == QStringLiteral("Wiederherstellen")) b->click();
    settle();
    // Restoring moves the current mark onto version 2 itself, and the selection follows it. The
    // loop looks it up by id, because the order in the store is not what is tested.
    bool restored = false;
    for (const auto& v : store->versionsWithSnapshots(id))
        if (v.id == list[1].id) restored = v.isCurrent;
    EXPECT_TRUE(restored);
    EXPECT_EQ(view->state().state().selectedVersionID, list[1].id);
}

// Every text a page shows: its labels, its box titles and its buttons.
QStringList shownTexts(QWidget* page) {
    QStringList texts;
    for (auto* l : page->findChildren<QLabel*>())
        if (l->isVisibleTo(page)) texts << l->text();
    for (auto* b : page->findChildren<QGroupBox*>())
        if (b->isVisibleTo(page)) texts << b->title();
    for (auto* b : page->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(page)) texts << b->text();
    return texts;
}

TEST_F(SectionsTest, AVersionsTranscriptsAreTitledByTheirModelsNames) {
    const QUuid id = summarised();
    VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = 1;
    v.versionType = QStringLiteral("transcription");
    v.createdAt = at(60);
    v.isCurrent = true;
    VersionSnapshotPayload snapshot;
    // Three cases of naming: a model in the catalogue below, the older one with a fixed label of
    // its own, and one that nothing knows, which keeps its id.
    for (const char* model : {"whisper:large-v3", ui::detail::kLegacyParakeetModel, "eigenes:modell"}) {
        VersionTranscriptPayload t;
        t.plainText = QStringLiteral("Text von ") + QString::fromLatin1(model);
        snapshot.transcripts.insert(QString::fromLatin1(model), t);
    }
    v.snapshot = snapshot;
    edit(id, [&](RecordingEntity& r) { ASSERT_TRUE(store->storeVersions(r, {v}).ok()); });
    ui::RuntimeLink runtime;
    ui::TranscriptionModelsState models;
    // The catalogue reaches the view through the runtime link and maps the id to its display name.
    models.catalogue = {records::TranscriptionModelOption{QStringLiteral("whisper:large-v3"), QStringLiteral("Whisper Large V3"), QStringLiteral("whisper"), {}}};
    runtime.setTranscriptionModels(models);
    open(id);
    view->setRuntime(&runtime);
    view->state().selectSection(QStringLiteral("Versionen"));
    settle();
    QWidget* page = find(QStringLiteral("Versionsinhalt"));
    ASSERT_NE(page, nullptr);
    const QStringList texts = shownTexts(page);
    // A title may stand alone or at the end of a line after " · ", so both forms count. A bare id
    // anywhere in that place would be caught by the negative check.
    const auto shows = [&](const QString& title) {
        return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t == title || t.endsWith(QStringLiteral(" · ") + title); });
    };
    EXPECT_TRUE(shows(QStringLiteral("Whisper Large V3"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shows(QStringLiteral("Parakeet V3 · älteres Transkript"))) << "the older transcript by its own label";
    EXPECT_TRUE(shows(QStringLiteral("eigenes:modell"))) << "a model nobody lists by its id";
    EXPECT_FALSE(shows(QStringLiteral("whisper:large-v3"))) << "no raw id where the catalogue has a name";
    // The view holds a pointer to `runtime`, a local of this test, while the view itself belongs
    // to the fixture and would live longer. It must go first.
    view.reset();
}

TEST_F(SectionsTest, AVersionShowsItsContextSummariesTranscriptsAndLogAsStored) {
    const QUuid id = summarised();
    VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = 3;
    v.versionType = QStringLiteral("summary");
    v.createdAt = at(60);
    v.isCurrent = true;
    VersionSnapshotPayload snapshot;
    const auto segment = [](double start, const char* text, std::optional<QString> speaker, std::optional<QString> manual) {
        VersionTranscriptSegmentPayload seg;
        seg.startSeconds = start;
        seg.text = QString::fromUtf8(text);
        seg.speaker = std::move(speaker);
        seg.manualSpeakerName = std::move(manual);
        return seg;
    };
    VersionTranscriptPayload spoken;
    // The four segments go through the choice of a name. A manual name wins ("Anna"); an empty one
    // is passed over for the recording's name of S1 ("Ben"); S2 has no such name and shows its id;
    // without a speaker the time stands alone.
    spoken.segments = QList<VersionTranscriptSegmentPayload>{segment(5, "Erstens.", QStringLiteral("S1"), QStringLiteral("Anna")),
                                                             segment(12, "Zweitens.", QStringLiteral("S1"), QString()),
                                                             segment(20, "Drittens.", QStringLiteral("S2"), std::nullopt),
                                                             segment(31, "Viertens.", std::nullopt, std::nullopt)};
    snapshot.transcripts.insert(QStringLiteral("beta"), spoken);
    VersionTranscriptPayload none;
    // A list of segments that is present but empty, with no plain text beside it, counts as no
    // transcript and gets the note for that.
    none.segments = QList<VersionTranscriptSegmentPayload>{};
    snapshot.transcripts.insert(QStringLiteral("alpha"), none);
    VersionTranscriptPayload plain;
    plain.plainText = QStringLiteral("Nur Text.");
    // Differs from the entry above in its capital alone. The map keeps both, and a sort that
    // ignored case could put them either way round.
    snapshot.transcripts.insert(QStringLiteral("Alpha"), plain);
    snapshot.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ben")}};
    SummaryContextReferenceSnapshot withAll{QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("Kickoff"), at(0),
                                            QStringLiteral("Kurz und gut."), QStringLiteral("Alles im Detail.")};
    // Has neither a source version nor summaries, so it must add no "Quellversion" line; the count
    // of one below checks that.
    SummaryContextReferenceSnapshot bare{QUuid::createUuid(), std::nullopt, QStringLiteral("Nachtrag"), at(30), std::nullopt, std::nullopt};
    snapshot.summaryContextReferences = QList<SummaryContextReferenceSnapshot>{withAll, bare};
    const auto entry = [](const char* severity) {
        ProcessingLogEntry e;
        e.id = QUuid::createUuid();
        e.timestamp = at(60);
        e.phase = QStringLiteral("summary run");
        e.message = QString::fromLatin1(severity);
        e.severity = QString::fromLatin1(severity);
        return e;
    };
    // "Error" with a capital is not the severity "error" and so ends up with the check, as in the
    // rule tests.
    snapshot.processingLog = QList<ProcessingLogEntry>{entry("error"), entry("warning"), entry("Error")};
    v.snapshot = snapshot;
    edit(id, [&](RecordingEntity& r) { ASSERT_TRUE(store->storeVersions(r, {v}).ok()); });
    open(id);
    view->state().selectSection(QStringLiteral("Versionen"));
    settle();
    QWidget* page = find(QStringLiteral("Versionsinhalt"));
    ASSERT_NE(page, nullptr);
    const QStringList texts = shownTexts(page);
    const auto shows = [&](const QString& t) { return texts.contains(t); };
    EXPECT_TRUE(shows(QStringLiteral("Version 3")));
    EXPECT_NE(find(QStringLiteral("Aktuell")), nullptr);

    // The context summaries: the source version in upper case, the short text, the detailed one folded.
    EXPECT_TRUE(shows(QStringLiteral("Verwendete Zusammenfassungen als Kontext")));
    // The id is shown without braces and in capitals, so the expectation converts it the same way.
    EXPECT_TRUE(shows(QStringLiteral("Quellversion: ") + withAll.versionID->toString(QUuid::WithoutBraces).toUpper()));
    EXPECT_TRUE(shows(QStringLiteral("Kurzfassung: Kurz und gut.")));
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith(QStringLiteral("Quellversion: ")); }), 1);
    EXPECT_FALSE(shows(QStringLiteral("Alles im Detail."))) << "the detailed summary starts folded";
    EXPECT_TRUE(shows(QStringLiteral("Verwendete ausführliche Zusammenfassung")));

    // One box of transcripts, in code-point order, the segments with their speakers' names.
    EXPECT_TRUE(shows(QStringLiteral("Transkripte")));
    // "A" comes before "a" and both before "b" by code point, hence Alpha, alpha, beta. All three
    // are labels, so their order in `texts` can be compared.
    QStringList order;
    for (const QString& t : texts)
        if (t == QStringLiteral("Alpha") || t == QStringLiteral("alpha") || t == QStringLiteral("beta")) order << t;
    EXPECT_EQ(order, (QStringList{QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("beta")}));
    EXPECT_TRUE(shows(QStringLiteral("Nur Text.")));
    EXPECT_TRUE(shows(QStringLiteral("Kein Transkript gespeichert.")));
    markdown::MarkdownTextView* segments = nullptr;
    for (auto* t : page->findChildren<markdown::MarkdownTextView*>())
        if (t->accessibleName() == QStringLiteral("Segmente")) segments = t;
    ASSERT_NE(segments, nullptr);
    const QStringList lines = segments->toPlainText().split(QLatin1Char('\n'));
    // Each segment takes two lines, first the time with three blanks and the speaker, then the
    // text. The fourth line pair has a time with no trailing blanks, because there is no name to
    // follow it.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("00:05   Anna"), QStringLiteral("Erstens."), QStringLiteral("00:12   Ben"), QStringLiteral("Zweitens."),
                                  QStringLiteral("00:20   S2"), QStringLiteral("Drittens."), QStringLiteral("00:31"), QStringLiteral("Viertens.")}));

    // The log's symbols in their colours; only the exact "error" is one.
    QList<QLabel*> severities;
    for (auto* l : page->findChildren<QLabel*>())
        if (l->accessibleName() == QStringLiteral("xmark.circle.fill") || l->accessibleName() == QStringLiteral("exclamationmark.triangle.fill") ||
            l->accessibleName() == QStringLiteral("checkmark.circle"))
            severities << l;
    ASSERT_EQ(severities.size(), 3);
    // Takes the first fully opaque pixel of the symbol. Pixels at a smoothed edge are partly
    // transparent and could give a shifted colour; 0 comes back if there is no opaque one.
    const auto ink = [](QLabel* l) {
        const QImage image = l->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = image.pixelColor(x, y); c.alpha() == 255) return c.rgb();
        return QRgb(0);
    };
    EXPECT_EQ(severities[0]->accessibleName(), QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(ink(severities[0]), qRgb(255, 59, 48));
    EXPECT_EQ(ink(severities[1]), qRgb(255, 149, 0));
    EXPECT_EQ(severities[2]->accessibleName(), QStringLiteral("checkmark.circle"));
    shot(*view, QStringLiteral("detail-version-content"));
}

TEST_F(SectionsTest, TheVersionInspectorSaysWhileItMeasuresAndWhileANewVersionStarts) {
    const QUuid id = summarised();
    edit(id, [](RecordingEntity& r) {
        r.setTranscriptionModelsJSON(
            *LibraryStore::encodeTranscriptionModelsJSON({{QString::fromLatin1(records::models::kWhisperLargeV3), QStringLiteral("de"), true}}));
    });
    open(id);
    view->state().selectSection(QStringLiteral("Versionen"));
    // Choosing the section sets the flag at once, before the event loop runs.
    EXPECT_TRUE(view->state().state().isLoadingVersionStorage);
    // One round of events lets the page show the loading text. settle() might already let the
    // measuring finish.
    QCoreApplication::processEvents();
    EXPECT_NE(find(QStringLiteral("Größen werden ermittelt …")), nullptr) << "the inspector shows the load before the sizes are in";
    ASSERT_TRUE(waitFor([&] { return !view->state().state().isLoadingVersionStorage; }));
    settle();
    EXPECT_EQ(find(QStringLiteral("Größen werden ermittelt …")), nullptr);
    const auto sizes = library::storageBreakdown(*store, id);
    ASSERT_TRUE(sizes.has_value());
    ASSERT_TRUE(view->state().state().versionStorageBreakdown.has_value());
    // The figures in the state are compared with a breakdown computed here from the same store,
    // the total and the text part separately.
    EXPECT_EQ(view->state().state().versionStorageBreakdown->totalBytes, sizes->totalBytes);
    EXPECT_EQ(view->state().state().versionStorageBreakdown->textBytes, sizes->textBytes);
    EXPECT_NE(find(QStringLiteral("Markierungen: ") + ui::detail::dataSizeText(0)), nullptr) << "a zero count has its row";
    EXPECT_NE(find(QStringLiteral("Startet eine erneute Transkription und Zusammenfassung mit den aktuellen Einstellungen. "
                                  "Die gespeicherten Versionen bleiben erhalten.")),
              nullptr);
    // Entering the section again reads them anew, the old figures shown under the progress.
    view->state().selectSection(QStringLiteral("Zusammenfassung"));
    view->state().selectSection(QStringLiteral("Versionen"));
    QCoreApplication::processEvents();
    // While the new reading runs (an idle work pool may already have finished it here).
    if (view->state().state().isLoadingVersionStorage) {
        EXPECT_NE(find(QStringLiteral("Größen werden ermittelt …")), nullptr);
        EXPECT_EQ(find(QStringLiteral("Gesamt: ") + ui::detail::dataSizeText(sizes->totalBytes)), nullptr);
    }
    ASSERT_TRUE(waitFor([&] { return !view->state().state().isLoadingVersionStorage; }));

    // A new version being started shows its progress in the button.
    EXPECT_EQ(find(QStringLiteral("Wird gestartet")), nullptr);
    ASSERT_NE(find<QPushButton>(QStringLiteral("Neue Version erstellen")), nullptr);
    find<QPushButton>(QStringLiteral("Neue Version erstellen"))->click();
    settle();
    // Starting a new version sets the flag and changes the button's text. After 1100 ms on the
    // fixture's clock the progress text is gone again.
    EXPECT_TRUE(view->state().state().isRetranscribing);
    EXPECT_NE(find(QStringLiteral("Wird gestartet")), nullptr);
    advance(1100ms);
    settle();
    EXPECT_EQ(find(QStringLiteral("Wird gestartet")), nullptr);
}

TEST_F(SectionsTest, EverySourceWithAStartShowsItsTimeAndOnlyAQuotedOneItsQuote) {
    open(summarised());
    SummarySourceReference document{QStringLiteral("document")};
    document.documentName = QStringLiteral("Plan.pdf");
    // 75.9 seconds are cut to "1:15". The page number is set as well, to check that the sheet
    // shows no "Seite" for it.
    document.startSeconds = 75.9;
    document.page = 3;
    // Its quote is present but empty, which gives the two marks alone, while the document has no
    // quote and gets no line. That makes two quote lines for three sources.
    SummarySourceReference silent = transcriptSource(5, QString());
    SummarySourceReference quoted = transcriptSource(3725, QStringLiteral("den Vertrag"));
    const ui::detail::SourcesRequest request{QUuid::createUuid(), QStringLiteral("Ein Satz."), {document, silent, quoted}, false};
    // Built directly from a request, without the view's actions, and with a callback that does
    // nothing, since no row is chosen here.
    ui::detail::SourcesSheet sheet(view.get(), request, [](const SummarySourceReference&) {});
    sheet.present();
    settle();
    const QStringList texts = shownTexts(&sheet);
    EXPECT_TRUE(texts.contains(QStringLiteral("1:15"))) << "a document's start too";
    EXPECT_TRUE(texts.contains(QStringLiteral("62:05")));
    EXPECT_FALSE(std::any_of(texts.begin(), texts.end(), [](const QString& t) { return t.contains(QStringLiteral("Seite")); }));
    EXPECT_FALSE(texts.contains(QStringLiteral("Mögliche Quellen – bei älteren Zusammenfassungen nach Textähnlichkeit ermittelt, "
                                               "nicht als exakter Beleg bestätigt.")));
    QStringList quotes;
    for (auto* q : sheet.findChildren<ui::kit::WrappedText*>()) quotes << q->text();
    EXPECT_EQ(quotes, (QStringList{QStringLiteral("„“"), QStringLiteral("„den Vertrag“")})) << "no quote line for the document";
    sheet.close();
}

// An appointment of the summary shows as an appointment with its time; its editor says so and
// keeps the end.
TEST_F(SectionsTest, AnAppointmentShowsItsTimeAndItsEditorKeepsTheEnd) {
    const QUuid id = add({});
    const QDateTime start(QDate(2027, 1, 4), QTime(9, 0));  // local time
    // The reply is parsed by the real service, so the test starts from what a model writes and not
    // from a finished item. The times are written as ISO 8601 from local ones.
    const auto parsed = LlmService::parseSummary(
        QStringLiteral(R"({"title":"T","appointments":[{"title":"Termin beim Notar","notes":"Unterlagen mitbringen","startAt":"%1","endAt":"%2"}]})")
            .arg(platform::dates::toIso8601(start), platform::dates::toIso8601(start.addSecs(3600))),
        std::nullopt, {}, {}, {});
    ASSERT_TRUE(parsed.ok());
    edit(id, [&](RecordingEntity& r) { r.setActionItemsJSON(*LibraryStore::encodeActionItemsJSON(parsed->actionItems)); });
    open(id);
    view->state().selectSection(QStringLiteral("Aufgaben"));
    settle();
    EXPECT_NE(find(QStringLiteral("Termin: Termin beim Notar")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Aufgabe: Termin beim Notar")), nullptr);
    EXPECT_NE(find(QStringLiteral("4. Jan. 2027, 09:00–10:00")), nullptr) << "its time";
    EXPECT_NE(find(QStringLiteral("calendar")), nullptr);
    find<QPushButton>(QStringLiteral("Bearbeiten: Termin beim Notar"))->click();
    settle();
    // The end field exists for appointments; a task's editor has none. It must open with the
    // stored end and not with a proposed one.
    auto* end = find<QDateTimeEdit>(QStringLiteral("Ende"));
    ASSERT_NE(end, nullptr) << "the editor of an appointment offers its end";
    EXPECT_NE(find<QDateTimeEdit>(QStringLiteral("Beginn")), nullptr);
    EXPECT_NE(find(QStringLiteral("Termin festlegen")), nullptr);
    EXPECT_EQ(end->dateTime(), start.addSecs(3600));
    find<QPushButton>(QStringLiteral("Übernehmen"))->click();
    settle();
    const auto items = LibraryStore::decodeActionItemsJSON(*store->recording(id)->actionItemsJSON()).value();
    ASSERT_EQ(items.size(), 1);
    // An entry of "appointments" without a type of its own is stored as "event".
    EXPECT_EQ(items[0].itemType, QStringLiteral("event"));
    // Stored dates come back in UTC. The comparison is about the same moment, 09:00 local time.
    EXPECT_EQ(items[0].startAt, start.toUTC());
    EXPECT_EQ(items[0].endAt, start.addSecs(3600).toUTC()) << "the end stays";
}

// Appointments as models and earlier versions stored them: one the model typed "appointment"
// in the summary's appointments, one stored with that type by an earlier run (dates with seconds
// and milliseconds, a review still open), and a task the model gave an end. Each shows as what it
// is, and its editor confirmed without a change leaves the stored items as they were, byte for byte.
TEST_F(SectionsTest, AnEditorConfirmedUnchangedKeepsTheStoredItems) {
    const QUuid id = add({});
    const QDateTime start(QDate(2027, 1, 4), QTime(9, 0));  // local time
    const auto parsed = LlmService::parseSummary(
        QStringLiteral(R"({"title":"T","appointments":[{"title":"Termin beim Notar","itemType":"appointment","startAt":"%1","endAt":"%2"}],)"
                       R"("actionItems":[{"title":"Unterlagen sammeln","startAt":"%1","endAt":"%2","needsReview":true}]})")
            .arg(platform::dates::toIso8601(start), platform::dates::toIso8601(start.addSecs(3600))),
        std::nullopt, {}, {}, {});
    ASSERT_TRUE(parsed.ok());
    QList<ActionItemPayload> items = parsed->actionItems;
    ActionItemPayload earlier;
    earlier.id = QUuid::createUuid();
    earlier.itemType = QStringLiteral("appointment");
    // The blank at the end of the title and the line break in the notes would go if the save
    // tidied the text; the seconds and milliseconds would go if the dates came from the editor's
    // fields.
    earlier.title = QStringLiteral("Übergabe der Schlüssel ");
    earlier.notes = QStringLiteral("Hausmeister anrufen\n");
    earlier.startAt = QDateTime(QDate(2027, 1, 5), QTime(14, 30, 17, 250), QTimeZone::utc());
    earlier.endAt = earlier.startAt->addSecs(5400);
    earlier.needsReview = true;
    earlier.priority = 2;
    earlier.confidence = QStringLiteral("high");
    earlier.evidence = QStringLiteral("am Dienstag um halb vier");
    earlier.status = QStringLiteral("open");
    items.append(earlier);
    edit(id, [&](RecordingEntity& r) { r.setActionItemsJSON(*LibraryStore::encodeActionItemsJSON(items)); });
    // The JSON string as it is after the first save. Comparing strings instead of items also
    // catches a change in a field that the editor does not show.
    const QString stored = *store->recording(id)->actionItemsJSON();
    open(id);
    view->state().selectSection(QStringLiteral("Aufgaben"));
    settle();
    EXPECT_NE(find(QStringLiteral("Termin: Termin beim Notar")), nullptr);
    EXPECT_NE(find(QStringLiteral("Termin: Übergabe der Schlüssel ")), nullptr) << "an item stored as \"appointment\" is an appointment";
    EXPECT_NE(find(QStringLiteral("Aufgabe: Unterlagen sammeln")), nullptr);
    for (const char* title : {"Termin beim Notar", "Übergabe der Schlüssel ", "Unterlagen sammeln"}) {
        SCOPED_TRACE(title);
        // The title tells the expected kind: the task is the one item that is not an appointment.
        const bool appointment = QString::fromUtf8(title) != QStringLiteral("Unterlagen sammeln");
        auto* edit = find<QPushButton>(QStringLiteral("Bearbeiten: ") + QString::fromUtf8(title));
        ASSERT_NE(edit, nullptr);
        edit->click();
        settle();
        // Found as a visible top-level window, because a sheet from the round before may still
        // exist after it was closed.
        ui::detail::ActionEditorSheet* sheet = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* s = qobject_cast<ui::detail::ActionEditorSheet*>(top); s && s->isVisible()) sheet = s;
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle(), appointment ? QStringLiteral("Termin") : QStringLiteral("Aufgabe"));
        // The fields depend on the kind: "Beginn" and "Ende" for an appointment, "Fällig am" for a
        // task. The task's stored end is therefore not visible, and it must still survive the
        // save.
        EXPECT_EQ(find<QDateTimeEdit>(QStringLiteral("Beginn")) != nullptr, appointment);
        EXPECT_EQ(find<QDateTimeEdit>(QStringLiteral("Ende")) != nullptr, appointment) << "an appointment's editor offers its end";
        EXPECT_EQ(find<QDateTimeEdit>(QStringLiteral("Fällig am")) != nullptr, !appointment);
        sheet->applyButton()->click();
        settle();
        // Compared after each round, so a change is reported with the title of the item that
        // caused it.
        EXPECT_EQ(*store->recording(id)->actionItemsJSON(), stored);
    }
}

TEST_F(SectionsTest, TasksAreSearchedInTitleAndNotes) {
    const QUuid id = add({});
    const auto item = [](const char* type, const char* status, const char* title, const char* notes) {
        ActionItemPayload i;
        i.id = QUuid::createUuid();
        i.itemType = QString::fromLatin1(type);
        i.status = QString::fromLatin1(status);
        i.title = QString::fromUtf8(title);
        i.notes = QString::fromUtf8(notes);
        return i;
    };
    // The third item has an unknown type and is listed as a task. Its notes hold the word
    // "Termin", which the last search needs.
    edit(id, [&](RecordingEntity& r) {
        r.setActionItemsJSON(*LibraryStore::encodeActionItemsJSON({item("event", "completed", "Abstimmung", "mit dem Büro"),
                                                                   item("todo", "open", "Angebote einholen", ""),
                                                                   item("weird", "", "Etwas anderes", "Termin?")}));
    });
    open(id);
    view->state().selectSection(QStringLiteral("Aufgaben"));
    settle();
    EXPECT_NE(find(QStringLiteral("Termin: Abstimmung")), nullptr);
    EXPECT_NE(find(QStringLiteral("checkmark.circle.fill")), nullptr) << "a done appointment shows the check";
    // The symbols in their tints: done in green, an open task in the accent colour.
    const auto inks = [](QLabel* l) {
        QSet<QRgb> colours;
        const QImage image = l->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = image.pixelColor(x, y); c.alpha() == 255) colours << qRgb(c.red(), c.green(), c.blue());
        return colours;
    };
    auto* done = find<QLabel>(QStringLiteral("checkmark.circle.fill"));
    auto* open = find<QLabel>(QStringLiteral("circle"));
    ASSERT_TRUE(done && open);
    EXPECT_EQ(inks(done), QSet<QRgb>{qRgb(52, 199, 89)});
    // The accent is read from the label's own palette, so the check holds whatever highlight
    // colour the platform sets. The alpha bits are filled in to compare with qRgb values.
    const QColor accent = open->palette().color(QPalette::Highlight);
    EXPECT_EQ(inks(open), QSet<QRgb>{accent.rgb() | 0xff000000u});
    shot(*view, QStringLiteral("detail-tasks"));
    searchField(QStringLiteral("Aufgaben durchsuchen"))->insert(QStringLiteral("büro"));
    settle();
    EXPECT_NE(find(QStringLiteral("Termin: Abstimmung")), nullptr) << "found in the notes";
    EXPECT_EQ(find(QStringLiteral("Aufgabe: Angebote einholen")), nullptr);
    // If the kind label were searched, the appointment would stay. What remains is the task that
    // has the word in its notes.
    searchField(QStringLiteral("Aufgaben durchsuchen"))->setText(QStringLiteral("Termin"));
    settle();
    EXPECT_EQ(find(QStringLiteral("Termin: Abstimmung")), nullptr) << "the kind label is not searched";
    EXPECT_NE(find(QStringLiteral("Aufgabe: Etwas anderes")), nullptr);
}

TEST_F(SectionsTest, AChatQuestionIsAskedAndAnsweredAndAFailureIsShown) {
    const QUuid id = summarised();
    open(id);
    view->state().selectSection(QStringLiteral("Chat"));
    settle();
    EXPECT_NE(find(QStringLiteral("Noch keine Chatnachrichten")), nullptr);
    auto* field = find<QPlainTextEdit>(QStringLiteral("Frage zu dieser Aufnahme …"));
    auto* send = find<QToolButton>(QStringLiteral("Frage senden"));
    ASSERT_NE(field, nullptr);
    // Blanks and a line break are no question, so the button stays disabled. The field is then
    // cleared so that they do not get into the next one.
    field->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(send->isEnabled()) << "a blank question cannot be sent";
    field->clear();
    // The provider takes its time with the first answer.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) {
        auto r = FakeProvider::chatCompletion(QStringLiteral(R"({"answer":"Am ersten März.","sources":[]})"));
        // Long enough that settle() ends before the reply comes. The state between, with the
        // question shown and no answer yet, could not be checked with an immediate reply.
        r.delayMs = 600;
        return r;
    });
    QTest::keyClicks(field, QStringLiteral("Wann ist der Umzug?"));
    ASSERT_TRUE(send->isEnabled());
    send->click();
    EXPECT_TRUE(field->toPlainText().isEmpty()) << "the field empties before the answer";
    settle();
    // The question shows at once, the answer when it has come, without opening anything again.
    EXPECT_NE(find(QStringLiteral("Du: Wann ist der Umzug?")), nullptr) << "the question shows at once";
    EXPECT_EQ(find(QStringLiteral("Noch keine Chatnachrichten")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Assistent: Am ersten März.")), nullptr);
    // The answer appears in the open view by itself; the test does nothing but wait.
    ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("Assistent: Am ersten März.")) != nullptr; }));
    EXPECT_NE(find(QStringLiteral("Du: Wann ist der Umzug?")), nullptr);
    shot(*view, QStringLiteral("detail-chat"));

    // Quick exchanges, all within a second or two: each answer stands below its question, as
    // stored and as shown.
    for (int i = 1; i <= 4; ++i) {
        // The reply is set before its question is sent, and the loop waits for it to show before
        // going on, so each answer belongs to its question. Return sends, as the button does.
        answer(QStringLiteral(R"({"answer":"Antwort %1","sources":[]})").arg(i));
        QTest::keyClicks(field, QStringLiteral("Frage %1").arg(i));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return find(QStringLiteral("Assistent: Antwort %1").arg(i)) != nullptr; }));
    }
    const auto& stored = *view->state().state().loadedDetail->chatMessages;
    // The first exchange and four more make ten messages. mid(2) skips the first two, whose texts
    // differ.
    ASSERT_EQ(stored.size(), 10);
    QStringList order, shownOrder;
    for (const auto& m : stored) order << m.role + QStringLiteral(": ") + m.content;
    EXPECT_EQ(order.mid(2), (QStringList{QStringLiteral("user: Frage 1"), QStringLiteral("assistant: Antwort 1"), QStringLiteral("user: Frage 2"),
                                         QStringLiteral("assistant: Antwort 2"), QStringLiteral("user: Frage 3"), QStringLiteral("assistant: Antwort 3"),
                                         QStringLiteral("user: Frage 4"), QStringLiteral("assistant: Antwort 4")}));
    EXPECT_EQ(order.first(), QStringLiteral("user: Wann ist der Umzug?"));
    QList<QWidget*> bubbles;
    for (QWidget* w : sections().chat()->findChildren<QWidget*>(QStringLiteral("bubble")))
        if (w->isVisible()) bubbles << w;
    // findChildren gives the order of the object tree, not of the screen. Sorting by the global
    // vertical position gives the order a person sees.
    std::sort(bubbles.begin(), bubbles.end(), [&](QWidget* a, QWidget* b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
    for (QWidget* b : bubbles) shownOrder << b->accessibleName();
    ASSERT_EQ(shownOrder.size(), 10);
    EXPECT_EQ(shownOrder.first(), QStringLiteral("Du: Wann ist der Umzug?"));
    EXPECT_EQ(shownOrder.last(), QStringLiteral("Assistent: Antwort 4"));

    // A failing question is not dropped without a word.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json("{}", 500); });
    QTest::keyClicks(field, QStringLiteral("Und danach?"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(field->toPlainText().isEmpty());
    // A failed question must also be taken off the count of pending ones, not just an answered
    // one.
    ASSERT_TRUE(waitFor([&] { return sections().actions().state().pendingQuestions == 0; }));
    auto* failure = find<QLabel>(QStringLiteral("Chatfehler"));
    ASSERT_NE(failure, nullptr);
    // The field was emptied on sending, so the error quotes the question; otherwise its text would
    // be lost to the person.
    EXPECT_TRUE(failure->text().contains(QStringLiteral("„Und danach?“"))) << failure->text().toStdString();

    // The search filters as typed.
    searchField(QStringLiteral("Chat durchsuchen"))->insert(QStringLiteral("märz"));
    settle();
    EXPECT_NE(find(QStringLiteral("Assistent: Am ersten März.")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Du: Wann ist der Umzug?")), nullptr);
}

// A version's row and its content write its date as every screen of the program does.
TEST_F(SectionsTest, VersionDatesHaveTheProgramsForm) {
    const QUuid id = summarised();
    VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = 1;
    v.versionType = QStringLiteral("summary");
    // A local time, so the expected text does not depend on the machine's time zone.
    v.createdAt = QDateTime(QDate(2026, 12, 28), QTime(14, 53));
    v.isCurrent = true;
    // An empty snapshot is enough for the content page to open; without it the notice about absent
    // data would show and the second date could not be checked.
    v.snapshot = VersionSnapshotPayload{};
    edit(id, [&](RecordingEntity& r) { ASSERT_TRUE(store->storeVersions(r, {v}).ok()); });
    open(id);
    view->state().selectSection(QStringLiteral("Versionen"));
    settle();
    auto* row = find<QPushButton>(QStringLiteral("Version 1 auswählen"));
    ASSERT_NE(row, nullptr);
    // The date is the last line of the row's text, after a line break. On the content page it
    // follows the version's type and " · " instead.
    EXPECT_TRUE(row->text().endsWith(QStringLiteral("\n28. Dez. 2026, 14:53"))) << row->text().toStdString();
    EXPECT_NE(find(QStringLiteral("Zusammenfassung · 28. Dez. 2026, 14:53")), nullptr);
}
