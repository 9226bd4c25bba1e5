#pragma once

// Dates, times and numbers as the German interface writes them, whatever the system's locale:
// "27. Dez. 2026, 06:17", "10.000".

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace ui::kit {

// The interface's locale (German, Germany). The program makes it Qt's default at its start
// (platform::language::applyInterfaceLanguage), so date editors and spin boxes follow it too.
QLocale interfaceLocale();

// The abbreviated date and the short time of a moment, in local time: "27. Dez. 2026, 06:17".
QString dateTimeText(const QDateTime& when);
// The abbreviated date alone: "27. Dez. 2026".
QString dateText(const QDate& date);
// The short time alone: "06:17".
QString timeText(const QTime& time);
// The short time of a moment, in local time: "06:17".
QString timeText(const QDateTime& when);
// A whole number with thousands grouped: "10.000".
QString numberText(qint64 value);
// The noun that goes with a count: the singular for exactly one ("1 Aufnahme"), else the plural
// ("0 Aufnahmen", "12 Aufnahmen").
QString countNoun(qint64 count, const QString& singular, const QString& plural);

}  // namespace ui::kit
