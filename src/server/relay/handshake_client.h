#pragma once
// The client of the handshake and relay service, the HTTPS server through which a phone away from
// the local network pairs with this computer and reaches it: the request function with its answer
// check, the relay address setting, the recognition of the default handshake server and the health
// check. Stateless functions on the main thread; the shared HTTPS access of platform/http carries
// every request, certificates always checked.
//
// The relay account (relay_account.h) and the pairing's session calls (src/pairing) send through
// sendJSON and rely on its errors.

#include "platform/http.h"
#include "platform/result.h"
#include "platform/settings.h"
#include "server/relay/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace server::relay {

inline constexpr const char* kConnectionModeKey = "macClient.connectionMode";
inline constexpr const char* kRelayURLKey = "macBackend.relayURL";
inline constexpr const char* kLegacyDefaultClearedKey = "macBackend.relayURL.legacyDefaultCleared";
// The default handshake server, an https address with a host only; empty unless configured.
inline constexpr const char* kDefaultHandshakeURLKey = "macBackend.defaultHandshakeURL";

// Exactly "local" is the local-network mode; anything else, or nothing, is the relay mode.
bool isLocalConnectionMode();

// A relay address as the settings accept it: https (any letter case), a host, no user name, no
// password, no query, no fragment; a port and a path are allowed.
bool isUsableRelayURL(const QUrl& url);
bool isUsableRelayURL(const QString& text);

// The relay base URL of the settings, trimmed and checked; otherwise the error with "Trage eine
// gültige HTTPS-Relay-Adresse ohne Zugangsdaten oder Query-Parameter ein.". Read anew at every call.
platform::Expected<QUrl, DirectPairingError> relayBaseURL();

// Whether the text names the default handshake server: https, the same host (any letter case),
// the same port (an explicit one, even 443, is not the default's), an empty path or "/". False for
// every text while no usable default is configured.
bool isDefaultHandshakeURL(const QString& text);

// Once per installation, at start: a relay address that still holds the default handshake server
// is removed; the flag "macBackend.relayURL.legacyDefaultCleared" is then set for good.
void clearLegacyRelayURL(platform::Settings& settings);

// `base` with `path` appended as path components, so a base with a path keeps it as a prefix.
// `path` is already percent-encoded where it needs to be.
QUrl appendingPath(const QUrl& base, const QString& path);
// An identifier of the service (a session, an offer, an invitation, an account) as one path
// segment, percent-encoded; "", "." and ".." are refused ("Ungültige Kennung.").
platform::Expected<QString, DirectPairingError> identifierSegment(const QString& identifier);

// The answer check: a status 200 to 299 passes; 429 is rateLimited with the server's message (or
// "rate_limited") and the delay of "Retry-After" (a decimal number; anything else counts as
// absent), else of the body's "retryAfterSeconds", else 60, clamped to 1 … 300 seconds; any other
// status is server with the body's "error" text, or "HTTP " and the status (-1 when not HTTP).
platform::Expected<void, DirectPairingError> validateResponse(const platform::http::Response& response);

// One request: "Authorization: Bearer …" when a token is given, a compact JSON body with
// "Content-Type: application/json" when a body is given; the answer's body once it passed the
// check. Transport failures come as they are.
QCoro::Task<RelayResult<QByteArray>> sendJSON(QUrl url, QByteArray method, std::optional<QJsonObject> body = std::nullopt,
                                              std::optional<QString> bearer = std::nullopt);

// GET "health": a JSON object whose "ok" is true, else "Der Relay-Server hat keine gültige
// Health-Antwort zurückgegeben.".
QCoro::Task<RelayResult<void>> checkRelayHealth(QUrl relayBaseURL);

}  // namespace server::relay
