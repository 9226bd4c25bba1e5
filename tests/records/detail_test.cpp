/*
 * Checks the JSON form of a recording's detail payload and the builder that fills this payload
 * from stored recording fields. The JSON tests start either from the smallest object that decodes
 * or from a payload with every optional field set, then change keys and look at what is accepted
 * and written. The builder tests hand over one recording, the recordings of its session and extra
 * inputs, with nested lists given as JSON text, and check defaults, merging, order and the reduced
 * variant.
 */
#include "platform/coding.h"
#include "records/coding_keys.h"
#include "records/detail.h"

#include "support.h"

using records::RecordingDetailPayload;

using namespace records_test;
using testing_support::json;

namespace {

// The mix of snake_case and camelCase is part of the format, so the spelling of each key matters.
// This list and requiredOnly() must be changed together: the test of the required keys compares
// one with what is encoded from the other.
const QStringList kRequired{"id", "status", "markers", "markerTopics", "transcripts", "processing_phase", "processing_current",
                            "processing_total", "source", "actionItems", "contextDocuments", "tags", "listIDs",
                            "lifecycleState", "summary_outdated"};

// The base for most JSON tests. Since nothing optional is in it, taking away a single key is
// enough to make decoding fail, and anything else found in a result must have been added by the
// test.
QJsonObject requiredOnly() {
    return json(R"({"id":"00000000-0000-0000-0000-0000000000A1","status":"completed","markers":[],"markerTopics":[],
        "transcripts":[],"processing_phase":"completed","processing_current":0,"processing_total":0,"source":"mac",
        "actionItems":[],"contextDocuments":[],"tags":[],"listIDs":[],"lifecycleState":"active","summary_outdated":false})")
        .toObject();
}

// Sets the 46 optional fields on top of the 15 required ones, which makes the 61 keys the
// round-trip test counts. A new optional field has to be set here as well, or it will not be
// covered there.
RecordingDetailPayload everything() {
    RecordingDetailPayload d = *coding::decode<RecordingDetailPayload>(requiredOnly());
    const QDateTime t = date("2025-03-01T09:00:00Z");
    const QString s = QStringLiteral("x");
    d.started_at = d.ended_at = d.device_started_at = d.location_captured_at = d.opened_at = d.archivedAt = d.deletedAt =
        d.purgeAt = t;
    d.title = d.summary = d.detailed_summary = d.notes = d.summary_instructions = d.recording_kind = d.summary_output_language =
        d.error_message = d.interruption_reason = d.codex_model = d.codex_reasoning_effort = d.summary_model_override =
            d.summary_reasoning_effort_override = d.chat_codex_model = d.chat_codex_reasoning_effort = d.marker_topics_error =
                d.processing_model = d.audioTrackLabel = d.sourceURL = d.primary_transcription_model = d.location_name = s;
    d.includeNotesInSummary = d.deleteAudioAfterProcessing = d.audioPermanentlyDeleted = true;
    // An empty list is enough: the optional has a value, so its key is written as an empty array.
    d.summaryBlockSources = QList<records::SummaryBlockProvenance>{};
    d.transfer_id = d.session_id = d.active_audio_version_id = platform::uuid::make();
    d.segments = QList<records::TranscriptSegmentPayload>{};
    d.speaker_names = QMap<QString, QString>{{"S1", "Anna"}};
    d.transcription_models = QList<records::TranscriptionModelSelectionPayload>{};
    d.summaryContextRecordingIDs = d.previousListIDs = QList<QUuid>{};
    d.sessionRecordings = QList<records::SessionRecordingPayload>{};
    d.versions = QList<records::VersionPayload>{};
    d.chatMessages = QList<records::ChatMessagePayload>{};
    d.latitude = 1.5;
    d.longitude = -2.5;
    return d;
}

// Fills what the builder tests have in common. The creation time is the same for every recording,
// so an order within a session cannot come from it; JSON columns stay unset, and each test adds
// just those it is about.
records::RecordingFields fields(const char* id, const char* startedAt) {
    records::RecordingFields f;
    f.id = uuid(id);
    f.createdAt = date("2025-03-01T08:00:00Z");
    f.startedAt = date(startedAt);
    f.status = QStringLiteral("completed");
    f.processingPhase = QStringLiteral("completed");
    f.source = QStringLiteral("mac");
    f.lifecycleState = QStringLiteral("active");
    return f;
}

}  // namespace

