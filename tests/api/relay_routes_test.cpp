// The relay account and administration routes on the real server and router, with the relay
// double over TLS behind them.

#include "api/router.h"
#include "server/raw_client.h"
#include "server/relay/keychain_items.h"
#include "server/relay/relay_account.h"
#include "server/relay_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace testing_support;

namespace {

// SetUp stores this as the active access token and call() sends it as the bearer, so both sides
// have to use the same constant for a request to get past the bearer check.
const QString kToken = QStringLiteral("relay-routes-token-0123456789-abcdefghijklm");
// The tests compare the complete reply object, so these two texts must match the server's wording
// to the letter, prefix and umlauts included.
const QString kSignInFirst = QStringLiteral("Handshake-Server: Melde dich in den Relay-Kontoeinstellungen an, bevor du ein Pairing startest.");
const QString kNoAddress = QStringLiteral("Handshake-Server: Trage eine gültige HTTPS-Relay-Adresse ohne Zugangsdaten oder Query-Parameter ein.");

// Keeps the raw bytes next to the parsed value, because some checks search the whole body for a
// token or compare it byte for byte, which the parsed form would not allow.
struct Reply {
    int status = 0;
    QJsonValue json;
    QByteArray body;
};

class RelayRoutes : public RelayFixture {
protected:
    // The base comes first since it provides the relay and the settings. The token is set, the
    // route families registered and the router installed before start(), so the first request
    // already meets the complete table.
    void SetUp() override {
        RelayFixture::SetUp();
        tokens.activeAccessToken = kToken;
        // Port 0 lets the system pick a free port, which is why call() asks the server for the
        // real one on each request.
        server = std::make_unique<server::ApiServer>(&tokens, 0);
        router = std::make_unique<api::Router>(*server);
        api::registerRouteFamilies(router->table());
        router->install();
        server->start();
        ASSERT_TRUE(server->isRunning());
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the server stops taking requests, then the router goes before
        // the server it was built on, and the base with the relay is taken down last.
        server->stop();
        router.reset();
        server.reset();
        RelayFixture::TearDown();
    }

    // Sends one authorized request and waits for its answer. The port is read before the exchange
    // is handed to onClientThread, so the exchange itself does not touch the server object.
    Reply call(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) {
        const quint16 port = server->listeningPort();
        const QList<QByteArray> headers{"Authorization: Bearer " + kToken.toUtf8(), "Content-Type: application/json"};
        const RawResponse r = onClientThread([&] { return RawClient(port).exchange(httpRequest(method, path, headers, body)); });
        const QJsonDocument document = QJsonDocument::fromJson(r.body);
        // A body that is neither an array nor an object parses to an empty object here, not to
        // null. A test that must tell "[]" or an empty body from {} has to look at the raw bytes.
        return {r.status, document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), r.body};
    }
    Reply put(const QJsonObject& body) { return call("PUT", "/api/v1/relay/account", QJsonDocument(body).toJson()); }
    // Builds the complete expected object, so a reply with an extra member beside "error" fails
    // the comparison too.
    static QJsonValue error(const QString& text) { return QJsonObject{{"error", text}}; }
    // Logs in through the account route instead of writing the credentials directly, so they are
    // stored the way the server stores them, bound to the address that is set at that moment.
    void signIn() {
        relay.addAccount("anna", "pw", "admin");
        ASSERT_EQ(put({{"action", "login"}, {"username", "anna"}, {"password", "pw"}}).status, 200);
    }

    server::ApiTokens tokens;
    std::unique_ptr<server::ApiServer> server;
    std::unique_ptr<api::Router> router;
};

}  // namespace

