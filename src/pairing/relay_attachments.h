#pragma once
// A recording's audio through the relay: the local server's answer is streamed into a file, the
// file is described in a DirectRelayAttachment that travels in the answer envelope, and the file
// itself goes to the relay as a message of direction "attachment" whose 3 MiB chunks are sealed one
// by one. Only one chunk and its sealed copy are in memory at a time.

#include "pairing/records.h"
#include "platform/async.h"
#include "server/direct/loopback_client.h"
#include "server/direct/packets.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <optional>

namespace pairing {

using server::direct::DirectRelayAttachment;

// Whether a GET of this path asks for a recording's audio: "api", "v1", "recordings", a UUID and
// "audio", empty segments and the query not counted, the words in exactly this letter case.
bool isRelayAudioPath(const QString& path);

// A local answer outside 200…299 (or an audio file too large for the relay): its status and the
// first 1 MiB of its body, passed on to the phone.
struct RelayLocalHTTPError {
    int status = 0;
    QByteArray body;
};

struct AttachmentDownload {
    DirectRelayAttachment attachment;  // completed from the downloaded file
    QMap<QString, QString> headers;    // the local answer's, less the hop-by-hop ones
    int status = 0;
    std::optional<RelayLocalHTTPError> localError;  // instead of the three above
};

// Runs the local request and puts its body into `file` (folder 0700, file 0600), streamed, never
// held in memory. An existing file of exactly `expected.byteCount` bytes (at least 1) is reused
// without a request. A transport failure, an empty body or a file that cannot be put in place is
// an error.
QCoro::Task<RelayResult<AttachmentDownload>> downloadRelayAttachment(server::direct::LoopbackRequest request,
                                                                     DirectRelayAttachment expected, QString file);

// Sends the file described by `attachment` to the pairing's relay: the manifest (direction
// "attachment", the sealed size) and then the chunks the relay does not hold yet, from its
// "received" count on.
QCoro::Task<RelayResult<void>> sendRelayAttachment(DirectRelayAttachment attachment, QString file,
                                                   DirectPairingConfiguration configuration, platform::CancellationToken cancel);

}  // namespace pairing
