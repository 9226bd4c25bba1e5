// The client of the handshake and relay service against the relay double over real TLS: the relay
// address and the default handshake server, the answer check with its rate-limit delays, the
// health check, certificates, and the relay account with its refresh, device codes and
// administration.

#include "platform/keychain/keychain.h"
#include "server/relay/keychain_items.h"
#include "server/relay/relay_account.h"
#include "server/relay_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace testing_support;
using namespace server::relay;
using Kind = DirectPairingError::Kind;

namespace {

// Both texts are compared word for word, so a new wording in the client has to be copied here.
// This one is the bare message handed to DirectPairingError::server, while kSignInFirst already
// carries the "Handshake-Server: " prefix because it is compared with description().
const QString kInvalidRelayURL = QStringLiteral("Trage eine gültige HTTPS-Relay-Adresse ohne Zugangsdaten oder Query-Parameter ein.");
const QString kSignInFirst = QStringLiteral("Handshake-Server: Melde dich in den Relay-Kontoeinstellungen an, bevor du ein Pairing startest.");

platform::Settings& settings() { return platform::Settings::shared(); }
void setSetting(const char* key, const QString& value) { settings().setString(QString::fromLatin1(key), value); }

class RelayClient : public RelayFixture {
protected:
    // Signs in as an administrator; the credentials are then stored.
    RelayAccountCredentials signIn(const QString& role = QStringLiteral("admin")) {
        // The account has to exist in the double before login can match it. Every call adds
        // another "anna", which is why a test that signs in repeatedly clears the accounts first.
        relay.addAccount(QStringLiteral("anna"), QStringLiteral("pw"), role);
        auto signedIn = run(login(base(), QStringLiteral("anna"), QStringLiteral("pw")));
        EXPECT_TRUE(signedIn.ok()) << signedIn.error().description().toStdString();
        return signedIn.ok() ? *signedIn : RelayAccountCredentials();
    }
    // Reads the raw bytes without going through RelayAccountCredentials::load(), so a test can
    // check the stored format and also see an item that load() does not accept. A missing item and
    // an empty one both give an empty array.
    QByteArray storedItem() {
        return keychainReadData(keychainService(kRelayAccountServiceSuffix), QString::fromLatin1(kRelayAccountAccount)).value_or(QByteArray());
    }
    DirectPairingError healthFailure() {
        auto checked = run(checkRelayHealth(base()));
        EXPECT_FALSE(checked.ok());
        // Covers a check that passed and one that failed without a pairing error. The returned
        // text matches no expected message, so the caller's comparison fails instead of a null
        // pointer being read.
        if (checked.ok() || !checked.error().pairingError()) return DirectPairingError::server(QStringLiteral("<no pairing error>"));
        return *checked.error().pairingError();
    }
};

}  // namespace

