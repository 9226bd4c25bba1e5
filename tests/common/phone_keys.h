#pragma once
// The phone's half of the pairing handshake, for tests and benchmarks that stand in for the phone
// or for a service that signs what the program verifies: the program verifies Ed25519 signatures
// and derives its keys its own way, but never signs nor agrees a key with raw X25519 itself.

#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>

namespace testing_support {

// The X25519 shared secret of a raw 32-byte private key and a peer's raw 32-byte public key.
platform::Expected<QByteArray> x25519SharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey);

// The 64-byte Ed25519 signature of `message` under a raw 32-byte private key (its seed).
platform::Expected<QByteArray> ed25519Sign(QByteArrayView privateKey, QByteArrayView message);

}  // namespace testing_support
