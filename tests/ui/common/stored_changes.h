#pragma once
// What changed in what a test found stored: the lines that differ between two texts, "- " for
// those only in `before`, "+ " for those only in `after` (to say what a change was, not to print
// two dumps).

#include <QString>
#include <QStringList>

namespace ui_testing {

inline QStringList changedLines(const QString& before, const QString& after) {
    const QStringList a = before.split(QLatin1Char('\n')), b = after.split(QLatin1Char('\n'));
    QStringList changed;
    for (const QString& line : a)
        if (!b.contains(line)) changed << QStringLiteral("- ") + line.left(240);
    for (const QString& line : b)
        if (!a.contains(line)) changed << QStringLiteral("+ ") + line.left(240);
    return changed;
}

}  // namespace ui_testing
