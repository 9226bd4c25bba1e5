/*
 * Turns dates, times and numbers into text in the interface language's locale, with fixed patterns
 * for date and time and an empty text for an invalid value.
 */
#include "ui/kit/formats.h"

#include "platform/interface_language.h"

namespace ui::kit {

QLocale interfaceLocale() { return platform::language::interfaceLocale(); }

QString dateText(const QDate& date) {
    if (!date.isValid()) return {};
    return interfaceLocale().toString(date, QStringLiteral("d. MMM yyyy"));
}

QString timeText(const QTime& time) {
    if (!time.isValid()) return {};
    return interfaceLocale().toString(time, QStringLiteral("HH:mm"));
}

QString timeText(const QDateTime& when) { return when.isValid() ? timeText(when.toLocalTime().time()) : QString(); }

QString dateTimeText(const QDateTime& when) {
    if (!when.isValid()) return {};
    // Converted once, before the split, so that date and time belong to the same local moment:
    // 23:30 UTC is 00:30 of the next day one hour further east.
    const QDateTime local = when.toLocalTime();
    return dateText(local.date()) + QStringLiteral(", ") + timeText(local.time());
}

QString numberText(qint64 value) { return interfaceLocale().toString(value); }

// Zero and negative counts take the plural.
QString countNoun(qint64 count, const QString& singular, const QString& plural) { return count == 1 ? singular : plural; }

}  // namespace ui::kit
