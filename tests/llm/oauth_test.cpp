// The subscription sign-in against a fake OpenID provider: the browser sign-in end to end, the
// callback's checks, the ID token check, tokens, refresh and sign-out.

#include "llm/codex_oauth.h"
#include "llm/fake_openid.h"
#include "llm/llm_fixture.h"
#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/dates.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

using llm::CodexOAuth;
using llm::CodexOAuthCredentials;

using llm_testing::FakeOpenIDProvider;
using llm_testing::LlmTest;
using llm_testing::signingKey;
using testing_support::FakeHttpServer;
using testing_support::pumpUntil;
using testing_support::run;

namespace {

// Sends raw bytes to the callback listener like a browser and returns what came back.
QByteArray browserRequest(quint16 port, const QByteArray& data) {
    // The callbacks run inside pumpUntil below, on this thread, and write to these local
    // variables. That works because the function does not return before the connection has ended
    // or the wait is over.
    QTcpSocket socket;
    QByteArray answer;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        if (data.isEmpty()) socket.disconnectFromHost();  // a connection that sends nothing
        else socket.write(data);
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The second condition covers a connection that never came about, for which no disconnected
    // signal arrives. It is not met too early, since connectToHost leaves the unconnected state
    // before it returns.
    pumpUntil([&] { return closed || socket.state() == QAbstractSocket::UnconnectedState; });
    // Picks up bytes that no readyRead announced before the connection closed.
    answer += socket.readAll();
    return answer;
}

QByteArray get(quint16 port, const QByteArray& target) {
    // The target goes into the request line as it is, so the caller has to percent-encode values
    // first; a space in it would split the line.
    return browserRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
}

// Cuts out what stands between the first opening and the last closing paragraph tag. For
// "<p>Hi</p>" p is 0 and e is 5, so mid(3, 2) gives "Hi". Escapes such as &amp; are not undone,
// and a response without a paragraph gives an empty text.
QString pageText(const QByteArray& response) {
    const qsizetype p = response.indexOf("<p>");
    const qsizetype e = response.lastIndexOf("</p>");
    return p < 0 || e < 0 ? QString() : QString::fromUtf8(response.mid(p + 3, e - p - 3));
}

QByteArray statusLine(const QByteArray& response) { return response.left(response.indexOf("\r\n")); }

QByteArray encoded(const QString& s) { return QUrl::toPercentEncoding(s); }

}  // namespace

// Runs the sign-in with no real browser, provider or clock. The fake browser only notes the
// address; a test then plays the browser's return by sending the callback request itself. Several
// starts can happen in one test, and the helpers that read the address look at the latest one.
class SignIn : public LlmTest {
protected:
    void SetUp() override {
        // Settings and keychain are replaced before the sign-in object exists, so it cannot touch
        // the real ones.
        LlmTest::SetUp();
        CodexOAuth::Configuration c;
        c.issuer = idp.issuer();
        // Passes on what a provider would learn from the opened page: the nonce for the ID token
        // and the challenge that belongs to the later code exchange. The address is noted even
        // when browserWorks makes the call report a failure.
        c.openBrowser = [this](const QUrl& url) {
            opened.append(url);
            const QUrlQuery q(url);
            idp.nonce = q.queryItemValue(QStringLiteral("nonce"), QUrl::FullyDecoded);
            idp.codeChallenge = q.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
            return browserWorks;
        };
        // Reads the member at each call, so a test moves time simply by assigning to clock.
        c.now = [this] { return clock; };
        // Values only need to differ between calls here, so std::rand will do. With randomFails
        // set, the error is returned before a single byte is produced.
        c.randomBytes = [this](int n) -> platform::Expected<QByteArray> {
            if (randomFails) return platform::fail(QStringLiteral("no entropy"));
            QByteArray b(n, Qt::Uninitialized);
            for (int i = 0; i < n; ++i) b[i] = static_cast<char>(std::rand());
            return b;
        };
        // Derived fixtures get their say after the defaults are filled in and before the object is
        // built from them.
        configure(c);
        oauth = std::make_unique<CodexOAuth>(c);
    }
    virtual void configure(CodexOAuth::Configuration&) {}

public:
    // Public because the request functions in the table of refused callbacks receive a plain
    // SignIn&, through which a derived test class cannot reach protected members. It takes the
    // state from the sign-in in progress and therefore must be called between start() and the
    // callback; without a pending sign-in there is nothing to dereference.
    QByteArray callbackTarget(const QByteArray& extra) const {
        return "/auth/callback?state=" + encoded(oauth->pendingAuthorization()->state) + extra;
    }

protected:
    // Looks at the most recently opened address, so at least one start must have reached the
    // browser.
    QString query(const QString& name) const { return QUrlQuery(opened.last()).queryItemValue(name, QUrl::FullyDecoded); }
    bool hasQuery(const QString& name) const { return QUrlQuery(opened.last()).hasQueryItem(name); }
    // The assertions end this helper, not the test that called it. A failed start therefore shows
    // up here first and again in the checks that follow.
    void start() {
        auto started = run(oauth->startAuthorization());
        ASSERT_TRUE(started.ok()) << started.errorMessage().toStdString();
        ASSERT_TRUE(oauth->authorizationInProgress());
        ASSERT_NE(oauth->listenerPort(), 0);
    }
    // The expiry is counted from the test clock: an expiresIn of 91 means exactly 91 seconds
    // remain, however long the test takes.
    CodexOAuthCredentials credentials(const QString& subject = QStringLiteral("user-123"), double expiresIn = 3600) {
        CodexOAuthCredentials c;
        c.clientID = QStringLiteral("known-client");
        c.hostID = QStringLiteral("urn:uuid:11111111-2222-3333-4444-555555555555");
        c.subject = subject;
        c.email = QStringLiteral("anna@example.com");
        c.accessToken = QStringLiteral("stored-access");
        c.refreshToken = QStringLiteral("stored-refresh");
        c.idToken = QStringLiteral("stored-id-token");
        c.scopes = {QStringLiteral("offline_access"), QStringLiteral("chatgpt.tokens.use.direct")};
        c.expiresAt = platform::dates::addSeconds(clock, expiresIn);
        return c;
    }
    // Reads the keychain item directly instead of asking the sign-in object, so the tests see what
    // was really stored. An unreachable keychain, a missing item and an item that does not decode
    // all give an empty result; a test that needs to tell them apart checks the keychain as well.
    std::optional<CodexOAuthCredentials> storedCredentials() {
        auto bytes = keychain->get(CodexOAuth::keychainService(), QStringLiteral("active-chatgpt-account"));
        if (!bytes.ok() || !bytes->has_value()) return std::nullopt;
        auto decoded = coding::decodeBytes<CodexOAuthCredentials>(**bytes, {coding::DateStrategy::ReferenceSeconds});
        if (!decoded) return std::nullopt;
        return *decoded;
    }

