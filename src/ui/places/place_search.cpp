/*
 * Turns a search text into found places, and a found place into one list entry. A search builds
 * its address from the base, sends it, checks the status and then the content type, and hands the
 * body to the parser; a failure travels back inside the Expected. The helpers for addresses and
 * list entries use no state of the client.
 */
#include "ui/places/place_search.h"

#include "platform/http.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ui::places {

namespace {

QString trimmedPart(const std::optional<QString>& part) { return part ? platform::text::trimmed(*part) : QString(); }

// Empty parts drop out together with their separator: "50667 Köln", "" and "Deutschland" joined
// with ", " give "50667 Köln, Deutschland".
QString joinPresent(const QStringList& parts, const QString& separator) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty()) kept << p;
    return kept.join(separator);
}

}  // namespace

QString addressLine(const Placemark& placemark, const QString& trimmedName) {
    // German order: the street, then the number within it ("Domkloster 4").
    const QString streetLine = joinPresent({trimmedPart(placemark.street), trimmedPart(placemark.houseNumber)}, QStringLiteral(" "));
    const QString townLine = joinPresent({trimmedPart(placemark.postalCode), trimmedPart(placemark.town)}, QStringLiteral(" "));
    const QString line = joinPresent({streetLine, townLine, trimmedPart(placemark.region), trimmedPart(placemark.country)}, QStringLiteral(", "));
    if (!line.isEmpty()) return line;
    if (placemark.title) return *placemark.title;
    return trimmedName;
}

PlaceSearchResult makeSearchResult(const FoundPlace& place) {
    PlaceSearchResult r;
    r.id = QUuid::createUuid();
    r.name = trimmedPart(place.name);
    r.coordinate = place.placemark.coordinate;
    r.address = addressLine(place.placemark, r.name);
    return r;
}

QByteArray mapUserAgent() {
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = QStringLiteral("1.0");
    return QStringLiteral("%1/%2 (desktop; maps and place search)").arg(QLatin1String(platform::paths::kAppName), version).toUtf8();
}

QString searchAddressProblem(const QString& base) {
    const QString text = platform::text::trimmed(base);
    if (text.isEmpty()) return {};
    const QUrl url(text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return QStringLiteral("Die Adresse der Adresssuche muss mit https:// oder http:// beginnen.");
    return {};
}

NominatimSearch::NominatimSearch(QNetworkAccessManager& network, QUrl base, std::chrono::milliseconds deadline)
    : m_network(network), m_base(std::move(base)), m_deadline(deadline) {}

QUrl NominatimSearch::configuredBase() {
    const QString text = platform::text::trimmed(platform::Settings::shared().string(QString::fromLatin1(kSearchAddressKey), QString()));
    return text.isEmpty() ? QUrl() : QUrl(text);
}

QUrl NominatimSearch::requestUrl(const QString& text) const {
    QUrl url = m_base;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("search"));
    // The text fully percent-encoded: "&", "=", "+" and "#" in it stay part of the text.
    url.setQuery(QStringLiteral("q=") + QString::fromLatin1(QUrl::toPercentEncoding(text)) +
                     QStringLiteral("&format=jsonv2&addressdetails=1&limit=%1").arg(kMostSearchResults),
                 QUrl::StrictMode);
    return url;
}

// The text comes by value: the coroutine may still be suspended when the caller's own string is
// gone.
QCoro::Task<platform::Expected<QList<FoundPlace>>> NominatimSearch::search(QString text) {
    if (m_base.isEmpty() || !m_base.isValid() || m_base.host().isEmpty())
        co_return platform::fail(QStringLiteral("Kein Suchdienst eingerichtet."));
    platform::http::Request request;
    request.url = requestUrl(text);
    request.addHeader("User-Agent", mapUserAgent());
    request.addHeader("Accept", "application/json");
    request.timeout = std::chrono::seconds(20);
    request.largestBody = kLargestSearchAnswer;
    request.deadline = m_deadline;
    auto answer = co_await platform::http::send(m_network, request);
    if (!answer) co_return answer.error();
    // The status is judged before the content type, so an HTML error page is reported by its
    // status and not as an invalid answer.
    if (!answer->isSuccess())
        co_return platform::fail(QStringLiteral("Der Suchdienst antwortete mit dem Status %1.").arg(answer->status));
    const QByteArray type = answer->header("Content-Type").toLower();
    // A substring test, because the header may carry more than the bare type, as in
    // "application/json; charset=utf-8".
    if (!type.contains("json")) co_return platform::fail(QStringLiteral("Die Antwort des Suchdienstes ist ungültig."));
    co_return parseSearchAnswer(answer->body);
}

}  // namespace ui::places
