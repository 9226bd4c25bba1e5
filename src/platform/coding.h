#pragma once
// The derived JSON coding of value records, included where JSON is coded; a record's header needs
// only platform/coding_fields.h for its field list.
//
// From its field list a record gets encoding (absent optionals left out), decoding (missing key
// or null makes an optional absent; a missing required key, a null in a required field or a
// wrong JSON type fails the whole record; an integral double is accepted for an integer, 2.5 is
// not; unknown keys are ignored), equality (text by canonical equivalence, doubles by IEEE
// equality) and hashing. Records that deviate specialise coding::Codec<T> themselves.

#include "platform/coding_fields.h"
#include "platform/dates.h"
#include "platform/result.h"
#include "platform/uuid.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace coding {

// ---- Scalars -------------------------------------------------------------------------------

template <>
struct Codec<bool> {
    static bool encode(const bool& v, QJsonValue& out, Context&) { out = v; return true; }
    static bool decode(const QJsonValue& in, bool& out, Context& c) {
        if (!in.isBool()) return c.fail(QStringLiteral("expected a boolean"));
        out = in.toBool();
        return true;
    }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static bool encode(const I& v, QJsonValue& out, Context&) { out = static_cast<qint64>(v); return true; }
    static bool decode(const QJsonValue& in, I& out, Context& c) {
        if (!in.isDouble()) return c.fail(QStringLiteral("expected an integer"));
        // toInteger gives the default for a non-integral number; two defaults tell it apart.
        const qint64 a = in.toInteger(0), b = in.toInteger(1);
        if (a != b) return c.fail(QStringLiteral("expected an integer, found %1").arg(in.toDouble()));
        if (a < static_cast<qint64>(std::numeric_limits<I>::min()) ||
            (std::is_signed_v<I> ? a > static_cast<qint64>(std::numeric_limits<I>::max())
                                 : static_cast<quint64>(a) > static_cast<quint64>(std::numeric_limits<I>::max()))) {
            return c.fail(QStringLiteral("integer out of range"));
        }
        out = static_cast<I>(a);
        return true;
    }
};

template <>
struct Codec<double> {
    static bool encode(const double& v, QJsonValue& out, Context& c) {
        if (!std::isfinite(v)) return c.fail(QStringLiteral("a non-finite number cannot be written"));
        out = v;
        return true;
    }
    static bool decode(const QJsonValue& in, double& out, Context& c) {
        if (!in.isDouble()) return c.fail(QStringLiteral("expected a number"));
        out = in.toDouble();
        return true;
    }
};

template <>
struct Codec<QString> {
    static bool encode(const QString& v, QJsonValue& out, Context&) { out = v; return true; }
    static bool decode(const QJsonValue& in, QString& out, Context& c) {
        if (!in.isString()) return c.fail(QStringLiteral("expected a string"));
        out = in.toString();
        return true;
    }
};

template <>
struct Codec<QUuid> {
    static bool encode(const QUuid& v, QJsonValue& out, Context&) { out = platform::uuid::toText(v); return true; }
    static bool decode(const QJsonValue& in, QUuid& out, Context& c) {
        if (!in.isString()) return c.fail(QStringLiteral("expected a UUID string"));
        auto id = platform::uuid::parse(in.toString());
        if (!id) return c.fail(QStringLiteral("not a UUID: %1").arg(in.toString().left(64)));
        out = *id;
        return true;
    }
};

template <>
struct Codec<QDateTime> {
    static bool encode(const QDateTime& v, QJsonValue& out, Context& c) {
        if (!v.isValid()) return c.fail(QStringLiteral("an invalid date cannot be written"));
        if (c.options.dates == DateStrategy::ReferenceSeconds) out = platform::dates::toReferenceSeconds(v);
        else out = platform::dates::toIso8601(v);
        return true;
    }
    static bool decode(const QJsonValue& in, QDateTime& out, Context& c) {
        if (c.options.dates == DateStrategy::ReferenceSeconds) {
            if (!in.isDouble()) return c.fail(QStringLiteral("expected a number of seconds"));
            out = platform::dates::fromReferenceSeconds(in.toDouble());
            return true;
        }
        if (!in.isString()) return c.fail(QStringLiteral("expected a date string"));
        auto d = platform::dates::parseIso8601(in.toString(), c.options.acceptFractionalSeconds);
        if (!d) return c.fail(QStringLiteral("date string does not match format expected by formatter"));
        out = *d;
        return true;
    }
};

