// Context documents: upload, list, file and text, deletion; refusals of the upload.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/json_columns.h"
#include "store/library_store.h"

using namespace testing_support;

namespace {

// Checks the context-document endpoints over HTTP against a running program. The fixture uploads
// two unprocessed recordings under one session value, so each test begins with two tracks that
// share their documents and with none stored yet. Tests add documents through the first track and
// look at the result through its list, file and text paths, some also through the second track.
// Tests that change the program's environment or its store stop it first and start it again before
// the next request.
class ContextDocuments : public HarnessTest {
protected:
    // The program has to run before the uploads. A failed ASSERT here makes GoogleTest skip the
    // test body, so no test runs with an empty `base`.
    void SetUp() override {
        start();
        const QString session = text(platform::uuid::make());
        id = platform::uuid::make();
        otherTrack = platform::uuid::make();
        ASSERT_EQ(upload(id, "?process=false", {FormPart::field("sessionID", session)}).status, 202);
        ASSERT_EQ(upload(otherTrack, "?process=false", {FormPart::field("sessionID", session)}).status, 202);
        base = "/api/v1/recordings/" + text(id) + "/context-documents";
    }

    Reply uploadDocument(const QString& recordingPath, const FormPart& part) { return form("POST", recordingPath, {part}); }

    QUuid id;
    QUuid otherTrack;
    // Has no trailing slash: it serves as the list and upload path as it is, and callers append
    // "/" and a document id.
    QString base;
};

}  // namespace

TEST_F(ContextDocuments, UploadReadAndDelete) {
    // The "ü" takes two bytes in UTF-8, so this is 26 characters but 27 bytes, and the `byteSize`
    // check below would notice a count of characters.
    const QByteArray markdown = "# Agenda\n\nBudget für 2025\n";
    // The name carries a folder and an upper-case extension, and no content type is given. The
    // checks that follow expect the folder dropped, the extension in lower case and the generic
    // binary type filled in.
    const Reply created = uploadDocument(base, FormPart::file("document", "notizen/Agenda.MD", markdown, std::nullopt));
    ASSERT_EQ(created.status, 201) << created.body.toStdString();
    const QJsonObject document = created.object();
    EXPECT_EQ(document.value("originalName"), "Agenda.MD");
    EXPECT_EQ(document.value("extension"), "md");
    EXPECT_EQ(document.value("mimeType"), "application/octet-stream");
    EXPECT_EQ(document.value("status"), "processing");
    EXPECT_EQ(document.value("byteSize").toInteger(), markdown.size());
    const QString docID = document.value("id").toString();

    // Listed and readable through either track of the session.
    const QString otherBase = "/api/v1/recordings/" + text(otherTrack) + "/context-documents";
    for (const QString& path : {base, otherBase}) {
        const QJsonArray documents = get(path).array();
        ASSERT_EQ(documents.size(), 1) << path.toStdString();
        EXPECT_EQ(documents[0].toObject().value("id"), docID);
    }
    // The bare document path must answer just like its "/file" form.
    for (const QString& path : QStringList{base + "/" + docID, base + "/" + docID + "/file", otherBase + "/" + docID + "/file"}) {
        const Reply file = get(path);
        EXPECT_EQ(file.status, 200) << path.toStdString();
        EXPECT_EQ(file.body, markdown);
        EXPECT_EQ(file.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(file.header("Content-Disposition"), "attachment");
        // Together with "attachment" this keeps a browser from guessing a type and showing an
        // uploaded file as a page.
        EXPECT_EQ(file.header("X-Content-Type-Options"), "nosniff");
    }
    const QJsonObject content = get(base + "/" + docID + "/content").object();
    EXPECT_EQ(content.value("id"), docID);
    EXPECT_EQ(content.value("extension"), "md");
    // The file's text before the analysis has run, its extracted text after.
    EXPECT_EQ(content.value("extractedText").toString().trimmed(), QString::fromUtf8(markdown).trimmed());
    EXPECT_EQ(get(base + "/" + docID + "/preview").object(), (QJsonObject{{"error", "not_found"}}));

    // Deleting through the other track; a second deletion finds nothing.
    Reply deleted = del(otherBase + "/" + docID);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.object(), (QJsonObject{{"deleted", true}}));
    deleted = del(base + "/" + docID);
    // The body is the same as for the first deletion; the status alone tells the two apart.
    EXPECT_EQ(deleted.status, 404);
    EXPECT_EQ(deleted.object(), (QJsonObject{{"deleted", true}}));
    EXPECT_TRUE(get(base).array().isEmpty());
    EXPECT_EQ(get(base + "/" + docID + "/file").object(), (QJsonObject{{"error", "not_found"}}));
    EXPECT_EQ(get(base + "/" + docID + "/content").object(), (QJsonObject{{"error", "not_found"}}));
}

TEST_F(ContextDocuments, PdfWithoutTextGivesEmptyText) {
    const Reply created = uploadDocument(base, FormPart::file("document", "Bericht.PDF", "%PDF-1.4 kaputt", QStringLiteral("application/pdf")));
    ASSERT_EQ(created.status, 201);
    const QJsonObject document = created.object();
    EXPECT_EQ(document.value("extension"), "pdf");
    EXPECT_EQ(document.value("mimeType"), "application/pdf");
    const QJsonObject content = get(base + "/" + document.value("id").toString() + "/content").object();
    // A missing key would give an undefined value, which does not equal "", so the field must be
    // present and empty.
    EXPECT_EQ(content.value("extractedText"), "");
}

