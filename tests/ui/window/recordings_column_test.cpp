// The recordings column driven as a person does: searching, filtering by tag, opening rows,
// selecting, sorting, bulk actions, the trash, the notes overview and the activity centre,
// against a real store.

#include "seeded_library.h"

#include "library/field_edits.h"
#include "platform/coding.h"
#include "records/recording_status.h"
#include "common/test_desktop.h"
#include "ui/common/drawn_texts.h"
#include "markdown/text_view.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/summary_section.h"
#include "ui/kit/pill_button.h"
#include "ui/kit/sheet.h"
#include "ui/window/activity_centre.h"
#include "ui/window/column_widths.h"
#include "ui/window/window_size.h"
#include "ui/window/recordings_column.h"
#include "ui/window/recordings_model.h"
#include "ui/window/texts.h"

#include <QAbstractItemModelTester>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStyleOptionFrame>

using store::LibraryStore;
using store::RecordingEntity;

using records::ActivityItem;
using records::RecordingListPayload;
using records::RecordingPayload;

using namespace window_testing;
using namespace ui;

class RecordingsColumnTest : public WindowTest {
protected:
    QListView* list() { return need<QListView>(QStringLiteral("Aufnahmen")); }
    QString countText() {
        auto* column = window->recordingsColumn();
        for (auto* l : column->findChildren<QLabel*>()) {
            if (l->isVisible() && (l->text().endsWith(QStringLiteral(" Aufnahmen")) || l->text().endsWith(QStringLiteral(" Aufnahme")))) return l->text();
        }
        return {};
    }
    void type(const QString& text) {
        auto* field = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    void waitForSearch() { settle(RecordingsColumn::kDebounceMs + 60); }
    // The text of the visible field or label of that name; a missing one fails and reads as such.
    QString textOf(const QString& name) {
        if (auto* field = find<QLineEdit>(name)) return field->text();
        if (auto* label = find<QLabel>(name)) return label->text();
        ADD_FAILURE() << "no visible field named " << name.toStdString();
        return QStringLiteral("(nichts)");
    }
    std::optional<records::RecordingPayload> payload(const QUuid& id) {
        for (const auto& r : store->allRecordingPayloads())
            if (r.id == id) return r;
        return std::nullopt;
    }
};

TEST_F(RecordingsColumnTest, TypingFastSearchesOnceAfterTheLastKey) {
    seedLibrary(*this);
    open();
    waitForSearch();
    int changes = 0;
    QString last = state().debouncedSearchText;
    QObject::connect(&windowState(), &MainWindowState::changed, [&] {
        if (state().debouncedSearchText != last) {
            ++changes;
            last = state().debouncedSearchText;
        }
    });
    auto* field = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    for (const QChar c : QStringLiteral("ziel")) {
        QTest::keyClick(field, c.toLatin1());
        QTest::qWait(60);
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(state().searchText, QStringLiteral("ziel"));
    waitForSearch();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state().debouncedSearchText, QStringLiteral("ziel"));
    // Found in the short summary, which the row shows with its snippet.
    EXPECT_EQ(rowTitles(list()), (QStringList{QStringLiteral("Wochenplanung Produktteam")}));
    EXPECT_EQ(countText(), QStringLiteral("1 Aufnahme"));
    const QModelIndex row = list()->model()->index(0, 0);
    EXPECT_EQ(row.data(RecordingsModel::HitLabelRole).toString(), QStringLiteral("Kurzfassung"));
    EXPECT_EQ(row.data(RecordingsModel::HitSnippetRole).toString(), QStringLiteral("Die Gruppe einigt sich auf die Ziele der Woche."));
    // A click hands the search and its area to the detail view.
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Wochenplanung Produktteam")));
    EXPECT_EQ(state().selectedSearchQuery, QStringLiteral("ziel"));
    EXPECT_EQ(state().selectedSearchArea, QStringLiteral("Kurzfassung"));

    // Blanks only: every recording of the list, no hits, and the blank text handed over on a click.
    field->clear();
    type(QStringLiteral("   "));
    waitForSearch();
    EXPECT_EQ(list()->model()->rowCount(), 6);
    EXPECT_TRUE(list()->model()->index(0, 0).data(RecordingsModel::HitLabelRole).isNull());
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Vorlesung Statistik")));
    EXPECT_EQ(state().selectedSearchQuery, QStringLiteral("   "));
    EXPECT_FALSE(state().selectedSearchArea);
}

// A hit opened from the list opens the recording where the hit lies, with the search already in
// that section's field: each area the library search names, each in a recording of its own.
TEST_F(RecordingsColumnTest, AHitOpensTheRecordingOnItsSectionWithTheSearchInItsField) {
    const auto recordingWith = [&](const QString& title, const std::function<void(store::RecordingEntity&)>& fill) {
        const QUuid id = add({.title = title, .start = 86400, .duration = 600});
        save();
        auto r = store->recording(id);
        EXPECT_TRUE(r);
        if (r) fill(*r);
        save();
        return id;
    };
    recordingWith(QStringLiteral("Nordwerk Quartalszahlen"), [](store::RecordingEntity&) {});
    recordingWith(QStringLiteral("Kurzfassung"), [](store::RecordingEntity& r) { r.setSummary(QStringLiteral("Die Zielvereinbarung steht.")); });
    recordingWith(QStringLiteral("Ausführlich"),
                  [](store::RecordingEntity& r) { r.setDetailedSummary(QStringLiteral("# Ergebnis\n\nDie Lagerfläche wird verdoppelt.")); });
    recordingWith(QStringLiteral("Mitschrift"), [](store::RecordingEntity& r) { r.setTranscript(QStringLiteral("Wir sprechen über den Pachtvertrag.")); });
    recordingWith(QStringLiteral("Gefragt"), [](store::RecordingEntity& r) {
        records::ChatMessagePayload m;
        m.id = QUuid::createUuid();
        m.sessionID = r.id();
        m.recordingID = r.id();
        m.role = records::ChatMessagePayload::userRole;
        m.content = QStringLiteral("Wann kommt die Lieferscheinprüfung?");
        m.status = QStringLiteral("completed");
        m.createdAt = at(90000);
        r.setChatMessagesJSON(*store::LibraryStore::encodeChatMessagesJSON({m}));
    });
    recordingWith(QStringLiteral("Zu tun"), [](store::RecordingEntity& r) {
        records::ActionItemPayload a;
        a.id = QUuid::createUuid();
        a.itemType = QStringLiteral("todo");
        a.status = QStringLiteral("open");
        a.title = QStringLiteral("Brandschutzordnung aushängen");
        r.setActionItemsJSON(*store::LibraryStore::encodeActionItemsJSON({a}));
    });
    recordingWith(QStringLiteral("Verschlagwortet"), [](store::RecordingEntity& r) {
        r.setTagsJSON(store::LibraryStore::encodeStringArrayJSON({QStringLiteral("Hafenbecken")}));
    });
    open();

    struct Case {
        const char* query;
        const char* title;
        const char* area;
        const char* section;
        const char* field;  // the section's search field that holds the query; none for no field
        bool fullscreen = false;
    };
    const Case cases[] = {
        {"nordwerk", "Nordwerk Quartalszahlen", "Titel", "Zusammenfassung", nullptr},
        {"zielvereinbarung", "Kurzfassung", "Kurzfassung", "Zusammenfassung", "In Zusammenfassung suchen"},
        {"verdoppelt", "Ausführlich", "Zusammenfassung", "Zusammenfassung", "In Zusammenfassung suchen", true},
        {"pachtvertrag", "Mitschrift", "Transkript", "Transkript", "Transkript durchsuchen"},
        {"lieferschein", "Gefragt", "Chat", "Chat", "Chat durchsuchen"},
        {"brandschutzordnung", "Zu tun", "Aufgabe", "Aufgaben", "Aufgaben durchsuchen"},
        {"hafenbecken", "Verschlagwortet", "Tag", "Zusammenfassung", nullptr},
    };
    for (const Case& c : cases) {
        const QString query = QString::fromUtf8(c.query);
        const QString title = QString::fromUtf8(c.title);
        SCOPED_TRACE(c.area);
        auto* field = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
        ASSERT_TRUE(field);
        field->clear();
        type(query);
        waitForSearch();
        ASSERT_EQ(rowTitles(list()), QStringList{title});
        EXPECT_EQ(list()->model()->index(0, 0).data(RecordingsModel::HitLabelRole).toString(), QString::fromUtf8(c.area));
        ASSERT_TRUE(clickRow(list(), title));
        settle(100);
        auto* view = window->detailView();
        ASSERT_TRUE(view);
        ASSERT_EQ(store->recording(view->recordingID())->title(), title);
        const auto& shown = view->state().state();
        EXPECT_EQ(shown.selectedTab, QString::fromUtf8(c.section));
        EXPECT_EQ(shown.isShowingSummaryFullscreen, c.fullscreen);
        // Only the hit's own section searches; every other search stays empty.
        const QString summary = shown.summarySearchText, transcript = shown.transcriptSearchText, chat = shown.chatSearch,
                      tasks = shown.taskSearchText;
        EXPECT_EQ(QStringList({summary, transcript, chat, tasks}).join(QString()), c.field ? query : QString());
        if (c.field) {
            auto* search = need<QLineEdit>(QString::fromUtf8(c.field));
            ASSERT_TRUE(search);
            EXPECT_EQ(search->text(), query);
        }
        if (c.fullscreen) {
            auto* done = need<QPushButton>(QStringLiteral("Fertig"));
            ASSERT_TRUE(done);
            EXPECT_TRUE(find(QStringLiteral("Ausführliche Zusammenfassung")));
            // The sheet searches for the hit as well, its match marked.
            EXPECT_EQ(textOf(QStringLiteral("Zusammenfassung durchsuchen")), query);
            EXPECT_EQ(textOf(QStringLiteral("Suchstatus")), QStringLiteral("Treffer 1 von 1"));
            done->click();
            settle();
            EXPECT_EQ(textOf(QString::fromUtf8(c.field)), query) << "the section keeps the search";
        }
    }
}

// The row quotes its hit around the match, at the window's sizes: the match is among the drawn
// lines, "…" stands where text is left out, and a detailed summary reads as rendered, without
// its Markdown markers.
TEST_F(RecordingsColumnTest, AHitsLinesShowItsMatchAndReadAsTheTextReads) {
    const QUuid minutes = add({.title = QStringLiteral("Abstimmung Kampagne"), .start = 86400, .duration = 1800});
    const QUuid summary = add({.title = QStringLiteral("Wochenrunde"), .start = 0, .duration = 1800});
    save();
    {
        auto r = store->recording(minutes);
        ASSERT_TRUE(r);
        r->setTranscript(QStringLiteral("Die Abstimmung zwischen der Agentur und dem Vorstand über das Budget wurden besprochen.  - "
                                        "Punkt zwei: die Termine für die Herbstkampagne stehen, die Plakate gehen in der zweiten Woche "
                                        "in den Druck, und die Anzeigen folgen eine Woche später in allen drei Städten."));
        auto s = store->recording(summary);
        ASSERT_TRUE(s);
        s->setDetailedSummary(QStringLiteral("# Runde\n\n## Ergebnis\n\nAnna **übernimmt** es."));
        save();
    }
    struct Case {
        const char* query;
        const char* title;
        const char* label;
        const char* shown;  // a piece of the drawn lines
        bool cutBefore, cutAfter;
    };
    const Case cases[] = {
        {"Punkt", "Abstimmung Kampagne", "Transkript", "Punkt zwei", true, true},
        {"Ergebnis", "Wochenrunde", "Zusammenfassung", "Runde Ergebnis Anna übernimmt es.", false, false},
    };
    open();
    auto* field = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    for (const QSize size : {QSize(1200, 760), QSize(1600, 900)}) {
        window->resize(size);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.query) + " at " + std::to_string(size.width()));
            field->clear();
            type(QString::fromUtf8(c.query));
            waitForSearch();
            ASSERT_EQ(rowTitles(list()), QStringList{QString::fromUtf8(c.title)});
            const QModelIndex row = list()->model()->index(0, 0);
            const QRect box = list()->visualRect(row);
            QList<ui_testing::DrawnText> drawn;
            for (const auto& t : ui_testing::drawnTexts(list()->viewport()))
                if (box.contains(t.at.toPoint())) drawn << t;
            std::sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) { return a.at.y() < b.at.y(); });
            qsizetype label = -1;
            for (qsizetype i = 0; i < drawn.size(); ++i)
                if (drawn[i].text == QString::fromUtf8(c.label)) label = i;
            ASSERT_GE(label, 0) << "the hit's area is drawn";
            QStringList lines;
            for (qsizetype i = label + 1; i < drawn.size(); ++i) lines << drawn[i].text;
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_LE(lines.size(), 2);
            const QString joined = lines.join(QLatin1Char(' '));
            EXPECT_TRUE(joined.contains(QString::fromUtf8(c.shown))) << joined.toStdString();
            EXPECT_EQ(lines.first().startsWith(QChar(0x2026)), c.cutBefore) << joined.toStdString();
            EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.cutAfter) << joined.toStdString();
            EXPECT_FALSE(joined.contains(QLatin1Char('#')) || joined.contains(QLatin1Char('*'))) << joined.toStdString();
        }
    }
    shot(*window, QStringLiteral("recordings-hit-lines"));
}

