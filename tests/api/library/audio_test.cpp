// Replacing a recording's audio, its audio versions, the Markdown export refusals.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

#include "platform/paths.h"
#include "platform/settings.h"

#include <QDir>
#include <QFile>

using store::LibraryStore;

using namespace testing_support;

namespace {

// Holds one uploaded recording that has not been processed. Most tests bring it into the state
// they need through the store, because the recording's status decides whether its audio may be
// replaced.
class Audio : public HarnessTest {
protected:
    void SetUp() override {
        start();
        id = platform::uuid::make();
        // With process=false the upload stays waiting, which already counts as being processed
        // when a replacement arrives.
        ASSERT_EQ(upload(id, "?process=false").status, 202);
        base = "/api/v1/recordings/" + text(id);
    }

    // Stops the program, writes the status into the store and starts the program again. It can be
    // called at any point of a test while the program runs, and the program is running again
    // afterwards.
    void setStatus(const QString& status) {
        ASSERT_EQ(stop(), 0);
        withStore([&](LibraryStore& store) {
            auto recording = store.recording(id);
            ASSERT_TRUE(recording);
            recording->setStatus(status);
        });
        start();
    }
    void markCompleted() { setStatus(QStringLiteral("completed")); }

    Reply replace(const QList<FormPart>& parts) { return form("PUT", base + "/audio", parts); }
    // The form of a valid replacement, with one value open to change per case. The duration is
    // text so that "abc" can be sent. For markers, nullopt leaves the field out, while an empty
    // string sends it with no content; the two are treated differently.
    static QList<FormPart> parts(const QByteArray& audio, const QString& duration = QStringLiteral("1.5"),
                                 const std::optional<QString>& markers = std::nullopt) {
        QList<FormPart> out{FormPart::file("audio", "edit.m4a", audio), FormPart::field("durationSeconds", duration),
                            FormPart::field("startedAt", "2025-03-01T09:30:00Z")};
        if (markers) out << FormPart::field("markers", *markers);
        return out;
    }

    QUuid id;
    QString base;
};

}  // namespace

// Works on the recording as SetUp left it, so the valid form is refused because of the recording's
// state.
TEST_F(Audio, ReplacementWhileWaitingForProcessingIsRefused) {
    const Reply reply = replace(parts(wavBytes()));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.object(), (QJsonObject{{"error", "Die Aufnahme wird gerade verarbeitet."}}));
}