// A quit while a document is still being read after its upload was answered (a page of many
// shapes and no text, drawn as a picture to be recognised) waits for that work and ends cleanly:
// the process's statics, the PDF renderer's lock among them, stay until it is done.
TEST_F(ContextDocuments, AQuitWhileADocumentIsReadEndsCleanly) {
    QByteArray shapes;
    // Each step draws one small square on a grid 590 wide: i = 1000 gives "410 1 0.7 0.7 re f".
    // The last row is 149999 / 590 = 254, so no square repeats and all lie inside the 595 by 842
    // page.
    for (int i = 0; i < 150'000; ++i) shapes += QByteArray::number(i % 590) + ' ' + QByteArray::number((i / 590) % 840) + " 0.7 0.7 re f\n";
    const QByteArray pdf = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                           "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R>>endobj\n4 0 obj<</Length " +
                           QByteArray::number(shapes.size()) + ">>stream\n" + shapes + "endstream\nendobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
    // Qt's warning of a lock destroyed while held ends the program, as the work would next.
    ASSERT_EQ(stop(), 0);
    // A process gets its environment when it is launched, hence the stop before and the start
    // after. The system's variables are kept and one is added.
    environment = QProcessEnvironment::systemEnvironment();
    environment->insert(QStringLiteral("QT_FATAL_WARNINGS"), QStringLiteral("1"));
    start();
    ASSERT_EQ(uploadDocument(base, FormPart::file("document", "Scan.pdf", pdf, QStringLiteral("application/pdf"))).status, 201);
    // Must follow the upload directly: a wait or another request in between could let the reading
    // finish, and the quit would no longer meet it.
    EXPECT_EQ(stop(), 0);
}

TEST_F(ContextDocuments, UploadRefusals) {
    struct Case {
        const char* name;
        QString path;
        QList<FormPart> parts;
        QString error;
    };
    const QString unknown = "/api/v1/recordings/" + text(platform::uuid::make()) + "/context-documents";
    // The first three cases share one message, though the cause is a wrong part name, a plain
    // field or an unknown recording. The size case sends 25 * 1024 * 1024 = 26214400 bytes plus
    // one.
    const Case cases[] = {
        {"part named file", base, {FormPart::file("file", "a.txt", "x")}, QStringLiteral("Aufnahme oder Dokument fehlt.")},
        {"document as a field", base, {FormPart::field("document", "x")}, QStringLiteral("Aufnahme oder Dokument fehlt.")},
        {"unknown recording", unknown, {FormPart::file("document", "a.txt", "x")}, QStringLiteral("Aufnahme oder Dokument fehlt.")},
        {"no extension", base, {FormPart::file("document", "Bericht", "x")}, QStringLiteral("Dieses Dateiformat wird nicht unterstützt.")},
        {"video", base, {FormPart::file("document", "clip.mov", "x")}, QStringLiteral("Dieses Dateiformat wird nicht unterstützt.")},
        {"25 MB and a byte", base, {FormPart::file("document", "gross.txt", QByteArray(26214401, 'a'))},
         QStringLiteral("Ein Kontextdokument darf höchstens 25 MB groß sein.")},
    };
    for (const Case& c : cases) {
        const Reply reply = form("POST", c.path, c.parts);
        // EXPECT rather than ASSERT, so one failing case does not hide those after it; the name
        // tells which it was.
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_EQ(reply.object(), (QJsonObject{{"error", c.error}})) << c.name;
    }
    // The content type names no boundary, so the body cannot be split into parts.
    const Reply noBoundary = send("POST", base, "x", "multipart/form-data");
    EXPECT_EQ(noBoundary.status, 400);
    EXPECT_EQ(noBoundary.error(), QStringLiteral("Der Multipart-Upload hat keinen Boundary-Wert."));
    EXPECT_TRUE(get(base).array().isEmpty());
}

// A document the store cannot record is refused and leaves no entry behind.
TEST_F(ContextDocuments, AFailedSaveIsRefused) {
    // The trigger makes SQLite abort each UPDATE of a row in this table, which makes the save fail
    // while reads still work.
    storeSQL("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Reply refused = uploadDocument(base, FormPart::file("document", "agenda.txt", "Budget"));
    // The trigger is part of the database and stays until dropped, so it goes before the list is
    // read again.
    storeSQL("DROP TRIGGER refuseUpdate");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.object(), (QJsonObject{{"error", QStringLiteral("Das Kontextdokument konnte nicht gespeichert werden.")}}));
    EXPECT_TRUE(get(base).array().isEmpty());
}

// The 100 MB budget counts the documents of the whole session: with a document on the other
// track that leaves five bytes, five bytes pass and six do not.
TEST_F(ContextDocuments, SessionBudget) {
    ASSERT_EQ(stop(), 0);
    withStore([&](store::LibraryStore& store) {
        // Stands 10 bytes below the limit of 104857600 without an upload of that size. The 5-byte
        // file brings the sum to 104857595 and passes; 6 more would make 104857601, one too many.
        const records::ContextDocumentPayload large =
            readyContextDocument(QStringLiteral("gross.pdf"), QStringLiteral("pdf"), QStringLiteral("application/pdf"), 104857600 - 10);
        auto track = store.recording(otherTrack);
        ASSERT_TRUE(track);
        track->setContextDocumentsJSON(store::LibraryStore::encodeJSONText(QList<records::ContextDocumentPayload>{large}).value());
    });
    start();
    ASSERT_EQ(uploadDocument(base, FormPart::file("document", "a.txt", "12345")).status, 201);
    const Reply refused = uploadDocument(base, FormPart::file("document", "b.txt", "123456"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.object(), (QJsonObject{{"error", "Für diese Aufnahme sind maximal 100 MB Kontextdokumente erlaubt."}}));
    // The large document of the other track and a.txt; the refused b.txt is not listed.
    EXPECT_EQ(get(base).array().size(), 2);
}
