#pragma once
// Lifecycle of recording sessions (active, archived, trashed), one track into the trash, and the
// opened state.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

namespace store {
class LibraryStore;
}

namespace library {

bool setLifecycleState(store::LibraryStore& store, const QUuid& recordingID, const QString& target);
// As setLifecycleState, telling a move that does not apply (false: unknown recording or target,
// or an archive of a trashed session) from a store that could not be read or refused the save
// (its error; nothing changed).
platform::Expected<bool> saveLifecycleState(store::LibraryStore& store, const QUuid& recordingID, const QString& target);
// The ids of the tracks that stay in the session.
platform::Expected<QList<QUuid>> trashAudioTrack(store::LibraryStore& store, const QUuid& recordingID);
bool markSessionOpened(store::LibraryStore& store, const QUuid& recordingID);
// As markSessionOpened, telling an unknown or unfinished session (false) from a store that could
// not be read or refused the save (its error).
platform::Expected<bool> saveSessionOpened(store::LibraryStore& store, const QUuid& recordingID);
bool markSessionRecordsOpened(store::LibraryStore& store, const QUuid& sessionKey);
QList<QUuid> sessionUserListIDs(const QList<store::RecordingEntity>& session, const QSet<QUuid>& systemIDs);

}  // namespace library
