/*
 * Wraps OpenSSL's EVP interface in value-returning functions, turning the library's failures into
 * an error, an empty result, no value or false. A box is laid out as nonce, ciphertext and tag;
 * whole boxes and the piecewise Sealer share the same cipher helpers, which take associated data
 * first, then text, then the tag. Hasher and Sealer keep library state between calls and are spent
 * by finish(). Base64url text is converted through a stack buffer in fixed pieces, so its length
 * is computed before the output is allocated. RSA verification builds a DER key with the der
 * functions, has OpenSSL decode it, and then checks the signature.
 */
#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace platform::crypto {

Expected<QByteArray> randomBytes(qsizetype count) {
    // RAND_bytes takes its count as an int, so a larger count is refused before the cast could cut
    // it short. A negative count is refused here too, ahead of the allocation.
    if (count < 0 || count > std::numeric_limits<int>::max()) return fail(QStringLiteral("random source failed"));
    QByteArray bytes(count, Qt::Uninitialized);
    // RAND_bytes reports success only as 1; 0 and -1 are both failures. The buffer starts
    // uninitialized, so it must not be returned on any other answer.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        return fail(QStringLiteral("random source failed"));
    }
    return bytes;
}

// Holds the digest state behind the header's forward declaration, which keeps OpenSSL types out of
// crypto.h. The destructor also runs when allocation gave null, which EVP_MD_CTX_free accepts.
struct Hasher::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Hasher::Hasher(HashAlgorithm algorithm) : m_context(std::make_unique<Context>()) {
    const EVP_MD* md = algorithm == HashAlgorithm::sha1 ? EVP_sha1() : EVP_sha256();
    m_context->md = EVP_MD_CTX_new();
    // Dropping the whole context is how failure is recorded: ok() tests the pointer, and add() and
    // finish() do nothing useful without it. The null test comes first because the init call needs
    // a real context.
    if (!m_context->md || EVP_DigestInit_ex(m_context->md, md, nullptr) != 1) m_context.reset();
}

// Defaulted here rather than in the header, because unique_ptr needs the complete Context to
// delete it. A moved-from hasher has no context and so behaves like a failed one.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

// A failure on one piece discards everything hashed so far, so a digest that silently lacks that
// piece can't come out of finish(). Pieces added after a failure or after finish() are ignored.
void Hasher::add(QByteArrayView piece) {
    if (!m_context) return;
    if (EVP_DigestUpdate(m_context->md, piece.data(), static_cast<size_t>(piece.size())) != 1) m_context.reset();
}

QByteArray Hasher::finish() {
    if (!m_context) return {};
    // Large enough for any digest OpenSSL makes; `length` receives the real size, 20 bytes for
    // SHA-1 and 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(m_context->md, digest, &length) == 1;
    // Released before the result is looked at, so the hasher is spent whether or not the final
    // step worked. A second finish() returns an empty array.
    m_context.reset();
    if (!done) return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}

// Empty input still gives a 32-byte digest, so an empty result means failure and can't be mistaken
// for the hash of nothing.
QByteArray sha256(QByteArrayView data) {
    Hasher hasher(HashAlgorithm::sha256);
    hasher.add(data);
    return hasher.finish();
}


// ---- Key derivation ----------------------------------------------------------------------------

namespace {

// For an empty view the result points at one shared static byte, so it must be passed along with
// the view's own length of 0.
const unsigned char* bytesOf(QByteArrayView view) {
    // OpenSSL wants a pointer even for empty input; an empty view may have none.
    static const unsigned char none = 0;
    return view.isEmpty() ? &none : reinterpret_cast<const unsigned char*>(view.data());
}

// One deleter for each OpenSSL handle type used through Owned; the overload is picked by pointer
// type. A new handle type needs its own overload here before Owned can hold it.
struct OpenSslFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
template <class T>
using Owned = std::unique_ptr<T, OpenSslFree>;

// Gives the common message prefix and no error code. openInto() passes codes for a box that is too
// short or fails authentication, so callers can tell those two from the failures reported here.
Error cryptoError(const char* what) { return fail(QStringLiteral("cryptography failed: %1").arg(QLatin1String(what))); }

}  // namespace

