// Access tokens and the stored credentials of the sign-in: one refresh at a time shortly before
// a token expires, sign-out with revocation, the token endpoint's answer, and the keychain item.

#include "llm/codex_oauth.h"

#include "llm/codex_oauth_parts.h"
#include "llm/latch.h"
#include "platform/coding.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/keychain/keychain.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>

using llm::CodexOAuth;
using llm::CodexOAuthCredentials;
using llm::OAuthError;

namespace {
constexpr coding::Options kCredentialsCoding{coding::DateStrategy::ReferenceSeconds, false};
}  // namespace

struct CodexOAuth::Refresh {
    llm::Latch done;
    std::optional<platform::Expected<QString>> result;
};

QCoro::Task<platform::Expected<QString>> CodexOAuth::accessToken(platform::CancellationToken cancel) {
    if (!m_credentials) m_credentials = loadCredentials();
    if (!m_credentials) co_return oauthError(OAuthError::Kind::notAuthenticated);
    // QCoro moves from a non-const lvalue handed to co_return: hand out copies of stored values.
    if (platform::dates::secondsBetween(now(), m_credentials->expiresAt) > 90.0) co_return std::as_const(m_credentials->accessToken);

    // One refresh at a time: later callers wait for the one that runs.
    const std::shared_ptr<Refresh> running = m_refresh;
    if (running) {
        if (!running->done.isReleased()) co_await qCoro(&running->done, &llm::Latch::released);
        if (cancel.isCancelled()) co_return platform::cancelled();
        co_return std::as_const(*running->result);
    }
    auto refresh = std::make_shared<Refresh>();
    m_refresh = refresh;
    refresh->result = co_await refreshTokens();
    if (m_refresh == refresh) m_refresh.reset();
    refresh->done.release();
    co_return std::as_const(*refresh->result);
}

QCoro::Task<platform::Expected<QString>> CodexOAuth::refreshTokens() {
    const std::optional<CodexOAuthCredentials> old = m_credentials ? m_credentials : loadCredentials();
    if (!old) co_return oauthError(OAuthError::Kind::notAuthenticated);
    auto discovery = co_await discover();
    if (!discovery) co_return discovery.error();
    const QList<QPair<QString, QString>> fields{{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                                                 {QStringLiteral("refresh_token"), old->refreshToken},
                                                                 {QStringLiteral("client_id"), old->clientID},
                                                                 {QStringLiteral("resource"), m_configuration.resource}};
    auto response = co_await postForm(discovery->tokenEndpoint, fields);
    if (!response) co_return response.error();
    auto checked = checkHTTPResponse(*response);
    if (!checked) {
        if (response->status == 400 || response->status == 401) {
            // The provider ended the sign-in: forget it here too.
            m_credentials.reset();
            deleteCredentials();
            Q_EMIT statusChanged();
            co_return oauthError(OAuthError::Kind::sessionExpired);
        }
        co_return checked.error();
    }
    auto token = decodeTokenResponse(response->body);
    if (!token) co_return token.error();
    if (!token->refreshToken) co_return oauthError(OAuthError::Kind::invalidTokenResponse);
    CodexOAuthCredentials updated = *old;
    updated.accessToken = token->accessToken;
    updated.refreshToken = *token->refreshToken;
    if (token->idToken) updated.idToken = *token->idToken;
    updated.expiresAt = platform::dates::addSeconds(now(), token->expiresIn);
    if (token->scope) updated.scopes = codex_oauth::splitScopes(*token->scope);
    auto saved = saveCredentials(updated);
    if (!saved) co_return saved.error();
    m_credentials = updated;
    co_return updated.accessToken;
}

QCoro::Task<void> CodexOAuth::signOut() {
    const std::optional<CodexOAuthCredentials> credentials = m_credentials ? m_credentials : loadCredentials();
    m_credentials.reset();
    deleteCredentials();
    Q_EMIT statusChanged();
    if (!credentials) co_return;
    auto discovery = co_await discover();
    if (!discovery || !discovery->revocationEndpoint) co_return;
    const QList<QPair<QString, QString>> fields{{QStringLiteral("token"), credentials->refreshToken},
                                                             {QStringLiteral("token_type_hint"), QStringLiteral("refresh_token")},
                                                             {QStringLiteral("client_id"), credentials->clientID}};
    (void)co_await postForm(*discovery->revocationEndpoint, fields);
}

platform::Expected<llm::OAuthTokenResponse> CodexOAuth::decodeTokenResponse(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return oauthError(OAuthError::Kind::invalidDocument);
    const QJsonObject o = doc.object();
    llm::OAuthTokenResponse r;
    const QJsonValue access = o.value(QStringLiteral("access_token"));
    const QJsonValue expires = o.value(QStringLiteral("expires_in"));
    if (!access.isString() || !expires.isDouble()) return oauthError(OAuthError::Kind::invalidDocument);
    r.accessToken = access.toString();
    r.expiresIn = expires.toDouble();
    auto optionalText = [&](const char* key, std::optional<QString>& out) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return true;
        if (!v.isString()) return false;
        out = v.toString();
        return true;
    };
    if (!optionalText("refresh_token", r.refreshToken) || !optionalText("id_token", r.idToken) || !optionalText("scope", r.scope) ||
        !optionalText("token_type", r.tokenType)) {
        return oauthError(OAuthError::Kind::invalidDocument);
    }
    return r;
}

QByteArray CodexOAuth::credentialsJSON(const CodexOAuthCredentials& credentials) {
    auto bytes = coding::encodeBytes(credentials, kCredentialsCoding);
    return bytes ? *bytes : QByteArray();
}

std::optional<CodexOAuthCredentials> CodexOAuth::loadCredentials() {
    auto stored = platform::Keychain::shared().get(keychainService(), QString::fromLatin1(kKeychainAccount));
    if (!stored || !stored->has_value()) return std::nullopt;
    auto decoded = coding::decodeBytes<CodexOAuthCredentials>(**stored, kCredentialsCoding);
    if (!decoded) return std::nullopt;
    return *decoded;
}

platform::Status CodexOAuth::saveCredentials(const CodexOAuthCredentials& credentials) {
    const QByteArray json = credentialsJSON(credentials);
    if (json.isEmpty()) return OAuthError{OAuthError::Kind::keychain, 0, QStringLiteral("Daten nicht kodierbar")}.toError();
    auto stored = platform::Keychain::shared().set(keychainService(), QString::fromLatin1(kKeychainAccount), json);
    if (!stored) return OAuthError{OAuthError::Kind::keychain, 0, platform::Keychain::shortReason(stored.error())}.toError();
    return {};
}

void CodexOAuth::deleteCredentials() {
    (void)platform::Keychain::shared().remove(keychainService(), QString::fromLatin1(kKeychainAccount));
}
