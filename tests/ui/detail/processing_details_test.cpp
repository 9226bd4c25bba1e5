// The processing details of a stored version: its lines as data for the snapshot's cases, and the
// box in the versions section over a real store.

#include "detail_fixture.h"
#include "llm/provider.h"
#include "ui/detail/processing_details.h"
#include "ui/detail/recording_detail_view.h"

#include <QLabel>

using records::VersionAudioTrackPayload;
using records::VersionSnapshotPayload;
using records::VersionTranscriptSegmentPayload;
using records::VersionTranscriptionRunPayload;

using namespace detail_testing;
using ui::detail::ProcessingDetailLine;
using Kind = ProcessingDetailLine::Kind;

namespace {

// Checks the processing details twice: first as plain lines computed from snapshots built in
// memory, then as labels in a real view over a stored version. row() and divider() build expected
// lines, segment() and lines() feed the function under test, and from() cuts off the leading part
// so that a case can look at its own section. Several cases rely on the five-line minimum for
// fixed positions, so a new line near the top shifts their indexes.
ProcessingDetailLine row(const QString& label, const QString& value) { return {Kind::labelled, label, value}; }
ProcessingDetailLine divider() { return {Kind::divider}; }

// Either name may be absent. With both absent the segment has no speaker and must not add to the
// speaker count.
VersionTranscriptSegmentPayload segment(std::optional<QString> speaker, std::optional<QString> manual) {
    VersionTranscriptSegmentPayload s;
    s.speaker = std::move(speaker);
    s.manualSpeakerName = std::move(manual);
    return s;
}

QList<ProcessingDetailLine> lines(const VersionSnapshotPayload& s) {
    // The lookup knows the single id "w" and hands back others unchanged, so a case can tell a
    // resolved name from a raw id. It is case-sensitive: "W" stays "W".
    return ui::detail::processingDetailLines(s, [](const QString& id) { return id == QStringLiteral("w") ? QStringLiteral("Whisper") : id; });
}

// The lines from the first divider after the summary up to the end, for the cases that only
// change the later part.
QList<ProcessingDetailLine> from(const QList<ProcessingDetailLine>& all, const QString& label) {
    // Returns the tail from the first line with exactly this label, that line included. Without a
    // match the list is empty, so a size check or comparison fails instead of reading a wrong
    // line.
    for (int i = 0; i < all.size(); ++i)
        if (all[i].label == label) return all.mid(i);
    return {};
}

}  // namespace

// An empty snapshot still yields the note, the model row and the speaker count, with dividers
// between. Other cases build on these positions: index 2 holds the provider row, and optional
// parts start at index 5.
TEST(ProcessingDetails, NothingRecordedGivesTheFiveLineMinimum) {
    const QList<ProcessingDetailLine> expected{{Kind::note, QStringLiteral("Keine Transkriptionsmodelle gespeichert.")}, divider(),
                                               row(QStringLiteral("Anbieter und Modell"), QStringLiteral("Nicht gespeichert")), divider(),
                                               row(QStringLiteral("Sprecher"), QStringLiteral("0"))};
    EXPECT_EQ(lines({}), expected);
}

TEST(ProcessingDetails, RunsBeforeModelsAndOnlyTheExactPrimaryIsTheMainModel) {
    VersionSnapshotPayload s;
    s.transcripts.insert(QStringLiteral("w"), {});
    s.transcripts.insert(QStringLiteral("B"), {});
    // An empty run list falls back to the transcripts' models, sorted, by their names.
    s.transcriptionRuns = QList<VersionTranscriptionRunPayload>{};
    EXPECT_EQ(lines(s).first(), row(QStringLiteral("Transkriptionsmodelle"), QStringLiteral("B, Whisper")));

    // The two ids differ in case alone. The runs go in as "w", "W" and come out as "W", "Whisper",
    // which shows that the list is sorted and that the primary is matched exactly.
    VersionTranscriptionRunPayload a{QStringLiteral("w"), QStringLiteral("de"), std::nullopt, std::nullopt};
    VersionTranscriptionRunPayload b{QStringLiteral("W"), std::nullopt, std::nullopt, std::nullopt};
    s.transcriptionRuns = QList<VersionTranscriptionRunPayload>{a, b};
    s.primaryTranscriptionModel = QStringLiteral("w");
    const auto all = lines(s);
    ASSERT_GE(all.size(), 2);
    EXPECT_EQ(all[0].kind, Kind::entry);
    EXPECT_EQ(all[0].label, QStringLiteral("W")) << "upper case sorts first";
    EXPECT_FALSE(all[0].isPrimary);
    EXPECT_TRUE(all[0].details.isEmpty());
    EXPECT_EQ(all[1].label, QStringLiteral("Whisper"));
    EXPECT_TRUE(all[1].isPrimary);
    EXPECT_EQ(all[1].details, QStringList{QStringLiteral("Sprache: de")});
}

