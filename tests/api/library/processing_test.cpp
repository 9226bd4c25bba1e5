// Transcribing a recording again, its stored versions and its processing log, through the API.

#include "api/library/harness.h"
#include "common/testing.h"

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/notifications/notification_service.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include <QFile>
#include <QTimeZone>

using store::LibraryStore;
using store::RecordingEntity;

using records::VersionPayload;

using namespace testing_support;
using testing_support::pumpUntil;

// GoogleTest finds this overload by argument-dependent lookup, because QString lives in the global
// namespace, and uses it to print both sides of a failed QString comparison. Being static, it
// stays local to this file, so another test file can define its own.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Fixture for tests that take turns between the running program and its store. The usual round is
// start, upload with process=false, stop, edit the entities inside withStore, start again, send
// the requests. The store is edited between stop and start, so the program comes up with the
// prepared state instead of holding an older one.
class Processing : public HarnessTest {
protected:
    QString route(const QUuid& id, const QString& rest) { return "/api/v1/recordings/" + text(id) + rest; }
    // The stored recording, read with the program stopped.
    RecordingEntity stored(const QUuid& id) {
        // The optional carries the entity out of the callback. It stays empty for an id the store
        // does not know, and the dereference below needs a value, so pass ids that were uploaded
        // before.
        std::optional<RecordingEntity> r;
        withStore([&](LibraryStore& store) { r = store.recording(id); });
        return *r;
    }
    // As after a finished run, so that the start does not queue it again.
    static void processed(RecordingEntity& r) {
        // Status and phase are two separate values. A fresh upload has the status "uploaded" and
        // the phase "queued", so both have to be replaced for a recording to look finished.
        r.setStatus(QStringLiteral("completed"));
        r.setProcessingPhase(QStringLiteral("completed"));
    }
    // Whether the queue took the recording (it may already be running or have failed there).
    static bool wasQueued(const RecordingEntity& r) {
        // The queue goes on working while the test sends its next requests, so the exact state at
        // the stop depends on timing. What must not be seen is "completed" or "uploaded", which
        // would mean that the request did not move the recording.
        return QStringList{QStringLiteral("queued"), QStringLiteral("processing"), QStringLiteral("failed")}.contains(r.status());
    }
};

// Builds a version whose stored content can be recognised by its title and transcript. The current
// flag is taken as given and not checked against other versions, so the caller marks one version
// of a list as current.
VersionPayload version(qint64 number, bool current, const QString& title, const QString& transcript) {
    VersionPayload v;
    v.id = platform::uuid::make();
    v.versionNumber = number;
    v.versionType = QStringLiteral("transcription");
    // The number is added to the minute, so version 1 was created at 09:31 and version 2 at 09:32.
    // The list test compares that text. Numbers from 30 on would give minute 60 or more, which is
    // no valid QTime.
    v.createdAt = QDateTime(QDate(2025, 3, 1), QTime(9, 30 + int(number), 0), QTimeZone::utc());
    v.isCurrent = current;
    v.title = title;
    records::VersionSnapshotPayload snapshot;
    records::VersionTranscriptPayload t;
    t.plainText = transcript;
    // The single segment carries the whole transcript, so a test can look for the same text in the
    // segments after a restore. Its label must match the key in speakerNames below.
    t.segments = QList<records::VersionTranscriptSegmentPayload>{{0.0, 2.5, transcript, QStringLiteral("Speaker 1"), std::nullopt}};
    snapshot.transcripts.insert(QStringLiteral("whisper-base"), t);
    snapshot.summary.title = title;
    // The prefix makes the short summary differ from the title. A reply that mixed up the two
    // would not pass the comparison with "Kurz: Erster Lauf".
    snapshot.summary.shortSummary = QStringLiteral("Kurz: ") + title;
    // The uploads in the version tests send no speaker names, so finding Ada in a recording after
    // a restore shows that the names came out of the snapshot.
    snapshot.speakerNames = QMap<QString, QString>{{QStringLiteral("Speaker 1"), QStringLiteral("Ada")}};
    v.snapshot = snapshot;
    return v;
}

}  // namespace

