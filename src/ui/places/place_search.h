#pragma once
// Looking a place up by its address or name: the search result the place editor lists, how one
// is made from a found place and its address parts, and the client of a Nominatim-compatible
// search service at the base address the person sets. Nothing is searched while no address is set.

#include "platform/result.h"
#include "ui/places/geo.h"
#include "ui/places/search_answer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace ui::places {

// One search hit as the editor lists it; every result made gets a new id.
struct PlaceSearchResult {
    QUuid id;
    QString name;     // trimmed; empty when the place has no name
    QString address;  // one line
    Coordinate coordinate;
};

// The one-line address: "12 Hauptstraße, 10115 Berlin, Bayern, Deutschland" from the street line
// (house number, street), the town line (postal code, town), the region and the country, each
// trimmed and left out when empty. Nothing of that: the placemark's title untrimmed, else the name.
QString addressLine(const Placemark& placemark, const QString& trimmedName);
PlaceSearchResult makeSearchResult(const FoundPlace& place);

// The most results a search hands over.
inline constexpr int kMostSearchResults = 8;
// The largest answer read; a longer one is refused.
inline constexpr qint64 kLargestSearchAnswer = 2 * 1024 * 1024;
// A search is over within this time, however slowly the service keeps sending; besides it, the
// request gives up after 20 seconds without any data.
inline constexpr std::chrono::milliseconds kSearchDeadline{30000};

// What the place editor's owner searches with; tests put a service of their own in place.
class PlaceSearchService {
public:
    virtual ~PlaceSearchService() = default;
    // The places for the text in the service's order, or the reason the search failed (German).
    virtual QCoro::Task<platform::Expected<QList<FoundPlace>>> search(QString text) = 0;
};

// The settings key of the search service's base address ("https://host/path"; empty: none).
inline constexpr const char* kSearchAddressKey = "macBackend.places.searchAddress";

// What is wrong with a typed search base address, empty when nothing is (an empty text: no search).
QString searchAddressProblem(const QString& base);

// The client of a Nominatim-compatible service: GET <base>/search?q=…&format=jsonv2&addressdetails=1&limit=8
// with the program's User-Agent. An empty base fails at once with "Kein Suchdienst eingerichtet."
class NominatimSearch final : public PlaceSearchService {
public:
    NominatimSearch(QNetworkAccessManager& network, QUrl base, std::chrono::milliseconds deadline = kSearchDeadline);
    // The base address from the settings.
    static QUrl configuredBase();
    QCoro::Task<platform::Expected<QList<FoundPlace>>> search(QString text) override;
    // The address asked for one search text.
    QUrl requestUrl(const QString& text) const;

private:
    QNetworkAccessManager& m_network;
    QUrl m_base;
    std::chrono::milliseconds m_deadline;
};

// The User-Agent of every map and search request.
QByteArray mapUserAgent();

}  // namespace ui::places