TEST(ProcessingDetails, SummaryModelProviderAndReasoning) {
    VersionSnapshotPayload s;
    // The part before "::" names the provider and the rest is the model, so "lmstudio::qwen3" is
    // shown as "qwen3". The id "gpt-5" has no such prefix and is shown whole. With a model set,
    // separate provider and model rows replace the combined row at index 2.
    s.summaryModel = QStringLiteral("lmstudio::qwen3");
    s.summaryReasoningEffort = QStringLiteral("high");
    auto all = lines(s);
    // The expected provider name comes from the same lookup the application has, so a renamed
    // provider does not break this case.
    EXPECT_EQ(all[2], row(QStringLiteral("Anbieter"), llm::LlmProvider::chatDisplayName(QStringLiteral("lmstudio::qwen3"), std::nullopt)));
    EXPECT_EQ(all[3], row(QStringLiteral("Zusammenfassungsmodell"), QStringLiteral("qwen3")));
    EXPECT_EQ(all[4], row(QStringLiteral("Reasoning"), QStringLiteral("High")));
    s.summaryModel = QStringLiteral("gpt-5");
    EXPECT_EQ(lines(s)[3], row(QStringLiteral("Zusammenfassungsmodell"), QStringLiteral("gpt-5")));
}

TEST(ProcessingDetails, SpeakersFromSegmentsWithTheirAssignedNames) {
    VersionSnapshotPayload s;
    records::VersionTranscriptPayload one, two;
    // Three segments give two speakers: the label "S1", the manual name "anna", and nothing for
    // the segment that has neither.
    one.segments = QList<VersionTranscriptSegmentPayload>{segment(QStringLiteral("S1"), std::nullopt), segment(std::nullopt, QStringLiteral("anna")),
                                                          segment(std::nullopt, std::nullopt)};
    // The speaker wins over a manual name; the same speaker in another transcript counts once.
    two.segments = QList<VersionTranscriptSegmentPayload>{segment(QStringLiteral("S1"), QStringLiteral("Egal")), segment(QStringLiteral("B"), std::nullopt)};
    s.transcripts.insert(QStringLiteral("w"), one);
    s.transcripts.insert(QStringLiteral("p"), two);
    s.transcripts.insert(QStringLiteral("leer"), {});  // no segments at all
    s.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ben")}};
    // Upper case sorts before lower case, so "anna" comes after "S1". The list holds the raw
    // labels; assigned names come in with the rows below.
    EXPECT_EQ(ui::detail::snapshotSpeakerNames(s), (QStringList{QStringLiteral("B"), QStringLiteral("S1"), QStringLiteral("anna")}));
    // In a row the assigned name is the label and the raw speaker label the value, so S1 reads
    // "Ben", "S1". A speaker without an assigned name shows the same text twice.
    const QList<ProcessingDetailLine> expected{row(QStringLiteral("Sprecher"), QStringLiteral("3")), row(QStringLiteral("B"), QStringLiteral("B")),
                                               row(QStringLiteral("Ben"), QStringLiteral("S1")), row(QStringLiteral("anna"), QStringLiteral("anna"))};
    EXPECT_EQ(from(lines(s), QStringLiteral("Sprecher")), expected);
    EXPECT_EQ(ui::detail::speakerRowLabel(QStringLiteral("S2"), std::nullopt), QStringLiteral("S2"));
}