TEST(RelayAddress, TheSettingIsTrimmedAndHeldToHttpsWithAHostAndNothingElse) {
    TempFolder folder;
    // Points the shared settings at a file in the temporary folder before the first write, so the
    // values set here do not end up in another settings file.
    platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
    const struct {
        const char* what;
        // No value means that the key is removed, which is a different state from a stored blank
        // text. Both have to give the same error.
        std::optional<QString> setting;
        std::optional<QString> url;  // none: refused
    } cases[] = {
        {"spaces and a path", QStringLiteral("  https://relay.example.org/base \n"), QStringLiteral("https://relay.example.org/base")},
        {"an explicit port", QStringLiteral("https://relay.example.org:8443"), QStringLiteral("https://relay.example.org:8443")},
        {"the scheme in capitals", QStringLiteral("HTTPS://relay.example.org"), QStringLiteral("https://relay.example.org")},
        {"http", QStringLiteral("http://relay.example.org"), std::nullopt},
        {"a user name", QStringLiteral("https://me@relay.example.org"), std::nullopt},
        {"a password", QStringLiteral("https://me:pw@relay.example.org"), std::nullopt},
        {"a query", QStringLiteral("https://relay.example.org/?a=1"), std::nullopt},
        {"a fragment", QStringLiteral("https://relay.example.org/#top"), std::nullopt},
        {"no scheme", QStringLiteral("relay.example.org"), std::nullopt},
        {"no host", QStringLiteral("https:///base"), std::nullopt},
        {"white space only", QStringLiteral(" \t\n"), std::nullopt},
        {"no setting", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one settings file. The last row therefore has to remove the key, or it
        // would read the white space stored by the row before it.
        if (c.setting) setSetting(kRelayURLKey, *c.setting);
        else settings().remove(QString::fromLatin1(kRelayURLKey));
        const auto url = relayBaseURL();
        // Has to stop the test on a mismatch, because the next lines read either the address or
        // the error, and only one of them is there.
        ASSERT_EQ(url.ok(), c.url.has_value());
        if (c.url) EXPECT_EQ(url->toString(), *c.url);
        else EXPECT_EQ(url.error(), DirectPairingError::server(kInvalidRelayURL));
    }
}

TEST(RelayAddress, RoutesAreAppendedAsPathComponentsAndIdentifiersAsOneSegment) {
    EXPECT_EQ(appendingPath(QUrl("https://h.example/base"), "api/v1/x").toString(), "https://h.example/base/api/v1/x");
    // A slash at the end of the base must not be doubled: "/base/" and "/base" lead to the same
    // route.
    EXPECT_EQ(appendingPath(QUrl("https://h.example/base/"), "api/v1/x").toString(), "https://h.example/base/api/v1/x");
    EXPECT_EQ(appendingPath(QUrl("https://h.example:8443"), "health").toString(), "https://h.example:8443/health");
    const auto segment = identifierSegment(QStringLiteral("a/b c?"));
    ASSERT_TRUE(segment.ok());
    // The slash inside the identifier becomes %2F, the space %20 and the question mark %3F, while
    // the slash after "s" still separates. FullyEncoded is needed because the default form of
    // toString() would show the space decoded.
    EXPECT_EQ(appendingPath(QUrl("https://h.example"), "s/" + *segment).toString(QUrl::FullyEncoded), "https://h.example/s/a%2Fb%20c%3F");
    // Percent-encoding cannot help with these three. An empty identifier would leave the address
    // of the parent, and "." and ".." are steps that URL resolution removes, so they have to be
    // refused.
    for (const char* refused : {"", ".", ".."}) {
        EXPECT_EQ(identifierSegment(QString::fromLatin1(refused)).error(), DirectPairingError::server(QStringLiteral("Ungültige Kennung.")))
            << refused;
    }
}

TEST(RelayAddress, TheDefaultHandshakeServerIsRecognisedOnlyWhenOneIsConfigured) {
    TempFolder folder;
    platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
    const struct {
        const char* text;
        // The answer with a default configured. Letter case in the host and a lone slash make no
        // difference; a written-out port, even 443, a path or another scheme makes it a different
        // address.
        bool isDefault;
    } cases[] = {
        {"https://handshake.example.org", true},   {"https://handshake.example.org/", true}, {"https://HandShake.Example.ORG", true},
        {"https://handshake.example.org:443", false}, {"https://handshake.example.org/v1", false}, {"https://other.example.org", false},
        {"http://handshake.example.org", false},   {"https:///", false},                     {"not a url at all", false},
    };
    for (const QString& standard : {QString(), QStringLiteral("https:///"), QStringLiteral("https://handshake.example.org")}) {
        setSetting(kDefaultHandshakeURLKey, standard);
        for (const auto& c : cases) {
            // Only the third default contains "handshake", so the row's own flag counts there and
            // false is expected under the other two.
            EXPECT_EQ(isDefaultHandshakeURL(QString::fromLatin1(c.text)), !standard.contains("handshake") ? false : c.isDefault)
                << "default " << standard.toStdString() << ", address " << c.text;
        }
    }
    // A key that is absent is checked apart from the empty text stored in the loop above.
    settings().remove(QString::fromLatin1(kDefaultHandshakeURLKey));
    EXPECT_FALSE(isDefaultHandshakeURL(QStringLiteral("https:///")));
}

TEST(RelayAddress, TheLegacyDefaultIsRemovedOnTheFirstStartOnly) {
    TempFolder folder;
    platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
    setSetting(kDefaultHandshakeURLKey, QStringLiteral("https://handshake.example.org"));
    const QString relayKey = QString::fromLatin1(kRelayURLKey), flag = QString::fromLatin1(kLegacyDefaultClearedKey);

    // Without an address the flag is still set.
    clearLegacyRelayURL(settings());
    EXPECT_EQ(settings().boolean(flag), std::optional<bool>(true));

    // Taking the flag away makes the next call behave like a first start again. The address then
    // differs from the default only in letter case and a final slash, so it still counts as the
    // old default.
    settings().remove(flag);
    setSetting(kRelayURLKey, QStringLiteral("https://HANDSHAKE.example.org/"));
    clearLegacyRelayURL(settings());
    EXPECT_FALSE(settings().contains(relayKey)) << "the first start removes the old default";
    setSetting(kRelayURLKey, QStringLiteral("https://handshake.example.org"));
    clearLegacyRelayURL(settings());
    EXPECT_TRUE(settings().contains(relayKey)) << "a later start keeps a default the user entered";

    settings().remove(flag);
    for (const char* kept : {"https://handshake.example.org/v1", "https://handshake.example.org:8443", "http://handshake.example.org",
                             "https://relay.example.org"}) {
        setSetting(kRelayURLKey, QString::fromLatin1(kept));
        // The call in the previous round set the flag. If it stayed, the address would be kept
        // because of the flag, and the round would say nothing about the comparison with the
        // default.
        settings().remove(flag);
        clearLegacyRelayURL(settings());
        EXPECT_EQ(settings().string(relayKey), QString::fromLatin1(kept));
    }

    // Nothing configured: nothing is the default, the flag alone is set.
    settings().remove(QString::fromLatin1(kDefaultHandshakeURLKey));
    settings().remove(flag);
    // Without a configured default there is no host to compare with. An address that has no host
    // either must not be taken for a match and removed.
    setSetting(kRelayURLKey, QStringLiteral("https:///"));
    clearLegacyRelayURL(settings());
    EXPECT_EQ(settings().string(relayKey), QStringLiteral("https:///"));
    EXPECT_EQ(settings().boolean(flag), std::optional<bool>(true));
}

// Each row sends a 429 and checks the delay and text taken from it. Delays are held between 1 and
// 300 seconds, so 0.5 becomes 1 and 900 becomes 300. A numeric header wins over the body's
// retryAfterSeconds, and 60 applies when neither gives a number. The message is the body's "error"
// if that is text, otherwise "rate_limited".
TEST_F(RelayClient, RateLimitDelaysAndMessages) {
    // HTTP allows a date in Retry-After, but the expected delay is the plain 60 seconds and not
    // the time left until that date, so the result does not depend on the clock.
    const QByteArray date = "Wed, 21 Oct 2026 07:28:00 GMT";
    const struct {
        const char* what;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        double delay;
        const char* message;
    } cases[] = {
        {"half a second", {{"Retry-After", "0.5"}}, "", 1, "rate_limited"},
        {"fifteen minutes", {{"Retry-After", "900"}}, "", 300, "rate_limited"},
        {"the body's member", {}, R"({"retryAfterSeconds": 12, "error": "slow_down"})", 12, "slow_down"},
        {"the header before the body", {{"Retry-After", "7"}}, R"({"retryAfterSeconds": 12})", 7, "rate_limited"},
        {"an HTTP date", {{"Retry-After", date}}, R"({"error": 5})", 60, "rate_limited"},
        {"a word counts as absent", {{"Retry-After", "soon"}}, R"({"retryAfterSeconds": 12})", 12, "rate_limited"},
        {"not a number", {{"Retry-After", "nan"}}, "", 60, "rate_limited"},
        {"nothing at all", {}, "", 60, "rate_limited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fault("GET /health", answer(429, c.body, c.headers));
        const DirectPairingError error = healthFailure();
        EXPECT_EQ(error.kind, Kind::rateLimited);
        // An exact comparison of doubles works here because the expected delays are whole numbers.
        EXPECT_EQ(error.retryAfterSeconds, c.delay);
        EXPECT_EQ(error.message, QString::fromLatin1(c.message));
        EXPECT_EQ(error.errorDescription(), QStringLiteral("Handshake-Server: ") + QString::fromLatin1(c.message));
    }
}

TEST_F(RelayClient, OtherStatusesAndTheHealthAnswer) {
    fault("GET /health", answer(404, "<html>not here</html>", {{"Content-Type", "text/html"}}));
    EXPECT_EQ(healthFailure(), DirectPairingError::server(QStringLiteral("HTTP 404")));
    fault("GET /health", answer(500, R"({"error": "database down"})"));
    EXPECT_EQ(healthFailure(), DirectPairingError::server(QStringLiteral("database down")));
    // Valid JSON, but an array: the word "error" inside it is not a member, so the message falls
    // back to the status.
    fault("GET /health", answer(500, R"(["error"])"));
    EXPECT_EQ(healthFailure(), DirectPairingError::server(QStringLiteral("HTTP 500")));

    const DirectPairingError invalid = DirectPairingError::server(QStringLiteral("Der Relay-Server hat keine gültige Health-Antwort zurückgegeben."));
    // Status 200 alone is not enough. The answer has to be an object whose "ok" is the boolean
    // true, so the text "true" and an array holding true are both refused.
    for (const QByteArray& body : {QByteArray(R"({"ok": false})"), QByteArray(R"({"status": "fine"})"), QByteArray(R"([true])"),
                                   QByteArray(R"({"ok": "true"})")}) {
        fault("GET /health", answer(200, body));
        EXPECT_EQ(healthFailure(), invalid) << body.constData();
    }
    fault("GET /health", answer(200, "fine, thanks"));
    auto notJSON = run(checkRelayHealth(base()));
    ASSERT_FALSE(notJSON.ok());
    ASSERT_NE(notJSON.error().pairingError(), nullptr) << "not the parser's own (English) error";
    EXPECT_EQ(notJSON.error().description(), QStringLiteral("Handshake-Server: Der Relay-Server hat keine gültige Health-Antwort zurückgegeben."));

    fault("GET /health", answer(200, R"({"ok": true, "version": 3})"));
    EXPECT_TRUE(run(checkRelayHealth(base())).ok());
    relay.clearFaults();
    EXPECT_TRUE(run(checkRelayHealth(base())).ok());
    // Any 2xx passes the check whatever the body.
    fault("GET /health", answer(204, ""));
    // Calls sendJSON directly, since this concerns the status check alone. checkRelayHealth would
    // also ask for "ok": true, which an empty body cannot give.
    auto empty = run(sendJSON(appendingPath(base(), "health"), "GET"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());
}

TEST_F(RelayClient, RequestsCarryTheBearerAndAJsonBodyOnlyWhenGiven) {
    run(sendJSON(appendingPath(base(), "health"), "GET"));
    // The results of both calls are ignored, because only what reached the double matters. They
    // run one after the other, so the log holds the GET at index 0 and the POST at index 1.
    run(sendJSON(appendingPath(base(), "health"), "POST", QJsonObject{{"a", 1}}, QStringLiteral("tok")));
    const auto requests = relay.log();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].request.header("authorization").isEmpty());
    EXPECT_TRUE(requests[0].request.header("content-type").isEmpty());
    EXPECT_TRUE(requests[0].request.body.isEmpty());
    EXPECT_EQ(requests[1].request.header("authorization"), "Bearer tok");
    EXPECT_EQ(requests[1].request.header("content-type"), "application/json");
    EXPECT_EQ(requests[1].request.body, R"({"a":1})");
}

TEST_F(RelayClient, CertificatesAreAlwaysChecked) {
    // A second service whose certificate nobody trusts.
    TempFolder other;
    RelayDouble stranger;
    ASSERT_TRUE(stranger.start(other.path()));
    auto refused = run(checkRelayHealth(stranger.baseUrl()));
    ASSERT_FALSE(refused.ok());
    // A failure below HTTP carries no pairing error. Callers therefore have to test the pointer
    // before reading a kind or a delay from it.
    EXPECT_EQ(refused.error().pairingError(), nullptr);
    EXPECT_TRUE(refused.error().description().contains(QStringLiteral("TLS"))) << refused.error().description().toStdString();
    // The connection has to break during the TLS handshake, before a request, and with it a
    // possible bearer token, is sent.
    EXPECT_TRUE(stranger.log().isEmpty());
    // Under a name the certificate does not carry.
    QUrl byName = base();
    byName.setHost(QStringLiteral("127.0.0.2"));
    EXPECT_FALSE(run(checkRelayHealth(byName)).ok());
}

TEST_F(RelayClient, TransportFailuresComeAsTheyAre) {
    fault("GET /health", [] {
        RelayDouble::Fault f;
        f.drop = true;
        return f;
    }());
    auto dropped = run(checkRelayHealth(base()));
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().pairingError(), nullptr);
    relay.clearFaults();
    relay.stop();
    auto refused = run(checkRelayHealth(base()));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().description().contains(QStringLiteral("abgelehnt"))) << refused.error().description().toStdString();
    // The final check shows that neither the dropped connection nor the refused one leaves the
    // client unable to reach the service again.
    ASSERT_TRUE(relay.restart());
    EXPECT_TRUE(run(checkRelayHealth(base())).ok());
}

