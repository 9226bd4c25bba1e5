#pragma once
// The pieces of the browser sign-in at the relay that do not depend on a screen: the approval
// page's address for a device code and the test whether stored credentials belong to a relay
// address. The requests themselves are startDeviceAuthorization and pollDeviceToken.

#include "server/relay/relay_account.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace server::relay {

// "<base>/device?user_code=<code>&state=<state>", the two items in that order. None unless the
// base is a relay address the settings accept (https, a host, no credentials, query or fragment),
// so the browser is never sent anywhere else.
std::optional<QUrl> deviceApprovalURL(const QUrl& relayBaseURL, const QString& userCode, const QString& state);

// The text under which credentials are stored for a relay address.
QString relayAccountAddress(const QUrl& relayBaseURL);

// Whether the credentials were obtained against this relay address (letter case aside).
bool relayAccountMatches(const std::optional<RelayAccountCredentials>& credentials, const QUrl& relayBaseURL);

}  // namespace server::relay
