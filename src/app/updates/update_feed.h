#pragma once
// The update feed: what a signed feed says about the newest version, read from its JSON. The
// reading trusts nothing about the text's form (it is reached only after the signature check, yet
// a malformed feed must still be refused, never misread).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace app::updates {

// The numeric components of a version ("1.10.2" -> 1, 10, 2); none when it is not of that form.
std::optional<QList<int>> parseVersion(const QString& text);
// < 0, 0, > 0 as `a` is older than, equal to or newer than `b`; missing components count as 0.
int compareVersions(const QList<int>& a, const QList<int>& b);

struct FeedEntry {
    QString version;
    QDateTime published;
    QString notes;
    QUrl url;  // resolved against the feed's address
    qint64 size = 0;
    QByteArray sha256;  // raw 32 bytes
};

// Reads a feed's JSON; none when a field is missing or malformed. The size must be a whole number
// from 1 to 2^63 - 1 ("1e3" reads as 1000; 1.5, 0 and 2^63 are refused).
std::optional<FeedEntry> parseFeed(const QByteArray& json, const QUrl& feedURL);

// An http or https address with a host.
bool isWebAddress(const QUrl& url);

}  // namespace app::updates
