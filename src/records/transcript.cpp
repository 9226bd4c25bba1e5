#include "records/transcript.h"

#include "platform/dates.h"
#include "platform/numbers.h"

#include <QRegularExpression>
#include <cmath>

QString records::TranscriptSegmentPayload::id() const {
    return model.value_or(QString()) + QLatin1Char('-') + platform::numbers::doubleDescription(start) + QLatin1Char('-') +
           speaker.value_or(QString()) + QLatin1Char('-') + text;
}

namespace records {

platform::Expected<QString> markersFileText(const QList<MarkerPayload>& markers) {
    QStringList lines;
    lines.reserve(markers.size());
    for (const MarkerPayload& m : markers) {
        const double s = m.relativeSeconds;
        if (!std::isfinite(s) || s < 0 || s >= 9223372036854775807.0) {
            return platform::fail(QStringLiteral("Markerzeit außerhalb des gültigen Bereichs"));
        }
        if (!m.absoluteDate.isValid()) return platform::fail(QStringLiteral("Ungültiges Markerdatum"));
        const qint64 whole = static_cast<qint64>(s);
        const double secondsOfMinute = std::fmod(s, 60.0);
        // "%06.3f": at least six characters, zero padded, three decimals.
        QString sec = platform::numbers::fixed(secondsOfMinute, 3);
        while (sec.size() < 6) sec.prepend(QLatin1Char('0'));
        lines.append(QStringLiteral("%1:%2:%3\t%4")
                         .arg(whole / 3600, 2, 10, QLatin1Char('0'))
                         .arg((whole % 3600) / 60, 2, 10, QLatin1Char('0'))
                         .arg(sec, platform::dates::toIso8601(m.absoluteDate)));
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<MarkerPayload> parseMarkerLine(const QString& line) {
    // At most two tab-separated pieces, empty pieces dropped: the first non-empty run before a
    // tab, then everything after that tab (further tabs included).
    qsizetype begin = 0;
    while (begin < line.size() && line[begin] == QLatin1Char('\t')) ++begin;
    const qsizetype tab = line.indexOf(QLatin1Char('\t'), begin);
    if (begin >= line.size() || tab < 0) return std::nullopt;
    const QString time = line.mid(begin, tab - begin);
    const QString date = line.mid(tab + 1);
    if (date.isEmpty()) return std::nullopt;
    QList<double> numbers;
    for (const QString& piece : time.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (const auto n = platform::numbers::parseDouble(piece)) numbers.append(*n);
    }
    if (numbers.size() != 3) return std::nullopt;
    const auto parsed = platform::dates::parseIso8601(date);
    if (!parsed) return std::nullopt;
    return MarkerPayload{(numbers[1] * 60 + numbers[0] * 3600) + numbers[2], *parsed};
}

QList<MarkerPayload> parseMarkersFileText(const QString& text) {
    QList<MarkerPayload> result;
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    for (const QString& line : text.split(lineBreak, Qt::SkipEmptyParts)) {
        if (auto m = parseMarkerLine(line)) result.append(*m);
    }
    return result;
}

}  // namespace records
