#pragma once
// One JSON value of any shape, carried inside records and written out again unchanged.

#include "platform/coding_fields.h"
#include "platform/result.h"

#include <QJsonValue>

namespace records {

class JsonValue {
public:
    // The case order is fixed: hashing feeds the index first.
    enum class Kind { Object = 0, Array = 1, String = 2, Number = 3, Bool = 4, Null = 5 };

    // Deeper nesting is refused on decoding; the values come from outside.
    static constexpr int kMaxDepth = 256;

    JsonValue() = default;  // the null case

    // Decodes a value: every number becomes a double; a value nested deeper than kMaxDepth
    // or one of no JSON kind fails with "Ungültiger JSON-Wert".
    static platform::Expected<JsonValue> fromJson(const QJsonValue& value);

    Kind kind() const;
    // The value as plain JSON (for writing).
    const QJsonValue& json() const { return m_value; }

    bool operator==(const JsonValue& other) const;

private:
    explicit JsonValue(QJsonValue v) : m_value(std::move(v)) {}
    QJsonValue m_value{QJsonValue::Null};
};

size_t qHash(const JsonValue& value, size_t seed = 0);

}  // namespace records

template <>
struct coding::Codec<records::JsonValue> {
    static bool encode(const records::JsonValue& v, QJsonValue& out, Context&) {
        out = v.json();
        return true;
    }
    static bool decode(const QJsonValue& in, records::JsonValue& out, Context& c) {
        auto v = records::JsonValue::fromJson(in);
        if (!v) return c.fail(v.errorMessage());
        out = std::move(*v);
        return true;
    }
};
