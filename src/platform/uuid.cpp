#include "platform/uuid.h"

namespace platform::uuid {

QString toText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parse(const QString& text) {
    // Qt reads the form with braces too, and gives the null UUID for what it cannot read: only
    // text that Qt's own form gives back, case aside, is a UUID here.
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.toString(QUuid::WithoutBraces).compare(text, Qt::CaseInsensitive) != 0) return std::nullopt;
    return id;
}

QUuid make() { return QUuid::createUuid(); }

}  // namespace platform::uuid