// One long path: refused forms, a successful replacement, restoring the original, then a version
// whose file is gone. Each part relies on the versions and the status the part before has left.
TEST_F(Audio, ReplacementVersionsAndRestore) {
    // Without this, each form below would meet the 409 of a waiting recording before its own error
    // could show.
    markCompleted();
    struct Case {
        const char* name;
        QList<FormPart> parts;
        int status;
        const char* error;  // nullptr: any text
    };
    const QByteArray audio = wavBytes(3200);
    // Two texts tell the errors apart. A part that is missing or cannot be read gives "fehlen": no
    // audio, "abc" as the duration, a start with fractions. A form that can be read but has
    // impossible values gives "Ungültige": a duration of 0 or 86400.5, no audio bytes, or a marker
    // at 2 seconds in 1.5 seconds of audio.
    const Case cases[] = {
        {"no audio part", {FormPart::field("durationSeconds", "1.5"), FormPart::field("startedAt", "2025-03-01T09:30:00Z")}, 400,
         "Audiodatei oder Metadaten fehlen."},
        {"duration no number", parts(audio, "abc"), 400, "Audiodatei oder Metadaten fehlen."},
        {"no start", {FormPart::file("audio", "edit.m4a", audio), FormPart::field("durationSeconds", "1.5")}, 400,
         "Audiodatei oder Metadaten fehlen."},
        {"start with fractions",
         {FormPart::file("audio", "edit.m4a", audio), FormPart::field("durationSeconds", "1.5"),
          FormPart::field("startedAt", "2025-03-01T09:30:00.250Z")},
         400, "Audiodatei oder Metadaten fehlen."},
        {"duration 0", parts(audio, "0"), 400, "Ungültige Audio-Metadaten."},
        {"duration above a day", parts(audio, "86400.5"), 400, "Ungültige Audio-Metadaten."},
        {"empty audio", parts(QByteArray()), 400, "Ungültige Audio-Metadaten."},
        {"marker after the end", parts(audio, "1.5", R"([{"relativeSeconds": 2, "absoluteDate": "2025-03-01T09:30:02Z"}])"), 400,
         "Ungültige Audio-Metadaten."},
        {"markers present but empty", parts(audio, "1.5", QString()), 400, nullptr},
    };
    for (const Case& c : cases) {
        const Reply reply = replace(c.parts);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // A row without a text checks merely that some error is given, so the wording there may
        // change freely.
        if (c.error) {
            EXPECT_EQ(reply.object(), (QJsonObject{{"error", QString::fromUtf8(c.error)}})) << c.name;
        } else {
            EXPECT_FALSE(reply.error().isEmpty()) << c.name;
        }
    }
    // After all the refusals the recording still serves its first audio.
    EXPECT_EQ(get(base + "/audio").body, wavBytes());
    // The content type lacks the boundary parameter, so the body cannot be split into parts and
    // the error speaks of the form, not of its fields.
    const Reply noBoundary = send("PUT", base + "/audio", "x", "multipart/form-data");
    EXPECT_EQ(noBoundary.status, 400);
    EXPECT_EQ(noBoundary.error(), QStringLiteral("Der Multipart-Upload hat keinen Boundary-Wert."));

    // Without markers: installed as the new active version and queued again. Above 1 MiB the
    // part reaches the store as a file of the staged upload rather than in memory.
    const QByteArray largeAudio = wavBytes(600000);
    // 86400 seconds, a full day, is accepted while 86400.5 was refused above, so the limit itself
    // belongs to the allowed range.
    const Reply replaced = replace(parts(largeAudio, "86400"));
    // Ends the test on failure, as the version in this reply is used down to the missing file
    // check.
    ASSERT_EQ(replaced.status, 202) << replaced.body.toStdString();
    const QJsonObject version = replaced.object();
    EXPECT_EQ(version.value("isActive"), true);
    EXPECT_EQ(version.value("isOriginal"), false);
    EXPECT_EQ(version.value("status"), "queued");
    const Reply newAudio = get(base + "/audio");
    EXPECT_EQ(newAudio.body, largeAudio);
    // The header names the version being served, which ties the bytes to the entry the replacement
    // returned.
    EXPECT_EQ(newAudio.header("X-Audio-Version-ID"), version.value("id").toString().toUtf8());
    // The part was sent under the name edit.m4a; the served type does not follow that name.
    EXPECT_EQ(newAudio.header("Content-Type"), "audio/wav");
    EXPECT_EQ(head(base + "/audio").header("X-Audio-Version-ID"), newAudio.header("X-Audio-Version-ID"));
    // Queuing takes the recording out of "completed", which is why the steps below set the status
    // again.
    EXPECT_NE(detail(id).value("status"), "completed");

    const QJsonArray versions = get(base + "/audio-versions").array();
    // The original and the one replacement; the refused forms above must not have left versions
    // behind.
    ASSERT_EQ(versions.size(), 2);
    QString original;
    for (const QJsonValue& v : versions) {
        // Picked by its flag, so the test does not depend on the order of the list.
        if (v.toObject().value("isOriginal").toBool()) original = v.toObject().value("id").toString();
    }
    ASSERT_FALSE(original.isEmpty());

    // Back to the original: refused while the recording is processed, then allowed.
    const QString restore = base + "/audio-versions/" + original + "/restore";
    // Checks the refusal with an explicit "processing", where the first test of this fixture
    // covers a recording that is still waiting.
    setStatus(QStringLiteral("processing"));
    const Reply busy = send("POST", restore);
    EXPECT_EQ(busy.status, 409);
    EXPECT_TRUE(busy.error().contains(QStringLiteral("gerade verarbeitet"))) << busy.body.toStdString();
    markCompleted();
    const Reply restored = send("POST", restore);
    // 202 as for a replacement: the restored version is active at once, but the processing is
    // still to come.
    ASSERT_EQ(restored.status, 202) << restored.body.toStdString();
    EXPECT_EQ(restored.object().value("id"), original);
    // The original's bytes must have been kept when the larger file replaced them as the active
    // version.
    EXPECT_EQ(get(base + "/audio").body, wavBytes());
    // A version whose file has gone cannot be made active.
    markCompleted();
    // The replacement is no longer active after the restore, so its file can be removed without
    // touching the audio now served.
    const QString replacedVersion = version.value("id").toString();
    ASSERT_EQ(stop(), 0);
    QString versionFile;
    // Finds the file by the version id within its name, as the rest of the name is left open.
    // entryList gives bare names, so the folder is put in front again.
    for (const QString& name : QDir(recordingsFolder()).entryList(QDir::Files)) {
        if (name.contains(replacedVersion)) versionFile = recordingsFolder() + "/" + name;
    }
    // If no name matched, the path is empty and the removal fails, which ends the test here rather
    // than at a misleading reply later.
    ASSERT_TRUE(QFile::remove(versionFile)) << versionFile.toStdString();
    start();
    // A known version without its file gives 400, while the unknown version id below gives 404.
    const Reply missingFile = send("POST", base + "/audio-versions/" + replacedVersion + "/restore");
    EXPECT_EQ(missingFile.status, 400);
    EXPECT_EQ(missingFile.object(), (QJsonObject{{"error", "Die Audiodatei dieser Fassung fehlt."}}));
    const Reply unknownVersion = send("POST", base + "/audio-versions/" + text(platform::uuid::make()) + "/restore");
    EXPECT_EQ(unknownVersion.status, 404);
    EXPECT_EQ(unknownVersion.object(), (QJsonObject{{"error", "Die Audiofassung wurde nicht gefunden."}}));

    // The resource takes GET only; other shapes of the path end in "not_found".
    for (const QByteArray& method : {QByteArray("POST"), QByteArray("DELETE"), QByteArray("PUT")}) {
        // The trailing slash still reaches the version list, so a wrong method gets 405 here
        // instead of the 404 of an unknown path.
        const Reply reply = send(method, base + "/audio-versions/");
        EXPECT_EQ(reply.status, 405) << method.toStdString();
        EXPECT_EQ(reply.object(), (QJsonObject{{"error", "method_not_allowed"}}));
    }
    EXPECT_EQ(send("POST", base + "/audio-versions/" + original + "/activate").object(), (QJsonObject{{"error", "not_found"}}));
}

