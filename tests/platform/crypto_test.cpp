#include "common/phone_keys.h"
#include "platform/crypto.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <random>

using namespace platform::crypto;

namespace {
QByteArray hexOf(const QByteArray& digest) { return digest.toHex(); }
}  // namespace

// Known answers of the standards (FIPS 180-4 examples), whole and fed in pieces.
TEST(Crypto, HashesGiveTheKnownAnswers) {
    const QByteArray abc("abc");
    const QByteArray twoBlocks("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(hexOf(sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexOf(sha256(QByteArray())), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexOf(sha256(twoBlocks)), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    Hasher pieces(HashAlgorithm::sha256);
    ASSERT_TRUE(pieces.ok());
    for (qsizetype i = 0; i < twoBlocks.size(); i += 5) pieces.add(QByteArrayView(twoBlocks).sliced(i, std::min<qsizetype>(5, twoBlocks.size() - i)));
    EXPECT_EQ(hexOf(pieces.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_FALSE(pieces.ok()) << "a finished hasher is spent";
    EXPECT_TRUE(pieces.finish().isEmpty());

    Hasher sha1(HashAlgorithm::sha1);
    sha1.add(abc);
    EXPECT_EQ(hexOf(sha1.finish()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Crypto, Base64urlIsUnpaddedAndUrlSafe) {
    const struct {
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {QByteArray(), ""},
        {QByteArray("f"), "Zg"},
        {QByteArray("fo"), "Zm8"},
        {QByteArray("foo"), "Zm9v"},
        {QByteArray::fromHex("fbff"), "-_8"},   // "+/8=" in plain base64
        {QByteArray::fromHex("fbefbe"), "----"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64url(c.bytes), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(fromBase64url(QString::fromLatin1(c.text)), c.bytes) << c.text;
    }
    EXPECT_EQ(fromBase64url(QStringLiteral("Zm8=")), QByteArray("fo")) << "padding is accepted";
    EXPECT_EQ(fromBase64url(QStringLiteral("Zm8")), fromBase64url(QByteArrayView("Zm8")));
    EXPECT_EQ(fromBase64url(QStringLiteral("+/8")), QByteArray("\xfb\xff")) << "standard base64 decodes as well";
    EXPECT_EQ(fromBase64url(QStringLiteral("Zg=")), QByteArray("f")) << "partial padding is accepted";
    EXPECT_EQ(fromBase64url(QByteArrayView("-_8=")), QByteArray("\xfb\xff"));
    EXPECT_FALSE(fromBase64url(QStringLiteral("Zm9vZ")).has_value()) << "a lone character in the last group";
    EXPECT_FALSE(fromBase64url(QStringLiteral("Zm=8")).has_value()) << "padding inside";
    // White space where a lenient decoder skips it (before or after whole groups), and padding
    // between groups, which such a decoder reads as zero digits.
    for (const char* bad : {"a*b", "Zm9v!", "Z", "Zm 8", "Zm8\n", " Zm8", "Zm==Zm8", "Z===", "Zm8===", "    Zm9v",
                            "Zm9v    ", "\tZm9v", "Zm9v\r\n\r\n", "Zg==Zg==", "Zm9v====Zm9v"}) {
        EXPECT_FALSE(fromBase64url(QString::fromLatin1(bad)).has_value()) << bad;
        EXPECT_FALSE(fromBase64url(QByteArrayView(bad)).has_value()) << bad;
    }
    EXPECT_FALSE(fromBase64url(QString::fromUtf8("Zm\u00e9v")).has_value()) << "non-ASCII text";
}

namespace {

// The bytes of `text` decoded over the text itself.
std::optional<QByteArray> decodedInPlace(QByteArray text) {
    const auto length = base64urlDecodedLength(text);
    const auto decoded = decodeBase64url(text, text.data());
    if (!decoded) return std::nullopt;
    EXPECT_EQ(length, decoded);
    return text.first(*decoded);
}

}  // namespace

// The decoding rules (optional and partial padding, both alphabets) agree with a strict reference
// on every short text over an alphabet of valid, padding and foreign characters, and on long ones.
TEST(Crypto, Base64urlDecodingAgreesWithAStrictReferenceDecoder) {
    const auto reference = [](const QByteArray& text) -> std::optional<QByteArray> {
        qsizetype dataChars = text.size();
        while (dataChars > 0 && text[dataChars - 1] == '=') --dataChars;
        const qsizetype padded = text.size() + (4 - text.size() % 4) % 4;
        if (padded - dataChars > 2 || dataChars % 4 == 1) return std::nullopt;
        QByteArray ascii = text.left(dataChars);
        ascii.replace('+', '-').replace('/', '_');
        auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
        return result.decoded;
    };
    const QByteArray alphabet("Az09-_+/= .\t\n\r\0\x80\xe9", 17);
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        QByteArray text(static_cast<qsizetype>(random() % 14), Qt::Uninitialized);
        for (char& c : text) c = alphabet[static_cast<qsizetype>(random() % alphabet.size())];
        ASSERT_EQ(fromBase64url(QByteArrayView(text)), reference(text)) << text.toHex().constData();
        ASSERT_EQ(fromBase64url(QString::fromLatin1(text)), reference(text)) << text.toHex().constData();
        ASSERT_EQ(decodedInPlace(text), reference(text)) << text.toHex().constData();
    }
    QByteArray bytes(3 * 1024 * 1024 + 2, Qt::Uninitialized);
    for (char& c : bytes) c = static_cast<char>(random());
    EXPECT_EQ(fromBase64url(base64urlBytes(bytes)), bytes);
    EXPECT_EQ(decodedInPlace(base64urlBytes(bytes)), bytes) << "decoded over its own text, piece after piece";
    QByteArray spoiled = base64urlBytes(bytes);
    // One foreign character, white space or padding in a long text, also where a piece of work
    // of the decoder may begin or end.
    for (const qsizetype at : {qsizetype(0), qsizetype(16383), qsizetype(16384), qsizetype(16387), spoiled.size() / 2}) {
        for (const char foreign : {'*', ' ', '\n', '='}) {
            QByteArray text = spoiled;
            text[at] = foreign;
            EXPECT_FALSE(fromBase64url(text).has_value()) << at << " " << int(foreign);
            EXPECT_FALSE(decodedInPlace(text).has_value()) << at << " " << int(foreign);
        }
        QByteArray text = spoiled;
        text.replace(at, 4, "    ");
        EXPECT_FALSE(fromBase64url(text).has_value()) << "a group of white space at " << at;
    }

    // Written in place, the text takes exactly its length: the byte after it is untouched.
    for (qsizetype size = 0; size <= 10; ++size) {
        const QByteArray data = bytes.first(size);
        QByteArray out(base64urlLength(size) + 1, '#');
        EXPECT_EQ(writeBase64url(data, out.data()), base64urlLength(size));
        EXPECT_EQ(out.chopped(1), base64urlBytes(data)) << size;
        EXPECT_EQ(out.back(), '#') << size;
        EXPECT_EQ(fromBase64url(out.chopped(1)), data) << size;
    }
}

TEST(Crypto, ConstantTimeEqualComparesWholeSecrets) {
    EXPECT_TRUE(constantTimeEqual("token-1", "token-1"));
    EXPECT_TRUE(constantTimeEqual(QByteArray(), QByteArray()));
    EXPECT_FALSE(constantTimeEqual("token-1", "token-2"));
    EXPECT_FALSE(constantTimeEqual("token", "token-1")) << "a prefix is not equal";
    EXPECT_FALSE(constantTimeEqual("token-1", "token"));
    EXPECT_FALSE(constantTimeEqual(QByteArray(), "x"));
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndDiffer) {
    auto a = randomBytes(32);
    auto b = randomBytes(32);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 32);
    EXPECT_NE(*a, *b);
    auto none = randomBytes(0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->isEmpty());
    EXPECT_FALSE(randomBytes(-1).ok());
}

TEST(DerEncoding, LengthsAndIntegers) {
    EXPECT_EQ(der::length(127), QByteArray::fromHex("7f"));
    EXPECT_EQ(der::length(128), QByteArray::fromHex("8180"));
    EXPECT_EQ(der::length(257), QByteArray::fromHex("820101"));
    EXPECT_EQ(der::length(0x1000000), QByteArray::fromHex("8401000000"));
    EXPECT_EQ(der::unsignedInteger(QByteArray::fromHex("0000017f")), QByteArray::fromHex("0202017f"));
    EXPECT_EQ(der::unsignedInteger(QByteArray::fromHex("0080")), QByteArray::fromHex("02020080"));
    EXPECT_EQ(der::unsignedInteger(QByteArray::fromHex("010001")), QByteArray::fromHex("0203010001"));
    QByteArray modulus(256, '\x01');
    modulus[0] = '\x80';
    const QByteArray integer = der::unsignedInteger(modulus);
    EXPECT_EQ(integer.left(5), QByteArray::fromHex("0282010100"));
    const QByteArray key = der::rsaPublicKey({modulus, QByteArray::fromHex("010001")});
    EXPECT_EQ(key.left(4), QByteArray::fromHex("3082010a"));  // 261 + 5 = 266 content bytes
}

// Valid and tampered signatures are covered by the ID-token tests of the sign-in, which sign with
// a real key; here the inputs the library must refuse without a verdict of "valid".
TEST(Crypto, RsaVerificationRefusesBrokenKeysAndSignatures) {
    EXPECT_FALSE(verifyRsaSha256({QByteArray(), QByteArray::fromHex("010001")}, "message", "signature"));
    EXPECT_FALSE(verifyRsaSha256({QByteArray(1, '\x01'), QByteArray::fromHex("010001")}, "message", "signature"));
    QByteArray modulus(256, '\xc5');
    EXPECT_FALSE(verifyRsaSha256({modulus, QByteArray::fromHex("010001")}, "message", QByteArray(256, '\x01')));
    EXPECT_FALSE(verifyRsaSha256({modulus, QByteArray::fromHex("010001")}, "message", QByteArray()));
}

namespace {
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
QByteArray range(int from, int to) {
    QByteArray bytes;
    for (int b = from; b < to; ++b) bytes += static_cast<char>(b);
    return bytes;
}
}  // namespace

// RFC 5869, appendix A, test cases 1 to 3 (the SHA-256 ones).
TEST(Crypto, HkdfGivesTheKnownAnswers) {
    const struct {
        QByteArray ikm, salt, info;
        int length;
        const char* okm;
    } cases[] = {
        {QByteArray(22, '\x0b'), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9"
         "aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {QByteArray(22, '\x0b'), QByteArray(), QByteArray(), 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        auto okm = hkdfSha256(c.ikm, c.salt, c.info, c.length);
        ASSERT_TRUE(okm.ok()) << okm.errorMessage().toStdString();
        EXPECT_EQ(okm->toHex(), QByteArray(c.okm));
    }
    EXPECT_FALSE(hkdfSha256("k", "s", "i", 0).ok());
    EXPECT_FALSE(hkdfSha256("k", "s", "i", 255 * 32 + 1).ok());
}

// RFC 8439, section 2.8.2; then what a box refuses.
TEST(Crypto, ChaChaPolySealsTheKnownAnswerAndRefusesAlteredBoxes) {
    const QByteArray key = range(0x80, 0xa0);
    const QByteArray nonce = hex("070000004041424344454647");
    const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray plaintext(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.");
    const QByteArray expected = nonce +
                                hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
                                    "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
                                    "3ff4def08e4b7a9de576d26586cec64b6116") +
                                hex("1ae10b594f09e26a7e902ecbd0600691");
    auto sealed = sealWithNonce(key, nonce, plaintext, aad);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->toHex(), expected.toHex());
    auto opened = open(key, expected, aad);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, plaintext);

    QByteArray flipped = expected;
    flipped[20] = static_cast<char>(flipped[20] ^ 1);
    QByteArray otherKey = key;
    otherKey[0] = 0;
    const struct {
        const char* what;
        QByteArray key, box, aad;
    } refusals[] = {
        {"a changed ciphertext byte", key, flipped, aad},
        {"other associated data", key, expected, hex("50515253")},
        {"no associated data", key, expected, QByteArray()},
        {"another key", otherKey, expected, aad},
        {"a cut tag", key, expected.chopped(1), aad},
    };
    for (const auto& r : refusals) {
        auto result = open(r.key, r.box, r.aad);
        ASSERT_FALSE(result.ok()) << r.what;
        EXPECT_EQ(result.error().code, QLatin1String(kAuthenticationFailed)) << r.what;
        QByteArray box = r.box;
        auto inPlace = openInPlace(r.key, box.data(), box.size(), r.aad);
        ASSERT_FALSE(inPlace.ok()) << r.what;
        EXPECT_EQ(inPlace.error().code, QLatin1String(kAuthenticationFailed)) << r.what;
    }
    // Opened where it lies, the plaintext follows the nonce.
    QByteArray box = expected;
    ASSERT_EQ(openInPlace(key, box.data(), box.size(), aad).value(), plaintext.size());
    EXPECT_EQ(box.sliced(kChaChaNonceBytes, plaintext.size()), plaintext);
    QByteArray tooShort = expected.first(kSealedOverheadBytes - 1);
    EXPECT_EQ(openInPlace(key, tooShort.data(), tooShort.size()).error().code, QLatin1String(kSealedTooShort));

    // The smallest box holds an empty plaintext; one byte less is refused before any decryption.
    auto empty = seal(key, QByteArray());
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size(), kSealedOverheadBytes);
    EXPECT_EQ(open(key, *empty).value(), QByteArray());
    EXPECT_EQ(open(key, empty->chopped(1)).error().code, QLatin1String(kSealedTooShort));

    // Every seal draws its own nonce.
    auto a = seal(key, plaintext, aad);
    auto b = seal(key, plaintext, aad);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    EXPECT_EQ(open(key, *b, aad).value(), plaintext);
    EXPECT_FALSE(seal(key.chopped(1), plaintext).ok()) << "a key of 31 bytes";
}

// A box sealed in pieces, of whatever sizes, is the box seal() makes: it opens with open(), for
// its associated data only.
TEST(Crypto, ChaChaPolySealedInPiecesOpensAsOneBox) {
    const QByteArray key = range(0x80, 0xa0);
    const QByteArray aad("chunk 7");
    QByteArray plaintext(100'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<char>(i * 31 + 7);
    for (const qsizetype piece : {qsizetype(1), qsizetype(48), qsizetype(49'152), qsizetype(100'000)}) {
        auto sealer = Sealer::start(key, aad);
        ASSERT_TRUE(sealer.ok());
        QByteArray box = sealer->nonce();
        ASSERT_EQ(box.size(), kChaChaNonceBytes);
        for (qsizetype done = 0; done < plaintext.size(); done += piece) {
            const QByteArrayView part = QByteArrayView(plaintext).sliced(done, std::min(piece, plaintext.size() - done));
            QByteArray sealed(part.size(), Qt::Uninitialized);
            ASSERT_TRUE(sealer->add(part, sealed.data()));
            box += sealed;
        }
        const auto tag = sealer->finish();
        ASSERT_TRUE(tag.ok());
        box += *tag;
        EXPECT_EQ(open(key, box, aad).value(), plaintext) << piece;
        EXPECT_FALSE(open(key, box, "chunk 8").ok()) << piece;
        EXPECT_FALSE(sealer->finish().ok()) << "a finished sealer is spent";
    }
    auto empty = Sealer::start(key);
    ASSERT_TRUE(empty.ok());
    const auto tag = empty->finish();
    ASSERT_TRUE(tag.ok());
    EXPECT_EQ(open(key, QByteArray(empty->nonce() + *tag)).value(), QByteArray());
    EXPECT_FALSE(Sealer::start(key.chopped(1)).ok()) << "a key of 31 bytes";
}

// RFC 7748, section 6.1.
TEST(Crypto, X25519GivesTheKnownAnswers) {
    const QByteArray alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const QByteArray bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    EXPECT_EQ(x25519PublicKey(alice).value().toHex(), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const QByteArray bobPublic = x25519PublicKey(bob).value();
    EXPECT_EQ(bobPublic.toHex(), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(testing_support::x25519SharedSecret(alice, bobPublic).value().toHex(), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_FALSE(x25519PublicKey(alice.chopped(1)).ok());

    auto pair = generateX25519();
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair->privateKey.size(), 32);
    EXPECT_EQ(x25519PublicKey(pair->privateKey).value(), pair->publicKey);
}

// RFC 8032, section 7.1, test 1 (the empty message).
TEST(Crypto, Ed25519GivesTheKnownAnswer) {
    const QByteArray secret = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const QByteArray publicKey = ed25519PublicKey(secret).value();
    EXPECT_EQ(publicKey.toHex(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray signature = testing_support::ed25519Sign(secret, QByteArray()).value();
    EXPECT_EQ(signature.toHex(),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465514143"
              "8e7a100b");
    EXPECT_TRUE(ed25519Verify(publicKey, QByteArray(), signature));
    EXPECT_FALSE(ed25519Verify(publicKey, "x", signature));

    auto pair = generateEd25519();
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(ed25519PublicKey(pair->privateKey).value(), pair->publicKey);
    EXPECT_NE(pair->publicKey, generateEd25519().value().publicKey);
}