// Each case gets a session of two tracks and sends its body to one of them. The settings are then
// expected on both tracks, because they belong to the session, while the queue may take just the
// addressed one.
TEST_F(Processing, TranscribeAgainStoresTheSessionsSettingsAndQueuesOnlyThisRecording) {
    struct Case {
        const char* name;
        QByteArray body;
        // The expected columns are optionals like the stored values, so a column that was emptied
        // differs from every expected text instead of passing as an empty string.
        std::optional<QString> names, models, primary;  // the stored columns afterwards
    };
    const QString oldNames = R"({"Speaker 1":"Alt"})";
    // The columns are compared as text, not as parsed JSON, so spacing and key order matter.
    // QJsonObject keeps its keys sorted: the model sent as modelID, language, enabled is expected
    // back as enabled, language, modelID.
    const QString oldModels = R"([{"enabled":true,"modelID":"whisper-base"}])";
    const QString oldPrimary = "whisper-base";
    // A field that cannot be used leaves its old column alone, and it is dropped as a whole: with
    // "Speaker 2":3 in the names, the valid "Speaker 1":"Ada" is not stored either. An empty model
    // list is a valid choice and is stored as "[]", whereas an empty primary model is ignored.
    const QList<Case> cases = {
        {"empty body", "", oldNames, oldModels, oldPrimary},
        {"not JSON", "{nope", oldNames, oldModels, oldPrimary},
        {"not an object", "[1,2]", oldNames, oldModels, oldPrimary},
        {"all three", R"({"speakerNames":{"Speaker 1":"Ada","Speaker 2":"Bo"},"transcriptionModels":[{"modelID":"whisper-small","language":"de","enabled":true}],"primaryTranscriptionModel":"whisper-small"})",
         R"({"Speaker 1":"Ada","Speaker 2":"Bo"})", R"([{"enabled":true,"language":"de","modelID":"whisper-small"}])", "whisper-small"},
        {"names not all strings", R"({"speakerNames":{"Speaker 1":"Ada","Speaker 2":3}})", oldNames, oldModels, oldPrimary},
        {"empty primary model", R"({"primaryTranscriptionModel":""})", oldNames, oldModels, oldPrimary},
        {"empty selection", R"({"transcriptionModels":[]})", oldNames, "[]", oldPrimary},
        {"selection entry without model", R"({"transcriptionModels":[{"enabled":true}]})", oldNames, oldModels, oldPrimary},
        {"wrong types", R"({"speakerNames":[],"transcriptionModels":{},"primaryTranscriptionModel":5})", oldNames, oldModels, oldPrimary},
    };
    start();
    QList<std::pair<QUuid, QUuid>> tracks;  // addressed, other track of its session
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QUuid id = platform::uuid::make(), other = platform::uuid::make();
        // A fresh session for each case keeps the settings that one case stores away from the
        // tracks of the others.
        const QString sessionID = text(platform::uuid::make());
        ASSERT_EQ(upload(id, "?process=false", {FormPart::field("sessionID", sessionID)}).status, 202);
        ASSERT_EQ(upload(other, "?process=false", {FormPart::field("sessionID", sessionID)}).status, 202);
        tracks.append({id, other});
    }
    ASSERT_EQ(stop(), 0);
    withStore([&](LibraryStore& store) {
        for (const auto& [id, other] : tracks) {
            // Both tracks start with the same old settings, so a column the request should not
            // touch can be told from one it cleared, on either track.
            for (const QUuid& track : {id, other}) {
                auto r = store.recording(track);
                r->setSpeakerNamesJSON(oldNames);
                r->setTranscriptionModelsJSON(oldModels);
                r->setPrimaryTranscriptionModel(oldPrimary);
                // Without this the next start would put the uploaded tracks back in the queue, and
                // the other track could not be expected to stay "completed".
                processed(*r);
            }
        }
    });
    start();
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // The body is sent as raw bytes, because some cases are not JSON at all. Even those are
        // answered with 202 and "processing": an unusable body means a new run with the settings
        // already stored.
        const Reply reply = raw("POST", route(tracks[i].first, "/transcribe"), cases[i].body);
        EXPECT_EQ(reply.status, 202) << cases[i].name;
        EXPECT_EQ(reply.object(), (QJsonObject{{"id", text(tracks[i].first)}, {"status", "processing"}})) << cases[i].name;
    }
    // All requests are sent in one run of the program and checked after it has stopped, since
    // stored() reads the store directly.
    ASSERT_EQ(stop(), 0);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const RecordingEntity addressed = stored(tracks[i].first), other = stored(tracks[i].second);
        for (const RecordingEntity* r : {&addressed, &other}) {
            EXPECT_EQ(r->speakerNamesJSON(), c.names) << c.name;
            EXPECT_EQ(r->transcriptionModelsJSON(), c.models) << c.name;
            EXPECT_EQ(r->primaryTranscriptionModel(), c.primary) << c.name;
        }
        // Both tracks had the status "completed" before the request, so the difference between
        // them now comes from the request alone.
        EXPECT_TRUE(wasQueued(addressed)) << c.name << ": " << addressed.status().toStdString();
        EXPECT_EQ(other.status(), "completed") << c.name;
    }
}

