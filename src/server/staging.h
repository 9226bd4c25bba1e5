#pragma once
// Private folders in the server's temporary folder for request bodies that arrive in pieces, and
// who is on the other end of a connection.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace server {

struct StagedBody {
    QString folder;  // <prefix><UUID>, permissions 0700
    QString file;    // "request-body" inside it, permissions 0600
    int fd = -1;     // open for writing; the caller closes it
};

// A new folder with its empty body file; none when either cannot be made (nothing is left behind).
std::optional<StagedBody> createStagingFolder(const QString& prefix);

// The numeric address of a connected socket's peer.
QByteArray peerAddress(int descriptor);

}  // namespace server
