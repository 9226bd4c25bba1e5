// The window's derived texts, symbols and small rules, as tables of cases.

#include "window_fixture.h"

#include "ui/window/activity_centre.h"
#include "ui/window/texts.h"
#include "ui/window/url_scheme.h"

using records::ActivityItem;

using namespace window_testing;
using namespace ui;

namespace {

// Both arguments are offsets in milliseconds from at(0). An absent one leaves its field as the
// payload's default, which is how the cases that expect a dash are made.
records::RecordingPayload timed(std::optional<qint64> startMs, std::optional<qint64> endMs) {
    records::RecordingPayload r;
    const QDateTime base = at(0);
    if (startMs) r.startedAt = base.addMSecs(*startMs);
    if (endMs) r.endedAt = base.addMSecs(*endMs);
    return r;
}

class TextsTest : public ::testing::Test {
protected:
    // The default locale holds for the whole process, and the expected texts depend on German
    // grouping, such as "12.345", so it is set before each test.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
};

}  // namespace

// Parts of a second are cut, not rounded: 59'900 ms gives "00:59" and 999 ms gives "00:00".
// Minutes run on past 60, so 7'200'000 ms, or 7200 s, reads "120:00". An end before its start
// gives "00:00" rather than a negative time, and a missing start or end gives the dash.
TEST_F(TextsTest, DurationsAreMinutesAndSecondsWithoutHours) {
    struct Case {
        std::optional<qint64> start, end;
        const char* expected;
    } cases[] = {
        {0, 59'900, "00:59"},      {0, 3'600'000, "60:00"}, {0, 7'200'000, "120:00"}, {10'000, 0, "00:00"},
        {0, 999, "00:00"},         {0, 61'000, "01:01"},    {std::nullopt, 5000, "—"}, {0, std::nullopt, "—"},
    };
    for (const auto& c : cases) EXPECT_EQ(texts::durationText(timed(c.start, c.end)), QString::fromUtf8(c.expected)) << c.expected;
    // Without a start the subtitle is the separator and the dash alone.
    EXPECT_EQ(texts::recordingSubtitle(timed(std::nullopt, 5000)), QStringLiteral(" · —"));
    // 90'000 ms are 90 s, one minute and 30 seconds. The date part is taken from shortDateTime
    // itself, so this checks how the two are joined and not the date format.
    EXPECT_EQ(texts::recordingSubtitle(timed(0, 90'000)), texts::shortDateTime(at(0)) + QStringLiteral(" · 01:30"));
}

// The singular is for exactly 1; zero takes the plural. 1234 appears twice to show the difference:
// "1.234" as a grouped number, "1234" in the selection text.
TEST_F(TextsTest, CountsGroupDigitsExceptTheSelectionAndTheBadge) {
    EXPECT_EQ(texts::recordingsCountText(1), QStringLiteral("1 Aufnahme"));
    EXPECT_EQ(texts::recordingsCountText(0), QStringLiteral("0 Aufnahmen"));
    EXPECT_EQ(texts::recordingsCountText(12345), QStringLiteral("12.345 Aufnahmen"));
    EXPECT_EQ(texts::groupedNumber(1234), QStringLiteral("1.234"));
    EXPECT_EQ(texts::selectionCountText(1234), QStringLiteral("1234 ausgewählt"));
}

// The row with slug "archive" and kind "smart" proves the order: going by the kind would give
// "sparkles", but the slug gives "archivebox". The kind decides when the slug is absent or
// unknown, as with "other", which falls back to "sparkles" for a smart list.
TEST_F(TextsTest, ListSymbolsLookAtTheSlugFirst) {
    struct Case {
        std::optional<QString> slug;
        const char* kind;
        const char* symbol;
    } cases[] = {
        {QStringLiteral("trash"), "system", "trash"},          {QStringLiteral("archive"), "smart", "archivebox"},
        {QStringLiteral("processing"), "system", "hourglass"}, {QStringLiteral("unopened"), "system", "circle"},
        {QStringLiteral("inbox"), "system", "tray"},           {QStringLiteral("all"), "system", "folder"},
        {std::nullopt, "smart", "sparkles"},                   {QStringLiteral("other"), "smart", "sparkles"},
        {std::nullopt, "manual", "folder"},
    };
    for (const auto& c : cases) {
        records::RecordingListPayload l;
        l.slug = c.slug;
        l.kind = QString::fromLatin1(c.kind);
        EXPECT_EQ(texts::listSymbol(l), QString::fromLatin1(c.symbol)) << c.symbol;
    }
}

TEST_F(TextsTest, TagsAreUniqueUnderCanonicalEquivalenceAndSortedByCodePoints) {
    // The tags of three recordings one after the other; "Zoë" once composed, once with a
    // combining diaeresis: one tag.
    const QStringList tags{QStringLiteral("b"),   QStringLiteral("A"),         QStringLiteral("a"),    QStringLiteral("A"),
                           QStringLiteral("Zoë"), QStringLiteral("Zoe\u0308"), QStringLiteral("Äpfel")};
    // Code point order puts capitals before small letters and "Ä" (U+00C4) after "b" (U+0062),
    // where a German dictionary order would place "Äpfel" near "A". QString compares code units,
    // so the expected "Zoë" also fixes which spelling survives: the composed one, which comes
    // first in the input.
    EXPECT_EQ(texts::distinctSortedTags(tags), (QStringList{QStringLiteral("A"), QStringLiteral("Zoë"), QStringLiteral("a"),
                                                            QStringLiteral("b"), QStringLiteral("Äpfel")}));
    EXPECT_TRUE(texts::distinctSortedTags({}).isEmpty());
}

// In "a, b,, a ,c" the pieces are trimmed, the empty one is dropped and the second "a" is skipped,
// leaving a, b, c. Case matters for uniqueness, so "Tag" and "tag" both stay. Spaces inside a
// piece are kept, and a line break counts as space to trim.
TEST_F(TextsTest, CommaListsAreTrimmedUniqueAndKeepTheirOrder) {
    struct Case {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"a, b,, a ,c", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}},
        {"Tag, tag", {QStringLiteral("Tag"), QStringLiteral("tag")}},
        {"", {}},
        {" , ,\n,", {}},
        {"  eins zwei  ,drei", {QStringLiteral("eins zwei"), QStringLiteral("drei")}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts::parseCommaList(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// Percentages are rounded with halves going up: 7 of 8 is 87.5 and reads 88, 1 of 8 is 12.5 and
// reads 13, 1 of 400 is 0.25 and reads 0. Values outside the range are held to it, so 9 of 8 reads
// 100 and -3 of 8 reads 0. A total of zero, or a missing number, gives no fraction at all.
TEST_F(TextsTest, ActivityProgressPercentagesAndElapsedTimes) {
    struct Case {
        std::optional<qint64> current, total;
        std::optional<QString> percent;  // none: a spinner
    } cases[] = {
        {7, 8, QStringLiteral("88 %")},  {1, 200, QStringLiteral("1 %")},  {1, 400, QStringLiteral("0 %")},
        {9, 8, QStringLiteral("100 %")}, {-3, 8, QStringLiteral("0 %")},   {1, 0, std::nullopt},
        {std::nullopt, 8, std::nullopt}, {3, std::nullopt, std::nullopt},  {1, 8, QStringLiteral("13 %")},
    };
    for (const auto& c : cases) {
        ActivityItem item;
        item.progressCurrent = c.current;
        item.progressTotal = c.total;
        const auto fraction = texts::activityFraction(item);
        // An ASSERT and not an EXPECT: it leaves the test on a mismatch, so the expected percent
        // below is not dereferenced while empty.
        ASSERT_EQ(fraction.has_value(), c.percent.has_value());
        if (fraction) { EXPECT_EQ(texts::percentText(*fraction), *c.percent); }
    }
    const QDateTime start = at(0);
    // A clock that is behind the start shows zero and no negative time. Below, fractions of a
    // second are cut, and 3725 s become 62 minutes and 5 seconds, since there is no hours part;
    // the minutes are not padded here, unlike in durationText.
    EXPECT_EQ(texts::elapsedText(start, start.addSecs(-30)), QStringLiteral("0:00"));
    EXPECT_EQ(texts::elapsedText(start, start.addMSecs(59'900)), QStringLiteral("0:59"));
    EXPECT_EQ(texts::elapsedText(start, start.addSecs(3725)), QStringLiteral("62:05"));
}

TEST_F(TextsTest, ActivityKindsStatesAndPhases) {
    ActivityItem item;
    item.kind = QStringLiteral("speakerRecognition");
    EXPECT_EQ(texts::activityKindLabel(item), QStringLiteral("Sprechererkennung"));
    item.model = QStringLiteral("large-v3");
    EXPECT_EQ(texts::activityKindLabel(item), QStringLiteral("Sprechererkennung · large-v3"));
    item.kind = QStringLiteral("somethingNew");
    // Cleared so that the fallback word for an unknown kind is expected alone, without a model
    // after the separator.
    item.model.reset();
    EXPECT_EQ(texts::activityKindLabel(item), QStringLiteral("Verarbeitung"));
    EXPECT_EQ(texts::activityKindSymbol(QStringLiteral("somethingNew")), QStringLiteral("gearshape"));
    EXPECT_EQ(texts::activityKindSymbol(QStringLiteral("youtubeImport")), QStringLiteral("link"));

    // "queued" and "waiting" share a label and a tint. The unknown state "paused" is shown as it
    // is stored, in the secondary tint, so a new state stays visible without a text of its own.
    struct Case {
        const char* state;
        const char* label;
        texts::Tint tint;
    } states[] = {{"running", "Läuft", texts::Tint::accent},      {"queued", "Wartet", texts::Tint::secondary},
                  {"waiting", "Wartet", texts::Tint::secondary},  {"completed", "Fertig", texts::Tint::green},
                  {"failed", "Fehlgeschlagen", texts::Tint::red}, {"paused", "paused", texts::Tint::secondary}};
    for (const auto& c : states) {
        EXPECT_EQ(texts::activityStateLabel(QString::fromLatin1(c.state)), QString::fromUtf8(c.label));
        EXPECT_EQ(texts::activityStateTint(QString::fromLatin1(c.state)), c.tint) << c.state;
    }
    EXPECT_EQ(texts::activityPhaseLabel(QStringLiteral("diarizing")), QStringLiteral("Sprecher werden erkannt"));
    // An unknown phase also passes through unchanged.
    EXPECT_EQ(texts::activityPhaseLabel(QStringLiteral("custom_phase")), QStringLiteral("custom_phase"));
}

TEST_F(TextsTest, PollingPaces) {
    // The window's status poll: 3 s while a recording waits or runs, else 30 s.
    struct Case {
        // Each signature is split at "|" and its last non-empty piece is taken as the state:
        // "A|processing|" gives "processing", while "|||" gives none and keeps the slow pace. One
        // recording at work among finished ones is enough for 3 s, and "uploaded" counts as at
        // work.
        QStringList signatures;
        int ms;
    } loops[] = {
        {{}, 30000},
        {{QStringLiteral("A|completed"), QStringLiteral("B|uploaded")}, 3000},
        {{QStringLiteral("A|completed"), QStringLiteral("B|failed")}, 30000},
        {{QStringLiteral("A|processing|")}, 3000},  // the last non-empty piece counts
        {{QStringLiteral("|||")}, 30000},
        {{QStringLiteral("A|queued")}, 3000},
    };
    for (const auto& c : loops) EXPECT_EQ(MainWindow::activityLoopIntervalMs(c.signatures), c.ms) << c.signatures.join(',').toStdString();

    // The activity centre's poll: 2 s while an item waits or runs, else 5 s.
    auto item = [](const char* state) {
        // The state alone is set, as it is what the expected pauses differ by.
        ActivityItem i;
        i.state = QString::fromLatin1(state);
        return i;
    };
    // With no items the slow pace applies.
    EXPECT_EQ(ActivityCentre::pauseMs({}), 5000);
    EXPECT_EQ(ActivityCentre::pauseMs({item("completed"), item("waiting")}), 2000);
    EXPECT_EQ(ActivityCentre::pauseMs({item("completed"), item("failed")}), 5000);
    EXPECT_EQ(ActivityCentre::pauseMs({item("running")}), 2000);
}

TEST_F(TextsTest, LinksOfTheProgramsScheme) {
    const QString id = QStringLiteral("5A1B7C3D-0E2F-4A6B-8C9D-0E1F2A3B4C5D");
    using K = UrlAction::Kind;
    // Scheme and host are matched with their exact case, but the id may be in either case. The id
    // must be the first path piece; what follows it is ignored, while an id after another piece
    // does not count. For relay links the first "state" wins and is percent-decoded. An empty
    // value after "=" is still a relay link, but "state" without "=" is not.
    struct Case {
        QString link;
        K kind;
        QString state;  // for relay links
    } cases[] = {
        {QStringLiteral("quillbergcastmac://recording/") + id, K::selectRecording, {}},
        {QStringLiteral("quillbergcastmac://recording/") + id.toLower(), K::selectRecording, {}},
        {QStringLiteral("quillbergcastmac://recording/") + id + QStringLiteral("/transcript/extra"), K::selectRecording, {}},
        {QStringLiteral("quillbergcastmac://recording"), K::ignore, {}},
        {QStringLiteral("quillbergcastmac://recording/"), K::ignore, {}},
        {QStringLiteral("quillbergcastmac://recording/not-a-uuid/") + id, K::ignore, {}},
        {QStringLiteral("QUILLBERGCASTMAC://recording/") + id, K::ignore, {}},
        {QStringLiteral("quillbergcastmac://Recording/") + id, K::ignore, {}},
        {QStringLiteral("otherscheme://recording/") + id, K::ignore, {}},
        {QStringLiteral("quillbergcastmac:recording/") + id, K::ignore, {}},
        {QStringLiteral("quillbergcastmac://relay-setup?state=abc&state=def"), K::relayState, QStringLiteral("abc")},
        {QStringLiteral("quillbergcastmac://relay-setup?state="), K::relayState, QString()},
        {QStringLiteral("quillbergcastmac://relay-setup?x=1&state=a%20b"), K::relayState, QStringLiteral("a b")},
        {QStringLiteral("quillbergcastmac://relay-setup?other=1"), K::ignore, {}},
        {QStringLiteral("quillbergcastmac://relay-setup"), K::ignore, {}},
        {QStringLiteral("quillbergcastmac://relay-setup?state"), K::ignore, {}},
        {QStringLiteral("quillbergcastmac://Relay-Setup?state=abc"), K::ignore, {}},
        {QStringLiteral(""), K::ignore, {}},
    };
    for (const auto& c : cases) {
        const UrlAction a = parseAppUrl(c.link);
        EXPECT_EQ(a.kind, c.kind) << c.link.toStdString();
        // Compared as a QUuid and not as text, so the lower-case link must yield the same id.
        if (c.kind == K::selectRecording) { EXPECT_EQ(a.recordingID, QUuid::fromString(id)); }
        if (c.kind == K::relayState) {
            EXPECT_EQ(a.state, c.state) << c.link.toStdString();
            // QString treats null and empty as equal, so the comparison above cannot tell them
            // apart; this one rejects a null state where the table expects a non-null one.
            EXPECT_FALSE(a.state.isNull() && !c.state.isNull());
        }
    }
}

TEST_F(TextsTest, StoredApplicationChoices) {
    const QByteArray good = R"({"processIdentifier":42,"bundleIdentifier":"org.example.player","name":"Player"})";
    // The two flags separate the ways a stored choice can fail: text that is not base64 at all,
    // and valid base64 whose content is no usable application. The latter covers content that is
    // not JSON, an object lacking the process and bundle identifiers, and a process identifier
    // given as the string "42" where a number is needed.
    struct Case {
        QString stored;
        bool base64Valid;
        bool application;
    } cases[] = {
        {QString::fromLatin1(good.toBase64()), true, true},
        {QStringLiteral("%%% not base64 %%%"), false, false},
        {QString::fromLatin1(QByteArray("not json").toBase64()), true, false},
        {QString::fromLatin1(QByteArray(R"({"name":"Player"})").toBase64()), true, false},
        {QString::fromLatin1(QByteArray(R"({"processIdentifier":"42","bundleIdentifier":"b","name":"n"})").toBase64()), true, false},
    };
    for (const auto& c : cases) {
        const auto d = decodeCaptureApplication(c.stored);
        EXPECT_EQ(d.base64Valid, c.base64Valid) << c.stored.toStdString();
        EXPECT_EQ(d.application.has_value(), c.application) << c.stored.toStdString();
    }
    EXPECT_EQ(decodeCaptureApplication(QString::fromLatin1(good.toBase64())).application->name, QStringLiteral("Player"));
}
