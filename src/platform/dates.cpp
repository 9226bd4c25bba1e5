#include "platform/dates.h"

#include <QTimeZone>
#include <cmath>

namespace platform::dates {

QString toIso8601(const QDateTime& d) {
    return d.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

namespace {
QChar charAt(const QString& s, qsizetype i) { return i < s.size() ? s.at(i) : QChar(); }

bool digits(const QString& s, qsizetype at, qsizetype n, int* out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (qsizetype i = at; i < at + n; ++i) {
        const QChar c = s.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        v = v * 10 + (c.unicode() - '0');
    }
    *out = v;
    return true;
}
}  // namespace

std::optional<QDateTime> parseIso8601(const QString& s, bool allowFraction) {
    int y, mo, da, h, mi, se;
    if (!digits(s, 0, 4, &y) || charAt(s, 4) != QLatin1Char('-') || !digits(s, 5, 2, &mo) ||
        charAt(s, 7) != QLatin1Char('-') || !digits(s, 8, 2, &da) || charAt(s, 10) != QLatin1Char('T') ||
        !digits(s, 11, 2, &h) || charAt(s, 13) != QLatin1Char(':') || !digits(s, 14, 2, &mi) ||
        charAt(s, 16) != QLatin1Char(':') || !digits(s, 17, 2, &se)) {
        return std::nullopt;
    }
    qsizetype pos = 19;
    qint64 nanos = 0;
    if (pos < s.size() && s.at(pos) == QLatin1Char('.')) {
        if (!allowFraction) return std::nullopt;
        ++pos;
        qsizetype start = pos;
        qint64 scale = 100000000;
        while (pos < s.size() && s.at(pos).isDigit() && s.at(pos).unicode() < 128) {
            if (scale > 0) nanos += (s.at(pos).unicode() - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start || pos - start > 9) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < s.size() && s.at(pos) == QLatin1Char('Z')) {
        ++pos;
    } else if (pos < s.size() && (s.at(pos) == QLatin1Char('+') || s.at(pos) == QLatin1Char('-'))) {
        const int sign = s.at(pos) == QLatin1Char('+') ? 1 : -1;
        int oh, om;
        if (!digits(s, pos + 1, 2, &oh)) return std::nullopt;
        pos += 3;
        if (charAt(s, pos) == QLatin1Char(':')) ++pos;
        if (!digits(s, pos, 2, &om)) return std::nullopt;
        pos += 2;
        if (oh > 23 || om > 59) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const QDate date(y, mo, da);
    const QTime time(h, mi, se);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    QDateTime dt(date, time, QTimeZone(offsetSeconds));
    if (!dt.isValid()) return std::nullopt;
    dt = dt.toUTC().addMSecs(nanos / 1000000);
    return dt;
}

double toReferenceSeconds(const QDateTime& d) {
    return static_cast<double>(d.toMSecsSinceEpoch() - kReferenceEpochUnixSeconds * 1000) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    const qint64 ms = kReferenceEpochUnixSeconds * 1000 + static_cast<qint64>(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

QDateTime addSeconds(const QDateTime& d, double seconds) {
    return d.addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

}  // namespace platform::dates
