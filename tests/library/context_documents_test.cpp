/*
 * Checks the documents attached to a recording: accepting and storing an upload, its analysis, the
 * size limits, serving, deleting and failures. addContextDocument copies the file into the
 * recording's context folder, records an entry with status processing and returns; the analysis
 * then turns that entry to ready or failed. Because this goes on after the call, a test has to
 * wait with analysed before it looks at the outcome. Entries belong to one recording, but limits
 * and lookups span the recordings of a session.
 */
#include "library_fixture.h"

#include "records/multipart_file.h"
#include "library/context_documents.h"

#include <QElapsedTimer>
#include <QThread>

using store::RecordingEntity;

using records::ContextDocumentPayload;
using records::MultipartFile;

using namespace library_testing;
using testing_support::pumpUntil;

namespace {

MultipartFile inMemory(const QString& name, const QByteArray& data, std::optional<QString> type = QStringLiteral("text/plain")) {
    MultipartFile f;
    f.filename = name;
    f.contentType = std::move(type);
    f.data = data;
    return f;
}

// A staged part of `size` bytes, as large uploads arrive.
MultipartFile staged(const QString& folder, const QString& name, qint64 size) {
    // The size is the only part of the name that varies, so two parts of equal size in one folder
    // would share a file.
    const QString file = folder + QStringLiteral("/part-") + QString::number(size);
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // Sets the length without writing the content from the test. The part carries just the path,
    // so the library has to take size and data from the file.
    EXPECT_TRUE(f.resize(size));
    f.close();
    MultipartFile part;
    part.filename = name;
    part.filePath = file;
    return part;
}

}  // namespace