Expected<QByteArray> hkdfSha256(QByteArrayView keyMaterial, QByteArrayView salt, QByteArrayView info, qsizetype length) {
    // HKDF numbers its output blocks with a single byte starting at 1, so SHA-256 with its 32-byte
    // blocks can give at most 255 * 32 = 8160 bytes.
    if (length <= 0 || length > 255 * 32) return cryptoError("HKDF output length");
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return cryptoError("HKDF unavailable");
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return cryptoError("HKDF context");
    // A writable array because the parameter constructor takes a non-const char pointer. The 0
    // passed as its size below tells OpenSSL to measure the string itself.
    char digest[] = "SHA256";
    // These parameters hold pointers, not copies: `digest` and the memory behind the three views
    // must stay alive until EVP_KDF_derive has returned. The end marker terminates the list, which
    // carries no count.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(bytesOf(keyMaterial)),
                                          static_cast<size_t>(keyMaterial.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(bytesOf(salt)), static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytesOf(info)), static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    QByteArray out(length, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), static_cast<size_t>(length), params) != 1) {
        return cryptoError("HKDF");
    }
    return out;
}

// ---- ChaCha20-Poly1305 -------------------------------------------------------------------------

namespace {

// EVP takes int lengths: longer input goes through in pieces.
constexpr qsizetype kUpdatePiece = 1 << 30;

bool update(EVP_CIPHER_CTX* ctx, bool encrypt, QByteArrayView input, unsigned char* output) {
    for (qsizetype done = 0; done < input.size();) {
        const int piece = static_cast<int>(std::min(kUpdatePiece, input.size() - done));
        int written = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(input.data()) + done;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, output + done, &written, in, piece)
                               : EVP_DecryptUpdate(ctx, output + done, &written, in, piece);
        // A stream cipher gives one byte out for each byte in. Since `done` is the offset for both
        // buffers, a short write would put every later piece in the wrong place.
        if (ok != 1 || written != piece) return false;
        done += piece;
    }
    return true;
}

// The null output pointer is what tells EVP that these bytes are authenticated but not encrypted.
// This must run after the key and nonce are set and before any text goes through update(), because
// the tag covers associated data first.
bool addAssociatedData(EVP_CIPHER_CTX* ctx, bool encrypt, QByteArrayView data) {
    for (qsizetype done = 0; done < data.size();) {
        const int piece = static_cast<int>(std::min(kUpdatePiece, data.size() - done));
        int written = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(data.data()) + done;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &written, in, piece) : EVP_DecryptUpdate(ctx, nullptr, &written, in, piece);
        if (ok != 1) return false;
        done += piece;
    }
    return true;
}

}  // namespace

Expected<QByteArray> sealWithNonce(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView associatedData) {
    // The EVP init call takes bare pointers without lengths, so a short key or nonce would be read
    // past its end; both sizes are settled before it.
    if (key.size() != kChaChaKeyBytes || nonce.size() != kChaChaNonceBytes) return cryptoError("ChaCha20-Poly1305 key or nonce size");
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, bytesOf(key), bytesOf(nonce)) != 1) {
        return cryptoError("ChaCha20-Poly1305 set-up");
    }
    // Allocated once at full size and filled in place. For 5 bytes of plaintext that is 12 + 5 +
    // 16 = 33 bytes: nonce at 0, ciphertext at 12, tag at 17.
    QByteArray out(kChaChaNonceBytes + plaintext.size() + kChaChaTagBytes, Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(bytes, nonce.data(), kChaChaNonceBytes);
    int finalBytes = 0;
    // The order is fixed by the cipher: associated data, plaintext, final step, and only then can
    // the tag be read. The final step adds no bytes for this cipher; `finalBytes` other than 0
    // would mean output where the tag belongs. The chain stops at the first failure and the
    // partial box is dropped.
    if (!addAssociatedData(ctx.get(), true, associatedData) || !update(ctx.get(), true, plaintext, bytes + kChaChaNonceBytes) ||
        EVP_EncryptFinal_ex(ctx.get(), bytes + kChaChaNonceBytes + plaintext.size(), &finalBytes) != 1 || finalBytes != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kChaChaTagBytes),
                            bytes + kChaChaNonceBytes + plaintext.size()) != 1) {
        return cryptoError("ChaCha20-Poly1305 seal");
    }
    return out;
}

