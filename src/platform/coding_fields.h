#pragma once
// What a value record needs for its field list: field descriptors, string enumerations, the
// options and context of a coding run, the codec template to specialise, and the equality and
// hashing derived from the fields. The JSON coding itself (the codecs and the entry points) is
// in platform/coding.h, for the files that code JSON.
//
// A record lists its fields once:
//
//     struct MarkerPayload {
//         double relativeSeconds = 0;
//         QDateTime absoluteDate;
//         static constexpr auto codingFields() {
//             return std::tuple{coding::field("relativeSeconds", &MarkerPayload::relativeSeconds),
//                               coding::field("absoluteDate", &MarkerPayload::absoluteDate)};
//         }
//         bool operator==(const MarkerPayload& o) const { return coding::fieldsEqual(*this, o); }
//     };

#include "platform/text.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtCore/qcontainerfwd.h>
#include <concepts>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace coding {

enum class DateStrategy {
    Iso8601,           // "yyyy-MM-ddTHH:mm:ssZ"
    ReferenceSeconds,  // seconds since 2001-01-01T00:00:00Z as a JSON number
};

struct Options {
    DateStrategy dates = DateStrategy::Iso8601;
    // Accept "…:ss.sssZ" when reading ISO 8601 dates (the store's columns do).
    bool acceptFractionalSeconds = false;
};

// Carries the options, the current key path and the first error of one encode or decode run.
class Context {
public:
    explicit Context(Options o = {}) : options(o) {}
    Options options;

    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    bool fail(const QString& reason) {
        if (m_error.isEmpty()) m_error = (m_path.isEmpty() ? QStringLiteral("<root>") : m_path.join(QString())) + QStringLiteral(": ") + reason;
        return false;
    }
    void push(const QString& key) { m_path.append(m_path.isEmpty() ? key : QLatin1Char('.') + key); }
    void pushIndex(qsizetype i) { m_path.append(QLatin1Char('[') + QString::number(i) + QLatin1Char(']')); }
    void pop() { m_path.removeLast(); }

private:
    QStringList m_path;
    QString m_error;
};

// Primary template: specialised for every codable type.
template <class T, class Enable = void>
struct Codec;

// ---- Field descriptors ---------------------------------------------------------------------

template <class C, class M>
struct Field {
    const char* key;
    M C::*member;
    const char* alias = nullptr;   // a second key accepted when reading (never written)
    const char* alias2 = nullptr;  // a third one
    constexpr Field orKey(const char* a) const {
        Field f = *this;
        if (!f.alias) f.alias = a; else f.alias2 = a;
        return f;
    }
};

template <class C, class M>
constexpr Field<C, M> field(const char* key, M C::*member) {
    return Field<C, M>{key, member};
}

template <class T>
concept Record = requires { T::codingFields(); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- String enumerations -------------------------------------------------------------------
// Specialise StringEnum<E> with `static const QList<std::pair<E, QString>>& values();`.
template <class E>
struct StringEnum;

template <class E>
concept CodedEnum = std::is_enum_v<E> && requires { StringEnum<E>::values(); };

template <CodedEnum E>
QString rawValue(E e) {
    for (const auto& [v, s] : StringEnum<E>::values()) if (v == e) return s;
    return {};
}
template <CodedEnum E>
std::optional<E> fromRawValue(const QString& s) {
    for (const auto& [v, raw] : StringEnum<E>::values()) if (raw == s) return v;
    return std::nullopt;
}

// ---- Equality and hashing ------------------------------------------------------------------

template <class T>
bool valueEqual(const T& a, const T& b);

namespace detail {
template <class T>
struct Eq {
    static bool eq(const T& a, const T& b) { return a == b; }
};
template <>
struct Eq<QString> {
    static bool eq(const QString& a, const QString& b) { return platform::text::canonicallyEqual(a, b); }
};
template <>
struct Eq<double> {
    static bool eq(double a, double b) { return a == b; }
};
template <class T>
struct Eq<std::optional<T>> {
    static bool eq(const std::optional<T>& a, const std::optional<T>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || valueEqual(*a, *b);
    }
};
template <class T>
struct Eq<QList<T>> {
    static bool eq(const QList<T>& a, const QList<T>& b) {
        if (a.size() != b.size()) return false;
        for (qsizetype i = 0; i < a.size(); ++i) if (!valueEqual(a[i], b[i])) return false;
        return true;
    }
};
template <class T>
struct Eq<std::vector<T>> {
    static bool eq(const std::vector<T>& a, const std::vector<T>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) if (!valueEqual(a[i], b[i])) return false;
        return true;
    }
};
template <class T>
struct Eq<QMap<QString, T>> {
    static bool eq(const QMap<QString, T>& a, const QMap<QString, T>& b) {
        if (a.size() != b.size()) return false;
        for (auto it = a.cbegin(); it != a.cend(); ++it) {
            auto jt = b.constFind(it.key());
            if (jt == b.cend() || !valueEqual(it.value(), jt.value())) return false;
        }
        return true;
    }
};
}  // namespace detail

template <class T>
bool valueEqual(const T& a, const T& b) {
    return detail::Eq<T>::eq(a, b);
}

// Every field equal, in declaration order.
template <Record T>
bool fieldsEqual(const T& a, const T& b) {
    return std::apply([&](const auto&... f) { return (valueEqual(a.*(f.member), b.*(f.member)) && ...); }, T::codingFields());
}

// Hash of one value, consistent with valueEqual (text hashed in NFC, 0 and -0 alike).
template <class T>
size_t valueHash(const T& v, size_t seed);

namespace detail {
inline size_t combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
template <class T>
struct Hs {
    static size_t h(const T& v, size_t seed) {
        if constexpr (Record<T>) {
            return std::apply([&](const auto&... f) {
                size_t s = seed;
                ((s = combine(s, valueHash(v.*(f.member), seed))), ...);
                return s;
            }, T::codingFields());
        } else if constexpr (std::is_enum_v<T>) {
            return qHash(static_cast<std::underlying_type_t<T>>(v), seed);
        } else {
            return qHash(v, seed);
        }
    }
};
template <>
struct Hs<QString> {
    static size_t h(const QString& v, size_t seed) { return qHash(platform::text::nfc(v), seed); }
};
template <>
struct Hs<double> {
    static size_t h(double v, size_t seed) { return qHash(v == 0 ? 0.0 : v, seed); }
};
template <class T>
struct Hs<std::optional<T>> {
    static size_t h(const std::optional<T>& v, size_t seed) { return v ? combine(1, valueHash(*v, seed)) : 0; }
};
template <class T>
struct Hs<QList<T>> {
    static size_t h(const QList<T>& v, size_t seed) {
        size_t s = seed;
        for (const auto& e : v) s = combine(s, valueHash(e, seed));
        return s;
    }
};
template <class T>
struct Hs<QMap<QString, T>> {
    static size_t h(const QMap<QString, T>& v, size_t seed) {
        size_t s = seed;
        for (auto it = v.cbegin(); it != v.cend(); ++it) s = combine(s, combine(valueHash(it.key(), seed), valueHash(it.value(), seed)));
        return s;
    }
};
}  // namespace detail

template <class T>
size_t valueHash(const T& v, size_t seed) {
    return detail::Hs<T>::h(v, seed);
}

template <Record T>
size_t fieldsHash(const T& v, size_t seed = 0) {
    return detail::Hs<T>::h(v, seed);
}

}  // namespace coding