// A hit deep in a long detailed summary: the full-screen sheet opens on it, searching for the
// query with its first match active and in view; "Fertig" leaves the search in the section,
// whose summary marks the same blocks.
TEST_F(RecordingsColumnTest, ASummaryHitOpensTheFullScreenSummaryOnItsMatch) {
    QStringList blocks;
    for (int i = 1; i <= 40; ++i) {
        blocks << QStringLiteral("## Punkt %1").arg(i)
               << QStringLiteral("Der Vorstand bespricht Thema %1 ausführlich; die Runde hält Fragen und Antworten fest und vertagt Offenes.").arg(i);
    }
    blocks[61] = QStringLiteral("Das Protokoll der letzten Sitzung wird ohne Änderungen angenommen.");
    blocks[71] = QStringLiteral("Anna schickt das Protokoll bis Freitag an alle.");
    const QUuid id = add({.title = QStringLiteral("Vorstandssitzung März"), .start = 86400, .duration = 5400,
                          .summary = QStringLiteral("Der Vorstand tagt zu vierzig Punkten.")});
    add({.title = QStringLiteral("Andere Sitzung"), .start = 0});
    save();
    {
        auto r = store->recording(id);
        ASSERT_TRUE(r);
        r->setDetailedSummary(blocks.join(QStringLiteral("\n\n")));
        save();
    }
    open();
    type(QStringLiteral("Protokoll"));
    waitForSearch();
    ASSERT_EQ(rowTitles(list()), QStringList{QStringLiteral("Vorstandssitzung März")});
    ASSERT_EQ(list()->model()->index(0, 0).data(RecordingsModel::HitLabelRole).toString(), QStringLiteral("Zusammenfassung"));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Vorstandssitzung März")));
    settle(100);

    auto* view = window->detailView();
    ASSERT_TRUE(view && view->sections() && view->sections()->summary());
    auto* sheet = view->sections()->summary()->fullscreenSheet();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Ausführliche Zusammenfassung"));
    EXPECT_EQ(textOf(QStringLiteral("Zusammenfassung durchsuchen")), QStringLiteral("Protokoll"));
    EXPECT_EQ(textOf(QStringLiteral("Suchstatus")), QStringLiteral("Treffer 1 von 2"));
    auto* full = sheet->findChild<ui::detail::MarkdownSummaryView*>();
    ASSERT_TRUE(full && full->activeMatch());
    {
        // The active match's block lies inside the text's visible part.
        auto* text = full->textView();
        const auto range = full->blockRange(full->activeMatch()->blockID);
        ASSERT_TRUE(range);
        const QRectF block = text->document()->documentLayout()->blockBoundingRect(text->document()->findBlock(range->first));
        const int top = text->verticalScrollBar()->value();
        EXPECT_GT(top, 0) << "the sheet scrolled down to the match";
        EXPECT_GE(block.top(), top);
        EXPECT_LE(block.bottom(), top + text->viewport()->height());
    }
    shot(*sheet, QStringLiteral("summary-hit-fullscreen"));
    click(QStringLiteral("Fertig"));
    EXPECT_FALSE(view->sections()->summary()->fullscreenSheet());
    EXPECT_EQ(textOf(QStringLiteral("In Zusammenfassung suchen")), QStringLiteral("Protokoll"));
    EXPECT_EQ(view->sections()->summary()->summaryView()->matches().size(), 2) << "the section's summary marks both blocks";
}