template <>
struct Codec<QByteArray> {
    static bool encode(const QByteArray& v, QJsonValue& out, Context&) { out = QString::fromLatin1(v.toBase64()); return true; }
    static bool decode(const QJsonValue& in, QByteArray& out, Context& c) {
        if (!in.isString()) return c.fail(QStringLiteral("expected Base64 data"));
        // Standard Base64 with its "=" padding, as every peer writes it; text without the padding
        // is refused rather than guessed at.
        if (in.toString().size() % 4 != 0) return c.fail(QStringLiteral("invalid Base64 data"));
        auto r = QByteArray::fromBase64Encoding(in.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!r) return c.fail(QStringLiteral("invalid Base64 data"));
        out = *r;
        return true;
    }
};

// Raw JSON kept as it came.
template <>
struct Codec<QJsonValue> {
    static bool encode(const QJsonValue& v, QJsonValue& out, Context&) { out = v; return true; }
    static bool decode(const QJsonValue& in, QJsonValue& out, Context&) { out = in; return true; }
};
template <>
struct Codec<QJsonObject> {
    static bool encode(const QJsonObject& v, QJsonValue& out, Context&) { out = v; return true; }
    static bool decode(const QJsonValue& in, QJsonObject& out, Context& c) {
        if (!in.isObject()) return c.fail(QStringLiteral("expected an object"));
        out = in.toObject();
        return true;
    }
};

template <CodedEnum E>
struct Codec<E> {
    static bool encode(const E& v, QJsonValue& out, Context& c) {
        const QString raw = rawValue(v);
        if (raw.isNull()) return c.fail(QStringLiteral("enumeration value without a raw value"));
        out = raw;
        return true;
    }
    static bool decode(const QJsonValue& in, E& out, Context& c) {
        if (!in.isString()) return c.fail(QStringLiteral("expected a string"));
        auto v = fromRawValue<E>(in.toString());
        if (!v) return c.fail(QStringLiteral("cannot initialize from invalid value %1").arg(in.toString().left(64)));
        out = *v;
        return true;
    }
};

// ---- Containers ----------------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    static bool encode(const std::optional<T>& v, QJsonValue& out, Context& c) {
        if (!v) { out = QJsonValue(QJsonValue::Null); return true; }
        return Codec<T>::encode(*v, out, c);
    }
    static bool decode(const QJsonValue& in, std::optional<T>& out, Context& c) {
        if (in.isNull() || in.isUndefined()) { out.reset(); return true; }
        T value{};
        if (!Codec<T>::decode(in, value, c)) return false;
        out = std::move(value);
        return true;
    }
};

template <class L>
struct ListCodec {
    using T = typename L::value_type;
    static bool encode(const L& v, QJsonValue& out, Context& c) {
        QJsonArray a;
        qsizetype i = 0;
        for (const auto& e : v) {
            QJsonValue j;
            c.pushIndex(i++);
            if (!Codec<T>::encode(e, j, c)) return false;
            c.pop();
            a.append(j);
        }
        out = a;
        return true;
    }
    static bool decode(const QJsonValue& in, L& out, Context& c) {
        if (!in.isArray()) return c.fail(QStringLiteral("expected an array"));
        const QJsonArray a = in.toArray();
        L result;
        result.reserve(a.size());
        qsizetype i = 0;
        for (const QJsonValue& j : a) {
            T e{};
            c.pushIndex(i++);
            if (!Codec<T>::decode(j, e, c)) return false;
            c.pop();
            result.push_back(std::move(e));
        }
        out = std::move(result);
        return true;
    }
};
template <class T>
struct Codec<QList<T>> : ListCodec<QList<T>> {};
template <class T>
struct Codec<std::vector<T>> : ListCodec<std::vector<T>> {};

template <class T>
struct Codec<QMap<QString, T>> {
    static bool encode(const QMap<QString, T>& v, QJsonValue& out, Context& c) {
        QJsonObject o;
        for (auto it = v.cbegin(); it != v.cend(); ++it) {
            QJsonValue j;
            c.push(it.key());
            if (!Codec<T>::encode(it.value(), j, c)) return false;
            c.pop();
            o.insert(it.key(), j);
        }
        out = o;
        return true;
    }
    static bool decode(const QJsonValue& in, QMap<QString, T>& out, Context& c) {
        if (!in.isObject()) return c.fail(QStringLiteral("expected an object"));
        const QJsonObject o = in.toObject();
        QMap<QString, T> result;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            T e{};
            c.push(it.key());
            if (!Codec<T>::decode(it.value(), e, c)) return false;
            c.pop();
            result.insert(it.key(), std::move(e));
        }
        out = std::move(result);
        return true;
    }
};

// ---- Records -------------------------------------------------------------------------------

