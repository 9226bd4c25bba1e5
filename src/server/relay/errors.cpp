#include "server/relay/errors.h"

#include "platform/errors.h"

namespace server::relay {

QString DirectPairingError::errorDescription() const {
    switch (kind) {
    case Kind::server:
    case Kind::rateLimited:
        return QStringLiteral("Handshake-Server: ") + message;
    case Kind::invalidQRCode:
        return QStringLiteral("Der QR-Code ist ungültig, abgelaufen oder stammt nicht aus der Quillbergcast-App.");
    case Kind::invalidEncryptedPayload:
        return QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden.");
    case Kind::rudoreKeyMismatch:
        return QStringLiteral("Die Identität dieses Computers stimmt nicht mit dem QR-Code überein.");
    case Kind::cameraUnavailable:
        return QStringLiteral("Die Kamera steht für das Pairing nicht zur Verfügung.");
    }
    return {};
}

platform::Error DirectPairingError::error() const {
    static const char* const names[] = {"server", "rateLimited", "invalidQRCode", kInvalidEncryptedPayloadCode, "rudoreKeyMismatch",
                                        "cameraUnavailable"};
    return platform::Error(errorDescription(), QString::fromLatin1(names[static_cast<int>(kind)]));
}

bool RelayError::isCancellation() const { return !m_pairing && platform::isCancellation(m_other); }

}  // namespace server::relay