class ContextDocuments : public library_testing::LibraryTest {
protected:
    // The result has two layers: an error means the upload was refused, and success with an empty
    // value means the recording was not found. In both cases an empty payload comes back.
    ContextDocumentPayload attach(const QUuid& id, const MultipartFile& file) {
        auto added = library::addContextDocument(*store, id, file);
        EXPECT_TRUE(added.ok()) << added.errorMessage().toStdString();
        return added && *added ? **added : ContextDocumentPayload{};
    }
    // Looks through the documents of the whole session, as contextDocuments returns them, and
    // answers "(none)" for an id that is not there.
    QString statusOf(const QUuid& recordingID, const QUuid& documentID) {
        for (const auto& d : store->contextDocuments(recordingID)) {
            if (d.id == documentID) return d.status;
        }
        return QStringLiteral("(none)");
    }
    // Waits up to 20 s for the analysis. It is true as soon as the status is anything but
    // processing, so "failed" and "(none)" count as well and the caller has to check the outcome.
    bool analysed(const QUuid& recordingID, const QUuid& documentID) {
        return pumpUntil([&] { return statusOf(recordingID, documentID) != QLatin1String("processing"); }, 20'000);
    }
    // Records of documents of these sizes (their analysis is over; they have no files).
    void withDocuments(RecordingEntity& r, const QList<qint64>& sizes) {
        // Starts from the stored entries so that documents attached earlier keep counting; writing
        // just the new ones would drop them from the column.
        QList<ContextDocumentPayload> docs = library::storedContextDocuments(*store, r.id());
        for (qint64 size : sizes) {
            ContextDocumentPayload d;
            d.id = QUuid::createUuid();
            d.originalName = QStringLiteral("alt.pdf");
            d.extensionName = QStringLiteral("pdf");
            d.mimeType = QStringLiteral("application/pdf");
            d.byteSize = size;
            d.status = QStringLiteral("ready");
            d.createdAt = at(0);
            docs << d;
        }
        r.setContextDocumentsJSON(*store::LibraryStore::encodeContextDocumentsJSON(docs));
        save();
    }
    testing_support::TempFolder temp;
};

TEST_F(ContextDocuments, AnAttachedDocumentIsStoredAndAnalysed) {
    RecordingEntity r = add();
    // The folders before the name are dropped and the extension is lowercased. The 22 bytes
    // include the outer spaces and the last line end, which the extracted text below no longer
    // has, while its inner blank line stays.
    const ContextDocumentPayload doc = attach(r.id(), inMemory(QStringLiteral("C:/Users/x/Bericht.MD"), "  # Bericht\n\nInhalt  \n"));
    EXPECT_EQ(doc.status, QStringLiteral("processing"));
    EXPECT_EQ(doc.originalName, QStringLiteral("Bericht.MD"));
    EXPECT_EQ(doc.extensionName, QStringLiteral("md"));
    EXPECT_EQ(doc.mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(doc.byteSize, 22);
    EXPECT_EQ(doc.contentHash.size(), 64);
    const QString file = platform::uuid::toText(r.id()) + QStringLiteral("-context/") + platform::uuid::toText(doc.id) + QStringLiteral("-Bericht.MD");
    EXPECT_TRUE(exists(file));
    EXPECT_EQ(library::contextDocumentFile(*store, r.id(), doc.id), path(file));

    ASSERT_TRUE(analysed(r.id(), doc.id));
    reopen();
    const auto stored = library::storedContextDocuments(*store, r.id());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().status, QStringLiteral("ready"));
    EXPECT_EQ(stored.first().extractedText, QStringLiteral("# Bericht\n\nInhalt"));
    EXPECT_EQ(stored.first().errorMessage, std::nullopt);
    // An unknown recording is no error: the call succeeds with an empty value.
    EXPECT_FALSE(library::addContextDocument(*store, QUuid::createUuid(), inMemory(QStringLiteral("a.txt"), "x"))->has_value());
}

TEST_F(ContextDocuments, TypeAndSizeLimits) {
    RecordingEntity r = add();
    const QString unsupported = QStringLiteral("Dieses Dateiformat wird nicht unterstützt.");
    // Two unsupported extensions, then names that give none: no dot, nothing before the dot,
    // nothing after it.
    for (const char* name : {"Tabelle.xlsx", "Alt.doc", "ohne", ".pdf", "name."}) {
        auto refused = library::addContextDocument(*store, r.id(), inMemory(QString::fromLatin1(name), "x"));
        EXPECT_EQ(refused.errorMessage(), unsupported) << name;
        EXPECT_EQ(refused.error().code, QStringLiteral("invalidUpload"));
    }
    // A name cut at 240 characters loses an extension that lay beyond the cut.
    EXPECT_EQ(
        library::addContextDocument(*store, r.id(), inMemory(QString(238, QLatin1Char('a')) + QStringLiteral(".pdf"), "x")).errorMessage(),
        unsupported);

    // 25 * 1024 * 1024 bytes. This size itself is accepted and one byte more is refused.
    const qint64 single = 26'214'400;
    EXPECT_EQ(library::addContextDocument(*store, r.id(), staged(temp.path(), QStringLiteral("gross.jpg"), single + 1)).errorMessage(),
              QStringLiteral("Ein Kontextdokument darf höchstens 25 MB groß sein."));
    const auto largest = attach(r.id(), staged(temp.path(), QStringLiteral("gerade.jpg"), single));
    EXPECT_EQ(largest.byteSize, single);
    // With the documents already there the session reaches exactly 100 MiB: accepted, then no more.
    withDocuments(r, {single, single, single - 1});
    attach(r.id(), inMemory(QStringLiteral("eins.txt"), "1"));
    EXPECT_EQ(library::addContextDocument(*store, r.id(), inMemory(QStringLiteral("zwei.txt"), "2")).errorMessage(),
              QStringLiteral("Für diese Aufnahme sind maximal 100 MB Kontextdokumente erlaubt."));
    // Nothing of the refusals was written.
    EXPECT_EQ(QDir(library::contextFolderPath(r.id())).entryList(QDir::Files).size(), 2);
}

TEST_F(ContextDocuments, TheSessionLimitCountsTheDocumentsOfEveryTrack) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity first = add(QStringLiteral("completed"), session);
    RecordingEntity second = add(QStringLiteral("completed"), session);
    const qint64 big = 26'214'400;
    // Together the two tracks hold 4 * 26,214,400 - 2 bytes, so genau.txt with its 2 bytes reaches
    // the limit and a single byte on the other track is refused.
    withDocuments(first, {big, big, big});
    withDocuments(second, {big - 2});
    EXPECT_EQ(store->contextDocuments(second.id()).size(), 4);
    attach(first.id(), inMemory(QStringLiteral("genau.txt"), "12"));  // exactly 100 MiB now
    EXPECT_FALSE(library::addContextDocument(*store, second.id(), inMemory(QStringLiteral("mehr.txt"), "1")).ok());
    // A document of one track is found, served and deleted through the other.
    const auto located = library::locateContextDocument(*store, second.id(), library::storedContextDocuments(*store, first.id()).last().id);
    ASSERT_TRUE(located.has_value());
    // located->first is the recording that owns the entry, not the one asked through; a deletion
    // has to change the owner's column.
    EXPECT_EQ(located->first.id(), first.id());
    EXPECT_TRUE(library::contextDocumentFile(*store, second.id(), located->second.id).has_value());
    EXPECT_TRUE(library::deleteContextDocument(*store, second.id(), located->second.id));
    EXPECT_EQ(library::storedContextDocuments(*store, first.id()).size(), 3);
}

