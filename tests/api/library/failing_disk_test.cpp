// A library on a disk that fills up or cannot read part of the store, while the program runs:
// every edit that was not stored answers a failure with the German reason, never success and
// never "no such recording"; a recording that cannot be read is never "not found".

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace testing_support;

namespace {

const QString kNoSpace = QStringLiteral("Auf dem Datenträger ist nicht genug Platz frei.");

QString recordingPath(const QUuid& id) { return QStringLiteral("/api/v1/recordings/") + platform::uuid::toText(id); }

// The reply and the stored record as a trace.
std::string said(const Reply& reply) { return std::to_string(reply.status) + " " + reply.body.toStdString(); }

// ---- A full disk ----------------------------------------------------------------------------

// The data folder on a small file system of its own (a tmpfs in a mount namespace of this test's
// own, so nothing of it is seen outside), which the test fills once the library is set up.
class FullDisk : public HarnessTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace of its own here: " << std::strerror(errno);
        }
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(dataFolder()).constData(), "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
        mounted = true;
        start();
    }
    void TearDown() override {
        if (mounted) QFile::remove(fillerPath());
        HarnessTest::TearDown();
        if (mounted) ::umount2(QFile::encodeName(dataFolder()).constData(), MNT_DETACH);
    }

    QString fillerPath() const { return dataFolder() + QStringLiteral("/filler"); }

    // Fills the file system to the last byte. The store's log is emptied first, so that the
    // program's next save needs room it cannot have.
    void fill() {
        storeSQL("PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_EQ(QFileInfo(dataFolder() + QStringLiteral("/default.store-wal")).size(), 0);
        QFile filler(fillerPath());
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(64 * 1024, 'x');
        for (qsizetype piece = block.size(); piece > 0; piece /= 2) {
            while (filler.write(block.constData(), piece) == piece) {
            }
        }
        filler.close();
        ASSERT_GT(filler.size(), 0);
    }
    void makeRoom() { ASSERT_TRUE(QFile::remove(fillerPath())); }

    // One edit of a recording, as the phone sends it: the recording's path and id go in.
    struct Edit {
        const char* name;
        std::function<Reply(const QString& path, const QString& id)> send;
    };
    // Every route that changes a stored field of a recording, one request each; `listID` names a
    // manual list.
    QList<Edit> everyEdit(const QString& listID) {
        const auto patch = [this](const char* sub, QJsonObject body) {
            return [this, sub, body](const QString& path, const QString&) { return json("PATCH", path + QLatin1String(sub), body); };
        };
        const auto put = [this](const char* sub, QJsonObject body) {
            return [this, sub, body](const QString& path, const QString&) { return json("PUT", path + QLatin1String(sub), body); };
        };
        const auto bulk = [this](const char* route, QJsonObject body) {
            return [this, route, body](const QString&, const QString& id) {
                QJsonObject withIDs = body;
                withIDs.insert("recordingIDs", QJsonArray{id});
                return json("POST", QStringLiteral("/api/v1/recordings/bulk/") + QLatin1String(route), withIDs);
            };
        };
        return {
            {"title", patch("", {{"title", "Neuer Titel"}})},
            {"kind", patch("", {{"recordingKind", "meeting"}})},
            {"start by PATCH", patch("", {{"startedAt", "2025-04-02T08:00:00Z"}})},
            {"tags", patch("/tags", {{"tags", QJsonArray{"Neu"}}})},
            {"date", patch("/date", {{"startedAt", "2025-04-01T10:00:00Z"}})},
            {"lists", patch("/lists", {{"listIDs", QJsonArray{listID}}})},
            {"location", patch("/location", {{"latitude", 52.5}, {"longitude", 13.4}, {"locationName", "Berlin"}})},
            {"capture settings", patch("/capture-settings", {{"summaryLanguage", "en"}})},
            {"notes", put("/notes", {{"notes", "Neue Notiz"}, {"includeInSummary", true}})},
            {"markers", put("/markers", {{"markers", QJsonArray{QJsonObject{{"relativeSeconds", 0.5}, {"absoluteDate", "2025-03-01T09:30:00Z"}}}}})},
            {"speaker names", put("/speaker-names", {{"speakerNames", QJsonObject{{"Speaker 1", "Anna"}}}})},
            {"archive", [this](const QString& path, const QString&) { return send("POST", path + "/archive"); }},
            {"bulk tags", bulk("tags", {{"tag", "Projekt"}})},
            {"bulk lists", bulk("lists", {{"listID", listID}})},
            {"bulk lifecycle", bulk("lifecycle", {{"operation", "trash"}})},
        };
    }

    bool mounted = false;
};

