/*
 * Checks how version records are read from and written to JSON, and how the functions of
 * records::versions derive a frozen state from live transcripts, model selections, log entries and
 * audio sources. The coding tests feed JSON text to the decoders and encode the result again to
 * see which keys are written. The deriving tests build their input as plain structs and compare
 * the fields that come out. The tests share nothing but constant JSON text and a small decoding
 * helper, so their order does not matter.
 */
#include "platform/coding.h"
#include "records/versions.h"

#include "support.h"

using records::SummaryContextReferenceSnapshot;
using records::VersionAudioTrackPayload;
using records::VersionPayload;
using records::VersionSnapshotPayload;
using records::VersionTranscriptPayload;
using records::VersionTranscriptSegmentPayload;

using namespace records_test;
using testing_support::json;

namespace {
// A valid version without a snapshot, so a test can add one or replace a single key. Its number 3
// is what the expected next number 4 further down rests on.
const char* kVersion = R"({"id":"00000000-0000-0000-0000-000000000016","versionNumber":3,"versionType":"summary",
    "createdAt":"2025-03-01T09:10:00Z","isCurrent":true})";

VersionTranscriptSegmentPayload seg(const char* text) {
    return decodeOk<VersionTranscriptSegmentPayload>(text);
}
}  // namespace

TEST(VersionSegments, TimeKeys) {
    // For a refused row, start and end are mere fillers and are not compared.
    struct Case { const char* text; bool ok; double start; std::optional<double> end; };
    // The long key wins over the short one, and null counts as absent: startSeconds null with
    // start 1 gives 1. A value of the wrong type is not skipped in the same way: startSeconds "2"
    // fails the whole segment although start 1 is usable. The end follows the same pattern but may
    // be missing, while a start and the text are required.
    const Case cases[] = {
        {R"({"start":1.5,"text":"a"})", true, 1.5, std::nullopt},
        {R"({"startSeconds":2,"start":1,"text":"a"})", true, 2, std::nullopt},
        {R"({"startSeconds":null,"start":1,"text":"a"})", true, 1, std::nullopt},
        {R"({"text":"a"})", false, 0, std::nullopt},
        {R"({"startSeconds":null,"text":"a"})", false, 0, std::nullopt},
        {R"({"startSeconds":"2","start":1,"text":"a"})", false, 0, std::nullopt},
        {R"({"start":1,"endSeconds":null,"end":3,"text":"a"})", true, 1, 3},
        {R"({"start":1,"endSeconds":4,"end":3,"text":"a"})", true, 1, 4},
        {R"({"start":1,"endSeconds":"4","end":3,"text":"a"})", false, 0, std::nullopt},
        {R"({"start":1,"text":"a","speaker":7})", false, 0, std::nullopt},
        {R"({"start":1})", false, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = coding::decodeBytes<VersionTranscriptSegmentPayload>(QByteArray(c.text));
        ASSERT_EQ(r.ok(), c.ok) << c.text;
        // A refused result holds no segment, so the comparisons below must not reach into it.
        if (!c.ok) continue;
        EXPECT_EQ(r->startSeconds, c.start) << c.text;
        EXPECT_EQ(r->endSeconds, c.end) << c.text;
    }
    // The short key is only read: what came in as start goes out as startSeconds, and the absent
    // end and speaker leave no key behind, not even a null.
    const QJsonObject written = encodeObject(seg(R"({"start":1.5,"text":"a"})"));
    EXPECT_EQ(written, json(R"({"startSeconds":1.5,"text":"a"})").toObject());
    expectRoundTrip<VersionTranscriptSegmentPayload>(R"({"startSeconds":1,"endSeconds":2,"text":"a","speaker":"S1","manualSpeakerName":"B"})");
}

TEST(VersionTranscripts, EmptyAndOrder) {
    // All three parts are optional, so an empty object is a valid transcript and is written back
    // as an empty object.
    const auto empty = decodeOk<VersionTranscriptPayload>("{}");
    EXPECT_FALSE(empty.plainText || empty.segments || empty.raw);
    EXPECT_TRUE(encodeObject(empty).isEmpty());
    EXPECT_EQ(empty, decodeOk<VersionTranscriptPayload>("{}"));
    // The same two segments in swapped order make a different transcript: equality goes by
    // position, not by start time.
    const auto ab = decodeOk<VersionTranscriptPayload>(R"({"segments":[{"start":0,"text":"a"},{"start":1,"text":"b"}]})");
    const auto ba = decodeOk<VersionTranscriptPayload>(R"({"segments":[{"start":1,"text":"b"},{"start":0,"text":"a"}]})");
    EXPECT_NE(ab, ba);
}

TEST(VersionTranscripts, FrozenFromLiveTranscripts) {
    // Two transcripts carry the model "w", which forces a choice, since the result has one entry
    // per model.
    const QList<records::TranscriptPayload> live{{"w", "Whisper-Text", std::nullopt}, {"p", "Parakeet-Text", std::nullopt},
                                           {"w", "zweiter", std::nullopt}};
    // The middle segment names no model and is therefore expected under both: "w" gets "a" and
    // "alle", "p" gets "alle" and "c". That is why index 1 is "alle" for "w" but the segment with
    // the name Anna for "p".
    const QList<records::TranscriptSegmentPayload> segments{{QStringLiteral("w"), 0, 1.0, "a", QStringLiteral("S1"), std::nullopt},
                                                      {std::nullopt, 1, std::nullopt, "alle", std::nullopt, std::nullopt},
                                                      {QStringLiteral("p"), 2, 3.0, "c", std::nullopt, QStringLiteral("Anna")}};
    const auto map = records::versions::snapshotTranscripts(live, segments);
    ASSERT_EQ(map.size(), 2);
    EXPECT_EQ(map["w"].plainText, QStringLiteral("Whisper-Text"));  // the first transcript of a model is kept
    ASSERT_TRUE(map["w"].segments.has_value());
    ASSERT_EQ(map["w"].segments->size(), 2);
    EXPECT_EQ(map["w"].segments->at(1).text, QStringLiteral("alle"));
    EXPECT_EQ(map["p"].segments->at(1).manualSpeakerName, QStringLiteral("Anna"));
    // Without live segments the field stays unset; it does not become an empty list.
    EXPECT_FALSE(records::versions::snapshotTranscripts({{"x", "t", std::nullopt}}, {}).value("x").segments.has_value());
}

TEST(Versions, CodingRules) {
    const auto v = decodeOk<VersionPayload>(kVersion);
    EXPECT_FALSE(v.snapshot.has_value());
    EXPECT_FALSE(encodeObject(v).contains("snapshot"));
    // Puts the given snapshot into a new copy of the version and hands back the result unasserted,
    // so that refused snapshots can be checked too.
    auto withSnapshot = [](const char* snapshot) {
        QJsonObject o = json(kVersion).toObject();
        o.insert("snapshot", json(snapshot));
        return coding::decode<VersionPayload>(o);
    };
    // Both transcripts and summary must be present, though each may be empty. An incomplete run or
    // track inside the lists fails the whole version, whereas an unknown key is ignored.
    EXPECT_TRUE(withSnapshot(R"({"transcripts":{},"summary":{}})").ok());
    EXPECT_FALSE(withSnapshot(R"({"transcripts":{}})").ok());
    EXPECT_FALSE(withSnapshot(R"({"summary":{}})").ok());
    EXPECT_FALSE(withSnapshot(R"({"transcripts":{},"summary":{},"transcriptionRuns":[{"language":"de"}]})").ok());
    EXPECT_FALSE(withSnapshot(R"({"transcripts":{},"summary":{},"audioTracks":[{"recordingID":"00000000-0000-0000-0000-000000000001"}]})").ok());
    EXPECT_TRUE(withSnapshot(R"({"transcripts":{},"summary":{},"unknown":{"x":1}})").ok());

    // A number written as text is refused, not converted.
    QJsonObject stringNumber = json(kVersion).toObject();
    stringNumber.insert("versionNumber", "3");
    EXPECT_FALSE(coding::decode<VersionPayload>(stringNumber).ok());

    // An explicit null reads as absent and is not written back, so the encoded object is empty.
    const auto summary = decodeOk<records::VersionSummaryPayload>(R"({"raw":null})");
    EXPECT_FALSE(summary.raw.has_value());
    EXPECT_TRUE(encodeObject(summary).isEmpty());
}

TEST(Versions, SnapshotEquality) {
    // The two texts differ in the order of the transcript keys and in an explicit null for
    // speakerNames. Neither may affect equality, and equal snapshots must also hash alike, or Qt's
    // hash containers would treat them as different keys.
    const auto a = decodeOk<VersionSnapshotPayload>(R"({"transcripts":{"a":{"plainText":"1"},"b":{"plainText":"2"}},
        "summary":{},"speakerNames":null})");
    const auto b = decodeOk<VersionSnapshotPayload>(R"({"transcripts":{"b":{"plainText":"2"},"a":{"plainText":"1"}},"summary":{}})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Action items form a list, unlike the transcripts above: the same two items in swapped order
    // make the snapshots unequal.
    const char* item1 = R"({"id":"00000000-0000-0000-0000-0000000000B1","itemType":"todo","title":"1","notes":"","allDay":false,
        "priority":0,"confidence":"medium","needsReview":false,"evidence":"","status":"open"})";
    const char* item2 = R"({"id":"00000000-0000-0000-0000-0000000000B2","itemType":"todo","title":"2","notes":"","allDay":false,
        "priority":0,"confidence":"medium","needsReview":false,"evidence":"","status":"open"})";
    // The joined std::string lives until the end of the full expression, so the pointer from
    // c_str() stays valid throughout the decoding.
    const auto x = decodeOk<VersionSnapshotPayload>(
        (std::string(R"({"transcripts":{},"summary":{},"actionItems":[)") + item1 + "," + item2 + "]}").c_str());
    const auto y = decodeOk<VersionSnapshotPayload>(
        (std::string(R"({"transcripts":{},"summary":{},"actionItems":[)") + item2 + "," + item1 + "]}").c_str());
    EXPECT_NE(x, y);
}

