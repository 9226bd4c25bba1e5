// Uploads carried out from a complete body file, as the direct channel and the relay hand them
// over to the router: a real store and recordings folder, multipart bodies written to disk.

#include "../library/library_fixture.h"
#include "api/router.h"
#include "backup/session/export.h"
#include "processing/queue.h"

#include "platform/paths.h"
#include "library/audio_versions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using store::RecordingEntity;

using namespace library_testing;

namespace {

const QByteArray kBoundary = QByteArrayLiteral("----quillberg7MA4YWxkTrZu0gW");
// Built from kBoundary, so it has to stay below it: constants in one file are initialised in the
// order of their definition.
const QString kMultipart = QStringLiteral("multipart/form-data; boundary=") + QString::fromLatin1(kBoundary);

struct Part {
    QString name;
    QByteArray value;
    std::optional<QString> filename;  // a file part when present
};

// Writes each part as a delimiter line, its headers, a blank line and the value, then the closing
// delimiter. With boundary B, a part named id with value 7 becomes "--B", the Content-Disposition
// line, an empty line, "7" and finally "--B--", each ended by CRLF. Names and file names are
// inserted without escaping, so they must not contain quotes or line breaks. An empty list gives
// just the closing line.
QByteArray multipartBody(const QList<Part>& parts) {
    QByteArray body;
    for (const Part& p : parts) {
        body += "--" + kBoundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + p.name.toUtf8() + '"';
        // Leaves its last header line open, because the next line adds both the line end and the
        // blank line that separates headers from the value.
        if (p.filename) body += "; filename=\"" + p.filename->toUtf8() + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + p.value + "\r\n";
    }
    body += "--" + kBoundary + "--\r\n";
    return body;
}

// Anything that isn't a JSON object, including broken JSON, becomes an empty object, so the
// comparisons that follow fail instead of crashing.
QJsonObject object(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }

}  // namespace

// Tests hand a finished body file straight to the router and look at the reply, the store and the
// queue. The server is created only because the router needs one; it is never started, and no
// request crosses a socket. The usual path is a list of parts, multipartBody, bodyFile and then
// finish, which waits for the router's result.
class UploadFinishing : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        server = std::make_unique<server::ApiServer>(nullptr, 0);
        router = std::make_unique<api::Router>(*server, store.get());
    }
    void TearDown() override {
        // The router was built on a reference to the server, so it has to go first.
        router.reset();
        server.reset();
    }
    void attachAreas() override {
        // The queue is created before the base class attaches its own areas. The store owns it, so
        // the plain pointer must not be deleted here.
        queue = new processing::Queue(*store);
        LibraryTest::attachAreas();
    }

    // The counter gives every body its own name, body-1, body-2 and so on, so several uploads in
    // one test never overwrite each other's file.
    QString bodyFile(const QByteArray& bytes) {
        const QString file = temp.file(QStringLiteral("body-%1").arg(++files));
        EXPECT_TRUE(platform::files::writeAtomically(file, bytes).ok());
        return file;
    }
    // Writes the body to disk completely before the router sees its path, then runs the upload to
    // its end. A refusal comes back as the error of the Expected, not as a reply with an error
    // status, so tests check ok() before they read the status.
    platform::Expected<api::UploadReply> finish(const QString& method, const QString& path, const QByteArray& body,
                                                             QMap<QString, QString> headers = {{QStringLiteral("Content-Type"), kMultipart}}) {
        return testing_support::run(router->handleUploadedRecording(method, path, headers, bodyFile(body)));
    }
    // The smallest form these tests use to create a recording: id, start time and an audio file.
    // The caller chooses the id and can look the recording up afterwards, or repeat an upload
    // under the same id.
    static QList<Part> recordingForm(const QUuid& id) {
        return {{QStringLiteral("id"), platform::uuid::toText(id).toUtf8(), std::nullopt},
                {QStringLiteral("startedAt"), "2024-05-01T09:30:00Z", std::nullopt},
                {QStringLiteral("audio"), "RIFF\x24\x00\x00\x00WAVEfmt ", QStringLiteral("aufnahme.wav")}};
    }
    QString audioPath(const QUuid& id) const { return QStringLiteral("/api/v1/recordings/") + platform::uuid::toText(id) + QStringLiteral("/audio"); }
    // Metadata and audio for replacing a recording's audio. The start time is passed in as text so
    // that tests can send malformed ones. Without markers the part is left out entirely, which is
    // different from sending an empty one.
    static QList<Part> audioForm(const QString& startedAt, std::optional<QByteArray> markers = std::nullopt) {
        QList<Part> parts{{QStringLiteral("durationSeconds"), "42.5", std::nullopt},
                          {QStringLiteral("startedAt"), startedAt.toUtf8(), std::nullopt},
                          {QStringLiteral("audio"), "edited audio", QStringLiteral("edit.m4a")}};
        if (markers) parts.append({QStringLiteral("markers"), *markers, std::nullopt});
        return parts;
    }
    // Looks only at the queue's list of ids, so it tells whether an upload asked for processing,
    // not whether processing has finished.
    bool queued(const QUuid& id) const { return queue->queued().contains(id); }

    processing::Queue* queue = nullptr;  // a child of the store
    testing_support::TempFolder temp;
    std::unique_ptr<server::ApiServer> server;
    std::unique_ptr<api::Router> router;
    int files = 0;
};