TEST_F(RelayClient, SignInStoresTheCredentialsWithWholeSecondDates) {
    // Makes the double send expiry dates with fractions of a second. The stored record must not
    // contain them, which is checked on the raw JSON below, where a fraction would show as a dot.
    relay.setFractionalDates(true);
    const RelayAccountCredentials stored = signIn();
    EXPECT_EQ(stored.account.username, QStringLiteral("anna"));
    EXPECT_EQ(stored.account.role, QStringLiteral("admin"));
    EXPECT_EQ(stored.relayURL, base().toString());
    const QJsonObject item = QJsonDocument::fromJson(storedItem()).object();
    EXPECT_FALSE(item.value("accessExpiresAt").toString().contains('.')) << item.value("accessExpiresAt").toString().toStdString();
    EXPECT_FALSE(item.value("refreshExpiresAt").toString().contains('.'));
    // The record returned by the login and the one read back have to be equal. If only the stored
    // copy lost its fractions, this comparison would fail.
    EXPECT_EQ(RelayAccountCredentials::load(), std::optional(stored));

    // Set-up with a set-up code and an invitation replace it.
    relay.setSetupCode(QStringLiteral("SETUP-1"));
    auto setUp = run(setupAccount(base(), QStringLiteral("SETUP-1"), QStringLiteral("boss"), QStringLiteral("pw2")));
    ASSERT_TRUE(setUp.ok()) << setUp.error().description().toStdString();
    EXPECT_EQ(RelayAccountCredentials::load()->account.username, QStringLiteral("boss"));
    // Creating an invitation uses the stored credentials, so it has to come after the set-up has
    // stored "boss" and before redeeming replaces that account with "carl".
    auto invitation = run(createInvitation(base()));
    ASSERT_TRUE(invitation.ok()) << invitation.error().description().toStdString();
    auto redeemed = run(redeemInvitation(base(), *invitation->code, QStringLiteral("carl"), QStringLiteral("pw3")));
    ASSERT_TRUE(redeemed.ok()) << redeemed.error().description().toStdString();
    EXPECT_EQ(redeemed->account.role, QStringLiteral("member"));

    // A refusal keeps what was stored.
    auto wrong = run(login(base(), QStringLiteral("carl"), QStringLiteral("nope")));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().description(), QStringLiteral("Handshake-Server: invalid_credentials"));
    EXPECT_EQ(RelayAccountCredentials::load()->account.username, QStringLiteral("carl"));
}