// Each edit on a full disk answers 500 with the German reason and changes nothing; a bulk change
// says how many it stored (none). Once there is room, the same edit is stored.
TEST_F(FullDisk, EveryEditThatWasNotStoredAnswersTheFailure) {
    const QString listID = json("POST", "/api/v1/lists", QJsonObject{{"name", "Kunden"}}).object().value("id").toString();
    ASSERT_FALSE(listID.isEmpty());
    for (const Edit& edit : everyEdit(listID)) {
        SCOPED_TRACE(edit.name);
        const QUuid id = platform::uuid::make();
        ASSERT_EQ(upload(id, "?process=false", {FormPart::field("title", "Vorher")}).status, 202);
        const QJsonObject before = detail(id);
        fill();
        const Reply refused = edit.send(recordingPath(id), text(id));
        EXPECT_EQ(refused.status, 500) << said(refused);
        EXPECT_EQ(refused.error(), "save_failed") << said(refused);
        EXPECT_TRUE(refused.object().value("message").toString().contains(kNoSpace)) << said(refused);
        EXPECT_NE(refused.object().value("updated"), QJsonValue(true)) << said(refused);
        if (QByteArray(edit.name).startsWith("bulk")) {
            EXPECT_EQ(refused.object().value("updated"), 0) << said(refused);
        }
        makeRoom();
        EXPECT_EQ(detail(id), before);

        // With room again the same edit is stored.
        const Reply stored = edit.send(recordingPath(id), text(id));
        EXPECT_EQ(stored.status, 200) << said(stored);
        EXPECT_NE(detail(id), before);
    }
}