TEST(VersionRuns, CodingRules) {
    // A whole number in the JSON is accepted for a duration and read as 12.0.
    EXPECT_EQ(decodeOk<VersionAudioTrackPayload>(R"({"recordingID":"00000000-0000-0000-0000-000000000001","source":"mac",
        "durationSeconds":12})").durationSeconds, 12.0);
    EXPECT_FALSE(decodeOk<VersionAudioTrackPayload>(R"({"recordingID":"00000000-0000-0000-0000-000000000001","source":"mac",
        "durationSeconds":null})").durationSeconds.has_value());
    // This track would be valid without its count, as the first one above shows; 2.5 is refused,
    // neither rounded nor cut off.
    EXPECT_FALSE(decodes<VersionAudioTrackPayload>(R"({"recordingID":"00000000-0000-0000-0000-000000000001","source":"mac",
        "audioVersionCount":2.5})"));
    EXPECT_TRUE(encodeObject(decodeOk<records::VersionSummaryRunPayload>("{}")).isEmpty());
}

TEST(VersionRuns, TranscriptionRunsFromSelectionsAndLog) {
    // Builds a log entry from the values that matter for the runs; the id is new each time and the
    // severity is the same throughout.
    auto entry = [](const char* phase, const char* model, const char* at, std::optional<double> duration) {
        records::ProcessingLogEntry e;
        e.id = platform::uuid::make();
        e.timestamp = date(at);
        e.phase = QString::fromLatin1(phase);
        e.modelID = QString::fromLatin1(model);
        e.durationSeconds = duration;
        e.severity = QStringLiteral("info");
        return e;
    };
    // For "w" the start is expected from the first transcribing entry, 09:00, and the end from the
    // last one with a duration, 09:04, so repeated passes merge into one run. The only entry of
    // "p" has no duration and gives a start without an end.
    const QList<records::ProcessingLogEntry> log{
        entry("transcribing", "w", "2025-03-01T09:00:00Z", std::nullopt), entry("transcribing", "w", "2025-03-01T09:01:00Z", std::nullopt),
        entry("transcribing", "w", "2025-03-01T09:02:00Z", 60.0),        entry("diarizing", "w", "2025-03-01T09:03:00Z", 5.0),
        entry("transcribing", "w", "2025-03-01T09:04:00Z", 61.0),        entry("transcribing", "p", "2025-03-01T09:05:00Z", std::nullopt),
    };
    const QList<records::TranscriptionModelSelectionPayload> selections{{"p", QStringLiteral("de"), false}, {"p", QStringLiteral("en"), true}};
    // The runs do not keep the order of the models passed in: "p" comes before "w". The model "x"
    // has neither a selection nor a log entry and still gets a run, with no start.
    const auto runs = records::versions::transcriptionRuns({"w", "p", "x"}, selections, log);
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0].modelID, QStringLiteral("p"));
    EXPECT_EQ(runs[0].language, QStringLiteral("de"));  // the first selection, enabled or not
    EXPECT_EQ(runs[0].startedAt, date("2025-03-01T09:05:00Z"));
    EXPECT_FALSE(runs[0].endedAt.has_value());
    EXPECT_EQ(runs[1].modelID, QStringLiteral("w"));
    EXPECT_FALSE(runs[1].language.has_value());
    EXPECT_EQ(runs[1].startedAt, date("2025-03-01T09:00:00Z"));
    EXPECT_EQ(runs[1].endedAt, date("2025-03-01T09:04:00Z"));
    EXPECT_FALSE(runs[2].startedAt.has_value());
}