    // Declared before the sign-in object, and hence destroyed after it, as are the clock and the
    // flags its configuration refers to.
    FakeOpenIDProvider idp;
    QList<QUrl> opened;
    bool browserWorks = true;
    bool randomFails = false;
    // Starts at the real time and then stands still until a test moves it.
    QDateTime clock = QDateTime::currentDateTimeUtc();
    std::unique_ptr<CodexOAuth> oauth;
};

TEST_F(SignIn, FirstSignInRegistersStoresCredentialsAndNeverLogsTheCode) {
    // The message handler is a plain function pointer, so its lambda cannot capture anything and
    // the list has to be static. It is cleared because it would otherwise keep lines from an
    // earlier run in the same process.
    static QStringList logged;
    logged.clear();
    // Installed before the sign-in starts, so that messages from every step are caught.
    auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { logged.append(m); });

    start();
    const QUrl url = opened.last();
    EXPECT_EQ(url.path(), QStringLiteral("/oauth/authorize"));
    EXPECT_FALSE(hasQuery(QStringLiteral("prompt"))) << "the endpoint's own query is replaced";
    QStringList names;
    for (const auto& [k, v] : QUrlQuery(url).queryItems()) names << k;
    // The list is compared as a whole: a missing, additional, repeated or moved parameter fails
    // the test.
    EXPECT_EQ(names, (QStringList{"client_id", "response_type", "redirect_uri", "scope", "resource", "state", "nonce",
                                  "code_challenge_method", "code_challenge", "ext_agent_host_id", "agent_name_hint"}));
    // No client is registered yet, so the placeholder is sent and the callback has to bring the
    // real id.
    EXPECT_EQ(query(QStringLiteral("client_id")), QStringLiteral("dynamic_agent_client"));
    EXPECT_EQ(query(QStringLiteral("response_type")), QStringLiteral("code"));
    EXPECT_EQ(query(QStringLiteral("redirect_uri")), QStringLiteral("http://127.0.0.1:%1/auth/callback").arg(oauth->listenerPort()));
    EXPECT_EQ(query(QStringLiteral("scope")), QStringLiteral("openid profile email offline_access resource.invoke chatgpt.tokens.use.direct"));
    EXPECT_EQ(query(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // 32 bytes make 43 characters in base64url without padding: 256 bits at 6 bits each, rounded
    // up. The verifier's 64 characters correspond to 48 bytes and lie within the 43 to 128 that
    // PKCE allows.
    EXPECT_EQ(query(QStringLiteral("state")).size(), 43);
    EXPECT_EQ(query(QStringLiteral("nonce")).size(), 43);
    EXPECT_EQ(oauth->pendingAuthorization()->verifier.size(), 64);
    EXPECT_TRUE(query(QStringLiteral("ext_agent_host_id")).startsWith(QStringLiteral("urn:uuid:")));
    // Compared with its own lower-case form, which shows that the id contains no capitals.
    EXPECT_EQ(query(QStringLiteral("ext_agent_host_id")), query(QStringLiteral("ext_agent_host_id")).toLower());
    EXPECT_FALSE(query(QStringLiteral("agent_name_hint")).isEmpty());
    EXPECT_EQ(oauth->statusText().message, QStringLiteral("Anmeldung im Browser läuft …"));

    // Built while the sign-in is pending, because the state is gone once it has ended.
    const QByteArray target = callbackTarget("&code=secret-code-4711&client_id=new-client-1");
    const QByteArray page = get(oauth->listenerPort(), target);
    EXPECT_EQ(statusLine(page), QByteArray("HTTP/1.1 200 OK"));
    EXPECT_EQ(pageText(page), QStringLiteral("Anmeldung abgeschlossen. Du kannst dieses Fenster schließen und zur Quillbergcast-App zurückkehren."));
    // The page can reach the browser before the sign-in has been wound up, so the end is waited
    // for.
    ASSERT_TRUE(pumpUntil([&] { return !oauth->authorizationInProgress(); }));
    // Port 0 means that nothing listens any more; the pending state and verifier have to disappear
    // along with it.
    EXPECT_EQ(oauth->listenerPort(), 0);
    EXPECT_FALSE(oauth->pendingAuthorization().has_value());

    const auto stored = storedCredentials();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->clientID, QStringLiteral("new-client-1"));
    EXPECT_EQ(stored->subject, QStringLiteral("user-123"));
    EXPECT_EQ(stored->email, QStringLiteral("anna@example.com"));
    EXPECT_EQ(stored->accessToken, QStringLiteral("access-1"));
    EXPECT_EQ(stored->refreshToken, QStringLiteral("refresh-1"));
    // The host id sent to the provider is kept with the account.
    EXPECT_EQ(stored->hostID, query(QStringLiteral("ext_agent_host_id")));
    EXPECT_TRUE(stored->scopes.contains(QStringLiteral("offline_access")));
    EXPECT_NEAR(platform::dates::secondsBetween(clock, stored->expiresAt), 3600, 1);
    // The id is also kept in the settings, apart from the credentials, which is where a later
    // sign-in finds it even without a stored account.
    EXPECT_EQ(settings().string(QStringLiteral("macBackend.codexOAuthClientID")), QStringLiteral("new-client-1"));
    const auto status = oauth->statusText();
    EXPECT_TRUE(status.authenticated);
    EXPECT_EQ(status.message, QStringLiteral("Angemeldet als anna@example.com"));

    // The code exchange: names sorted, the verifier whose challenge the browser saw.
    const auto exchange = idp.server.requestsTo("/oauth/token").last();
    EXPECT_EQ(exchange.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QStringList fieldNames;
    // Splits the raw body, since looking fields up by name would not reveal their order.
    for (const QByteArray& pair : exchange.body.split('&')) fieldNames << QString::fromLatin1(pair.left(pair.indexOf('=')));
    EXPECT_EQ(fieldNames, (QStringList{"client_id", "code", "code_verifier", "grant_type", "redirect_uri", "resource"}));
    const auto fields = FakeOpenIDProvider::formFields(exchange.body);
    // The exchange has to use the id from the callback, no longer the placeholder from the opened
    // address.
    EXPECT_EQ(fields.value(QStringLiteral("client_id")), QStringLiteral("new-client-1"));
    EXPECT_EQ(fields.value(QStringLiteral("code")), QStringLiteral("secret-code-4711"));
    EXPECT_EQ(fields.value(QStringLiteral("redirect_uri")), query(QStringLiteral("redirect_uri")));

    // Put back before the checks, so that their own output takes the normal way again.
    qInstallMessageHandler(previous);
    for (const QString& line : logged) {
        EXPECT_FALSE(line.contains(QStringLiteral("secret-code-4711"))) << line.toStdString();
        // The state is looked for as well as the code, and so is the callback path with its query,
        // which would carry both.
        EXPECT_FALSE(line.contains(query(QStringLiteral("state")))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("/auth/callback?"))) << line.toStdString();
    }
}

