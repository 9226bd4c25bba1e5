#pragma once
// The context documents of a recording session: their files in the recordings folder, their
// records and the analysis that reads their text.

#include "platform/files.h"
#include "platform/result.h"
#include "records/multipart_file.h"
#include "records/records.h"
#include "store/entities.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <utility>

namespace store {
class LibraryStore;
}

namespace library {

QString contextFolderPath(const QUuid& recordingID);
QList<records::ContextDocumentPayload> storedContextDocuments(store::LibraryStore& store, const QUuid& recordingID);
std::optional<std::pair<store::RecordingEntity, records::ContextDocumentPayload>> locateContextDocument(store::LibraryStore& store, const QUuid& recordingID,
                                                                                        const QUuid& documentID);
std::optional<QString> contextDocumentFile(store::LibraryStore& store, const QUuid& recordingID, const QUuid& documentID);
// A document's part made ready off the main thread (this blocks on the disk): its size and
// digest, and its content complete and on disk under a temporary name beside `beside` (a part
// file of its own is moved there when it may be).
struct PreparedContextDocument {
    qint64 size = 0;
    platform::Expected<QString> sha256 = QString();
    platform::files::TemporaryFile staged;  // closed
};
platform::Expected<PreparedContextDocument> prepareContextDocument(const records::MultipartFile& file, const QString& beside, bool mayMove);

// The new record ("processing"; its analysis runs in the background), or nothing when no
// recording has the id. With `prepared` the document's file is renamed from there into the
// recording's context folder (whose folder entry the caller then flushes) instead of being
// hashed and copied here; a prepared file that is not taken stays for the caller to remove.
platform::Expected<std::optional<records::ContextDocumentPayload>> addContextDocument(store::LibraryStore& store, const QUuid& recordingID,
                                                                             const records::MultipartFile& file,
                                                                             PreparedContextDocument* prepared = nullptr);
bool deleteContextDocument(store::LibraryStore& store, const QUuid& recordingID, const QUuid& documentID);
// As deleteContextDocument, telling a document that no recording of the session holds (false)
// from a session that could not be read and a save that failed (its error; nothing changed).
platform::Expected<bool> saveContextDocumentDeletion(store::LibraryStore& store, const QUuid& recordingID, const QUuid& documentID);
QCoro::Task<void> analyzeContextDocument(store::LibraryStore& store, QUuid recordingID, records::ContextDocumentPayload document);
// Starts the analysis of every context document still "processing".
void resumeDocumentAnalyses(store::LibraryStore& store);

}  // namespace library
