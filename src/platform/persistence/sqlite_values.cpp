#include "platform/persistence/sqlite_values.h"

#include "platform/uuid.h"

#include <cmath>

namespace persistence::detail {

int bindValue(sqlite3_stmt* s, int index, const Value& v) {
    switch (v.index()) {
    case 0: return sqlite3_bind_null(s, index);
    case 1: {
        const QByteArray bytes = std::get<QUuid>(v).toRfc4122();
        return sqlite3_bind_blob(s, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    case 2: {
        const QByteArray utf8 = std::get<QString>(v).toUtf8();
        // An empty text is bound as '' (never as NULL, which a null data pointer would give).
        return sqlite3_bind_text64(s, index, utf8.isEmpty() ? "" : utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                   SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case 3: {
        const qint64 ms = std::get<QDateTime>(v).toMSecsSinceEpoch() - kReferenceEpochMSecs;
        return sqlite3_bind_double(s, index, static_cast<double>(ms) / 1000.0);
    }
    case 4: return sqlite3_bind_int64(s, index, std::get<qint64>(v));
    case 5: return sqlite3_bind_double(s, index, std::get<double>(v));
    case 6: return sqlite3_bind_int(s, index, std::get<bool>(v) ? 1 : 0);
    }
    return SQLITE_MISUSE;
}

namespace {
// A result column of a statement, read through the statement.
struct ColumnSource {
    sqlite3_stmt* s;
    int col;
    int type() const { return sqlite3_column_type(s, col); }
    int bytes() const { return sqlite3_column_bytes(s, col); }
    const void* blob() const { return sqlite3_column_blob(s, col); }
    const unsigned char* text() const { return sqlite3_column_text(s, col); }
    double real() const { return sqlite3_column_double(s, col); }
    sqlite3_int64 integer() const { return sqlite3_column_int64(s, col); }
};

template <class Source>
QString textOf(const Source& from) {
    const auto* text = reinterpret_cast<const char*>(from.text());
    const int n = from.bytes();
    if (!text) return QString(QLatin1String(""));
    return QString::fromUtf8(text, n);
}

template <class Source>
Value read(const Source& from, AttributeType type) {
    const int storage = from.type();
    if (storage == SQLITE_NULL) return std::monostate{};
    switch (type) {
    case AttributeType::Uuid:
        if (storage == SQLITE_BLOB && from.bytes() == 16) {
            const auto* p = static_cast<const char*>(from.blob());
            return QUuid::fromRfc4122(QByteArrayView(p, 16));
        }
        if (storage == SQLITE_TEXT) {
            if (auto id = platform::uuid::parse(textOf(from))) return *id;
        }
        return std::monostate{};
    case AttributeType::String:
        if (storage == SQLITE_BLOB) return std::monostate{};
        return textOf(from);
    case AttributeType::Date: {
        if (storage != SQLITE_FLOAT && storage != SQLITE_INTEGER) return std::monostate{};
        const double seconds = from.real();
        if (!std::isfinite(seconds)) return std::monostate{};
        return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0) + kReferenceEpochMSecs, Qt::UTC);
    }
    case AttributeType::Integer:
        if (storage == SQLITE_INTEGER) return static_cast<qint64>(from.integer());
        if (storage == SQLITE_FLOAT) {
            const double d = from.real();
            if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<qint64>(d);
        }
        return std::monostate{};
    case AttributeType::Double:
        if (storage == SQLITE_FLOAT || storage == SQLITE_INTEGER) return from.real();
        return std::monostate{};
    case AttributeType::Boolean:
        if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) return from.integer() != 0;
        return std::monostate{};
    }
    return std::monostate{};
}
}  // namespace

Value readValue(sqlite3_stmt* s, int col, AttributeType type) { return read(ColumnSource{s, col}, type); }

}  // namespace persistence::detail