TEST_F(SignIn, LaterSignInsReuseTheClientAndAskForTheSameAccount) {
    settings().setString(QStringLiteral("macBackend.codexOAuthClientID"), QStringLiteral("known-client"));
    start();
    EXPECT_EQ(query(QStringLiteral("client_id")), QStringLiteral("known-client"));
    // A known client needs no name hint, and with no account stored there is nobody to name in the
    // other two.
    for (const char* hint : {"agent_name_hint", "login_hint", "id_token_hint"}) EXPECT_FALSE(hasQuery(QString::fromLatin1(hint))) << hint;
    // Ends the running sign-in. Without this the next start() would count as a second start and
    // open nothing.
    oauth->fail(QStringLiteral("x"));

    // Now an account is stored, and the next address has to name it by e-mail and by its old ID
    // token.
    ASSERT_TRUE(oauth->saveCredentials(credentials()).ok());
    CodexOAuth::Configuration c = oauth->configuration();
    start();
    EXPECT_EQ(query(QStringLiteral("login_hint")), QStringLiteral("anna@example.com"));
    EXPECT_EQ(query(QStringLiteral("id_token_hint")), QStringLiteral("stored-id-token"));
    EXPECT_FALSE(hasQuery(QStringLiteral("agent_name_hint")));
    EXPECT_EQ(opened.size(), 2);

    // A second start while one runs does nothing.
    const quint16 port = oauth->listenerPort();
    // The call succeeds but leaves the browser and the listener alone: the address count stays at
    // 2 and the port is the same.
    ASSERT_TRUE(run(oauth->startAuthorization()).ok());
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(oauth->listenerPort(), port);
}

TEST_F(SignIn, OtherPathsAre404AndTheSignInKeepsWaiting) {
    start();
    // Browsers ask for an icon of their own accord. Such a request must not use up the sign-in.
    const QByteArray icon = get(oauth->listenerPort(), "/favicon.ico");
    EXPECT_EQ(statusLine(icon), QByteArray("HTTP/1.1 404 Not Found"));
    EXPECT_TRUE(oauth->authorizationInProgress());
    EXPECT_TRUE(oauth->pendingAuthorization().has_value());
    // A connection closed without a request changes nothing either.
    browserRequest(oauth->listenerPort(), QByteArray());
    EXPECT_TRUE(oauth->authorizationInProgress());

    // A complete callback must still work after both disturbances, which shows that the listener
    // was not merely left open but still answers.
    const QByteArray page = get(oauth->listenerPort(), callbackTarget("&code=c&client_id=fresh"));
    EXPECT_EQ(statusLine(page), QByteArray("HTTP/1.1 200 OK"));
    ASSERT_TRUE(pumpUntil([&] { return !oauth->authorizationInProgress(); }));
    EXPECT_TRUE(oauth->statusText().authenticated);
}

