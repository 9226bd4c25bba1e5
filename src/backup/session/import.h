#pragma once
// The import of a session archive as new recordings: every identifier renewed, one new session,
// fresh, unopened and active in the inbox; missing files become failure marks and warnings.

#include "backup/session/format.h"
#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>
#include <utility>

namespace store {
class LibraryStore;
}

namespace backup::session {

// Unpacks and reads the archive off the main thread, then stores all its tracks or none: their
// files reach their final names only when every row is ready, and one save stores the rows. A
// failed import leaves the library as it was; one that ends with its process leaves a journal
// with which the next start takes away what it left (removeInterruptedImports). The staging
// folder is removed in every case.
QCoro::Task<platform::Expected<ArchiveImportResult>> importSessionArchive(store::LibraryStore& store, QString zipPath);
// The same for an archive held in memory: refused over 1,000,000,000 bytes before anything is
// written, else written to a private "rec-import-input-<UUID>/input.zip" that goes afterwards.
QCoro::Task<platform::Expected<ArchiveImportResult>> importUploadedSessionArchive(store::LibraryStore& store, QByteArray bytes);

// ---- Steps of the import --------------------------------------------------------------------

// Whether a track may be imported: a finished detail record ("completed" or "failed") and asset
// paths only.
bool isImportableTrack(const RecordingArchiveTrack& track);
// Gives every UUID text found in the values (never the keys) of the tree a new identifier,
// unless the map has one for it already.
void collectUUIDMappings(const QJsonValue& tree, QHash<QUuid, QUuid>& map);
// The tree with every UUID text that the map knows replaced by its new identifier.
QJsonValue remapUUIDStrings(const QJsonValue& tree, const QHash<QUuid, QUuid>& map);
// The path when a regular file is there (a link is not followed and does not count).
std::optional<QString> existingFilePath(const QString& path);
// Writes archive bytes into a new private folder: (folder, "input.zip" in it).
platform::Expected<std::pair<QString, QString>> writeUploadedArchive(const QByteArray& bytes, const QString& folder);

// At start, before anything imports: what imports that ended with their process left is taken
// away, their unpacked copies and, for each recording whose row was never saved, its files. The
// number of interrupted imports found.
int removeInterruptedImports(store::LibraryStore& store);

}  // namespace backup::session