// Three recordings separate the reasons that look alike: audio marked as deleted for good, audio
// whose file is merely absent, and a recording that is already waiting. Only the first is refused
// at the request.
TEST_F(Processing, TranscribeAgainRefusesOnlyAudioThatIsGoneForGood) {
    start();
    const QUuid gone = platform::uuid::make(), missingFile = platform::uuid::make(), waiting = platform::uuid::make();
    ASSERT_EQ(upload(gone, "?process=false").status, 202);
    ASSERT_EQ(upload(missingFile, "?process=false").status, 202);
    ASSERT_EQ(upload(waiting, "?process=false").status, 202);  // back in the queue at the next start
    ASSERT_EQ(stop(), 0);
    withStore([&](LibraryStore& store) {
        for (const QUuid& id : {gone, missingFile}) {
            auto r = store.recording(id);
            processed(*r);
        }
        // Only the flag is set, and the test leaves the audio file where it is. For missingFile it
        // is the other way round: the file goes and the flag stays unset. So the 409 follows the
        // flag and not a look at the disk.
        store.recording(gone)->setAudioPermanentlyDeleted(true);
    });
    ASSERT_TRUE(QFile::remove(recordingsFolder() + "/" + stored(missingFile).audioFilename()));
    start();

    // The names are sent along to show that a refusal stores nothing. They are looked up again
    // after the stop, where the column must still have no value.
    const Reply refused = json("POST", route(gone, "/transcribe"), QJsonObject{{"speakerNames", QJsonObject{{"Speaker 1", "Ada"}}}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.object(), (QJsonObject{{"error", "audio_permanently_deleted"},
                                             {"message", "Eine Neutranskription ist nicht möglich, weil das Audio dauerhaft gelöscht wurde."}}));
    // An unknown recording is no refusal; a missing audio file fails in the queue.
    const QUuid unknown = platform::uuid::make();
    EXPECT_EQ(send("POST", route(unknown, "/transcribe")).object(), (QJsonObject{{"id", text(unknown)}, {"status", "processing"}}));
    EXPECT_EQ(send("POST", route(missingFile, "/transcribe")).status, 202);
    // One that waits already keeps its place and state; its settings are stored all the same.
    EXPECT_EQ(json("POST", route(waiting, "/transcribe"), QJsonObject{{"speakerNames", QJsonObject{{"Speaker 1", "Bo"}}}}).object(),
              (QJsonObject{{"id", text(waiting)}, {"status", "processing"}}));
    // Only POST on exactly this path.
    EXPECT_EQ(get(route(gone, "/transcribe")).object(), (QJsonObject{{"error", "not_found"}}));
    // A longer path and an id that is no UUID both miss the route. This differs from a well-formed
    // but unknown id, which is accepted above.
    EXPECT_EQ(send("POST", route(gone, "/transcribe/now")).status, 404);
    EXPECT_EQ(send("POST", "/api/v1/recordings/not-a-uuid/transcribe").status, 404);
    ASSERT_EQ(stop(), 0);

    const RecordingEntity refusedNow = stored(gone);
    EXPECT_EQ(refusedNow.status(), "completed");
    EXPECT_FALSE(refusedNow.speakerNamesJSON().has_value());
    const RecordingEntity stillWaiting = stored(waiting);
    // The request to a waiting recording stored Bo's name, yet the status is still the one from
    // the upload, so it was not queued anew.
    EXPECT_EQ(stillWaiting.status(), "uploaded");
    EXPECT_EQ(stillWaiting.speakerNamesJSON(), R"({"Speaker 1":"Bo"})");
    const RecordingEntity failed = stored(missingFile);
    EXPECT_EQ(failed.status(), "failed");
    // The request for this recording was answered with 202, so the missing file shows up here, in
    // the state the queue left behind, and not in the reply.
    EXPECT_EQ(failed.errorMessage(), "Die lokale Audiodatei ist nicht vorhanden.");
}

// Walks two stored versions through their life. The order matters: refusals come first and must
// leave the list as it was, then the restore makes the first version current, and only after that
// may the second be deleted.
TEST_F(Processing, VersionsListReadRestoreAndDelete) {
    start();
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false").status, 202);
    ASSERT_EQ(stop(), 0);
    const VersionPayload first = version(1, false, "Erster Lauf", "Hallo alle");
    const VersionPayload second = version(2, true, "Zweiter Lauf", "Hallo zusammen");
    withStore([&](LibraryStore& store) {
        auto r = store.recording(id);
        // The recording gets the title of the current version, so that the change to "Erster Lauf"
        // after the restore can be seen.
        r->setTitle(QStringLiteral("Zweiter Lauf"));
        // A failing ASSERT inside a lambda returns from the lambda only. The test itself would go
        // on and stop at the size check of the list below.
        ASSERT_TRUE(store.storeVersions(*r, {first, second}));
    });
    start();
    const QString base = route(id, "/versions");

    // The list as stored, without the snapshots kept in files of their own.
    const QJsonArray list = get(base).array();
    ASSERT_EQ(list.size(), 2);
    // Comparing the whole object also proves what is absent: a snapshot in the list entry would
    // make it unequal. The time 09:31 comes from version number 1.
    EXPECT_EQ(list[0].toObject(), (QJsonObject{{"id", text(first.id)}, {"versionNumber", 1}, {"versionType", "transcription"},
                                               {"createdAt", "2025-03-01T09:31:00Z"}, {"isCurrent", false}, {"title", "Erster Lauf"}}));
    EXPECT_EQ(list[1].toObject().value("isCurrent"), true);
    // The list of an unknown recording is an empty array and no 404. Asking for one version of an
    // unknown recording, among the refusals below, does give a 404.
    EXPECT_EQ(get(route(platform::uuid::make(), "/versions")).array(), QJsonArray());
    // One version comes with its snapshot.
    const Reply one = get(base + "/" + text(first.id));
    EXPECT_EQ(one.status, 200);
    // The snapshot left out of the list is present when the version is read on its own.
    EXPECT_EQ(one.object().value("snapshot").toObject().value("summary").toObject().value("shortSummary"), "Kurz: Erster Lauf");

    const QString unknownVersion = text(platform::uuid::make());
    const QString unknownRecording = route(platform::uuid::make(), "/versions/");
    struct Case {
        QByteArray method;
        QString target;
        int status;
        QJsonObject body;
    };
    // Refusals never claim success; what does not match any route ends in the chain's 404.
    const QList<Case> refusals = {
        {"GET", base + "/" + unknownVersion, 404, {{"error", "not_found"}}},
        {"GET", unknownRecording + text(first.id), 404, {{"error", "not_found"}}},
        {"DELETE", base + "/" + text(second.id), 404, {{"deleted", false}}},  // the current one
        {"DELETE", base + "/" + unknownVersion, 404, {{"deleted", false}}},
        {"DELETE", unknownRecording + text(first.id), 404, {{"deleted", false}}},
        {"POST", base + "/" + unknownVersion + "/restore", 404, {{"restored", false}}},
        {"POST", unknownRecording + text(first.id) + "/restore", 404, {{"restored", false}}},
        {"GET", base + "/" + text(first.id) + "/restore", 404, {{"error", "not_found"}}},
        {"PUT", base + "/" + text(first.id), 404, {{"error", "not_found"}}},
        {"GET", base + "/kein-uuid", 404, {{"error", "not_found"}}},
        {"POST", base, 404, {{"error", "not_found"}}},
    };
    for (const Case& c : refusals) {
        // The reply is checked by its full body as well as its status, since all these cases
        // answer 404 and only the body tells a refused delete or restore from a path without a
        // route.
        const Reply reply = send(c.method, c.target);
        EXPECT_EQ(reply.status, c.status) << c.method.constData() << ' ' << c.target.toStdString();
        EXPECT_EQ(reply.object(), c.body) << c.method.constData() << ' ' << c.target.toStdString();
    }
    // The list is the same as before the refusals, so none of them removed a version or moved the
    // current flag.
    EXPECT_EQ(get(base).array(), list);

    // Restoring the first brings its content back and makes it the current one.
    const Reply restored = send("POST", base + "/" + text(first.id) + "/restore");
    EXPECT_EQ(restored.status, 200);
    EXPECT_EQ(restored.object(), (QJsonObject{{"restored", true}}));
    // The restored content is read through the recording's own detail, not through the version, so
    // the test sees that the snapshot was copied back into the recording: title, summary, segments
    // and names.
    const QJsonObject now = detail(id);
    EXPECT_EQ(now.value("title"), "Erster Lauf");
    EXPECT_EQ(now.value("summary"), "Kurz: Erster Lauf");
    const QJsonArray segments = now.value("segments").toArray();
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments[0].toObject().value("text"), "Hallo alle");
    EXPECT_EQ(now.value("speaker_names").toObject(), (QJsonObject{{"Speaker 1", "Ada"}}));
    const QJsonArray after = get(base).array();
    // The restore swaps the flags but not the places: version 1 is still the first entry and
    // version 2 the second.
    EXPECT_EQ(after[0].toObject().value("isCurrent"), true);
    EXPECT_EQ(after[1].toObject().value("isCurrent"), false);
    // Now the second can go.
    const Reply deleted = del(base + "/" + text(second.id));
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.object(), (QJsonObject{{"deleted", true}}));
    ASSERT_EQ(get(base).array().size(), 1);
    EXPECT_EQ(get(base + "/" + text(second.id)).status, 404);
}