TEST(Detail, AllSixtyOneKeysRoundTrip) {
    const QJsonObject o = encodeObject(everything());
    // The count catches a field that everything() forgot or the encoder skips; a round trip alone
    // would not notice a key missing on both sides.
    EXPECT_EQ(o.size(), 61);
    // The serialized bytes are a temporary, but it lives until the end of this statement, so the
    // pointer stays valid during the call.
    expectRoundTrip<RecordingDetailPayload>(coding::serialize(o).constData());
}

TEST(Detail, RequiredKeys) {
    RecordingDetailPayload bare = *coding::decode<RecordingDetailPayload>(requiredOnly());
    // Optional fields without a value must leave no key behind, so exactly the required ones
    // appear.
    EXPECT_EQ(sortedKeys(encodeObject(bare)), sorted(kRequired));
    // Each pass starts from fresh objects, so just one key is wrong at a time. A required key set
    // to null must fail in the same way as one that is missing.
    for (const QString& key : kRequired) {
        QJsonObject missing = requiredOnly();
        missing.remove(key);
        EXPECT_FALSE(coding::decode<RecordingDetailPayload>(missing).ok()) << key.toStdString();
        QJsonObject null = requiredOnly();
        null.insert(key, QJsonValue::Null);
        EXPECT_FALSE(coding::decode<RecordingDetailPayload>(null).ok()) << key.toStdString();
    }
}

TEST(Detail, KeyDeviations) {
    QJsonObject o = requiredOnly();
    // The C++ member is called action_items, but its JSON key is "actionItems"; the member's own
    // spelling is not accepted in its place.
    o.remove("actionItems");
    o.insert("action_items", QJsonArray{});
    EXPECT_FALSE(coding::decode<RecordingDetailPayload>(o).ok());

    o = requiredOnly();
    o.insert("segments", QJsonArray{});
    // This key and the next are close to real ones, "started_at" and "recording_kind", but are
    // treated like any unknown key: decoding succeeds, the fields stay empty and nothing of them
    // is written back.
    o.insert("startedAt", "2025-03-01T09:00:00Z");
    o.insert("recordingKind", "meeting");
    o.insert("somethingNew", 1);
    auto d = coding::decode<RecordingDetailPayload>(o);
    ASSERT_TRUE(d.ok());
    // An empty array is kept apart from a missing key, and the encoded object must still contain
    // it.
    EXPECT_TRUE(d->segments.has_value() && d->segments->isEmpty());
    EXPECT_FALSE(d->started_at.has_value());
    EXPECT_FALSE(d->recording_kind.has_value());
    const QJsonObject back = encodeObject(*d);
    EXPECT_EQ(back.value("segments"), QJsonValue(QJsonArray{}));
    EXPECT_FALSE(back.contains("somethingNew"));
    EXPECT_FALSE(back.contains("startedAt"));

    o = requiredOnly();
    // A number given as text is not converted. Although latitude is optional, a value of the wrong
    // type fails the whole decoding and is not read as absent.
    o.insert("latitude", "52.5");
    EXPECT_FALSE(coding::decode<RecordingDetailPayload>(o).ok());
}

TEST(DetailBuilder, CopiesFieldsWithDefaults) {
    records::RecordingFields f = fields("00000000-0000-0000-0000-0000000000A1", "2025-03-01T09:00:00Z");
    f.actionItemsJSON = QStringLiteral(R"([{"id":"00000000-0000-0000-0000-0000000000B1","itemType":"todo","title":"t","notes":"",
        "allDay":false,"priority":0,"confidence":"medium","needsReview":false,"evidence":"","status":"open"}])");
    // The sibling started a minute earlier but is passed second, so its first place in
    // sessionRecordings can come only from sorting by start time.
    records::RecordingFields sibling = fields("00000000-0000-0000-0000-0000000000A2", "2025-03-01T08:59:00Z");
    sibling.actionItemsJSON = f.actionItemsJSON;
    // "B1" occurs only in the item's id, so this changes nothing else. With its own id, the
    // sibling's item would show up as a second entry if the builder merged action items across the
    // session.
    sibling.actionItemsJSON->replace("B1", "B2");
    const auto d = records::buildRecordingDetail(f, {f, sibling}, records::DetailInputs{});
    // None of these fields was set in f. Notes are included by default, while the other two flags
    // start as false.
    EXPECT_EQ(d.recording_kind, QStringLiteral("general"));
    EXPECT_EQ(d.includeNotesInSummary, true);
    EXPECT_EQ(d.summary_outdated, false);
    EXPECT_EQ(d.deleteAudioAfterProcessing, false);
    EXPECT_FALSE(d.session_id.has_value());
    EXPECT_EQ(d.action_items.size(), 1);  // only the recording's own items
    ASSERT_TRUE(d.sessionRecordings.has_value());
    ASSERT_EQ(d.sessionRecordings->size(), 2);
    EXPECT_EQ(d.sessionRecordings->at(0).id, sibling.id);  // oldest first
    // Collections the recording does not store still come out with a value, so their keys appear
    // in the JSON.
    EXPECT_TRUE(d.speaker_names.has_value() && d.transcription_models.has_value() && d.previousListIDs.has_value() &&
                d.summaryContextRecordingIDs.has_value() && d.summaryBlockSources.has_value() && d.versions.has_value());
}

