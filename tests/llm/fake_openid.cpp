#include "llm/fake_openid.h"

#include "llm/codex_oauth.h"
#include "platform/crypto.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace llm_testing {

using testing_support::FakeHttpServer;

namespace {
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QString b64url(const QByteArray& data) { return platform::crypto::base64url(data); }

QByteArray bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
    QByteArray out(BN_num_bytes(bn), Qt::Uninitialized);
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}
}  // namespace

struct TestSigningKey::Key {
    EVP_PKEY* pkey = nullptr;
};

TestSigningKey::TestSigningKey() : m_key(std::make_unique<Key>()) { m_key->pkey = EVP_RSA_gen(2048); }
TestSigningKey::~TestSigningKey() { EVP_PKEY_free(m_key->pkey); }

QByteArray TestSigningKey::modulus() const { return bnParam(m_key->pkey, OSSL_PKEY_PARAM_RSA_N); }
QByteArray TestSigningKey::exponent() const { return bnParam(m_key->pkey, OSSL_PKEY_PARAM_RSA_E); }

QJsonObject TestSigningKey::jwk(const QString& kid) const {
    return {{QStringLiteral("kty"), QStringLiteral("RSA")},
            {QStringLiteral("kid"), kid},
            {QStringLiteral("use"), QStringLiteral("sig")},
            {QStringLiteral("alg"), QStringLiteral("RS256")},
            {QStringLiteral("n"), b64url(modulus())},
            {QStringLiteral("e"), b64url(exponent())}};
}

QString TestSigningKey::sign(const QJsonObject& header, const QJsonObject& payload) const {
    const QString signingInput = b64url(compact(header)) + QLatin1Char('.') + b64url(compact(payload));
    const QByteArray message = signingInput.toUtf8();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, m_key->pkey);
    EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
    QByteArray signature(static_cast<qsizetype>(length), Qt::Uninitialized);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
    EVP_MD_CTX_free(ctx);
    signature.resize(static_cast<qsizetype>(length));
    return signingInput + QLatin1Char('.') + b64url(signature);
}

const TestSigningKey& signingKey() {
    static TestSigningKey key;
    return key;
}

QMap<QString, QString> FakeOpenIDProvider::formFields(const QByteArray& body) {
    QMap<QString, QString> fields;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0) continue;
        fields.insert(QUrl::fromPercentEncoding(pair.left(eq)), QUrl::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return fields;
}

QString FakeOpenIDProvider::idToken(const QString& clientID) const {
    QJsonObject claims{{QStringLiteral("iss"), issuerText()},
                       {QStringLiteral("aud"), clientID},
                       {QStringLiteral("sub"), subject},
                       {QStringLiteral("nonce"), nonce},
                       {QStringLiteral("iat"), static_cast<double>(QDateTime::currentSecsSinceEpoch())},
                       {QStringLiteral("exp"), static_cast<double>(QDateTime::currentSecsSinceEpoch() + 600)}};
    if (email) claims.insert(QStringLiteral("email"), *email);
    return signingKey().sign({{QStringLiteral("alg"), QStringLiteral("RS256")}, {QStringLiteral("kid"), kid}, {QStringLiteral("typ"), QStringLiteral("JWT")}},
                             claims);
}

FakeOpenIDProvider::FakeOpenIDProvider() {
    server.listen();
    server.route("GET", "/.well-known/openid-configuration", [this](const FakeHttpServer::Request&) {
        if (discoveryStatus != 200) return FakeHttpServer::Response::json(R"({"error":"unavailable"})", discoveryStatus);
        const QString base = issuerText();
        QJsonObject doc{{QStringLiteral("issuer"), base},
                        {QStringLiteral("authorization_endpoint"), QString(base + QStringLiteral("/oauth/authorize?prompt=login"))},
                        {QStringLiteral("token_endpoint"), QString(base + QStringLiteral("/oauth/token"))},
                        {QStringLiteral("jwks_uri"), QString(base + QStringLiteral("/.well-known/jwks.json"))},
                        {QStringLiteral("response_types_supported"), QJsonArray{QStringLiteral("code")}}};
        if (withRevocation) doc.insert(QStringLiteral("revocation_endpoint"), QString(base + QStringLiteral("/oauth/revoke")));
        return FakeHttpServer::Response::json(compact(doc));
    });
    server.route("GET", "/.well-known/jwks.json", [this](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(compact(QJsonObject{{QStringLiteral("keys"), QJsonArray{signingKey().jwk(kid)}}}));
    });
    server.route("POST", "/oauth/revoke", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json("{}"); });
    server.route("POST", "/oauth/token", [this](const FakeHttpServer::Request& request) {
        if (tokenOverride) return tokenOverride(request);
        const auto fields = formFields(request.body);
        const QString grant = fields.value(QStringLiteral("grant_type"));
        if (grant == QLatin1String("authorization_code")) {
            const QString verifier = fields.value(QStringLiteral("code_verifier"));
            const QString challenge =
                platform::crypto::base64url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
            if (challenge != codeChallenge || fields.value(QStringLiteral("code")).isEmpty()) {
                return FakeHttpServer::Response::json(R"({"error":"invalid_grant"})", 400);
            }
            QJsonObject answer{{QStringLiteral("access_token"), QStringLiteral("access-1")},
                               {QStringLiteral("id_token"), idToken(fields.value(QStringLiteral("client_id")))},
                               {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                               {QStringLiteral("expires_in"), expiresIn},
                               {QStringLiteral("scope"), scope}};
            if (includeRefreshToken) answer.insert(QStringLiteral("refresh_token"), QStringLiteral("refresh-1"));
            return FakeHttpServer::Response::json(compact(answer));
        }
        if (grant == QLatin1String("refresh_token")) {
            ++refreshCount;
            lastAccessToken = QStringLiteral("access-refreshed-%1").arg(refreshCount);
            FakeHttpServer::Response r = FakeHttpServer::Response::json(
                compact(QJsonObject{{QStringLiteral("access_token"), lastAccessToken},
                                    {QStringLiteral("refresh_token"), QStringLiteral("refresh-%1").arg(refreshCount + 1)},
                                    {QStringLiteral("expires_in"), 3600}}));
            r.delayMs = 100;
            return r;
        }
        return FakeHttpServer::Response::json(R"({"error":"unsupported_grant_type"})", 400);
    });
}

}  // namespace llm_testing
