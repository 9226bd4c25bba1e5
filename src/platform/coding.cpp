#include "platform/coding.h"

#include "platform/failures.h"

#include <QJsonParseError>
#include <cstring>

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
// The closing quote of a string whose text starts at `from` (after its opening quote): the first
// quote after an even run of backslashes; null when the string never closes. Strings of several
// MiB (sealed boxes) are passed over with memchr.
const char* closingQuote(const char* from, const char* end) {
    for (const char* p = from;;) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!quote) return nullptr;
        qsizetype backslashes = 0;
        while (quote - backslashes > p && quote[-1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote;
        p = quote + 1;
    }
}

// Depth of brackets outside strings; QJsonDocument's own limit is far higher and crashes late.
bool withinDepth(const QByteArray& text, int maxDepth) {
    int depth = 0;
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p < end) {
        const char ch = *p++;
        if (ch == '"') {
            const char* quote = closingQuote(p, end);
            if (!quote) return true;  // an open string: the parser says what is wrong
            p = quote + 1;
        } else if (ch == '[' || ch == '{') {
            if (++depth > maxDepth) return false;
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
    return true;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isJSONSpace(*p)) ++p;
    return p;
}

// Past the value that starts at `p`: a string, an object or array with all it holds, or a scalar
// (whose spelling the parser judges later); null when a string or bracket never closes.
const char* pastValue(const char* p, const char* end) {
    if (p >= end) return nullptr;
    if (*p == '"') {
        const char* quote = closingQuote(p + 1, end);
        return quote ? quote + 1 : nullptr;
    }
    if (*p == '{' || *p == '[') {
        int depth = 0;
        while (p < end) {
            const char c = *p++;
            if (c == '"') {
                const char* quote = closingQuote(p, end);
                if (!quote) return nullptr;
                p = quote + 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return p;
            }
        }
        return nullptr;
    }
    while (p < end && *p != ',' && *p != '}' && *p != ']' && !isJSONSpace(*p)) ++p;
    return p;
}

// What a member's name, written between its quotes with escapes, reads as; empty when it is no
// valid JSON string.
QByteArray spelledName(QByteArrayView written) {
    const QJsonDocument doc = QJsonDocument::fromJson("[\"" + written.toByteArray() + "\"]");
    return doc.isArray() && doc.array().size() == 1 ? doc.array().at(0).toString().toUtf8() : QByteArray();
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

std::optional<CutMember> cutStringMember(const QByteArray& text, QByteArrayView key) {
    const char* const begin = text.constData();
    const char* const end = begin + text.size();
    const char* p = skipSpace(begin, end);
    if (p == end || *p != '{') return std::nullopt;
    p = skipSpace(p + 1, end);
    const char* valueBegin = nullptr;
    const char* valueEnd = nullptr;
    while (p < end && *p == '"') {
        const char* nameEnd = closingQuote(p + 1, end);
        if (!nameEnd) return std::nullopt;
        const QByteArrayView name(p + 1, nameEnd - (p + 1));
        p = skipSpace(nameEnd + 1, end);
        if (p == end || *p != ':') return std::nullopt;
        p = skipSpace(p + 1, end);
        const char* after = pastValue(p, end);
        if (!after) return std::nullopt;
        // A name spelled with escapes is read as the parser reads it: the same name written
        // another way is a second member, which only the whole text's parse settles.
        if (name != key && std::memchr(name.data(), '\\', static_cast<size_t>(name.size())) && spelledName(name) == key)
            return std::nullopt;
        if (name == key) {
            if (valueBegin || *p != '"') return std::nullopt;
            valueBegin = p + 1;
            valueEnd = after - 1;
        }
        p = skipSpace(after, end);
        if (p < end && *p == ',') {
            p = skipSpace(p + 1, end);
            continue;
        }
        if (p < end && *p == '}') break;
        return std::nullopt;
    }
    if (!valueBegin || std::memchr(valueBegin, '\\', static_cast<size_t>(valueEnd - valueBegin))) return std::nullopt;
    CutMember cut;
    cut.rest = text.first(valueBegin - begin) + text.sliced(valueEnd - begin);
    cut.from = valueBegin - begin;
    cut.length = valueEnd - valueBegin;
    return cut;
}

}  // namespace coding
