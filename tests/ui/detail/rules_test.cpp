// The detail view's pure rules, case by case.

#include "ui/detail/detail_rules.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using records::ProcessingSnapshot;
using records::RecordingDetailPayload;
using records::TranscriptSegmentPayload;
using records::TranscriptionModelSelectionPayload;
using records::VersionPayload;

using namespace ui::detail;

// Compares the rules' results with literal tables and small payloads built in memory, with no
// store or widget involved. Table loops name the failing row by a trace, its inputs or its index.
// This printer serves those checks: GoogleTest finds it by argument-dependent lookup and shows a
// QString in quotes, so that empty and blank texts can be told apart. It has to stay outside the
// unnamed namespace, which that lookup would not search.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Keeps absent and empty apart: a null pointer gives no value, while "" gives a value that is an
// empty string.
std::optional<QString> opt(const char* s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; }

TEST(DetailRules, FirstSectionAndSearchTextsFollowTheTabAndTheArea) {
    struct Row {
        const char* tab;
        const char* area;
        QString section;
        InitialSearchTexts texts;
    };
    const QString q = QStringLiteral("x");
    // The tab decides the section, and the area steps in when there is no tab. The search text
    // follows the area alone, so "Notiz" with "Chat" opens the notes but fills the chat search. A
    // part after the dot does not matter: "Transkript · …" still means the transcript. An area
    // that is not recognised, such as "Aufgaben", opens the summary without a search text.
    const QList<Row> rows{
        {nullptr, nullptr, section::summary, {}},
        {"Notiz", "Chat", section::notes, {.chat = q}},
        {nullptr, "Transkript · Anna", section::transcript, {.transcript = q}},
        {nullptr, "Aufgabe", section::tasks, {.tasks = q}},
        {nullptr, "Aufgaben", section::summary, {}},
        {nullptr, "Kurzfassung", section::summary, {.summary = q}},
        {nullptr, "Zusammenfassung", section::summary, {.summary = q}},
        {nullptr, "Dokument · Angebot.pdf", section::summary, {.documents = q}},
        {nullptr, "Versionen", section::summary, {}},
        {nullptr, "notiz", section::summary, {}},  // exact comparison
        {"Chat", nullptr, section::chat, {}},
    };
    for (const auto& r : rows) {
        // A std::string must not be built from a null pointer, so absent values are traced as a
        // dash.
        SCOPED_TRACE(std::string(r.tab ? r.tab : "-") + " / " + (r.area ? r.area : "-"));
        EXPECT_EQ(initialSection(opt(r.tab), opt(r.area)), r.section);
        EXPECT_EQ(initialSearchTexts(opt(r.area), q), r.texts);
    }
}

TEST(DetailRules, CoordinatesTagsAndTitleDrafts) {
    // A whole number keeps its ".0", and the separator is a point.
    EXPECT_EQ(coordinateText(13.0), QStringLiteral("13.0"));
    EXPECT_EQ(coordinateText(52.52), QStringLiteral("52.52"));
    EXPECT_EQ(coordinateText(48.0), QStringLiteral("48.0"));
    EXPECT_EQ(coordinateText(std::nullopt), QString());
    EXPECT_EQ(joinedTags({QStringLiteral("b"), QStringLiteral("a")}), QStringLiteral("b, a"));
    // Tags are split at commas and trimmed, blanks are dropped, and the first of equal tags keeps
    // its place. The comparison is case-sensitive: the second "a" goes, "A" stays.
    EXPECT_EQ(parsedTags(QStringLiteral(" a ,, b, a, A")), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("A")}));
    EXPECT_EQ(parsedTags(QStringLiteral(",, ,")), QStringList());
    // A blank title gives no value, not an empty string.
    EXPECT_EQ(titleToStore(QStringLiteral("   ")), std::nullopt);
    EXPECT_EQ(titleToStore(QStringLiteral(" x\n")), QStringLiteral("x"));
}

