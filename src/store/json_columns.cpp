#include "store/json_columns.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace store::json {

QByteArray escapeSlashes(QByteArray compact) {
    if (!compact.contains('/')) return compact;
    QByteArray out;
    out.reserve(compact.size() + compact.count('/'));
    for (char c : std::as_const(compact)) {
        if (c == '/') out.append('\\');
        out.append(c);
    }
    return out;
}

namespace {

// A forward scanner over JSON text that checks the syntax of what it passes.
class Scanner {
public:
    explicit Scanner(QStringView text) : m_s(text) {}

    bool atEnd() {
        skipSpace();
        return m_i >= m_s.size();
    }
    bool take(QChar c) {
        skipSpace();
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool peek(QChar c) {
        skipSpace();
        return m_i < m_s.size() && m_s[m_i] == c;
    }
    // A string; its decoded text goes to `out` when given.
    bool string(QString* out) {
        skipSpace();
        if (m_i >= m_s.size() || m_s[m_i] != QLatin1Char('"')) return false;
        ++m_i;
        while (m_i < m_s.size()) {
            const qsizetype runStart = m_i;
            skipPlain();
            while (m_i < m_s.size() && m_s[m_i] != QLatin1Char('"') && m_s[m_i] != QLatin1Char('\\') && m_s[m_i].unicode() >= 0x20) ++m_i;
            if (out) out->append(m_s.sliced(runStart, m_i - runStart));
            if (m_i >= m_s.size() || m_s[m_i].unicode() < 0x20) return false;
            if (m_s[m_i] == QLatin1Char('"')) {
                ++m_i;
                return true;
            }
            if (++m_i >= m_s.size()) return false;
            const QChar e = m_s[m_i++];
            char16_t c;
            switch (e.unicode()) {
            case '"': c = u'"'; break;
            case '\\': c = u'\\'; break;
            case '/': c = u'/'; break;
            case 'b': c = u'\b'; break;
            case 'f': c = u'\f'; break;
            case 'n': c = u'\n'; break;
            case 'r': c = u'\r'; break;
            case 't': c = u'\t'; break;
            case 'u': {
                if (m_i + 4 > m_s.size()) return false;
                bool ok = false;
                c = static_cast<char16_t>(m_s.sliced(m_i, 4).toUShort(&ok, 16));
                if (!ok) return false;
                m_i += 4;
                break;
            }
            default: return false;
            }
            if (out) out->append(QChar(c));
        }
        return false;
    }
    bool value(int depth = 0) {
        if (depth > 256) return false;
        skipSpace();
        if (m_i >= m_s.size()) return false;
        const QChar c = m_s[m_i];
        if (c == QLatin1Char('"')) return string(nullptr);
        if (c == QLatin1Char('{')) {
            ++m_i;
            if (take(QLatin1Char('}'))) return true;
            do {
                if (!string(nullptr) || !take(QLatin1Char(':')) || !value(depth + 1)) return false;
            } while (take(QLatin1Char(',')));
            return take(QLatin1Char('}'));
        }
        if (c == QLatin1Char('[')) {
            ++m_i;
            if (take(QLatin1Char(']'))) return true;
            do {
                if (!value(depth + 1)) return false;
            } while (take(QLatin1Char(',')));
            return take(QLatin1Char(']'));
        }
        for (QLatin1StringView literal : {QLatin1StringView("true"), QLatin1StringView("false"), QLatin1StringView("null")}) {
            if (m_s.sliced(m_i).startsWith(literal)) {
                m_i += literal.size();
                return true;
            }
        }
        const qsizetype start = m_i;
        while (m_i < m_s.size() && (m_s[m_i].isDigit() || QStringView(u"+-.eE").contains(m_s[m_i]))) ++m_i;
        return m_i > start;
    }

private:
    // Past the characters of a string that stand for themselves (no quote, no backslash, no
    // control character), eight at a time while there are eight; the loop after it takes the rest.
    void skipPlain() {
#ifdef __SSE2__
        const auto* units = reinterpret_cast<const char16_t*>(m_s.data());
        const __m128i quote = _mm_set1_epi16(u'"'), backslash = _mm_set1_epi16(u'\\'), control = _mm_set1_epi16(static_cast<short>(0xFFE0));
        while (m_i + 8 <= m_s.size()) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + m_i));
            const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)),
                                              _mm_cmpeq_epi16(_mm_and_si128(v, control), _mm_setzero_si128()));
            const int mask = _mm_movemask_epi8(stop);
            if (mask) {
                m_i += __builtin_ctz(static_cast<unsigned>(mask)) / 2;
                return;
            }
            m_i += 8;
        }
