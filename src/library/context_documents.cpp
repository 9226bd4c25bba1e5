// Context documents: files attached to a recording whose text informs its summary and chat. Each
// lives in the recording's "<ID>-context" folder, its record in the recording's
// `contextDocumentsJSON`; its text is extracted in the background.

#include "library/context_documents.h"

#include <unistd.h>

#include "library/recordings_folder.h"
#include "platform/errors.h"

#include "store/json_columns.h"
#include "store/library_store.h"

#include "platform/dates.h"
#include "platform/documents/document_text.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "records/action_items.h"
#include "records/multipart_file.h"

#include <QPointer>
#include <algorithm>

using store::LibraryStore;

using records::ContextDocumentPayload;

using Rec = store::RecordingEntity;

namespace {

// Stores the documents attached to recordings, reads their text in the background, and finds and
// deletes them. Adding puts the file in place, then saves its record, then starts the analysis,
// which writes the text or an error back into that record. Deleting goes the other way round:
// first the record, then the file. The shared state is the JSON list in the recording's column,
// which each change decodes, edits and encodes as a whole. Lookups cover the whole session, so the
// folder comes from the recording that holds the document, which may not be the one asked for.
constexpr qint64 kDocumentLimit = 26'214'400;  // 25 MiB
constexpr qint64 kSessionLimit = 104'857'600;  // 100 MiB
// Counted in graphemes, not bytes.
constexpr qsizetype kNameLimit = 240;

// The comparison is exact and case-sensitive, so the extension must come in lower case and without
// its dot.
bool isAllowedExtension(const QString& extension) {
    static const QStringList allowed{QStringLiteral("pdf"), QStringLiteral("pptx"), QStringLiteral("docx"), QStringLiteral("txt"),
                                     QStringLiteral("md"),  QStringLiteral("markdown"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("png"), QStringLiteral("webp")};
    return allowed.contains(extension);
}

// The last component of a path ("a/b/" gives "b", "/" stays "/").
QString lastPathComponent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // For "docs/a.pdf" the slash is at index 4, so the text from index 5 on, "a.pdf", is returned.
    // A name without a slash comes back whole.
    return slash < 0 || p.size() == 1 ? p : p.mid(slash + 1);
}

// A column that does not decode reads as an empty list here. Analysis and deletion decode the
// column themselves, so that they can tell this case apart and leave the column alone.
QList<ContextDocumentPayload> documentsOf(const Rec& r) {
    return store::json::decodeColumn<QList<ContextDocumentPayload>>(r.contextDocumentsJSON()).value_or(QList<ContextDocumentPayload>{});
}

// Runs one analysis while the store exists.
QCoro::Task<void> runAnalysis(QPointer<LibraryStore> store, QUuid recordingID, ContextDocumentPayload document) {
    // The callers drop the returned task and move on, so the arguments are held by value: a
    // reference into a caller's list would dangle after the first suspension.
    if (!store) co_return;
    co_await library::analyzeContextDocument(*store, recordingID, document);
}

}  // namespace

