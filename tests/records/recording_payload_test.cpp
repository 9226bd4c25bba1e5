/*
 * Covers RecordingPayload on its ways in and out: JSON in both directions, construction from
 * database-like RecordingFields, German progress labels, and merging the entries of one session
 * into a single payload. baseFields() and entry() supply plain starting values, and each test
 * changes just the fields it is about. The merge tests rest on one ordering rule: entries are
 * ranked by startedAt whatever their input order, and many fields come from the first ranked entry
 * that has a value, while status, dates and flags have rules of their own.
 */
#include "records/recording_payload.h"

#include "support.h"

using records::RecordingPayload;

using namespace records_test;

namespace {

// Optional columns such as the recording kind and the JSON texts are left untouched, so that
// fromFields() has to show its defaults.
records::RecordingFields baseFields() {
    records::RecordingFields f;
    f.id = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    f.createdAt = date("2025-03-01T09:00:00Z");
    f.startedAt = date("2025-03-01T09:00:05Z");
    f.status = QStringLiteral("completed");
    f.processingPhase = QStringLiteral("completed");
    f.source = QStringLiteral("mac");
    f.lifecycleState = QStringLiteral("active");
    return f;
}

// A null startedAt leaves the start absent. Each entry gets a fresh id, which lets the merge tests
// tell whose id was taken, and all share one createdAt unless a test changes it.
RecordingPayload entry(const char* startedAt, const QString& status = QStringLiteral("completed")) {
    RecordingPayload p;
    p.id = platform::uuid::make();
    p.createdAt = date("2025-01-01T00:00:00Z");
    if (startedAt) p.startedAt = date(startedAt);
    p.status = status;
    p.processingPhase = QStringLiteral("completed");
    p.source = QStringLiteral("mac");
    p.lifecycleState = QStringLiteral("active");
    return p;
}

// Holds each optional member too, so a member lost on the way through decoding and encoding is
// noticed. The session is spelled session_id here, unlike the other keys.
const char* kFullEntry = R"({
  "id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2025-03-01T09:00:00Z","startedAt":"2025-03-01T09:00:05Z",
  "endedAt":"2025-03-01T10:00:00Z","status":"processing","errorMessage":"x","title":"Team","summary":"s",
  "detailedSummary":"d","notes":"n","includeNotesInSummary":false,"recordingKind":"meeting","summaryOutputLanguage":"de",
  "processingPhase":"transcribing","processingCurrent":42,"processingTotal":200,"processingModel":"m",
  "chatCodexModel":"openai::gpt","chatCodexReasoningEffort":"low","session_id":"00000000-0000-0000-0000-0000000000AA",
  "speakerNames":{"S1":"Anna"},"source":"iphone,mac","audioTrackLabel":"Mikrofon","sourceURL":"https://example.org/v",
  "tags":["a","b"],"listIDs":["00000000-0000-0000-0000-000000000002"],"latitude":52.5,"longitude":13.4,
  "locationName":"Berlin","locationCapturedAt":"2025-03-01T09:01:00Z","openedAt":"2025-03-02T08:00:00Z",
  "lifecycleState":"active","summaryOutdated":true,"archivedAt":"2025-03-03T00:00:00Z","deletedAt":"2025-03-04T00:00:00Z",
  "purgeAt":"2025-04-03T00:00:00Z","activeAudioVersionID":"00000000-0000-0000-0000-0000000000BB",
  "deleteAudioAfterProcessing":true,"audioPermanentlyDeleted":false})";

}  // namespace

TEST(RecordingPayload, AllThirtyNineKeysRoundTrip) {
    expectRoundTrip<RecordingPayload>(kFullEntry);
    // The count has to be adjusted together with kFullEntry when a key is added to the payload.
    EXPECT_EQ(encodeObject(decodeOk<RecordingPayload>(kFullEntry)).size(), 39);
}

