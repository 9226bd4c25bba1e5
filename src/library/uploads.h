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

class LibraryStore;

namespace library {

// Stores an upload: the audio (and markers) files reach their names only complete and on disk,
// then the recording is saved. A repeated upload of a recording with complete audio changes
// nothing and answers the recording as stored.
platform::Expected<RecordingPayload> createRecordingFromUpload(LibraryStore& store, const QMap<QString, QString>& fields,
                                                               const QMap<QString, MultipartFile>& files);
// The same for the server's uploads, with the writing and every wait for the disk on the work
// pool: the audio part's file (a part file of the request, which may be taken) is moved into
// the recordings folder under a temporary name and made durable there, and only the renames and
// the save run on the caller's thread.
QCoro::Task<platform::Expected<RecordingPayload>> storeUploadedRecording(LibraryStore& store, QMap<QString, QString> fields,
                                                                         QMap<QString, MultipartFile> files);
// Makes ready, before a phone's first upload, what the store reads an upload's checks and rules
// through (statements prepared at their first use): the first upload's turn of the main thread
// is then as short as any later one's. Reads only; on the store's thread.
void prepareForUploads(LibraryStore& store);
// The id of the new track.
QCoro::Task<platform::Expected<QUuid>> importAudioTrack(LibraryStore& store, QUuid targetID, QString file);
// The list entry built from the recording's current values.
RecordingPayload recordingPayload(const RecordingEntity& recording);

}  // namespace library