TEST_F(SignIn, RefusedCallbacksEndTheSignInWithTheirMessages) {
    struct Case {
        const char* name;
        // A function and not finished bytes, because most requests contain the state, which exists
        // only after start().
        std::function<QByteArray(SignIn&)> request;  // the raw request
        QByteArray status;
        QString page, message;
        bool knownClient = false;
    };
    // Returns a function that adds the given text behind the correct state when it is called. It
    // keeps only the pointer, which is enough for string literals.
    auto getWith = [](const char* extra) {
        return [extra](SignIn& t) -> QByteArray {
            return "GET " + t.callbackTarget(extra) + " HTTP/1.1\r\n\r\n";
        };
    };
    const QString invalidPage = QStringLiteral("Ungültige Rückmeldung. Du kannst das Fenster schließen.");
    // The cases also fix the order of the checks. A refusal without a state is reported as a state
    // mismatch, so the state comes before the error. An error together with a code is reported as
    // the error. In "first state wins" the correct state is followed by a forged one, and the
    // complaint is about the missing code: the first value was compared and passed. Refusals by
    // the provider are answered with 200, unusable callbacks with 400.
    const QList<Case> cases = {
        {"wrong state", [](SignIn&) { return QByteArray("GET /auth/callback?state=forged&code=c HTTP/1.1\r\n\r\n"); }, "400 Bad Request",
         QStringLiteral("Sicherheitsprüfung fehlgeschlagen. Du kannst das Fenster schließen."), QStringLiteral("OAuth state stimmt nicht überein.")},
        {"refusal without state", [](SignIn&) { return QByteArray("GET /auth/callback?error=access_denied HTTP/1.1\r\n\r\n"); },
         "400 Bad Request", QStringLiteral("Sicherheitsprüfung fehlgeschlagen. Du kannst das Fenster schließen."),
         QStringLiteral("OAuth state stimmt nicht überein.")},
        {"access denied", getWith("&error=access_denied"), "200 OK",
         QStringLiteral("Anmeldung abgebrochen oder abgelehnt. Du kannst das Fenster schließen."), QStringLiteral("Anmeldung wurde abgelehnt.")},
        {"other error", getWith("&error=server_error&code=c"), "200 OK",
         QStringLiteral("Anmeldung abgebrochen oder abgelehnt. Du kannst das Fenster schließen."), QStringLiteral("OAuth-Fehler: server_error")},
        {"empty code", getWith("&code=&client_id=x"), "400 Bad Request", QStringLiteral("Der Anmeldecode fehlt. Du kannst das Fenster schließen."),
         QStringLiteral("Der OAuth-Anmeldecode fehlt.")},
        {"first state wins", getWith("&state=forged"), "400 Bad Request",
         QStringLiteral("Der Anmeldecode fehlt. Du kannst das Fenster schließen."), QStringLiteral("Der OAuth-Anmeldecode fehlt.")},
        {"no new client id", getWith("&code=c"), "400 Bad Request",
         QStringLiteral("Die Registrierung wurde nicht abgeschlossen. Du kannst dieses Fenster schließen."),
         QStringLiteral("OpenAI hat keine neue Client-ID zurückgegeben.")},
        {"placeholder client id", getWith("&code=c&client_id=dynamic_agent_client"), "400 Bad Request",
         QStringLiteral("Die Registrierung wurde nicht abgeschlossen. Du kannst dieses Fenster schließen."),
         QStringLiteral("OpenAI hat keine neue Client-ID zurückgegeben.")},
        {"other client id", getWith("&code=c&client_id=someone-else"), "400 Bad Request",
         QStringLiteral("Das ausgewählte Konto stimmt nicht überein. Du kannst dieses Fenster schließen."),
         QStringLiteral("Die zurückgegebene Client-ID stimmt nicht mit dem bestehenden Konto überein."), true},
        {"unusable request line", [](SignIn&) { return QByteArray("HELLO\r\n\r\n"); }, "400 Bad Request", invalidPage,
         QStringLiteral("Ungültige OAuth-Rückmeldung.")},
        {"not UTF-8", [](SignIn&) { return QByteArray("GET /auth/callback?state=\xff\xfe HTTP/1.1\r\n\r\n"); }, "400 Bad Request", invalidPage,
         QStringLiteral("Ungültige OAuth-Rückmeldung.")},
    };
    for (const Case& c : cases) {
        // All cases share one fixture, so the client id is set or removed for each. Left over from
        // "other client id", it would change what later cases expect.
        if (c.knownClient) settings().setString(QStringLiteral("macBackend.codexOAuthClientID"), QStringLiteral("known-client"));
        else settings().remove(QStringLiteral("macBackend.codexOAuthClientID"));
        start();
        // Noted beforehand, since listenerPort() falls back to 0 when the sign-in ends.
        const quint16 port = oauth->listenerPort();
        const QByteArray response = browserRequest(port, c.request(*this));
        EXPECT_EQ(statusLine(response), "HTTP/1.1 " + c.status) << c.name;
        EXPECT_EQ(pageText(response), c.page) << c.name;
        // Checked at once, without waiting: by the time the browser has its answer, a refused
        // sign-in is already over.
        EXPECT_FALSE(oauth->authorizationInProgress()) << c.name;
        EXPECT_EQ(oauth->listenerPort(), 0) << c.name;
        EXPECT_EQ(oauth->statusText().message, c.message) << c.name;
        // A refused callback must not lead to a code exchange. The provider's list grows over the
        // whole loop, so a request from one case would also fail the cases after it.
        EXPECT_TRUE(idp.server.requestsTo("/oauth/token").isEmpty()) << c.name;
    }
    EXPECT_FALSE(storedCredentials().has_value());
}

TEST_F(SignIn, GrantsWithoutPlanPermissionOrRefreshTokenAreRefused) {
    // The first round grants a scope without offline_access but does send a refresh token; the
    // second has the full scope and no refresh token. Either lack is enough for a refusal.
    for (int variant = 0; variant < 2; ++variant) {
        // The second round keeps the scope that the end of the first one put back.
        idp.scope = variant == 0 ? QStringLiteral("openid chatgpt.tokens.use.direct") : idp.scope;
        idp.includeRefreshToken = variant != 1;
        start();
        const QByteArray page = get(oauth->listenerPort(), callbackTarget("&code=c&client_id=new"));
        // The callback itself was in order. The page reports 400 because it is answered with the
        // outcome of the token exchange.
        EXPECT_EQ(statusLine(page), QByteArray("HTTP/1.1 400 Bad Request"));
        const QString reason = QStringLiteral(
            "Die Freigabe für ChatGPT-Plan-Nutzung oder die erforderliche Offline-Anmeldung fehlt. Bitte erneut anmelden und die Berechtigung zulassen.");
        EXPECT_EQ(pageText(page), QStringLiteral("Anmeldung fehlgeschlagen: ") + reason + QStringLiteral(". Du kannst dieses Fenster schließen."));
        EXPECT_EQ(oauth->statusText().message, reason);
        EXPECT_FALSE(storedCredentials().has_value());
        // A refused grant must not leave the new client id behind, or the next sign-in would take
        // it for a known client.
        EXPECT_FALSE(settings().contains(QStringLiteral("macBackend.codexOAuthClientID")));
        idp.scope = QStringLiteral("openid offline_access chatgpt.tokens.use.direct");
    }
}

TEST_F(SignIn, AnotherAccountLeavesTheOldCredentialsInPlace) {
    // The stored account has another subject than the "user-123" the provider signs in. The
    // callback brings no client id and still gets as far as the account check, so the client
    // counts as known.
    ASSERT_TRUE(oauth->saveCredentials(credentials(QStringLiteral("someone-else"))).ok());
    start();
    const QByteArray page = get(oauth->listenerPort(), callbackTarget("&code=c"));
    EXPECT_EQ(pageText(page), QStringLiteral("Anmeldung fehlgeschlagen: Es wurde ein anderes ChatGPT-Konto ausgewählt. Melde dich ab, bevor du "
                                             "das Konto wechselst.. Du kannst dieses Fenster schließen."));
    // The old account must remain usable, so its token is checked along with its subject.
    EXPECT_EQ(storedCredentials()->subject, QStringLiteral("someone-else"));
    EXPECT_EQ(storedCredentials()->accessToken, QStringLiteral("stored-access"));
}

