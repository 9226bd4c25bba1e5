#pragma once
// A small HTTP/1.1 client for requests to this application's own loopback listener. It writes the
// request exactly as given (header names, values and order untouched, which a general HTTP client
// does not promise) and reads one answer, with its length or up to the end of the connection.

#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>

namespace server::direct {

struct LoopbackRequest {
    quint16 port = 0;
    QByteArray method;
    QByteArray target;  // path and query, already encoded
    QList<QPair<QByteArray, QByteArray>> headers;  // besides Host, Connection and Content-Length, which it writes itself
    QByteArray body;
    std::chrono::milliseconds timeout{300000};
    // When set, the answer's body goes into this file (created or truncated, 0600) as it arrives
    // instead of into memory; past `largestBodyFile` bytes reading stops and the reply says so.
    QString bodyFile;
    qint64 largestBodyFile = -1;
};

struct LoopbackReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // as the server wrote them
    QByteArray body;          // empty when the body went into a file
    qint64 bodyFileBytes = 0;  // what was written to the body file
    bool bodyFileOverLimit = false;
};

// Sends the request to 127.0.0.1; an error when it cannot be sent, no complete answer arrives in
// time or the answer is not HTTP.
QCoro::Task<platform::Expected<LoopbackReply>> sendLoopbackRequest(LoopbackRequest request);

// True while a request of sendLoopbackRequest is connected from 127.0.0.1 at this local port.
// Its socket is bound to the port exclusively before it connects, so no other program's
// connection can come from it meanwhile: the loopback listener tells the application's own
// requests (the phone's, relayed or direct) from those of other local programs by it.
bool isOwnLoopbackClientPort(quint16 port);
// Whether any such connection is open now (a port is registered before its connection is made).
bool hasOwnLoopbackClients();

}  // namespace server::direct
