#include "platform/errors.h"

#include <QRegularExpression>

namespace platform {

QString ServiceError::description() const {
    switch (kind) {
    case Kind::commandFailed: return message.isEmpty() ? QStringLiteral("Der lokale Verarbeitungsprozess ist fehlgeschlagen.") : message;
    case Kind::executableMissing: return message + QStringLiteral(" ist auf diesem Computer nicht installiert oder nicht im PATH.");
    case Kind::cancelled: return QStringLiteral("Der Vorgang wurde abgebrochen.");
    case Kind::invalidUpload:
    case Kind::network: return message;
    }
    return message;
}

QString ServiceError::code() const {
    switch (kind) {
    case Kind::commandFailed: return QString::fromLatin1(kCommandFailed);
    case Kind::executableMissing: return QString::fromLatin1(kExecutableMissing);
    case Kind::invalidUpload: return QString::fromLatin1(kInvalidUpload);
    case Kind::cancelled: return QString::fromLatin1(kCancelled);
    case Kind::network: return QString::fromLatin1(kNetwork);
    }
    return {};
}

QString withoutLocalPaths(const QString& message) {
    // A path starts at the text's start or after a space, quote, bracket or "=", and runs to the
    // next character that cannot be part of it in a message; "https://…" is never matched, the
    // slash there follows a colon.
    static const QRegularExpression path(QStringLiteral("(^|[\\s\"'(\\[=])(/[^\\s\"'()\\[\\]:,;]*)"));
    if (!message.contains(QLatin1Char('/'))) return message;
    QString out;
    qsizetype last = 0;
    auto it = path.globalMatch(message);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype start = m.capturedStart(2);
        const QString found = m.captured(2);
        out += QStringView(message).mid(last, start - last);
        QString tail = found;
        while (tail.endsWith(QLatin1Char('/')) && tail.size() > 1) tail.chop(1);
        const QString name = tail.section(QLatin1Char('/'), -1);
        out += name.isEmpty() ? QStringLiteral("…") : name;
        last = start + found.size();
    }
    out += QStringView(message).mid(last);
    return out;
}

}  // namespace platform