// Merging takes three states: the base the edit started from, the edited result, and what is
// stored now. The difference between the first two is applied to the third, so changes made
// elsewhere in the meantime survive.
TEST(DetailRules, AnEditOfTagsOrNamesIsAppliedToWhatIsStoredNow) {
    const auto tags = [](const char* text) { return parsedTags(QString::fromUtf8(text)); };
    struct Row {
        const char *base, *edited, *current, *merged;
    };
    const QList<Row> rows{
        {"a, b", "b, a", "a, b", "b, a"},                // nothing changed elsewhere: the edit as it is
        {"a, b", "a, b, x", "a, b, c", "a, b, c, x"},    // added here and elsewhere
        {"a, b", "a", "a, b, c", "a, c"},                // removed here, added elsewhere
        {"a, b", "a, b, x", "a", "a, x"},                // removed elsewhere, added here
        {"a, b", "a, b, c", "a, b, c", "a, b, c"},       // the same tag added on both sides
        {"a, b", "", "b, a, c", "c"},                    // everything removed here
    };
    for (const Row& r : rows)
        EXPECT_EQ(mergedTags(tags(r.base), tags(r.edited), tags(r.current)), tags(r.merged)) << r.base << " / " << r.edited << " / " << r.current;

    using Names = QMap<QString, QString>;
    const Names base{{QStringLiteral("S0"), QStringLiteral("Anna")}, {QStringLiteral("S1"), QStringLiteral("Jonas")}};
    const Names edited{{QStringLiteral("S0"), QStringLiteral("Anna B.")}};  // S0 renamed, S1 removed
    const Names current{{QStringLiteral("S0"), QStringLiteral("Anna")},
                        {QStringLiteral("S1"), QStringLiteral("Jonas")},
                        {QStringLiteral("S2"), QStringLiteral("Eva")}};
    // S0 takes the new name and S1 goes, both from the edit. S2 appears in neither base nor edit,
    // so it is kept as an addition from elsewhere.
    EXPECT_EQ(mergedNames(base, edited, current), (Names{{QStringLiteral("S0"), QStringLiteral("Anna B.")}, {QStringLiteral("S2"), QStringLiteral("Eva")}}));
}

TEST(DetailRules, LocationTextIsParsedStrictly) {
    struct Row {
        const char* lat;
        const char* lon;
        bool valid;
        bool removes;
    };
    // If neither text reads as a number, the result is valid and carries no coordinates, which
    // removes the place; this holds for "abc" and "x" as well as for empty fields. If just one
    // reads as a number, the input is invalid. A decimal comma or a space at either end keeps a
    // text from being a number. The limits 90 and -180 themselves are allowed, while 90.0001, NaN
    // and infinity are not.
    const QList<Row> rows{
        {"52.5", "13.4", true, false}, {"52,5", "13.4", false, false}, {"", "", true, true},     {"abc", "x", true, true},
        {" 52.5", "", true, true},     {" 52.5", "13", false, false},  {"90", "-180", true, false}, {"90.0001", "0", false, false},
        {"1e1", "2", true, false},     {"nan", "0", false, false},     {"0", "inf", false, false}, {"52.5", "", false, false},
        {"52.5 ", "1", false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.lat) + " / " + r.lon);
        const auto p = parseLocation(QString::fromUtf8(r.lat), QString::fromUtf8(r.lon));
        EXPECT_EQ(p.valid, r.valid);
        // Whether a place is removed has a meaning for valid input alone, so invalid rows skip
        // this check.
        if (r.valid) {
            EXPECT_EQ(!p.latitude.has_value(), r.removes);
        }
    }
    EXPECT_EQ(*parseLocation(QStringLiteral("1e1"), QStringLiteral("2")).latitude, 10.0);
}

