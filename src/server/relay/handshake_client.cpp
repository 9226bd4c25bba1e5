#include "server/relay/handshake_client.h"

#include "platform/text.h"
#include "server/relay/timing.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cmath>

namespace server::relay {

namespace {

QString invalidRelayURL() { return QStringLiteral("Trage eine gültige HTTPS-Relay-Adresse ohne Zugangsdaten oder Query-Parameter ein."); }

platform::Settings& settings() { return platform::Settings::shared(); }

// The "error" text of a JSON object body, if there is one.
std::optional<QString> serverMessage(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonValue message = document.object().value(QStringLiteral("error"));
    if (!message.isString()) return std::nullopt;
    return message.toString();
}

// The delta-seconds of "Retry-After"; none for an HTTP date or anything else that is not a number.
std::optional<double> retryAfterHeader(const platform::http::Response& response) {
    bool present = false;
    for (const auto& [name, value] : response.headers) {
        if (name.compare("retry-after", Qt::CaseInsensitive) == 0) present = true;
    }
    if (!present) return std::nullopt;
    const QString text = QString::fromLatin1(response.header("retry-after")).trimmed();
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

std::optional<double> retryAfterMember(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return std::nullopt;
    const QJsonValue seconds = document.object().value(QStringLiteral("retryAfterSeconds"));
    if (!seconds.isDouble() || !std::isfinite(seconds.toDouble())) return std::nullopt;
    return seconds.toDouble();
}

}  // namespace

bool isLocalConnectionMode() { return settings().string(QString::fromLatin1(kConnectionModeKey)) == QLatin1String("local"); }

bool isUsableRelayURL(const QUrl& url) {
    return url.isValid() && url.scheme().toLower() == QLatin1String("https") && !url.host().isEmpty() && url.userName().isEmpty() &&
           url.password().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

bool isUsableRelayURL(const QString& text) { return isUsableRelayURL(QUrl(text, QUrl::StrictMode)); }

platform::Expected<QUrl, DirectPairingError> relayBaseURL() {
    const std::optional<QString> stored = settings().string(QString::fromLatin1(kRelayURLKey));
    if (!stored) return DirectPairingError::server(invalidRelayURL());
    const QString trimmed = platform::text::trimmed(*stored);
    if (trimmed.isEmpty()) return DirectPairingError::server(invalidRelayURL());
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!isUsableRelayURL(url)) return DirectPairingError::server(invalidRelayURL());
    return url;
}

bool isDefaultHandshakeURL(const QString& text) {
    const QUrl standard(settings().string(QString::fromLatin1(kDefaultHandshakeURLKey), QString()).trimmed(), QUrl::StrictMode);
    // Without a usable default nothing is the default: two absent hosts must not match.
    if (!standard.isValid() || standard.scheme().toLower() != QLatin1String("https") || standard.host().isEmpty()) return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https")) return false;
    if (url.host().toLower() != standard.host().toLower()) return false;
    if (url.port() != standard.port()) return false;
    const QString path = url.path(QUrl::FullyEncoded);
    return path.isEmpty() || path == QLatin1String("/");
}

void clearLegacyRelayURL(platform::Settings& store) {
    const QString flag = QString::fromLatin1(kLegacyDefaultClearedKey);
    if (store.boolean(flag, false)) return;
    if (const auto stored = store.string(QString::fromLatin1(kRelayURLKey)); stored && isDefaultHandshakeURL(*stored)) {
        store.remove(QString::fromLatin1(kRelayURLKey));
    }
    store.setBoolean(flag, true);
}

QUrl appendingPath(const QUrl& base, const QString& path) {
    QString joined = base.path(QUrl::FullyEncoded);
    if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
    joined += path;
    QUrl url = base;
    url.setPath(joined, QUrl::TolerantMode);
    return url;
}

platform::Expected<QString, DirectPairingError> identifierSegment(const QString& identifier) {
    if (identifier.isEmpty() || identifier == QLatin1String(".") || identifier == QLatin1String("..")) {
        return DirectPairingError::server(QStringLiteral("Ungültige Kennung."));
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

platform::Expected<void, DirectPairingError> validateResponse(const platform::http::Response& response) {
    if (response.status >= 200 && response.status <= 299) return {};
    const std::optional<QString> message = serverMessage(response.body);
    if (response.status == 429) {
        double delay = 60;
        if (const auto header = retryAfterHeader(response)) delay = *header;
        else if (const auto member = retryAfterMember(response.body)) delay = *member;
        delay = std::clamp(delay, 1.0, 300.0);
        return DirectPairingError::rateLimited(message.value_or(QStringLiteral("rate_limited")), delay);
    }
    return DirectPairingError::server(message.value_or(QStringLiteral("HTTP ") + QString::number(response.status)));
}

QCoro::Task<RelayResult<QByteArray>> sendJSON(QUrl url, QByteArray method, std::optional<QJsonObject> body, std::optional<QString> bearer) {
    platform::http::Request request;
    request.method = method;
    request.url = url;
    request.timeout = pairingTiming().requestTimeout;
    if (bearer) request.addHeader("Authorization", "Bearer " + bearer->toUtf8());
    if (body) {
        request.addHeader("Content-Type", "application/json");
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    QCoro::Task<platform::Expected<platform::http::Response>> sending = platform::http::send(platform::http::network(), request);
    const auto response = co_await sending;
    if (!response) co_return RelayError(response.error());
    if (auto checked = validateResponse(*response); !checked) co_return RelayError(checked.error());
    co_return response->body;
}

QCoro::Task<RelayResult<void>> checkRelayHealth(QUrl relayBaseURL) {
    QCoro::Task<RelayResult<QByteArray>> asking = sendJSON(appendingPath(relayBaseURL, QStringLiteral("health")), "GET");
    const auto body = co_await asking;
    if (!body) co_return body.error();
    // A body that is no JSON at all (a proxy's error page) is as much "no health" as a wrong one:
    // the person reads the same German text, never the parser's own.
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    if (!document.isObject() || document.object().value(QStringLiteral("ok")) != QJsonValue(true)) {
        co_return RelayError(DirectPairingError::server(QStringLiteral("Der Relay-Server hat keine gültige Health-Antwort zurückgegeben.")));
    }
    co_return {};
}

}  // namespace server::relay
