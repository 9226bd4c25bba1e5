// The sheet of an older version's summary: what it shows for the snapshot's summary and log, that
// its passages name the version, and opening it from the versions section over a real store.

#include "detail_fixture.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/history_sheet.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/section_actions.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

using records::ProcessingLogEntry;
using records::VersionPayload;

using namespace detail_testing;
using ui::detail::HistoricalSummarySheet;

namespace {

// Checks how the summary of an older version is judged and shown, starting from version payloads
// built by hand. The free rules come first: whether a version has a summary, which language it is
// in, and how log severities are drawn. Then the sheet is presented on its own with such payloads,
// and its title, viewer and log box are read from the widgets. Last, versions are stored for a
// recording and the sheet is opened from the detail view, which has to hand over its search text
// and its passage actions.
records::ProcessingLogEntry logEntry(const QString& phase, const QString& message, const QString& severity, std::optional<QString> model = {}) {
    records::ProcessingLogEntry e;
    e.id = QUuid::createUuid();
    e.timestamp = at(90);
    e.phase = phase;
    e.message = message;
    e.severity = severity;
    e.model = std::move(model);
    return e;
}

// Builds a version that always has a snapshot. No value for detailed means the summary is missing,
// whereas an empty string counts as a summary that is there; the tests depend on that difference.
// For a version without a snapshot they use a default VersionPayload instead.
records::VersionPayload version(qint64 number, std::optional<QString> detailed, QList<records::ProcessingLogEntry> log = {}) {
    records::VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = number;
    v.versionType = QStringLiteral("summary");
    v.createdAt = at(number * 60);
    records::VersionSnapshotPayload s;
    s.summary.detailedSummary = std::move(detailed);
    // An empty list leaves the snapshot's log untouched, so it stands for a version that recorded
    // none.
    if (!log.isEmpty()) s.processingLog = log;
    v.snapshot = s;
    return v;
}

// The group box around the log is the one these tests look for, so an empty result means that no
// log is shown.
QStringList groupTitles(QWidget& w) {
    QStringList out;
    for (auto* box : w.findChildren<QGroupBox*>()) out << box->title();
    return out;
}

}  // namespace

TEST(HistorySheetRules, SummaryPresenceLanguageAndSeverityTints) {
    records::VersionPayload none;
    // Three cases: no snapshot at all, a snapshot with a log but no summary, and a summary that is
    // present but empty. Only the last counts as having one.
    EXPECT_FALSE(ui::detail::hasHistoricalSummary(none));
    EXPECT_FALSE(ui::detail::hasHistoricalSummary(version(1, std::nullopt, {logEntry("a", "b", "info")})));
    EXPECT_TRUE(ui::detail::hasHistoricalSummary(version(1, QString(""))));

    records::VersionPayload v = version(1, QStringLiteral("x"));
    // The version's own language wins; the one passed in serves only as a fallback, and without
    // either there is no language. Setting "en" below therefore beats the "de" passed in.
    EXPECT_EQ(ui::detail::historicalSummaryLanguage(v, QStringLiteral("de")), QStringLiteral("de"));
    EXPECT_EQ(ui::detail::historicalSummaryLanguage(v, std::nullopt), std::nullopt);
    v.snapshot->summary.summaryOutputLanguage = QStringLiteral("en");
    EXPECT_EQ(ui::detail::historicalSummaryLanguage(v, QStringLiteral("de")), QStringLiteral("en"));

    const QPalette palette;
    QColor secondary = palette.color(QPalette::WindowText);
    // QColor compares the alpha as well, so the expected tint has to be the palette's text colour
    // at the same 62 percent.
    secondary.setAlphaF(0.62);
    struct Row {
        const char* severity;
        const char* icon;
        QColor tint;
    };
    // Only error and warning have a colour of their own. Progress differs from info by its icon
    // alone, and an unknown severity is drawn like info, as "Error" with a capital shows.
    const Row rows[] = {{"error", "xmark.circle.fill", QColor(255, 59, 48)},
                        {"warning", "exclamationmark.triangle.fill", QColor(255, 149, 0)},
                        {"progress", "arrow.clockwise", secondary},
                        {"info", "checkmark.circle", secondary},
                        {"Error", "checkmark.circle", secondary}};  // compared exactly
    for (const auto& r : rows) {
        EXPECT_EQ(ui::detail::logSeverityIcon(QString::fromLatin1(r.severity)), QString::fromLatin1(r.icon)) << r.severity;
        EXPECT_EQ(ui::detail::logSeverityTint(QString::fromLatin1(r.severity), palette), r.tint) << r.severity;
    }
}