TEST(DetailRules, SpeakerColoursTimesAndLabels) {
    // The hash multiplies by 31 and adds the next character: 97 * 961 + 98 * 31 + 99 = 96354.
    // Changing it would give speakers other colours, as the colour index is derived from the name.
    EXPECT_EQ(stableNameHash(QStringLiteral("abc")), 96354);
    EXPECT_EQ(stableNameHash(QString()), 0);
    EXPECT_EQ(stableNameHash(QString::fromUtf8("😀")), 0x1F600) << "one scalar, not two UTF-16 units";
    EXPECT_EQ(speakerColorIndex(QStringLiteral("abc")), 2);
    EXPECT_EQ(speakerColorIndex(QString()), 0);
    EXPECT_EQ(speakerColor(QStringLiteral("Sprecher 1")), speakerColor(QStringLiteral("Sprecher 1")));

    // Fractions are cut, so 59.99 stays at 00:59, and minutes run past 60: 3725 s is 62:05.
    // Negative and non-finite times give 00:00. So does 1e300, which is finite but far too large
    // for an integer.
    const QList<std::pair<double, QString>> times{
        {-3.7, "00:00"}, {0.9, "00:00"}, {60, "01:00"}, {3725, "62:05"}, {59.99, "00:59"},
        {std::nan(""), "00:00"}, {std::numeric_limits<double>::infinity(), "00:00"}, {-std::numeric_limits<double>::infinity(), "00:00"},
        {1e300, "00:00"},
    };
    for (const auto& [t, label] : times) EXPECT_EQ(playbackTimeLabel(t), label) << t;

    // The label is looked for in order: manual name, name assigned to the speaker label, the
    // speaker label itself, then the fixed text. Empty values are treated differently on the way:
    // an empty manual name is skipped, but an empty assigned name is taken as it is.
    QMap<QString, QString> names{{QStringLiteral("S1"), QString()}, {QStringLiteral("S2"), QStringLiteral("Ben")}};
    TranscriptSegmentPayload seg;
    seg.manualSpeakerName = QStringLiteral("Anna");
    seg.speaker = QStringLiteral("S2");
    EXPECT_EQ(segmentSpeakerLabel(seg, names), QStringLiteral("Anna"));
    seg.manualSpeakerName = QString();
    EXPECT_EQ(segmentSpeakerLabel(seg, names), QStringLiteral("Ben"));
    seg.speaker = QStringLiteral("S1");
    EXPECT_EQ(segmentSpeakerLabel(seg, names), QString()) << "a label mapped to an empty name";
    seg.speaker = QStringLiteral("S9");
    EXPECT_EQ(segmentSpeakerLabel(seg, names), QStringLiteral("S9"));
    seg.speaker.reset();
    EXPECT_EQ(segmentSpeakerLabel(seg, names), QStringLiteral("Nicht zugeordnet"));
}

TEST(DetailRules, ReadingTimeModelNamesAndVersionTypes) {
    // The steps at 200 and 400 words show a rate of 200 words a minute, rounded up: 201 words
    // already take 2 minutes. Text without words gives a dash instead of zero.
    const auto words = [](int n) { return QStringList(n, QStringLiteral("wort")).join(QLatin1Char(' ')); };
    EXPECT_EQ(readingTimeLabel(QString()), QStringLiteral("—"));
    EXPECT_EQ(readingTimeLabel(QStringLiteral("   \n")), QStringLiteral("—"));
    EXPECT_EQ(readingTimeLabel(words(1)), QStringLiteral("1 Min."));
    EXPECT_EQ(readingTimeLabel(words(200)), QStringLiteral("1 Min."));
    EXPECT_EQ(readingTimeLabel(words(201)), QStringLiteral("2 Min."));
    EXPECT_EQ(readingTimeLabel(words(401)), QStringLiteral("3 Min."));

    // The legacy model is in this catalogue on purpose. One function ignores the entry and returns
    // its fixed label for older transcripts, the other returns the catalogue's name. Both look up
    // other ids in the same list.
    const QList<ModelOption> catalogue{{QString::fromLatin1(kLegacyParakeetModel), QStringLiteral("Parakeet alt")},
                                       {QStringLiteral("m1"), QStringLiteral("Modell Eins")}};
    EXPECT_EQ(transcriptionModelDisplayName(QString::fromLatin1(kLegacyParakeetModel), catalogue), QStringLiteral("Parakeet V3 · älteres Transkript"));
    EXPECT_EQ(catalogModelDisplayName(QString::fromLatin1(kLegacyParakeetModel), catalogue), QStringLiteral("Parakeet alt"));
    EXPECT_EQ(transcriptionModelDisplayName(QStringLiteral("m1"), catalogue), QStringLiteral("Modell Eins"));
    EXPECT_EQ(catalogModelDisplayName(QStringLiteral("zz"), catalogue), QStringLiteral("zz"));

    // Known types are matched regardless of case. An unknown one is split at underscores and each
    // word capitalised, so "foo_bar" becomes "Foo Bar".
    EXPECT_EQ(versionTypeLabel(QStringLiteral("SESSION_SUMMARY")), QStringLiteral("Sitzungszusammenfassung"));
    EXPECT_EQ(versionTypeLabel(QStringLiteral("foo_bar")), QStringLiteral("Foo Bar"));
    EXPECT_EQ(versionTypeLabel(QStringLiteral("Manual")), QStringLiteral("Manual"));
    EXPECT_EQ(versionTypeLabel(QString()), QString());
    EXPECT_EQ(versionTypeLabel(QStringLiteral("merge")), QStringLiteral("Zusammengeführt"));
}