Expected<QByteArray> seal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView associatedData) {
    auto nonce = randomBytes(kChaChaNonceBytes);
    // Without a nonce nothing is sealed; a fixed or repeated one under the same key would break
    // the encryption.
    if (!nonce) return nonce.error();
    return sealWithNonce(key, *nonce, plaintext, associatedData);
}

namespace {

// Opens `sealed` into `out` (as long as its ciphertext); `out` may be the ciphertext itself, which
// the library decrypts in place.
Status openInto(QByteArrayView key, QByteArrayView sealed, unsigned char* out, QByteArrayView associatedData) {
    // Must precede the slicing below, which needs at least 28 bytes. Exactly 28 is accepted: that
    // is the box of an empty plaintext.
    if (sealed.size() < kSealedOverheadBytes) {
        return fail(QStringLiteral("sealed data shorter than nonce and tag"), QString::fromLatin1(kSealedTooShort));
    }
    if (key.size() != kChaChaKeyBytes) return cryptoError("ChaCha20-Poly1305 key size");
    // Views into the box, not copies. For a 33-byte box the ciphertext is the 33 - 28 = 5 bytes
    // from offset 12, and the tag is the last 16 from offset 17.
    const QByteArrayView nonce = sealed.first(kChaChaNonceBytes);
    const QByteArrayView ciphertext = sealed.sliced(kChaChaNonceBytes, sealed.size() - kSealedOverheadBytes);
    const QByteArrayView tag = sealed.last(kChaChaTagBytes);
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, bytesOf(key), bytesOf(nonce)) != 1) {
        return cryptoError("ChaCha20-Poly1305 set-up");
    }
    // The tag is copied before an in-place decryption can reach the bytes after the ciphertext.
    unsigned char expected[kChaChaTagBytes];
    std::memcpy(expected, tag.data(), kChaChaTagBytes);
    int finalBytes = 0;
    // Decryption writes to `out` before the final call compares the tag, so the bytes there mean
    // nothing until this whole condition has passed. Any failing step in the chain is reported as
    // failed authentication.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kChaChaTagBytes), expected) != 1 ||
        !addAssociatedData(ctx.get(), false, associatedData) || !update(ctx.get(), false, ciphertext, out) ||
        EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &finalBytes) != 1) {
        return fail(QStringLiteral("sealed data failed authentication"), QString::fromLatin1(kAuthenticationFailed));
    }
    return {};
}

}  // namespace

Expected<QByteArray> open(QByteArrayView key, QByteArrayView sealed, QByteArrayView associatedData) {
    // Sized before openInto() has checked the box, so the clamp keeps a box under 28 bytes from
    // asking for a negative length; openInto() then refuses it.
    QByteArray plaintext(std::max<qsizetype>(0, sealed.size() - kSealedOverheadBytes), Qt::Uninitialized);
    // On failure only the error is returned, and the decrypted but unauthenticated bytes go away
    // with the local array.
    if (auto opened = openInto(key, sealed, reinterpret_cast<unsigned char*>(plaintext.data()), associatedData); !opened) {
        return opened.error();
    }
    return plaintext;
}

// Passes the ciphertext's own address as the output, so plaintext replaces ciphertext byte for
// byte. The nonce and tag stay around it: a 33-byte box leaves its plaintext at sealed + 12 and
// returns 5.
Expected<qsizetype> openInPlace(QByteArrayView key, char* sealed, qsizetype size, QByteArrayView associatedData) {
    auto* ciphertext = reinterpret_cast<unsigned char*>(sealed) + kChaChaNonceBytes;
    if (auto opened = openInto(key, QByteArrayView(sealed, size), ciphertext, associatedData); !opened) return opened.error();
    return size - kSealedOverheadBytes;
}