// The open recording opened again from a hit of the list: the hit's search replaces the one the
// person typed in the view, whether the list's search is new or the one the view came from.
TEST_F(RecordingsColumnTest, AHitOnTheOpenRecordingBringsItsSearch) {
    const QUuid id = add({.title = QStringLiteral("Quartalsbericht Nordwerk"), .start = 86400, .duration = 1800});
    add({.title = QStringLiteral("Teamrunde"), .start = 0});
    save();
    {
        auto r = store->recording(id);
        ASSERT_TRUE(r);
        r->setTranscript(QStringLiteral("Guten Morgen zusammen. Die Quartalszahlen liegen vor, der Umsatz steigt."));
        r->setDetailedSummary(QStringLiteral("# Ergebnis\n\nDer Umsatz steigt im dritten Quartal."));
        save();
    }
    open();
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Quartalsbericht Nordwerk")));
    settle();
    auto* view = window->detailView();
    ASSERT_TRUE(view);
    view->state().selectSection(QStringLiteral("Transkript"));
    settle();
    auto* transcriptSearch = need<QLineEdit>(QStringLiteral("Transkript durchsuchen"));
    ASSERT_TRUE(transcriptSearch);
    transcriptSearch->setFocus();
    QTest::keyClicks(transcriptSearch, QStringLiteral("Quartals"));
    settle();

    type(QStringLiteral("Guten"));
    waitForSearch();
    ASSERT_EQ(list()->model()->index(0, 0).data(RecordingsModel::HitLabelRole).toString(), QStringLiteral("Transkript"));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Quartalsbericht Nordwerk")));
    settle();
    ASSERT_EQ(window->detailView(), view) << "the same recording keeps its view";
    EXPECT_EQ(textOf(QStringLiteral("Transkript durchsuchen")), QStringLiteral("Guten"));

    // The person searches the transcript for something else and clicks the same hit again.
    transcriptSearch->selectAll();
    QTest::keyClicks(transcriptSearch, QStringLiteral("Umsatz"));
    settle();
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Quartalsbericht Nordwerk")));
    settle();
    EXPECT_EQ(transcriptSearch->text(), QStringLiteral("Guten"));

    // A hit in the detailed summary moves to the summary and opens its sheet on the match; the
    // transcript's search is gone as in a view opened from that hit.
    auto* field = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    field->clear();
    type(QStringLiteral("dritten Quartal"));
    waitForSearch();
    ASSERT_EQ(list()->model()->index(0, 0).data(RecordingsModel::HitLabelRole).toString(), QStringLiteral("Zusammenfassung"));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Quartalsbericht Nordwerk")));
    settle(100);
    EXPECT_EQ(view->state().state().selectedTab, QStringLiteral("Zusammenfassung"));
    EXPECT_TRUE(view->state().state().transcriptSearchText.isEmpty());
    EXPECT_EQ(textOf(QStringLiteral("Zusammenfassung durchsuchen")), QStringLiteral("dritten Quartal"));
    click(QStringLiteral("Fertig"));

    // A click without a search leaves the view as the person left it.
    field->clear();
    waitForSearch();
    view->state().setSummarySearchText(QStringLiteral("Umsatz"));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Quartalsbericht Nordwerk")));
    settle();
    EXPECT_EQ(view->state().state().summarySearchText, QStringLiteral("Umsatz"));
    EXPECT_FALSE(view->sections()->summary()->fullscreenSheet());
}

// Right after the start the search index may still be being built: a search then waits for it
// without holding up the window. The list stands empty with a note beside its title (whole, even
// under a long list name) and fills with the hits once the index is there.
TEST_F(RecordingsColumnTest, ASearchWhileTheIndexIsBuiltWaitsWithANoteAndThenShowsItsHits) {
    seedLibrary(*this);
    const records::RecordingListPayload longList = makeList(QStringLiteral("Kundengespräche und Abstimmungen mit den Partnern im zweiten Quartal"));
    for (const auto& r : store->allRecordingPayloads()) {
        if (r.title == QStringLiteral("Wochenplanung Produktteam") || r.title == QStringLiteral("Ideen für den Podcast")) {
            library::addToManualLists(*store, r.id, {longList.id});
        }
    }
    open();
    click(longList.name);
    settle();
    QSignalSpy ended(store.get(), &store::LibraryStore::searchIndexBuiltAhead);
    store->buildSearchIndexAhead();
    type(QStringLiteral("ziel"));
    windowState().applyDebouncedSearch();  // what the pause after the last key does
    // The build's end is handled on this thread, so it is still to come here.
    ASSERT_TRUE(store->searchWaitsForIndex(QStringLiteral("ziel")));
    EXPECT_EQ(list()->model()->rowCount(), 0);
    QLabel* note = nullptr;
    for (auto* l : window->recordingsColumn()->findChildren<QLabel*>()) {
        if (l->isVisible() && l->text() == texts::searchPreparingText()) note = l;
    }
    ASSERT_NE(note, nullptr) << "the list says why it is empty";
    // Laid out without turning the event loop, where the build's end would be handled.
    note->parentWidget()->layout()->activate();
    ASSERT_EQ(note->text(), texts::searchPreparingText());
    const QRect inColumn(note->mapTo(window->recordingsColumn(), QPoint(0, 0)), note->size());
    EXPECT_TRUE(window->recordingsColumn()->rect().contains(inColumn)) << "the note is shown whole";
    EXPECT_GE(note->width(), note->sizeHint().width());

    int ends = 0;
    while (store->searchWaitsForIndex(QStringLiteral("ziel")) && ends++ < 3) ASSERT_TRUE(ended.wait(20'000));
    settle(0);
    EXPECT_EQ(rowTitles(list()), (QStringList{QStringLiteral("Wochenplanung Produktteam")}));
    EXPECT_EQ(countText(), QStringLiteral("1 Aufnahme"));
    EXPECT_FALSE(note->isVisible() && note->text() == texts::searchPreparingText());
    // The next search finds the index there and answers at once.
    auto* field = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    field->clear();
    type(QStringLiteral("podcast"));
    windowState().applyDebouncedSearch();
    EXPECT_EQ(rowTitles(list()), (QStringList{QStringLiteral("Ideen für den Podcast")}));
}

// The list's title is shortened only while the column is too narrow for it: a name that fits is
// shown whole after a shorter one, and a long one grows back when the column is widened again.
TEST_F(RecordingsColumnTest, TheListsTitleIsShortenedOnlyWhileItDoesNotFit) {
    seedLibrary(*this);
    const records::RecordingListPayload longList = makeList(QStringLiteral("Kundengespräche und Abstimmungen mit den Partnern im zweiten Quartal"));
    open();
    const auto title = [&]() -> QLabel* {
        for (auto* l : window->recordingsColumn()->findChildren<QLabel*>()) {
            if (l->isVisible() && l->accessibleName() == windowState().columnTitle()) return l;
        }
        return nullptr;
    };
    ASSERT_NE(title(), nullptr);
    EXPECT_EQ(title()->text(), QStringLiteral("Alle"));
    click(QStringLiteral("Papierkorb"));
    settle();
    ASSERT_NE(title(), nullptr);
    EXPECT_EQ(title()->text(), QStringLiteral("Papierkorb"));

    click(longList.name);
    settle();
    QLabel* shown = title();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->text().endsWith(QChar(0x2026))) << shown->text().toStdString();
    const QString atFirst = shown->text();
    auto* columns = window->findChild<QSplitter*>();
    ASSERT_TRUE(columns);
    const QList<int> sizes = columns->sizes();
    ASSERT_EQ(sizes.size(), 3);
    // The column widened (at this window size it is as narrow as it may be): more of the title;
    // then as before: the title as before.
    columns->setSizes({sizes[0], sizes[1] + 150, sizes[2] - 150});
    settle();
    EXPECT_GT(shown->text().size(), atFirst.size()) << shown->text().toStdString();
    columns->setSizes(sizes);
    settle();
    EXPECT_EQ(shown->text(), atFirst);
}

// The window at a laptop's size and at its least with a library as people have one and a
// conference recorded in one piece over more than a day: the search field's prompt is whole, or
// gives way only once the buttons beside it did; the row shows the whole length, and its
// description names the place apart from the tags.
TEST_F(RecordingsColumnTest, TheSearchPromptAndALongSessionsLengthAtTheWindowsSmallSizes) {
    seedLibrary(*this);
    const QString title = QStringLiteral("Fachtagung Stadtentwicklung und Mobilität – beide Tage");
    const QUuid conference = add({.title = title, .start = 86400 * 270, .duration = 25 * 3600 + 7 * 60 + 30,
                                  .tags = {QStringLiteral("reise"), QStringLiteral("walk")}, .place = std::pair{50.9413, 6.9583}});
    store->recording(conference)->setLocationName(QStringLiteral("Kölner Dom, Domkloster 4, 50667 Köln, Deutschland"));
    // Enough further recordings that the list scrolls, as a library's does.
    for (int i = 0; i < 40; ++i) add({.title = QStringLiteral("Wochenrunde %1").arg(i + 1), .start = 86400 * (10 + i), .duration = 1800});
    save();
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    open();

    // The prompt at the window's least size and at a laptop's (1366 × 736): whole where the
    // buttons beside it, each showing its symbol alone, leave room for it; else shortened, with
    // the whole prompt as the field's tooltip and accessible name.
    auto* field = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    auto* columns = window->findChild<QSplitter*>();
    ASSERT_TRUE(field && columns);
    for (const QSize size : {QSize(1366, 736), QSize(1200, 760)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        const ui::columns::Widths w = ui::columns::widthsFor(size.width() - columns->handleWidth() * (columns->count() - 1));
        columns->setSizes({w.sidebar, w.list, w.detail});
        settle(50);
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
        const int room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).marginsRemoved(field->textMargins()).width() - 2 * 2;
        const int needed = field->fontMetrics().horizontalAdvance(field->placeholderText());
        bool compact = true;
        for (auto* pill : window->recordingsColumn()->findChildren<kit::PillButton*>())
            if (pill->isVisible() && pill->y() == field->parentWidget()->y()) compact = compact && pill->isCompact();
        if (size.width() == 1366) {
            EXPECT_LE(needed, room) << "the prompt needs " << needed << " px, the field gives " << room;
        }
        if (needed > room) {
            EXPECT_TRUE(compact) << "the buttons beside the field show their symbols alone first";
            EXPECT_EQ(field->toolTip(), field->placeholderText());
            EXPECT_EQ(field->accessibleName(), field->placeholderText());
        }
    }
    shot(*window, QStringLiteral("recordings-column-1200"));

    QModelIndex row;
    for (int i = 0; i < list()->model()->rowCount(); ++i)
        if (list()->model()->index(i, 0).data(Qt::AccessibleTextRole).toString() == title) row = list()->model()->index(i, 0);
    ASSERT_TRUE(row.isValid());
    list()->scrollTo(row);
    settle();
    const QRect box = list()->visualRect(row);
    QString subtitle;
    for (const auto& t : ui_testing::drawnTexts(list()->viewport()))
        if (box.contains(t.at.toPoint()) && t.text.contains(QStringLiteral(" · "))) subtitle = t.text;
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral(" · 1507:30"))) << subtitle.toStdString();

    const QString description = row.data(Qt::AccessibleDescriptionRole).toString();
    EXPECT_TRUE(description.endsWith(QStringLiteral("; Tags: reise, walk; Ort: Kölner Dom, Domkloster 4, 50667 Köln, Deutschland")))
        << description.toStdString();
}