TEST(VersionRuns, AudioTracks) {
    // This one source is changed step by step down the test, so each expectation depends on the
    // fields set before it.
    records::versions::TrackSource r;
    r.recordingID = platform::uuid::make();
    r.source = QStringLiteral("mac");
    r.startedAt = date("2025-03-01T09:00:00Z");

    // A recording without stored versions counts as having one, with the number 1, as long as its
    // audio exists; permanent deletion turns that into a count of 0 and no active number.
    auto t = records::versions::audioTrack(r);  // no versions, no end
    EXPECT_FALSE(t.durationSeconds.has_value());
    EXPECT_EQ(t.audioVersionCount, 1);
    EXPECT_EQ(t.activeAudioVersionNumber, 1);
    r.audioPermanentlyDeleted = true;
    t = records::versions::audioTrack(r);
    EXPECT_EQ(t.audioVersionCount, 0);
    EXPECT_FALSE(t.activeAudioVersionNumber.has_value());
    r.audioPermanentlyDeleted = false;
    // The difference would be minus 60 seconds; it yields no duration instead of a negative one.
    r.endedAt = date("2025-03-01T08:59:00Z");  // before the start
    EXPECT_FALSE(records::versions::audioTrack(r).durationSeconds.has_value());
    // From 09:00 to 09:10 is 600 seconds, used while there are no stored versions.
    r.endedAt = date("2025-03-01T09:10:00Z");
    EXPECT_EQ(records::versions::audioTrack(r).durationSeconds, 600.0);

    records::StoredAudioVersion original, edit;
    original.id = platform::uuid::make();
    original.versionNumber = 1;
    // The same 600 seconds as between start and end, so the 300 expected below can only come from
    // the active edit.
    original.durationSeconds = 600;
    original.isOriginal = true;
    edit.id = platform::uuid::make();
    edit.versionNumber = 2;
    edit.durationSeconds = 300;
    r.storedAudioVersions = {original, edit};
    r.activeAudioVersionID = edit.id;
    t = records::versions::audioTrack(r);
    EXPECT_EQ(t.durationSeconds, 300.0);
    EXPECT_EQ(t.audioVersionCount, 2);
    EXPECT_EQ(t.activeAudioVersionNumber, 2);
    r.activeAudioVersionID = platform::uuid::make();  // unknown: the original stands in
    EXPECT_EQ(records::versions::audioTrack(r).activeAudioVersionNumber, 1);

    // A copy that differs in id and in a start one hour earlier. It is passed second and expected
    // first, because the tracks are ordered by start.
    records::versions::TrackSource earlier = r;
    earlier.recordingID = platform::uuid::make();
    earlier.startedAt = date("2025-03-01T08:00:00Z");
    const auto tracks = records::versions::audioTracks({r, earlier});
    EXPECT_EQ(tracks[0].recordingID, earlier.recordingID);
}