TEST(DetailBuilder, TranscriptsLegacyFallbackAndCleaning) {
    records::RecordingFields f = fields("00000000-0000-0000-0000-0000000000A1", "2025-03-01T09:00:00Z");
    f.transcript = QStringLiteral("alt <|en|>Text");
    records::DetailInputs in;
    // The builder receives the cleaning step as a function and applies it to transcript and
    // segment texts. QString(t) makes a copy because remove() changes the string it is called on.
    in.cleanTranscriptText = [](const QString& t) { return QString(t).remove(QStringLiteral("<|en|>")); };

    // A stored JSON null makes the builder fall back to the plain transcript, as one entry with a
    // fixed model name and cleaned text.
    f.transcriptsJSON = QStringLiteral("null");
    auto d = records::buildRecordingDetail(f, {f}, in);
    ASSERT_EQ(d.transcripts.size(), 1);
    EXPECT_EQ(d.transcripts[0].model, QStringLiteral("macwhisper"));
    EXPECT_EQ(d.transcripts[0].text, QStringLiteral("alt Text"));

    // With no stored value at all there is no fallback, even though the plain transcript is still
    // set. The two states must not be merged into one.
    f.transcriptsJSON.reset();
    EXPECT_TRUE(records::buildRecordingDetail(f, {f}, in).transcripts.isEmpty());

    // The raw model output is dropped from the detail, while the speaker of a segment passes
    // through unchanged.
    f.transcriptsJSON = QStringLiteral(R"([{"model":"m","text":"<|en|>Hallo","raw":{"tokens":[1,2]}}])");
    f.segmentsJSON = QStringLiteral(R"([{"start":0,"text":"<|en|>Hallo","speaker":"S1"}])");
    d = records::buildRecordingDetail(f, {f}, in);
    ASSERT_EQ(d.transcripts.size(), 1);
    EXPECT_EQ(d.transcripts[0].text, QStringLiteral("Hallo"));
    EXPECT_FALSE(d.transcripts[0].raw.has_value());
    ASSERT_TRUE(d.segments.has_value());
    EXPECT_EQ(d.segments->at(0).text, QStringLiteral("Hallo"));
    EXPECT_EQ(d.segments->at(0).speaker, QStringLiteral("S1"));
}

