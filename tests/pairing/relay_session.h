/*
 * Builds both ends of a pairing for the relay tests and reads back what this computer answered.
 * addRelayPairing registers a session in the double and copies its ID and tokens into a
 * configuration, so requests made with that configuration find the session. relayAnswers later
 * takes the same configuration, because its keys open the sealed messages queued under that
 * session. The functions are inline so that several test files can include them.
 */
#pragma once
// A relay pairing on the relay double: the session it holds and this computer's configuration
// for it, as a pairing claimed through the relay leaves them.

#include "common/relay_double.h"
#include "common/relay_queues.h"
#include "pairing/keys.h"
#include "pairing/records.h"
#include "platform/coding.h"
#include "server/direct/packets.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <gtest/gtest.h>

namespace testing_support {

struct RelayPairing {
    RelayDouble::Session session;
    pairing::DirectPairingConfiguration configuration;
};

// The expiry has no default, so the caller picks it against its own clock. Sessions are keyed by
// ID, so a second pairing on the same double needs its own sessionID.
inline RelayPairing addRelayPairing(RelayDouble& relay, const QDateTime& expiresAt,
                                    const QString& pairingSecret = QStringLiteral("c2VjcmV0"),
                                    const QString& accessToken = QStringLiteral("access"),
                                    const QString& sessionID = QStringLiteral("5c0f4a8e-1d2b-4c3d-9e8f-0a1b2c3d4e5f")) {
    RelayPairing p;
    // These values are positional and must follow the order in which RelayDouble::Session takes
    // them.
    p.session = RelayDouble::Session{sessionID, QStringLiteral("session-token"), QStringLiteral("relay-token"), QStringLiteral("o"), expiresAt};
    relay.sessions().insert(p.session.id, p.session);
    p.configuration.metadata.protocolVersion = 2;
    p.configuration.metadata.rendezvousURL = relay.baseText();
    p.configuration.metadata.sessionID = p.session.id;
    p.configuration.sessionToken = p.session.sessionToken;
    p.configuration.pairingSecret = pairingSecret;
    p.configuration.accessToken = accessToken;
    // This field is optional: tests reset it to get a pairing without relay access.
    p.configuration.relayToken = p.session.relayToken;
    return p;
}

// The answers the relay holds for the phone in `sessionID`, opened with the pairing's keys.
inline QList<server::direct::DirectRelayRPCEnvelope> relayAnswers(RelayQueues& queues, const QString& sessionID,
                                                  const pairing::DirectPairingConfiguration& configuration) {
    QList<server::direct::DirectRelayRPCEnvelope> out;
    for (const auto& m : queues.session(sessionID).messages) {
        // The queue holds both directions, and the phone's own requests are not answers.
        if (m.direction != QLatin1String("response")) continue;
        QByteArray sealed;
        // The chunks are joined first because openRelayRPC takes the sealed body as a whole.
        for (const QByteArray& chunk : m.chunks) sealed += chunk;
        auto opened = pairing::openRelayRPC(sealed, configuration, QUuid(m.id), QStringLiteral("response"));
        EXPECT_TRUE(opened.ok());
        // An answer that does not open fails the calling test through the EXPECT above and is left
        // out, so the list can be shorter than the queue.
        if (opened) out.append(*coding::decodeBytes<server::direct::DirectRelayRPCEnvelope>(*opened));
    }
    return out;
}

}  // namespace testing_support