TEST_F(SignIn, WithoutKeychainNothingIsStoredAnywhere) {
    start();
    // Taken away only after the start, so it is the storing of the new credentials that fails and
    // not the beginning of the sign-in.
    keychain->setAvailable(false);
    const QByteArray page = get(oauth->listenerPort(), callbackTarget("&code=c&client_id=new"));
    EXPECT_EQ(pageText(page), QStringLiteral("Anmeldung fehlgeschlagen: Die Anmeldedaten konnten nicht sicher im Schlüsselbund gespeichert werden "
                                             "(kein Schlüsselbund-Dienst erreichbar).. Du kannst dieses Fenster schließen."));
    // The client id belongs to the credentials that could not be stored and is therefore not kept
    // alone.
    EXPECT_FALSE(settings().contains(QStringLiteral("macBackend.codexOAuthClientID")));
    // Made reachable again so that the count and the status describe the keychain's contents and
    // not its absence.
    keychain->setAvailable(true);
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_FALSE(oauth->statusText().authenticated);
}

TEST_F(SignIn, FailuresWhileStarting) {
    // Three failures in turn on the same object: random values, browser, provider. After each one
    // no sign-in may be in progress, or the next start would do nothing and report success.
    randomFails = true;
    auto noRandom = run(oauth->startAuthorization());
    ASSERT_FALSE(noRandom.ok());
    EXPECT_EQ(noRandom.error().code, QStringLiteral("oauth.randomSourceFailed"));
    EXPECT_TRUE(opened.isEmpty()) << "no sign-in without secure random values";
    EXPECT_FALSE(oauth->authorizationInProgress());
    EXPECT_EQ(oauth->listenerPort(), 0);
    EXPECT_EQ(oauth->statusText().message, QStringLiteral("Der Zufallsgenerator des Systems ist nicht verfügbar. Die Anmeldung wurde abgebrochen."));
    randomFails = false;

    // The browser is asked last, when the listener already runs, so this failure also has to close
    // the port again.
    browserWorks = false;
    auto noBrowser = run(oauth->startAuthorization());
    ASSERT_FALSE(noBrowser.ok());
    EXPECT_EQ(noBrowser.errorMessage(), QStringLiteral("Der Systembrowser konnte nicht geöffnet werden."));
    EXPECT_EQ(oauth->statusText().message, QStringLiteral("Der Systembrowser konnte nicht geöffnet werden."));
    EXPECT_EQ(oauth->listenerPort(), 0);
    EXPECT_FALSE(oauth->authorizationInProgress());
    browserWorks = true;

    // This error goes to the caller alone. The status shows the plain signed-out text, while the
    // browser's message from the attempt before must be gone.
    idp.discoveryStatus = 503;
    auto noDiscovery = run(oauth->startAuthorization());
    ASSERT_FALSE(noDiscovery.ok());
    EXPECT_EQ(noDiscovery.errorMessage(), QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 503): unavailable."));
    EXPECT_FALSE(oauth->authorizationInProgress());
    EXPECT_EQ(oauth->statusText().message, QStringLiteral("ChatGPT-Anmeldung erforderlich")) << "the message was cleared at the start";
}

class SignInTimeout : public SignIn {
    // Short enough for a test to sit through in real time. The wall clock is still the test's own,
    // so timer and clock can be moved apart.
    void configure(CodexOAuth::Configuration& c) override { c.signInTimeout = std::chrono::milliseconds(200); }
};

TEST_F(SignInTimeout, ExpiresOnceItsTimeHasPassedOnTheWallClock) {
    start();
    // Real time passes, the wall clock does not (as if the time-out timer ran early): still waiting.
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(oauth->authorizationInProgress());
    // Time asleep counts: the wall clock jumps past the deadline.
    clock = clock.addSecs(5);
    // Nothing in the test triggers the check; it has to come again by itself after the timer found
    // the deadline not yet reached.
    ASSERT_TRUE(pumpUntil([&] { return !oauth->authorizationInProgress(); }, 3000));
    EXPECT_EQ(oauth->statusText().message, QStringLiteral("Die Anmeldung ist abgelaufen. Bitte erneut starten."));
    EXPECT_EQ(oauth->listenerPort(), 0);
}

TEST_F(SignInTimeout, AnEarlierSignInsTimeOutSparesANewerOne) {
    const QDateTime t0 = clock;
    start();
    oauth->fail(QStringLiteral("vom Test beendet"));
    // The first sign-in began at t0 and expires at t0 + 200 ms. The second begins at t0 + 150 ms
    // and expires at t0 + 350 ms. The clock is then set to t0 + 250 ms, between the two deadlines,
    // where only a time-out left over from the first could end the second.
    clock = t0.addMSecs(150);
    start();
    // Past the first sign-in's deadline, not yet past the second one's.
    clock = t0.addMSecs(250);
    // Long enough in real time for the timers of both sign-ins to fire.
    pumpUntil([] { return false; }, 450);
    EXPECT_TRUE(oauth->authorizationInProgress());
    // The second sign-in still has a working time-out of its own.
    clock = t0.addSecs(2);
    ASSERT_TRUE(pumpUntil([&] { return !oauth->authorizationInProgress(); }, 3000));
    EXPECT_EQ(oauth->statusText().message, QStringLiteral("Die Anmeldung ist abgelaufen. Bitte erneut starten."));
}