// The phone's offline edits on a full disk, of a recording and of standalone notes: each one that
// was not stored is reported as a failure with the German reason, which names no folder of this
// computer (not as a refusal, which the phone would drop from its queue), beside a
// refusal that stays one; the request still answers the snapshot, which shows nothing changed.
// With room again the same batch is applied.
TEST_F(FullDisk, OfflineEditsThatWereNotStoredAreReportedAsFailures) {
    const QString listID = json("POST", "/api/v1/lists", QJsonObject{{"name", "Kunden"}}).object().value("id").toString();
    ASSERT_FALSE(listID.isEmpty());
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false", {FormPart::field("title", "Vorher")}).status, 202);
    const QString path = recordingPath(id);
    struct Mutation {
        const char* method;
        QString path;
        QJsonObject body;
        const char* failure = "save_failed";
    };
    const QJsonObject note{{"text", "Einkaufen"}, {"createdAt", "2025-04-01T08:00:00Z"}, {"updatedAt", "2025-04-01T08:05:00Z"}};
    const QUuid newNote = platform::uuid::make();
    const QString keptNote = "/api/v1/notes/" + text(platform::uuid::make());
    const QList<Mutation> edits{
        {"PATCH", path, {{"title", "Neuer Titel"}}},
        {"PATCH", path, {{"recordingKind", "meeting"}}},
        {"PATCH", path, {{"startedAt", "2025-04-02T08:00:00Z"}}},
        {"PATCH", path + "/tags", {{"tags", QJsonArray{"Neu"}}}},
        {"PATCH", path + "/lists", {{"listIDs", QJsonArray{listID}}}},
        {"PATCH", path + "/location", {{"latitude", 52.5}, {"longitude", 13.4}, {"locationName", "Berlin"}}},
        {"PUT", path + "/notes", {{"notes", "Neue Notiz"}}},
        {"PUT", path + "/markers", {{"markers", QJsonArray{QJsonObject{{"relativeSeconds", 0.5}, {"absoluteDate", "2025-03-01T09:30:00Z"}}}}}},
        {"PUT", path + "/speaker-names", {{"speakerNames", QJsonObject{{"Speaker 1", "Anna"}}}}},
        {"PATCH", path + "/chat-configuration", {{"chatCodexModel", "gpt-5"}}},
        {"PUT", "/api/v1/notes/" + text(newNote), note, "note_save_failed"},
        {"DELETE", keptNote, {}, "note_delete_failed"},
    };
    const auto batch = [&](const QList<Mutation>& mutations) {
        QJsonArray all;
        for (const Mutation& m : mutations) {
            all.append(QJsonObject{{"id", text(platform::uuid::make())},
                                   {"method", m.method},
                                   {"path", m.path},
                                   {"body", QString::fromLatin1(QJsonDocument(m.body).toJson(QJsonDocument::Compact).toBase64())}});
        }
        return json("POST", "/api/v1/sync", QJsonObject{{"mutations", all}});
    };
    // A refusal in the same batch: a recording that does not exist.
    QList<Mutation> withRefusal = edits;
    withRefusal.append({"PATCH", recordingPath(platform::uuid::make()) + "/tags", {{"tags", QJsonArray{"Neu"}}}});

    ASSERT_EQ(batch({{"PUT", keptNote, note}}).object().value("mutationResults")[0].toObject().value("status"), 200);
    const QJsonObject before = detail(id);
    fill();
    const Reply synced = batch(withRefusal);
    ASSERT_EQ(synced.status, 200) << said(synced);
    const QJsonArray results = synced.object().value("mutationResults").toArray();
    ASSERT_EQ(results.size(), withRefusal.size()) << said(synced);
    for (qsizetype i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(edits[i].path.mid(path.size()).toStdString() + " " + QJsonDocument(edits[i].body).toJson().toStdString());
        const QJsonObject result = results[i].toObject();
        EXPECT_EQ(result.value("status"), 500) << said(synced);
        EXPECT_EQ(result.value("error"), edits[i].failure) << said(synced);
        EXPECT_TRUE(result.value("message").toString().contains(kNoSpace)) << said(synced);
        // The phone shows the reason: it names no folder of this computer.
        EXPECT_FALSE(result.value("message").toString().contains(dataFolder())) << said(synced);
    }
    // The markers file's reason names the recording instead.
    EXPECT_EQ(results[7].toObject().value("message").toString(),
              "Die Markierungsdatei der Aufnahme „Vorher“ wurde nicht geschrieben: " + kNoSpace)
        << said(synced);
    const QJsonObject refusal = results.last().toObject();
    EXPECT_EQ(refusal.value("status"), 404);
    EXPECT_EQ(refusal.value("error"), "recording_or_update_not_found");
    EXPECT_FALSE(refusal.contains("message"));
    for (const QJsonValue& recording : synced.object().value("recordings").toArray()) {
        EXPECT_EQ(recording.toObject().value("title"), "Vorher");
    }
    makeRoom();
    EXPECT_EQ(detail(id), before);

    const Reply applied = batch(edits);
    ASSERT_EQ(applied.status, 200) << said(applied);
    for (const QJsonValue& result : applied.object().value("mutationResults").toArray()) {
        EXPECT_EQ(result.toObject().value("status"), 200) << said(applied);
        EXPECT_FALSE(result.toObject().contains("error")) << said(applied);
        EXPECT_FALSE(result.toObject().contains("message")) << said(applied);
    }
    EXPECT_EQ(detail(id).value("title"), "Neuer Titel");
    const QJsonArray notes = applied.object().value("notes").toArray();
    ASSERT_EQ(notes.size(), 1) << said(applied);
    EXPECT_EQ(platform::uuid::parse(notes[0].toObject().value("id").toString()), newNote);
}

