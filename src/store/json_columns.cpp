#include "store/json_columns.h"

#include "store/search_text.h"

#include <algorithm>
#include <cstring>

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

// The signs a number may have besides its digits. Told here rather than found in a string of
// them, which was a call for nearly every character of every number.
inline bool isNumberSign(char16_t c) { return c == u'+' || c == u'-' || c == u'.' || c == u'e' || c == u'E'; }

// Where a forward scan of JSON text is, over UTF-16 or over UTF-8: the structure of JSON is ASCII.
template <class View, class Scanner>
class Cursor {
public:
    explicit Cursor(View text) : m_s(text) {}

    // Past one value, checking its syntax: strings and literals or numbers the scanner's own way.
    bool value(int depth = 0) {
        if (depth > 256) return false;
        skipSpace();
        if (m_i >= m_s.size()) return false;
        if (is(m_s[m_i], '"')) return self().skipString();
        if (is(m_s[m_i], '{')) {
            ++m_i;
            if (take('}')) return true;
            do {
                if (!self().skipString() || !take(':') || !value(depth + 1)) return false;
            } while (take(','));
            return take('}');
        }
        if (is(m_s[m_i], '[')) {
            ++m_i;
            if (take(']')) return true;
            do {
                if (!value(depth + 1)) return false;
            } while (take(','));
            return take(']');
        }
        return self().scalar();
    }

    bool atEnd() {
        skipSpace();
        return m_i >= m_s.size();
    }
    bool take(char c) {
        skipSpace();
        if (m_i < m_s.size() && is(m_s[m_i], c)) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skipSpace();
        return m_i < m_s.size() && is(m_s[m_i], c);
    }

protected:
    Scanner& self() { return static_cast<Scanner&>(*this); }
    static bool is(QChar unit, char c) { return unit == QLatin1Char(c); }
    static bool is(char unit, char c) { return unit == c; }
    void skipSpace() {
        while (m_i < m_s.size() && (is(m_s[m_i], ' ') || is(m_s[m_i], '\n') || is(m_s[m_i], '\r') || is(m_s[m_i], '\t'))) ++m_i;
    }

    View m_s;
    qsizetype m_i = 0;
};

// The walk of a column of the given shape that both scanners make: `text()` takes a string value
// that is wanted, `key(&wanted)` reads an element's key and says whether its value is wanted.
// False when the column is not well-formed JSON of that shape.
template <class S, class Text, class Key>
bool walkTexts(S& s, TextShape shape, Text&& text, Key&& key) {
    if (shape == TextShape::ObjectValues) {
        if (!s.take('{')) return false;
        if (!s.take('}')) {
            do {
                if (!s.skipString() || !s.take(':') || !text()) return false;
            } while (s.take(','));
            if (!s.take('}')) return false;
        }
        return s.atEnd();
    }
    if (!s.take('[')) return false;
    if (!s.take(']')) {
        do {
            if (shape == TextShape::Strings) {
                if (!text()) return false;
                continue;
            }
            if (!s.take('{')) return false;
            if (s.take('}')) continue;
            do {
                bool wanted = false;
                if (!key(&wanted) || !s.take(':')) return false;
                if (wanted && s.peek('"')) {
                    if (!text()) return false;
                } else if (!s.value()) {
                    return false;
                }
            } while (s.take(','));
            if (!s.take('}')) return false;
        } while (s.take(','));
        if (!s.take(']')) return false;
    }
    return s.atEnd();
}

// A forward scanner over JSON text that checks the syntax of what it passes.
class Scanner : public Cursor<QStringView, Scanner> {
public:
    using Cursor::Cursor;

    bool skipString() { return string(nullptr); }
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
    // A literal or a number at the cursor (after the spaces).
    bool scalar() {
        for (QLatin1StringView literal : {QLatin1StringView("true"), QLatin1StringView("false"), QLatin1StringView("null")}) {
            if (m_s.sliced(m_i).startsWith(literal)) {
                m_i += literal.size();
                return true;
            }
        }
        const qsizetype start = m_i;
        while (m_i < m_s.size() && (m_s[m_i].isDigit() || isNumberSign(m_s[m_i].unicode()))) ++m_i;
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
};

}  // namespace

bool appendTexts(QStringView json, TextShape shape, std::initializer_list<QStringView> keys, QString& out) {
    const qsizetype restore = out.size();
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
    QString name;
    const auto key = [&](bool* wanted) {
        name.resize(0);  // keeps its buffer for the next key (clear() would free it)
        if (!s.string(&name)) return false;
        *wanted = std::any_of(keys.begin(), keys.end(), [&](QStringView k) { return k == name; });
        return true;
    };
    if (walkTexts(s, shape, text, key)) return true;
    out.truncate(restore);
    return false;
}

