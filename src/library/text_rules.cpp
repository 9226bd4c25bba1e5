#include "library/text_rules.h"

#include <QSet>

#include "platform/text.h"
#include "platform/uuid.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace library {

QStringList trimmedStringList(const QStringList& entries) {
    // Lists come from requests and can be long: one hash-set pass keeps the first occurrence.
    QStringList result;
    QSet<QString> seen;
    seen.reserve(entries.size());
    for (const QString& raw : entries) {
        QString entry = platform::text::trimmed(raw);
        if (entry.isEmpty() || seen.contains(entry)) continue;
        seen.insert(entry);
        result << std::move(entry);
    }
    platform::text::stableSortLocalizedCaseInsensitive(result);
    return result;
}

bool codePointLess(const QString& a, const QString& b) {
    // UTF-16 order differs from code-point order only where a surrogate pair meets a unit from
    // U+E000 upwards, so compare code points there.
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a.at(i) == b.at(i)) ++i;
    if (i == a.size() || i == b.size()) return a.size() < b.size() && i == a.size();
    const auto codePoint = [](const QString& s, qsizetype at) -> char32_t {
        const QChar c = s.at(at);
        if (c.isHighSurrogate() && at + 1 < s.size() && s.at(at + 1).isLowSurrogate()) return QChar::surrogateToUcs4(c, s.at(at + 1));
        if (c.isLowSurrogate() && at > 0 && s.at(at - 1).isHighSurrogate()) return QChar::surrogateToUcs4(s.at(at - 1), c);
        return c.unicode();
    };
    return codePoint(a, i) < codePoint(b, i);
}

namespace {
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

QString replaceForbidden(const QString& title) {
    QString out;
    out.reserve(title.size());
    for (char32_t c : title.toUcs4()) {
        switch (c) {
        case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
            out += QLatin1Char(' ');
            break;
        default:
            if (isControl(c))
                out += QLatin1Char(' ');
            else
                out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}
}  // namespace

QString cleanedExportTitle(const std::optional<QString>& title) {
    const QString replaced = replaceForbidden(title.value_or(QStringLiteral("Aufnahme")));
    const QString joined = platform::text::trimmed(platform::text::splitWhitespace(replaced).join(QLatin1Char(' ')));
    if (joined.isEmpty()) return QStringLiteral("Aufnahme");
    return platform::text::graphemePrefix(joined, 160);
}

QString markdownExportFileName(const QDateTime& startedAt, const std::optional<QString>& title, const QUuid& id,
                               const QString& kindWord) {
    const QString date = startedAt.toTimeZone(QTimeZone::systemTimeZone()).toString(QStringLiteral("yyyy-MM-dd"));
    const QString head = date + QLatin1Char(' ');
    const QString tail = QStringLiteral(" [") + platform::uuid::toText(id).left(8) + QStringLiteral("] - ") + kindWord +
                         QStringLiteral(".md");
    QString cleaned = cleanedExportTitle(title);
    const qsizetype budget = 255 - head.toUtf8().size() - tail.toUtf8().size();
    if (cleaned.toUtf8().size() > budget) {
        qsizetype lo = 0, hi = cleaned.size();
        while (lo < hi) {
            const qsizetype mid = (lo + hi + 1) / 2;
            if (cleaned.left(mid).toUtf8().size() <= budget) lo = mid; else hi = mid - 1;
        }
        cleaned = cleaned.left(platform::text::graphemeBoundaryAtOrBefore(cleaned, lo));
    }
    return head + cleaned + tail;
}

}  // namespace library