TEST(ProcessingDetails, AudioTracksAndTheRun) {
    VersionSnapshotPayload s;
    // A list that is present but empty still gets its divider and a count of 0. A snapshot without
    // the list has no such section, as the five-line minimum shows.
    s.audioTracks = QList<VersionAudioTrackPayload>{};
    EXPECT_EQ(from(lines(s), QStringLiteral("Sprecher")).mid(1),
              (QList<ProcessingDetailLine>{divider(), row(QStringLiteral("Audiospuren"), QStringLiteral("0"))}));

    // The tracks differ in which values they have. 75.9 s becomes 01:15 because the fraction is
    // dropped, and 3725 s becomes 62:05 because minutes do not roll over into hours. A missing
    // length, version count or active version leaves out its detail, while a count of 0 is shown,
    // in the plural.
    VersionAudioTrackPayload phone{QUuid::createUuid(), QStringLiteral("IPHONE"), 75.9, 1, 2};
    VersionAudioTrackPayload watch{QUuid::createUuid(), QStringLiteral("apple_watch"), std::nullopt, 0, std::nullopt};
    VersionAudioTrackPayload other{QUuid::createUuid(), QStringLiteral("phone mic"), 3725, std::nullopt, std::nullopt};
    s.audioTracks = QList<VersionAudioTrackPayload>{phone, watch, other};
    const auto tracks = from(lines(s), QStringLiteral("Audiospuren"));
    ASSERT_EQ(tracks.size(), 4);
    EXPECT_EQ(tracks[0].value, QStringLiteral("3"));
    EXPECT_EQ(tracks[1].label, QStringLiteral("iPhone"));
    EXPECT_EQ(tracks[1].details, (QStringList{QStringLiteral("Länge 01:15"), QStringLiteral("1 Audioversion"), QStringLiteral("Aktiv: v2")}));
    EXPECT_EQ(tracks[2].label, QStringLiteral("Apple Watch"));
    EXPECT_EQ(tracks[2].details, QStringList{QStringLiteral("0 Audioversionen")});
    EXPECT_EQ(tracks[3].label, QStringLiteral("Phone Mic"));
    EXPECT_EQ(tracks[3].details, QStringList{QStringLiteral("Länge 62:05")});

    // An end without a start: no divider of its own, no duration.
    VersionSnapshotPayload ended;
    ended.processingEndedAt = at(100);
    const auto tail = lines(ended).mid(5);
    ASSERT_EQ(tail.size(), 1);
    EXPECT_EQ(tail[0].label, QStringLiteral("Verarbeitung beendet"));

    // 59.5 s is rounded up to 60 and reads as one minute, unlike track lengths, which are cut.
    // From one hour on the text shows hours and minutes. An end before the start gives a dash.
    const std::pair<qint64, const char*> durations[] = {{59'500, "1 Min. 0 Sek."}, {3'600'000, "1 Std. 0 Min."}, {-1'000, "—"}};
    for (const auto& [ms, text] : durations) {
        VersionSnapshotPayload run;
        run.processingStartedAt = at(0);
        run.processingEndedAt = at(0).addMSecs(ms);
        run.processingRunID = QUuid(QStringLiteral("{abcdef12-0000-4000-8000-00000000000a}"));
        const auto part = from(lines(run), QStringLiteral("Verarbeitung gestartet"));
        ASSERT_EQ(part.size(), 4);
        // A recorded start opens a section with a divider of its own, directly after the five-line
        // minimum.
        EXPECT_EQ(lines(run)[5], divider());
        // The id is shown in upper case and without the braces that QUuid's default text has.
        EXPECT_EQ(part[2].value, QStringLiteral("ABCDEF12-0000-4000-8000-00000000000A"));
        EXPECT_TRUE(part[2].isRunID);
        EXPECT_EQ(part[3], row(QStringLiteral("Dauer"), QString::fromUtf8(text))) << ms;
    }
}

