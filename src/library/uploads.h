#pragma once
// Recordings that arrive as files: phone uploads and extra audio tracks the user adds to a
// recording's session.

#include "platform/result.h"
#include "records/multipart_file.h"
#include "records/records.h"
#include "store/entities.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUuid>

namespace store {
class LibraryStore;
}

namespace library {

// Stores an upload: the audio (and markers) files reach their names only complete and on disk,
// then the recording is saved. A repeated upload of a recording with complete audio changes
// nothing and answers the recording as stored.
platform::Expected<records::RecordingPayload> createRecordingFromUpload(store::LibraryStore& store, const QMap<QString, QString>& fields,
                                                               const QMap<QString, records::MultipartFile>& files);
// The same for the server's uploads, with the writing and every wait for the disk on the work
// pool: the audio part's file (a part file of the request, which may be taken) is moved into
// the recordings folder under a temporary name and made durable there, and only the renames and
// the save run on the caller's thread.
QCoro::Task<platform::Expected<records::RecordingPayload>> storeUploadedRecording(store::LibraryStore& store, QMap<QString, QString> fields,
                                                                         QMap<QString, records::MultipartFile> files);
// Makes ready, before a phone's first upload, what the store reads an upload's checks and rules
// through (statements prepared at their first use): the first upload's turn of the main thread
// is then as short as any later one's. Reads only; on the store's thread.
void prepareForUploads(store::LibraryStore& store);
// The id of the new track.
QCoro::Task<platform::Expected<QUuid>> importAudioTrack(store::LibraryStore& store, QUuid targetID, QString file);
// The list entry built from the recording's current values.
records::RecordingPayload recordingPayload(const store::RecordingEntity& recording);

}  // namespace library