// A list change on a full disk answers 500 with the German reason and changes nothing, never
// "not found" as for a list that is not there; once there is room the same change is stored.
TEST_F(FullDisk, ListChangesThatWereNotStoredAnswerTheFailure) {
    const auto lists = [this] { return get("/api/v1/lists").object().value("lists"); };
    const QJsonObject rules{{"tags", QJsonObject{{"include", QJsonArray{"Kunde"}}, {"exclude", QJsonArray()}, {"mode", "all"}}},
                            {"lists", QJsonObject{{"include", QJsonArray()}, {"exclude", QJsonArray()}, {"mode", "any"}}}};
    struct Change {
        const char* name;
        std::function<Reply(const QString& path)> send;
        int stored;
    };
    const QList<Change> changes{
        {"create", [&](const QString&) { return json("POST", "/api/v1/lists", QJsonObject{{"name", "Neu"}, {"kind", "smart"}, {"rules", rules}}); }, 201},
        {"rename", [&](const QString& path) { return json("PATCH", path, QJsonObject{{"name", "Umbenannt"}}); }, 200},
        {"rules", [&](const QString& path) { return json("PATCH", path, QJsonObject{{"rules", rules}}); }, 200},
        {"sort order", [&](const QString& path) { return json("PATCH", path, QJsonObject{{"sortOrder", 40}}); }, 200},
        {"delete", [&](const QString& path) { return del(path); }, 200},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const Reply made = json("POST", "/api/v1/lists", QJsonObject{{"name", QStringLiteral("Kunden %1").arg(change.name)}});
        ASSERT_EQ(made.status, 201) << said(made);
        const QString path = "/api/v1/lists/" + made.object().value("id").toString();
        const QJsonValue before = lists();
        fill();
        const Reply refused = change.send(path);
        EXPECT_EQ(refused.status, 500) << said(refused);
        EXPECT_EQ(refused.error(), "save_failed") << said(refused);
        EXPECT_TRUE(refused.object().value("message").toString().startsWith("Die Änderungen konnten nicht gespeichert werden: ")) << said(refused);
        EXPECT_TRUE(refused.object().value("message").toString().contains(kNoSpace)) << said(refused);
        makeRoom();
        EXPECT_EQ(lists(), before);

        const Reply stored = change.send(path);
        EXPECT_EQ(stored.status, change.stored) << said(stored);
        EXPECT_NE(lists(), before);
    }
    // A list that is not there is still "not found".
    const QString unknown = "/api/v1/lists/" + text(platform::uuid::make());
    EXPECT_EQ(json("PATCH", unknown, QJsonObject{{"name", "Weg"}}).error(), "not_found");
    EXPECT_EQ(del(unknown).status, 404);
}

// Removing a context document or the recording's own summary model on a full disk answers 500
// with the German reason, never "not found"; once there is room the same request is stored.
TEST_F(FullDisk, RemovalsThatWereNotStoredAnswerTheFailure) {
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false", {FormPart::field("title", "Vorher")}).status, 202);
    const QUuid documentID = platform::uuid::make();
    ASSERT_EQ(stop(), 0);
    withStore([&](store::LibraryStore& store) {
        records::ContextDocumentPayload document = readyContextDocument(QStringLiteral("Agenda.txt"), QStringLiteral("txt"), QStringLiteral("text/plain"), 6);
        document.id = documentID;
        auto recording = store.recording(id);
        ASSERT_TRUE(recording);
        recording->setContextDocumentsJSON(store::LibraryStore::encodeJSONText(QList<records::ContextDocumentPayload>{document}).value());
        recording->setSummaryModelOverride(QStringLiteral("lmstudio::model-a"));
    });
    start();
    const QString path = recordingPath(id);
    struct Removal {
        const char* name;
        std::function<Reply()> send;
    };
    const QList<Removal> removals{
        {"context document", [&] { return del(path + "/context-documents/" + text(documentID)); }},
        {"summary model", [&] { return json("PATCH", path + "/summary-configuration", QJsonObject{{"useGlobalDefault", true}}); }},
    };
    for (const Removal& removal : removals) {
        SCOPED_TRACE(removal.name);
        const QJsonObject before = detail(id);
        fill();
        const Reply refused = removal.send();
        EXPECT_EQ(refused.status, 500) << said(refused);
        EXPECT_EQ(refused.error(), "save_failed") << said(refused);
        EXPECT_TRUE(refused.object().value("message").toString().contains(kNoSpace)) << said(refused);
        makeRoom();
        EXPECT_EQ(detail(id), before);

        const Reply stored = removal.send();
        EXPECT_EQ(stored.status, 200) << said(stored);
        EXPECT_NE(detail(id), before);
    }
}

