#include "store/string_lists.h"

#include "platform/text.h"

#include <QHash>

QStringList normalizedStringList(const QStringList& preferredEntries, const QStringList& otherEntries) {
    // Entries equal except for case meet in one hash table keyed by the case-folded text, so a
    // long list is merged in one pass.
    QStringList result;
    QHash<QString, qsizetype> indexByFolded;
    indexByFolded.reserve(otherEntries.size() + preferredEntries.size());
    for (const QString& entry : otherEntries) {
        QString t = platform::text::trimmed(entry);
        if (t.isEmpty()) continue;
        const QString folded = t.toCaseFolded();
        if (indexByFolded.contains(folded)) continue;
        indexByFolded.insert(folded, result.size());
        result << std::move(t);
    }
    for (const QString& preferred : preferredEntries) {
        const QString folded = preferred.toCaseFolded();
        const auto it = indexByFolded.constFind(folded);
        if (it != indexByFolded.cend()) {
            result[*it] = preferred;
        } else {
            indexByFolded.insert(folded, result.size());
            result << preferred;
        }
    }
    platform::text::stableSortLocalizedCaseInsensitive(result);
    return result;
}