namespace {

// The scanner above over UTF-8 bytes: the structure of JSON is ASCII, so it is found byte for byte
// where the scanner above finds it character for character, and bytes that are not well-formed
// UTF-8 (which QString decodes to replacement characters) change nothing of it. The strings taken
// are lowered straight into a buffer made large enough at the start (`m_out`, written at
// `m_at`); what only the decoded text could tell sets `unsure` and stops the scan.
class ByteScanner : public Cursor<QByteArrayView, ByteScanner> {
public:
    ByteScanner(QByteArrayView text, unsigned char* out) : Cursor(text), m_p(reinterpret_cast<const unsigned char*>(text.data())), m_at(out) {}

    bool unsure = false;
    unsigned char* at() const { return m_at; }
    void setAt(unsigned char* at) { m_at = at; }

    bool skipString() { return string(); }
    // A string whose text is written lower-cased at the cursor.
    bool lowered() {
        skipSpace();
        if (m_i >= m_s.size() || m_s[m_i] != '"') return false;
        ++m_i;
        const qsizetype n = m_s.size();
        for (;;) {
#ifdef __SSE2__
            // Sixteen bytes lowered and written at a time, up to the first that ends the string's
            // plain run (a quote, a backslash, a control character) or is not ASCII. The cursor
            // and the place written are kept in locals: a store through a byte pointer could
            // change any member, so the compiler would read them again after every block.
            {
                qsizetype i = m_i;
                unsigned char* at = m_at;
                const unsigned char* const p = m_p;
                while (i + 16 <= n) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                    // Letters of the Latin-1 range (0xC3 and a following byte), as in nearly every
                    // German word with an umlaut, are lowered here too: a block whose bytes above
                    // ASCII are all such whole pairs, each second byte of À-Þ but × raised by 0x20.
                    // Every block is lowered both ways and told by one test whether it may stay so:
                    // a test of whether it holds any such letter first would guess wrong at every
                    // few blocks of German text.
                    const int ends = _mm_movemask_epi8(stops(v));
                    const int high = _mm_movemask_epi8(v);
                    const int leads = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC3))));
                    const int follows =
                        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80))));
                    // Signed: 0x80-0x9E are the bytes below 0x9F, and in a block that stays so
                    // every such byte follows a 0xC3; no ASCII byte is among them.
                    const __m128i upper = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x97))),
                                                           _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0x9F))));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi8(store::lowerAsciiBytes(v), _mm_and_si128(upper, _mm_set1_epi8(0x20))));
                    if ((ends | (leads & 0x8000) | (follows ^ (leads << 1)) | (high ^ (leads | follows))) == 0) {
                        at += 16;
                        i += 16;
                        continue;
                    }
                    // The bytes before the first that is not plain ASCII are written as they
                    // should be; the rest is written again from there.
                    const int plain = __builtin_ctz(static_cast<unsigned>(ends | high));
                    at += plain;
                    i += plain;
                    break;
                }
                m_i = i;
                m_at = at;
            }
#endif
            if (m_i >= n) return false;
            const unsigned char c = m_p[m_i];
            if (c >= 0x80) {
                char32_t cp;
                const int length = store::decodeStrictUtf8(m_p + m_i, m_p + n, &cp);
                if (length == 0) return giveUp();
                m_i += length;
                m_at = store::putUtf8(store::lowerCodePoint(cp), m_at);
                continue;
            }
            if (c == '"') {
                ++m_i;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                *m_at++ = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
                ++m_i;
                continue;
            }
            char32_t e;
            if (!escape(&e)) return false;
            m_at = store::putUtf8(store::lowerCodePoint(e), m_at);
        }
    }
    // A string that is passed over, or taken as a key: `key` is then its bytes as they stand in
    // the text (a key with an escape is unsure).
    bool string(QByteArrayView* key = nullptr) {
        skipSpace();
        const qsizetype n = m_s.size();
        if (m_i >= n || m_p[m_i] != '"') return false;
        // The cursor is kept in a local while the plain run is passed: the members would be
        // written and read again around every block, and most strings here are keys and short
        // values of a few bytes.
        const unsigned char* const p = m_p;
        const qsizetype start = m_i + 1;
        qsizetype i = start;
        for (;;) {
            i = plainEnd(p, i, n);
            if (i >= n || p[i] < 0x20) {
                m_i = i;
                return false;
            }
            if (p[i] == '"') {
                if (key) *key = m_s.sliced(start, i - start);
                m_i = i + 1;
                return true;
            }
            m_i = i;
            if (key) return giveUp();
            char32_t e;
            if (!escape(&e)) return false;
            i = m_i;
        }
    }
    // A literal or a number at the cursor (after the spaces).
    bool scalar() {
        const char c = m_s[m_i];
        // A literal is told by its first letter, which no number begins with.
        if (c == 't' || c == 'f' || c == 'n') {
            const QByteArrayView literal = c == 't' ? QByteArrayView("true") : c == 'f' ? QByteArrayView("false") : QByteArrayView("null");
            if (!m_s.sliced(m_i).startsWith(literal)) return false;
            m_i += literal.size();
            return true;
        }
        const qsizetype start = m_i;
        while (m_i < m_s.size() && ((m_s[m_i] >= '0' && m_s[m_i] <= '9') || isNumberSign(static_cast<unsigned char>(m_s[m_i])))) ++m_i;
        // The decoded text's reading takes digits of every script.
        if (m_i < m_s.size() && m_p[m_i] >= 0x80) return giveUp();
        return m_i > start;
    }