// The form is a valid one and the id is fresh, so the 404 can come from nothing but the id.
TEST_F(Audio, ReplacementOfAnUnknownRecording) {
    const Reply reply = form("PUT", "/api/v1/recordings/" + text(platform::uuid::make()) + "/audio", parts(wavBytes()));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.object(), (QJsonObject{{"error", "Die Aufnahme oder Audiodatei wurde nicht gefunden."}}));
}

TEST_F(Audio, UnknownContentKeepsTheNamesExtension) {
    // The stored file is swapped while the program is down: the .wav goes, a file with an unknown
    // kind of content takes its place, and the recording's filename is pointed at it.
    ASSERT_EQ(stop(), 0);
    QFile::remove(recordingsFolder() + "/" + text(id) + ".wav");
    // Upper case on purpose: the header checked at the end has to give the extension in lower
    // case.
    QFile file(recordingsFolder() + "/" + text(id) + ".OGG");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Starts like an Ogg file but goes on as plain text, so the type has to come out as the
    // general octet-stream.
    file.write("OggS but not really");
    // Closing writes out the buffered bytes before the program is started and reads the file.
    file.close();
    withStore([&](LibraryStore& store) { store.recording(id)->setAudioFilename(text(id) + QStringLiteral(".OGG")); });
    start();
    const Reply reply = get(base + "/audio");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(reply.header("X-Audio-File-Extension"), "ogg");
}