// Lets the database itself refuse the write, so that restore and delete reach their save and fail
// there. The reply must tell this from an unknown version, and both versions must survive
// unchanged.
TEST_F(Processing, VersionChangesThatCannotBeSavedAnswerTheFailure) {
    start();
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false").status, 202);
    ASSERT_EQ(stop(), 0);
    const VersionPayload first = version(1, false, "Erster Lauf", "Hallo alle");
    const VersionPayload second = version(2, true, "Zweiter Lauf", "Hallo zusammen");
    withStore([&](LibraryStore& store) {
        auto r = store.recording(id);
        ASSERT_TRUE(store.storeVersions(*r, {first, second}));
    });
    start();
    // The trigger aborts an UPDATE on the recording table, while reads still work. That is why the
    // program can find the version first and fails when it saves. It is set after the start, so
    // the start itself is not disturbed.
    storeSQL("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const QString base = route(id, "/versions/");
    // A change that was not stored is a failure with the German reason, not an unknown version.
    const Reply restore = send("POST", base + text(first.id) + "/restore");
    // The first version is not the current one, so the rule that keeps the current version from
    // being deleted cannot be the cause of this refusal.
    const Reply remove = del(base + text(first.id));
    for (const Reply* refused : {&restore, &remove}) {
        EXPECT_EQ(refused->status, 500) << refused->body.toStdString();
        EXPECT_EQ(refused->error(), "save_failed") << refused->body.toStdString();
        // Only the beginning is compared, because the text after the colon is the reason for the
        // particular failure.
        EXPECT_TRUE(refused->object().value("message").toString().startsWith("Die Änderungen konnten nicht gespeichert werden: "))
            << refused->body.toStdString();
    }
    // An unknown version still is one.
    EXPECT_EQ(send("POST", base + text(platform::uuid::make()) + "/restore").object(), (QJsonObject{{"restored", false}}));
    // The trigger has to go before the stop and the direct access to the store, so that no later
    // write is refused.
    storeSQL("DROP TRIGGER refuseUpdate");
    ASSERT_EQ(stop(), 0);
    withStore([&](LibraryStore& store) {
        const QList<VersionPayload> kept = store.versions(id);
        ASSERT_EQ(kept.size(), 2);
        // The second version is still current and the first can still be read, so neither the
        // failed restore nor the failed delete was applied in part.
        EXPECT_TRUE(kept[1].isCurrent);
        EXPECT_TRUE(store.version(id, first.id).has_value());
    });
}

// Writes a finished run straight into the store and reads it back through the API, next to a
// recording that has no run. The entries are built with the store's own functions, so no job has
// to run for them.
TEST_F(Processing, ProcessingLog) {
    start();
    const QUuid plain = platform::uuid::make(), logged = platform::uuid::make();
    ASSERT_EQ(upload(plain, "?process=false").status, 202);
    ASSERT_EQ(upload(logged, "?process=false").status, 202);
    ASSERT_EQ(stop(), 0);
    const QUuid run = platform::uuid::make();
    const QDateTime began(QDate(2025, 3, 1), QTime(9, 30, 0), QTimeZone::utc());
    QList<QUuid> entryIDs;
    withStore([&](LibraryStore& store) {
        auto r = store.recording(logged);
        r->setStatus(QStringLiteral("failed"));
        r->setProcessingPhase(QStringLiteral("failed"));
        r->setProcessingRunID(run);
        r->setProcessingStartedAt(began);
        // The end is 75 seconds after 09:30:00, which the API must give as 09:31:15. The error
        // entry carries the same moment and the same duration.
        r->setProcessingEndedAt(began.addSecs(75));
        records::ProcessingLogEntry progress = store::processingLogEntry(began.addSecs(10), QStringLiteral("transcribing"),
                                                                QStringLiteral("Transkription: 40 %."), QStringLiteral("progress"));
        progress.model = QStringLiteral("Whisper Base");
        progress.modelID = QStringLiteral("whisper-base");
        progress.progressPercent = 40;
        records::ProcessingLogEntry error = store::processingLogEntry(began.addSecs(75), QStringLiteral("failed"),
                                                             QStringLiteral("Die lokale Audiodatei ist nicht vorhanden."), QStringLiteral("error"));
        error.durationSeconds = 75;
        // Entries come back in the order in which they are appended, so the progress entry must go
        // in before the error.
        store::appendProcessingLogEntry(*r, progress);
        store::appendProcessingLogEntry(*r, error);
        // The ids are made along with the entries, so they are kept here for the comparison with
        // the reply.
        entryIDs = {progress.id, error.id};
    });
    start();

    EXPECT_EQ(get(route(platform::uuid::make(), "/processing-log")).object(), (QJsonObject{{"error", "not_found"}}));
    EXPECT_EQ(send("POST", route(plain, "/processing-log")).object(), (QJsonObject{{"error", "not_found"}}));
    // Nothing stored yet: no run, no times, no entries.
    const Reply empty = get(route(plain, "/processing-log"));
    EXPECT_EQ(empty.status, 200);
    // The comparison covers the whole object, so run id and times must be left out entirely. A key
    // with a null value would fail it.
    EXPECT_EQ(empty.object(), (QJsonObject{{"recordingID", text(plain)}, {"status", "uploaded"}, {"phase", "queued"}, {"entries", QJsonArray()}}))
        << empty.body.constData();

    const QJsonObject log = get(route(logged, "/processing-log")).object();
    EXPECT_EQ(log.value("recordingID"), text(logged));
    EXPECT_EQ(log.value("runID"), text(run));
    EXPECT_EQ(log.value("status"), "failed");
    EXPECT_EQ(log.value("phase"), "failed");
    EXPECT_EQ(log.value("startedAt"), "2025-03-01T09:30:00Z");
    EXPECT_EQ(log.value("endedAt"), "2025-03-01T09:31:15Z");
    const QJsonArray entries = log.value("entries").toArray();
    ASSERT_EQ(entries.size(), 2);
    // The same holds for an entry: this one has no duration, so durationSeconds must not appear in
    // it, while the error entry has one.
    EXPECT_EQ(entries[0].toObject(), (QJsonObject{{"id", text(entryIDs[0])}, {"timestamp", "2025-03-01T09:30:10Z"}, {"phase", "transcribing"},
                                                  {"message", "Transkription: 40 %."}, {"model", "Whisper Base"}, {"modelID", "whisper-base"},
                                                  {"progressPercent", 40}, {"severity", "progress"}}));
    EXPECT_EQ(entries[1].toObject().value("durationSeconds"), 75);
    EXPECT_EQ(entries[1].toObject().value("severity"), "error");
}

// One recording meets every condition for a new speaker recognition and the other four each miss
// one: still waiting, in the trash, without audio file, without segments. The ready one is tried
// first while the queue is busy and again at the end, when it is accepted.
TEST_F(Processing, RecognisingSpeakersAgain) {
    start();
    const QUuid ready = platform::uuid::make(), uploaded = platform::uuid::make(), trashed = platform::uuid::make(),
                noAudio = platform::uuid::make(), noSegments = platform::uuid::make();
    for (const QUuid& id : {ready, uploaded, trashed, noAudio, noSegments}) ASSERT_EQ(upload(id, "?process=false").status, 202);
    ASSERT_EQ(stop(), 0);
    const QString segments = R"([{"model":"whisper-base","start":0,"end":2.5,"text":"Hallo alle","speaker":"Speaker 1"}])";
    withStore([&](LibraryStore& store) {
        for (const QUuid& id : {ready, uploaded, trashed, noAudio, noSegments}) {
            auto r = store.recording(id);
            processed(*r);
            // noSegments is like the ready recording except for this, so its different message can
            // only come from the missing segments.
            if (id != noSegments) r->setSegmentsJSON(segments);
            r->setSpeakerNamesJSON(QStringLiteral(R"({"Speaker 1":"Ada"})"));
        }
        // The loop above marked this one as finished too. Setting it back to "uploaded" and
        // "queued" makes the next start put it in the queue.
        auto u = store.recording(uploaded);
        u->setStatus(QStringLiteral("uploaded"));
        u->setProcessingPhase(QStringLiteral("queued"));
        store.recording(trashed)->setLifecycleState(QStringLiteral("trashed"));
    });
    ASSERT_TRUE(QFile::remove(recordingsFolder() + "/" + stored(noAudio).audioFilename()));
    start();

    const QString unavailable = "Die Aufnahme ist gerade nicht für eine Sprecher-Neuerkennung verfügbar.";
    // The uploaded recording waits in the queue: while it does, no recording is recognised again.
    for (const QUuid& id : {ready, uploaded}) {
        // The ready recording is refused as well, although nothing is wrong with it: the check
        // looks at the whole queue and not just at the addressed recording.
        const Reply refused = send("POST", route(id, "/reanalyze-speakers"));
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.object(), (QJsonObject{{"error", "speaker_reanalysis_unavailable"}, {"message", unavailable}}));
    }
    // Moving it to the trash takes it out of the queue.
    ASSERT_EQ(send("POST", route(uploaded, "/trash")).status, 200);

    struct Case {
        QUuid id;
        QString message;
    };
    // An unknown id gets the same 409 and message as a trashed recording or one without its file,
    // not a 404. Only the missing transcript has a message of its own.
    const QList<Case> refusals = {
        {platform::uuid::make(), unavailable},
        {trashed, unavailable},
        {noAudio, unavailable},
        {noSegments, "Für diese Aufnahme gibt es kein Transkript, dessen Sprecher neu erkannt werden können."},
    };
    for (const Case& c : refusals) {
        const Reply refused = send("POST", route(c.id, "/reanalyze-speakers"));
        EXPECT_EQ(refused.status, 409) << text(c.id).toStdString();
        EXPECT_EQ(refused.object(), (QJsonObject{{"error", "speaker_reanalysis_unavailable"}, {"message", c.message}}));
    }
    EXPECT_EQ(get(route(ready, "/reanalyze-speakers")).object(), (QJsonObject{{"error", "not_found"}}));

    // Started: the reply comes at once; this computer has no speaker recognition, so the run ends
    // failed and the recording gets its state and speakers back.
    const Reply started = send("POST", route(ready, "/reanalyze-speakers"));
    EXPECT_EQ(started.status, 202);
    EXPECT_EQ(started.object(), (QJsonObject{{"id", text(ready)}, {"status", "processing"}, {"processingPhase", "diarizing"}}));
    // Declared outside the lambda so that the list from the last poll can be examined afterwards.
    // Two entries are awaited, one for the start and one for the failure.
    QJsonArray entries;
    ASSERT_TRUE(pumpUntil([&] {
        entries = get(route(ready, "/processing-log")).object().value("entries").toArray();
        return entries.size() >= 2;
    }, 10000));
    EXPECT_EQ(entries[0].toObject().value("message"), "Sprecher-Neuerkennung gestartet; Transkript und Zusammenfassung bleiben erhalten.");
    EXPECT_TRUE(entries.last().toObject().value("message").toString().startsWith("Sprecher-Neuerkennung fehlgeschlagen: "));
    const QJsonObject log = get(route(ready, "/processing-log")).object();
    // The run failed, but the recording is "completed" again, as before the request. That the run
    // took place is seen from its id, its end time and the log entries.
    EXPECT_EQ(log.value("status"), "completed");
    EXPECT_TRUE(log.contains("runID"));
    EXPECT_TRUE(log.contains("endedAt"));
    const QJsonObject now = detail(ready);
    EXPECT_EQ(now.value("speaker_names").toObject(), (QJsonObject{{"Speaker 1", "Ada"}}));
    EXPECT_EQ(now.value("segments").toArray().at(0).toObject().value("speaker"), "Speaker 1");
}