#endif
    }
    void skipSpace() {
        while (m_i < m_s.size() && (m_s[m_i] == QLatin1Char(' ') || m_s[m_i] == QLatin1Char('\n') || m_s[m_i] == QLatin1Char('\r') ||
                                    m_s[m_i] == QLatin1Char('\t'))) {
            ++m_i;
        }
    }

    QStringView m_s;
    qsizetype m_i = 0;
};

}  // namespace

bool appendTexts(QStringView json, TextShape shape, std::initializer_list<QStringView> keys, QString& out) {
    const qsizetype restore = out.size();
    const auto fail = [&] {
        out.truncate(restore);
        return false;
    };
    Scanner s(json);
    // Decodes the next string straight into `out`, after a line feed; an empty one leaves no trace.
    const auto text = [&] {
        const qsizetype before = out.size();
        if (before) out.append(QLatin1Char('\n'));
        const qsizetype start = out.size();
        if (!s.string(&out)) return false;
        if (out.size() == start) out.truncate(before);
        return true;
    };
    if (shape == TextShape::ObjectValues) {
        if (!s.take(QLatin1Char('{'))) return fail();
        if (!s.take(QLatin1Char('}'))) {
            do {
                if (!s.string(nullptr) || !s.take(QLatin1Char(':')) || !text()) return fail();
            } while (s.take(QLatin1Char(',')));
            if (!s.take(QLatin1Char('}'))) return fail();
        }
        return s.atEnd() ? true : fail();
    }
    if (!s.take(QLatin1Char('['))) return fail();
    if (!s.take(QLatin1Char(']'))) {
        QString key;
        do {
            if (shape == TextShape::Strings) {
                if (!text()) return fail();
                continue;
            }
            if (!s.take(QLatin1Char('{'))) return fail();
            if (s.take(QLatin1Char('}'))) continue;
            do {
                key.resize(0);  // keeps its buffer for the next key (clear() would free it)
                if (!s.string(&key) || !s.take(QLatin1Char(':'))) return fail();
                const bool wanted = std::any_of(keys.begin(), keys.end(), [&](QStringView k) { return k == key; });
                if (wanted && s.peek(QLatin1Char('"'))) {
                    if (!text()) return fail();
                } else if (!s.value()) {
                    return fail();
                }
            } while (s.take(QLatin1Char(',')));
            if (!s.take(QLatin1Char('}'))) return fail();
        } while (s.take(QLatin1Char(',')));
        if (!s.take(QLatin1Char(']'))) return fail();
    }
    return s.atEnd() ? true : fail();
}

namespace {
bool isEmptyArrayText(const QString& t) { return t.size() == 2 && t.at(0) == QLatin1Char('[') && t.at(1) == QLatin1Char(']'); }
bool isEmptyObjectText(const QString& t) { return t.size() == 2 && t.at(0) == QLatin1Char('{') && t.at(1) == QLatin1Char('}'); }
}  // namespace

std::optional<QStringList> decodeStrings(const QString& text) {
    if (isEmptyArrayText(text)) return QStringList{};
    return decode<QStringList>(text);
}

std::optional<QList<QUuid>> decodeUuids(const QString& text) {
    if (isEmptyArrayText(text)) return QList<QUuid>{};
    return decode<QList<QUuid>>(text);
}

std::optional<QMap<QString, QString>> decodeStringMap(const QString& text) {
    if (isEmptyObjectText(text)) return QMap<QString, QString>{};
    return decode<QMap<QString, QString>>(text);
}

}  // namespace store::json
