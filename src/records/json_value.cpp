#include "records/json_value.h"

#include <QJsonArray>
#include <QJsonObject>

using records::JsonValue;

namespace {

QString invalidText() { return QStringLiteral("Ungültiger JSON-Wert"); }

// Copies the value with every number as a double; false when it is too deep or of no kind.
bool normalise(const QJsonValue& in, QJsonValue& out, int depth) {
    switch (in.type()) {
    case QJsonValue::Null: out = QJsonValue(QJsonValue::Null); return true;
    case QJsonValue::Bool: out = in.toBool(); return true;
    case QJsonValue::Double: out = in.toDouble(); return true;
    case QJsonValue::String: out = in.toString(); return true;
    case QJsonValue::Array: {
        if (depth + 1 > JsonValue::kMaxDepth) return false;
        const QJsonArray a = in.toArray();
        QJsonArray r;
        for (const QJsonValue& e : a) {
            QJsonValue n;
            if (!normalise(e, n, depth + 1)) return false;
            r.append(n);
        }
        out = r;
        return true;
    }
    case QJsonValue::Object: {
        if (depth + 1 > JsonValue::kMaxDepth) return false;
        const QJsonObject o = in.toObject();
        QJsonObject r;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            QJsonValue n;
            if (!normalise(it.value(), n, depth + 1)) return false;
            r.insert(it.key(), n);
        }
        out = r;
        return true;
    }
    case QJsonValue::Undefined: break;
    }
    return false;
}

bool equal(const QJsonValue& a, const QJsonValue& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case QJsonValue::Null: return true;
    case QJsonValue::Bool: return a.toBool() == b.toBool();
    case QJsonValue::Double: return a.toDouble() == b.toDouble();
    case QJsonValue::String: return platform::text::canonicallyEqual(a.toString(), b.toString());
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i) if (!equal(x.at(i), y.at(i))) return false;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.size() != y.size()) return false;
        for (auto it = x.constBegin(); it != x.constEnd(); ++it) {
            auto jt = y.constFind(it.key());
            if (jt == y.constEnd() || !equal(it.value(), jt.value())) return false;
        }
        return true;
    }
    case QJsonValue::Undefined: return true;
    }
    return false;
}

JsonValue::Kind kindOf(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Object: return JsonValue::Kind::Object;
    case QJsonValue::Array: return JsonValue::Kind::Array;
    case QJsonValue::String: return JsonValue::Kind::String;
    case QJsonValue::Double: return JsonValue::Kind::Number;
    case QJsonValue::Bool: return JsonValue::Kind::Bool;
    default: return JsonValue::Kind::Null;
    }
}

size_t hashOf(const QJsonValue& v, size_t seed) {
    using coding::detail::combine;
    size_t h = combine(seed, static_cast<size_t>(kindOf(v)));
    switch (v.type()) {
    case QJsonValue::Bool: return combine(h, v.toBool() ? 1 : 0);
    case QJsonValue::Double: {
        const double d = v.toDouble();
        return combine(h, qHash(d == 0 ? 0.0 : d, seed));
    }
    case QJsonValue::String: return combine(h, qHash(platform::text::nfc(v.toString()), seed));
    case QJsonValue::Array: {
        const QJsonArray a = v.toArray();
        h = combine(h, static_cast<size_t>(a.size()));
        for (const QJsonValue& e : a) h = combine(h, hashOf(e, seed));
        return h;
    }
    case QJsonValue::Object: {
        // Members combined by a sum, which does not depend on their order.
        const QJsonObject o = v.toObject();
        size_t sum = 0;
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            sum += combine(qHash(platform::text::nfc(it.key()), seed), hashOf(it.value(), seed));
        }
        return combine(h, sum);
    }
    default: return h;
    }
}

}  // namespace

platform::Expected<JsonValue> JsonValue::fromJson(const QJsonValue& value) {
    QJsonValue out;
    if (!normalise(value, out, 0)) {
        return platform::fail(value.isUndefined()
                                  ? invalidText()
                                  : invalidText() + QStringLiteral(" (mehr als %1 Ebenen verschachtelt)").arg(kMaxDepth));
    }
    return JsonValue(std::move(out));
}

JsonValue::Kind JsonValue::kind() const { return kindOf(m_value); }

bool JsonValue::operator==(const JsonValue& other) const { return equal(m_value, other.m_value); }

size_t records::qHash(const JsonValue& value, size_t seed) { return hashOf(value.json(), seed); }