TEST(DetailRules, TrackNamesAndSourceLinks) {
    records::RecordingPayload entry;
    RecordingDetailPayload detail;
    detail.audioTrackLabel = QStringLiteral("iPhone Mikrofon");
    // The label comes first, then the source, then the plain "Audio". A label of blanks counts as
    // missing, which is why "apple_watch" decides in the second step.
    EXPECT_EQ(trackDisplayName(&detail, nullptr), QStringLiteral("iPhone-Mikrofon"));
    detail.audioTrackLabel = QStringLiteral("   ");
    detail.source = QStringLiteral("apple_watch");
    EXPECT_EQ(trackDisplayName(&detail, nullptr), QStringLiteral("Apple Watch"));
    EXPECT_EQ(trackDisplayName(nullptr, nullptr), QStringLiteral("Audio"));
    // Some words are corrected in place, while a label containing YouTube shrinks to that name.
    // "ios" on its own means the device and becomes "iPhone"; inside a longer label it is the
    // system and becomes "iOS".
    const QList<std::pair<QString, QString>> labels{
        {"Mein iphone Mitschnitt", "Mein iPhone Mitschnitt"}, {"YOUTUBE Import", "YouTube"}, {"ios", "iPhone"},
        {"Aufnahme ios 17", "Aufnahme iOS 17"}, {"mac", "Mac"}, {"importiert", "Importiert"},
    };
    for (const auto& [in, out] : labels) EXPECT_EQ(normalizedTrackLabel(in), out);
    // The list entry serves only when the detail has no value.
    entry.audioTrackLabel = QStringLiteral("Mac");
    EXPECT_EQ(trackDisplayName(nullptr, &entry), QStringLiteral("Mac"));

    // The scheme is recognised in upper case too. A value without one, like a bare file name, is
    // shown as text instead of a link.
    entry.sourceURL = QStringLiteral("HTTPS://example.org/x");
    EXPECT_EQ(audioSourceLink(nullptr, &entry).kind, SourceLink::Kind::link);
    entry.sourceURL = QStringLiteral("datei.m4a");
    EXPECT_EQ(audioSourceLink(nullptr, &entry).kind, SourceLink::Kind::text);
    // An empty address in the detail is still a value and wins over the list entry. A missing one
    // would let the entry's address through.
    RecordingDetailPayload emptyURL;
    emptyURL.sourceURL = QString();
    EXPECT_EQ(audioSourceLink(&emptyURL, &entry).kind, SourceLink::Kind::none) << "an empty detail value hides the row";
}

// Each call makes a new id, so the checks can tell two versions with equal numbers apart. The
// creation time is in seconds since the epoch, in UTC.
VersionPayload version(qint64 number, qint64 created, bool current = false) {
    VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = number;
    v.createdAt = QDateTime::fromSecsSinceEpoch(created, Qt::UTC);
    v.isCurrent = current;
    return v;
}