TEST(CallbackPage, EscapesOnceAndCountsBytes) {
    const QByteArray page = CodexOAuth::callbackPage(QStringLiteral("A & B <c> ß"), "200 OK");
    // Skips the four bytes of the empty line that separates header and body.
    const QByteArray body = page.mid(page.indexOf("\r\n\r\n") + 4);
    // The ß takes two bytes in UTF-8, so a length counted in characters would be one too small and
    // a browser would cut off the end of the page.
    EXPECT_EQ(body, QByteArray("<!doctype html><meta charset=utf-8><title>Quillbergcast</title><p>A &amp; B &lt;c&gt; \xc3\x9f</p>"));
    EXPECT_TRUE(page.startsWith(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n")));
    // Text that already looks escaped is treated as plain text, so its ampersand is escaped like
    // any other and the browser shows the input unchanged.
    EXPECT_EQ(CodexOAuth::callbackPage(QStringLiteral("&amp;"), "200 OK").contains("&amp;amp;"), true);
}

// ---- Identity token -----------------------------------------------------------------------------

class IdentityToken : public ::testing::Test {
protected:
    // Only the clock is configured. The check under test gets the client, nonce, issuer and keys
    // as arguments, so it needs no provider, and this fixture replaces neither settings nor
    // keychain.
    IdentityToken() {
        CodexOAuth::Configuration c;
        c.now = [this] { return now; };
        oauth = std::make_unique<CodexOAuth>(c);
    }
    // A set of claims that passes every check, expiring 60 seconds after the fixed time. The
    // refusal cases alter it in one place each, so a refusal can be traced to that place.
    QJsonObject claims() const {
        return {{QStringLiteral("iss"), QStringLiteral("https://issuer.test")},
                {QStringLiteral("aud"), QStringLiteral("client-1")},
                {QStringLiteral("sub"), QStringLiteral("user-9")},
                {QStringLiteral("email"), QStringLiteral("u@example.com")},
                {QStringLiteral("nonce"), QStringLiteral("nonce-1")},
                {QStringLiteral("exp"), static_cast<double>(now.toSecsSinceEpoch() + 60)}};
    }
    static QJsonObject header(const QString& kid = QStringLiteral("k1"), const QString& alg = QStringLiteral("RS256")) {
        return {{QStringLiteral("alg"), alg}, {QStringLiteral("kid"), kid}};
    }
    QByteArray keySet(const QJsonArray& keys) const { return QJsonDocument(QJsonObject{{QStringLiteral("keys"), keys}}).toJson(); }
    QByteArray defaultKeys() const { return keySet({signingKey().jwk(QStringLiteral("k1"))}); }
    // The expected values match claims(), and the one thing that varies besides the token is the
    // key set.
    platform::Expected<llm::IdentityClaims> check(const QString& token, const QByteArray& keys) const {
        return oauth->verifyIdentityTokenWithKeySet(token, QStringLiteral("client-1"), QStringLiteral("nonce-1"),
                                                    QStringLiteral("https://issuer.test"), keys);
    }
    // An undefined value removes the claim, any other replaces it. The token is signed after the
    // change, so its signature is valid and a refusal has to come from the check of the claim.
    QString withClaim(const char* key, const QJsonValue& value) const {
        QJsonObject c = claims();
        if (value.isUndefined()) c.remove(QLatin1String(key));
        else c.insert(QLatin1String(key), value);
        return signingKey().sign(header(), c);
    }

    // A fixed moment, so the cases right at the expiry do not depend on how fast the test runs.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC);
    std::unique_ptr<CodexOAuth> oauth;
};

TEST_F(IdentityToken, AValidTokenYieldsSubjectAndEmail) {
    auto result = check(signingKey().sign(header(), claims()), defaultKeys());
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(result->subject, QStringLiteral("user-9"));
    EXPECT_EQ(result->email, QStringLiteral("u@example.com"));
    // The e-mail is optional: the token remains valid and the field stays empty.
    auto noEmail = check(withClaim("email", QJsonValue::Undefined), defaultKeys());
    ASSERT_TRUE(noEmail.ok());
    EXPECT_FALSE(noEmail->email.has_value());
    // The audience may be a list, as long as the client is among its entries.
    EXPECT_TRUE(check(withClaim("aud", QJsonArray{QStringLiteral("other"), QStringLiteral("client-1")}), defaultKeys()).ok());
}

TEST_F(IdentityToken, RefusedTokens) {
    const QString valid = signingKey().sign(header(), claims());
    // Header, payload and signature, in this order.
    const QStringList parts = valid.split(QLatin1Char('.'));
    // Claims to need no signature and has an empty third part. The payload is the valid one, so
    // nothing but the header and the missing signature speaks against it.
    const QString unsignedNone = platform::crypto::base64url(R"({"alg":"none","kid":"k1"})") + QLatin1Char('.') + parts[1] + QStringLiteral(".");
    QJsonObject tampered = claims();
    tampered.insert(QStringLiteral("sub"), QStringLiteral("admin"));
    // Keeps the original header and signature around a payload with another subject, which only
    // the signature check can notice.
    const QString swappedPayload = parts[0] + QLatin1Char('.') +
                                   platform::crypto::base64url(QJsonDocument(tampered).toJson(QJsonDocument::Compact)) +
                                   QLatin1Char('.') + parts[2];
    // The entry "expiry now" sets the limit: a token whose expiry equals the current second is
    // already refused, so it must lie later than now. The two algorithm cases with a signature
    // show that the name in the header is checked and not just the presence of a signature. An
    // audience has to be a text or a list that contains the client; a number is refused.
    const struct {
        const char* name;
        QString token;
    } cases[] = {
        {"two pieces", parts[0] + QLatin1Char('.') + parts[1]},
        {"four pieces", valid + QStringLiteral(".x")},
        {"alg none", unsignedNone},
        {"alg none signed", signingKey().sign(header(QStringLiteral("k1"), QStringLiteral("none")), claims())},
        {"alg HS256", signingKey().sign(header(QStringLiteral("k1"), QStringLiteral("HS256")), claims())},
        {"unknown key id", signingKey().sign(header(QStringLiteral("k2")), claims())},
        {"payload changed", swappedPayload},
        {"wrong audience", withClaim("aud", QStringLiteral("client-2"))},
        {"audience list without client", withClaim("aud", QJsonArray{QStringLiteral("a")})},
        {"audience number", withClaim("aud", 7)},
        {"no audience", withClaim("aud", QJsonValue::Undefined)},
        {"expiry now", withClaim("exp", static_cast<double>(now.toSecsSinceEpoch()))},
        {"expired", withClaim("exp", static_cast<double>(now.toSecsSinceEpoch() - 1))},
        {"no expiry", withClaim("exp", QJsonValue::Undefined)},
        {"wrong issuer", withClaim("iss", QStringLiteral("https://evil.test"))},
        {"wrong nonce", withClaim("nonce", QStringLiteral("nonce-2"))},
        {"no subject", withClaim("sub", QJsonValue::Undefined)},
        {"not base64url", QStringLiteral("a*b.c.d")},
    };
    for (const auto& c : cases) {
        auto result = check(c.token, defaultKeys());
        ASSERT_FALSE(result.ok()) << c.name;
        // One message for all cases, so it does not tell which check failed.
        EXPECT_EQ(result.errorMessage(), QStringLiteral("Die OpenAI-Kontoidentität konnte nicht sicher bestätigt werden.")) << c.name;
    }
}

TEST_F(IdentityToken, KeySelectionSkipsOtherKeyTypes) {
    const QString token = signingKey().sign(header(), claims());
    QJsonObject ec{{QStringLiteral("kty"), QStringLiteral("EC")}, {QStringLiteral("kid"), QStringLiteral("k1")},
                   {QStringLiteral("crv"), QStringLiteral("P-256")}, {QStringLiteral("x"), QStringLiteral("AA")}};
    // The EC key has the same key id and comes first. It is passed over for its type, and the RSA
    // key behind it is used.
    EXPECT_TRUE(check(token, keySet({ec, signingKey().jwk(QStringLiteral("k1"))})).ok());
    QJsonObject withoutModulus = signingKey().jwk(QStringLiteral("k1"));
    withoutModulus.remove(QStringLiteral("n"));
    // Here the first entry does fit by type and id but lacks its modulus. The check fails on it
    // and does not go on to the complete key behind it.
    EXPECT_FALSE(check(token, keySet({withoutModulus, signingKey().jwk(QStringLiteral("k1"))})).ok()) << "the first matching key is used";
    QJsonObject noKid = signingKey().jwk(QStringLiteral("k9"));
    noKid.remove(QStringLiteral("kid"));
    // A key without an id spoils the whole document, even though a usable key follows. The error
    // code tells this apart from a token that was refused.
    auto broken = check(token, keySet({noKid, signingKey().jwk(QStringLiteral("k1"))}));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().code, QStringLiteral("oauth.invalidDocument"));
    // A modulus sent with a leading zero byte is the same key.
    QJsonObject padded = signingKey().jwk(QStringLiteral("k1"));
    // A leading zero does not change the number, so a comparison or length check on the raw bytes
    // must not reject it.
    padded.insert(QStringLiteral("n"), platform::crypto::base64url(QByteArray(QByteArray(1, '\0') + signingKey().modulus())));
    EXPECT_TRUE(check(token, keySet({padded})).ok());
}

// ---- Tokens, refresh, sign-out ---------------------------------------------------------------

class Tokens : public SignIn {};

TEST_F(Tokens, StoredTokenUntilNinetySecondsRemainThenOneSharedRefresh) {
    // The limit is tested from both sides: with 91 seconds left the stored token is handed out,
    // with 90 it is refreshed.
    ASSERT_TRUE(oauth->saveCredentials(credentials(QStringLiteral("user-123"), 91)).ok());
    EXPECT_EQ(*run(oauth->accessToken()), QStringLiteral("stored-access"));
    EXPECT_EQ(*run(oauth->accessToken()), QStringLiteral("stored-access")) << "handing the token out keeps it";
    EXPECT_EQ(idp.refreshCount, 0);

    // A second object with the same configuration and keychain, so nothing the first one may hold
    // in memory affects the refresh.
    CodexOAuth other(oauth->configuration());
    ASSERT_TRUE(other.saveCredentials(credentials(QStringLiteral("user-123"), 90)).ok());
    // Two callers at the same moment: one refresh request, the same new token for both.
    auto first = other.accessToken();
    auto second = other.accessToken();
    const auto a = run(std::move(first));
    const auto b = run(std::move(second));
    ASSERT_TRUE(a.ok()) << a.errorMessage().toStdString();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, QStringLiteral("access-refreshed-1"));
    EXPECT_EQ(idp.refreshCount, 1);
    EXPECT_EQ(idp.server.requestsTo("/oauth/token").size(), 1);

    const auto refresh = idp.server.requestsTo("/oauth/token").last();
    // The fields are sorted by name, and the resource is percent-encoded because it goes into a
    // form body.
    EXPECT_EQ(refresh.body, QByteArray("client_id=known-client&grant_type=refresh_token&refresh_token=stored-refresh&resource=") +
                                QUrl::toPercentEncoding(oauth->configuration().resource));
    const auto stored = storedCredentials();
    // The answer brought a new refresh token, which must replace the used one in the keychain.
    // What the answer leaves out, such as scopes and ID token, is carried over from the stored
    // credentials.
    EXPECT_EQ(stored->refreshToken, QStringLiteral("refresh-2"));
    EXPECT_EQ(stored->scopes, credentials().scopes) << "no scope in the answer keeps the old list";
    EXPECT_EQ(stored->idToken, QStringLiteral("stored-id-token"));
    EXPECT_EQ(stored->subject, QStringLiteral("user-123"));
}

