#pragma once
// What the place tests share: a loopback tile server whose tiles are generated pictures (each
// tile a light land colour with a few roads, answered with caching headers), and a loopback
// search service answering in the jsonv2 form with as many places as a test asks for.

#include "common/fake_http_server.h"
#include "common/testing.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QUrlQuery>

namespace places_testing {

using testing_support::FakeHttpServer;

// A tile as a map server might draw it: land, a few roads, a river on some tiles.
inline QByteArray tilePicture(int z, int x, int y) {
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(242, 239, 233));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int seed = (x * 7 + y * 13 + z * 3) % 11;
    p.setPen(QPen(QColor(170, 211, 223), 18));
    if (seed % 3 == 0) p.drawLine(0, 40 + seed * 12, 256, 90 + seed * 9);
    p.setPen(QPen(QColor(255, 255, 255), 7));
    for (int i = 0; i < 3; ++i) {
        p.drawLine(0, 30 + i * 85 + seed, 256, 20 + i * 85 + seed * 2);
        p.drawLine(40 + i * 80 + seed, 0, 30 + i * 80, 256);
    }
    p.setPen(QPen(QColor(200, 220, 190), 0));
    p.setBrush(QColor(205, 235, 190));
    p.drawRect(150 - seed * 5, 140, 50, 40);
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Serves "/tiles/{z}/{x}/{y}.png"; the answers may stay in a cache for an hour.
inline void serveTiles(FakeHttpServer& server) {
    server.setFallback([](const FakeHttpServer::Request& r) {
        const QList<QByteArray> parts = r.path.split('/');
        if (parts.size() != 5 || parts[1] != "tiles") return FakeHttpServer::Response::text("no", 404);
        const int z = parts[2].toInt(), x = parts[3].toInt(), y = parts[4].split('.').front().toInt();
        FakeHttpServer::Response answer = FakeHttpServer::Response::text(tilePicture(z, x, y), 200, "image/png");
        answer.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("public, max-age=3600")));
        return answer;
    });
}

inline QString tileTemplate(const FakeHttpServer& server) {
    return server.baseUrl().toString() + QStringLiteral("/tiles/{z}/{x}/{y}.png");
}

// One place of a jsonv2 answer.
inline QJsonObject foundPlace(const QString& name, double lat, double lon, const QJsonObject& address = {}) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("lat"), QString::number(lat, 'g', 17));
    o.insert(QStringLiteral("lon"), QString::number(lon, 'g', 17));
    o.insert(QStringLiteral("display_name"), QString(name + QStringLiteral(", Somewhere")));
    o.insert(QStringLiteral("address"), address);
    return o;
}

// Answers "/search" with `count` places named "Ort 1" … in Berlin's streets.
inline void serveSearch(FakeHttpServer& server, int count) {
    server.route("GET", "/search", [count](const FakeHttpServer::Request&) {
        QJsonArray places;
        for (int i = 1; i <= count; ++i) {
            QJsonObject address;
            address.insert(QStringLiteral("house_number"), QString::number(i));
            address.insert(QStringLiteral("road"), QStringLiteral("Hauptstraße"));
            address.insert(QStringLiteral("postcode"), QStringLiteral("10115"));
            address.insert(QStringLiteral("city"), QStringLiteral("Berlin"));
            address.insert(QStringLiteral("country"), QStringLiteral("Deutschland"));
            places.append(foundPlace(QStringLiteral("Ort %1").arg(i), QStringLiteral("52.52%1").arg(i).toDouble(), 13.405, address));
        }
        return FakeHttpServer::Response::json(QJsonDocument(places).toJson(QJsonDocument::Compact));
    });
}

}  // namespace places_testing
