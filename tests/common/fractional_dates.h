#pragma once
// Dates with milliseconds, as other services send them: the program reads that form
// (platform::dates::parseIso8601 with allowFraction) but writes whole seconds only.

#include <QDateTime>
#include <QString>

namespace testing_support {

// "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC.
inline QString toIso8601WithFraction(const QDateTime& d) {
    return d.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

}  // namespace testing_support