TEST(DetailRules, VersionOrderSelectionAndCreation) {
    // Higher numbers come first, and the newer creation time decides between equal ones: v5b from
    // second 20 precedes v5a from second 10. The number outranks the time, so v4 precedes v3
    // although it is older.
    const auto v3 = version(3, 10), v5a = version(5, 10), v5b = version(5, 20), v4 = version(4, 5);
    const auto sorted = sortedVersions({v3, v5a, v5b, v4});
    ASSERT_EQ(sorted.size(), 4);
    EXPECT_EQ(sorted[0].id, v5b.id);
    EXPECT_EQ(sorted[1].id, v5a.id);
    EXPECT_EQ(sorted[2].id, v4.id);
    EXPECT_EQ(sorted[3].id, v3.id);

    auto current = version(1, 1, true);
    const QList<VersionPayload> list{version(2, 2), current};
    EXPECT_EQ(keptVersionSelection(list[0].id, list), list[0].id) << "a listed selection stays";
    // An id that is not in the list falls back to the version marked current, here number 1, even
    // though number 2 is higher.
    EXPECT_EQ(keptVersionSelection(QUuid::createUuid(), list), current.id);
    // Without a current version something is still selected; this check leaves open which one.
    EXPECT_EQ(keptVersionSelection(std::nullopt, {version(2, 2), version(1, 1)}).has_value(), true);
    EXPECT_EQ(keptVersionSelection(std::nullopt, {}), std::nullopt);

    // A new version needs at least one enabled model. The two lists differ in that flag alone, so
    // the refusal further down can come from nothing else.
    const QList<TranscriptionModelSelectionPayload> on{{QStringLiteral("m"), std::nullopt, true}};
    const QList<TranscriptionModelSelectionPayload> off{{QStringLiteral("m"), std::nullopt, false}};
    for (const char* status : {"queued", "processing", "uploaded", "uploading", "local"})
        EXPECT_FALSE(canCreateVersion(std::nullopt, QString::fromLatin1(status), false, on)) << status;
    for (const char* status : {"completed", "failed"}) EXPECT_TRUE(canCreateVersion(std::nullopt, QString::fromLatin1(status), false, on));
    EXPECT_FALSE(canCreateVersion(std::nullopt, QStringLiteral("completed"), false, off));
    // A true third argument refuses on its own, with a finished status and an enabled model.
    EXPECT_FALSE(canCreateVersion(std::nullopt, QStringLiteral("completed"), true, on));
    RecordingDetailPayload d;
    d.status = QStringLiteral("queued");
    EXPECT_FALSE(canCreateVersion(d, QStringLiteral("completed"), false, on)) << "the loaded detail's status decides";
    d.status = QStringLiteral("completed");
    // With the audio permanently deleted there is nothing left to transcribe, so even a completed
    // recording is refused.
    d.audioPermanentlyDeleted = true;
    EXPECT_FALSE(canCreateVersion(d, QStringLiteral("completed"), false, on));
}

TEST(DetailRules, SpeakerLabelOrderAndNameList) {
    // Labels with a number sort by its value, so S2 precedes S10. S02 and S2 have equal values,
    // and the text decides: S02 ends up first although it came later in the input. The 20-digit
    // number does not fit into 64 bits, so that label sorts as plain text, after "Gast".
    QStringList labels{QStringLiteral("S10"), QStringLiteral("S2"), QStringLiteral("Gast"), QStringLiteral("S02"),
                       QStringLiteral("S99999999999999999999")};
    std::stable_sort(labels.begin(), labels.end(), speakerLabelPrecedes);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("S02"), QStringLiteral("S2"), QStringLiteral("S10"), QStringLiteral("Gast"),
                                   QStringLiteral("S99999999999999999999")}));
    // The default locale applies to the whole process. Setting it here keeps the result from
    // depending on the machine's own.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Case, accents and surrounding blanks do not make a new name: the three spellings count as
    // one, and the first one met is kept. Blank names are dropped.
    const auto names = speakerDirectoryNames({QStringLiteral("Anna")}, {QStringLiteral("anna"), QStringLiteral("Ben")},
                                             {QString::fromUtf8("Ánna "), QStringLiteral("   ")});
    EXPECT_EQ(names, (QStringList{QStringLiteral("Anna"), QStringLiteral("Ben")}));
}

