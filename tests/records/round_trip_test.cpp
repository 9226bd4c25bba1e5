// Every record family written back exactly as read, from fixtures with every key set.

#include "records/records.h"

#include "support.h"

using records_test::expectRoundTrip;

namespace {
constexpr const char* kSource =
    R"({"kind":"document","model":"m","startSeconds":1.5,"endSeconds":2,"documentID":"00000000-0000-0000-0000-0000000000D1","documentName":"a.pdf","quote":"q","page":3})";
}

TEST(RoundTrip, SummarySources) {
    expectRoundTrip<records::SummarySourceReference>(kSource);
    expectRoundTrip<records::SummarySourceReference>(R"({"kind":"transcript"})");
    expectRoundTrip<records::SummaryBlockProvenance>(R"({"text":"Absatz","sources":[{"kind":"transcript","quote":"x"}],"isInferred":true})");
}

TEST(RoundTrip, TranscriptsAndMarkers) {
    expectRoundTrip<records::TranscriptPayload>(R"({"model":"ripplevox:parakeet-v3-multilingual","text":"Hallo","raw":{"a":[1,"x",null,{"b":false}]}})");
    expectRoundTrip<records::TranscriptSegmentPayload>(
        R"({"model":"m","start":1.25,"end":3,"text":"Hallo","speaker":"S1","manualSpeakerName":"Anna"})");
    expectRoundTrip<records::MarkerPayload>(R"({"relativeSeconds":61.25,"absoluteDate":"2025-03-01T09:30:00Z"})");
    expectRoundTrip<records::MarkerTopicPayload>(R"({"markerSeconds":61.25,"topic":"Budget","context":""})");
}

TEST(RoundTrip, AudioVersionsAndTracks) {
    expectRoundTrip<records::StoredAudioVersion>(R"({"id":"00000000-0000-0000-0000-0000000000A1","versionNumber":1,"audioFilename":"X.m4a",
        "durationSeconds":12.5,"startedAt":"2025-03-01T09:00:00Z","createdAt":"2025-03-01T09:00:00Z","isOriginal":true,
        "markers":[{"relativeSeconds":1,"absoluteDate":"2025-03-01T09:00:01Z"}]})");
    expectRoundTrip<records::AudioVersionPayload>(R"({"id":"00000000-0000-0000-0000-0000000000A1","versionNumber":2,"durationSeconds":3,
        "startedAt":"2025-03-01T09:00:00Z","createdAt":"2025-03-02T09:00:00Z","isOriginal":false,"isActive":true,"status":"queued"})");
    expectRoundTrip<records::SessionRecordingPayload>(R"({"id":"00000000-0000-0000-0000-0000000000A1","source":"mac",
        "startedAt":"2025-03-01T09:00:00Z","endedAt":"2025-03-01T10:00:00Z"})");
}

TEST(RoundTrip, ActionItemsAndDocuments) {
    expectRoundTrip<records::ActionItemPayload>(R"({"id":"00000000-0000-0000-0000-0000000000B1","itemType":"event","title":"Termin",
        "notes":"","startAt":"2025-03-05T10:00:00Z","endAt":"2025-03-05T11:00:00Z","allDay":false,"priority":2,
        "confidence":"high","needsReview":true,"sourceModel":"m","sourceStartSeconds":12,"sourceEndSeconds":14.5,
        "evidence":"am Mittwoch","status":"saved","externalIdentifier":"ek-1"})");
    expectRoundTrip<records::ContextDocumentPayload>(R"({"id":"00000000-0000-0000-0000-0000000000C1","originalName":"Plan.pdf",
        "extension":"pdf","mimeType":"application/pdf","byteSize":1024,"contentHash":"ab12","status":"failed",
        "errorMessage":"kaputt","createdAt":"2025-03-01T09:00:00Z"})");
}

TEST(RoundTrip, Chat) {
    const char* message = R"({"id":"00000000-0000-0000-0000-0000000000E1","sessionID":"00000000-0000-0000-0000-0000000000E2",
        "recordingID":"00000000-0000-0000-0000-0000000000E3","role":"assistant","content":"Antwort","status":"completed",
        "model":"openai::gpt-5","reasoningEffort":"low","sources":[{"kind":"transcript","model":"m","startSeconds":12.5,
        "endSeconds":20,"quote":"q"},{"kind":"document","documentID":"00000000-0000-0000-0000-0000000000C1","page":4}],
        "errorMessage":"e","createdAt":"2025-03-01T09:00:00Z"})";
    expectRoundTrip<records::ChatMessagePayload>(message);
    expectRoundTrip<records::ChatAnswerResponsePayload>(
        (std::string(R"({"jobID":"00000000-0000-0000-0000-0000000000F1","messages":[)") + message + "]}").c_str());
    expectRoundTrip<records::ChatSearchHit>(R"({"messageID":"00000000-0000-0000-0000-0000000000E1","recordingID":"00000000-0000-0000-0000-0000000000E3",
        "sessionID":"00000000-0000-0000-0000-0000000000E2","role":"user","content":"Frage","createdAt":"2025-03-01T09:00:00Z",
        "title":"Aufnahme","snippet":"Frage"})");
}

