// One recording's own edits and lifecycle moves that depend on its state: the one-field PATCH,
// opening, one track of a session to the trash, audio retention and repeated uploads.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

#include <QFile>
#include <functional>

using namespace testing_support;

namespace {

// Fixture whose tests begin with the program already running. Uploads are stored without being
// queued, and complete() takes the program down and up again to turn chosen recordings into
// processed ones.
class RecordingEdits : public HarnessTest {
protected:
    void SetUp() override { start(); }

    // Checks with EXPECT, because a function that returns a value cannot use ASSERT. The id is
    // returned even when the upload failed, so later checks of the test fail as well.
    QUuid uploaded(const QList<FormPart>& extra = {}) {
        const QUuid id = platform::uuid::make();
        EXPECT_EQ(upload(id, QStringLiteral("?process=false"), extra).status, 202);
        return id;
    }

    // Stops the program, marks the recordings as processed with a transcript, starts again.
    void complete(const QList<QUuid>& ids) {
        // A failing ASSERT leaves only this function and not the calling test. Recordings not
        // named in ids go through the restart as they are.
        ASSERT_EQ(stop(), 0);
        withStore([&](store::LibraryStore& store) {
            for (const QUuid& id : ids) {
                auto recording = store.recording(id);
                ASSERT_TRUE(recording);
                recording->setStatus(QStringLiteral("completed"));
                recording->setProcessingPhase(QStringLiteral("completed"));
                recording->setTranscript(QStringLiteral("Guten Morgen zusammen."));
            }
        });
        start();
    }

    QString base(const QUuid& id) const { return QStringLiteral("/api/v1/recordings/") + text(id); }
};

}  // namespace

// A PATCH changes one field: a usable kind goes before a title, and a field of the wrong type is
// passed over as if it were not there. The refused bodies come first, so that the record can be
// compared with its state after the upload.
TEST_F(RecordingEdits, OneFieldPerPatchInItsOrder) {
    const QUuid id = uploaded({FormPart::field("title", "Alt")});
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        QJsonObject reply;
    };
    // The letter takes two bytes in UTF-8, so this title has 200 characters but 400 bytes. That it
    // is accepted shows that the limit counts characters.
    const QString title200 = QString(200, QChar(u'ä'));
    // A kind or title of the right type with a bad value is a 400 that names the field. If no
    // usable field is left, the answer is 404 with updated false. A start in an unaccepted form
    // belongs to the second group: "2025-03-01 10:30:00Z" is treated like a missing field.
    const Case cases[] = {
        {"kind that names none, with a valid title", R"({"recordingKind": "gibtsnicht", "title": "Neu"})", 400,
         {{"error", "invalid_recording_kind"}}},
        {"blank title", R"({"title": "   "})", 400, {{"error", "invalid_title"}}},
        {"201 characters", QJsonDocument(QJsonObject{{"title", QString(201, 'x')}}).toJson(), 400, {{"error", "invalid_title"}}},
        {"title of the wrong type", R"({"title": 5})", 404, {{"id", text(id)}, {"updated", false}}},
        {"kind of the wrong type", R"({"recordingKind": 5})", 404, {{"id", text(id)}, {"updated", false}}},
        {"empty body", "", 404, {{"id", text(id)}, {"updated", false}}},
        {"not JSON", "Titel", 404, {{"id", text(id)}, {"updated", false}}},
        {"start without zone", R"({"startedAt": "2025-03-01T10:30:00"})", 404, {{"id", text(id)}, {"updated", false}}},
        {"start with a blank", R"({"startedAt": "2025-03-01 10:30:00Z"})", 404, {{"id", text(id)}, {"updated", false}}},
        {"start with fractions", R"({"startedAt": "2025-03-01T10:30:00.5Z"})", 404, {{"id", text(id)}, {"updated", false}}},
    };
    for (const Case& c : cases) {
        const Reply reply = raw("PATCH", base(id), c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.object(), c.reply) << c.name;
    }
    QJsonObject record = detail(id);
    // The first case carried a valid title beside its bad kind. The old title shows that the
    // refusal did not fall through to the title.
    EXPECT_EQ(record.value("title"), "Alt");
    EXPECT_EQ(record.value("recording_kind"), "general");

    // The kind wins over the title; a title of 200 characters is accepted; a valid start
    // moves the end by the same amount, and the title beside it is left alone.
    EXPECT_EQ(json("PATCH", base(id), (QJsonObject{{"recordingKind", "meeting"}, {"title", "Neu"}})).status, 200);
    EXPECT_EQ(json("PATCH", base(id), (QJsonObject{{"title", title200}})).status, 200);
    record = detail(id);
    EXPECT_EQ(record.value("recording_kind"), "meeting");
    EXPECT_EQ(record.value("title"), title200);
    // The kind is a number and is therefore skipped, which lets the start be used. A kind with an
    // unknown name would have ended in a 400 instead.
    EXPECT_EQ(json("PATCH", base(id), (QJsonObject{{"startedAt", "2025-03-01T10:30:00Z"}, {"recordingKind", 3}})).status, 200);
    record = detail(id);
    EXPECT_EQ(record.value("started_at"), "2025-03-01T10:30:00Z");
    EXPECT_EQ(record.value("title"), title200);
}