// A null language means that none was stored, which is not the same as "auto".
TranscriptionModelSelectionPayload sel(const char* id, const char* language, bool enabled) {
    return {QString::fromLatin1(id), language ? std::optional<QString>(QString::fromLatin1(language)) : std::nullopt, enabled};
}

TEST(DetailRules, SelectionsAreNormalisedAndThePrimaryChosen) {
    const char* multi = "ripplevox:parakeet-v3-multilingual";
    const char* whisper = "corvanel:openai_whisper-large-v3-v20240930";
    struct Row {
        QList<TranscriptionModelSelectionPayload> in, out;
    };
    // Entries for the same model are merged, and the legacy id counts as the multilingual one. The
    // result is enabled if either entry is. "auto" gives way to a concrete language, even one from
    // a disabled entry, but a missing language stays missing although "en" follows. Unknown models
    // are dropped.
    const QList<Row> rows{
        {{sel(kLegacyParakeetModel, "de", false), sel(multi, "auto", true)}, {sel(multi, "de", true)}},
        {{sel(whisper, "auto", true), sel(whisper, "en", false)}, {sel(whisper, "en", true)}},
        {{sel(whisper, nullptr, false), sel(whisper, "en", true)}, {sel(whisper, nullptr, true)}},
        {{sel("unknown", "de", true)}, {}},
        {{}, {}},
    };
    for (const auto& r : rows) {
        const auto got = normalizeTranscriptionSelections(r.in);
        // A size mismatch has to stop the test here, since the loop below indexes both lists.
        ASSERT_EQ(got.size(), r.out.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].modelID, r.out[i].modelID);
            EXPECT_EQ(got[i].language, r.out[i].language);
            EXPECT_EQ(got[i].enabled, r.out[i].enabled);
        }
    }
    EXPECT_EQ(normalizeTranscriptionSelections(defaultSelectionList()).size(), 2);
    // A legacy primary is translated to its successor even when no selections are given. An
    // unknown one is replaced by the first enabled selection, passing over the disabled entry, or
    // is left empty when there is none.
    EXPECT_EQ(primaryModelAfterLoad(QString::fromLatin1(kLegacyParakeetModel), {}), QString::fromLatin1(multi));
    EXPECT_EQ(primaryModelAfterLoad(QStringLiteral("unknown"), {}), QString());
    EXPECT_EQ(primaryModelAfterLoad(QStringLiteral("unknown"), {sel(whisper, "auto", false), sel(multi, "auto", true)}), QString::fromLatin1(multi));
}

TEST(DetailRules, SwitchingModelsKeepsThePrimaryValid) {
    // The list and the primary are both changed in place, so each call below starts from the
    // result of the one before.
    QList<TranscriptionModelSelectionPayload> s{sel("a", "de", true), sel("b", "auto", true)};
    QString primary = QStringLiteral("a");
    // "c" is not in the list yet: switching it on appends it with the language "auto".
    setTranscriptionModelEnabled(s, primary, QStringLiteral("c"), true);
    EXPECT_EQ(s.last().modelID, QStringLiteral("c"));
    EXPECT_EQ(s.last().language, QStringLiteral("auto"));
    EXPECT_EQ(primary, QStringLiteral("a")) << "switching on another keeps the primary";
    // Switching off the primary hands the role to the next enabled model. Once the last one is
    // off, the primary is empty.
    setTranscriptionModelEnabled(s, primary, QStringLiteral("a"), false);
    EXPECT_EQ(primary, QStringLiteral("b"));
    setTranscriptionModelEnabled(s, primary, QStringLiteral("b"), false);
    setTranscriptionModelEnabled(s, primary, QStringLiteral("c"), false);
    EXPECT_EQ(primary, QString());
}