// Runs the program against a notification service of its own on a private bus. The recording fails
// because its audio file is gone, so no speech engine is needed to bring about the failure.
TEST_F(Processing, AFailureInTheQueueIsAnnouncedOnTheDesktop) {
    notifications_testing::PrivateBus bus;
    QString reason;
    // Without a bus the notification cannot be observed, so the test is skipped with the reason
    // instead of failing.
    if (!bus.start(&reason)) GTEST_SKIP() << reason.toStdString();
    notifications_testing::NotificationService service;
    // The service must be on the bus before the program starts, so that it is there for any
    // notification the program sends.
    ASSERT_TRUE(service.registerOn(bus));
    start();
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false", {FormPart::field("title", "Budgetrunde")}).status, 202);
    ASSERT_EQ(stop(), 0);
    withStore([&](LibraryStore& store) {
        auto r = store.recording(id);
        processed(*r);
    });
    ASSERT_TRUE(QFile::remove(recordingsFolder() + "/" + stored(id).audioFilename()));
    start();  // the program finds the bus of this test

    EXPECT_EQ(send("POST", route(id, "/transcribe")).status, 202);
    ASSERT_TRUE(pumpUntil([&] { return !service.calls().isEmpty(); }, 10000));
    EXPECT_EQ(service.calls()[0].title, "Verarbeitung fehlgeschlagen");
    // The body joins the title given at the upload and the error message stored for the missing
    // file.
    EXPECT_EQ(service.calls()[0].body, "Budgetrunde: Die lokale Audiodatei ist nicht vorhanden.");
    ASSERT_EQ(stop(), 0);
    // The service leaves the bus after the program has stopped, so no notification can arrive at a
    // service that is already gone.
    service.unregister();
}