private:
    bool giveUp() {
        unsure = true;
        return false;
    }
    // The escape at the backslash at m_i: the character it stands for in `c`.
    bool escape(char32_t* c) {
        if (++m_i >= m_s.size()) return false;
        switch (m_s[m_i++]) {
        case '"': *c = '"'; return true;
        case '\\': *c = '\\'; return true;
        case '/': *c = '/'; return true;
        case 'b': *c = '\b'; return true;
        case 'f': *c = '\f'; return true;
        case 'n': *c = '\n'; return true;
        case 'r': *c = '\r'; return true;
        case 't': *c = '\t'; return true;
        case 'u': {
            if (m_i + 4 > m_s.size()) return false;
            char32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                const char h = m_s[m_i + k];
                const int digit = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
                // The decoded text's reading of the number is more lenient than four digits.
                if (digit < 0) return giveUp();
                v = v * 16 + static_cast<char32_t>(digit);
            }
            // A surrogate pairs with the escape after it, or stands alone, in the decoded text.
            if (v >= 0xD800 && v <= 0xDFFF) return giveUp();
            m_i += 4;
            *c = v;
            return true;
        }
        default: return false;
        }
    }
#ifdef __SSE2__
    // The bytes that end a string's plain run.
    static __m128i stops(__m128i v) {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                            _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0))), _mm_setzero_si128()));
    }
#endif
    // The end of the run of bytes from `i` that stand for themselves in a string of text `p` of
    // `n` bytes: the place of the first quote, backslash or control character, or `n`. Sixteen
    // at a time while there are sixteen.
    static qsizetype plainEnd(const unsigned char* p, qsizetype i, qsizetype n) {
#ifdef __SSE2__
        for (; i + 16 <= n; i += 16) {
            const int mask = _mm_movemask_epi8(stops(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
            if (mask) return i + __builtin_ctz(static_cast<unsigned>(mask));
        }
#endif
        while (i < n && p[i] != '"' && p[i] != '\\' && p[i] >= 0x20) ++i;
        return i;
    }
    const unsigned char* m_p;
    unsigned char* m_at;
};

}  // namespace

LoweredTexts appendLoweredTexts(QByteArrayView json, TextShape shape, std::initializer_list<QByteArrayView> keys, QByteArray& out) {
    // QString's decoding may take a byte-order mark away from the start.
    if (json.startsWith("\xEF\xBB\xBF")) return LoweredTexts::unsure;
    const qsizetype restore = out.size();
    // Room for every string lowered (a code point can grow by half) and a line feed before each,
    // and for the vector stores past the end.
    out.resize(restore + json.size() + json.size() / 2 + 32);
    auto* base = reinterpret_cast<unsigned char*>(out.data());
    ByteScanner s(json, base + restore);
    const auto fail = [&] {
        out.truncate(restore);
        return s.unsure ? LoweredTexts::unsure : LoweredTexts::malformed;
    };
    // The next string lowered after a line feed; an empty one leaves no trace.
    const auto text = [&] {
        unsigned char* before = s.at();
        if (before != base) {
            *before = '\n';
            s.setAt(before + 1);
        }
        unsigned char* start = s.at();
        if (!s.lowered()) return false;
        if (s.at() == start) s.setAt(before);
        return true;
    };
    const auto key = [&](bool* wanted) {
        QByteArrayView name;
        if (!s.string(&name)) return false;
        *wanted = std::any_of(keys.begin(), keys.end(), [&](QByteArrayView k) { return k == name; });
        return true;
    };
    if (!walkTexts(s, shape, text, key)) return fail();
    out.truncate(s.at() - base);
    return LoweredTexts::appended;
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
