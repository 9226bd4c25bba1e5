// Update feeds: the reader must never crash nor misread, whatever the text (it is reached only
// after the signature check, yet a publisher's mistake must still be refused). What it accepts
// holds together: a version of numbers, a web address, a size from 1 up, a 32-byte hash.

#include "app/updates/update_feed.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto feed = app::updates::parseFeed(bytes, QUrl(QStringLiteral("https://example.org/updates/feed.json")));
    if (!feed) return 0;
    if (feed->size <= 0 || feed->sha256.size() != 32 || !app::updates::isWebAddress(feed->url)) std::abort();
    const auto version = app::updates::parseVersion(feed->version);
    if (!version || app::updates::compareVersions(*version, *version) != 0) std::abort();
    return 0;
}