TEST(RoundTrip, Versions) {
    const char* snapshot = R"({"transcripts":{"m":{"plainText":"Hallo","segments":[{"startSeconds":0,"endSeconds":1,"text":"Hallo",
        "speaker":"S1","manualSpeakerName":"Anna"}],"raw":[1]}},"summary":{"title":"T","shortSummary":"k","detailedSummary":"d",
        "summaryOutputLanguage":"de","raw":{"x":true},"summaryBlockSources":[{"text":"d","sources":[],"isInferred":false}]},
        "speakerNames":{"S1":"Anna"},"contextDocuments":[],"markerTopics":[{"markerSeconds":1,"topic":"t","context":"c"}],
        "actionItems":[],"processingRunID":"00000000-0000-0000-0000-000000000011","processingStartedAt":"2025-03-01T09:00:00Z",
        "processingEndedAt":"2025-03-01T09:10:00Z","processingLog":[{"id":"00000000-0000-0000-0000-000000000012",
        "timestamp":"2025-03-01T09:00:00Z","phase":"transcribing","message":"Verarbeitung gestartet.","model":"Whisper",
        "modelID":"m","progressPercent":5,"durationSeconds":1.5,"severity":"info"}],"transcriptionRuns":[{"modelID":"m",
        "language":"de","startedAt":"2025-03-01T09:00:00Z","endedAt":"2025-03-01T09:05:00Z"}],"primaryTranscriptionModel":"m",
        "summaryModel":"anthropic::claude","summaryProvider":"anthropic","summaryReasoningEffort":"high",
        "summaryStartedAt":"2025-03-01T09:06:00Z","summaryEndedAt":"2025-03-01T09:07:00Z","audioTracks":[{"recordingID":
        "00000000-0000-0000-0000-000000000013","source":"mac","durationSeconds":600,"audioVersionCount":1,
        "activeAudioVersionNumber":1}],"summaryContextReferences":[{"recordingID":"00000000-0000-0000-0000-000000000014",
        "versionID":"00000000-0000-0000-0000-000000000015","title":"Vorher","startedAt":"2025-02-01T09:00:00Z",
        "shortSummary":"k","detailedSummary":"d"}]})";
    expectRoundTrip<records::VersionSnapshotPayload>(snapshot);
    expectRoundTrip<records::VersionPayload>((std::string(R"({"id":"00000000-0000-0000-0000-000000000016","versionNumber":3,
        "versionType":"summary","createdAt":"2025-03-01T09:10:00Z","isCurrent":true,"title":"T","snapshot":)") + snapshot + "}").c_str());
    expectRoundTrip<records::VersionSummaryRunPayload>(R"({"model":"m","provider":"codex","reasoningEffort":"low",
        "startedAt":"2025-03-01T09:06:00Z","endedAt":"2025-03-01T09:07:00Z"})");
    expectRoundTrip<records::VersionSummaryRunPayload>("{}");
}

TEST(RoundTrip, SummaryContext) {
    expectRoundTrip<records::SummaryContextCandidatesPayload>(R"({"candidates":[{"id":"00000000-0000-0000-0000-000000000021",
        "title":"Aufnahme","startedAt":"2025-03-01T09:00:00Z","shortSummaryPreview":"kurz","isUnavailable":false}],
        "selectedIDs":["00000000-0000-0000-0000-000000000022"],"offset":0,"totalCount":1,"hasMore":false})");
}

TEST(RoundTrip, ListsAndRules) {
    expectRoundTrip<records::ListsPayload>(R"({"lists":[{"id":"00000000-0000-0000-0000-000000000001","name":"Alle","kind":"system",
        "slug":"all","isProtected":true,"sortOrder":0,"rules":{"tags":{"include":["a"],"exclude":[],"mode":"all"},
        "lists":{"include":[],"exclude":["00000000-0000-0000-0000-000000000005"],"mode":"any"}}}],
        "memberships":[{"listID":"00000000-0000-0000-0000-000000000002","sessionID":"00000000-0000-0000-0000-000000000031"}],
        "startListID":"00000000-0000-0000-0000-000000000002"})");
    expectRoundTrip<records::LocationRulePayload>(R"({"id":"00000000-0000-0000-0000-000000000041","name":"Büro","latitude":52.52,
        "longitude":13.405,"radiusMeters":150,"tags":["arbeit"],"listIDs":["00000000-0000-0000-0000-000000000002"],
        "createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-02T00:00:00Z"})");
    expectRoundTrip<records::SystemSummaryRulesPayload>(R"({"instructions":"a","defaultInstructions":"b","isCustomized":true})");
}

