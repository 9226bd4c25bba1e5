#pragma once
// The pairing protocol's fixed words as the phone's test client reads them: one JSON object with
// "bootstrapLabel", "relayLabel", "bootstrapSalt", "claimSalt", "rpcTag", "requestWord" and
// "responseWord".

#include "pairing/protocol_constants.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace harness {

inline QByteArray pairingConstantsJSON() {
    using namespace pairing::protocol;
    const QJsonObject constants{{QStringLiteral("bootstrapLabel"), QString::fromLatin1(kBootstrapLabel)},
                                {QStringLiteral("relayLabel"), QString::fromLatin1(kRelayLabel)},
                                {QStringLiteral("bootstrapSalt"), QString::fromLatin1(kOfferSalt)},
                                {QStringLiteral("claimSalt"), QString::fromLatin1(kClaimSalt)},
                                {QStringLiteral("rpcTag"), QString::fromLatin1(kRPCTag)},
                                {QStringLiteral("requestWord"), QString::fromLatin1(kRequestWord)},
                                {QStringLiteral("responseWord"), QString::fromLatin1(kResponseWord)}};
    return QJsonDocument(constants).toJson(QJsonDocument::Compact);
}

}  // namespace harness