TEST_F(UploadFinishing, ARecordingIsQueuedUnlessTheQueryHoldsProcessFalse) {
    const QUuid queuedID = QUuid::createUuid();
    auto reply = finish(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings"), multipartBody(recordingForm(queuedID)));
    ASSERT_TRUE(reply.ok()) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply->status, 202);
    EXPECT_EQ(object(reply->body), (QJsonObject{{QStringLiteral("id"), platform::uuid::toText(queuedID)}, {QStringLiteral("status"), QStringLiteral("uploaded")}}));
    EXPECT_TRUE(queued(queuedID));

    const QUuid keptID = QUuid::createUuid();
    // This request also spells the header name in mixed case, which must not matter for
    // recognising the upload.
    reply = finish(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings?process=false"), multipartBody(recordingForm(keptID)),
                   {{QStringLiteral("content-TYPE"), kMultipart}});
    ASSERT_TRUE(reply.ok()) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply->status, 202);
    // The recording is stored in both cases; process=false only keeps it out of the queue.
    ASSERT_TRUE(store->recording(keptID).has_value());
    EXPECT_EQ(store->recording(keptID)->status(), QStringLiteral("uploaded"));
    EXPECT_FALSE(queued(keptID));
}

TEST_F(UploadFinishing, ARetriedUploadOfAFinishedRecordingIsNotQueuedAgain) {
    RecordingEntity done = add(QStringLiteral("completed"));
    // Sends the id of a recording that is already completed, as a client does when it never
    // received the first answer. It gets the same 202, but the finished recording is neither
    // queued nor set back to uploaded.
    auto reply = finish(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings"), multipartBody(recordingForm(done.id())));
    ASSERT_TRUE(reply.ok()) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply->status, 202);
    EXPECT_FALSE(queued(done.id()));
    EXPECT_EQ(store->recording(done.id())->status(), QStringLiteral("completed"));

    // The relay's entry behaves alike.
    const QString file = bodyFile(multipartBody(recordingForm(done.id())));
    // This entry takes the bare boundary instead of a Content-Type header, so it gets kBoundary
    // and not kMultipart.
    auto relayed = testing_support::run(router->handleMultipartRecordingUpload(file, QString::fromLatin1(kBoundary)));
    ASSERT_TRUE(relayed.ok()) << relayed.errorMessage().toStdString();
    EXPECT_FALSE(queued(done.id()));
    EXPECT_EQ(store->recording(done.id())->status(), QStringLiteral("completed"));
}