TEST_F(RelayClient, ATokenAnswerThatDoesNotReadKeepsTheEarlierCredentials) {
    const RelayAccountCredentials before = signIn();
    const struct {
        const char* what;
        QByteArray body;
        // Separates two failures: a missing member comes as a decoding error without a pairing
        // error, while a member that is there but is no date gives the client's own message.
        bool decodingError;
    } cases[] = {
        {"an expiry that is not a date",
         R"({"account":{"id":"1","username":"x","role":"admin","createdAt":"c"},"accessToken":"a","refreshToken":"r",)"
         R"("accessExpiresAt":"tomorrow","refreshExpiresAt":"2030-01-01T00:00:00Z"})",
         false},
        {"a missing member", R"({"account":{"id":"1","username":"x","role":"admin","createdAt":"c"},"accessToken":"a"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fault("POST /api/v1/auth/login", answer(200, c.body));
        auto answered = run(login(base(), QStringLiteral("anna"), QStringLiteral("pw")));
        ASSERT_FALSE(answered.ok());
        if (c.decodingError) {
            EXPECT_EQ(answered.error().pairingError(), nullptr);
        } else {
            EXPECT_EQ(answered.error().description(), QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden."));
        }
        // The answer had status 200, so only reading it failed. Nothing may be written before the
        // whole answer has been read, or the working sign-in would be lost.
        EXPECT_EQ(RelayAccountCredentials::load(), std::optional(before));
    }
    // An item that holds something else loads as none and stays.
    ASSERT_TRUE(keychainSaveData("not the record", keychainService(kRelayAccountServiceSuffix), QString::fromLatin1(kRelayAccountAccount)).ok());
    EXPECT_FALSE(RelayAccountCredentials::load().has_value());
    EXPECT_EQ(storedItem(), "not the record");
}

// Checks both sides of the limit: with 61 seconds left the stored token is returned and no refresh
// is sent, with 60 seconds one refresh is sent and another token comes back. Zero and negative
// lifetimes stand for a token that has already expired.
TEST_F(RelayClient, TheAccessTokenIsRefreshedWithSixtySecondsOrLessLeft) {
    const struct {
        qint64 lifetime;
        bool refreshed;
    } cases[] = {{61, false}, {60, true}, {0, true}, {-30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lifetime);
        // Each round starts from nothing. Requests left in the log would add to the refresh count,
        // and signIn() adds its account again.
        relay.clearLog();
        relay.setTokenLifetimes(c.lifetime, 86400);
        keychain->clear();
        relay.accounts().clear();
        const RelayAccountCredentials stored = signIn();
        // Applies to tokens issued from now on. The stored token keeps the expiry it got at
        // sign-in, and a refreshed one is good for an hour.
        relay.setTokenLifetimes(3600, 86400);
        auto token = run(validAccessToken(base()));
        ASSERT_TRUE(token.ok()) << token.error().description().toStdString();
        EXPECT_EQ(count("POST /api/v1/auth/refresh"), c.refreshed ? 1 : 0);
        EXPECT_EQ(*token == stored.accessToken, !c.refreshed);
        if (c.refreshed) {
            EXPECT_EQ(RelayAccountCredentials::load()->accessToken, *token);
        }
    }
}

// The first half lets two callers ask for a token at once, the second half lets a refresh be
// refused. A lifetime of 10 seconds is under the limit of 60, so both callers find a token that
// needs refreshing.
TEST_F(RelayClient, OneRefreshAtATimeAndAFailedOneChangesNothing) {
    relay.setTokenLifetimes(10, 86400);
    const RelayAccountCredentials stored = signIn();
    relay.setTokenLifetimes(3600, 86400);
    // The refresh token rotates: a second refresh with it would be refused.
    fault("POST /api/v1/auth/refresh", [] {
        RelayDouble::Fault f;
        // Holds the answer back for 200 ms, so that the second caller asks while the first refresh
        // is still under way.
        f.delayMs = 200;
        return f;
    }());
    // A QCoro task starts running when it is created, not when it is awaited, so both calls are
    // already under way before run() is reached.
    auto first = validAccessToken(base());
    auto second = validAccessToken(base());
    std::optional<RelayResult<QString>> a, b;
    auto collect = [](QCoro::Task<RelayResult<QString>> task, std::optional<RelayResult<QString>>* out) -> QCoro::Task<void> {
        out->emplace(co_await task);
    };
    // This lambda captures by reference, so it and the variables it uses have to outlive the
    // coroutine. They do, because run() returns only after both results are in.
    auto both = [&]() -> QCoro::Task<void> {
        auto x = collect(std::move(first), &a);
        auto y = collect(std::move(second), &b);
        co_await x;
        co_await y;
    };
    run(both());
    ASSERT_TRUE(a->ok()) << a->error().description().toStdString();
    ASSERT_TRUE(b->ok()) << b->error().description().toStdString();
    // The same token for both callers and a single request show that the second caller received
    // the result of the first one's refresh.
    EXPECT_EQ(**a, **b);
    EXPECT_EQ(count("POST /api/v1/auth/refresh"), 1);

    fault("POST /api/v1/auth/refresh", answer(401, R"({"error": "refresh_expired"})"));
    // Two hours are past the access token's 3600 seconds but well within the refresh token's
    // 86400. The client therefore does send a refresh, and the refusal comes from the service.
    clock = clock.addSecs(7200);
    const auto before = RelayAccountCredentials::load();
    auto refused = run(validAccessToken(base()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description(), QStringLiteral("Handshake-Server: refresh_expired"));
    EXPECT_EQ(RelayAccountCredentials::load(), before);
    // Makes sure that the record compared above is the one written by the successful refresh and
    // not still the one from the sign-in.
    EXPECT_NE(before->accessToken, stored.accessToken);
}

TEST_F(RelayClient, CredentialsBelongToTheirRelayAddress) {
    signIn();
    // Puts the whole address into capitals and then only the scheme back into small letters.
    QUrl sameButCase = QUrl(base().toString().toUpper().replace("HTTPS", "https"));
    EXPECT_TRUE(run(validAccessToken(sameButCase)).ok()) << "letter case does not matter";
    QUrl trailing = base();
    trailing.setPath("/");
    auto other = run(validAccessToken(trailing));
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().description(), kSignInFirst) << "a trailing slash is another address";
    keychain->clear();
    EXPECT_EQ(run(validAccessToken(base())).error().description(), kSignInFirst);
    // The accepted call had a token with enough time left, and the refused ones must not send the
    // refresh token to an address it was not issued for.
    EXPECT_TRUE(relay.requests("POST /api/v1/auth/refresh").isEmpty());
}

TEST_F(RelayClient, DeviceCodesWaitForApproval) {
    relay.addAccount(QStringLiteral("dora"), QStringLiteral("pw"));
    auto started = run(startDeviceAuthorization(base()));
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started->expiresIn, 600);
    auto pending = run(pollDeviceToken(base(), started->deviceCode));
    ASSERT_TRUE(pending.ok());
    // Waiting is not an error: the call succeeds with an empty optional, and a caller goes on
    // polling. Only a failed result ends the attempt.
    EXPECT_FALSE(pending->has_value());

    const struct {
        const char* what;
        int status;
        QByteArray body;
        QString message;
    } refusals[] = {
        {"another error", 400, R"({"error": "expired_token"})", QStringLiteral("Handshake-Server: expired_token")},
        {"a bare 429", 429, "", QStringLiteral("Handshake-Server: HTTP 429")},
        {"an error that is not text", 400, R"({"error": {"code": 1}})", QStringLiteral("Handshake-Server: HTTP 400")},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        fault("POST /api/v1/auth/device/token", answer(r.status, r.body, {{"Retry-After", "5"}}));
        auto refused = run(pollDeviceToken(base(), started->deviceCode));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().description(), r.message);
        // Unlike in the health check, a 429 is an ordinary server error here, even with a
        // Retry-After header. Code that looks for Kind::rateLimited will not find it while
        // polling.
        EXPECT_EQ(refused.error().pairingError()->kind, Kind::server);
    }
    relay.clearFaults();
    // Two codes are in play: approval goes by the user code, while the client polls with the
    // device code.
    ASSERT_TRUE(relay.approveDevice(started->userCode, QStringLiteral("dora")));
    auto approved = run(pollDeviceToken(base(), started->deviceCode));
    ASSERT_TRUE(approved.ok());
    ASSERT_TRUE(approved->has_value());
    EXPECT_EQ((*approved)->account.username, QStringLiteral("dora"));
    // The successful poll stores the credentials itself, so no separate login has to follow.
    EXPECT_EQ(RelayAccountCredentials::load(), **approved);
}