TEST_F(RecordingsColumnTest, ATagNarrowsTheRowsExactlyWhileTheCountKeepsTheList) {
    seedLibrary(*this);
    add({QStringLiteral("Kleinschreibung"), 50, 60, QStringLiteral("completed"), {QStringLiteral("team")}});
    save();
    open();
    click(QStringLiteral("Team"));
    EXPECT_EQ(rowTitles(list()), (QStringList{QStringLiteral("Wochenplanung Produktteam")}));  // the archived one is not in "Alle"
    EXPECT_EQ(countText(), QStringLiteral("7 Aufnahmen"));
    EXPECT_EQ(windowState().columnTitle(), QStringLiteral("Alle"));
    // "Alle auswählen" takes only the rows shown.
    click(QStringLiteral("Auswählen"));
    click(QStringLiteral("Alle auswählen"));
    EXPECT_EQ(state().selectedRecordingIDs.size(), 1);
}

TEST_F(RecordingsColumnTest, ClickingARowOpensItAndMarksItsSessionOpened) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    ASSERT_FALSE(payload(ids[0])->openedAt);
    windowState().chooseView(MainWindowState::View::notes);
    windowState().chooseList(records::RecordingListPayload::allListID);
    settle();
    // A click with a modifier held opens like a plain click.
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Wochenplanung Produktteam"), Qt::ControlModifier));
    settle();
    EXPECT_EQ(runtime.selectedRecordingID(), ids[0]);
    EXPECT_TRUE(state().selectedRecordingIDs.isEmpty());
    EXPECT_TRUE(payload(ids[0])->openedAt) << "the unread dot goes";
    EXPECT_EQ(list()->model()->index(0, 0).data(Qt::AccessibleDescriptionRole).toString().contains(QStringLiteral("ungelesen")), false);
    // A recording still in work is opened but not marked.
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Kundengespräch Berger GmbH")));
    EXPECT_EQ(runtime.selectedRecordingID(), ids[1]);
    EXPECT_FALSE(payload(ids[1])->openedAt);
    // The recording leaves the library: the detail column shows the placeholder again.
    EXPECT_FALSE(find(QStringLiteral("Aufnahme auswählen")));
    library::setLifecycleState(*store, ids[1], QStringLiteral("trashed"));
    library::emptyTrash(*store);
    settle();
    EXPECT_FALSE(windowState().selectedRecording());
    EXPECT_TRUE(find(QStringLiteral("Aufnahme auswählen")));
}

TEST_F(RecordingsColumnTest, SelectionModeTogglesRowsWithoutOpeningThem) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    click(QStringLiteral("Auswählen"));
    ASSERT_TRUE(find(QStringLiteral("Auswahl aktiv")));
    EXPECT_FALSE(find(QStringLiteral("Aktionen"))) << "no bulk menu while nothing is selected";
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Wochenplanung Produktteam")));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Interview Stadtarchiv")));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Ideen für den Podcast")));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Interview Stadtarchiv")));
    settle();
    EXPECT_EQ(state().selectedRecordingIDs, (QSet<QUuid>{ids[0], ids[5]}));
    EXPECT_FALSE(runtime.selectedRecordingID());
    EXPECT_FALSE(payload(ids[0])->openedAt) << "a click in selection mode does not open";
    EXPECT_TRUE(find(QStringLiteral("Aktionen")));
    EXPECT_TRUE(list()->model()->index(0, 0).data(RecordingsModel::SelectedRole).toBool());

    // A search that hides a selected recording keeps it selected.
    type(QStringLiteral("Podcast"));
    waitForSearch();
    EXPECT_EQ(state().selectedRecordingIDs.size(), 2);
    // "Alle auswählen" replaces the selection by the rows shown.
    click(QStringLiteral("Alle auswählen"));
    EXPECT_EQ(state().selectedRecordingIDs, (QSet<QUuid>{ids[5]}));

    // Leaving selection mode empties the selection; coming back shows nothing selected.
    click(QStringLiteral("Auswahl aktiv"));
    EXPECT_TRUE(state().selectedRecordingIDs.isEmpty());
    click(QStringLiteral("Auswählen"));
    EXPECT_TRUE(state().selectionMode);
    EXPECT_FALSE(find(QStringLiteral("Aktionen")));
    click(QStringLiteral("Fertig"));
    EXPECT_FALSE(state().selectionMode);

    // An empty result selects nothing.
    click(QStringLiteral("Auswählen"));
    auto* field = need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"));
    field->clear();
    type(QStringLiteral("gibt es nicht"));
    waitForSearch();
    click(QStringLiteral("Alle auswählen"));
    EXPECT_TRUE(state().selectedRecordingIDs.isEmpty());
}