TEST(VersionRuns, SummaryRunAndProvider) {
    using records::versions::summaryProvider;
    // The part before "::" is the provider if it is a known one. No prefix, or an unknown one such
    // as "acme", falls back to codex, and no model gives no provider.
    EXPECT_EQ(summaryProvider(QStringLiteral("anthropic::claude-x")), QStringLiteral("anthropic"));
    EXPECT_EQ(summaryProvider(QStringLiteral("gpt-5")), QStringLiteral("codex"));
    EXPECT_EQ(summaryProvider(QStringLiteral("acme::m")), QStringLiteral("codex"));
    EXPECT_FALSE(summaryProvider(std::nullopt).has_value());

    VersionPayload current = decodeOk<VersionPayload>(kVersion);
    VersionSnapshotPayload snap;
    snap.summary.shortSummary = QStringLiteral("kurz");
    snap.summaryModel = QStringLiteral("mistral::large");
    snap.summaryReasoningEffort = QStringLiteral("high");
    snap.summaryStartedAt = date("2025-03-01T09:06:00Z");
    current.snapshot = snap;
    // A run is taken from the current version only if the texts passed in match its snapshot.
    // "kurz" with no third text does; "neu" does not, nor does "kurz" with an additional "d" that
    // the snapshot lacks.
    const auto run = records::versions::summaryRunFromCurrentVersion({current}, QStringLiteral("kurz"), std::nullopt);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->model, QStringLiteral("mistral::large"));
    EXPECT_FALSE(records::versions::summaryRunFromCurrentVersion({current}, QStringLiteral("neu"), std::nullopt).has_value());
    EXPECT_FALSE(records::versions::summaryRunFromCurrentVersion({current}, QStringLiteral("kurz"), QStringLiteral("d")).has_value());

    VersionSnapshotPayload target;
    // The snapshot above never set a provider; "mistral" is derived from the model
    // "mistral::large".
    records::versions::applySummaryRun(target, run);
    EXPECT_EQ(target.summaryProvider, QStringLiteral("mistral"));
    EXPECT_EQ(target.summaryReasoningEffort, QStringLiteral("high"));
    // One more than the existing number, 3 + 1 = 4; an empty list starts at 1.
    EXPECT_EQ(records::versions::nextVersionNumber({current}), 4);
    EXPECT_EQ(records::versions::nextVersionNumber({}), 1);
}