TEST_F(RelayClient, Administration) {
    signIn();
    auto empty = run(listInvitations(base()));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());
    auto created = run(createInvitation(base()));
    ASSERT_TRUE(created.ok());
    // The request carries an empty JSON object and not an empty body.
    EXPECT_EQ(relay.requests("POST /api/v1/admin/invitations").last().body, "{}");
    EXPECT_EQ(relay.requests("POST /api/v1/admin/invitations").last().header("authorization"),
              "Bearer " + RelayAccountCredentials::load()->accessToken.toUtf8());
    auto listed = run(listInvitations(base()));
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, QList<RelayInvitation>{*created});
    EXPECT_TRUE(run(deleteInvitation(base(), created->id)).ok());
    EXPECT_TRUE(run(listInvitations(base()))->isEmpty());

    relay.addAccount(QStringLiteral("x/y"), QStringLiteral("pw"));
    // Overwrites the identifier of the account just added, so that it contains a slash.
    relay.accounts().last().id = QStringLiteral("acc/1");
    auto accounts = run(listAccounts(base()));
    ASSERT_TRUE(accounts.ok());
    EXPECT_EQ(accounts->size(), 2);
    EXPECT_TRUE(run(deleteAccount(base(), QStringLiteral("acc/1"))).ok()) << "the identifier travels as one segment";
    // The slash has to arrive as %2F. Left as it is, it would split the identifier into two
    // segments and the request would name another route.
    EXPECT_EQ(relay.log().last().request.path, "/api/v1/admin/accounts/acc%2F1");
    // This is the text of identifierSegment for an identifier it refuses, while the next call gets
    // as far as the service and returns the service's own error.
    EXPECT_EQ(run(deleteAccount(base(), QStringLiteral(".."))).error().description(), QStringLiteral("Handshake-Server: Ungültige Kennung."));
    EXPECT_EQ(run(deleteAccount(base(), QStringLiteral("nobody"))).error().description(), QStringLiteral("Handshake-Server: account_not_found"));

    fault("GET /api/v1/admin/invitations", answer(200, R"({"items": []})"));
    auto undecodable = run(listInvitations(base()));
    ASSERT_FALSE(undecodable.ok()) << "a list without its member is a decoding error, not an empty list";
    EXPECT_EQ(undecodable.error().pairingError(), nullptr);
}