TEST(RecordingPayload, DecodingRules) {
    struct Case { const char* name; const char* text; bool ok; };
    // The closing brace is missing on purpose; with() adds further members and then closes the
    // object.
    const char* minimal = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2025-03-01T09:00:00Z","status":"queued",
        "processingPhase":"queued","processingCurrent":0,"processingTotal":0,"speakerNames":{},"source":"mac","tags":[],
        "listIDs":[],"lifecycleState":"active","summaryOutdated":false)";
    auto with = [&](const char* extra) { return std::string(minimal) + extra + "}"; };
    // These strings must stay named variables, because the cases below keep bare pointers from
    // c_str() into them.
    const std::string ok = with(""), unknown = with(R"(,"sessionID":"00000000-0000-0000-0000-0000000000AA","x":[1])"),
                      nullTitle = with(R"(,"title":null)"), wrongLatitude = with(R"(,"latitude":"52.5")"),
                      fractional = QString::fromStdString(ok)
                                       .replace(QStringLiteral("\"processingTotal\":0"), QStringLiteral("\"processingTotal\":2.5"))
                                       .toStdString();
    const Case cases[] = {
        {"minimal", ok.c_str(), true},
        {"unknown keys and sessionID ignored", unknown.c_str(), true},
        {"null optional", nullTitle.c_str(), true},
        {"wrong type", wrongLatitude.c_str(), false},
        {"fractional integer", fractional.c_str(), false},
        {"missing tags", R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","createdAt":"2025-03-01T09:00:00Z","status":"queued",
            "processingPhase":"queued","processingCurrent":0,"processingTotal":0,"speakerNames":{},"source":"mac",
            "listIDs":[],"lifecycleState":"active","summaryOutdated":false})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodes<RecordingPayload>(c.text), c.ok) << c.name;
    // The text has a valid UUID under sessionID, yet the field stays empty: the key is unknown in
    // JSON and is skipped without an error.
    const auto e = decodeOk<RecordingPayload>(unknown.c_str());
    EXPECT_FALSE(e.sessionID.has_value());
    EXPECT_FALSE(decodeOk<RecordingPayload>(nullTitle.c_str()).title.has_value());
}

TEST(RecordingPayload, EncodingLeavesAbsentOptionalsOutAndNamesTheSession) {
    RecordingPayload p = RecordingPayload::fromFields(baseFields());
    QJsonObject o = encodeObject(p);
    EXPECT_FALSE(o.contains("title"));
    EXPECT_FALSE(o.contains("session_id"));
    // The member is called sessionID in C++ but session_id in JSON, and the id is written in upper
    // case. The old spelling must not appear beside it.
    p.sessionID = uuid("00000000-0000-0000-0000-0000000000AA");
    o = encodeObject(p);
    EXPECT_EQ(o.value("session_id").toString(), QStringLiteral("00000000-0000-0000-0000-0000000000AA"));
    EXPECT_FALSE(o.contains("sessionID"));
}

TEST(RecordingPayload, BuiltFromFieldsWithDefaults) {
    records::RecordingFields f = baseFields();
    RecordingPayload p = RecordingPayload::fromFields(f);
    // Unset columns get these defaults: kind general, notes included, and the flags false.
    EXPECT_EQ(p.recordingKind, QStringLiteral("general"));
    EXPECT_EQ(p.includeNotesInSummary, true);
    EXPECT_EQ(p.summaryOutdated, false);
    EXPECT_EQ(p.deleteAudioAfterProcessing, false);
    EXPECT_EQ(p.audioPermanentlyDeleted, false);
    EXPECT_TRUE(p.startedAt.has_value());
    const QJsonObject o = encodeObject(p);
    // The two audio flags are written as false and not left out, unlike an absent title, because
    // fromFields() gives them a value.
    EXPECT_EQ(o.value("deleteAudioAfterProcessing"), QJsonValue(false));
    EXPECT_EQ(o.value("audioPermanentlyDeleted"), QJsonValue(false));

    // An explicit false has to survive; a default applied to any false value would turn it back to
    // true.
    f.includeNotesInSummary = false;
    f.recordingKindRawValue = QStringLiteral("interview");
    p = RecordingPayload::fromFields(f);
    EXPECT_EQ(p.includeNotesInSummary, false);
    EXPECT_EQ(p.recordingKind, QStringLiteral("interview"));
}

TEST(RecordingPayload, TextColumnsThatDoNotDecodeGiveEmptyCollections) {
    struct Case {
        std::optional<QString> listIDs;
        std::optional<QString> speakers;
        QString tags;
        qsizetype lists, names, tagCount;
    };
    // One bad entry empties a whole column: "nope" costs the first row its two valid list ids as
    // well. Columns fail on their own, though. In the second row the speaker names are no JSON but
    // the tag is kept, and in the third the names are an array and the tags an object, yet the
    // list id is kept.
    const Case cases[] = {
        {QStringLiteral(R"(["00000000-0000-0000-0000-000000000001","00000000-0000-0000-0000-000000000002","nope"])"),
         std::nullopt, QStringLiteral("[]"), 0, 0, 0},
        {std::nullopt, QStringLiteral("not json"), QStringLiteral("[\"a\"]"), 0, 0, 1},
        {QStringLiteral(R"(["00000000-0000-0000-0000-000000000001"])"), QStringLiteral(R"(["S1"])"), QStringLiteral("{}"), 1, 0, 0},
        {QStringLiteral("[]"), QStringLiteral(R"({"S1":"Anna"})"), QStringLiteral("null"), 0, 1, 0},
    };
    for (const auto& c : cases) {
        records::RecordingFields f = baseFields();
        f.listIDsJSON = c.listIDs;
        f.speakerNamesJSON = c.speakers;
        f.tagsJSON = c.tags;
        const RecordingPayload p = RecordingPayload::fromFields(f);
        EXPECT_EQ(p.listIDs.size(), c.lists);
        EXPECT_EQ(p.speakerNames.size(), c.names);
        EXPECT_EQ(p.tags.size(), c.tagCount);
    }
}

