#include "platform/coding.h"

#include "platform/failures.h"

#include <QJsonParseError>

namespace coding {

QByteArray serialize(const QJsonValue& value, bool indented) {
    const auto format = indented ? QJsonDocument::Indented : QJsonDocument::Compact;
    if (value.isObject()) return QJsonDocument(value.toObject()).toJson(format).trimmed();
    if (value.isArray()) return QJsonDocument(value.toArray()).toJson(format).trimmed();
    // Scalars: write inside an array and take the element's text.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

namespace {
// Depth of brackets outside strings; QJsonDocument's own limit is far higher and crashes late.
bool withinDepth(const QByteArray& text, int maxDepth) {
    int depth = 0;
    bool inString = false, escape = false;
    for (char ch : text) {
        if (inString) {
            if (escape) escape = false;
            else if (ch == '\\') escape = true;
            else if (ch == '"') inString = false;
            continue;
        }
        if (ch == '"') inString = true;
        else if (ch == '[' || ch == '{') { if (++depth > maxDepth) return false; }
        else if (ch == ']' || ch == '}') --depth;
    }
    return true;
}
}  // namespace

platform::Expected<QJsonValue> parse(const QByteArray& text, int maxDepth) {
    if (!withinDepth(text, maxDepth)) return platform::fail(QStringLiteral("JSON nesting deeper than %1 levels").arg(maxDepth));
    QJsonParseError err;
    const QByteArray trimmed = text.trimmed();
    if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
        QJsonDocument doc = QJsonDocument::fromJson(trimmed, &err);
        if (err.error != QJsonParseError::NoError) return platform::fail(platform::failures::jsonText(err));
        if (doc.isObject()) return QJsonValue(doc.object());
        return QJsonValue(doc.array());
    }
    QJsonDocument doc = QJsonDocument::fromJson("[" + trimmed + "]", &err);
    if (err.error != QJsonParseError::NoError || doc.array().size() != 1) {
        return platform::fail(err.error != QJsonParseError::NoError ? platform::failures::jsonText(err) : QStringLiteral("Der Text ist kein gültiges JSON."));
    }
    return doc.array().at(0);
}

}  // namespace coding