TEST_F(UploadFinishing, ARelayedUploadCreatesAndQueuesTheRecording) {
    const QUuid id = QUuid::createUuid();
    const QString file = bodyFile(multipartBody(recordingForm(id)));
    auto relayed = testing_support::run(router->handleMultipartRecordingUpload(file, QString::fromLatin1(kBoundary)));
    ASSERT_TRUE(relayed.ok()) << relayed.errorMessage().toStdString();
    ASSERT_TRUE(store->recording(id).has_value());
    EXPECT_TRUE(queued(id));
    // A body that is not multipart under that boundary is refused and creates nothing.
    const auto before = store->allRecordings().size();
    const QString other = bodyFile(QByteArrayLiteral("no parts at all"));
    auto refused = testing_support::run(router->handleMultipartRecordingUpload(other, QString::fromLatin1(kBoundary)));
    EXPECT_FALSE(refused.ok());
    // Comparing the count before and after catches a recording created under any id, which a
    // lookup by one id would miss.
    EXPECT_EQ(store->allRecordings().size(), before);
}

TEST_F(UploadFinishing, RequestsThatAreNoUploadOrHaveNoUsableBodyAreRefusedBeforeParsing) {
    RecordingEntity r = add();
    // Counted after add(), so the recording used in the PUT path is already included.
    const auto before = store->allRecordings().size();
    const QString idText = platform::uuid::toText(r.id());
    const QByteArray body = multipartBody(recordingForm(QUuid::createUuid()));
    // Each case breaks one condition: a method that uploads nothing, a content type that doesn't
    // fit, an id that is no UUID, a path with an extra segment, a method in lower case, and an
    // empty body. All of them must end in the same message. The extra segment follows the id of an
    // existing recording, so the refusal is due to the path and not to an unknown id.
    const struct {
        const char* method;
        QString path;
        QByteArray body;
        QString contentType;
    } cases[] = {
        {"GET", QStringLiteral("/api/v1/recordings"), body, kMultipart},
        {"POST", QStringLiteral("/api/v1/recordings"), body, QStringLiteral("application/json")},
        {"POST", QStringLiteral("/api/v1/recordings/not-a-uuid/context-documents"), body, kMultipart},
        {"PUT", QStringLiteral("/api/v1/recordings/") + idText + QStringLiteral("/audio/extra"), body, kMultipart},
        {"post", QStringLiteral("/api/v1/recordings"), body, kMultipart},
        {"POST", QStringLiteral("/api/v1/recordings"), QByteArray(), kMultipart},
    };
    for (const auto& c : cases) {
        auto reply = finish(QString::fromLatin1(c.method), c.path, c.body, {{QStringLiteral("Content-Type"), c.contentType}});
        ASSERT_FALSE(reply.ok()) << c.method << ' ' << c.path.toStdString();
        EXPECT_EQ(reply.errorMessage(), QStringLiteral("Ungültiger oder zu großer Datei-Upload.")) << c.path.toStdString();
    }
    EXPECT_EQ(store->allRecordings().size(), before);
    EXPECT_FALSE(queued(r.id()));
}

TEST_F(UploadFinishing, AudioReplacementNeedsItsMetadataAndQueuesTheRecording) {
    RecordingEntity r = add();
    // In order: a start time with fractions of a second, a start time that is no date, a missing
    // duration, a duration that is no number, and a missing audio part. The first one is a valid
    // time elsewhere but is refused here, so clients have to send whole seconds. All five share
    // one message, which doesn't say what was wrong.
    const struct {
        QList<Part> parts;
    } refused[] = {
        {audioForm(QStringLiteral("2024-05-01T09:30:00.250Z"))},
        {audioForm(QStringLiteral("gestern"))},
        {{{QStringLiteral("startedAt"), "2024-05-01T09:30:00Z", std::nullopt}, {QStringLiteral("audio"), "a", QStringLiteral("a.m4a")}}},
        {{{QStringLiteral("durationSeconds"), "zwei", std::nullopt},
          {QStringLiteral("startedAt"), "2024-05-01T09:30:00Z", std::nullopt},
          {QStringLiteral("audio"), "a", QStringLiteral("a.m4a")}}},
        {{{QStringLiteral("durationSeconds"), "2", std::nullopt}, {QStringLiteral("startedAt"), "2024-05-01T09:30:00Z", std::nullopt}}},
    };
    for (const auto& c : refused) {
        auto reply = finish(QStringLiteral("PUT"), audioPath(r.id()), multipartBody(c.parts));
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.errorMessage(), QStringLiteral("Audiodatei oder Metadaten fehlen."));
    }
    EXPECT_FALSE(queued(r.id()));
    // The recording's original audio counts as one version, so 1 means that nothing was added.
    EXPECT_EQ(library::audioVersions(*store, r.id())->size(), 1);

    // Bad markers are the decoder's error and change nothing either.
    EXPECT_FALSE(finish(QStringLiteral("PUT"), audioPath(r.id()), multipartBody(audioForm(QStringLiteral("2024-05-01T09:30:00Z"), "{\"kein\":1}"))).ok());
    EXPECT_EQ(library::audioVersions(*store, r.id())->size(), 1);

    // Without "markers" the new audio has none.
    auto reply = finish(QStringLiteral("PUT"), audioPath(r.id()), multipartBody(audioForm(QStringLiteral("2024-05-01T09:30:00Z"))));
    ASSERT_TRUE(reply.ok()) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply->status, 202);
    const QJsonObject version = object(reply->body);
    // The same 42.5 that audioForm sent as text, now a JSON number.
    EXPECT_EQ(version.value(QStringLiteral("durationSeconds")).toDouble(), 42.5);
    EXPECT_TRUE(version.value(QStringLiteral("isActive")).toBool()) << reply->body.toStdString();
    // Read through the recording's current file name, which shows that the recording itself now
    // points to the new audio and not just that a version was listed.
    EXPECT_EQ(readFile(store->recording(r.id())->audioFilename()), "edited audio");
    EXPECT_TRUE(queued(r.id()));
    // The in-memory part went through a temporary file that is gone again.
    EXPECT_TRUE(QDir(platform::paths::privateTempFolder()).entryList({QStringLiteral("edited-audio-*")}, QDir::Files).isEmpty());
}