TEST(SummaryContext, CodingRules) {
    // The two texts differ only in hasMore, so its absence alone causes the refusal.
    EXPECT_FALSE(decodes<records::SummaryContextCandidatesPayload>(R"({"candidates":[],"selectedIDs":[],"offset":0,"totalCount":0})"));
    EXPECT_TRUE(decodes<records::SummaryContextCandidatesPayload>(R"({"candidates":[],"selectedIDs":[],"offset":0,"totalCount":0,"hasMore":false})"));
    const char* snapshot = R"({"recordingID":"00000000-0000-0000-0000-000000000014","title":"Aufnahme","startedAt":"2025-02-01T09:00:00Z"})";
    const auto s = decodeOk<SummaryContextReferenceSnapshot>(snapshot);
    EXPECT_FALSE(s.versionID || s.shortSummary || s.detailedSummary);
    expectRoundTrip<SummaryContextReferenceSnapshot>(snapshot);
    // The id does not depend on the version the reference points to, but equality does: the same
    // reference with a newer version keeps its id and still compares as changed.
    SummaryContextReferenceSnapshot later = s;
    later.versionID = platform::uuid::make();
    EXPECT_EQ(later.id(), s.id());
    EXPECT_NE(later, s);
    // The three keys that are enough for a reference snapshot are not enough for a candidate.
    EXPECT_FALSE(decodes<records::SummaryContextCandidatePayload>(R"({"id":"00000000-0000-0000-0000-000000000014","title":"t",
        "startedAt":"2025-02-01T09:00:00Z"})"));
}