// The summary's choice of other recordings and the start list (a setting, in the settings file)
// on a full disk answer 500 with the German reason and keep what was chosen before; with room
// again the same choice is stored, and the start list is still there after a restart.
TEST_F(FullDisk, ChoicesThatWereNotStoredAnswerTheFailure) {
    const QUuid target = platform::uuid::make();
    const QUuid other = platform::uuid::make();
    ASSERT_EQ(upload(target, "?process=false", {FormPart::field("title", "Heute")}).status, 202);
    ASSERT_EQ(upload(other, "?process=false", {FormPart::field("title", "Gestern")}, QStringLiteral("2025-02-01T09:30:00Z")).status, 202);
    const QString listID = json("POST", "/api/v1/lists", QJsonObject{{"name", "Kunden"}}).object().value("id").toString();
    ASSERT_FALSE(listID.isEmpty());
    ASSERT_EQ(stop(), 0);
    withStore([&](store::LibraryStore& store) {
        auto recording = store.recording(other);
        ASSERT_TRUE(recording);
        recording->setSummary(QStringLiteral("Die Zielvereinbarung steht."));
    });
    // The settings file on the small file system too.
    QProcessEnvironment withConfig = QProcessEnvironment::systemEnvironment();
    ASSERT_TRUE(QDir().mkpath(dataFolder() + QStringLiteral("/config")));
    withConfig.insert(QStringLiteral("XDG_CONFIG_HOME"), dataFolder() + QStringLiteral("/config"));
    environment = withConfig;
    start();

    const QString references = recordingPath(target) + "/summary-context-references";
    struct Choice {
        const char* name;
        std::function<Reply()> send;
        std::function<QJsonValue()> stored;
    };
    const QList<Choice> choices{
        {"summary context", [&] { return json("PUT", references, QJsonObject{{"recordingIDs", QJsonArray{text(other)}}}); },
         [&] { return QJsonValue(get(references).array()); }},
        {"start list", [&] { return json("PUT", "/api/v1/settings/start-list", QJsonObject{{"listID", listID}}); },
         [&] { return get("/api/v1/settings/start-list").object().value("listID"); }},
    };
    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.name);
        const QJsonValue before = choice.stored();
        fill();
        const Reply refused = choice.send();
        EXPECT_EQ(refused.status, 500) << said(refused);
        EXPECT_EQ(refused.error(), "save_failed") << said(refused);
        EXPECT_TRUE(refused.object().value("message").toString().startsWith("Die Änderungen konnten nicht gespeichert werden: ")) << said(refused);
        EXPECT_EQ(choice.stored(), before);
        makeRoom();
        EXPECT_EQ(choice.stored(), before);

        const Reply stored = choice.send();
        EXPECT_EQ(stored.status, 200) << said(stored);
        EXPECT_NE(choice.stored(), before);
    }
    ASSERT_EQ(stop(), 0);
    start();
    EXPECT_EQ(get("/api/v1/settings/start-list").object().value("listID"), QJsonValue(listID));
}

// A body the server cannot stage on the full disk (an upload, a context document) is refused with
// the system's reason in German.
TEST_F(FullDisk, ABodyThatCannotBeStagedIsRefusedWithTheReason) {
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false").status, 202);
    fill();
    const Reply refusedUpload = upload(platform::uuid::make(), "?process=false");
    const Reply refusedDocument = form("POST", recordingPath(id) + "/context-documents",
                                       {FormPart::file("document", "Agenda.txt", QByteArray(256 * 1024, 'a'), "text/plain")});
    for (const Reply* refused : {&refusedUpload, &refusedDocument}) {
        EXPECT_EQ(refused->status, 500) << said(*refused);
        EXPECT_EQ(refused->error(), "upload_staging_failed") << said(*refused);
        EXPECT_EQ(refused->object().value("message").toString(), "Die Anfrage konnte nicht zwischengespeichert werden: " + kNoSpace)
            << said(*refused);
    }
}

// ---- A disk that cannot read part of the store -----------------------------------------------

// The program reads its store through a layer (unreadable_files.cpp) that fails the reads of a
// byte range of the store's file the test sets while it runs, as a disk with damaged sectors does.
class UnreadablePages : public HarnessTest {
protected:
    void SetUp() override {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QBC_UNREADABLE_FILES_SHIM));
        env.insert(QStringLiteral("QBC_UNREADABLE_FILES"), dataFolder() + QStringLiteral("/default.store"));
        env.insert(QStringLiteral("QBC_UNREADABLE_RANGE"), control.file(QStringLiteral("range")));
        environment = env;
        start();
    }

    // The store's pages from `first` on for `count` bytes cannot be read from now on (nothing for
    // 0). Whatever the program holds of the store in memory is let go first: a write of another
    // connection, moved into the file, makes it read the pages again.
    void failReads(qint64 first, qint64 count) {
        storeSQL("UPDATE ZMACBACKENDRECORDING SET ZTITLE = ZTITLE");
        storeSQL("PRAGMA wal_checkpoint(TRUNCATE)");
        QFile range(control.file(QStringLiteral("range")));
        ASSERT_TRUE(range.open(QIODevice::WriteOnly | QIODevice::Truncate));
        range.write(QByteArray::number(first) + ' ' + QByteArray::number(count));
    }
    qint64 storeSize() const { return QFileInfo(dataFolder() + QStringLiteral("/default.store")).size(); }

    TempFolder control;
};

