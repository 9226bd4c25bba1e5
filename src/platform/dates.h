#pragma once
// The date forms the system stores and sends: strict ISO 8601 internet date-time texts, and
// the "seconds since 2001-01-01 00:00 UTC" numbers that some stored settings hold.

#include <QDateTime>
#include <QString>
#include <optional>

namespace platform::dates {

inline constexpr qint64 kReferenceEpochUnixSeconds = 978307200;  // 2001-01-01T00:00:00Z

// "yyyy-MM-ddTHH:mm:ssZ" in UTC, whole seconds (fractions are dropped).
QString toIso8601(const QDateTime& d);

// Reads "yyyy-MM-ddTHH:mm:ss" followed by "Z" or a "+HH:MM"/"-HH:MM" (also "+HHMM") offset.
// Fractional seconds (".s" to ".sssssssss") are accepted only when allowFraction is set.
std::optional<QDateTime> parseIso8601(const QString& s, bool allowFraction = false);

double toReferenceSeconds(const QDateTime& d);
QDateTime fromReferenceSeconds(double seconds);

// Seconds between two instants with millisecond precision.
double secondsBetween(const QDateTime& from, const QDateTime& to);
QDateTime addSeconds(const QDateTime& d, double seconds);

// Now, in UTC, with millisecond precision.
QDateTime now();

}  // namespace platform::dates