TEST_F(UploadFinishing, AudioOfAnUnknownRecordingIsTheStoresRefusal) {
    // The form is complete and the path well formed, so the request passes the router's own checks
    // and fails only when the recording is looked up. That is why the message differs from the one
    // for missing metadata.
    auto reply = finish(QStringLiteral("PUT"), audioPath(QUuid::createUuid()), multipartBody(audioForm(QStringLiteral("2024-05-01T09:30:00Z"))));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.errorMessage(), QStringLiteral("Die Aufnahme oder Audiodatei wurde nicht gefunden."));
}

TEST_F(UploadFinishing, ContextDocumentsAreStoredOrRefusedWithoutTheirPart) {
    RecordingEntity r = add();
    // The query at the end must not keep the path from being recognised as a document upload.
    const QString path = QStringLiteral("/api/v1/recordings/") + platform::uuid::toText(r.id()) + QStringLiteral("/context-documents?x=1");
    auto reply = finish(QStringLiteral("POST"), path,
                        multipartBody({{QStringLiteral("document"), "Agenda: Budget", QStringLiteral("agenda.txt")}}));
    ASSERT_TRUE(reply.ok()) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply->status, 201);
    // The original name comes from the file name of the part, not from its field name, document.
    EXPECT_EQ(object(reply->body).value(QStringLiteral("originalName")).toString(), QStringLiteral("agenda.txt")) << reply->body.toStdString();
    EXPECT_EQ(store->contextDocuments(r.id()).size(), 1);

    // A file is present here, but under another field name. The name of the part decides, so this
    // is refused and the number of documents stays at 1.
    reply = finish(QStringLiteral("POST"), path, multipartBody({{QStringLiteral("anderes"), "x", QStringLiteral("x.txt")}}));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.errorMessage(), QStringLiteral("Aufnahme oder Dokument fehlt."));
    EXPECT_EQ(store->contextDocuments(r.id()).size(), 1);
}

