// Pairing records, the pairing link and its QR code, and the keys and sealing of a pairing.

#include "common/testing.h"
#include "pairing/keys.h"
#include "pairing/pairing_payload.h"
#include "pairing/protocol_constants.h"
#include "pairing/qr_image.h"
#include "pairing/records.h"
#include "platform/coding.h"
#include "platform/crypto.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace pairing;

namespace {

// Common input for the link and QR tests. rendezvousURL stays at its default, and the name holds
// an umlaut, so the comparisons below also cover UTF-8 text and a field that nobody set.
DirectPairingQRPayload samplePayload() {
    DirectPairingQRPayload payload;
    payload.version = 3;
    payload.offerID = QStringLiteral("3f2a8c1e-0b4d-4c6e-9f10-2a3b4c5d6e7f");
    // Three bytes of 0xfb split into the six-bit values 62, 63, 47, 59, which is "+/v7" in plain
    // base64 and "-_v7" in base64url. With such a secret a mix-up of the two alphabets shows; with
    // the 0x01 and 0x02 keys it would not.
    payload.secret = platform::crypto::base64url(QByteArray(32, '\xfb'));  // base64 of 0xfb… holds "+" and "/"
    payload.macRudoreKey = platform::crypto::base64url(QByteArray(32, '\x01'));
    payload.macIdentityKey = platform::crypto::base64url(QByteArray(32, '\x02'));
    payload.expiresAt = 1'750'000'300'000;
    payload.macName = QStringLiteral("Büro-Mac");
    payload.transportMode = QStringLiteral("local");
    return payload;
}

// Holds just what the sealing functions work from: the session ID goes into salt and associated
// data, the pairing secret is the key material. The secret must decode to 32 bytes. The access
// token is there for the comparison of whole configurations.
DirectPairingConfiguration sampleConfiguration() {
    DirectPairingConfiguration configuration;
    configuration.metadata.protocolVersion = 3;
    configuration.metadata.sessionID = QStringLiteral("5e0d8b7a-1c2d-4e3f-a4b5-c6d7e8f90a1b");
    configuration.pairingSecret = platform::crypto::base64url(QByteArray(32, '\x07'));
    configuration.accessToken = QStringLiteral("token");
    return configuration;
}

// Takes the JSON back out of the link's "payload" query item. Text that is no base64url gives an
// empty array instead of a crash, and the checks on the JSON then fail.
QByteArray payloadJSONOf(const QString& link) {
    const QUrl url(link);
    return platform::crypto::fromBase64url(QUrlQuery(url).queryItemValue(QStringLiteral("payload"))).value_or(QByteArray());
}

}  // namespace

TEST(PairingRecords, ThePairingLinkCarriesTheSortedPayloadAsBase64url) {
    const DirectPairingQRPayload payload = samplePayload();
    const QString link = payload.pairingURL().value();
    ASSERT_TRUE(link.startsWith(QLatin1String(protocol::kPairingLinkPrefix))) << link.toStdString();
    // sizeof counts the terminating zero of the character array, hence the 1 taken off. What
    // remains is the base64url text alone.
    const QString text = link.mid(int(sizeof protocol::kPairingLinkPrefix) - 1);
    EXPECT_FALSE(text.contains(QLatin1Char('+')) || text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('=')));
    const QByteArray json = payloadJSONOf(link);
    EXPECT_TRUE(json.startsWith("{\"expiresAt\":1750000300000,\"macIdentityKey\":")) << json.constData();
    // Byte order puts capitals before small letters, so macIdentityKey, macName and macRudoreKey
    // follow one another by I, N and R. rendezvousURL belongs to the list although the sample
    // never sets it.
    const QStringList order{"expiresAt", "macIdentityKey", "macName", "macRudoreKey", "offerID", "rendezvousURL", "secret", "transportMode", "version"};
    // Starts below every valid index. A key that is absent gives -1 from indexOf, which is not
    // greater than the position before it, so the one comparison catches both a missing key and a
    // wrong order.
    qsizetype last = -1;
    for (const QString& key : order) {
        const qsizetype at = json.indexOf(QByteArray('"' + key.toLatin1() + "\":"));
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }
    EXPECT_EQ(testing_support::decodePairingPayload(json).value(), payload);

    // Without a transport mode the key is left out, and reading it back gives "relay".
    DirectPairingQRPayload relay = payload;
    relay.transportMode.reset();
    const QByteArray withoutMode = payloadJSONOf(relay.pairingURL().value());
    EXPECT_FALSE(withoutMode.contains("transportMode"));
    const auto decoded = testing_support::decodePairingPayload(withoutMode).value();
    EXPECT_EQ(decoded.transportMode, QStringLiteral("relay"));
    // An unset mode does not survive the round trip: nullopt goes out, "relay" comes back, and the
    // two compare as different. Code that compares a scanned payload with the one it made has to
    // allow for that.
    EXPECT_NE(decoded, relay);
}