namespace detail {
template <class C, class M>
bool encodeField(const C& record, const Field<C, M>& f, QJsonObject& o, Context& c) {
    const M& value = record.*(f.member);
    if constexpr (IsOptional<M>::value) {
        if (!value) return true;  // absent optionals are left out, never written as null
        QJsonValue j;
        c.push(QString::fromLatin1(f.key));
        if (!Codec<typename M::value_type>::encode(*value, j, c)) return false;
        c.pop();
        o.insert(QLatin1String(f.key), j);
    } else {
        QJsonValue j;
        c.push(QString::fromLatin1(f.key));
        if (!Codec<M>::encode(value, j, c)) return false;
        c.pop();
        o.insert(QLatin1String(f.key), j);
    }
    return true;
}

template <class C, class M>
bool decodeField(const QJsonObject& o, C& record, const Field<C, M>& f, Context& c) {
    QLatin1String key(f.key);
    auto it = o.constFind(key);
    if (it == o.constEnd() && f.alias) { key = QLatin1String(f.alias); it = o.constFind(key); }
    if (it == o.constEnd() && f.alias2) { key = QLatin1String(f.alias2); it = o.constFind(key); }
    M& target = record.*(f.member);
    if constexpr (IsOptional<M>::value) {
        if (it == o.constEnd() || it->isNull()) { target.reset(); return true; }
        typename M::value_type v{};
        c.push(QString(key));
        if (!Codec<typename M::value_type>::decode(*it, v, c)) return false;
        c.pop();
        target = std::move(v);
    } else {
        if (it == o.constEnd()) {
            c.push(QString::fromLatin1(f.key));
            return c.fail(QStringLiteral("required key is missing"));
        }
        if (it->isNull()) {
            c.push(QString(key));
            return c.fail(QStringLiteral("required value is null"));
        }
        c.push(QString(key));
        if (!Codec<M>::decode(*it, target, c)) return false;
        c.pop();
    }
    return true;
}
}  // namespace detail

template <Record T>
struct Codec<T> {
    static bool encode(const T& v, QJsonValue& out, Context& c) {
        QJsonObject o;
        bool ok = std::apply([&](const auto&... f) { return (detail::encodeField(v, f, o, c) && ...); }, T::codingFields());
        if (!ok) return false;
        out = o;
        return true;
    }
    static bool decode(const QJsonValue& in, T& out, Context& c) {
        if (!in.isObject()) return c.fail(QStringLiteral("expected an object"));
        const QJsonObject o = in.toObject();
        T result{};
        bool ok = std::apply([&](const auto&... f) { return (detail::decodeField(o, result, f, c) && ...); }, T::codingFields());
        if (!ok) return false;
        out = std::move(result);
        return true;
    }
};

// ---- Entry points --------------------------------------------------------------------------

template <class T>
platform::Expected<QJsonValue> encode(const T& value, Options options = {}) {
    Context c(options);
    QJsonValue out;
    if (!Codec<T>::encode(value, out, c)) return platform::fail(c.error());
    return out;
}

template <class T>
platform::Expected<T> decode(const QJsonValue& json, Options options = {}) {
    Context c(options);
    T value{};
    if (!Codec<T>::decode(json, value, c)) return platform::fail(c.error());
    return value;
}

// JSON text of any value (scalars too); compact unless `indented`.
QByteArray serialize(const QJsonValue& value, bool indented = false);
// Parses JSON text of any value (scalars too). Nesting deeper than `maxDepth` is refused.
platform::Expected<QJsonValue> parse(const QByteArray& text, int maxDepth = 256);

// One string member of an object's text cut out, for texts that carry a value of several MiB (a
// sealed box) beside a few small ones: `rest` is the text with that value emptied, to be parsed
// as usual, and the value's own bytes are text[from, from + length). Nothing when the text does
// not start as an object, when the member is not found at its top level exactly once (by its name
// as written, without escapes), is not a string, or holds an escape, or when another top-level
// member's name reads as the same name through escapes; the caller then parses the whole text.
struct CutMember {
    QByteArray rest;
    qsizetype from = 0;
    qsizetype length = 0;
};
std::optional<CutMember> cutStringMember(const QByteArray& text, QByteArrayView key);

template <class T>
platform::Expected<QByteArray> encodeBytes(const T& value, Options options = {}, bool indented = false) {
    auto j = encode(value, options);
    if (!j) return j.error();
    return serialize(*j, indented);
}

template <class T>
platform::Expected<T> decodeBytes(const QByteArray& text, Options options = {}) {
    auto j = parse(text);
    if (!j) return j.error();
    return decode<T>(*j, options);
}

}  // namespace coding
