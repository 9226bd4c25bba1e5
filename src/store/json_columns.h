#pragma once
// JSON text columns: string attributes of the entities that hold arrays or dictionaries of value
// records as JSON text.
//
// Writing: compact JSON, ISO 8601 dates in UTC with whole seconds, UUIDs in upper case, non-ASCII
// characters as UTF-8 and a backslash before every forward slash. A value that cannot be written
// (a non-finite number, an invalid date) is an error for the caller: the column keeps its old text
// rather than being overwritten with "null".
//
// Reading follows the records' column rule (records/columns.h).

#include "platform/coding.h"
#include "platform/result.h"
#include "records/columns.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>
#include <initializer_list>
#include <optional>

namespace store::json {

// Compact JSON bytes with every "/" escaped (it can only occur inside strings there).
QByteArray escapeSlashes(QByteArray compact);

template <class T>
platform::Expected<QString> encode(const T& value) {
    auto bytes = coding::encodeBytes(value, records::columns::codingOptions());
    if (!bytes) return bytes.error();
    return QString::fromUtf8(escapeSlashes(std::move(*bytes)));
}

// For value types whose encoding cannot fail (texts, UUIDs, dictionaries of texts).
template <class T>
QString encodeInfallible(const T& value) {
    auto text = encode(value);
    return text ? *text : QStringLiteral("[]");
}

using records::columns::decode;
using records::columns::decodeColumn;

// The texts of a column, for searching, without decoding its records: appends to `out`, each
// after a line feed when `out` is not empty, the string values found in `json` where `shape`
// says; appends nothing and returns false when the text is not well-formed JSON of that shape.
enum class TextShape {
    Strings,         // an array of strings: every element
    ObjectValues,    // an object of strings: every value
    ElementFields,   // an array of objects: in each, the string values of the given keys
};
bool appendTexts(QStringView json, TextShape shape, std::initializer_list<QStringView> keys, QString& out);
// The same texts taken from the column's UTF-8 bytes, lower-cased as they are appended: `out`
// gets what lowerUtf8 makes of what appendTexts appends (the line feeds the same, as `out` is
// empty or not). Where the bytes alone cannot tell what the decoded text gives (the column is not
// strict UTF-8, an escape stands for a surrogate or is not of four hexadecimal digits, a key holds
// an escape, a character that is not ASCII follows a number), nothing is appended and the answer
// is `unsure`: the caller decodes the column and takes appendTexts.
enum class LoweredTexts { appended, malformed, unsure };
LoweredTexts appendLoweredTexts(QByteArrayView json, TextShape shape, std::initializer_list<QByteArrayView> keys, QByteArray& out);

// Fast forms of the readers the list entries use on every row.
std::optional<QStringList> decodeStrings(const QString& text);
std::optional<QList<QUuid>> decodeUuids(const QString& text);
std::optional<QMap<QString, QString>> decodeStringMap(const QString& text);

}  // namespace store::json