class HistorySheetTest : public DetailTest {
public:
    void TearDown() override {
        // The sheet and the view go before the base fixture, which clears up the state and the
        // library below them.
        sheet.reset();
        view.reset();
        DetailTest::TearDown();
    }
    // Presents a new sheet and destroys the one before it, so a reference from an earlier call is
    // dangling after the next one.
    HistoricalSummarySheet& make(const records::VersionPayload& v, ui::detail::SummaryActions actions = {},
                                 std::optional<QString> query = std::nullopt) {
        sheet = std::make_unique<HistoricalSummarySheet>(nullptr, v, QStringLiteral("de"), query, std::move(actions));
        sheet->present();
        settle();
        return *sheet;
    }
    std::unique_ptr<HistoricalSummarySheet> sheet;
    std::unique_ptr<ui::detail::RecordingDetailView> view;
};

TEST_F(HistorySheetTest, WithoutADetailedSummaryOnlyTheMissingNoticeShows) {
    // The log entry is there on purpose: without a summary the sheet has to leave out the log box
    // too, not just the viewer.
    auto& s = make(version(4, std::nullopt, {logEntry("transcription", "fertig", "info")}));
    EXPECT_EQ(s.windowTitle(), QStringLiteral("Zusammenfassung fehlt"));
    EXPECT_NE(find(QStringLiteral("Zusammenfassung fehlt")), nullptr);
    EXPECT_EQ(s.viewer(), nullptr);
    EXPECT_TRUE(groupTitles(s).isEmpty()) << "no log without a summary";
    records::VersionPayload bare;
    bare.versionNumber = 5;
    make(bare);
    // Read through the member, because s refers to the first sheet, which the second make has
    // destroyed.
    EXPECT_EQ(sheet->viewer(), nullptr);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Zusammenfassung fehlt"));
}

TEST_F(HistorySheetTest, AnEmptySummaryStillShowsTheVersionAndItsLog) {
    // A null QString still fills the optional, so this is an empty summary and not a missing one:
    // the sheet names the version and has a viewer.
    auto& empty = make(version(3, QString()));
    EXPECT_EQ(empty.windowTitle(), QStringLiteral("Version 3"));
    EXPECT_GE(empty.minimumWidth(), 650);
    EXPECT_GE(empty.minimumHeight(), 650);
    ASSERT_NE(empty.viewer(), nullptr);
    EXPECT_TRUE(groupTitles(empty).isEmpty()) << "no log, no box";

    // One event, no start time: the plural title, no "Gestartet" line; the phase capitalised.
    auto& one = make(version(7, QStringLiteral("# A\nText"), {logEntry("summary generation", "Zusammenfassung erstellt", "Error", "gpt")}));
    EXPECT_EQ(groupTitles(one), QStringList{QStringLiteral("Verarbeitungsprotokoll · 1 Ereignisse")});
    bool started = false, phase = false;
    // All labels are searched, since the test needs one text to be present and the other to appear
    // nowhere in the sheet.
    for (auto* l : one.findChildren<QLabel*>()) {
        started = started || l->text().startsWith(QStringLiteral("Gestartet: "));
        phase = phase || l->text() == QStringLiteral("Summary Generation");
    }
    EXPECT_FALSE(started);
    EXPECT_TRUE(phase);
    auto* icon = one.findChild<QLabel*>(QStringLiteral("severity"));
    ASSERT_NE(icon, nullptr);
    // The entry's severity is "Error" with a capital, which is not matched as an error, so the
    // plain check mark is expected here as well.
    EXPECT_EQ(icon->accessibleName(), QStringLiteral("checkmark.circle"));
}

