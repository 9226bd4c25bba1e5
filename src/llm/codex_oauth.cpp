// The sign-in service itself: its configuration and shared instance, the status the screens show,
// and the requests every step shares (discovery document, form posts, the check of an answer).
// The browser sign-in is in codex_oauth_sign_in.cpp, tokens and credentials in
// codex_oauth_tokens.cpp, the ID token's check in identity_token.cpp.

#include "llm/codex_oauth.h"

#include "llm/codex_oauth_parts.h"
#include "platform/crypto.h"
#include "platform/dates.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

using llm::CodexOAuth;
using llm::OAuthDiscovery;
using llm::OAuthError;

namespace {

platform::Expected<QByteArray> systemRandomBytes(int n) { return platform::crypto::randomBytes(n); }

bool openInSystemBrowser(const QUrl& url) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QDesktopServices::openUrl(url);
}

QUrl appendingPath(QUrl base, const QString& path) {
    QString p = base.path(QUrl::FullyEncoded);
    while (p.endsWith(QLatin1Char('/'))) p.chop(1);
    base.setPath(p + path, QUrl::TolerantMode);
    return base;
}

std::optional<QUrl> readURL(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    const QUrl url(v.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

}  // namespace

CodexOAuth::CodexOAuth(Configuration configuration, QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)) {
    if (!m_configuration.openBrowser) m_configuration.openBrowser = openInSystemBrowser;
    if (!m_configuration.randomBytes) m_configuration.randomBytes = systemRandomBytes;
    if (!m_configuration.now) m_configuration.now = [] { return platform::dates::now(); };
}

CodexOAuth::CodexOAuth() : CodexOAuth(Configuration()) {}

CodexOAuth::~CodexOAuth() = default;

namespace {
std::optional<CodexOAuth::Configuration>& sharedConfiguration() {
    static std::optional<CodexOAuth::Configuration> configuration;
    return configuration;
}
}  // namespace

namespace {
CodexOAuth*& sharedInstance() {
    static CodexOAuth* instance = nullptr;  // lives as long as the process once made
    return instance;
}
}  // namespace

void CodexOAuth::setSharedConfiguration(Configuration configuration) {
    sharedConfiguration() = configuration;
    if (CodexOAuth* existing = sharedInstance()) {
        // Keep the defaults of what the new configuration leaves unset.
        if (!configuration.openBrowser) configuration.openBrowser = existing->m_configuration.openBrowser;
        if (!configuration.randomBytes) configuration.randomBytes = existing->m_configuration.randomBytes;
        if (!configuration.now) configuration.now = existing->m_configuration.now;
        existing->m_configuration = std::move(configuration);
    }
}

CodexOAuth& CodexOAuth::shared() {
    if (!sharedInstance()) sharedInstance() = new CodexOAuth(sharedConfiguration().value_or(Configuration()));
    return *sharedInstance();
}

QString CodexOAuth::keychainService() { return QString::fromLatin1(platform::paths::kAppId) + QStringLiteral(".Mac.codex-oauth"); }

QDateTime CodexOAuth::now() const { return m_configuration.now(); }

quint16 CodexOAuth::listenerPort() const { return m_listener && m_listener->isListening() ? m_listener->serverPort() : 0; }

llm::CodexBackendAuthStatus CodexOAuth::statusText() {
    const std::optional<llm::CodexOAuthCredentials> credentials = m_credentials ? m_credentials : loadCredentials();
    llm::CodexBackendAuthStatus status;
    status.authenticated = credentials.has_value();
    if (credentials) status.email = credentials->email;
    status.authorizationInProgress = m_authorizationInProgress;
    if (m_authorizationInProgress) {
        status.message = QStringLiteral("Anmeldung im Browser läuft …");
    } else if (!credentials) {
        status.message = m_authorizationMessage.value_or(QStringLiteral("ChatGPT-Anmeldung erforderlich"));
    } else {
        status.message = QStringLiteral("Angemeldet als ") + credentials->email.value_or(QStringLiteral("ChatGPT-Konto"));
    }
    return status;
}

QCoro::Task<platform::Expected<platform::http::Response>> CodexOAuth::postForm(QUrl url, QList<QPair<QString, QString>> fields) {
    platform::http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.timeout = m_configuration.tokenRequestTimeout;
    // Tokens and the discovery document are small: each is over within its time-out in all, however
    // slowly a server sends it.
    request.deadline = m_configuration.tokenRequestTimeout;
    request.addHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = formURLEncodedBody(fields);
    co_return co_await platform::http::send(network(), request);
}

QCoro::Task<platform::Expected<OAuthDiscovery>> CodexOAuth::discover() {
    platform::http::Request request;
    request.url = appendingPath(m_configuration.issuer, QStringLiteral("/.well-known/openid-configuration"));
    request.timeout = m_configuration.discoveryTimeout;
    request.deadline = m_configuration.discoveryTimeout;
    auto response = co_await platform::http::send(network(), request);
    if (!response) co_return response.error();
    auto checked = checkHTTPResponse(*response);
    if (!checked) co_return checked.error();
    co_return decodeDiscovery(response->body);
}

platform::Expected<OAuthDiscovery> CodexOAuth::decodeDiscovery(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return oauthError(OAuthError::Kind::invalidDocument);
    const QJsonObject o = doc.object();
    OAuthDiscovery d;
    const QJsonValue issuer = o.value(QStringLiteral("issuer"));
    const auto authorization = readURL(o, "authorization_endpoint");
    const auto token = readURL(o, "token_endpoint");
    const auto jwks = readURL(o, "jwks_uri");
    if (!issuer.isString() || !authorization || !token || !jwks) return oauthError(OAuthError::Kind::invalidDocument);
    d.issuer = issuer.toString();
    d.authorizationEndpoint = *authorization;
    d.tokenEndpoint = *token;
    d.jwksURI = *jwks;
    if (o.contains(QStringLiteral("revocation_endpoint")) && !o.value(QStringLiteral("revocation_endpoint")).isNull()) {
        d.revocationEndpoint = readURL(o, "revocation_endpoint");
        if (!d.revocationEndpoint) return oauthError(OAuthError::Kind::invalidDocument);
    }
    return d;
}

QString CodexOAuth::hostID() {
    auto& settings = platform::Settings::shared();
    if (auto stored = settings.string(QString::fromLatin1(kHostIDSettingsKey))) return *stored;
    const QString id = QStringLiteral("urn:uuid:") + platform::uuid::toText(platform::uuid::make()).toLower();
    settings.setString(QString::fromLatin1(kHostIDSettingsKey), id);
    return id;
}

platform::Status CodexOAuth::checkHTTPResponse(const platform::http::Response& response) {
    if (response.status < 0) return oauthError(OAuthError::Kind::invalidHTTPResponse);
    if (response.isSuccess()) return {};
    QString message;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    if (doc.isObject()) {
        const QJsonValue error = doc.object().value(QStringLiteral("error"));
        if (error.isObject() && error.toObject().value(QStringLiteral("code")).isString()) {
            message = error.toObject().value(QStringLiteral("code")).toString();
        } else if (error.isString()) {
            message = error.toString();
        }
    }
    return OAuthError{OAuthError::Kind::http, response.status, message}.toError();
}

QByteArray CodexOAuth::formURLEncodedBody(const QList<QPair<QString, QString>> & fields) {
    QList<QPair<QString, QString>> sorted = fields;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray out;
    for (const auto& [name, value] : sorted) {
        if (!out.isEmpty()) out += '&';
        out += codex_oauth::encodeComponent(name) + '=' + codex_oauth::encodeComponent(value);
    }
    return out;
}