TEST_F(UploadFinishing, AFinishedSessionArchiveUploadImportsItsRecordings) {
    RecordingEntity r = add(QStringLiteral("completed"), QUuid::createUuid(), QByteArrayLiteral("archived audio"));
    // A real export serves as input, so the test covers the way from export to import and needs no
    // archive stored beside it.
    const auto exported = testing_support::run(backup::session::exportSessionArchive(*store, r.id()));
    ASSERT_TRUE(exported.ok()) << exported.errorMessage().toStdString();
    const QMap<QString, QString> zip{{QStringLiteral("Content-Type"), QStringLiteral("application/zip")}};

    // The archive is read and written to a new body file here, before the next line deletes the
    // folder it was exported to. The two lines can't be swapped.
    auto reply = finish(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/import"), *platform::files::readAll(*exported), zip);
    platform::files::removeTree(QFileInfo(*exported).absolutePath());
    ASSERT_TRUE(reply.ok()) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply->status, 201);
    const QJsonObject result = object(reply->body);
    const QJsonArray ids = result.value(QStringLiteral("recordingIDs")).toArray();
    // Fatal, because the next line takes the first id and parses it without a further check.
    ASSERT_EQ(ids.size(), 1);
    const auto copy = store->recording(*platform::uuid::parse(ids[0].toString()));
    ASSERT_TRUE(copy.has_value());
    // The original is still in the store, so the import has to create a copy under a new id
    // instead of overwriting it.
    EXPECT_NE(copy->id(), r.id());
    EXPECT_EQ(platform::uuid::toText(*copy->sessionID()), result.value(QStringLiteral("sessionID")).toString());
    EXPECT_EQ(readFile(copy->audioFilename()), "archived audio");

    // A body that is no archive is the stager's refusal and imports nothing.
    const auto before = store->allRecordings().size();
    // Begins like a ZIP file but ends after four bytes. The content type and path are right, so
    // the upload is accepted as an import and fails only when the archive is opened.
    reply = finish(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/import"), QByteArrayLiteral("PK\x03\x04"), zip);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.errorMessage(), QStringLiteral("Das ZIP-Archiv ist ungültig oder leer."));
    EXPECT_EQ(store->allRecordings().size(), before);
    EXPECT_TRUE(QDir(platform::paths::privateTempFolder()).entryList({QStringLiteral("rec-import-*")}, QDir::Dirs).isEmpty());
}

// Needs no fixture, since these functions judge only the method, path and headers and touch
// neither store nor server.
TEST(UploadTargets, TheFourUploads) {
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // This value is in mixed case and the key of the next map in lower case, so both the header
    // name and the media type have to be compared without regard to case.
    const QMap<QString, QString> multipart{{"Content-Type", "Multipart/Form-Data; boundary=x"}};
    const QMap<QString, QString> zip{{"content-type", "application/zip"}};
    struct Case {
        QString method, path;
        QMap<QString, QString> headers;
        bool upload;
    };
    // Method, path and content type must all fit together. New recordings, context documents and
    // audio need multipart, the import needs a ZIP, and audio is replaced with PUT while the other
    // three use POST. A UUID is accepted in lower case, but a method such as put is not.
    const Case cases[] = {
        {"POST", "/api/v1/recordings", multipart, true},
        {"POST", "/api/v1/recordings?process=false", multipart, true},  // the query is cut off here
        {"POST", "/api/v1/recordings", zip, false},
        {"POST", "/api/v1/recordings/import", zip, true},
        {"POST", "/api/v1/recordings/import?x", zip, true},
        {"POST", "/api/v1/recordings/import", multipart, false},
        {"POST", "/api/v1/recordings/" + id + "/context-documents", multipart, true},
        {"POST", "/api/v1/recordings/not-a-uuid/context-documents", multipart, false},
        {"PUT", "/api/v1/recordings/" + id.toLower() + "/audio", multipart, true},
        {"POST", "/api/v1/recordings/" + id + "/audio", multipart, false},
        {"put", "/api/v1/recordings/" + id + "/audio", multipart, false},
        {"PUT", "/api/v1/recordings/" + id + "/audio", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api::isUploadTarget(c.method, c.path, c.headers), c.upload) << c.method.toStdString() << ' ' << c.path.toStdString();
    }
    // The id functions remove the query themselves, so callers can pass the request target
    // unchanged.
    EXPECT_EQ(api::audioRecordingID("/api/v1/recordings/" + id + "/audio?x=1"), *platform::uuid::parse(id));
    // A path outside the expected API version yields no id, so callers have to test the result
    // before using it.
    EXPECT_FALSE(api::audioRecordingID("/api/v2/recordings/" + id + "/audio"));
    // Extra slashes at the start and the end are ignored and the id is still found.
    EXPECT_EQ(api::contextDocumentsRecordingID("//api/v1/recordings/" + id + "/context-documents/"), *platform::uuid::parse(id));
}