// A person ticking rows aims at where the rows are: nothing above the list may change its
// height from the moment selection mode begins, whatever is ticked. Two quick clicks, each where
// its row stood when the first click came, tick those two rows.
TEST_F(RecordingsColumnTest, TwoQuickClicksTickTwoRowsAndTheRowsHoldStill) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    for (int i = 0; i < 12; ++i) add({.title = QStringLiteral("Besprechung %1").arg(i), .start = 3600 * i, .duration = 600});
    save();
    open();
    // The column as wide as the window's sizes give it: the bar's buttons fall into lines
    // differently at each width.
    const QList<QSize> sizes = testing_support::desktop() ? QList<QSize>{window->size()}
                                                          : QList<QSize>{{1200, 760}, {1366, 736}, {1440, 900}, {1600, 1000}, {1920, 1080}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        if (!testing_support::desktop()) {
            window->resize(size);
            auto* columns = window->findChild<QSplitter*>();
            ASSERT_TRUE(columns);
            const ui::columns::Widths w = ui::columns::widthsFor(size.width() - columns->handleWidth() * (columns->count() - 1));
            columns->setSizes({w.sidebar, w.list, w.detail});
        }
        settle(50);
        click(QStringLiteral("Auswählen"));
        settle();
        QListView* rows = list();
        rows->scrollToTop();
        settle();
        const auto rowTop = [&] { return rows->viewport()->mapTo(window.get(), QPoint(0, 0)).y(); };
        const int top = rowTop();
        // Where the first two rows are, in the window, before anything is ticked: a quarter down
        // into each, where a hand aims as well as at the middle.
        const auto aimAt = [&](int row) {
            const QRect r = rows->visualRect(rows->model()->index(row, 0));
            return rows->viewport()->mapTo(window.get(), QPoint(r.center().x(), r.top() + r.height() / 4));
        };
        const QPoint first = aimAt(0), second = aimAt(1);
        ASSERT_EQ(window->childAt(first), rows->viewport());
        ASSERT_EQ(window->childAt(second), rows->viewport());
        const auto clickAt = [&](const QPoint& inWindow) {
            QWidget* under = window->childAt(inWindow);
            ASSERT_TRUE(under);
            QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(window.get(), inWindow));
            // The window's redraw after the click, before the next one comes a moment later.
            settle(30);
        };
        clickAt(first);
        const int shifted = rowTop() - top;
        clickAt(second);
        settle();
        const QUuid firstID = rows->model()->index(0, 0).data(RecordingsModel::RecordingRole).value<records::RecordingPayload>().id;
        const QUuid secondID = rows->model()->index(1, 0).data(RecordingsModel::RecordingRole).value<records::RecordingPayload>().id;
        EXPECT_EQ(state().selectedRecordingIDs, (QSet<QUuid>{firstID, secondID}))
            << "both rows are ticked (the first tick moved the rows by " << shifted << " px)";
        EXPECT_EQ(rowTop(), top) << "the rows stay where they were when selection mode began";
        // More ticks, up to a count of two digits, and "Alle auswählen": the rows still hold still.
        for (int row = 2; row < 12; ++row) {
            ASSERT_TRUE(clickRow(rows, rows->model()->index(row, 0).data(Qt::AccessibleTextRole).toString()));
            settle();
            EXPECT_EQ(rowTop(), top) << state().selectedRecordingIDs.size() << " ticked";
        }
        click(QStringLiteral("Alle auswählen"));
        settle();
        EXPECT_EQ(rowTop(), top);
        click(QStringLiteral("Fertig"));
        settle();
    }
}