TEST(RecordingPayload, ProgressLabel) {
    struct Case { const char* status; const char* phase; qint64 current, total; const char* label; };
    // The percentage is 100 * current / total, rounded and held between 0 and 100: 42 of 200 gives
    // 21, 1 of 200 is 0.5 and shows as 1, 250 of 100 stops at 100 and -5 at 0. A total of 0 leaves
    // the percentage out, which also avoids a division by zero. A queued entry shows none even at
    // 50 of 100.
    const Case cases[] = {
        {"processing", "transcribing", 42, 200, "Transkription · 21%"},
        {"queued", "queued", 50, 100, "Wartet auf Verarbeitung"},
        {"processing", "transcribing", 5, 0, "Transkription"},
        {"processing", "diarizing", 1, 200, "Sprechererkennung · 1%"},
        {"processing", "summarizing", 250, 100, "Zusammenfassung wird erstellt · 100%"},
        {"processing", "summarizing", -5, 100, "Zusammenfassung wird erstellt · 0%"},
        {"processing", "Transcribing", 0, 100, "Verarbeitung · 0%"},
        // A failed run says so whatever phase it was left in.
        {"failed", "completed", 0, 0, "Fehlgeschlagen"},
        {"failed", "transcribing", 3, 8, "Fehlgeschlagen"},
        {"failed", "failed", 0, 0, "Fehlgeschlagen"},
    };
    for (const auto& c : cases) {
        RecordingPayload p = entry("2025-01-01T00:00:00Z", QString::fromLatin1(c.status));
        p.processingPhase = QString::fromLatin1(c.phase);
        p.processingCurrent = c.current;
        p.processingTotal = c.total;
        EXPECT_EQ(p.progressLabel(), QString::fromUtf8(c.label));
    }
}

// Two phase keys share the label for the summary. Keys are matched by exact case, so
// "Transcribing" and the empty text both fall back to the general label.
TEST(RecordingPayload, PhaseLabels) {
    const std::pair<const char*, const char*> table[] = {
        {"queued", "Wartet auf Verarbeitung"},
        {"transcribing", "Transkription"},
        {"diarizing", "Sprechererkennung"},
        {"summarizing", "Zusammenfassung wird erstellt"},
        {"generating_summary", "Zusammenfassung wird erstellt"},
        {"evaluating_marker_topics", "Marker werden ausgewertet"},
        {"saving_transcripts", "Transkripte werden gespeichert"},
        {"saving_results", "Ergebnisse werden gespeichert"},
        {"completed", "Fertig"},
        {"failed", "Fehlgeschlagen"},
        {"cancelled", "Abgebrochen"},
        {"", "Verarbeitung"},
        {"Transcribing", "Verarbeitung"},
    };
    for (const auto& [key, label] : table) EXPECT_EQ(processingPhaseLabel(QString::fromLatin1(key)), QString::fromUtf8(label)) << key;
}

// ---- Session merge ------------------------------------------------------------------------

TEST(SessionMerge, SingleEntryIsNormalised) {
    // Merging is not a plain copy even for one entry: uploaded is reported as queued and cancelled
    // as completed, while failed and processing pass through.
    struct Case { const char* in; const char* out; };
    for (const Case c : {Case{"uploaded", "queued"}, Case{"cancelled", "completed"}, Case{"failed", "failed"},
                         Case{"processing", "processing"}}) {
        EXPECT_EQ(RecordingPayload::mergeSession({entry("2025-01-01T00:00:00Z", QString::fromLatin1(c.in))}).status,
                  QString::fromLatin1(c.out));
    }
    RecordingPayload e = entry("2025-01-01T00:00:00Z");
    e.tags = {"b", "a", "b"};
    // The source is split at commas, empty parts and duplicates are dropped, and the rest is
    // sorted and joined. Parts are not trimmed, so " a" counts as different from "a" and sorts
    // first because of its blank.
    e.source = QStringLiteral("b,a,,b, a");
    e.includeNotesInSummary = false;
    RecordingPayload m = RecordingPayload::mergeSession({e});
    EXPECT_EQ(m.tags, (QStringList{"a", "b"}));
    EXPECT_EQ(m.source, QStringLiteral(" a,a,b"));
    EXPECT_EQ(m.includeNotesInSummary, true);  // no notes
    EXPECT_EQ(m.recordingKind, QStringLiteral("general"));
    // Once there are notes, the entry's own choice counts and false is kept; without notes the
    // merge reported true above.
    e.notes = QStringLiteral("n");
    EXPECT_EQ(RecordingPayload::mergeSession({e}).includeNotesInSummary, false);
}

