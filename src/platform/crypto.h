#pragma once
// The cryptography of the application, on OpenSSL 3: secure random bytes, hashing (whole or
// streamed), key derivation, authenticated encryption, Curve25519 keys, base64url and the
// comparison of secrets in constant time. Every other part of the
// program goes through here rather than calling the library itself, so each primitive has one
// implementation and one set of tests.

#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>

namespace platform::crypto {

// ---- Random bytes ------------------------------------------------------------------------------

// `count` bytes from the system's secure random source; an error when the source fails (callers
// never fall back to a weaker one).
Expected<QByteArray> randomBytes(qsizetype count);

// ---- Hashing -----------------------------------------------------------------------------------

enum class HashAlgorithm { sha1, sha256 };

// A digest computed over pieces fed one after another (for files read in blocks). Once a step of
// the library fails the hasher stays failed and finish() gives no digest.
class Hasher {
public:
    explicit Hasher(HashAlgorithm algorithm = HashAlgorithm::sha256);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;

    // False when the algorithm could not be set up or a piece was refused.
    bool ok() const { return m_context != nullptr; }
    void add(QByteArrayView piece);
    // The digest of everything added; empty when any step failed. The hasher is spent afterwards.
    QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The SHA-256 digest of `data` (32 bytes); empty when the library fails.
QByteArray sha256(QByteArrayView data);

// ---- Key derivation ----------------------------------------------------------------------------

// HKDF over SHA-256 (extract, then expand): `length` bytes (at most 255 × 32) of key material.
Expected<QByteArray> hkdfSha256(QByteArrayView keyMaterial, QByteArrayView salt, QByteArrayView info, qsizetype length = 32);

// ---- Authenticated encryption: ChaCha20-Poly1305 ----------------------------------------------
//
// Sealed data travels in the combined form: the 12-byte nonce, the ciphertext (as long as the
// plaintext), then the 16-byte tag.

inline constexpr qsizetype kChaChaKeyBytes = 32;
inline constexpr qsizetype kChaChaNonceBytes = 12;
inline constexpr qsizetype kChaChaTagBytes = 16;
inline constexpr qsizetype kSealedOverheadBytes = kChaChaNonceBytes + kChaChaTagBytes;

// Error codes of open().
inline constexpr const char* kSealedTooShort = "sealed_too_short";        // under 28 bytes: not even tried
inline constexpr const char* kAuthenticationFailed = "authentication_failed";  // wrong key, data or bytes

// Seals under a fresh random nonce.
Expected<QByteArray> seal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView associatedData = {});
// Seals under the given nonce; only for known answers, a nonce must never be used twice.
Expected<QByteArray> sealWithNonce(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                                   QByteArrayView associatedData = {});
// The plaintext of a combined box whose tag checks out.
Expected<QByteArray> open(QByteArrayView key, QByteArrayView sealed, QByteArrayView associatedData = {});
// The same, decrypted where the box lies: the plaintext is the `size` - 28 bytes after the box's
// nonce, whose length is returned. A box that does not open leaves its bytes undefined.
Expected<qsizetype> openInPlace(QByteArrayView key, char* sealed, qsizetype size, QByteArrayView associatedData = {});

// Seals one box in pieces, for boxes of several MiB that are encoded as they are made: the same
// box as seal() gives, as nonce(), then the ciphertext of every piece in turn, then finish()'s tag.
class Sealer {
public:
    // Under a fresh random nonce.
    static Expected<Sealer> start(QByteArrayView key, QByteArrayView associatedData = {});
    Sealer(Sealer&&) noexcept;
    ~Sealer();
    const QByteArray& nonce() const { return m_nonce; }
    // The ciphertext of the next piece into `out`, which holds as many bytes; false when the
    // library fails (the box is then lost).
    bool add(QByteArrayView plaintext, char* out);
    // The tag, after the last piece; the sealer is spent.
    Expected<QByteArray> finish();

private:
    struct Context;
    Sealer(std::unique_ptr<Context> context, QByteArray nonce);
    std::unique_ptr<Context> m_context;
    QByteArray m_nonce;
};

// ---- Curve25519 keys ---------------------------------------------------------------------------
//
// Raw 32-byte forms throughout: the private key (for Ed25519 its seed) and the public key.

struct KeyPair {
    QByteArray privateKey;
    QByteArray publicKey;
};

// Key agreement (X25519).
Expected<KeyPair> generateX25519();
Expected<QByteArray> x25519PublicKey(QByteArrayView privateKey);

// Signing (Ed25519).
Expected<KeyPair> generateEd25519();
Expected<QByteArray> ed25519PublicKey(QByteArrayView privateKey);
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// ---- Encodings ---------------------------------------------------------------------------------

// URL-safe base64 without padding ("-" and "_", no "=").
QString base64url(QByteArrayView data);
QByteArray base64urlBytes(QByteArrayView data);
// The same text written into `out`, which holds base64urlLength(data.size()) bytes; returns that length.
qsizetype base64urlLength(qsizetype bytes);
qsizetype writeBase64url(QByteArrayView data, char* out);
// Decodes URL-safe base64 with or without padding (standard base64 as well); no value for text
// with any other character, white space included, or with padding anywhere but at the end.
std::optional<QByteArray> fromBase64url(QStringView text);
std::optional<QByteArray> fromBase64url(QByteArrayView text);
// The same into `out`, which holds base64urlDecodedLength(text) bytes and may be the text's own
// first byte (decoding in place); returns that length, nothing for text the above refuses (after
// which `out` holds any bytes). The length is nothing for text of an impossible length.
std::optional<qsizetype> base64urlDecodedLength(QByteArrayView text);
std::optional<qsizetype> decodeBase64url(QByteArrayView text, char* out);

// ---- Comparison --------------------------------------------------------------------------------

// Whether two secrets are equal, in time that depends only on their length (which is no secret:
// inputs of different lengths are unequal at once).
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

// ---- Signatures --------------------------------------------------------------------------------

// An RSA public key by its modulus and public exponent (unsigned big-endian bytes, as a JSON Web
// Key carries them).
struct RsaPublicKey {
    QByteArray modulus;
    QByteArray exponent;
};

// Whether `signature` is an RSASSA-PKCS1-v1_5 signature with SHA-256 ("RS256") of `message` by
// `key`; false too for a key the library refuses.
bool verifyRsaSha256(const RsaPublicKey& key, QByteArrayView message, QByteArrayView signature);

// ---- DER ---------------------------------------------------------------------------------------
// The pieces of the ASN.1 DER encodings that keys are handed to the library in.
namespace der {

// A definite length; empty for 2^32 bytes or more.
QByteArray length(quint64 length);
// An INTEGER of an unsigned big-endian number (leading zero bytes dropped, one added before a set
// top bit).
QByteArray unsignedInteger(const QByteArray& bigEndian);
// The PKCS #1 RSAPublicKey structure: SEQUENCE { modulus INTEGER, publicExponent INTEGER }.
QByteArray rsaPublicKey(const RsaPublicKey& key);

}  // namespace der

}  // namespace platform::crypto