TEST_F(RelayRoutes, SigningInOutAndTheAccountShown) {
    // With nothing stored, the reply has "configured" alone, without empty name or role members.
    EXPECT_EQ(call("GET", "/api/v1/relay/account").json, (QJsonObject{{"configured", false}}));
    relay.addAccount("anna", "pw", "admin");
    const Reply signedIn = put({{"action", "login"}, {"username", "anna"}, {"password", "pw"}});
    EXPECT_EQ(signedIn.status, 200);
    EXPECT_EQ(signedIn.json, (QJsonObject{{"configured", true}, {"username", "anna"}, {"role", "admin"}}));
    // The reply does not show the tokens, so they are read back from the store to know which texts
    // to search for.
    const auto credentials = server::relay::RelayAccountCredentials::load();
    ASSERT_TRUE(credentials.has_value());
    // Both GET calls run while the list is built, before the first check. Searching the raw body
    // finds a token under any member name and at any depth.
    for (const Reply& r : {signedIn, call("GET", "/api/v1/relay/account"), call("GET", "/api/v1/connection/settings")}) {
        EXPECT_FALSE(r.body.contains(credentials->accessToken.toUtf8())) << "no token leaves";
        EXPECT_FALSE(r.body.contains(credentials->refreshToken.toUtf8()));
    }
    EXPECT_EQ(call("GET", "/api/v1/relay/account").json, (QJsonObject{{"configured", true}, {"username", "anna"}, {"role", "admin"}}));
    // The settings carry the same name and role, but without the "configured" member of the
    // account route.
    EXPECT_EQ(call("GET", "/api/v1/connection/settings").json.toObject().value("relayAccount"), (QJsonObject{{"username", "anna"}, {"role", "admin"}}));

    relay.setSetupCode("CODE");
    // No sign-out is needed in between: the stored account goes from anna to boss and then to
    // carl, and each answer names the new one.
    EXPECT_EQ(put({{"action", "setup"}, {"username", "boss"}, {"password", "pw"}, {"setupCode", "CODE"}}).json.toObject().value("username"), "boss");
    // The invitation is placed straight into the relay double's list. Redeeming it yields the role
    // "member", whereas the accounts added above were given "admin" explicitly.
    relay.invitations().append({"i-1", "INVITE", "2031-01-01T00:00:00Z", "2030-01-01T00:00:00Z", false});
    EXPECT_EQ(put({{"action", "redeem"}, {"username", "carl"}, {"password", "pw"}, {"invitationCode", "INVITE"}}).json,
              (QJsonObject{{"configured", true}, {"username", "carl"}, {"role", "member"}}));

    // Signing out needs no relay address.
    platform::Settings::shared().remove(QString::fromLatin1(server::relay::kRelayURLKey));
    // Without an address a well-formed login gets the same code as an unreadable body, not one of
    // the German texts.
    EXPECT_EQ(put({{"action", "login"}, {"username", "anna"}, {"password", "pw"}}).json, error("invalid_relay_account_request"));
    const Reply out = put({{"action", "logout"}});
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.json, (QJsonObject{{"configured", false}}));
    // Checks the store itself, since a reply of "configured": false alone would not prove that the
    // credentials are gone.
    EXPECT_FALSE(server::relay::RelayAccountCredentials::load().has_value());
    EXPECT_EQ(call("GET", "/api/v1/relay/account").json, (QJsonObject{{"configured", false}}));
}

TEST_F(RelayRoutes, RefusedAccountRequests) {
    // The account exists, so the wrong-password case below fails because of the password and not
    // because the name is unknown.
    relay.addAccount("anna", "pw");
    // The bodies are raw bytes because put() can only send well-formed JSON objects, and the first
    // case needs text that does not parse.
    const struct {
        const char* what;
        QByteArray body;
        QJsonValue answer;
    } cases[] = {
        {"a body that is not JSON", "action=login", error("invalid_relay_account_request")},
        {"an action that is not text", R"({"action": 1})", error("invalid_relay_account_request")},
        {"a login without a password", R"({"action": "login", "username": "anna"})",
         error(QStringLiteral("Handshake-Server: Benutzername oder Kennwort fehlen."))},
        {"a password that is not text", R"({"action": "login", "username": "anna", "password": 5})",
         error(QStringLiteral("Handshake-Server: Benutzername oder Kennwort fehlen."))},
        {"a set-up without its code", R"({"action": "setup", "username": "a", "password": "b"})",
         error(QStringLiteral("Handshake-Server: Setup-Code, Benutzername oder Kennwort fehlen."))},
        {"an invitation without its code", R"({"action": "redeem", "username": "a", "password": "b"})",
         error(QStringLiteral("Handshake-Server: Einladungscode, Benutzername oder Kennwort fehlen."))},
        {"an unknown action", R"({"action": "Login"})", error(QStringLiteral("Handshake-Server: Unbekannte Kontenaktion."))},
        {"a wrong password", R"({"action": "login", "username": "anna", "password": "nope"})",
         error(QStringLiteral("Handshake-Server: invalid_credentials"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = call("PUT", "/api/v1/relay/account", c.body);
        // The status is 400 whether the server rejects the body itself or passes on a refusal by
        // the relay; only the text tells them apart.
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json, c.answer);
    }
    // Checked once after all cases: none of them, including the login that the relay refused, may
    // leave credentials behind.
    EXPECT_FALSE(server::relay::RelayAccountCredentials::load().has_value());

    // The relay's failures as the phone reads them.
    fault("POST /api/v1/auth/login", answer(500, ""));
    // The name and password are right, so the injected answer is the only cause. Its body is empty
    // and holds no error code, so the message falls back to the status, unlike
    // "invalid_credentials" above.
    EXPECT_EQ(put({{"action", "login"}, {"username", "anna"}, {"password", "pw"}}).json, error("Handshake-Server: HTTP 500"));
    // From here on the connection itself fails, which is a different path from a relay that
    // answers with an error. The phone still gets 400.
    relay.stop();
    const Reply unreachable = put({{"action", "login"}, {"username", "anna"}, {"password", "pw"}});
    EXPECT_EQ(unreachable.status, 400);
    EXPECT_TRUE(unreachable.json.toObject().value("error").toString().contains("abgelehnt")) << unreachable.body.constData();
}

TEST_F(RelayRoutes, AdministrationNeedsAnAddressAndAnAccountOfThatAddress) {
    // The identifiers i-1 and a-1 belong to nothing. That does not matter, because the address and
    // the account are checked before anything is looked up.
    const QList<QPair<QByteArray, QByteArray>> routes{{"GET", "/api/v1/relay/invitations"},
                                                      {"POST", "/api/v1/relay/invitations"},
                                                      {"DELETE", "/api/v1/relay/invitations/i-1"},
                                                      {"GET", "/api/v1/relay/accounts"},
                                                      {"DELETE", "/api/v1/relay/accounts/a-1"}};
    platform::Settings::shared().remove(QString::fromLatin1(server::relay::kRelayURLKey));
    for (const auto& [method, path] : routes) EXPECT_EQ(call(method, path).json, error(kNoAddress)) << path.constData();
    // The log of the relay double proves that the refusal happened before a request was sent,
    // which the error text alone would not show.
    EXPECT_TRUE(relay.log().isEmpty()) << "without an address nothing goes out";

    // Now the address is valid and only the account is missing, so the second of the two checks
    // answers.
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), relay.baseText());
    for (const auto& [method, path] : routes) EXPECT_EQ(call(method, path).json, error(kSignInFirst)) << path.constData();

    // An account made for another address counts as none; so does one that does not decode.
    signIn();
    // Host and port stay the same and only a path is added, so the comparison has to cover the
    // whole address: an account for the base does not count for base + "/other".
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), relay.baseText() + "/other");
    for (const auto& [method, path] : routes) EXPECT_EQ(call(method, path).json, error(kSignInFirst)) << path.constData();
    // Puts the matching address back, so the refusal below can only come from the damaged record.
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), relay.baseText());
    // "{}" is valid JSON without any of the fields, so reading the record finds data but no usable
    // account.
    ASSERT_TRUE(server::relay::keychainSaveData("{}", server::relay::keychainService(server::relay::kRelayAccountServiceSuffix),
                                                QString::fromLatin1(server::relay::kRelayAccountAccount)));
    EXPECT_EQ(call("GET", "/api/v1/relay/accounts").json, error(kSignInFirst));
}