TEST(SessionMerge, AggregateStatusAndProcessingEntry) {
    // The failed entry starts first and has a model of its own, so taking the progress fields
    // simply from the first entry would give "first-model".
    RecordingPayload failed = entry("2025-01-01T00:00:00Z", "failed");
    RecordingPayload running = entry("2025-01-01T00:01:00Z", "processing");
    running.processingPhase = QStringLiteral("diarizing");
    running.processingCurrent = 7;
    running.processingTotal = 9;
    running.processingModel = QStringLiteral("running-model");
    failed.processingModel = QStringLiteral("first-model");
    // Status and progress are chosen separately. A failure outranks a running entry in the status,
    // while phase, counters and model come together from the entry that is still processing, so
    // that they fit each other.
    const RecordingPayload m = RecordingPayload::mergeSession({failed, running});
    EXPECT_EQ(m.status, QStringLiteral("failed"));
    EXPECT_EQ(m.processingPhase, QStringLiteral("diarizing"));
    EXPECT_EQ(m.processingCurrent, 7);
    EXPECT_EQ(m.processingTotal, 9);
    EXPECT_EQ(m.processingModel, QStringLiteral("running-model"));

    // A waiting entry outranks a completed one, and uploaded counts as waiting here too.
    EXPECT_EQ(RecordingPayload::mergeSession({entry("2025-01-01T00:00:00Z"), entry("2025-01-01T00:01:00Z", "queued")}).status,
              QStringLiteral("queued"));
    EXPECT_EQ(RecordingPayload::mergeSession({entry("2025-01-01T00:00:00Z"), entry("2025-01-01T00:01:00Z", "uploaded")}).status,
              QStringLiteral("queued"));
}

TEST(SessionMerge, FieldChoices) {
    RecordingPayload later = entry("2025-01-01T00:05:00Z");
    RecordingPayload earlier = entry("2025-01-01T00:00:00Z");
    // The title is set on the later entry alone, to show that a gap in the first entry is filled
    // from the next one.
    later.title = QStringLiteral("Später");
    later.recordingKind = QStringLiteral("interview");
    later.lifecycleState = QStringLiteral("trashed");
    later.openedAt = date("2025-02-01T00:00:00Z");
    earlier.audioTrackLabel = QStringLiteral("Mikrofon");
    earlier.activeAudioVersionID = platform::uuid::make();
    earlier.sessionID = platform::uuid::make();
    later.sessionID = earlier.sessionID;
    // Both entries name S1 differently, and only the later one knows S2, so the merge has to
    // settle a conflict and also add a missing key.
    earlier.speakerNames = {{"S1", "Anna"}};
    later.speakerNames = {{"S1", "Berta"}, {"S2", "Carl"}};
    earlier.deleteAudioAfterProcessing = true;
    earlier.audioPermanentlyDeleted = true;
    // The later entry has no value for either flag, which is where the two flags part ways below.
    later.deleteAudioAfterProcessing = std::nullopt;
    later.audioPermanentlyDeleted = std::nullopt;

    // The earlier start supplies the id, the track label and the active audio version although
    // that entry is passed second.
    const RecordingPayload m = RecordingPayload::mergeSession({later, earlier});  // input order does not matter
    EXPECT_EQ(m.id, earlier.id);
    EXPECT_EQ(m.sessionID, earlier.sessionID);
    EXPECT_EQ(m.audioTrackLabel, earlier.audioTrackLabel);
    EXPECT_EQ(m.activeAudioVersionID, earlier.activeAudioVersionID);
    EXPECT_EQ(m.title, QStringLiteral("Später"));
    EXPECT_EQ(m.recordingKind, QStringLiteral("interview"));  // only one entry has a kind
    // One trashed entry is enough here to make the merged session trashed, although the first
    // entry is active.
    EXPECT_EQ(m.lifecycleState, QStringLiteral("trashed"));
    EXPECT_FALSE(m.openedAt.has_value());  // one of them was never opened
    // Names are joined per speaker key, and the earlier entry wins for S1.
    EXPECT_EQ(m.speakerNames, (QMap<QString, QString>{{"S1", "Anna"}, {"S2", "Carl"}}));
    // One entry asking for deletion is enough for this flag. The next one needs all entries: the
    // later track has no value, so the audio does not count as wholly deleted.
    EXPECT_EQ(m.deleteAudioAfterProcessing, true);
    EXPECT_EQ(m.audioPermanentlyDeleted, false);

    // Now both entries have been opened, and the merge takes the earlier of the two times, 15
    // January and not 1 February.
    earlier.openedAt = date("2025-01-15T00:00:00Z");
    earlier.recordingKind = QStringLiteral("meeting");
    const RecordingPayload both = RecordingPayload::mergeSession({earlier, later});
    EXPECT_EQ(both.openedAt, date("2025-01-15T00:00:00Z"));
    EXPECT_EQ(both.recordingKind, QStringLiteral("general"));  // two different kinds
}

