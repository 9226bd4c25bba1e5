#include "store_fixture.h"

#include "platform/coding.h"
#include "platform/files.h"

#include <QJsonObject>

using store::RecordingEntity;

using namespace store_testing;

class Detail : public StoreTest {
protected:
    // Two tracks of one capture, the first with every optional column set.
    void makeSession() {
        session = QUuid::createUuid();
        first = add(QStringLiteral("Mikrofon"), 100, 700, session);
        second = add(QStringLiteral("System"), 50, 600, session);
        RecordingEntity& r = first;
        r.setMarkerFilename(platform::uuid::toText(r.id()) + QStringLiteral(".markers.txt"));
        r.setSummary(QStringLiteral("Kurz"));
        r.setDetailedSummary(QStringLiteral("Lang"));
        r.setNotes(QStringLiteral("Notiz"));
        r.setSummaryBlockSourcesJSON(QStringLiteral("[]"));
        r.setSummaryInstructions(QStringLiteral("Knapp"));
        r.setSummaryOutputLanguage(QStringLiteral("de"));
        r.setErrorMessage(QStringLiteral("Fehler"));
        r.setInterruptionReason(QStringLiteral("Anruf"));
        r.setCodexModel(QStringLiteral("openai::gpt"));
        r.setCodexReasoningEffort(QStringLiteral("low"));
        r.setSummaryModelOverride(QStringLiteral("anthropic::claude"));
        r.setSummaryReasoningEffortOverride(QStringLiteral("high"));
        r.setChatCodexModel(QStringLiteral("ollama::llama"));
        r.setChatCodexReasoningEffort(QStringLiteral("medium"));
        r.setDeviceStartedAt(at(99));
        r.setTransferID(QUuid::createUuid());
        r.setMarkerTopicsError(QStringLiteral("Zeitüberschreitung"));
        r.setMarkerTopicsJSON(QStringLiteral(R"([{"markerSeconds":61.25,"topic":"Budget","context":"Zahlen"}])"));
        r.setTranscriptsJSON(QStringLiteral(R"([{"model":"whisper:large","text":"Hallo <|de|> Welt\n\n  zwei   Wörter","raw":{"x":1}}])"));
        r.setSegmentsJSON(QStringLiteral(R"([{"model":"whisper:large","start":0,"end":1.5,"text":"<|0.00|>Hallo","speaker":"S1"}])"));
        r.setSpeakerNamesJSON(QStringLiteral(R"({"S1":"Anna"})"));
        r.setProcessingModel(QStringLiteral("whisper:large"));
        r.setAudioTrackLabel(QStringLiteral("Mikrofon 1"));
        r.setSourceURL(QStringLiteral("https://example.org/a"));
        r.setTranscriptionModelsJSON(QStringLiteral(R"([{"modelID":"whisper:large","enabled":true}])"));
        r.setPrimaryTranscriptionModel(QStringLiteral("whisper:large"));
        r.setActionItemsJSON(QStringLiteral("[]"));
        const QString doc = QStringLiteral(R"({"id":"%1","originalName":"%2","extension":"pdf","mimeType":"application/pdf","byteSize":1,)"
                                           R"("contentHash":"h","status":"ready","createdAt":"%3","extractedText":"Text %2"})");
        const QString shared = QUuid::createUuid().toString(QUuid::WithoutBraces);
        r.setContextDocumentsJSON(QStringLiteral("[%1,%2]").arg(doc.arg(shared, QStringLiteral("geteilt"), QStringLiteral("2023-01-01T00:05:00Z")),
                                                               doc.arg(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("spät"),
                                                                       QStringLiteral("2023-01-01T00:09:00Z"))));
        second.setContextDocumentsJSON(QStringLiteral("[%1,%2]").arg(doc.arg(shared, QStringLiteral("kopie"), QStringLiteral("2023-01-01T00:05:00Z")),
                                                                    doc.arg(QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("früh"),
                                                                            QStringLiteral("2023-01-01T00:01:00.500Z"))));
        r.setSummaryContextRecordingIDsJSON(QStringLiteral("[]"));
        r.setVersionsJSON(QStringLiteral(R"([{"id":"%1","versionNumber":1,"versionType":"summary","createdAt":"2023-01-01T00:10:00Z","isCurrent":true}])")
                              .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        const QString chat = QStringLiteral(R"({"id":"%1","sessionID":"%2","recordingID":"%3","role":"user","content":"%4","status":"completed",)"
                                            R"("sources":[],"createdAt":"2023-01-01T00:20:00Z"})");
        const QString s = session.toString(QUuid::WithoutBraces);
        r.setChatMessagesJSON(QStringLiteral("[%1]").arg(chat.arg(QStringLiteral("B0000000-0000-0000-0000-000000000000"), s,
                                                                  r.id().toString(QUuid::WithoutBraces), QStringLiteral("zweite"))));
        second.setChatMessagesJSON(QStringLiteral("[%1]").arg(chat.arg(QStringLiteral("A0000000-0000-0000-0000-000000000000"), s,
                                                                       second.id().toString(QUuid::WithoutBraces), QStringLiteral("erste"))));
        r.setTagsJSON(QStringLiteral(R"(["Team"])"));
        r.setLatitude(52.5);
        r.setLongitude(13.4);
        r.setLocationName(QStringLiteral("Berlin"));
        r.setLocationCapturedAt(at(101));
        r.setOpenedAt(at(800));
        r.setArchivedAt(at(900));
        r.setDeletedAt(at(901));
        r.setPurgeAt(at(902));
        r.setPreviousListIDsJSON(QStringLiteral("[]"));
        r.setActiveAudioVersionID(QUuid::createUuid());
        save();
        const QString markers = QStringLiteral("00:01:01.250\t2023-01-01T00:01:01Z\n\n00:00:10.000\t2023-01-01T00:00:10+00:00\r\n"
                                               "01:30\t2023-01-01T00:00:10Z\n00:00:11\t2023-01-01T00:00:11.500Z\n\t00:00:12.000\t2023-01-01T00:00:12Z\n");
        ASSERT_TRUE(platform::files::writeAtomically(store::recordingsDirectory() + QLatin1Char('/') + *first.markerFilename(), markers.toUtf8()));
    }

    QUuid session;
    RecordingEntity first, second;
};

TEST_F(Detail, SessionOfTwoTracksFillsAllSixtyOneKeys) {
    makeSession();
    auto detail = store->recordingDetail(first.id());
    ASSERT_TRUE(detail);
    auto json = coding::encode(*detail);
    ASSERT_TRUE(json.ok());
    const QStringList keys = json->toObject().keys();
    QStringList expected{"id", "started_at", "ended_at", "status", "title", "summary", "detailed_summary", "notes", "includeNotesInSummary",
                         "summaryBlockSources", "summary_instructions", "recording_kind", "summary_output_language", "error_message",
                         "interruption_reason", "codex_model", "codex_reasoning_effort", "summary_model_override",
                         "summary_reasoning_effort_override", "chat_codex_model", "chat_codex_reasoning_effort", "device_started_at",
                         "transfer_id", "marker_topics_error", "markers", "markerTopics", "transcripts", "segments", "speaker_names",
                         "processing_phase", "processing_current", "processing_total", "processing_model", "session_id", "source",
                         "audioTrackLabel", "sourceURL", "transcription_models", "primary_transcription_model", "actionItems",
                         "contextDocuments", "summaryContextRecordingIDs", "sessionRecordings", "versions", "chatMessages", "tags", "listIDs",
                         "latitude", "longitude", "location_name", "location_captured_at", "opened_at", "lifecycleState", "summary_outdated",
                         "archivedAt", "deletedAt", "purgeAt", "previousListIDs", "active_audio_version_id", "deleteAudioAfterProcessing",
                         "audioPermanentlyDeleted"};
    ASSERT_EQ(expected.size(), 61);
    expected.sort();
    EXPECT_EQ(keys, expected);

    // Markers in file order; ill-formed lines (two time parts, fractional date) skipped; a
    // leading tab ignored.
    ASSERT_EQ(detail->markers.size(), 3);
    EXPECT_DOUBLE_EQ(detail->markers[0].relativeSeconds, 61.25);
    EXPECT_DOUBLE_EQ(detail->markers[1].relativeSeconds, 10);
    EXPECT_DOUBLE_EQ(detail->markers[2].relativeSeconds, 12);
    // Transcripts cleaned and without their raw payload.
    ASSERT_EQ(detail->transcripts.size(), 1);
    EXPECT_EQ(detail->transcripts[0].text, QStringLiteral("Hallo Welt\nzwei Wörter"));
    EXPECT_FALSE(detail->transcripts[0].raw.has_value());
    EXPECT_EQ(detail->segments->first().text, QStringLiteral("Hallo"));
    // Documents of both tracks, each id once (the first track's copy), by creation date; the
    // date with a fraction of a second written by another program is read.
    QStringList docs;
    for (const auto& d : detail->contextDocuments) docs << d.originalName;
    EXPECT_TRUE(docs == (QStringList{"früh", "geteilt", "spät"}) || docs == (QStringList{"früh", "kopie", "spät"})) << docs.join(',').toStdString();
    // Chat of both tracks by time, then id text; the session's tracks oldest first.
    ASSERT_EQ(detail->chatMessages->size(), 2);
    EXPECT_EQ(detail->chatMessages->at(0).content, QStringLiteral("erste"));
    ASSERT_EQ(detail->sessionRecordings->size(), 2);
    EXPECT_EQ(detail->sessionRecordings->at(0).id, second.id());
    EXPECT_EQ(detail->session_id, session);
}

TEST_F(Detail, LightRecordLeavesOutTheHeavyPartsAndIsNeverCached) {
    makeSession();
    auto light = store->recordingDetail(first.id(), false);
    ASSERT_TRUE(light);
    EXPECT_TRUE(light->transcripts.isEmpty());
    ASSERT_TRUE(light->segments.has_value());
    EXPECT_TRUE(light->segments->isEmpty());
    EXPECT_FALSE(light->chatMessages.has_value());
    for (const auto& d : light->contextDocuments) EXPECT_FALSE(d.extractedText.has_value());
    EXPECT_EQ(store->cacheState().details, 0);

    auto full = store->recordingDetail(first.id());
    ASSERT_TRUE(full);
    EXPECT_EQ(store->cacheState().details, 1);
    full->transcripts.clear();
    full->segments = QList<records::TranscriptSegmentPayload>{};
    full->chatMessages.reset();
    for (auto& d : full->contextDocuments) d.extractedText.reset();
    EXPECT_EQ(coding::encode(*full)->toObject(), coding::encode(*light)->toObject());
}

TEST_F(Detail, CachedRecordIsServedUntilTheNextSuccessfulSave) {
    makeSession();
    ASSERT_EQ(store->recordingDetail(first.id())->title, QStringLiteral("Mikrofon"));
    first.setTitle(QStringLiteral("Neu"));
    EXPECT_EQ(store->recordingDetail(first.id())->title, QStringLiteral("Mikrofon"));
    save();
    EXPECT_EQ(store->recordingDetail(first.id())->title, QStringLiteral("Neu"));
    EXPECT_FALSE(store->recordingDetail(QUuid::createUuid()).has_value());
    EXPECT_EQ(store->cacheState().details, 1);
}

TEST_F(Detail, DefaultsAndTheLegacyTranscript) {
    RecordingEntity bare = add(QStringLiteral("alt"), 10);
    bare.setRecordingKindRawValue(std::nullopt);
    bare.setIncludeNotesInSummary(std::nullopt);
    bare.setSummaryOutdated(std::nullopt);
    bare.setTranscriptsJSON(QStringLiteral("null"));
    bare.setTranscript(QStringLiteral("früherer Text"));
    RecordingEntity absent = add(QStringLiteral("ohne"), 20);
    absent.setTranscript(QStringLiteral("bleibt unbenutzt"));
    save();
    auto d = store->recordingDetail(bare.id());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->recording_kind, QStringLiteral("general"));
    EXPECT_EQ(d->includeNotesInSummary, true);
    EXPECT_FALSE(d->summary_outdated);
    ASSERT_EQ(d->transcripts.size(), 1);
    EXPECT_EQ(d->transcripts[0].model, QStringLiteral("macwhisper"));
    EXPECT_EQ(d->transcripts[0].text, QStringLiteral("früherer Text"));
    EXPECT_FALSE(d->session_id.has_value());
    ASSERT_EQ(d->sessionRecordings->size(), 1);
    EXPECT_TRUE(store->recordingDetail(absent.id())->transcripts.isEmpty());
}

TEST(TranscriptCleaning, TokensGoAndWordsAndLinesAreTidied) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"Hallo <|de|> Welt", "Hallo Welt"}, Case{"<|0.00|>Hallo<|1.00|>", "Hallo"},
                          Case{"  a \t b \n\n\r\n  c  d \n", "a b\nc d"}, Case{"<||> bleibt", "<||> bleibt"},
                          Case{"<|a|b|> x", "<|a|b|> x"}, Case{"<|offen", "<|offen"}, Case{"eins<|x\ny|>zwei", "eins zwei"},
                          Case{"\u00a0\u2028 Zeile\u2029zwei\u0085", "Zeile\nzwei"}, Case{"", ""}}) {
        EXPECT_EQ(store::removeSpecialTokens(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}
