/*
 * Computes X25519 shared secrets and Ed25519 signatures from raw key bytes through OpenSSL's EVP
 * interface. Both functions build a key object from the raw private key, run the operation in a
 * fresh context and turn a failure at any step into an error that names the operation but not
 * OpenSSL's own reason.
 */
#include "common/phone_keys.h"

#include <openssl/evp.h>

#include <memory>

namespace testing_support {

namespace {

constexpr qsizetype kCurveKeyBytes = 32;

// One deleter serves the three OpenSSL types, so every early return frees whatever was created by
// then.
struct OpenSslFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

const unsigned char* bytesOf(QByteArrayView view) {
    // OpenSSL wants a pointer even for empty input; an empty view may have none.
    static const unsigned char none = 0;
    return view.isEmpty() ? &none : reinterpret_cast<const unsigned char*>(view.data());
}

platform::Error cryptoError(const char* what) {
    return platform::fail(QStringLiteral("cryptography failed: %1").arg(QLatin1String(what)));
}

Owned<EVP_PKEY> privateKeyOf(int type, QByteArrayView raw) {
    // A wrong length gives a null key, as does a refusal by OpenSSL, so callers need only one test
    // for both.
    if (raw.size() != kCurveKeyBytes) return nullptr;
    return Owned<EVP_PKEY>(EVP_PKEY_new_raw_private_key(type, nullptr, bytesOf(raw), static_cast<size_t>(raw.size())));
}

}  // namespace

platform::Expected<QByteArray> x25519SharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey) {
    auto key = privateKeyOf(EVP_PKEY_X25519, privateKey);
    if (!key || peerPublicKey.size() != kCurveKeyBytes) return cryptoError("X25519 keys of 32 bytes expected");
    Owned<EVP_PKEY> peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytesOf(peerPublicKey), kCurveKeyBytes));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    QByteArray secret(kCurveKeyBytes, Qt::Uninitialized);
    // Goes in as the buffer's size and comes back as the number of bytes written, hence the check
    // against 32 afterwards.
    size_t length = static_cast<size_t>(secret.size());
    // Derivation refuses a peer key of low order (an all-zero shared secret).
    if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1 || length != kCurveKeyBytes) {
        return cryptoError("X25519");
    }
    return secret;
}

platform::Expected<QByteArray> ed25519Sign(QByteArrayView privateKey, QByteArrayView message) {
    auto key = privateKeyOf(EVP_PKEY_ED25519, privateKey);
    if (!key) return cryptoError("Ed25519 private key of 32 bytes expected");
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = static_cast<size_t>(signature.size());
    // No digest is named because Ed25519 does its own hashing. It also needs the whole message in
    // one call, so there is no update step.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytesOf(message),
                       static_cast<size_t>(message.size())) != 1 ||
        length != 64) {
        return cryptoError("Ed25519 signature");
    }
    return signature;
}

}  // namespace testing_support