TEST(DetailRules, ShownModelAndItsSegments) {
    RecordingDetailPayload d;
    d.transcripts = {{QStringLiteral("m1"), QString(), std::nullopt}, {QStringLiteral("m2"), QString(), std::nullopt}};
    TranscriptSegmentPayload a, b, none;
    a.model = QStringLiteral("m1");
    b.model = QStringLiteral("m2");
    // The third segment names no model. It counts when nothing is filtered, which gives 3, but
    // belongs to neither m1 nor m2.
    d.segments = QList<TranscriptSegmentPayload>{a, b, none};
    // No choice and no primary: the first transcript is shown, the selected segments are all.
    EXPECT_EQ(effectiveTranscriptModel(QString(), d), QStringLiteral("m1"));
    EXPECT_EQ(segmentsOfEffectiveModel(QString(), d).size(), 1);
    EXPECT_EQ(segmentsOfSelectedModel(QString(), d).size(), 3);
    // A missing primary falls through to the first transcript. One that is set but empty ends the
    // search, so no model is shown.
    d.primary_transcription_model = QString();
    EXPECT_EQ(effectiveTranscriptModel(QString(), d), QString()) << "an empty primary still counts";
    EXPECT_EQ(segmentsOfSelectedModel(QStringLiteral("M2"), d).size(), 0) << "exact, case-sensitive";
    EXPECT_EQ(segmentsOfSelectedModel(QStringLiteral("m2"), d).size(), 1);
}

// A null status stands for "no snapshot", which the table uses for a recording that has none on
// one side of the check.
std::optional<ProcessingSnapshot> snap(const char* status, const char* phase = "", const char* model = nullptr) {
    if (!status) return std::nullopt;
    return ProcessingSnapshot{QString::fromLatin1(status), QString::fromLatin1(phase), model ? std::optional<QString>(QString::fromLatin1(model)) : std::nullopt};
}

TEST(DetailRules, ProcessingWatchRaisesOnEveryChangeAfterTheFirstCheck) {
    struct Row {
        std::optional<ProcessingSnapshot> previous, next;
        bool raises;
    };
    // Without a previous snapshot there is nothing to compare, so a recording first seen as
    // completed or failed stays quiet, while a queued one raises. After that a difference in
    // status or phase raises, and so does a snapshot that disappears. Two equal snapshots do not.
    const QList<Row> rows{
        {std::nullopt, snap("queued"), true},
        {std::nullopt, snap("completed"), false},
        {std::nullopt, std::nullopt, false},
        {snap("queued"), snap("completed"), true},  // done between two checks
        {snap("queued"), snap("failed"), true},
        {snap("completed"), snap("queued"), true},
        {snap("completed"), std::nullopt, true},
        {snap("queued"), snap("processing"), true},
        {snap("processing"), std::nullopt, true},
        {snap("processing", "transcribing"), snap("processing", "summarizing"), true},
        {snap("processing", "a", "m"), snap("processing", "a", "m"), false},
        {snap("processing", "a"), snap("completed", "a"), true},
        {snap("completed"), snap("failed"), true},
        {std::nullopt, snap("failed"), false},
    };
    for (qsizetype i = 0; i < rows.size(); ++i) EXPECT_EQ(processingChangeRaises(rows[i].previous, rows[i].next), rows[i].raises) << i;
    // The next check comes after 3 s while work is running, and after 15 s when it is queued or
    // there is no snapshot.
    EXPECT_EQ(processingWaitMs(snap("processing")), 3000);
    EXPECT_EQ(processingWaitMs(snap("queued")), 15000);
    EXPECT_EQ(processingWaitMs(std::nullopt), 15000);
}

