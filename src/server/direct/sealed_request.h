#pragma once
// A sealed request of the paired phone, once opened (shared by the routes that take one).

#include "server/api_server.h"

struct server::ApiServer::DirectRequest {
    server::direct::Pairing pairing;
    QUuid messageID;
    QByteArray plaintext;
};