// Owns the cipher state between pieces. finish() empties `ctx` while the Context itself stays,
// which is why add() and finish() test both pointers.
struct Sealer::Context {
    Owned<EVP_CIPHER_CTX> ctx;
};

Sealer::Sealer(std::unique_ptr<Context> context, QByteArray nonce) : m_context(std::move(context)), m_nonce(std::move(nonce)) {}
Sealer::Sealer(Sealer&&) noexcept = default;
Sealer::~Sealer() = default;

// Does everything that must come before the first piece: key check, nonce, cipher set-up and
// associated data. A Sealer handed out is therefore ready for add(), and associated data can't be
// supplied later.
Expected<Sealer> Sealer::start(QByteArrayView key, QByteArrayView associatedData) {
    if (key.size() != kChaChaKeyBytes) return cryptoError("ChaCha20-Poly1305 key size");
    auto nonce = randomBytes(kChaChaNonceBytes);
    if (!nonce) return nonce.error();
    auto context = std::make_unique<Context>();
    context->ctx.reset(EVP_CIPHER_CTX_new());
    if (!context->ctx || EVP_EncryptInit_ex(context->ctx.get(), EVP_chacha20_poly1305(), nullptr, bytesOf(key), bytesOf(*nonce)) != 1 ||
        !addAssociatedData(context->ctx.get(), true, associatedData)) {
        return cryptoError("ChaCha20-Poly1305 set-up");
    }
    return Sealer(std::move(context), std::move(*nonce));
}

// Pieces must come in plaintext order, since the key stream and the tag both run on from one call
// to the next. Their sizes are free. Returns false on a moved-from or finished sealer.
bool Sealer::add(QByteArrayView plaintext, char* out) {
    return m_context && m_context->ctx && update(m_context->ctx.get(), true, plaintext, reinterpret_cast<unsigned char*>(out));
}

Expected<QByteArray> Sealer::finish() {
    if (!m_context || !m_context->ctx) return cryptoError("ChaCha20-Poly1305 seal");
    // Taking the cipher state out makes the sealer spent on every path below, including failure:
    // later calls to add() return false and another finish() gives an error.
    Owned<EVP_CIPHER_CTX> ctx = std::move(m_context->ctx);
    QByteArray tag(kChaChaTagBytes, Qt::Uninitialized);
    int finalBytes = 0;
    // The final call wants an output pointer although this cipher has nothing left to write at
    // that point.
    unsigned char none[1];
    if (EVP_EncryptFinal_ex(ctx.get(), none, &finalBytes) != 1 || finalBytes != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kChaChaTagBytes), tag.data()) != 1) {
        return cryptoError("ChaCha20-Poly1305 seal");
    }
    return tag;
}

// ---- Curve25519 keys ---------------------------------------------------------------------------

namespace {

constexpr qsizetype kCurveKeyBytes = 32;

// Null both for a wrong length and for a key OpenSSL won't take. publicOf() reports the two cases
// with one message.
Owned<EVP_PKEY> privateKeyOf(int type, QByteArrayView raw) {
    if (raw.size() != kCurveKeyBytes) return nullptr;
    return Owned<EVP_PKEY>(EVP_PKEY_new_raw_private_key(type, nullptr, bytesOf(raw), static_cast<size_t>(raw.size())));
}

Expected<QByteArray> rawPublic(EVP_PKEY* key) {
    QByteArray out(kCurveKeyBytes, Qt::Uninitialized);
    // In and out: the room available going in, the bytes written coming back. Both raw key calls
    // in this section compare it with 32 afterwards.
    size_t length = static_cast<size_t>(out.size());
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &length) != 1 || length != kCurveKeyBytes) {
        return cryptoError("raw public key");
    }
    return out;
}