// With the processing job running in the program (speech engines slowed; the speech model's hub
// refuses connections, so a job fails in its transcription) and speakers labelled "Speaker 1",
// "Speaker 2" in turn.
TEST_F(Processing, WhileAJobRunsAndAfterIt) {
    // The port is reserved for the test with no server behind it, so fetching the model fails on
    // this computer without any outside network.
    const QString hub = QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::reservedLoopbackPort());
    const TempFolder folder;
    const QString sources = folder.file(QStringLiteral("model-sources.json"));
    const QJsonObject file{{"hubBaseURL", hub}, {"whisperRepository", "nobody/none"}, {"whisperRevision", "main"},
                           {"whisperFiles", QJsonArray{QJsonObject{{"path", "ggml-model.bin"}, {"sha256", QString(64, '0')}, {"byteCount", 1}}}}};
    // The file must be complete before the program starts, since its path is handed over on the
    // command line.
    ASSERT_TRUE(platform::files::writeAtomically(sources, QJsonDocument(file).toJson()).ok());
    start();
    const QUuid finished = platform::uuid::make();
    ASSERT_EQ(upload(finished, "?process=false").status, 202);
    ASSERT_EQ(stop(), 0);
    withStore([&](LibraryStore& store) {
        auto r = store.recording(finished);
        processed(*r);
        // The old labels run A, A, B and the test speakers will come as 1, 2, 1. The new labels
        // therefore cut across the old ones, which tests both outcomes for a name: kept where it
        // is unambiguous, dropped where it is not.
        r->setSegmentsJSON(QStringLiteral(R"([{"model":"whisper-base","start":0,"end":1,"text":"Eins","speaker":"Speaker A"},)"
                                          R"({"model":"whisper-base","start":1,"end":2,"text":"Zwei","speaker":"Speaker A"},)"
                                          R"({"model":"whisper-base","start":2,"end":3,"text":"Drei","speaker":"Speaker B"}])"));
        r->setSpeakerNamesJSON(QStringLiteral(R"({"Speaker A":"Ada","Speaker B":"Bo"})"));
    });
    // Set after the first start and stop, so the preparation ran without these arguments and only
    // the next start gets them.
    extraArguments = {QStringLiteral("--process"), QStringLiteral("--test-speakers"), QStringLiteral("--slow-stages"), QStringLiteral("1500"),
                      QStringLiteral("--model-sources"), sources};
    start();

    const QUuid running = platform::uuid::make();
    // This upload goes without process=false, so its job starts by itself.
    ASSERT_EQ(upload(running).status, 202);
    QJsonObject log;
    // The following requests only mean something while the job is at work. The slowed stages keep
    // it in this phase long enough to send them.
    ASSERT_TRUE(pumpUntil([&] {
        log = get(route(running, "/processing-log")).object();
        return log.value("phase") == "transcribing";
    }, 10000));
    // Remembered to recognise the run later. A second run would carry another id, even if it
    // failed in the same way.
    const QJsonValue run = log.value("runID");
    // The running job keeps its place; the names are stored for its session all the same.
    EXPECT_EQ(json("POST", route(running, "/transcribe"), QJsonObject{{"speakerNames", QJsonObject{{"Speaker 1", "Ada"}}}}).status, 202);
    EXPECT_EQ(detail(running).value("speaker_names").toObject(), (QJsonObject{{"Speaker 1", "Ada"}}));
    // No recognition beside a job.
    const Reply refused = send("POST", route(finished, "/reanalyze-speakers"));
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.object().value("message"), "Die Aufnahme ist gerade nicht für eine Sprecher-Neuerkennung verfügbar.");

    ASSERT_TRUE(pumpUntil([&] { return get(route(running, "/processing-log")).object().value("status") == "failed"; }, 15000));
    // Not queued a second time: it stays failed in the same run.
    pumpUntil([] { return false; }, 2000);
    // The condition above is never true, so that call simply lets the time pass while the program
    // goes on. A job wrongly queued again would have changed the status or the run id by now.
    log = get(route(running, "/processing-log")).object();
    EXPECT_EQ(log.value("status"), "failed");
    EXPECT_EQ(log.value("runID"), run);
    EXPECT_TRUE(detail(running).value("error_message").toString().startsWith("Die Verbindung zum Modell-Server ist fehlgeschlagen"));

    // Now the recognition runs: new labels, the one name each new label's old segments carried,
    // texts, times and versions untouched.
    const auto versionsBefore = get(route(finished, "/versions")).array();
    // Accepted now because the other job has ended. The same request was refused while it was
    // running.
    ASSERT_EQ(send("POST", route(finished, "/reanalyze-speakers")).status, 202);
    ASSERT_TRUE(pumpUntil([&] {
        const QJsonArray entries = get(route(finished, "/processing-log")).object().value("entries").toArray();
        return !entries.isEmpty() && entries.last().toObject().value("message").toString().startsWith("Sprecher-Neuerkennung abgeschlossen: ");
    }, 15000));
    const QJsonObject now = detail(finished);
    EXPECT_EQ(now.value("status"), "completed");
    // Speaker 1 stands where Ada and Bo spoke: no name; Speaker 2 only where Ada did.
    EXPECT_EQ(now.value("speaker_names").toObject(), (QJsonObject{{"Speaker 2", "Ada"}}));
    const QJsonArray segments = now.value("segments").toArray();
    ASSERT_EQ(segments.size(), 3);
    const QStringList labels = {"Speaker 1", "Speaker 2", "Speaker 1"}, texts = {"Eins", "Zwei", "Drei"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(segments[i].toObject().value("speaker"), labels[i]);
        EXPECT_EQ(segments[i].toObject().value("text"), texts[i]);
        // The segments were stored with the starts 0, 1 and 2, so each start equals its index.
        EXPECT_EQ(segments[i].toObject().value("start").toDouble(), i);
    }
    EXPECT_EQ(get(route(finished, "/versions")).array(), versionsBefore);
}