TEST_F(Tokens, FormBodiesEncodeEverythingOutsideTheUnreservedSet) {
    // Passed in with refresh_token first and expected with client_id first, so the sorting shows
    // as well. The ü is encoded as its two UTF-8 bytes, a space as %20 and not as a plus, and ~ _
    // . - stay as they are.
    const QByteArray body = CodexOAuth::formURLEncodedBody(
        {{QStringLiteral("refresh_token"), QStringLiteral("a+b/c=d&e f~g_h.i-j")}, {QStringLiteral("client_id"), QStringLiteral("ü")}});
    EXPECT_EQ(body, QByteArray("client_id=%C3%BC&refresh_token=a%2Bb%2Fc%3Dd%26e%20f~g_h.i-j"));
    // Ten seconds are below the limit of 90, so asking for the token sends the refresh whose body
    // is examined.
    CodexOAuthCredentials c = credentials(QStringLiteral("user-123"), 10);
    c.refreshToken = QStringLiteral("tok+en/with=specials");
    ASSERT_TRUE(oauth->saveCredentials(c).ok());
    ASSERT_TRUE(run(oauth->accessToken()).ok());
    const auto fields = FakeOpenIDProvider::formFields(idp.server.requestsTo("/oauth/token").last().body);
    // In a form body a bare plus is read as a space, which would alter the token on its way to the
    // provider.
    EXPECT_EQ(fields.value(QStringLiteral("refresh_token")), QStringLiteral("tok+en/with=specials")) << "the '+' survives";
}