Expected<KeyPair> generate(int type) {
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(type, nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) return cryptoError("key generation");
    // Takes ownership at once, so the early returns below release the key.
    Owned<EVP_PKEY> key(made);
    KeyPair pair;
    pair.privateKey = QByteArray(kCurveKeyBytes, Qt::Uninitialized);
    size_t length = static_cast<size_t>(pair.privateKey.size());
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()), &length) != 1 ||
        length != kCurveKeyBytes) {
        return cryptoError("raw private key");
    }
    auto publicKey = rawPublic(key.get());
    if (!publicKey) return publicKey.error();
    pair.publicKey = *publicKey;
    return pair;
}

// Recomputes the public key from the private bytes alone, so callers need to store only the
// private half.
Expected<QByteArray> publicOf(int type, QByteArrayView privateKey) {
    auto key = privateKeyOf(type, privateKey);
    if (!key) return cryptoError("private key of 32 bytes expected");
    return rawPublic(key.get());
}

}  // namespace

Expected<KeyPair> generateX25519() { return generate(EVP_PKEY_X25519); }
Expected<QByteArray> x25519PublicKey(QByteArrayView privateKey) { return publicOf(EVP_PKEY_X25519, privateKey); }

Expected<KeyPair> generateEd25519() { return generate(EVP_PKEY_ED25519); }
Expected<QByteArray> ed25519PublicKey(QByteArrayView privateKey) { return publicOf(EVP_PKEY_ED25519, privateKey); }

bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature) {
    // The 64 is the fixed size of an Ed25519 signature. Wrong sizes simply count as not verified.
    if (publicKey.size() != kCurveKeyBytes || signature.size() != 64) return false;
    Owned<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), kCurveKeyBytes));
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing, and the message goes in
    // whole because OpenSSL offers only one-shot verification for it. Comparing with 1 matters: a
    // mismatch gives 0, and other errors may give negative values that would count as true.
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), bytesOf(signature), 64, bytesOf(message), static_cast<size_t>(message.size())) == 1;
}

// ---- Encodings ---------------------------------------------------------------------------------

qsizetype base64urlLength(qsizetype bytes) { return bytes / 3 * 4 + (bytes % 3 ? bytes % 3 + 1 : 0); }

namespace {

// Both directions go through OpenSSL's block coder in pieces that fit a buffer on the stack: the
// alphabet is translated there, and no copy of the whole text is made.
constexpr qsizetype kTextPiece = 16 * 1024;        // characters, a multiple of 4
// 16384 / 4 * 3 = 12288 bytes. Being a multiple of 3, a full piece encodes without padding, so the
// pieces' texts can be joined directly.
constexpr qsizetype kBytesPiece = kTextPiece / 4 * 3;

// Swaps one alphabet's last two digits for the other's, in place. A whole piece has a length the
// compiler knows, and then becomes a vector loop.
template <char From62, char From63, char To62, char To63>
void translate(char* text, qsizetype length) {
    // Both digits are mapped in one step and any other character passes through. When decoding,
    // "+" and "/" are thus left as they are, which is what lets standard base64 be read too.
    const auto swap = [](char c) { return c == From62 ? To62 : c == From63 ? To63 : c; };
    if (length == kTextPiece) {
        for (qsizetype i = 0; i < kTextPiece; ++i) text[i] = swap(text[i]);
    } else {
        for (qsizetype i = 0; i < length; ++i) text[i] = swap(text[i]);
    }
}

}  // namespace

// Encodes into the local buffer first, because the coder also writes padding and a NUL that `out`
// has no room for. Only the last piece can end in "=": the single byte "f" becomes "Zg==", of
// which "Zg" is copied.
qsizetype writeBase64url(QByteArrayView data, char* out) {
    char text[kTextPiece + 1];  // the block coder ends its text with a NUL
    qsizetype written = 0;
    for (qsizetype at = 0; at < data.size(); at += kBytesPiece) {
        const qsizetype bytes = std::min(kBytesPiece, data.size() - at);
        qsizetype chars = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text), bytesOf(data.sliced(at)), static_cast<int>(bytes));
        while (chars > 0 && text[chars - 1] == '=') --chars;
        translate<'+', '/', '-', '_'>(text, chars);
        std::memcpy(out + written, text, static_cast<size_t>(chars));
        written += chars;
    }
    return written;
}

