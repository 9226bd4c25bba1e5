#pragma once
// A relay pairing on the relay double: the session it holds and this computer's configuration
// for it, as a pairing claimed through the relay leaves them.

#include "common/relay_double.h"
#include "pairing/records.h"

#include <QDateTime>
#include <QString>

namespace testing_support {

struct RelayPairing {
    RelayDouble::Session session;
    pairing::DirectPairingConfiguration configuration;
};

inline RelayPairing addRelayPairing(RelayDouble& relay, const QDateTime& expiresAt,
                                    const QString& pairingSecret = QStringLiteral("c2VjcmV0"),
                                    const QString& accessToken = QStringLiteral("access"),
                                    const QString& sessionID = QStringLiteral("5c0f4a8e-1d2b-4c3d-9e8f-0a1b2c3d4e5f")) {
    RelayPairing p;
    p.session = RelayDouble::Session{sessionID, QStringLiteral("session-token"), QStringLiteral("relay-token"), QStringLiteral("o"), expiresAt};
    relay.sessions().insert(p.session.id, p.session);
    p.configuration.metadata.protocolVersion = 2;
    p.configuration.metadata.rendezvousURL = relay.baseText();
    p.configuration.metadata.sessionID = p.session.id;
    p.configuration.sessionToken = p.session.sessionToken;
    p.configuration.pairingSecret = pairingSecret;
    p.configuration.accessToken = accessToken;
    p.configuration.relayToken = p.session.relayToken;
    return p;
}

}  // namespace testing_support