namespace library {

QString contextFolderPath(const QUuid& recordingID) {
    return store::recordingsDirectory() + QLatin1Char('/') + library::contextFolderName(recordingID);
}

// Lists the documents of this one recording only, unlike locateContextDocument, which also
// searches the other recordings of the session.
QList<ContextDocumentPayload> storedContextDocuments(LibraryStore& store, const QUuid& recordingID) {
    auto r = store.recording(recordingID);
    if (!r) return {};
    return documentsOf(*r);
}

std::optional<std::pair<store::RecordingEntity, ContextDocumentPayload>> locateContextDocument(LibraryStore& store, const QUuid& recordingID,
                                                                                        const QUuid& documentID) {
    // The document may hang on another track of the session, so the recording that holds it is
    // returned along with it; callers need that recording's ID to find the folder.
    for (const Rec& r : store.sessionRecordings(recordingID)) {
        for (const auto& doc : documentsOf(r)) {
            if (doc.id == documentID) return std::pair{r, doc};
        }
    }
    return std::nullopt;
}

std::optional<QString> contextDocumentFile(LibraryStore& store, const QUuid& recordingID, const QUuid& documentID) {
    auto located = locateContextDocument(store, recordingID, documentID);
    if (!located) return std::nullopt;
    const QString folder = contextFolderPath(located->first.id());
    // Only a regular file is served; a link in the folder leads nowhere.
    const QString expected = folder + QLatin1Char('/') + library::documentFileName(documentID, located->second.originalName);
    if (platform::files::isRegularFileNoFollow(expected)) return expected;
    // When no regular file has the expected name, one whose name starts with the document's ID is
    // accepted, under the same rule against links.
    auto found = library::documentPrefixMatch(folder, documentID);
    if (found && platform::files::isRegularFileNoFollow(*found)) return found;
    return std::nullopt;
}

platform::Expected<PreparedContextDocument> prepareContextDocument(const records::MultipartFile& file, const QString& beside, bool mayMove) {
    PreparedContextDocument prepared;
    prepared.size = file.fileSize();
    // A failed digest does not end the preparation. The error stays in the struct and is returned
    // by addContextDocument when it takes the digest.
    prepared.sha256 = file.sha256();
    auto staged = file.stageBeside(beside, mayMove);
    if (!staged) return staged.error();
    ::close(std::exchange(staged->fd, -1));
    // The exchange set the descriptor to -1 as it was closed, so this copy holds only the file's
    // name and nobody closes the descriptor a second time.
    prepared.staged = *staged;
    return prepared;
}

platform::Expected<std::optional<ContextDocumentPayload>> addContextDocument(LibraryStore& store, const QUuid& recordingID,
                                                                             const records::MultipartFile& file,
                                                                             PreparedContextDocument* prepared) {
    auto r = store.recording(recordingID);
    if (!r) return std::optional<ContextDocumentPayload>{};
    // Only the last component of the uploaded name is kept. The extension is then read from the
    // shortened name, the one that is stored, so that the check and the file name agree.
    const QString name = platform::text::graphemePrefix(lastPathComponent(file.filename), kNameLimit);
    const QString extension = records::documents::extensionOf(name);
    if (!isAllowedExtension(extension)) return platform::invalidUpload(QStringLiteral("Dieses Dateiformat wird nicht unterstützt."));
    const qint64 size = prepared ? prepared->size : file.fileSize();
    if (size > kDocumentLimit) return platform::invalidUpload(QStringLiteral("Ein Kontextdokument darf höchstens 25 MB groß sein."));
    // The sum starts with the new file. Four stored documents of 26,214,400 bytes make exactly
    // 104,857,600, so a fifth of even one byte is refused.
    qint64 total = size;
    for (const auto& doc : store.contextDocuments(recordingID)) total += doc.byteSize;
    if (total > kSessionLimit) return platform::invalidUpload(QStringLiteral("Für diese Aufnahme sind maximal 100 MB Kontextdokumente erlaubt."));
    auto hash = prepared ? prepared->sha256 : file.sha256();
    if (!hash) return hash.error();

    ContextDocumentPayload doc;
    // Each call makes a new ID, so adding the same file twice gives two documents with equal
    // digests.
    doc.id = platform::uuid::make();
    doc.originalName = name;
    doc.extensionName = extension;
    // The type is the one the upload declared; it plays no part in deciding whether the file is
    // accepted.
    doc.mimeType = file.contentType.value_or(QStringLiteral("application/octet-stream"));
    doc.byteSize = size;
    doc.contentHash = *hash;
    // The state that resumeDocumentAnalyses looks for, so an analysis cut off by the end of the
    // program is started again.
    doc.status = QStringLiteral("processing");
    doc.createdAt = platform::dates::now();

    const QString folder = contextFolderPath(r->id());
    if (auto made = platform::files::makeFolder(folder, 0700); !made) return made.error();
    // The file name contains text from the upload, so the join may refuse it; nothing has been
    // written into the folder by then.
    const auto target = platform::files::safeJoin(folder, library::documentFileName(doc.id, doc.originalName));
    if (!target) return platform::invalidUpload(QStringLiteral("Dieses Dateiformat wird nicht unterstützt."));
    if (prepared) {
        if (auto placed = platform::files::commitStaged(prepared->staged, *target, false); !placed) return placed.error();
    } else if (auto copied = file.copy(*target); !copied) {
        return copied.error();
    }

    QList<ContextDocumentPayload> list = documentsOf(*r);
    list << doc;
    // The record is written only once the file is in place, so a saved record does not point to a
    // file that was never stored.
    const platform::Status written =
        LibraryStore::writeJSONColumn(*r, &Rec::setContextDocumentsJSON, LibraryStore::encodeContextDocumentsJSON(list));
    if (!written || !store.save()) {
        // The record did not reach the store, so the file would belong to no document.
        platform::files::removeFile(*target);
        return platform::commandFailed(QStringLiteral("Das Kontextdokument konnte nicht gespeichert werden."));
    }
    // This must follow the save, because the analysis begins by looking the document up in the
    // store and ends silently when it is not there.
    runAnalysis(QPointer<LibraryStore>(&store), r->id(), doc);
    return std::optional<ContextDocumentPayload>{doc};
}

QCoro::Task<void> analyzeContextDocument(LibraryStore& store, QUuid recordingID, ContextDocumentPayload document) {
    const auto located = locateContextDocument(store, recordingID, document.id);
    if (!located) co_return;
    const QUuid ownerID = located->first.id();
    // Extraction starts out as a failure, so a document without a file takes the same path below
    // as one whose text could not be read.
    platform::Expected<QString> extracted = platform::fail(QStringLiteral("Die Datei des Kontextdokuments fehlt."));
    // A document without its file can never be read: it ends "failed" instead of staying
    // "processing" for ever.
    if (const auto file = contextDocumentFile(store, recordingID, document.id)) {
        // The store can be destroyed while the extraction is awaited, and the reference would not
        // show it. The guarded pointer is taken before the wait and tested before the store is
        // used again.
        QPointer<LibraryStore> self(&store);
        extracted = co_await platform::documents::extractDocumentText(*file);
        if (!self) co_return;
    }

    // Other operations ran meanwhile: the list is read again and only this entry changes.
    auto owner = store.recording(ownerID);
    if (!owner) co_return;
    auto list = store::json::decodeColumn<QList<ContextDocumentPayload>>(owner->contextDocumentsJSON());
    if (!list) co_return;
    // The document may have been deleted during the wait; ending here keeps the analysis from
    // bringing its record back.
    const auto it = std::find_if(list->begin(), list->end(), [&](const auto& d) { return d.id == document.id; });
    if (it == list->end()) co_return;
    if (extracted) {
        it->status = QStringLiteral("ready");
        // Text and error exclude each other: each branch clears the field that the other one sets.
        it->errorMessage = std::nullopt;
        it->extractedText = *extracted;
    } else {
        it->status = QStringLiteral("failed");
        it->errorMessage = extracted.error().message;
        it->extractedText = std::nullopt;
    }
    if (!LibraryStore::writeJSONColumn(*owner, &Rec::setContextDocumentsJSON, LibraryStore::encodeContextDocumentsJSON(*list))) co_return;
    if (auto s = store.save(); !s) qCWarning(lcLibrary) << "document analysis not saved:" << s.errorMessage();
}

bool deleteContextDocument(LibraryStore& store, const QUuid& recordingID, const QUuid& documentID) {
    const auto deleted = saveContextDocumentDeletion(store, recordingID, documentID);
    // An unreadable session, a failed save and an unknown document all become false here.
    return deleted && *deleted;
}

platform::Expected<bool> saveContextDocumentDeletion(LibraryStore& store, const QUuid& recordingID, const QUuid& documentID) {
    auto session = store.session(recordingID);
    if (!session) return session.found();
    QList<QUuid> holders;
    for (Rec& r : *session) {
        auto list = store::json::decodeColumn<QList<ContextDocumentPayload>>(r.contextDocumentsJSON());
        // A list that cannot be decoded is passed over, not replaced, and the search goes on in
        // the other recordings.
        if (!list) continue;
        const qsizetype before = list->size();
        list->removeIf([&](const auto& d) { return d.id == documentID; });
        if (list->size() == before) continue;
        if (!LibraryStore::writeJSONColumn(r, &Rec::setContextDocumentsJSON, LibraryStore::encodeContextDocumentsJSON(*list))) continue;
        // Only recordings whose list really changed are noted, and only their folders are visited
        // after the save.
        holders << r.id();
    }
    if (holders.isEmpty()) return false;
    // The file goes once the record is gone for good; a failed save keeps both.
    if (auto s = store.save(); !s) return s.error();
    for (const QUuid& holder : std::as_const(holders)) {
        // The file is found by the document's ID, since its original name went with the record.
        if (auto entry = library::documentPrefixMatch(contextFolderPath(holder), documentID)) platform::files::removeFile(*entry);
    }
    return true;
}

void resumeDocumentAnalyses(LibraryStore& store) {
    // Only the ID and the documents column are asked for, so the start-up pass does not load whole
    // recordings.
    static const std::vector<int> attributes{Rec::A::id, Rec::A::contextDocumentsJSON};
    QPointer<LibraryStore> self(&store);
    for (const Rec& r : store.allRecordings(&attributes)) {
        for (const auto& doc : documentsOf(r)) {
            // The task is not awaited, so one slow document does not hold up the start of the
            // next. Documents that are "ready" or "failed" are not read again.
            if (doc.status == QLatin1String("processing")) runAnalysis(self, r.id(), doc);
        }
    }
}

}  // namespace library