TEST_F(RelayRoutes, Administration) {
    signIn();
    const Reply none = call("GET", "/api/v1/relay/invitations");
    EXPECT_EQ(none.status, 200);
    // Compared as bytes, because an empty list must arrive as an array and a body that fails to
    // parse would show up in json as {}.
    EXPECT_EQ(none.body, "[]");
    const Reply created = call("POST", "/api/v1/relay/invitations", R"({"anything": "ignored"})");
    EXPECT_EQ(created.status, 201);
    // The client's body is not passed on: {"anything": "ignored"} goes in and the relay receives
    // an empty object.
    EXPECT_EQ(relay.requests("POST /api/v1/admin/invitations").last().body, "{}");
    // The relay double chooses the identifier, so the DELETE below takes it from this reply.
    const QString id = created.json.toObject().value("id").toString();
    EXPECT_FALSE(created.json.toObject().value("code").toString().isEmpty());
    EXPECT_EQ(call("GET", "/api/v1/relay/invitations").json.toArray().size(), 1);
    EXPECT_EQ(call("DELETE", "/api/v1/relay/invitations/" + id.toUtf8()).json, (QJsonObject{{"deleted", true}}));

    relay.addAccount("member", "pw");
    // A fixed identifier lets the DELETE below address this account by a path written in the test.
    relay.accounts().last().id = "y";
    const Reply accounts = call("GET", "/api/v1/relay/accounts");
    // Two entries: anna from signIn() and the member added here, in that order, so at(1) is the
    // member.
    ASSERT_EQ(accounts.json.toArray().size(), 2);
    // QJsonObject returns its keys sorted, so this is an exact list: any further field the relay
    // sends along would fail here.
    EXPECT_EQ(accounts.json.toArray().at(1).toObject().keys(), (QStringList{"createdAt", "id", "role", "username"}));
    EXPECT_EQ(call("DELETE", "/api/v1/relay/accounts/x/y").json, (QJsonObject{{"revoked", true}}));
    EXPECT_EQ(relay.log().last().request.path, "/api/v1/admin/accounts/y") << "the last piece of the path is the identifier";
    // The identifier becomes the last piece of the relay's path, where ".." would mean the parent
    // of the accounts path. It is refused with its own message.
    EXPECT_EQ(call("DELETE", "/api/v1/relay/accounts/..").json, error("Handshake-Server: Ungültige Kennung."));

    // The relay's failures.
    EXPECT_EQ(call("DELETE", "/api/v1/relay/accounts/nobody").json, error("Handshake-Server: account_not_found"));
    fault("GET /api/v1/admin/accounts", answer(500, ""));
    EXPECT_EQ(call("GET", "/api/v1/relay/accounts").json, error("Handshake-Server: HTTP 500"));
    relay.stop();
    const Reply unreachable = call("GET", "/api/v1/relay/invitations");
    EXPECT_EQ(unreachable.status, 400);
    EXPECT_TRUE(unreachable.json.toObject().value("error").toString().contains("abgelehnt")) << unreachable.body.constData();
}