TEST_F(ContextDocuments, TheSameFileTwiceGivesTwoDocuments) {
    RecordingEntity r = add();
    const auto a = attach(r.id(), inMemory(QStringLiteral("notiz.txt"), "Hallo"));
    const auto b = attach(r.id(), inMemory(QStringLiteral("notiz.txt"), "Welt"));
    const auto c = attach(r.id(), inMemory(QStringLiteral("notiz.txt"), "Hallo"));
    EXPECT_EQ(a.contentHash, c.contentHash);
    EXPECT_NE(a.id, c.id);
    // Attached in quick succession, each analysis writes its own entry only.
    ASSERT_TRUE(analysed(r.id(), a.id) && analysed(r.id(), b.id) && analysed(r.id(), c.id));
    QStringList texts;
    // Entries stay in the order they were attached. An analysis that wrote back the list as it was
    // when it began would lose its neighbours' texts.
    for (const auto& d : store->contextDocuments(r.id())) texts << d.extractedText.value_or(QString());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Hallo"), QStringLiteral("Welt"), QStringLiteral("Hallo")}));
    // The document's id in the file name keeps three files apart that share one original name.
    EXPECT_EQ(QDir(library::contextFolderPath(r.id())).entryList(QDir::Files).size(), 3);
}

TEST_F(ContextDocuments, DeletingAndServing) {
    RecordingEntity r = add();
    const auto doc = attach(r.id(), inMemory(QStringLiteral("a.txt"), "x"));
    ASSERT_TRUE(analysed(r.id(), doc.id));
    // The expected name is gone but another file with the document's id serves.
    const QString folderPath = library::contextFolderPath(r.id());
    const QString expected = folderPath + QLatin1Char('/') + platform::uuid::toText(doc.id) + QStringLiteral("-a.txt");
    const QString renamed = folderPath + QLatin1Char('/') + platform::uuid::toText(doc.id) + QStringLiteral("-umbenannt.txt");
    ASSERT_TRUE(QFile::rename(expected, renamed));
    // The lookup falls back to the id at the start of the name, and deleting has to remove the
    // file found this way.
    EXPECT_EQ(library::contextDocumentFile(*store, r.id(), doc.id), renamed);
    EXPECT_FALSE(library::deleteContextDocument(*store, r.id(), QUuid::createUuid()));
    EXPECT_TRUE(library::deleteContextDocument(*store, r.id(), doc.id));
    EXPECT_FALSE(QFileInfo::exists(renamed));
    EXPECT_TRUE(library::storedContextDocuments(*store, r.id()).isEmpty());
    // A document whose file already disappeared is still removed.
    const auto lost = attach(r.id(), inMemory(QStringLiteral("b.txt"), "y"));
    ASSERT_TRUE(analysed(r.id(), lost.id));
    ASSERT_TRUE(QFile::remove(folderPath + QLatin1Char('/') + platform::uuid::toText(lost.id) + QStringLiteral("-b.txt")));
    // Without any file the lookup gives nothing, yet deleting succeeds, or the entry could never
    // be removed.
    EXPECT_FALSE(library::contextDocumentFile(*store, r.id(), lost.id).has_value());
    EXPECT_TRUE(library::deleteContextDocument(*store, r.id(), lost.id));
    EXPECT_TRUE(stored(r.id()).contextDocumentsJSON() == QStringLiteral("[]"));
}

TEST_F(ContextDocuments, ADocumentDeletedDuringItsAnalysisStaysDeleted) {
    RecordingEntity r = add();
    const auto doc = attach(r.id(), inMemory(QStringLiteral("a.txt"), "x"));
    // Deleted at once, without waiting for the analysis, whose late result must not bring the
    // entry back.
    EXPECT_TRUE(library::deleteContextDocument(*store, r.id(), doc.id));
    // Let the analysis run to its end.
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(library::storedContextDocuments(*store, r.id()).isEmpty());
    EXPECT_TRUE(stored(r.id()).contextDocumentsJSON() == QStringLiteral("[]"));
}