// With a third of the store unreadable, no recording that exists is answered "not found", and
// no edit that was not stored answers success: each says that the library cannot be read (or
// the save failed), in German. Once the disk reads again, everything answered so is as it was.
TEST_F(UnreadablePages, ARecordingThatCannotBeReadIsNeverNotFound) {
    QList<QUuid> ids;
    for (int i = 0; i < 24; ++i) {
        const QUuid id = platform::uuid::make();
        // Long notes spread the recordings over many pages.
        ASSERT_EQ(upload(id, "?process=false", {FormPart::field("title", QStringLiteral("Aufnahme %1").arg(i)),
                                                FormPart::field("notes", QString(3000, QLatin1Char('a' + i % 26)))})
                      .status,
                  202);
        ids << id;
    }
    failReads(0, 0);
    const qint64 size = storeSize();
    ASSERT_GT(size, 24 * 3000);
    failReads(size / 3, size / 3);

    const auto isUnreadable = [](const Reply& r) {
        return r.status == 503 && r.error() == "library_unreadable" &&
               r.object().value("message").toString().startsWith("Die Aufnahmebibliothek kann nicht gelesen werden: ");
    };
    const auto isFailedSave = [](const Reply& r) {
        return r.status == 500 && r.error() == "save_failed" &&
               r.object().value("message").toString().startsWith("Die Änderungen konnten nicht gespeichert werden");
    };
    int unreadable = 0;
    for (const QUuid& id : ids) {
        const Reply reply = get(recordingPath(id));
        EXPECT_TRUE(reply.status == 200 || isUnreadable(reply)) << said(reply);
        if (reply.status != 200) ++unreadable;
        // The other routes that look the recording up say the same.
        for (const char* sub : {"/audio", "/audio-versions"}) {
            const Reply other = get(recordingPath(id) + QLatin1String(sub));
            EXPECT_TRUE(other.status == 200 || isUnreadable(other)) << sub << ": " << said(other);
        }
    }
    EXPECT_GT(unreadable, 0) << "no read failed: the range missed the recordings";

    QSet<QUuid> retitled;
    for (const QUuid& id : ids) {
        const Reply reply = json("PATCH", recordingPath(id), QJsonObject{{"title", "Neu"}});
        EXPECT_TRUE(reply.status == 200 || isUnreadable(reply) || isFailedSave(reply)) << said(reply);
        if (reply.status == 200) retitled.insert(id);
    }
    QJsonArray all;
    for (const QUuid& id : ids) all.append(text(id));
    const Reply tagged = json("POST", "/api/v1/recordings/bulk/tags", QJsonObject{{"recordingIDs", all}, {"tag", "Projekt"}});
    EXPECT_TRUE(isUnreadable(tagged) || isFailedSave(tagged)) << said(tagged);
    EXPECT_LT(tagged.object().value("updated").toInt(), ids.size()) << said(tagged);

    failReads(0, 0);
    for (const QUuid& id : ids) {
        const QJsonObject stored = detail(id);
        EXPECT_EQ(stored.value("title") == "Neu", retitled.contains(id)) << text(id).toStdString();
    }
    // An id that names no recording is still "not found".
    EXPECT_EQ(get(recordingPath(platform::uuid::make())).status, 404);
}