TEST_F(HistorySheetTest, APassageAskedForATaskNamesTheShownVersion) {
    std::optional<QUuid> versionSeen;
    QString textSeen;
    ui::detail::SummaryActions actions;
    // The callback only records what it is given; the captured locals outlive the sheet's use of
    // it in this test.
    actions.createAction = [&](const QString& text, const QString&, const std::optional<QUuid>& id, const QList<records::SummarySourceReference>&) {
        textSeen = text;
        versionSeen = id;
    };
    records::VersionPayload v = version(2, QStringLiteral("# Plan\nWir ziehen um.\n\n- Kisten packen\n- Schlüssel abgeben"),
                               {logEntry("transcription", "Transkript fertig", "info", "whisper"), logEntry("summary", "Zu lang", "warning")});
    // The start time is what brings up the "Gestartet" line; the sheet built without one in the
    // test above must not have it.
    v.snapshot->processingStartedAt = at(60);
    auto& s = make(v, actions, QStringLiteral("schlüssel"));
    ASSERT_NE(s.viewer(), nullptr);
    EXPECT_EQ(s.viewer()->searchText(), QStringLiteral("schlüssel"));
    // The query is in lower case and the text has "Schlüssel", so the one match also shows that
    // case is ignored.
    EXPECT_EQ(s.viewer()->matches().size(), 1);
    EXPECT_EQ(groupTitles(s), QStringList{QStringLiteral("Verarbeitungsprotokoll · 2 Ereignisse")});
    bool started = false;
    for (auto* l : s.findChildren<QLabel*>()) started = started || l->text().startsWith(QStringLiteral("Gestartet: 1. Jan. 2025"));
    EXPECT_TRUE(started);
    // The blocks are the heading (0), the paragraph (1) and the list (2). Item 1 counts from zero,
    // so it is the second bullet, "Schlüssel abgeben".
    const auto passage = s.viewer()->passage(s.viewer()->document().blocks.at(2).id, 1);
    ASSERT_TRUE(passage.has_value());
    s.viewer()->runPassageAction(*passage, QStringLiteral("Aufgabe erstellen"));
    EXPECT_EQ(versionSeen, v.id);
    EXPECT_EQ(textSeen, QStringLiteral("Schlüssel abgeben"));
    s.resize(700, 700);
    settle();
    shot(s, QStringLiteral("detail-historical-summary"));
}

TEST_F(HistorySheetTest, OpensFromTheVersionsSectionWithTheSummarySearchOfTheView) {
    const QUuid id = add({.title = QStringLiteral("Besprechung"), .summary = QStringLiteral("Kurz")});
    const QList<records::VersionPayload> list{version(1, QStringLiteral("# Stand 1\nAlter Plan")), version(2, QStringLiteral("# Stand 2\nNeuer Plan"))};
    auto r = store->recording(id);
    ASSERT_TRUE(store->storeVersions(*r, list).ok());
    save();
    ui::detail::DetailInputs in = inputs(id);
    // The query is given for the summary area of the view; the sheet opened later has to take it
    // over as its own search text.
    in.initialSearchArea = QStringLiteral("Zusammenfassung");
    in.initialSearchQuery = QStringLiteral("plan");
    view = std::make_unique<ui::detail::RecordingDetailView>(*store, in);
    view->resize(1200, 900);
    view->show();
    settle();
    view->state().selectSection(QStringLiteral("Versionen"));
    settle();
    // Picks the first of the two versions, so a sheet that simply took the latest one would show
    // "Version 2" and fail.
    view->state().versions().selectVersion(list[0].id);
    settle();
    click(QStringLiteral("Im eigenen Fenster lesen …"));
    auto* shown = view->sections()->historicalSummary();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Version 1"));
    ASSERT_NE(shown->viewer(), nullptr);
    EXPECT_EQ(shown->viewer()->searchText(), QStringLiteral("plan"));
    // "Kontext anzeigen" on a passage opens the sources of the view's own actions.
    const auto passage = shown->viewer()->passage(shown->viewer()->document().blocks.at(1).id);
    // Block 1 is the paragraph under the heading. No item is given, so the passage is the whole
    // block, "Alter Plan".
    ASSERT_TRUE(passage.has_value());
    shown->viewer()->runPassageAction(*passage, QStringLiteral("Kontext anzeigen"));
    // The request turns up in the state of the view's own actions, which shows that the sheet was
    // given those and not a separate set.
    ASSERT_TRUE(view->sections()->actions().state().sourcesRequest.has_value());
    EXPECT_EQ(view->sections()->actions().state().sourcesRequest->text, QStringLiteral("Alter Plan"));
    view->sections()->actions().closeSources();
    settle();
    // The button is looked up inside the sheet, so one of the same name elsewhere in the view
    // cannot be hit. Afterwards the section no longer holds a sheet, and shown must not be used.
    QTest::mouseClick(ui_testing::findByName<QPushButton>(shown, QStringLiteral("Fertig")), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->sections()->historicalSummary(), nullptr);
}