TEST_F(ContextDocuments, ADocumentWithoutItsFileEndsFailedAndAnalysesResumeAtStart) {
    RecordingEntity r = add();
    // Both entries are left at processing, as if the program had ended during their analysis; only
    // the second one gets its file.
    ContextDocumentPayload pending;
    pending.id = QUuid::createUuid();
    pending.originalName = QStringLiteral("verloren.txt");
    pending.extensionName = QStringLiteral("txt");
    pending.mimeType = QStringLiteral("text/plain");
    pending.status = QStringLiteral("processing");
    pending.createdAt = at(0);
    ContextDocumentPayload waiting = pending;
    waiting.id = QUuid::createUuid();
    waiting.originalName = QStringLiteral("da.txt");
    // The name has to be the id, a hyphen and the original name, the form in which attached
    // documents are stored.
    writeFile(platform::uuid::toText(r.id()) + QStringLiteral("-context/") + platform::uuid::toText(waiting.id) + QStringLiteral("-da.txt"),
              "Noch da");
    r.setContextDocumentsJSON(*store::LibraryStore::encodeContextDocumentsJSON({pending, waiting}));
    save();
    reopen();  // the start-up task resumes both analyses
    ASSERT_TRUE(analysed(r.id(), pending.id) && analysed(r.id(), waiting.id));
    const auto docs = library::storedContextDocuments(*store, r.id());
    EXPECT_EQ(docs.at(0).status, QStringLiteral("failed"));
    EXPECT_EQ(docs.at(0).errorMessage, QStringLiteral("Die Datei des Kontextdokuments fehlt."));
    EXPECT_EQ(docs.at(1).status, QStringLiteral("ready"));
    EXPECT_EQ(docs.at(1).extractedText, QStringLiteral("Noch da"));
}

TEST_F(ContextDocuments, AnExtractionErrorIsStoredAsFailed) {
    RecordingEntity r = add();
    // The extension is accepted when attaching. That the content is no docx shows only in the
    // analysis, so the error ends up in the entry and not in the call's result.
    const auto doc = attach(r.id(), inMemory(QStringLiteral("kaputt.docx"), "not a zip"));
    ASSERT_TRUE(analysed(r.id(), doc.id));
    const auto stored = library::storedContextDocuments(*store, r.id()).first();
    EXPECT_EQ(stored.status, QStringLiteral("failed"));
    EXPECT_FALSE(stored.errorMessage.value_or(QString()).isEmpty());
    EXPECT_EQ(stored.extractedText, std::nullopt);
}

TEST_F(ContextDocuments, TheNameOnDiskFitsAndStaysInsideTheFolder) {
    RecordingEntity r = add();
    QString wide;
    // On disk the id, a hyphen and ".pdf" take 41 bytes, leaving 214 of 255 for the rest, so these
    // 400 have to be cut. The original name, at 204 characters, is kept whole.
    for (int i = 0; i < 200; ++i) wide += QStringLiteral("\u00e4");  // 400 bytes of UTF-8
    const struct {
        QString uploaded;
        QString originalName;
    } cases[] = {
        {wide + QStringLiteral(".pdf"), wide + QStringLiteral(".pdf")},
        {QStringLiteral("..\\..\\boese.txt"), QStringLiteral("..\\..\\boese.txt")},
        {QStringLiteral("../../../etc/boese.txt"), QStringLiteral("boese.txt")},
    };
    // Backslashes stay in the original name, while slashes cut it to the last part. Either way the
    // file must lie directly in the context folder, and shortening must spare the extension.
    for (const auto& c : cases) {
        const auto doc = attach(r.id(), inMemory(c.uploaded, "x"));
        EXPECT_EQ(doc.originalName, c.originalName);
        const auto file = library::contextDocumentFile(*store, r.id(), doc.id);
        ASSERT_TRUE(file.has_value()) << c.uploaded.toStdString();
        EXPECT_EQ(QFileInfo(*file).absolutePath(), library::contextFolderPath(r.id()));
        const QString name = QFileInfo(*file).fileName();
        EXPECT_LE(name.toUtf8().size(), 255);
        EXPECT_TRUE(name.startsWith(platform::uuid::toText(doc.id) + QLatin1Char('-')));
        EXPECT_EQ(name.section(QLatin1Char('.'), -1), doc.originalName.section(QLatin1Char('.'), -1));
    }
}

TEST_F(ContextDocuments, AFailedSaveRemovesTheCopiedFile) {
    RecordingEntity r = add();
    const QStringList before = folderContents();
    refuseRecordingWrites();
    auto refused = library::addContextDocument(*store, r.id(), inMemory(QStringLiteral("a.txt"), "x"));
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Das Kontextdokument konnte nicht gespeichert werden."));
    QStringList after = folderContents();
    // The folder created for the document is allowed to stay, so its name is left out of the
    // comparison.
    after.removeAll(platform::uuid::toText(r.id()) + QStringLiteral("-context"));
    EXPECT_EQ(after, before);
    allowRecordingWrites();
}
