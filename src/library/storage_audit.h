#pragma once
// How much space the library takes, and which files of the recordings folder no recording names.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

struct StorageUsage {
    qint64 totalBytes = 0;
    qint64 audioBytes = 0;
    qint64 documentBytes = 0;
    qint64 markerBytes = 0;
    qint64 otherBytes = 0;
};
StorageUsage storageUsage(store::LibraryStore& store);
std::optional<records::RecordingStorageBreakdown> storageBreakdown(store::LibraryStore& store, const QUuid& recordingID);
// The same in two steps, so that the files are measured away from the thread that owns the
// store: what the store says a recording's session holds (its texts' sizes and the files it
// names), then the sizes of those files, which any thread may read.
struct StoragePlan {
    QStringList audioFiles;  // paths, each once (measured when it is a regular file)
    QStringList markerFiles;
    struct Document {
        QString folder;
        QUuid id;
        QString originalName;
    };
    QList<Document> documents;  // each document once
    qint64 textBytes = 0;
};
std::optional<StoragePlan> storagePlan(store::LibraryStore& store, const QUuid& recordingID);
records::RecordingStorageBreakdown measureStorage(const StoragePlan& plan);
// Fails when the recordings cannot be read: without them every file would look like an orphan.
platform::Expected<records::StorageAuditResult> storageAudit(store::LibraryStore& store);
struct OrphanRemoval {
    qint64 count = 0;
    qint64 bytes = 0;
};
// Fails, deleting nothing, when the audit fails or the store has unsaved changes.
platform::Expected<OrphanRemoval> removeOrphanFiles(store::LibraryStore& store);
qint64 directorySize(const QString& folder);
QStringList textColumnValues(const store::RecordingEntity& recording);

}  // namespace library