TEST(DetailBuilder, SessionDocumentsChatAndLightVariant) {
    records::RecordingFields a = fields("00000000-0000-0000-0000-0000000000A1", "2025-03-01T09:00:00Z");
    records::RecordingFields b = fields("00000000-0000-0000-0000-0000000000A2", "2025-03-01T09:00:00Z");
    // The placeholders are numbered, not positional: the third argument goes to %3, the name,
    // although %3 stands before %2 in the text. Passing all arguments in one call also keeps a "%"
    // inside a value from being replaced again.
    auto doc = [](const char* id, const char* created, const char* name) {
        return QStringLiteral(R"({"id":"%1","originalName":"%3","extension":"pdf","mimeType":"application/pdf","byteSize":1,
            "contentHash":"h","status":"ready","createdAt":"%2","extractedText":"Inhalt"})")
            .arg(QLatin1String(id), QLatin1String(created), QLatin1String(name));
    };
    // Document D1 is in both recordings under different names, and neither list is in date order.
    // Merged and sorted by creation date they give D3, D2, D1 for the 1st, 2nd and 3rd of March.
    a.contextDocumentsJSON = QLatin1Char('[') + doc("00000000-0000-0000-0000-0000000000D2", "2025-03-02T00:00:00Z", "a2.pdf") +
                             QLatin1Char(',') + doc("00000000-0000-0000-0000-0000000000D1", "2025-03-03T00:00:00Z", "shared-a.pdf") +
                             QLatin1Char(']');
    b.contextDocumentsJSON = QLatin1Char('[') + doc("00000000-0000-0000-0000-0000000000D1", "2025-03-03T00:00:00Z", "shared-b.pdf") +
                             QLatin1Char(',') + doc("00000000-0000-0000-0000-0000000000D3", "2025-03-01T00:00:00Z", "b3.pdf") +
                             QLatin1Char(']');
    // All messages share one creation time, so their order has to be settled by the id.
    auto msg = [](const char* id) {
        return QStringLiteral(R"({"id":"%1","sessionID":"00000000-0000-0000-0000-0000000000A1","recordingID":
            "00000000-0000-0000-0000-0000000000A1","role":"user","content":"c","status":"completed","sources":[],
            "createdAt":"2025-03-01T10:00:00Z"})").arg(QLatin1String(id));
    };
    a.chatMessagesJSON = QLatin1Char('[') + msg("B0000000-0000-0000-0000-000000000000") + QLatin1Char(']');
    // The second id here and the one in a differ only in letter case. They are the same UUID, so
    // the message must appear once.
    b.chatMessagesJSON = QLatin1Char('[') + msg("10000000-0000-0000-0000-000000000000") + QLatin1Char(',') +
                         msg("b0000000-0000-0000-0000-000000000000") + QLatin1Char(']');

    const auto full = records::buildRecordingDetail(a, {a, b}, records::DetailInputs{});
    ASSERT_EQ(full.contextDocuments.size(), 3);
    EXPECT_EQ(full.contextDocuments[0].originalName, QStringLiteral("b3.pdf"));
    EXPECT_EQ(full.contextDocuments[2].originalName, QStringLiteral("shared-a.pdf"));  // the first occurrence wins
    EXPECT_EQ(full.contextDocuments[0].extractedText, QStringLiteral("Inhalt"));
    ASSERT_TRUE(full.chatMessages.has_value());
    ASSERT_EQ(full.chatMessages->size(), 2);  // one id in both recordings
    EXPECT_EQ(full.chatMessages->at(0).id, uuid("10000000-0000-0000-0000-000000000000"));  // digits before letters

    records::DetailInputs light;
    // The light variant leaves out the bulky parts in different ways: transcripts and segments
    // become empty lists, the chat has no value and so no key, and documents stay listed without
    // their extracted text.
    light.full = false;
    // Set so that the empty transcript list below is due to the light variant and not to missing
    // data.
    a.transcriptsJSON = QStringLiteral(R"([{"model":"m","text":"Hallo"}])");
    const auto reduced = records::buildRecordingDetail(a, {a, b}, light);
    EXPECT_TRUE(reduced.transcripts.isEmpty());
    EXPECT_TRUE(reduced.segments.has_value() && reduced.segments->isEmpty());
    EXPECT_FALSE(reduced.chatMessages.has_value());
    for (const auto& d : reduced.contextDocuments) EXPECT_FALSE(d.extractedText.has_value());
    EXPECT_FALSE(encodeObject(reduced).contains("chatMessages"));
}

TEST(DetailBuilder, MarkersFromTheMarkersFile) {
    records::RecordingFields f = fields("00000000-0000-0000-0000-0000000000A1", "2025-03-01T09:00:00Z");
    records::DetailInputs in;
    // The text alone has no effect; it is used once the recording also names a marker file.
    in.markersFileText = QStringLiteral("00:01:01.250\t2025-03-01T09:01:01Z\n00:00:05.000\t2025-03-01T09:00:05Z\n");
    EXPECT_TRUE(records::buildRecordingDetail(f, {f}, in).markers.isEmpty());  // no marker file name
    f.markerFilename = QStringLiteral("X.markers.txt");
    const auto d = records::buildRecordingDetail(f, {f}, in);
    ASSERT_EQ(d.markers.size(), 2);
    EXPECT_EQ(d.markers[0].relativeSeconds, 61.25);  // file order, not sorted
    EXPECT_EQ(d.markers[1].relativeSeconds, 5.0);
}

TEST(Detail, KeyEnumerationInDeclarationOrder) {
    const QStringList keys = records::codingKeys<RecordingDetailPayload>();
    EXPECT_EQ(keys.size(), 61);
    EXPECT_EQ(keys.first(), QStringLiteral("id"));
    // A position in the middle pins the order: a key added or removed before it shifts this entry,
    // even if the first and last stay the same.
    EXPECT_EQ(keys.at(39), QStringLiteral("actionItems"));
    EXPECT_EQ(keys.last(), QStringLiteral("audioPermanentlyDeleted"));
    EXPECT_EQ(keys.indexOf(QStringLiteral("action_items")), -1);
    // "endedAt" is listed although encoding omits it when unset, so the result describes the type
    // and not a particular value.
    EXPECT_EQ(records::codingKeys<records::SessionRecordingPayload>(), (QStringList{"id", "source", "startedAt", "endedAt"}));
}