// The column at the window's opening size spends its height on the list: the capture bar, the
// search and the list's buttons stand in two rows, buttons whose whole title does not fit show
// their symbols with the title as tooltip and name, and at least eight rows of three lines are
// in view. A wide column shows the titles whole.
TEST_F(RecordingsColumnTest, TheControlsTakeTwoRowsAndTheListShowsEightRows) {
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    for (int i = 0; i < 20; ++i)
        add({.title = QStringLiteral("Wöchentliche Abstimmung des Produktteams %1").arg(i), .start = 3600 * i, .duration = 1800,
             .tags = {QStringLiteral("Planung"), QStringLiteral("Team")}});
    save();
    open();
    QListView* rows = list();
    for (const QSize size : {QSize(1200, 760), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        if (!testing_support::desktop()) {
            window->resize(size);
            auto* columns = window->findChild<QSplitter*>();
            ASSERT_TRUE(columns);
            const ui::columns::Widths w = ui::columns::widthsFor(size.width() - columns->handleWidth() * (columns->count() - 1));
            columns->setSizes({w.sidebar, w.list, w.detail});
        }
        settle(50);
        // The controls above the list, by the rows they stand in.
        QWidget* column = window->recordingsColumn();
        QList<QWidget*> controls;
        for (const QString& name : {QStringLiteral("Aufnahmeeinstellungen"), QStringLiteral("Aufnahme starten"), QStringLiteral("Quellen"),
                                    QStringLiteral("Importieren"), QStringLiteral("Aufnahmen durchsuchen"), QStringLiteral("Auswählen"),
                                    QStringLiteral("Sortieren")}) {
            QWidget* control = need<QWidget>(name);
            ASSERT_TRUE(control);
            controls << control;
        }
        QList<int> lines;
        for (QWidget* control : controls) {
            const QRect r(control->mapTo(column, QPoint(0, 0)), control->size());
            bool known = false;
            for (int middle : lines) known = known || std::abs(middle - r.center().y()) < r.height() / 2;
            if (!known) lines << r.center().y();
        }
        EXPECT_LE(lines.size(), 2) << "rows of controls above the list";
        // A button that does not show its title whole says it in its tooltip and its name.
        for (auto* pill : column->findChildren<kit::PillButton*>()) {
            if (!pill->isVisible()) continue;
            SCOPED_TRACE(pill->accessibleName().toStdString());
            if (pill->isCompact()) {
                EXPECT_TRUE(pill->toolTip().startsWith(pill->accessibleName())) << pill->toolTip().toStdString();
            } else {
                EXPECT_GE(pill->width(), pill->wholeWidth()) << "the whole title fits";
            }
        }
        int whole = 0;
        for (int row = 0; row < rows->model()->rowCount(); ++row)
            if (rows->viewport()->rect().contains(rows->visualRect(rows->model()->index(row, 0)))) ++whole;
        // Eight where the window is as high as it likes to be at least (a desktop's frame and
        // panel can leave it less).
        if (window->height() >= window_size::kPreferredMinimum.height()) {
            EXPECT_GE(whole, 8) << "rows of three lines in view at " << window->width() << " × " << window->height();
        }
        if (size.width() == 1920) {
            for (const QString& name : {QStringLiteral("Aufnahme starten"), QStringLiteral("Quellen"), QStringLiteral("Importieren")})
                EXPECT_FALSE(need<kit::PillButton>(name)->isCompact()) << name.toStdString() << " shows its title in a wide column";
        }
        if (testing_support::desktop()) break;
    }
}

TEST_F(RecordingsColumnTest, TheSortMenuOrdersTheRows) {
    add({QStringLiteral("Aufnahme 10"), 300, 60});
    add({QStringLiteral("Aufnahme 2"), 100, 3600});
    add({QStringLiteral("ohne Ende"), 200, std::nullopt});
    add({QStringLiteral("Älteste"), 0, 10});
    save();
    open();
    struct Case {
        const char* entry;
        QStringList titles;
    } cases[] = {
        {"Älteste zuerst", {"Älteste", "Aufnahme 2", "ohne Ende", "Aufnahme 10"}},
        {"Titel", {"Älteste", "Aufnahme 2", "Aufnahme 10", "ohne Ende"}},
        {"Längste zuerst", {"Aufnahme 2", "Aufnahme 10", "Älteste", "ohne Ende"}},
        {"Neueste zuerst", {"Aufnahme 10", "ohne Ende", "Aufnahme 2", "Älteste"}},
    };
    auto* sort = need<QToolButton>(QStringLiteral("Sortieren"));
    ASSERT_TRUE(sort);
    for (const auto& c : cases) {
        pickFromMenu([&] { QTest::mouseClick(sort, Qt::LeftButton); }, {QString::fromUtf8(c.entry)});
        settle();
        EXPECT_EQ(rowTitles(list()), c.titles) << c.entry;
    }
    // The chosen order carries the mark.
    for (QAction* a : sort->menu()->actions()) {
        Q_EMIT sort->menu()->aboutToShow();
        EXPECT_EQ(a->isChecked(), a->text() == QStringLiteral("Neueste zuerst")) << a->text().toStdString();
    }
}

TEST_F(RecordingsColumnTest, BulkActionsChangeTheStoreAndEndSelectionMode) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    const auto projects = store->listsPayload().lists;
    open();
    auto select = [&](const QStringList& titles) {
        if (!state().selectionMode) click(QStringLiteral("Auswählen"));
        for (const auto& t : titles) EXPECT_TRUE(clickRow(list(), t)) << t.toStdString();
        settle();
    };
    auto bulk = [&](const QStringList& path) {
        return pickFromMenu([&] { QTest::mouseClick(need<QToolButton>(QStringLiteral("Aktionen")), Qt::LeftButton); }, path);
    };

    // One selected: merging is offered but disabled; the submenus show the lists and tags.
    select({QStringLiteral("Wochenplanung Produktteam")});
    auto offered = bulk({QStringLiteral("Tag hinzufügen"), QStringLiteral("Podcast")});
    ASSERT_GE(offered.size(), 2);
    EXPECT_EQ(offered[0], (QStringList{QStringLiteral("Archivieren"), QStringLiteral("In Papierkorb verschieben"),
                                       QStringLiteral("In Liste verschieben"), QStringLiteral("Tag hinzufügen"),
                                       QStringLiteral("Zusammenführen (aus)")}));
    EXPECT_TRUE(offered[1].contains(QStringLiteral("alt"))) << "tags of trashed recordings are offered";
    settle();
    EXPECT_EQ(store->recordingDetail(ids[0])->tags, (QStringList{QStringLiteral("Planung"), QStringLiteral("Team"), QStringLiteral("Podcast")}));
    EXPECT_FALSE(state().selectionMode);
    EXPECT_TRUE(state().selectedRecordingIDs.isEmpty());
    click(QStringLiteral("Auswählen"));
    EXPECT_TRUE(find(QStringLiteral("Tag hinzugefügt.")));

    // Moving into one own list takes the recordings out of the other.
    QUuid projectsID, customersID;
    for (const auto& l : projects) {
        if (l.name == QLatin1String("Projekte")) projectsID = l.id;
        if (l.name == QLatin1String("Kunden")) customersID = l.id;
    }
    select({QStringLiteral("Interview Stadtarchiv")});
    bulk({QStringLiteral("In Liste verschieben"), QStringLiteral("Kunden")});
    settle();
    select({QStringLiteral("Interview Stadtarchiv")});
    offered = bulk({QStringLiteral("In Liste verschieben"), QStringLiteral("Projekte")});
    ASSERT_GE(offered.size(), 2);
    // Only the own manual lists, in the store's order (by name for equal sort orders is not
    // promised: both are offered).
    EXPECT_EQ(QSet<QString>(offered[1].cbegin(), offered[1].cend()), (QSet<QString>{QStringLiteral("Projekte"), QStringLiteral("Kunden")}));
    settle();
    const auto lists = store->recordingDetail(ids[2])->listIDs;
    EXPECT_TRUE(lists.contains(projectsID));
    EXPECT_FALSE(lists.contains(customersID));

    // Archiving a selection with a trashed recording leaves that one in the trash. The selection
    // holds ids, so one ticked under a search stays ticked when the search changes.
    click(QStringLiteral("Papierkorb"));
    select({QStringLiteral("Verworfene Notiz")});
    EXPECT_EQ(state().selectedRecordingIDs.size(), 1) << "a list choice empties the selection";
    click(QStringLiteral("Alle"));
    select({QStringLiteral("Ideen für den Podcast")});
    windowState().activateRecordingRow(*payload(ids[7]));  // the trashed one, ticked through the window's state
    EXPECT_EQ(state().selectedRecordingIDs.size(), 2);
    bulk({QStringLiteral("Archivieren")});
    settle();
    EXPECT_EQ(payload(ids[7])->lifecycleState, QStringLiteral("trashed"));
    EXPECT_EQ(payload(ids[5])->lifecycleState, QStringLiteral("archived"));
    // The message says what was done, not that everything was archived.
    EXPECT_EQ(state().bulkMessage, QStringLiteral("1 Aufnahme archiviert; 1 Aufnahme bleibt im Papierkorb."));

    click(QStringLiteral("Alle"));
    select({QStringLiteral("Telefonat Steuerberatung")});
    bulk({QStringLiteral("In Papierkorb verschieben")});
    settle();
    EXPECT_EQ(payload(ids[3])->lifecycleState, QStringLiteral("trashed"));
    EXPECT_EQ(state().bulkMessage, QStringLiteral("Aufnahmen in den Papierkorb verschoben."));
}

TEST_F(RecordingsColumnTest, ABulkActionTheStoreRefusesKeepsTheSelectionAndSaysWhy) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    click(QStringLiteral("Auswählen"));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Ideen für den Podcast")));
    settle();
    testing_support::execSql(store::defaultStorePath(),
                             "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    pickFromMenu([&] { QTest::mouseClick(need<QToolButton>(QStringLiteral("Aktionen")), Qt::LeftButton); }, {QStringLiteral("Archivieren")});
    settle();
    EXPECT_EQ(payload(ids[5])->lifecycleState, QStringLiteral("active"));
    EXPECT_TRUE(state().selectionMode);
    EXPECT_EQ(state().selectedRecordingIDs, QSet<QUuid>{ids[5]});
    ASSERT_TRUE(state().bulkMessage);
    EXPECT_NE(*state().bulkMessage, QStringLiteral("Aufnahmen archiviert."));
    EXPECT_TRUE(find(*state().bulkMessage)) << "the message is on screen";
}

TEST_F(RecordingsColumnTest, TheTrashFooterEmptiesTheTrashAfterAsking) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    add({QStringLiteral("Zweiter Müll"), 400, 10, QStringLiteral("completed"), {}, true, QStringLiteral("trashed")});
    add({QStringLiteral("Dritter Müll"), 500, 10, QStringLiteral("completed"), {}, true, QStringLiteral("trashed")});
    save();
    open();
    EXPECT_FALSE(find(QStringLiteral("Papierkorb leeren")));
    runtime.setSelectedRecordingID(ids[0]);
    click(QStringLiteral("Papierkorb"));
    runtime.setSelectedRecordingID(ids[0]);
    settle();
    click(QStringLiteral("Papierkorb leeren"));
    ASSERT_TRUE(find(QStringLiteral("Papierkorb leeren?")));
    click(QStringLiteral("Abbrechen"));
    EXPECT_EQ(list()->model()->rowCount(), 3);
    click(QStringLiteral("Papierkorb leeren"));
    click(QStringLiteral("Endgültig löschen"));
    EXPECT_EQ(list()->model()->rowCount(), 0);
    EXPECT_EQ(state().bulkMessage, QStringLiteral("3 Aufnahme(n) endgültig gelöscht."));
    EXPECT_FALSE(runtime.selectedRecordingID()) << "the detail column empties, even for a recording outside the trash";
    click(QStringLiteral("Papierkorb leeren"));
    click(QStringLiteral("Endgültig löschen"));
    EXPECT_EQ(state().bulkMessage, QStringLiteral("Der Papierkorb ist bereits leer."));
    // Another list has no footer.
    click(QStringLiteral("Archiv"));
    EXPECT_FALSE(find(QStringLiteral("Papierkorb leeren")));
}