// The exact length is known beforehand, so one allocation is enough: 4 bytes make 4 / 3 * 4 = 4
// characters for the full group and 2 for the remaining byte, 6 in all.
QByteArray base64urlBytes(QByteArrayView data) {
    QByteArray text(base64urlLength(data.size()), Qt::Uninitialized);
    writeBase64url(data, text.data());
    return text;
}

QString base64url(QByteArrayView data) { return QString::fromLatin1(base64urlBytes(data)); }

std::optional<qsizetype> base64urlDecodedLength(QByteArrayView text) {
    // Padding is optional and may be partial ("Zg=" as well as "Zg" and "Zg=="): at most two "=",
    // only at the end, and no lone character in the last group.
    qsizetype dataChars = text.size();
    while (dataChars > 0 && text[dataChars - 1] == '=') --dataChars;
    // Rounds the text up to whole groups, as if its padding were complete. "Zg=" has 2 data
    // characters and rounds to 4, a gap of 2, and is accepted as 1 byte. "Zm9v=" has 4 and rounds
    // to 8, a gap of 4, and is refused.
    const qsizetype padded = text.size() + (4 - text.size() % 4) % 4;
    if (padded - dataChars > 2 || dataChars % 4 == 1) return std::nullopt;
    const qsizetype tail = dataChars % 4;
    return dataChars / 4 * 3 + (tail ? tail - 1 : 0);
}

// The length check only looks at the end of the text; wrong characters show up piece by piece. By
// then earlier pieces may already be in `out`, so a refusal doesn't mean it was left untouched.
std::optional<qsizetype> decodeBase64url(QByteArrayView text, char* out) {
    const auto decodedLength = base64urlDecodedLength(text);
    if (!decodedLength) return std::nullopt;
    qsizetype dataChars = text.size();
    while (dataChars > 0 && text[dataChars - 1] == '=') --dataChars;
    // The block coder reads "=" as a zero digit, so any left before the end must be refused here.
    if (dataChars > 0 && std::memchr(text.data(), '=', static_cast<size_t>(dataChars))) return std::nullopt;

    // Both alphabets are read, "-_" as well as "+/". Each piece is copied out before its bytes
    // are written, and bytes never run ahead of the characters they come from: `out` may be the
    // text's own first byte.
    char piece[kTextPiece];
    qsizetype written = 0;
    for (qsizetype at = 0; at < dataChars; at += kTextPiece) {
        const qsizetype chars = std::min(kTextPiece, dataChars - at);
        std::memcpy(piece, text.data() + at, static_cast<size_t>(chars));
        translate<'-', '_', '+', '/'>(piece, chars);
        // The last group is completed with zero digits; only its whole bytes are kept.
        const qsizetype groups = (chars + 3) / 4;
        // For "Zg" the piece becomes "ZgAA", which decodes to 3 bytes; `keep` then cuts that to
        // the 1 byte the decoded length allows. Only the last piece can be short, since a full one
        // is a multiple of 4.
        for (qsizetype i = chars; i < groups * 4; ++i) piece[i] = 'A';
        // The block coder skips white space at the start and foreign characters at the end, so
        // anything but a full answer means the text held some.
        unsigned char decoded[kBytesPiece];
        const int length = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(piece), static_cast<int>(groups * 4));
        if (length != groups * 3) return std::nullopt;
        // A full piece keeps all its 12288 bytes. Only the last is trimmed, so that the bytes made
        // from the filler digits never reach `out`.
        const qsizetype keep = std::min<qsizetype>(length, *decodedLength - written);
        std::memcpy(out + written, decoded, static_cast<size_t>(keep));
        written += keep;
    }
    return written;
}

std::optional<QByteArray> fromBase64url(QByteArrayView text) {
    const auto length = base64urlDecodedLength(text);
    if (!length) return std::nullopt;
    QByteArray bytes(*length, Qt::Uninitialized);
    // A valid length doesn't yet mean valid text: a foreign character or an inner "=" is found
    // only here, and the allocated bytes are then dropped.
    if (!decodeBase64url(text, bytes.data())) return std::nullopt;
    return bytes;
}

