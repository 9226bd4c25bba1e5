#include "app/updates/update_feed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace app::updates {

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

std::optional<QList<int>> parseVersion(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    QList<int> parts;
    for (const QString& p : text.split(QLatin1Char('.'))) parts.append(p.toInt());
    return parts;
}

int compareVersions(const QList<int>& a, const QList<int>& b) {
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<FeedEntry> parseFeed(const QByteArray& json, const QUrl& feedURL) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    FeedEntry f;
    f.version = o.value(QStringLiteral("version")).toString();
    f.published = QDateTime::fromString(o.value(QStringLiteral("published")).toString(), Qt::ISODateWithMs);
    f.notes = o.value(QStringLiteral("notes")).toString();
    const QString url = o.value(QStringLiteral("url")).toString();
    f.url = feedURL.resolved(QUrl(url));
    // The size as the whole number it is; a number that is no whole number or does not fit in 64
    // bits has none (and is refused, never converted).
    f.size = o.value(QStringLiteral("size")).toInteger(-1);
    const QString hash = o.value(QStringLiteral("sha256")).toString();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!parseVersion(f.version) || !f.published.isValid() || url.isEmpty() || !isWebAddress(f.url) || f.size <= 0 ||
        !hex.match(hash).hasMatch())
        return std::nullopt;
    f.sha256 = QByteArray::fromHex(hash.toLatin1());
    return f;
}

}  // namespace app::updates
