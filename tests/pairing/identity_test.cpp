// The device identity and the stored pairing, on the in-memory keychain.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "pairing/identity.h"
#include "platform/settings.h"

#include <gtest/gtest.h>

using namespace pairing;

namespace {

class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = testing_support::useInMemoryKeychain();
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
    }

    std::optional<QByteArray> item(const char* suffix, const char* account = kIdentityAccount) {
        return keychainReadData(keychainService(suffix), QString::fromLatin1(account));
    }
    void put(const char* suffix, const QByteArray& data, const char* account = kIdentityAccount) {
        ASSERT_TRUE(keychainSaveData(data, keychainService(suffix), QString::fromLatin1(account)));
    }

    testing_support::TempFolder folder;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
};

DirectPairingMetadata metadataOf(int version) {
    DirectPairingMetadata metadata;
    metadata.protocolVersion = version;
    metadata.sessionID = QStringLiteral("session-1");
    metadata.macName = QStringLiteral("Mac");
    metadata.directEndpoints = {QStringLiteral("192.168.0.2:8788")};
    metadata.pairedAt = QDateTime::fromSecsSinceEpoch(1'738'311'300, Qt::UTC);
    return metadata;
}

const DirectPairingSecrets kSecrets{QStringLiteral("local-X"), QStringLiteral("secret"), QStringLiteral("token"), std::nullopt};

}  // namespace

TEST_F(IdentityTest, MadeOnceWhenNothingIsStoredThenReadBack) {
    const auto made = DirectPairingIdentity::loadOrCreate();
    ASSERT_TRUE(made.ok()) << made.errorMessage().toStdString();
    EXPECT_EQ(item(kAgreementServiceSuffix)->size(), 32);
    EXPECT_EQ(item(kSigningServiceSuffix)->size(), 32);
    EXPECT_EQ(made->signingPublicText().size(), 43);
    const auto again = DirectPairingIdentity::loadOrCreate().value();
    EXPECT_EQ(again.signingPublicKey(), made->signingPublicKey());
    EXPECT_EQ(again.agreementPublicKey(), made->agreementPublicKey());
    EXPECT_NE(made->signingPublicKey(), made->agreementPublicKey());
}

// A pinned identity is never replaced: whatever is wrong with the stored one is an error.
TEST_F(IdentityTest, AnIncompleteOrUnreachableIdentityIsAnErrorAndStaysAsItWas) {
    const QByteArray valid(32, '\x05');
    const struct {
        const char* what;
        std::optional<QByteArray> agreement, signing;
    } cases[] = {
        {"only the key-agreement item", valid, std::nullopt},
        {"only the signing item", std::nullopt, valid},
        {"an item of 31 bytes", QByteArray(31, '\x05'), valid},
    };
    for (const auto& c : cases) {
        keychain->clear();
        if (c.agreement) put(kAgreementServiceSuffix, *c.agreement);
        if (c.signing) put(kSigningServiceSuffix, *c.signing);
        const auto loaded = DirectPairingIdentity::loadOrCreate();
        EXPECT_FALSE(loaded.ok()) << c.what;
        EXPECT_EQ(item(kAgreementServiceSuffix), c.agreement) << c.what;
        EXPECT_EQ(item(kSigningServiceSuffix), c.signing) << c.what;
    }

    keychain->clear();
    const auto stored = DirectPairingIdentity::loadOrCreate().value();
    keychain->setAvailable(false);  // a locked or missing keychain
    const auto locked = DirectPairingIdentity::loadOrCreate();
    ASSERT_FALSE(locked.ok());
    EXPECT_TRUE(locked.errorMessage().contains(QStringLiteral("Geräteidentität"))) << locked.errorMessage().toStdString();
    keychain->setAvailable(true);
    EXPECT_EQ(DirectPairingIdentity::loadOrCreate().value().signingPublicKey(), stored.signingPublicKey()) << "the locked keychain kept it";

    keychain->clear();
    keychain->setWritable(false);
    EXPECT_FALSE(DirectPairingIdentity::loadOrCreate().ok()) << "an identity that cannot be kept is not handed out";
    EXPECT_EQ(keychain->itemCount(), 0);
}

