// The approval page's address of the relay's browser sign-in and the match of stored credentials
// with a relay address.

#include "server/relay/device_sign_in.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace server::relay;

namespace {

// The state is "s-1" in every case; only the relay address and the code vary.
TEST(DeviceSignIn, TheApprovalPageLiesBelowTheRelayAndCarriesCodeAndStateInOrder) {
    // A base path is kept and its trailing slash does not double: /base/ becomes /base/device.
    // Plain http, user information, a query or a fragment in the relay address each refuse it.
    const struct {
        const char* base;
        const char* code;
        std::optional<QString> url;  // none: refused
    } cases[] = {
        {"https://relay.example.org", "QBC-0001", QStringLiteral("https://relay.example.org/device?user_code=QBC-0001&state=s-1")},
        {"https://relay.example.org:8443/base/", "QBC-0001", QStringLiteral("https://relay.example.org:8443/base/device?user_code=QBC-0001&state=s-1")},
        {"HTTPS://127.0.0.1:9/", "A B", QStringLiteral("https://127.0.0.1:9/device?user_code=A%20B&state=s-1")},
        // Characters of the query's own syntax stay inside their value.
        {"https://relay.example.org", "a&state=evil#x", QStringLiteral("https://relay.example.org/device?user_code=a%26state%3Devil%23x&state=s-1")},
        {"http://relay.example.org", "QBC-0001", std::nullopt},
        {"https://user:pw@relay.example.org", "QBC-0001", std::nullopt},
        {"https://relay.example.org/?next=1", "QBC-0001", std::nullopt},
        {"https://relay.example.org/#top", "QBC-0001", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const auto url = deviceApprovalURL(QUrl(QString::fromLatin1(c.base)), QString::fromLatin1(c.code), QStringLiteral("s-1"));
        // Must hold before the next lines, which read the expected address only because both sides
        // have one.
        ASSERT_EQ(url.has_value(), c.url.has_value());
        if (!url) continue;
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), *c.url);
        const QUrlQuery query(*url);
        // Decoding the query has to give back the code unchanged. For "a&state=evil#x" the count
        // of two items also shows that the code did not smuggle in a second state.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("user_code"), QUrl::FullyDecoded), QString::fromLatin1(c.code));
        EXPECT_EQ(query.queryItems().size(), 2);
    }
}

TEST(DeviceSignIn, StoredCredentialsBelongToTheAddressTheyWereObtainedAgainst) {
    RelayAccountCredentials stored;
    // The host is stored in mixed case and still matches, but a missing port or an additional path
    // makes it another relay. Without stored credentials nothing matches.
    stored.relayURL = QStringLiteral("https://Relay.Example.org:8443");
    EXPECT_TRUE(relayAccountMatches(stored, QUrl(QStringLiteral("https://relay.example.org:8443"))));
    EXPECT_FALSE(relayAccountMatches(stored, QUrl(QStringLiteral("https://relay.example.org"))));
    EXPECT_FALSE(relayAccountMatches(stored, QUrl(QStringLiteral("https://relay.example.org:8443/base"))));
    EXPECT_FALSE(relayAccountMatches(std::nullopt, QUrl(QStringLiteral("https://relay.example.org:8443"))));
    // The address is put in encoded form, so a space becomes %20.
    EXPECT_EQ(relayAccountAddress(QUrl(QStringLiteral("https://relay.example.org/a b"))), QStringLiteral("https://relay.example.org/a%20b"));
}

}  // namespace