TEST_F(RecordingEdits, OpenedOnlyOnceProcessed) {
    const QUuid id = uploaded();
    // The recording exists, but until it is processed the reply is the same as for an unknown one.
    EXPECT_EQ(send("POST", base(id) + "/opened").object(), (QJsonObject{{"error", "not_found"}}));
    complete({id});
    const Reply opened = send("POST", base(id) + "/opened");
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(opened.object(), (QJsonObject{{"id", text(id)}, {"status", "opened"}}));
    EXPECT_TRUE(detail(id).contains("opened_at"));
}

// A session must keep one track that is not in the trash, and it must be active to lose one. Both
// rules answer 409, with different messages.
TEST_F(RecordingEdits, OneTrackOfASessionToTheTrash) {
    const QString session = text(platform::uuid::make());
    const QUuid first = uploaded({FormPart::field("sessionID", session)});
    const QUuid second = uploaded({FormPart::field("sessionID", session)});
    const Reply trashed = send("POST", base(first) + "/trash-track");
    ASSERT_EQ(trashed.status, 200) << trashed.body.toStdString();
    EXPECT_EQ(trashed.object(),
              (QJsonObject{{"id", text(first)}, {"status", "trashed"}, {"remainingTrackIDs", QJsonArray{text(second)}}}));
    EXPECT_EQ(detail(first).value("lifecycleState"), "trashed");
    EXPECT_EQ(detail(second).value("lifecycleState"), "active");

    // The first track still belongs to the session but lies in the trash, so it does not count and
    // the second is the last one.
    const Reply last = send("POST", base(second) + "/trash-track");
    EXPECT_EQ(last.status, 409);
    EXPECT_EQ(last.error(), QStringLiteral("Die letzte Audiospur einer Aufnahme kann nicht einzeln in den Papierkorb verschoben werden."));

    // Only a track of an active recording leaves its session.
    const QString archivedSession = text(platform::uuid::make());
    const QUuid third = uploaded({FormPart::field("sessionID", archivedSession)});
    // The second track is there so that the refusal below comes from the archive and not from the
    // rule about the last track.
    uploaded({FormPart::field("sessionID", archivedSession)});
    ASSERT_EQ(send("POST", base(third) + "/archive").status, 200);
    const Reply archived = send("POST", base(third) + "/trash-track");
    EXPECT_EQ(archived.status, 409);
    EXPECT_EQ(archived.object(), (QJsonObject{{"error", "Audiospuren können nur aus einer aktiven Aufnahme entfernt werden."}}));
}

// The same request has two effects: a recording that still waits keeps its audio and is only
// scheduled, while a processed one loses its file at once.
TEST_F(RecordingEdits, AudioRetentionOfAProcessedRecording) {
    const QUuid waiting = uploaded();
    const QUuid done = uploaded();
    complete({done});
    const Reply scheduled = send("POST", base(waiting) + "/audio-retention");
    EXPECT_EQ(scheduled.status, 202);
    EXPECT_EQ(scheduled.object(), (QJsonObject{{"id", text(waiting)}, {"deletionScheduled", true}}));
    // The audio must stay available, since the recording has yet to be transcribed from it.
    EXPECT_EQ(get(base(waiting) + "/audio").status, 200);

    EXPECT_EQ(send("POST", base(done) + "/audio-retention").status, 202);
    EXPECT_EQ(get(base(done) + "/audio").object(), (QJsonObject{{"error", "not_found"}}));
    EXPECT_FALSE(QFile::exists(recordingsFolder() + "/" + text(done) + ".wav"));
    // Asking again after the file has gone is accepted too, so a client may repeat the request.
    EXPECT_EQ(send("POST", base(done) + "/audio-retention").status, 202);

    // A later upload of the same id cannot bring the audio back.
    const Reply refused = upload(done);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.error(), QStringLiteral("Audio wurde für diese Aufnahme dauerhaft gelöscht und kann nicht wiederhergestellt werden."));
}