TEST_F(RecordingsColumnTest, EmptyingATrashTheStoreCannotDeleteSaysSoAndKeepsTheSelection) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    click(QStringLiteral("Papierkorb"));
    click(QStringLiteral("Auswählen"));
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Verworfene Notiz")));
    testing_support::execSql(store::defaultStorePath(),
                             "CREATE TRIGGER refuseDelete BEFORE DELETE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    click(QStringLiteral("Papierkorb leeren"));
    click(QStringLiteral("Endgültig löschen"));
    ASSERT_TRUE(state().bulkMessage);
    EXPECT_TRUE(state().bulkMessage->startsWith(QStringLiteral("Fehler beim Leeren: "))) << state().bulkMessage->toStdString();
    EXPECT_TRUE(state().selectionMode);
    EXPECT_EQ(state().selectedRecordingIDs.size(), 1);
    EXPECT_EQ(list()->model()->rowCount(), 1);
}

TEST_F(RecordingsColumnTest, TheNotesOverviewListsNotesOutsideTheTrash) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    add({QStringLiteral("Nur Leerzeichen"), 700, 10, QStringLiteral("completed"), {}, true, QStringLiteral("active"), QStringLiteral("  \n ")});
    add({QStringLiteral("Archivierte Notiz"), 800, 10, QStringLiteral("completed"), {}, true, QStringLiteral("archived"), QStringLiteral("bleibt")});
    save();
    open();
    click(QStringLiteral("Notizen"));
    EXPECT_FALSE(find(QStringLiteral("Aufnahmen durchsuchen"))) << "the recordings list leaves the column";
    EXPECT_TRUE(find(QStringLiteral("Ideen für den Podcast")));
    EXPECT_TRUE(find(QStringLiteral("Interview Stadtarchiv")));
    EXPECT_TRUE(find(QStringLiteral("Archivierte Notiz")));
    EXPECT_FALSE(find(QStringLiteral("Verworfene Notiz")));
    EXPECT_FALSE(find(QStringLiteral("Nur Leerzeichen")));
    click(QStringLiteral("Interview Stadtarchiv"));
    EXPECT_EQ(runtime.selectedRecordingID(), ids[2]);
    EXPECT_EQ(state().selectedDetailInitialTab, QStringLiteral("Notiz"));
    EXPECT_TRUE(state().showingNotesOverview) << "the overview stays";
}

// A note row shows three lines of the note; a longer one says so with "…" at the end of the
// third instead of stopping mid-sentence.
TEST(NotePreview, ThreeLinesAndALongerNoteEndsInAnEllipsis) {
    const QFont font = QApplication::font();
    const int width = 250;
    const QString longNote = QStringLiteral("Offene Punkte: Budgetfreigabe für die Infrastrukturmodernisierung, Nachfolge in der Leitung "
                                            "des Vertriebs, Zeitplan der Umstellung und die Abstimmung mit dem Betriebsrat.");
    struct Case {
        const char* what;
        QString notes;
        int lines;
        bool shortened;
    };
    const QList<Case> cases{
        {"a short note on one line", QStringLiteral("Folge über Stadtgeschichte"), 1, false},
        {"a note of two lines by its line break", QStringLiteral("Ziele\nRelease vorbereiten"), 2, false},
        {"a long note", longNote, 3, true},
        {"more lines than three by line breaks", QStringLiteral("eins\nzwei\ndrei\nvier"), 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QStringList lines = ui::notePreviewLines(c.notes, font, width);
        ASSERT_EQ(lines.size(), c.lines) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.shortened) << lines.last().toStdString();
        for (const QString& line : lines) EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), width) << line.toStdString();
        // What shows is the note's start, word for word.
        QString shown = lines.join(QLatin1Char(' '));
        if (c.shortened) shown.chop(1);
        EXPECT_TRUE(QString(c.notes).replace(QLatin1Char('\n'), QLatin1Char(' ')).startsWith(shown.trimmed())) << shown.toStdString();
    }
}

TEST_F(RecordingsColumnTest, TheActivityCentreShowsItemsAndOpensTheirRecordings) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    click(QStringLiteral("Aktivitäten"));
    auto* centre = need<ActivityCentre>(QStringLiteral("Aktivitäten"));
    ASSERT_TRUE(centre);
    ASSERT_FALSE(centre->items().isEmpty());
    // A row of the queued recording opens it; the centre stays.
    const auto item = std::find_if(centre->items().cbegin(), centre->items().cend(),
                                   [&](const records::ActivityItem& i) { return i.recordingID == ids[4]; });
    ASSERT_NE(item, centre->items().cend());
    click(item->title);
    EXPECT_EQ(runtime.selectedRecordingID(), ids[4]);
    EXPECT_TRUE(state().showingActivities);
    // A poll that finds the same items replaces nothing.
    const int before = centre->replacements();
    centre->reloadItems();
    EXPECT_EQ(centre->replacements(), before);
}

TEST_F(RecordingsColumnTest, TheActivityCentreWithoutItemsSaysSo) {
    QList<records::ActivityItem> items;
    ActivityCentre centre([&] { return items; });
    centre.resize(500, 600);
    centre.show();
    settle();
    EXPECT_EQ(centre.replacements(), 0);
    ASSERT_TRUE(find(QStringLiteral("Aktivitäten")));
    bool empty = false;
    for (auto* l : centre.findChildren<QLabel*>()) empty |= l->isVisible() && l->text() == QStringLiteral("Keine Aktivitäten");
    EXPECT_TRUE(empty);

    records::ActivityItem running;
    running.id = QStringLiteral("a");
    running.title = QStringLiteral("Import");
    running.kind = QStringLiteral("youtubeImport");
    running.state = QStringLiteral("running");
    running.progressCurrent = 7;
    running.progressTotal = 8;
    running.startedAt = QDateTime::currentDateTimeUtc().addSecs(-65);
    running.updatedAt = running.startedAt;
    records::ActivityItem failed = running;
    failed.id = QStringLiteral("b");
    failed.title = QStringLiteral("Kaputt");
    failed.state = QStringLiteral("failed");
    failed.errorMessage = QStringLiteral("Die Datei fehlt.");
    items = {running, failed};
    centre.reloadItems();
    settle();
    EXPECT_TRUE(find(QStringLiteral("88 %")));
    EXPECT_TRUE(find(QStringLiteral("Läuft")));
    EXPECT_TRUE(find(QStringLiteral("Fehlgeschlagen")));
    auto* error = find(QStringLiteral("Die Datei fehlt."));
    EXPECT_TRUE(error && error->isVisible());
    // An item without a recording does nothing on a click.
    int chosen = 0;
    QObject::connect(&centre, &ActivityCentre::recordingChosen, [&] { ++chosen; });
    click(QStringLiteral("Import"));
    EXPECT_EQ(chosen, 0);
    shot(centre, QStringLiteral("activity-centre"));
}

TEST_F(RecordingsColumnTest, LongActivityTextsWrapAndTheBadgeStaysInView) {
    records::ActivityItem failed;
    failed.id = QStringLiteral("f");
    failed.title = QStringLiteral("Quartalsplanung mit allen Abteilungen und ihren Vertretungen aus drei Standorten");
    failed.kind = QStringLiteral("transcription");
    failed.state = QStringLiteral("failed");
    failed.startedAt = QDateTime::currentDateTimeUtc();
    failed.updatedAt = failed.startedAt;
    records::ActivityItem unbroken = failed;
    unbroken.id = QStringLiteral("g");
    failed.errorMessage = QStringLiteral("Die Anfrage an den Dienst ist fehlgeschlagen, weil der Server nach mehreren Versuchen nicht "
                                         "geantwortet hat und die Verbindung getrennt wurde, bevor eine Antwort kam.");
    // One long word: a path or an address without a space to break at.
    unbroken.errorMessage = QStringLiteral("/home/nutzer/.local/share/quillbergcast/Aufnahmen/") + QString(60, QLatin1Char('x')) +
                            QStringLiteral(".m4a");
    QList<records::ActivityItem> items{failed, unbroken};
    ActivityCentre centre([&] { return items; });
    centre.resize(520, 700);
    centre.show();
    settle();
    const auto badges = [&] {
        QList<QWidget*> out;
        for (auto* l : centre.findChildren<QLabel*>()) {
            if (l->isVisible() && l->text() == QStringLiteral("Fehlgeschlagen")) out << l;
        }
        return out;
    };
    ASSERT_EQ(badges().size(), 2);
    for (QWidget* badge : badges()) {
        const QRect inCentre(badge->mapTo(&centre, QPoint(0, 0)), badge->size());
        EXPECT_LE(inCentre.right(), centre.width()) << "the badge stays in view";
    }
    for (const QString& text : {*failed.errorMessage, *unbroken.errorMessage, failed.title}) {
        QWidget* shown = nullptr;
        for (auto* w : centre.findChildren<QWidget*>()) {
            if (w->isVisible() && w->accessibleName() == text) shown = w;
        }
        ASSERT_TRUE(shown) << text.toStdString();
        EXPECT_LE(shown->mapTo(&centre, QPoint(shown->width(), 0)).x(), centre.width()) << text.toStdString();
        EXPECT_GT(shown->height(), shown->fontMetrics().height()) << "wrapped onto more lines: " << text.toStdString();
    }
    shot(centre, QStringLiteral("activity-centre-long-texts"));
}

