#pragma once
// Recordings leaving the library for good: emptying the trash, deleting one session, and the
// purge of expired trash at start-up.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QDateTime>
#include <QUuid>

namespace store {
class LibraryStore;
}

namespace library {

// Each deletes the entities, saves, and only then removes their files: a failed save leaves
// every file in place.
platform::Expected<qint64> emptyTrash(store::LibraryStore& store);
bool deletePermanently(store::LibraryStore& store, const QUuid& recordingID);
// As deletePermanently, telling an unknown recording (false) from a store that could not be read
// or refused the save (its error).
platform::Expected<bool> saveDeletion(store::LibraryStore& store, const QUuid& recordingID);
qint64 purgeExpiredTrash(store::LibraryStore& store);
// The purge as of `now`: a trashed recording whose purge date is not later than it goes.
qint64 purgeExpiredTrash(store::LibraryStore& store, const QDateTime& now);

}  // namespace library