TEST(PairingRecords, StoredFormsFillTheirDefaultsAndLeaveAbsentValuesOut) {
    // protocolVersion, directEndpoints and peerName are missing from this JSON, and decoding must
    // still succeed: version 1, an empty list and no name take their place. Changing one of these
    // defaults changes how pairings already stored are read.
    const auto metadata = coding::decodeBytes<DirectPairingMetadata>(
        R"({"rendezvousURL":"","sessionID":"s","macName":"Mac","macRudoreKey":"a","macIdentityKey":"b","pairedAt":"2025-01-31T08:15:00Z"})");
    ASSERT_TRUE(metadata.ok()) << metadata.errorMessage().toStdString();
    EXPECT_EQ(metadata->protocolVersion, 1);
    EXPECT_TRUE(metadata->directEndpoints.isEmpty());
    EXPECT_FALSE(metadata->peerName.has_value());
    const QJsonObject reencoded = QJsonDocument::fromJson(coding::encodeBytes(*metadata).value()).object();
    EXPECT_FALSE(reencoded.contains(QStringLiteral("peerName")));
    EXPECT_EQ(reencoded.value(QStringLiteral("directEndpoints")).toArray().size(), 0) << "written also when empty";
    EXPECT_EQ(reencoded.value(QStringLiteral("pairedAt")).toString(), QStringLiteral("2025-01-31T08:15:00Z"));
    EXPECT_FALSE(coding::decodeBytes<DirectPairingMetadata>(R"({"rendezvousURL":"","macName":"Mac"})").ok()) << "sessionID is required";

    const auto secrets = coding::decodeBytes<DirectPairingSecrets>(R"({"sessionToken":"s","pairingSecret":"p","accessToken":"a"})").value();
    EXPECT_FALSE(secrets.relayToken.has_value());
    EXPECT_FALSE(coding::encodeBytes(secrets).value().contains("relayToken"));

    // Equality covers the optional relay token as well: set on one side only it makes the two
    // differ, and after reset they are equal again.
    DirectPairingConfiguration a = sampleConfiguration();
    DirectPairingConfiguration b = a;
    b.relayToken = QStringLiteral("r");
    EXPECT_NE(a, b);
    b.relayToken.reset();
    EXPECT_EQ(a, b);
}

