#pragma once
// The bearer tokens of the HTTP API. At most one token is accepted at a time; a token made for a
// pairing offer waits as the pending token until the pairing has been stored.

#include "server/http_request.h"

#include <QString>
#include <optional>

namespace server {

class ApiTokens {
public:
    // The token that requests must carry; absent: no request is authorised.
    std::optional<QString> activeAccessToken;
    // The token of the pairing offer in progress; never accepted.
    std::optional<QString> pendingAccessToken;

    // Makes a new token (32 random bytes, URL-safe base64 without padding: 43 characters),
    // keeps it as the pending token and returns it.
    QString issuePendingToken();

    // True when the "authorization" header is the bearer scheme (any letter case), one space and
    // exactly the active token. The token is compared in constant time.
    bool isAuthorized(const HTTPRequest& request) const;
    // The same check on a parsed head's header map.
    bool isAuthorized(const HTTPHeaderMap& headers) const;

    static QString makeToken();
};

}  // namespace server
