#pragma once
// CodexOAuth: the account sign-in of the subscription provider. A sign-in runs in the user's
// browser as an OpenID Connect authorization-code request with state, nonce and PKCE (S256); the
// provider redirects the browser to a short-lived listener on 127.0.0.1 ("/auth/callback"), the
// code is exchanged at the token endpoint, the ID token is verified (RS256 against the provider's
// key set) and the credentials go into the keychain. Access tokens are refreshed shortly before
// they expire, with one refresh at a time.
//
// The service lives on the main thread; its calls suspend while they wait for the network, so a
// status query can run while a sign-in waits. Codes, tokens and the callback's query are never
// logged.

#include "llm/codex_oauth_errors.h"
#include "platform/http.h"
#include "platform/async.h"
#include "platform/coding_fields.h"
#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace llm {

// The stored sign-in (keychain item, JSON with dates as seconds since 2001).
struct CodexOAuthCredentials {
    QString clientID;
    QString hostID;
    QString subject;
    std::optional<QString> email;
    QString accessToken;
    QString refreshToken;
    QString idToken;
    QStringList scopes;
    QDateTime expiresAt;
    static constexpr auto codingFields() {
        using S = CodexOAuthCredentials;
        return std::tuple{coding::field("clientID", &S::clientID),     coding::field("hostID", &S::hostID),
                          coding::field("subject", &S::subject),       coding::field("email", &S::email),
                          coding::field("accessToken", &S::accessToken), coding::field("refreshToken", &S::refreshToken),
                          coding::field("idToken", &S::idToken),       coding::field("scopes", &S::scopes),
                          coding::field("expiresAt", &S::expiresAt)};
    }
    bool operator==(const CodexOAuthCredentials& o) const { return coding::fieldsEqual(*this, o); }
};

// The sign-in status for the screens and GET /api/v1/codex-auth/status.
struct CodexBackendAuthStatus {
    bool authenticated = false;
    std::optional<QString> email;
    bool authorizationInProgress = false;
    QString message;
    static constexpr auto codingFields() {
        using S = CodexBackendAuthStatus;
        return std::tuple{coding::field("authenticated", &S::authenticated), coding::field("email", &S::email),
                          coding::field("authorizationInProgress", &S::authorizationInProgress),
                          coding::field("message", &S::message)};
    }
    bool operator==(const CodexBackendAuthStatus& o) const { return coding::fieldsEqual(*this, o); }
};

// The provider's OpenID discovery document (other keys are ignored).
struct OAuthDiscovery {
    QString issuer;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QUrl jwksURI;
    std::optional<QUrl> revocationEndpoint;
};

// The token endpoint's answer (other keys are ignored).
struct OAuthTokenResponse {
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    double expiresIn = 0;
    std::optional<QString> scope;
    std::optional<QString> tokenType;
};

// One sign-in in progress.
struct PendingAuthorization {
    QString state;
    QString nonce;
    QString verifier;
    QString redirectURI;
    QString clientID;
    bool isNewRegistration = false;
};

// What a verified ID token says about the account.
struct IdentityClaims {
    QString subject;
    std::optional<QString> email;
};

