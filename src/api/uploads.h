#pragma once
// The uploads of the API: a finished recording, an audio replacement and a context document,
// each a multipart form, and a session archive. One handler each carries the upload out, whether its body arrived on a
// connection of this server (in memory or staged to a file) or as a finished body file from
// another channel (Router::handleUploadedRecording).

#include "platform/result.h"
#include "server/http_request.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace api {

struct RouteContext;

// The reply to a carried-out upload: its status and JSON body.
struct UploadReply {
    int status = 0;
    QByteArray body;
};

// The handlers. Each returns the reply or the refusal, whose message the routes send as
// {"error": message}. The request must stay until the handler has returned.
// A recording: 202 {"id", "status": "uploaded"}; queued for processing unless the target's
// query holds "process=false" or the recording had gone on past "uploaded" already.
QCoro::Task<platform::Expected<UploadReply>> uploadRecording(store::LibraryStore& store, const server::HTTPRequest& request);
// New audio for a recording ("audio", "durationSeconds", "startedAt", optional "markers"): 202
// with the new audio version; the recording is queued for processing.
QCoro::Task<platform::Expected<UploadReply>> uploadReplacementAudio(store::LibraryStore& store, QUuid recordingID,
                                                                    const server::HTTPRequest& request);
// A context document ("document"): 201 with the stored document.
QCoro::Task<platform::Expected<UploadReply>> uploadContextDocument(store::LibraryStore& store, QUuid recordingID,
                                                                   const server::HTTPRequest& request);

// A session archive (the ZIP as the body, staged to a file or in memory): 201 with the import's
// result.
QCoro::Task<platform::Expected<UploadReply>> uploadSessionArchive(store::LibraryStore& store, const server::HTTPRequest& request);

// Sends a handler's reply on the route's connection.
void sendUploadReply(const RouteContext& context, const UploadReply& reply);

// One of the four uploads that may be carried out from a body file: a recording, an audio
// replacement, a context document (multipart) or a session archive (ZIP). Header names in
// any letter case; the path may carry a query.
bool isUploadTarget(const QString& method, const QString& path, const QMap<QString, QString>& headers);
// The recording id of "/api/v1/recordings/{id}/context-documents" and ".../audio".
std::optional<QUuid> contextDocumentsRecordingID(const QString& path);
std::optional<QUuid> audioRecordingID(const QString& path);

}  // namespace api