TEST(RoundTrip, ProcessingAndActivity) {
    expectRoundTrip<records::ProcessingLogPayload>(R"({"recordingID":"00000000-0000-0000-0000-000000000051","runID":
        "00000000-0000-0000-0000-000000000052","status":"processing","phase":"transcribing","startedAt":"2025-03-01T09:00:00Z",
        "endedAt":"2025-03-01T09:10:00Z","entries":[{"id":"00000000-0000-0000-0000-000000000053","timestamp":
        "2025-03-01T09:00:00Z","phase":"transcribing","message":"m","severity":"progress","progressPercent":40}]})");
    expectRoundTrip<records::ActivityItem>(R"({"id":"youtube:00000000-0000-0000-0000-000000000054","recordingID":
        "00000000-0000-0000-0000-000000000055","title":"Video","kind":"youtubeImport","state":"running","phase":"downloading",
        "model":"x","message":"Lädt","errorMessage":"e","progressCurrent":40,"progressTotal":100,"startedAt":"2025-03-01T09:00:00Z",
        "updatedAt":"2025-03-01T09:01:00Z","sourceDevice":"mac"})");
    expectRoundTrip<records::YouTubeImportJob>(R"({"id":"00000000-0000-0000-0000-000000000054","state":"imported","message":"m",
        "recordingID":"00000000-0000-0000-0000-000000000055","title":"Video","progressPercent":100,
        "createdAt":"2025-03-01T09:00:00Z","updatedAt":"2025-03-01T09:01:00Z"})");
}

TEST(RoundTrip, Sync) {
    expectRoundTrip<records::ClientSyncSnapshot>(R"({"recordings":[{"id":"00000000-0000-0000-0000-000000000061",
        "createdAt":"2025-03-01T09:00:00Z","startedAt":"2025-03-01T09:00:00Z","status":"completed","processingPhase":"completed",
        "processingCurrent":0,"processingTotal":0,"speakerNames":{},"source":"mac","tags":[],"listIDs":[],
        "lifecycleState":"active","summaryOutdated":false,"includeNotesInSummary":true,"deleteAudioAfterProcessing":false,
        "audioPermanentlyDeleted":false,"sessionID":"00000000-0000-0000-0000-000000000062","detailRevision":"af63bd4c8601b7df"}],
        "notes":[{"id":"00000000-0000-0000-0000-000000000063","createdAt":"2025-03-01T09:00:00Z","updatedAt":
        "2025-03-01T09:00:00Z","text":"Notiz"}],"lists":{"lists":[],"memberships":[]},"unreadCount":1,
        "mutationResults":[{"id":"00000000-0000-0000-0000-000000000064","status":404,"error":"recording_or_update_not_found"},
        {"id":"00000000-0000-0000-0000-000000000065","status":200}]})");
    expectRoundTrip<records::ClientSyncMutation>(R"({"id":"00000000-0000-0000-0000-000000000064","method":"PATCH",
        "path":"/api/v1/recordings/00000000-0000-0000-0000-000000000061/tags","body":"eyJ0YWdzIjpbXX0="})");
}

TEST(RoundTrip, TranscriptionModels) {
    expectRoundTrip<records::TranscriptionModelSelectionPayload>(R"({"modelID":"ripplevox:parakeet-v3-multilingual","language":"auto","enabled":true})");
    expectRoundTrip<records::TranscriptionModelOption>(R"({"id":"corvanel:openai_whisper-large-v3-v20240930","name":"Whisper Large v3",
        "engine":"corvanel","languages":[{"code":"de","name":"Deutsch"}]})");
    expectRoundTrip<records::TranscriptionModelManagementStatus>(R"({"id":"a:b","name":"B","engine":"a","isInstalled":false,
        "hasFiles":true,"installedBytes":12345678901,"isDownloading":true,"downloadProgress":0.25,"downloadError":"Netz weg"})");
}

TEST(RoundTrip, RequestsAndResults) {
    expectRoundTrip<records::RecordingNotesUpdateRequest>(R"({"notes":"n","includeInSummary":false})");
    expectRoundTrip<records::MarkdownExportRequest>(R"({"kind":"detailedSummary"})");
    expectRoundTrip<records::MarkdownExportResult>(R"({"filename":"2025-03-01 Team [6F9619FF] - Notizen.md","alreadyCurrent":true})");
    expectRoundTrip<records::MergePreparationPayload>(R"({"sourceRecordingCount":2,"resultingTrackCount":3,
        "failedDocumentNames":["a.pdf"],"supportedModes":["tracks","append"]})");
}