TEST(PairingRecords, ErrorsDescribeThemselvesInGerman) {
    EXPECT_EQ(DirectPairingError::server(QStringLiteral("Zu viele Versuche.")).errorDescription(),
              QStringLiteral("Handshake-Server: Zu viele Versuche."));
    // The waiting time is carried in the error but not spoken: 30 seconds give the same sentence
    // as a plain server error. The next check shows that equality does look at the seconds, so 30
    // and 31 are different errors.
    EXPECT_EQ(DirectPairingError::rateLimited(QStringLiteral("Zu viele Versuche."), 30).errorDescription(),
              DirectPairingError::server(QStringLiteral("Zu viele Versuche.")).errorDescription());
    EXPECT_NE(DirectPairingError::rateLimited(QStringLiteral("x"), 30), DirectPairingError::rateLimited(QStringLiteral("x"), 31));
    EXPECT_EQ(DirectPairingError::invalidEncryptedPayload().errorDescription(),
              QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden."));
    EXPECT_EQ(DirectPairingError::invalidQRCode().errorDescription(),
              QStringLiteral("Der QR-Code ist ungültig, abgelaufen oder stammt nicht aus der Quillbergcast-App."));
}

TEST(PairingQRCode, ZbarReadsTheLinkBackFromTheImage) {
    // The link is read by a separate program rather than by the project's own code, so an error
    // shared by writer and reader cannot hide. A missing tool fails the test instead of skipping
    // it.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    ASSERT_FALSE(zbarimg.isEmpty()) << "zbar-tools is one of the project's packages";
    const DirectPairingQRPayload payload = samplePayload();
    const auto image = qrImage(payload);
    ASSERT_TRUE(image.has_value());
    // Each module of the code has to cover a whole number of pixels, so the width divides evenly
    // by the module size, border included.
    EXPECT_EQ(image->width() % kQRModulePixels, 0);
    testing_support::TempFolder folder;
    const QString file = folder.file(QStringLiteral("pairing.png"));
    ASSERT_TRUE(image->save(file));
    QProcess zbar;
    // --raw drops the symbology name that zbarimg otherwise puts before the data, so the output
    // can be compared with the link itself. The line break at its end is what trimmed() removes
    // below.
    zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().constData();
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), payload.pairingURL().value());
}