// Goes through the export's refusals in the order the program meets them: the request, the
// content, the folder. Each step removes one obstacle so that the next one shows, until the export
// succeeds.
TEST_F(Audio, MarkdownExportRefusals) {
    struct Case {
        QByteArray body;
        QString error;  // empty: the decoder's text
    };
    // No export folder is set up yet, but the "notes" row reports missing notes: the content is
    // checked before the folder. The first two rows fail on the body itself, and just the presence
    // of an error text is expected.
    const Case cases[] = {
        {"", {}},
        {R"({"kind": "summary"})", {}},
        {R"({"kind": "notes"})", QStringLiteral("Für diese Aufnahme sind keine Notizen vorhanden.")},
        {R"({"kind": "detailedSummary"})", QStringLiteral("Für diese Aufnahme ist keine ausführliche Zusammenfassung vorhanden.")},
    };
    for (const Case& c : cases) {
        const Reply reply = raw("POST", base + "/export-markdown", c.body);
        EXPECT_EQ(reply.status, 409) << c.body.toStdString();
        if (c.error.isEmpty()) {
            EXPECT_FALSE(reply.error().isEmpty()) << c.body.toStdString();
        } else {
            EXPECT_EQ(reply.object(), (QJsonObject{{"error", c.error}}));
        }
    }
    // With notes in place the same request gets past the content check and is stopped by the
    // missing folder.
    ASSERT_EQ(json("PUT", base + "/notes", (QJsonObject{{"notes", "Notiz"}, {"includeInSummary", true}})).status, 200);
    const Reply noFolder = raw("POST", base + "/export-markdown", R"({"kind": "notes"})");
    EXPECT_EQ(noFolder.status, 409);
    EXPECT_EQ(noFolder.object(), (QJsonObject{{"error", "Es ist kein Exportordner eingerichtet."}}));
    const Reply unknown = raw("POST", "/api/v1/recordings/" + text(platform::uuid::make()) + "/export-markdown", R"({"kind": "notes"})");
    EXPECT_EQ(unknown.object(), (QJsonObject{{"error", "Aufnahme nicht gefunden."}}));

    // A folder that has gone, then one that is there: written once, then already current.
    const TempFolder exportFolder;
    // Opens the settings file at the path the platform layer gives, so a folder can be set up
    // without going through the API.
    platform::Settings settings(platform::paths::settingsFile());
    const QString key = QStringLiteral("macBackend.markdownExportDirectoryBookmark");
    ASSERT_EQ(stop(), 0);
    // The subfolder "weg" is not created, so the setting names a folder that does not exist.
    settings.setString(key, exportFolder.file(QStringLiteral("weg")));
    // sync() writes the value to the file before start(), so that the program finds it there.
    settings.sync();
    start();
    const Reply gone = raw("POST", base + "/export-markdown", R"({"kind": "notes"})");
    EXPECT_EQ(gone.status, 409);
    EXPECT_EQ(gone.object(),
              (QJsonObject{{"error", "Der Exportordner ist nicht verfügbar. Bitte wähle ihn in den Einstellungen erneut aus."}}));
    ASSERT_EQ(stop(), 0);
    // Now the temporary folder itself, which does exist.
    settings.setString(key, exportFolder.path());
    settings.sync();
    start();
    const Reply written = raw("POST", base + "/export-markdown", R"({"kind": "notes"})");
    EXPECT_EQ(written.status, 200);
    // The name is kept for two checks: that the file lies in the folder, and that the second
    // export answers with the same name.
    const QString filename = written.object().value("filename").toString();
    EXPECT_TRUE(filename.endsWith(QStringLiteral("Notizen.md"))) << filename.toStdString();
    EXPECT_EQ(written.object().value("alreadyCurrent"), false);
    EXPECT_TRUE(QFile::exists(exportFolder.file(filename)));
    // Nothing has changed since the last export, so the file counts as current and the reply says
    // so.
    const Reply again = raw("POST", base + "/export-markdown", R"({"kind": "notes"})");
    EXPECT_EQ(again.object(), (QJsonObject{{"filename", filename}, {"alreadyCurrent", true}}));
    // Takes the setting out again, so the settings file no longer names this test's folder.
    settings.remove(key);
    settings.sync();
}

// The export folder's status and the retention rule applied to what was processed already.
TEST_F(Audio, ExportStatusAndRetentionOfProcessedRecordings) {
    // No export folder is set in this test, so the status holds "configured" as false and no
    // further key.
    Reply status = get("/api/v1/markdown-export/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.object(), QJsonObject({{"configured", false}}));

    // The rule marks the recording; its audio stays until it has been processed.
    Reply marked = send("POST", "/api/v1/recordings/audio-retention/apply-existing", "ignored");
    // The request's body is not JSON and has no effect on the outcome; the second call below sends
    // none at all.
    EXPECT_EQ(marked.status, 200);
    EXPECT_EQ(marked.object(), QJsonObject({{"updated", 1}}));
    EXPECT_EQ(detail(id).value("audioPermanentlyDeleted").toBool(), false);

    ASSERT_EQ(stop(), 0);
    // Brings the recording to the state of a finished one, with both the status and a transcript,
    // the point at which the rule may take its audio.
    withStore([&](LibraryStore& store) {
        auto recording = store.recording(id);
        ASSERT_TRUE(recording);
        recording->setStatus(QStringLiteral("completed"));
        recording->setTranscript(QStringLiteral("Etwas wurde gesagt."));
    });
    start();
    Reply one = send("POST", "/api/v1/recordings/audio-retention/apply-existing");
    EXPECT_EQ(one.status, 200);
    // The recording counts again although it was marked before; this time its audio is deleted, as
    // the next check shows.
    EXPECT_EQ(one.object(), QJsonObject({{"updated", 1}}));
    EXPECT_EQ(detail(id).value("audioPermanentlyDeleted").toBool(), true) << QJsonDocument(detail(id)).toJson().constData();
}