TEST(DetailRules, CaptureSettingsFlagsAgainstThePreviousDetail) {
    const char* whisper = "corvanel:openai_whisper-large-v3-v20240930";
    RecordingDetailPayload stored;
    stored.status = QStringLiteral("completed");
    stored.recording_kind = QStringLiteral("general");
    stored.transcription_models = QList<TranscriptionModelSelectionPayload>{sel(whisper, "de", true)};
    stored.primary_transcription_model = QString::fromLatin1(whisper);
    // The settings are read from the stored detail itself, so comparing them with it must ask for
    // nothing. The audio language "de" comes from the stored model selection, not from a field of
    // its own.
    const CaptureSettingsValues same = captureSettingsFrom(stored, defaultSelectionList());
    EXPECT_EQ(same.audioLanguage, QStringLiteral("de"));
    EXPECT_EQ(reprocessFlags(stored, same), (ReprocessFlags{false, false}));

    // With no stored list there is nothing the settings could match, so a new transcription is due
    // although no value was changed. A missing primary has the same effect.
    RecordingDetailPayload noList = stored;
    noList.transcription_models.reset();
    EXPECT_TRUE(reprocessFlags(noList, captureSettingsFrom(noList, defaultSelectionList())).retranscription);
    RecordingDetailPayload noPrimary = stored;
    noPrimary.primary_transcription_model.reset();
    EXPECT_TRUE(reprocessFlags(noPrimary, captureSettingsFrom(noPrimary, defaultSelectionList())).retranscription);

    CaptureSettingsValues emptyReasoning = same;
    emptyReasoning.summaryReasoningEffortOverride = QString();
    EXPECT_FALSE(reprocessFlags(stored, emptyReasoning).summary) << "an empty choice equals no override";
    CaptureSettingsValues language = same;
    language.summaryLanguage = QStringLiteral("en");
    // The first flag is for the transcription, the second for the summary. The summary language
    // touches the second alone; the audio language below sets the first.
    EXPECT_EQ(reprocessFlags(stored, language), (ReprocessFlags{false, true}));
    CaptureSettingsValues audio = same;
    audio.audioLanguage = QStringLiteral("en");
    EXPECT_EQ(reprocessFlags(stored, audio).retranscription, true);
    // With both flags set, the message about the transcription wins.
    EXPECT_TRUE(reprocessPromptMessage({true, true}).startsWith(QStringLiteral("Die Transkriptionssprache")));
    EXPECT_TRUE(reprocessPromptMessage({false, true}).startsWith(QStringLiteral("Aufnahmetyp")));
}

TEST(DetailRules, SectionBarFitsTheFirstVariantThatFits) {
    // The widths add up to 680. The full row needs 4 more and five gaps of 2, which makes 694; the
    // menu's 44 is not part of it, because nothing is hidden.
    const QList<int> widths{170, 90, 120, 80, 110, 110};
    const int menu = 44;
    const int all = sectionRowWidth(widths, menu, 6);
    EXPECT_EQ(all, 4 + 680 + 5 * 2);
    EXPECT_EQ(visibleSectionCount(widths, menu, all), 6);
    EXPECT_EQ(visibleSectionCount(widths, menu, all - 1), 5) << "the last button gives way to the menu";
    // A width that matches a variant exactly still counts as fitting, here for four buttons.
    EXPECT_EQ(visibleSectionCount(widths, menu, sectionRowWidth(widths, menu, 4)), 4);
    EXPECT_EQ(visibleSectionCount(widths, menu, 10), 0) << "no variant fits: the menu alone";
    EXPECT_EQ(visibleSectionCount({}, menu, 0), 0);
}

TEST(DetailRules, SessionArchiveTexts) {
    const QUuid id(QStringLiteral("{abcdef12-3456-7890-abcd-ef1234567890}"));
    // The file name takes the id in upper case and without braces.
    EXPECT_EQ(sessionArchiveFileName(id), QStringLiteral("Aufnahme-ABCDEF12-3456-7890-ABCD-EF1234567890.zip"));
    EXPECT_EQ(archiveImportNotice(2, {QStringLiteral("Audio fehlt")}),
              QStringLiteral("2 Aufnahme(n) als neue Kopie in ‚Eingang‘ importiert.\n\nHinweise:\n• Audio fehlt"));
    // Without notes the heading for them is left out too, so the text ends after the count, and a
    // count of 0 is still reported.
    EXPECT_EQ(archiveImportNotice(0, {}), QStringLiteral("0 Aufnahme(n) als neue Kopie in ‚Eingang‘ importiert."));
}

}  // namespace