TEST_F(RecordingsColumnTest, TheKeyboardMovesThroughTheRowsAndOpensThem) {
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    // The list takes the focus on its first row; the arrows move, Return opens.
    auto* rows = list();
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key_Down);
    QTest::keyClick(rows, Qt::Key_Up);
    QTest::keyClick(rows, Qt::Key_Return);
    settle();
    EXPECT_EQ(runtime.selectedRecordingID(), ids[1]);
    // In selection mode the space bar ticks the row, and once more unticks it.
    click(QStringLiteral("Auswählen"));
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_Space);
    settle();
    EXPECT_EQ(state().selectedRecordingIDs, QSet<QUuid>{ids[1]});
    QTest::keyClick(rows, Qt::Key_Space);
    settle();
    EXPECT_TRUE(state().selectedRecordingIDs.isEmpty());
}

TEST_F(RecordingsColumnTest, TheFirstFillBuildsNoEntryPerRecordingAndRowsAreThoseOfTheDisplayList) {
    // Sessions of two and three tracks (one track in the trash), ties of start, untitled tracks,
    // waiting and failed ones, places and tags here and there.
    for (int i = 0; i < 600; ++i) {
        Seed s{.title = i % 7 == 0 ? QString() : QStringLiteral("Aufnahme %1").arg(i % 50), .start = (i / 3) * 600, .duration = 60 + (i * 37) % 900};
        if (i % 11 == 0) s.status = QStringLiteral("queued");
        if (i % 13 == 0) s.status = QStringLiteral("failed");
        if (i % 5 == 0) s.tags = {QStringLiteral("Team")};
        if (i % 9 == 0) s.place = std::make_pair(52.5, 13.4);
        if (i % 17 == 0) s.lifecycle = QStringLiteral("trashed");
        if (i % 19 == 0) s.lifecycle = QStringLiteral("archived");
        add(s);
    }
    for (int i = 0; i < 40; ++i) {
        const QUuid session = QUuid::createUuid();
        for (int t = 0; t < 2 + i % 2; ++t)
            add({.title = t == 1 ? QString() : QStringLiteral("Sitzung %1").arg(i), .start = 1000 + i * 900 + t * 5,
                 .status = t == 2 ? QStringLiteral("queued") : QStringLiteral("completed"),
                 .lifecycle = (i % 4 == 0 && t == 1) ? QStringLiteral("trashed") : QStringLiteral("active"), .session = session});
    }
    save();
    records::ListRulesPayload rules = records::ListRulesPayload::empty();
    rules.tags.include = {QStringLiteral("Team")};
    const auto team = store->createList(QStringLiteral("Team"), QStringLiteral("smart"), rules);
    ASSERT_TRUE(team);
    open();

    // The window built no list entry of the store's: only the rows it drew have their entries.
    EXPECT_FALSE(store->cacheState().recordings);
    EXPECT_EQ(store->cacheState().displayLists, 0);

    const QUuid trash = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000005"));
    for (const QUuid& listID : {records::RecordingListPayload::allListID, team->id, trash}) {
        windowState().chooseList(listID);
        for (const char* sort : {"newest", "oldest", "title", "duration"}) {
            windowState().chooseSortOrder(QString::fromLatin1(sort));
            settle();
            const auto expected = store->displayRecordings(listID, QString(), QString::fromLatin1(sort));
            const std::string what = listID.toString().toStdString() + " " + sort;
            auto* model = list()->model();
            ASSERT_EQ(model->rowCount(), expected.size()) << what;
            EXPECT_EQ(countText(), texts::recordingsCountText(expected.size())) << what;
            for (int k = 0; k < model->rowCount(); ++k) {
                const QModelIndex row = model->index(k, 0);
                const auto shown = row.data(RecordingsModel::RecordingRole).value<records::RecordingPayload>();
                ASSERT_EQ(shown.id, expected[k].id) << what << " row " << k;
                if (k % 23 == 0) {
                    EXPECT_TRUE(coding::fieldsEqual(shown, expected[k])) << what << " row " << k;
                }
            }
        }
    }

    // A change the window saves: the rows show it, in place.
    windowState().chooseList(records::RecordingListPayload::allListID);
    windowState().chooseSortOrder(QStringLiteral("newest"));
    settle();
    const QUuid top = list()->model()->index(0, 0).data(RecordingsModel::RecordingRole).value<records::RecordingPayload>().id;
    ASSERT_TRUE(library::setTitle(*store, top, QStringLiteral("Neu benannt")));
    settle();
    EXPECT_EQ(list()->model()->index(0, 0).data(Qt::DisplayRole).toString(), QStringLiteral("Neu benannt"));
}

// The rows' model keeps the rules Qt's views rely on (counts, indexes, parents, the signals around
// each change) while the library changes under it: recordings added, trashed and deleted, a
// search, another list, another order and the marks of selection mode.
TEST_F(RecordingsColumnTest, TheRowsModelKeepsQtsModelRulesThroughTheLibrarysChanges) {
    for (int i = 0; i < 120; ++i) {
        Seed s{.title = i % 7 == 0 ? QString() : QStringLiteral("Aufnahme %1").arg(i), .start = i * 600, .duration = 60 + (i * 37) % 900};
        if (i % 5 == 0) s.tags = {QStringLiteral("Team")};
        if (i % 11 == 0) s.status = QStringLiteral("queued");
        add(s);
    }
    save();
    open();
    auto* model = window->recordingsColumn()->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->rowCount(), 120);

    const QUuid added = add({.title = QStringLiteral("Neu hinzugekommen"), .start = 200 * 600});
    save();
    settle();
    EXPECT_EQ(model->rowCount(), 121);
    EXPECT_EQ(model->index(0, 0).data(RecordingsModel::RecordingRole).value<records::RecordingPayload>().id, added);

    const QUuid second = model->index(1, 0).data(RecordingsModel::RecordingRole).value<records::RecordingPayload>().id;
    library::setLifecycleState(*store, added, QStringLiteral("trashed"));
    library::setLifecycleState(*store, second, QStringLiteral("trashed"));
    library::emptyTrash(*store);
    settle();
    EXPECT_EQ(model->rowCount(), 119);

    type(QStringLiteral("Aufnahme 1"));
    waitForSearch();
    EXPECT_GT(model->rowCount(), 0);
    EXPECT_LT(model->rowCount(), 119);
    need<QLineEdit>(QStringLiteral("Aufnahmen durchsuchen"))->clear();
    waitForSearch();
    EXPECT_EQ(model->rowCount(), 119);

    for (const char* sort : {"oldest", "title", "duration", "newest"}) {
        windowState().chooseSortOrder(QString::fromLatin1(sort));
        settle();
        EXPECT_EQ(model->rowCount(), 119) << sort;
    }
    const QUuid trash = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000005"));
    windowState().chooseList(trash);
    settle();
    EXPECT_EQ(model->rowCount(), 0);
    windowState().chooseList(records::RecordingListPayload::allListID);
    settle();
    EXPECT_EQ(model->rowCount(), 119);

    model->setMarks(model->index(3, 0).data(RecordingsModel::RecordingRole).value<records::RecordingPayload>().id,
                    {model->index(4, 0).data(RecordingsModel::RecordingRole).value<records::RecordingPayload>().id}, true);
    EXPECT_TRUE(model->index(4, 0).data(RecordingsModel::SelectedRole).toBool());
    model->setMarks(std::nullopt, {}, false);
    EXPECT_FALSE(model->index(4, 0).data(RecordingsModel::SelectedRole).toBool());
}