TEST_F(Tokens, RefusedRefreshEndsTheSignInOtherFailuresKeepIt) {
    struct Case {
        int status;
        QByteArray body;
        bool removed;
        QString message;
    };
    // The first two answers say that the refresh token itself is no longer accepted, once with the
    // error as plain text and once as an object with a code; only these remove the account. A
    // server error, a page that is not JSON and a 200 with incomplete credentials are reported
    // too, but the account stays for a later attempt.
    const Case cases[] = {
        {401, R"({"error":"invalid_grant"})", true, QStringLiteral("Die ChatGPT-Anmeldung ist abgelaufen. Bitte erneut anmelden.")},
        {400, R"({"error":{"code":"refresh_token_reused"}})", true, QStringLiteral("Die ChatGPT-Anmeldung ist abgelaufen. Bitte erneut anmelden.")},
        {500, R"({"error":{"code":"server_error"}})", false, QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 500): server_error.")},
        {502, "<html>", false, QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 502).")},
        {200, R"({"access_token":"a","expires_in":10})", false, QStringLiteral("OpenAI hat keine gültigen Anmeldedaten zurückgegeben.")},
    };
    for (const Case& c : cases) {
        CodexOAuth fresh(oauth->configuration());
        // Saved anew in each round because a round before may have removed the item. Five seconds
        // of remaining life force a refresh.
        ASSERT_TRUE(fresh.saveCredentials(credentials(QStringLiteral("user-123"), 5)).ok());
        idp.tokenOverride = [c](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json(c.body, c.status); };
        auto token = run(fresh.accessToken());
        ASSERT_FALSE(token.ok()) << c.status;
        EXPECT_EQ(token.errorMessage(), c.message) << c.status;
        // Keychain and status have to agree: the account is either gone from both or present in
        // both.
        EXPECT_EQ(storedCredentials().has_value(), !c.removed) << c.status;
        EXPECT_EQ(fresh.statusText().authenticated, !c.removed) << c.status;
        if (c.removed) {
            EXPECT_EQ(fresh.statusText().message, QStringLiteral("ChatGPT-Anmeldung erforderlich"));
        }
    }
    // With nothing stored, the request for a token fails with a message of its own, different from
    // the one for an expired sign-in.
    CodexOAuth nobody(oauth->configuration());
    keychain->clear();
    EXPECT_EQ(run(nobody.accessToken()).errorMessage(), QStringLiteral("Bitte melde diesen Computer zuerst bei ChatGPT an."));
}

TEST_F(Tokens, SignOutRevokesWhenItCan) {
    // Without an account not even the provider's description is fetched.
    run(oauth->signOut());
    EXPECT_TRUE(idp.server.requests().isEmpty()) << "nothing to sign out";

    ASSERT_TRUE(oauth->saveCredentials(credentials()).ok());
    settings().setString(QStringLiteral("macBackend.codexOAuthClientID"), QStringLiteral("known-client"));
    run(oauth->signOut());
    EXPECT_FALSE(storedCredentials().has_value());
    ASSERT_EQ(idp.server.requestsTo("/oauth/revoke").size(), 1);
    // The refresh token is the one revoked, and the hint says so. The stored credentials go away
    // locally as well.
    EXPECT_EQ(idp.server.requestsTo("/oauth/revoke").first().body,
              QByteArray("client_id=known-client&token=stored-refresh&token_type_hint=refresh_token"));
    EXPECT_TRUE(settings().contains(QStringLiteral("macBackend.codexOAuthClientID"))) << "the registration stays";

    // Without revocation on the provider's side the local sign-out has to work all the same. The
    // count covers both rounds, so it stays at 1 if no second request was sent.
    idp.withRevocation = false;
    ASSERT_TRUE(oauth->saveCredentials(credentials()).ok());
    run(oauth->signOut());
    EXPECT_FALSE(storedCredentials().has_value());
    EXPECT_EQ(idp.server.requestsTo("/oauth/revoke").size(), 1);
}

TEST_F(Tokens, StatusAndStoredForms) {
    const QByteArray signedOut = *coding::encodeBytes(oauth->statusText());
    // Compared as bytes, which fixes the key order and the form without spaces.
    EXPECT_EQ(signedOut, QByteArray(R"({"authenticated":false,"authorizationInProgress":false,"message":"ChatGPT-Anmeldung erforderlich"})"));
    CodexOAuthCredentials c = credentials();
    // Without an e-mail the status uses a general name, and the stored JSON has no such key
    // instead of a null.
    c.email.reset();
    ASSERT_TRUE(oauth->saveCredentials(c).ok());
    EXPECT_EQ(oauth->statusText().message, QStringLiteral("Angemeldet als ChatGPT-Konto"));
    const QJsonObject json = QJsonDocument::fromJson(CodexOAuth::credentialsJSON(c)).object();
    EXPECT_FALSE(json.contains(QStringLiteral("email")));
    // The date is stored as a number, in seconds from the reference date, which is also how
    // storedCredentials() decodes it.
    EXPECT_TRUE(json.value(QStringLiteral("expiresAt")).isDouble());
    EXPECT_NEAR(json.value(QStringLiteral("expiresAt")).toDouble(), platform::dates::toReferenceSeconds(c.expiresAt), 0.001);
    // An item that does not decode counts as no sign-in and is left alone.
    ASSERT_TRUE(keychain->set(CodexOAuth::keychainService(), QStringLiteral("active-chatgpt-account"), "{not json").ok());
    // A new object has to read the item from the keychain and cannot fall back on credentials it
    // was given before.
    CodexOAuth fresh(oauth->configuration());
    EXPECT_FALSE(fresh.statusText().authenticated);
    // Deleting the item would lose data that merely could not be read, so it must still be there.
    EXPECT_EQ(keychain->itemCount(), 1);
}

TEST(HttpCheck, ErrorMessagesOfRejectedRequests) {
    // Runs the check on a response made by hand and returns its message, which is empty when the
    // response is accepted.
    auto message = [](int status, const QByteArray& body) {
        platform::http::Response r;
        r.status = status;
        r.body = body;
        return CodexOAuth::checkHTTPResponse(r).errorMessage();
    };
    // The code is taken from the nested object and the accompanying "m" does not appear. In the
    // next case the error is itself the text. A body that is not JSON leaves the status alone,
    // without the colon.
    EXPECT_EQ(message(400, R"({"error":{"code":"invalid_grant","message":"m"}})"), QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 400): invalid_grant."));
    EXPECT_EQ(message(403, R"({"error":"access_denied"})"), QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 403): access_denied."));
    EXPECT_EQ(message(500, "nope"), QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 500)."));
    // A status of -1 is no HTTP status, so it gets a message of its own and not one with "HTTP -1"
    // in it.
    EXPECT_EQ(message(-1, {}), QStringLiteral("OpenAI hat eine ungültige HTTP-Antwort zurückgegeben."));
    // Success is not limited to 200, and an empty body is no error.
    EXPECT_TRUE(message(204, {}).isEmpty());
}
