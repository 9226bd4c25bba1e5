// The check of the sign-in's ID token: a compact JSON Web Token signed with RS256 by a key of the
// provider's published key set, naming the expected issuer, client, a subject, a future expiry
// and this sign-in's nonce.

#include "llm/codex_oauth.h"
#include "platform/crypto.h"
#include "platform/dates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using llm::CodexOAuth;
using llm::IdentityClaims;
using llm::OAuthError;

namespace {

platform::Error invalidToken() { return oauthError(OAuthError::Kind::invalidIdentityToken); }

struct TokenParts {
    QString headerPiece, payloadPiece;
    QByteArray signature;
    QJsonObject header, payload;
};

// Steps that need no key: three pieces, base64url, JSON objects, "kid" and "alg" RS256.
platform::Expected<TokenParts> splitToken(const QString& token) {
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() != 3) return invalidToken();
    auto header = platform::crypto::fromBase64url(pieces[0]);
    auto payload = platform::crypto::fromBase64url(pieces[1]);
    auto signature = platform::crypto::fromBase64url(pieces[2]);
    if (!header || !payload || !signature) return invalidToken();
    QJsonParseError e1, e2;
    const QJsonDocument h = QJsonDocument::fromJson(*header, &e1);
    const QJsonDocument p = QJsonDocument::fromJson(*payload, &e2);
    if (e1.error != QJsonParseError::NoError || e2.error != QJsonParseError::NoError || !h.isObject() || !p.isObject()) {
        return invalidToken();
    }
    TokenParts parts{pieces[0], pieces[1], *signature, h.object(), p.object()};
    if (!parts.header.value(QStringLiteral("kid")).isString()) return invalidToken();
    if (parts.header.value(QStringLiteral("alg")).toString() != QLatin1String("RS256") ||
        !parts.header.value(QStringLiteral("alg")).isString()) {
        return invalidToken();
    }
    return parts;
}

}  // namespace

bool CodexOAuth::audienceMatches(const QJsonValue& audience, const QString& clientID) {
    if (audience.isString()) return audience.toString() == clientID;
    if (audience.isArray()) {
        const QJsonArray list = audience.toArray();
        for (const QJsonValue& v : list) {
            if (!v.isString()) return false;  // a list of strings only
        }
        for (const QJsonValue& v : list) {
            if (v.toString() == clientID) return true;
        }
    }
    return false;
}

platform::Expected<IdentityClaims> CodexOAuth::verifyIdentityTokenWithKeySet(const QString& idToken, const QString& clientID,
                                                                                const QString& nonce, const QString& issuer,
                                                                                const QByteArray& keySet) const {
    auto parts = splitToken(idToken);
    if (!parts) return parts.error();
    const QString kid = parts->header.value(QStringLiteral("kid")).toString();

    // The key set must decode as a whole: every key has a text "kid" and "kty".
    const QJsonDocument doc = QJsonDocument::fromJson(keySet);
    if (!doc.isObject() || !doc.object().value(QStringLiteral("keys")).isArray()) {
        return oauthError(OAuthError::Kind::invalidDocument);
    }
    const QJsonArray keys = doc.object().value(QStringLiteral("keys")).toArray();
    for (const QJsonValue& k : keys) {
        const QJsonObject o = k.toObject();
        if (!k.isObject() || !o.value(QStringLiteral("kid")).isString() || !o.value(QStringLiteral("kty")).isString()) {
            return oauthError(OAuthError::Kind::invalidDocument);
        }
        for (const char* optional : {"n", "e", "use", "alg"}) {
            const QJsonValue v = o.value(QLatin1String(optional));
            if (!v.isUndefined() && !v.isNull() && !v.isString()) return oauthError(OAuthError::Kind::invalidDocument);
        }
    }
    const QJsonObject* chosen = nullptr;
    QJsonObject chosenKey;
    for (const QJsonValue& k : keys) {
        const QJsonObject o = k.toObject();
        if (o.value(QStringLiteral("kid")).toString() == kid && o.value(QStringLiteral("kty")).toString() == QLatin1String("RSA")) {
            chosenKey = o;
            chosen = &chosenKey;
            break;
        }
    }
    if (!chosen || !chosen->value(QStringLiteral("n")).isString() || !chosen->value(QStringLiteral("e")).isString()) return invalidToken();
    const auto modulus = platform::crypto::fromBase64url(chosen->value(QStringLiteral("n")).toString());
    const auto exponent = platform::crypto::fromBase64url(chosen->value(QStringLiteral("e")).toString());
    if (!modulus || !exponent || modulus->isEmpty() || exponent->isEmpty()) return invalidToken();
    const QByteArray message = parts->headerPiece.toUtf8() + '.' + parts->payloadPiece.toUtf8();
    if (!platform::crypto::verifyRsaSha256({*modulus, *exponent}, message, parts->signature)) return invalidToken();

    const QJsonObject& claims = parts->payload;
    const QJsonValue iss = claims.value(QStringLiteral("iss"));
    if (!iss.isString() || iss.toString() != issuer) return invalidToken();
    if (!audienceMatches(claims.value(QStringLiteral("aud")), clientID)) return invalidToken();
    const QJsonValue sub = claims.value(QStringLiteral("sub"));
    if (!sub.isString()) return invalidToken();
    const double exp = claims.value(QStringLiteral("exp")).isDouble() ? claims.value(QStringLiteral("exp")).toDouble() : 0.0;
    const double nowSeconds = static_cast<double>(m_configuration.now().toMSecsSinceEpoch()) / 1000.0;
    if (!(exp > nowSeconds)) return invalidToken();
    const QJsonValue tokenNonce = claims.value(QStringLiteral("nonce"));
    if (!tokenNonce.isString() || tokenNonce.toString() != nonce) return invalidToken();
    IdentityClaims result;
    result.subject = sub.toString();
    const QJsonValue email = claims.value(QStringLiteral("email"));
    if (email.isString()) result.email = email.toString();
    return result;
}

QCoro::Task<platform::Expected<IdentityClaims>> CodexOAuth::verifyIdentityToken(QString idToken, QString clientID, QString nonce,
                                                                                   QString issuer, QUrl jwksURI) {
    auto parts = splitToken(idToken);
    if (!parts) co_return parts.error();
    // The key set is fetched anew for every sign-in; nothing of it is kept.
    platform::http::Request request;
    request.url = jwksURI;
    request.timeout = m_configuration.discoveryTimeout;
    request.deadline = m_configuration.discoveryTimeout;
    auto response = co_await platform::http::send(network(), request);
    if (!response) co_return response.error();
    auto checked = checkHTTPResponse(*response);
    if (!checked) co_return checked.error();
    co_return verifyIdentityTokenWithKeySet(idToken, clientID, nonce, issuer, response->body);
}