class CodexOAuth : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        // The sign-in issuer; the discovery document is at issuer + "/.well-known/openid-configuration".
        QUrl issuer{QStringLiteral("https://auth.openai.com")};
        // The subscription API, sent as "resource" in every authorization and token request.
        QString resource{QStringLiteral("https://api.openai.com/v1")};
        // The application's name as a sign-in client ("agent_name_hint").
        QString agentName{QStringLiteral("Quillbergcast")};
        std::chrono::milliseconds signInTimeout{std::chrono::seconds(300)};
        std::chrono::milliseconds tokenRequestTimeout{std::chrono::seconds(60)};
        std::chrono::milliseconds discoveryTimeout{std::chrono::seconds(60)};
        // Opens the authorization page in the user's browser; false when that failed.
        std::function<bool(const QUrl&)> openBrowser;
        // Fills n bytes from the system's secure random source; an error when it cannot.
        std::function<platform::Expected<QByteArray>(int)> randomBytes;
        // The current time (tests move it).
        std::function<QDateTime()> now;
    };

    static constexpr const char* kHostIDSettingsKey = "macBackend.codexOAuthHostID";
    static constexpr const char* kClientIDSettingsKey = "macBackend.codexOAuthClientID";
    static constexpr const char* kKeychainAccount = "active-chatgpt-account";
    static constexpr const char* kDynamicClientID = "dynamic_agent_client";
    static constexpr const char* kRedirectPath = "/auth/callback";
    static constexpr const char* kScope = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";

    CodexOAuth();
    explicit CodexOAuth(Configuration configuration, QObject* parent = nullptr);
    ~CodexOAuth() override;

    // The application's instance (created on first use, on the main thread).
    static CodexOAuth& shared();
    // The configuration of the application's instance (tests point it at a fake provider).
    static void setSharedConfiguration(Configuration configuration);
    static QString keychainService();

    // ---- Status, tokens, sign-out -----------------------------------------------------------
    CodexBackendAuthStatus statusText();
    // A valid access token; refreshed first when 90 seconds or less remain, one refresh at a time.
    QCoro::Task<platform::Expected<QString>> accessToken(platform::CancellationToken cancel = {});
    // Forgets the sign-in and revokes the refresh token at the provider when it can.
    QCoro::Task<void> signOut();
    QCoro::Task<platform::Expected<QString>> refreshTokens();

    // ---- Browser sign-in -----------------------------------------------------------------------
    // Returns once the browser was asked to open the authorization page (at once when a sign-in
    // runs already); the sign-in completes when the browser calls back.
    QCoro::Task<platform::Status> startAuthorization();
    // Ends the sign-in in progress with a failure message.
    void fail(const QString& message);

    // ---- Shared pieces -----------------------------------------------------------------------
    QCoro::Task<platform::Expected<OAuthDiscovery>> discover();
    QString hostID();
    std::optional<CodexOAuthCredentials> loadCredentials();
    platform::Status saveCredentials(const CodexOAuthCredentials& credentials);
    void deleteCredentials();
    static platform::Status checkHTTPResponse(const platform::http::Response& response);
    // Fields sorted by name; names and values percent-encoded outside the RFC 3986 unreserved set.
    static QByteArray formURLEncodedBody(const QList<QPair<QString, QString>>& fields);
    // n random bytes as unpadded base64url; an error when the random source fails.
    platform::Expected<QString> randomURLSafeString(int byteCount);

    static platform::Expected<OAuthDiscovery> decodeDiscovery(const QByteArray& body);
    static platform::Expected<OAuthTokenResponse> decodeTokenResponse(const QByteArray& body);
    static QByteArray credentialsJSON(const CodexOAuthCredentials& credentials);

    // ---- Identity token ------------------------------------------------------------------------
    QCoro::Task<platform::Expected<IdentityClaims>> verifyIdentityToken(QString idToken, QString clientID, QString nonce,
                                                                        QString issuer, QUrl jwksURI);
    // Checks a token against an already fetched key set (the JWKS document's bytes).
    platform::Expected<IdentityClaims> verifyIdentityTokenWithKeySet(const QString& idToken, const QString& clientID,
                                                                     const QString& nonce, const QString& issuer,
                                                                     const QByteArray& keySet) const;
    static bool audienceMatches(const QJsonValue& audience, const QString& clientID);

    // ---- Callback ------------------------------------------------------------------------------
    // Answers one callback request and, unless it was for another path, ends the sign-in.
    QCoro::Task<void> handleCallbackConnection(QByteArray data, QPointer<QTcpSocket> connection);
    static QByteArray callbackPage(const QString& message, const QByteArray& status);

    // For the runtime and tests.
    bool authorizationInProgress() const { return m_authorizationInProgress; }
    std::optional<PendingAuthorization> pendingAuthorization() const { return m_pending; }
    std::optional<QString> authorizationMessage() const { return m_authorizationMessage; }
    // Port of the callback listener while a sign-in waits, else 0.
    quint16 listenerPort() const;
    QNetworkAccessManager& network() { return platform::http::network(); }
    const Configuration& configuration() const { return m_configuration; }

Q_SIGNALS:
    // Sign-in state or credentials changed.
    void statusChanged();

private:
    QDateTime now() const;
    void abandonUnfinishedStart();
    void closeListener();
    platform::Status openCallbackListener();
    void acceptCallbackConnections();
    // Ends the sign-in with `state` once its time is up (unless another one has started).
    void watchSignInTimeout(const QString& state);
    QCoro::Task<void> completeSignIn(PendingAuthorization pending, QString code, QString clientID,
                                     std::optional<QString> callbackScope, QPointer<QTcpSocket> connection);
    QCoro::Task<platform::Status> exchangeCode(PendingAuthorization pending, QString code, QString clientID,
                                               std::optional<QString> callbackScope);
    QCoro::Task<void> sendCallbackPage(QString message, QByteArray status, QPointer<QTcpSocket> connection);
    QCoro::Task<platform::Expected<platform::http::Response>> postForm(QUrl url, QList<QPair<QString, QString>> fields);

    Configuration m_configuration;
    std::unique_ptr<QTcpServer> m_listener;
    std::optional<PendingAuthorization> m_pending;
    bool m_authorizationInProgress = false;
    std::optional<QString> m_authorizationMessage;
    std::optional<CodexOAuthCredentials> m_credentials;

    struct Refresh;
    std::shared_ptr<Refresh> m_refresh;
};

}  // namespace llm