TEST(ProcessingDetails, TrackLengthsAndLabels) {
    // Negative, NaN and infinite lengths all fall back to 00:00, so a damaged value cannot reach
    // the conversion to whole minutes and seconds unnoticed.
    const std::pair<double, const char*> rows[] = {{75.9, "01:15"}, {3725, "62:05"}, {0.99, "00:00"}, {-3, "00:00"},
                                                   {std::nan(""), "00:00"}, {INFINITY, "00:00"}};
    for (const auto& [seconds, text] : rows) EXPECT_EQ(ui::detail::trackLengthText(seconds), QString::fromLatin1(text)) << seconds;
    // Known sources are matched regardless of case. An unknown one has its first letter raised and
    // keeps its hyphen, so "mac-import" becomes "Mac-import"; an empty source stays empty.
    const std::pair<const char*, const char*> sources[] = {{"iPhone", "iPhone"}, {"WATCH", "Apple Watch"}, {"mac", "Mac"},
                                                           {"Imported", "Importiert"}, {"mac-import", "Mac-import"}, {"", ""}};
    for (const auto& [source, label] : sources) EXPECT_EQ(ui::detail::trackSourceLabel(QString::fromLatin1(source)), QString::fromLatin1(label));
    // The overload with a name map falls back to the id itself when the map has no entry.
    EXPECT_EQ(ui::detail::transcriptionModelName({{QStringLiteral("w"), QStringLiteral("Whisper Large")}}, QStringLiteral("w")),
              QStringLiteral("Whisper Large"));
    EXPECT_EQ(ui::detail::transcriptionModelName({}, QStringLiteral("w")), QStringLiteral("w"));
}

TEST_F(DetailTest, TheVersionContentShowsItsSpeakersWithTheirNames) {
    const QUuid id = add({.title = QStringLiteral("Runde")});
    records::VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = 1;
    v.versionType = QStringLiteral("summary");
    v.createdAt = at(60);
    v.isCurrent = true;
    VersionSnapshotPayload s;
    records::VersionTranscriptPayload t;
    t.segments = QList<VersionTranscriptSegmentPayload>{segment(QStringLiteral("S1"), std::nullopt), segment(std::nullopt, QStringLiteral("Clara"))};
    s.transcripts.insert(QStringLiteral("w"), t);
    s.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ben")}};
    s.summaryModel = QStringLiteral("lmstudio::qwen3");
    s.processingStartedAt = at(0);
    s.processingEndedAt = at(725);
    s.audioTracks = QList<VersionAudioTrackPayload>{{id, QStringLiteral("mac"), 600, 1, 1}};
    v.snapshot = s;
    auto r = store->recording(id);
    // The recording has to be in the store before a version can be attached to it, and both are
    // saved before the view is built on the store.
    ASSERT_TRUE(store->storeVersions(*r, {v}).ok());
    save();
    ui::detail::RecordingDetailView view(*store, inputs(id));
    view.resize(1200, 1400);
    view.show();
    settle();
    // The versions section has to be chosen and settled first, since the box is looked up inside
    // it.
    view.state().selectSection(QStringLiteral("Versionen"));
    settle();
    auto* box = find(QStringLiteral("Verarbeitungsdetails"));
    ASSERT_NE(box, nullptr);
    // The rows as read from top to bottom: label, then value.
    QStringList texts;
    // findChildren walks the object tree, not the screen, so the order of these texts depends on
    // how the labels are created and parented.
    for (auto* l : box->findChildren<QLabel*>()) texts << l->text();
    // "Clara" comes before "Ben" because rows are ordered by raw label, and "Clara" sorts before
    // "S1". Joining the texts with bars also checks that the rows follow each other without a gap.
    const QStringList speakers{QStringLiteral("Sprecher"), QStringLiteral("2"), QStringLiteral("Clara"), QStringLiteral("Clara"),
                               QStringLiteral("Ben"), QStringLiteral("S1")};
    EXPECT_TRUE(texts.join(QLatin1Char('|')).contains(speakers.join(QLatin1Char('|')))) << texts.join(QLatin1Char('|')).toStdString();
    // The run lasts 725 s, which is 12 * 60 + 5. The duration has to be the last text in the box.
    EXPECT_TRUE(texts.join(QLatin1Char('|')).endsWith(QStringLiteral("Dauer|12 Min. 5 Sek.")));
    shot(*box, QStringLiteral("detail-processing-details"));
}
