#pragma once
// The export of one recording session into a session archive.

#include "platform/result.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

namespace store {
class LibraryStore;
}

namespace backup::session {

// Collects the finished recordings of the recording's session (list and detail records with
// versions and chat, audio, markers, documents; a missing audio or document file becomes a
// warning of the manifest) on the main thread and packs them off it. Gives the path of the new
// "session.zip", whose folder then belongs to the caller; the work folder is always removed.
QCoro::Task<platform::Expected<QString>> exportSessionArchive(store::LibraryStore& store, QUuid recordingID);

}  // namespace backup::session