// A removal or save that fails is no unknown recording.
TEST_F(RecordingEdits, FailingAudioRetentionIsAServerError) {
    const QUuid done = uploaded();
    complete({done});
    // The trigger makes the database abort an UPDATE of a recording, so the request fails at its
    // save although the recording is known.
    storeSQL("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Reply failed = send("POST", base(done) + "/audio-retention");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.error(), "audio_retention_failed");
    EXPECT_FALSE(failed.object().value("message").toString().isEmpty());
    storeSQL("DROP TRIGGER refuseUpdate");
    EXPECT_EQ(send("POST", base(platform::uuid::make()) + "/audio-retention").object(), (QJsonObject{{"error", "not_found"}}));
}

// A phone that retries an upload after the recording was processed must not set off a second
// round of processing; one that was only stored ("process=false") is queued by the retry.
TEST_F(RecordingEdits, RetriedUploadOfAProcessedRecordingChangesNothing) {
    const QUuid id = uploaded({FormPart::field("title", "Erster Versuch")});
    complete({id});
    // The empty query leaves out process=false, so this upload would set off processing if the
    // recording were not finished already.
    const Reply retried = upload(id, {}, {FormPart::field("title", "Zweiter Versuch")});
    EXPECT_EQ(retried.status, 202);
    // The reply is the same as for an upload that was taken, so the phone can stop retrying. That
    // nothing changed is seen only in the record.
    EXPECT_EQ(retried.object(), (QJsonObject{{"id", text(id)}, {"status", "uploaded"}}));
    const QJsonObject record = detail(id);
    EXPECT_EQ(record.value("status"), "completed");
    EXPECT_EQ(record.value("title"), "Erster Versuch");

    const QUuid stored = uploaded();
    EXPECT_EQ(detail(stored).value("status"), "uploaded");
    EXPECT_EQ(upload(stored).status, 202);
    // Any state but "uploaded" will do, because the queue may have got further by the time the
    // detail is read.
    EXPECT_NE(detail(stored).value("status"), "uploaded");
}

// A save the store refuses is a server error with its German message, never "no such
// recording"; the recording stays exactly as it was. Unknown ids keep their 404.
TEST_F(RecordingEdits, RefusedSavesOfTitleNotesAndTrashAreServerErrors) {
    const QUuid id = uploaded({FormPart::field("title", "Vorher"), FormPart::field("notes", "alte Notiz")});
    const QJsonObject before = detail(id);
    struct Case {
        const char* name;
        // The path is a parameter because each request is sent twice, to the known recording with
        // the trigger in place and to an unknown id without it.
        std::function<Reply(const QString& path)> request;
    };
    const Case cases[] = {
        {"title", [&](const QString& p) { return json("PATCH", p, QJsonObject{{"title", "Nachher"}}); }},
        {"notes", [&](const QString& p) { return json("PUT", p + "/notes", QJsonObject{{"notes", "neue Notiz"}, {"includeInSummary", true}}); }},
        {"trash by DELETE", [&](const QString& p) { return del(p); }},
        {"trash", [&](const QString& p) { return send("POST", p + "/trash"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeSQL("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'abgelehnt'); END");
        const Reply failed = c.request(base(id));
        // Dropped right after the request and before the checks, so the next case can create a
        // trigger of the same name and the unknown id meets a working store.
        storeSQL("DROP TRIGGER refuseUpdate");
        EXPECT_EQ(failed.status, 500) << failed.body.toStdString();
        EXPECT_EQ(failed.error(), "save_failed");
        EXPECT_TRUE(failed.object().value("message").toString().startsWith("Die Änderungen konnten nicht gespeichert werden"))
            << failed.body.toStdString();
        // The whole record is compared, so a change kept in memory after the refused save would be
        // noticed too.
        EXPECT_EQ(detail(id), before);
        EXPECT_EQ(c.request(base(platform::uuid::make())).status, 404);
    }
}
