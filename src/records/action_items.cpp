/*
 * Cleans the names of uploaded documents and reads their extensions, by string work alone without
 * touching the file system.
 */
#include "records/action_items.h"

#include "platform/text.h"

namespace records::documents {

std::optional<QString> originalName(const QString& uploadedName) {
    // Stays -1 without a separator, so the whole name is kept.
    qsizetype cut = -1;
    for (qsizetype i = uploadedName.size() - 1; i >= 0; --i) {
        if (uploadedName[i] == QLatin1Char('/') || uploadedName[i] == QLatin1Char('\\')) { cut = i; break; }
    }
    const QString last = uploadedName.mid(cut + 1);
    QString cleaned;
    cleaned.reserve(last.size());
    for (QChar ch : last) {
        if (ch.category() == QChar::Other_Control) continue;  // C0, DEL and C1 controls
        cleaned.append(ch);
    }
    cleaned = platform::text::graphemePrefix(cleaned, kMaxOriginalNameCharacters);
    // Tested last, as removing control characters can itself leave one of these.
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..")) return std::nullopt;
    return cleaned;
}

QString extensionOf(const QString& name) {
    const qsizetype start = name.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // For a/.profile both are 2, so there is no extension; in a.b/c the dot at 1 lies before the
    // name at 4.
    if (dot <= start) return {};
    return name.mid(dot + 1).toLower();
}

}  // namespace records::documents