TEST(SessionMerge, DatesAndOrder) {
    // This entry has the earliest createdAt and is passed first, so it would win if either of
    // these decided the order.
    RecordingPayload noStart = entry(nullptr);
    noStart.title = QStringLiteral("ohne Start");
    noStart.createdAt = date("2024-12-31T00:00:00Z");
    RecordingPayload a = entry("2025-01-01T00:10:00Z");
    a.endedAt = date("2025-01-01T01:00:00Z");
    a.archivedAt = date("2025-03-01T00:00:00Z");
    RecordingPayload b = entry("2025-01-01T00:00:00Z");
    b.endedAt = date("2025-01-01T00:30:00Z");
    b.archivedAt = date("2025-02-01T00:00:00Z");
    b.title = QStringLiteral("b");
    // The ranking is b at 00:00, a at 00:10, then noStart. The dates are gathered over all entries
    // whatever their rank: the latest end, 01:00 from a, the earliest creation, from noStart, and
    // the earliest archiving, 1 February from b.
    const RecordingPayload m = RecordingPayload::mergeSession({noStart, a, b});
    EXPECT_EQ(m.id, b.id);  // an entry without start is never first while another has one
    EXPECT_EQ(m.title, QStringLiteral("b"));
    EXPECT_EQ(m.startedAt, b.startedAt);
    EXPECT_EQ(m.endedAt, a.endedAt);
    EXPECT_EQ(m.createdAt, noStart.createdAt);
    EXPECT_EQ(m.archivedAt, b.archivedAt);

    // With no start on either side the input order decides, so the sort has to keep equal entries
    // in place.
    RecordingPayload x = entry(nullptr), y = entry(nullptr);
    EXPECT_EQ(RecordingPayload::mergeSession({x, y}).id, x.id);
}

TEST(SessionMerge, PlaceIsTakenAsAPair) {
    RecordingPayload first = entry("2025-01-01T00:00:00Z"), second = entry("2025-01-01T00:01:00Z"),
                        third = entry("2025-01-01T00:02:00Z");
    // Each of the first two entries has one half of a place, and choosing the coordinates field by
    // field would join them into the point 10, 20, where nothing was recorded.
    first.latitude = 10;
    second.longitude = 20;
    RecordingPayload m = RecordingPayload::mergeSession({first, second});
    // Neither entry has a whole place: no latitude of one track is paired with another's longitude.
    EXPECT_FALSE(m.latitude.has_value());
    EXPECT_FALSE(m.longitude.has_value());
    // The third entry is the first with both coordinates, so the pair comes from it, and the lone
    // latitude of the higher ranked entry is passed over.
    third.latitude = 52.5;
    third.longitude = 13.4;
    m = RecordingPayload::mergeSession({first, second, third});
    EXPECT_EQ(m.latitude, 52.5);
    EXPECT_EQ(m.longitude, 13.4);
}

TEST(SessionMerge, ListIDsAreDistinct) {
    const QUuid l1 = platform::uuid::make(), l2 = platform::uuid::make();
    RecordingPayload a = entry("2025-01-01T00:00:00Z"), b = entry("2025-01-01T00:01:00Z");
    a.listIDs = {l1, l2};
    b.listIDs = {l2};
    // l2 is in both entries and must come out once. The checks ask for size and membership, so the
    // order of the merged ids is left open.
    const auto ids = RecordingPayload::mergeSession({a, b}).listIDs;
    EXPECT_EQ(ids.size(), 2);
    EXPECT_TRUE(ids.contains(l1) && ids.contains(l2));
}
