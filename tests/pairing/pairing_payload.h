#pragma once
// Reads a pairing QR payload as the phone does, for the tests that stand in for the phone: the
// program only writes payloads (DirectPairingQRPayload::pairingURL). Here rather than in
// tests/common, which stands on platform alone.

#include "pairing/records.h"
#include "platform/coding.h"
#include "platform/result.h"

#include <QByteArray>

namespace testing_support {

// The payload of the JSON text; a missing transport mode is "relay".
inline platform::Expected<pairing::DirectPairingQRPayload> decodePairingPayload(const QByteArray& json) {
    auto payload = coding::decodeBytes<pairing::DirectPairingQRPayload>(json);
    if (!payload) return payload.error();
    if (!payload->transportMode) payload->transportMode = QStringLiteral("relay");
    return payload;
}

}  // namespace testing_support