// With the store unreadable past its first page, every query of the library (lists, searches,
// a recording's chat, versions, log and documents) answers that the library cannot be read, in
// German, never an empty or partial list; once the disk reads again they answer as before.
TEST_F(UnreadablePages, AQueryThatCannotReadTheLibraryNeverAnswersAList) {
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false", {FormPart::field("title", "Besprechung"), FormPart::field("notes", QString(3000, 'n'))}).status, 202);
    ASSERT_EQ(json("POST", "/api/v1/lists", QJsonObject{{"name", "Kunden"}}).status, 201);
    const QString path = recordingPath(id);
    const QStringList queries{
        "/api/v1/recordings",
        "/api/v1/recordings?search=Besprechung",
        "/api/v1/recordings?tag=Projekt&sort=title",
        "/api/v1/recordings/status",
        "/api/v1/lists",
        "/api/v1/settings/start-list",
        "/api/v1/location-rules",
        "/api/v1/chat/search?q=Besprechung",
        "/api/v1/storage-usage",
        path + "/chat",
        path + "/versions",
        path + "/processing-log",
        path + "/context-documents",
        path + "/summary-context-references",
        path + "/summary-context-candidates",
    };
    failReads(0, 0);
    const qint64 size = storeSize();
    failReads(4096, size);
    for (const QString& query : queries) {
        const Reply reply = get(query);
        EXPECT_EQ(reply.status, 503) << query.toStdString() << ": " << said(reply);
        EXPECT_EQ(reply.error(), "library_unreadable") << query.toStdString() << ": " << said(reply);
        EXPECT_TRUE(reply.object().value("message").toString().startsWith("Die Aufnahmebibliothek kann nicht gelesen werden: "))
            << query.toStdString() << ": " << said(reply);
    }
    failReads(0, 0);
    for (const QString& query : queries) {
        const Reply reply = get(query);
        EXPECT_EQ(reply.status, 200) << query.toStdString() << ": " << said(reply);
    }
    EXPECT_EQ(get("/api/v1/recordings").array().size(), 1);
}

// A sync whose snapshot cannot be read whole answers that the library cannot be read, never a
// snapshot that lacks recordings (the phone would drop them); the results of the mutations it
// applied go along, so that the phone drops from its queue what was stored. Once the disk reads
// again, the next sync shows it.
TEST_F(UnreadablePages, ASyncWhoseSnapshotCannotBeReadStillReportsItsMutations) {
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(upload(platform::uuid::make(), "?process=false", {FormPart::field("notes", QString(3000, QLatin1Char('a' + i)))}).status, 202);
    }
    failReads(0, 0);
    const qint64 size = storeSize();
    // The last recordings' pages; the notes' table, made with the store, lies before them.
    failReads(size - 4 * 4096, size);
    const QUuid note = platform::uuid::make();
    const QJsonObject upsert{{"text", "Einkaufen"}, {"createdAt", "2025-04-01T08:00:00Z"}, {"updatedAt", "2025-04-01T08:05:00Z"}};
    const QString mutationID = text(platform::uuid::make());
    const QJsonArray mutations{QJsonObject{{"id", mutationID},
                                           {"method", "PUT"},
                                           {"path", QString("/api/v1/notes/" + text(note))},
                                           {"body", QString::fromLatin1(QJsonDocument(upsert).toJson(QJsonDocument::Compact).toBase64())}}};
    const Reply synced = json("POST", "/api/v1/sync", QJsonObject{{"mutations", mutations}});
    EXPECT_EQ(synced.status, 503) << said(synced);
    EXPECT_EQ(synced.error(), "library_unreadable") << said(synced);
    EXPECT_TRUE(synced.object().value("message").toString().startsWith("Die Aufnahmebibliothek kann nicht gelesen werden: ")) << said(synced);
    for (const char* snapshotKey : {"recordings", "notes", "lists", "unreadCount"}) {
        EXPECT_FALSE(synced.object().contains(snapshotKey)) << snapshotKey << ": " << said(synced);
    }
    const QJsonArray results = synced.object().value("mutationResults").toArray();
    ASSERT_EQ(results.size(), 1) << said(synced);
    EXPECT_EQ(platform::uuid::parse(results[0].toObject().value("id").toString()), platform::uuid::parse(mutationID));
    EXPECT_EQ(results[0].toObject().value("status"), 200) << said(synced);

    failReads(0, 0);
    const Reply after = json("POST", "/api/v1/sync", QJsonObject{{"mutations", QJsonArray{}}});
    ASSERT_EQ(after.status, 200) << said(after);
    EXPECT_EQ(after.object().value("recordings").toArray().size(), 24);
    const QJsonArray notes = after.object().value("notes").toArray();
    ASSERT_EQ(notes.size(), 1) << said(after);
    EXPECT_EQ(platform::uuid::parse(notes[0].toObject().value("id").toString()), note);
}

}  // namespace