std::optional<QByteArray> fromBase64url(QStringView text) {
    // Any character beyond Latin-1 becomes "?", which no alphabet has.
    return fromBase64url(QByteArrayView(text.toLatin1()));
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) return false;
    // CRYPTO_memcmp looks at all the bytes wherever the first difference lies. An ordinary
    // comparison may stop early, and its timing would then tell how much of a guess was right.
    return CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

namespace der {

QByteArray length(quint64 length) {
    // The short form: lengths up to 127 are a single byte with the top bit clear. From 128 on, the
    // first byte has its top bit set and counts the length bytes that follow.
    if (length < 128) return QByteArray(1, static_cast<char>(length));
    QByteArray bytes;
    quint64 n = length;
    // Collects the big-endian bytes from the low end, without leading zeros, as DER demands. For
    // 300 = 0x012c it prepends 2c, then 01, and the count byte makes 82 01 2c. Stopping at 4 bytes
    // leaves `n` above 0 for 2^32 or more.
    while (n > 0 && bytes.size() < 4) {
        bytes.prepend(static_cast<char>(n & 0xff));
        n >>= 8;
    }
    if (n > 0) return {};  // 2^32 bytes or more: not expressible here
    bytes.prepend(static_cast<char>(0x80 + bytes.size()));
    return bytes;
}

QByteArray unsignedInteger(const QByteArray& bigEndian) {
    qsizetype start = 0;
    while (start < bigEndian.size() && bigEndian[start] == '\0') ++start;
    QByteArray content = bigEndian.mid(start);
    // DER integers are signed, so a set top bit would make the number negative. The bytes 00 80
    // are first stripped to 80, then get one zero back, giving 02 02 00 80.
    if (!content.isEmpty() && (static_cast<unsigned char>(content[0]) & 0x80)) content.prepend('\0');
    return QByteArray(1, '\x02') + length(static_cast<quint64>(content.size())) + content;
}

// The contents are built first because the outer length counts them with their headers. A 256-byte
// modulus with its top bit set takes 1 + 3 + 257 = 261 bytes, the exponent 01 00 01 takes 5, and
// the 266 together start with 30 82 01 0a.
QByteArray rsaPublicKey(const RsaPublicKey& key) {
    const QByteArray content = unsignedInteger(key.modulus) + unsignedInteger(key.exponent);
    return QByteArray(1, '\x30') + length(static_cast<quint64>(content.size())) + content;
}

}  // namespace der

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct DecoderDeleter {
    void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};

// An RSA public key from the DER of the PKCS #1 RSAPublicKey structure.
std::unique_ptr<EVP_PKEY, PkeyDeleter> rsaKeyFromDER(const QByteArray& der) {
    // The decoder keeps the address of this variable and stores the key there when decoding
    // succeeds, so it has to outlive the decoder.
    EVP_PKEY* key = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, DecoderDeleter> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    if (!decoder) return nullptr;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(der.constData());
    size_t length = static_cast<size_t>(der.size());
    // The call moves `data` forward and lowers `length` by what it read, so a remainder means
    // extra bytes after the key, and that is refused. A key may already have been made in that
    // case, hence the free before returning.
    if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1 || length != 0) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return std::unique_ptr<EVP_PKEY, PkeyDeleter>(key);
}

}  // namespace

bool verifyRsaSha256(const RsaPublicKey& key, QByteArrayView message, QByteArrayView signature) {
    // Going through DER lets one decoder call build the key from its two numbers. A modulus or
    // exponent that doesn't decode gives null, which counts as not verified.
    auto pkey = rsaKeyFromDER(der::rsaPublicKey(key));
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    // No padding is set because OpenSSL uses PKCS #1 v1.5 for RSA by default, the scheme RS256
    // stands for. Verifying RSA-PSS signatures would need the padding set between this call and
    // the next.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), static_cast<size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.data()), static_cast<size_t>(message.size())) == 1;
}

}  // namespace platform::crypto