TEST(PairingKeys, SecretsHashesAndTheBootstrapKey) {
    const QString secret = makePairingSecret().value();
    // 32 bytes are 256 bits, and at six bits a character that takes 43 characters once the "="
    // padding is left off.
    EXPECT_EQ(secret.size(), 43);
    EXPECT_TRUE(std::all_of(secret.cbegin(), secret.cend(), [](QChar c) {
        return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_');
    }));
    EXPECT_EQ(platform::crypto::fromBase64url(secret)->size(), 32);
    EXPECT_NE(secret, makePairingSecret().value());
    EXPECT_EQ(sha256HexOfString(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // Despite its name the function hashes nothing here: it turns the bytes it gets into one
    // two-digit, lower-case text per byte. 0x00 stays "00", so the leading zero is kept.
    EXPECT_EQ(pairingSHA256Hex(QByteArray::fromHex("00ff10")), (QStringList{"00", "ff", "10"}));

    // The salt separates the two directions: the same secret gives one key for the offer and
    // another for the claim, so what is sealed for one does not open as the other.
    const QByteArray key = deriveBootstrapKey(secret, protocol::kOfferSalt).value();
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(deriveBootstrapKey(secret + QStringLiteral("="), protocol::kOfferSalt).value(), key) << "padding is accepted";
    EXPECT_NE(deriveBootstrapKey(secret, protocol::kClaimSalt).value(), key);
    // Secrets that must be refused before a key is derived. The first two are well-formed
    // base64url one byte short of and one byte over 32; the third keeps the right length of 43 but
    // ends in a foreign character. The last two show that white space is not skipped, neither
    // inside nor at the end.
    const struct {
        const char* what;
        QString secret;
    } refused[] = {
        {"31 bytes", platform::crypto::base64url(QByteArray(31, 'a'))},
        {"33 bytes", platform::crypto::base64url(QByteArray(33, 'a'))},
        {"a character outside the alphabet", secret.left(42) + QLatin1Char('*')},
        {"a space", secret.left(20) + QLatin1Char(' ') + secret.mid(20)},
        {"a line break", secret + QLatin1Char('\n')},
    };
    for (const auto& r : refused) {
        const auto derived = deriveBootstrapKey(r.secret, protocol::kOfferSalt);
        // Has to be an ASSERT, since the next line reads the error, which a successful result does
        // not hold.
        ASSERT_FALSE(derived.ok()) << r.what;
        EXPECT_EQ(derived.error().code, QLatin1String(kInvalidEncryptedPayloadCode)) << r.what;
    }
}

TEST(PairingKeys, ChunksAndEnvelopesOpenOnlyForWhatTheyWereSealedFor) {
    const DirectPairingConfiguration configuration = sampleConfiguration();
    // Written in capitals on purpose: the expected salt and associated data further down spell the
    // same identifier in small letters.
    const QUuid id = QUuid::fromString(QStringLiteral("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}"));
    const QUuid other = QUuid::createUuid();
    const QByteArray data("the plain chunk");

    const QByteArray chunk = sealRelayChunk(data, configuration, id, 0).value();
    // Sealing adds 28 bytes whatever the length: the 15 bytes here become 43, and the empty chunk
    // below becomes exactly 28.
    EXPECT_EQ(chunk.size(), data.size() + 28);
    EXPECT_EQ(openRelayChunk(chunk, configuration, id, 0).value(), data);
    EXPECT_FALSE(openRelayChunk(chunk, configuration, id, 1).ok()) << "another index";
    EXPECT_FALSE(openRelayChunk(chunk, configuration, other, 0).ok()) << "another identifier";
    // Only the session ID changes, the pairing secret stays the same. The chunk must still not
    // open, because the session is part of what it is bound to.
    DirectPairingConfiguration otherSession = configuration;
    otherSession.metadata.sessionID = QStringLiteral("another");
    EXPECT_FALSE(openRelayChunk(chunk, otherSession, id, 0).ok()) << "another session";
    EXPECT_EQ(sealRelayChunk(QByteArray(), configuration, id, 7).value().size(), 28);
    // 27 bytes are one fewer than even an empty chunk has, so this is reported as too short and
    // not as a chunk that failed to open.
    EXPECT_EQ(openRelayChunk(chunk.left(27), configuration, id, 0).error().code, QLatin1String(platform::crypto::kSealedTooShort));

    // The word for the direction is sealed in with the envelope. A request sent back as a response
    // therefore does not open, although secret, session and identifier are the same.
    const QByteArray envelope = sealRelayRPC(data, configuration, id, QStringLiteral("request")).value();
    EXPECT_EQ(openRelayRPC(envelope, configuration, id, QStringLiteral("request")).value(), data);
    EXPECT_FALSE(openRelayRPC(envelope, configuration, id, QStringLiteral("response")).ok());
    // The word is compared exactly, capitals included, and a wrong one is refused when sealing,
    // not only when the other side tries to open the envelope.
    for (const char* word : {"Request", "reply", ""}) {
        EXPECT_EQ(sealRelayRPC(data, configuration, id, QString::fromLatin1(word)).error().code, QLatin1String(kInvalidEncryptedPayloadCode))
            << word;
    }

    // The identifier enters key and data in lower case: the other side may write it either way.
    const QByteArray salt = configuration.metadata.sessionID.toUtf8() + ":0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";
    // Key and associated data are built here by hand and the answer is sealed with the plain
    // platform call. A change made alike in sealRelayRPC and openRelayRPC would pass the round
    // trip above but fail here, where the format shared with the other side is pinned.
    const QByteArray expectedKey =
        platform::crypto::hkdfSha256(platform::crypto::fromBase64url(configuration.pairingSecret).value(), salt, protocol::kRelayLabel).value();
    EXPECT_EQ(deriveRelayKey(configuration, id).value(), expectedKey);
    const QByteArray aad = configuration.metadata.sessionID.toUtf8() + ":rpc:response:0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9";
    const QByteArray answer = platform::crypto::seal(expectedKey, data, aad).value();
    EXPECT_EQ(openRelayRPC(answer, configuration, id, QStringLiteral("response")).value(), data);

    // Two seals of the same bootstrap differ, and both open.
    const QString secret = makePairingSecret().value();
    const QByteArray first = sealWithBootstrapKey(data, secret, protocol::kOfferSalt).value();
    const QByteArray second = sealWithBootstrapKey(data, secret, protocol::kOfferSalt).value();
    // Equal input must not give equal output, so each seal takes in something fresh. It travels
    // within the sealed bytes, since opening needs nothing beyond the secret and the salt.
    EXPECT_NE(first, second);
    EXPECT_EQ(openWithBootstrapKey(second, secret, protocol::kOfferSalt).value(), data);
    EXPECT_FALSE(openWithBootstrapKey(first, secret, protocol::kClaimSalt).ok());
}