TEST_F(IdentityTest, TheStoredPairingNeedsBothHalvesOfASupportedVersion) {
    EXPECT_FALSE(DirectPairingStore::load().has_value());

    for (int version : {1, 4}) {
        DirectPairingStore::saveMetadata(metadataOf(version));
        ASSERT_TRUE(DirectPairingStore::saveSecrets(kSecrets));
        EXPECT_FALSE(DirectPairingStore::load().has_value()) << version;
        EXPECT_FALSE(platform::Settings::shared().contains(QString::fromLatin1(kMetadataSettingsKey))) << version;
        EXPECT_FALSE(item(kSessionServiceSuffix, kSessionAccount).has_value()) << version;
    }

    DirectPairingStore::saveMetadata(metadataOf(3));
    EXPECT_FALSE(DirectPairingStore::load().has_value()) << "no session item";
    EXPECT_TRUE(platform::Settings::shared().contains(QString::fromLatin1(kMetadataSettingsKey))) << "the metadata stays";
    put(kSessionServiceSuffix, "{not json", kSessionAccount);
    EXPECT_FALSE(DirectPairingStore::load().has_value()) << "undecodable secrets";
    EXPECT_TRUE(item(kSessionServiceSuffix, kSessionAccount).has_value()) << "nothing is deleted for it";

    ASSERT_TRUE(DirectPairingStore::saveSecrets(kSecrets));
    const auto loaded = DirectPairingStore::load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->metadata, metadataOf(3));
    EXPECT_EQ(loaded->secrets(), kSecrets);
}

TEST_F(IdentityTest, ThePhonesNameIsWrittenIntoAStoredPairingOnly) {
    EXPECT_FALSE(DirectPairingStore::updatePeerName(QStringLiteral("session-1"), QStringLiteral("Annas iPhone")));
    EXPECT_FALSE(platform::Settings::shared().contains(QString::fromLatin1(kMetadataSettingsKey)));
    EXPECT_EQ(keychain->itemCount(), 0);

    DirectPairingStore::saveMetadata(metadataOf(3));
    ASSERT_TRUE(DirectPairingStore::saveSecrets(kSecrets));
    // The name of a pairing that has since been replaced goes nowhere.
    EXPECT_FALSE(DirectPairingStore::updatePeerName(QStringLiteral("session-0"), QStringLiteral("Altes iPhone")));
    EXPECT_EQ(DirectPairingStore::load()->metadata, metadataOf(3));
    EXPECT_TRUE(DirectPairingStore::updatePeerName(QStringLiteral("session-1"), QStringLiteral("Annas iPhone")));
    const auto loaded = DirectPairingStore::load().value();
    EXPECT_EQ(loaded.metadata.peerName, QStringLiteral("Annas iPhone"));
    EXPECT_TRUE(loaded.metadata.directEndpoints.isEmpty());
    EXPECT_EQ(loaded.metadata.pairedAt, metadataOf(3).pairedAt);
    EXPECT_EQ(loaded.secrets(), kSecrets);
}

TEST_F(IdentityTest, KeychainItemsAreAddedReplacedAndDeleted) {
    const QString service = keychainService(".test");
    ASSERT_TRUE(keychainSaveData("one", service, QStringLiteral("a")));
    ASSERT_TRUE(keychainSaveData("two", service, QStringLiteral("a")));
    EXPECT_EQ(keychainReadData(service, QStringLiteral("a")), QByteArray("two"));
    keychainDelete(service, QStringLiteral("missing"));
    keychainDelete(service, QStringLiteral("a"));
    EXPECT_FALSE(keychainReadData(service, QStringLiteral("a")).has_value());
    keychain->setWritable(false);
    const auto refused = keychainSaveData("three", service, QStringLiteral("a"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Der sichere Speicher des Geräts konnte nicht aktualisiert werden."));
}
