// The search index file (see search_index.h).

#include "store/search_index.h"

#include "platform/async.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <cerrno>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace store {

namespace {

// Raised whenever the compact text, the folding or the trigrams change: an index of another
// format is started anew.
constexpr const char* kFormat = "2";
constexpr const char* kTokenizer = "search_grams";

// ---- UTF-8 ------------------------------------------------------------------------------------

// The code point at `p` and its length in bytes. Lenient: the texts come from Qt and are valid;
// anything else still splits the same way every time (a stray byte is one code point of its own).
inline int decode(const unsigned char* p, const unsigned char* end, char32_t* cp) {
    const unsigned char c = *p;
    int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || end - p < n) {
        *cp = 0xDC00u + c;
        return 1;
    }
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            *cp = 0xDC00u + c;
            return 1;
        }
        v = (v << 6) | (p[i] & 0x3F);
    }
    *cp = v;
    return n;
}

inline void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// ---- Folding ----------------------------------------------------------------------------------

// The folded form of the code points of the Basic Multilingual Plane, each block of 256 made when
// first needed.
class FoldTable {
public:
    FoldTable() : m_folded(0x10000), m_same(0x10000, 1) {}
    // Nothing when the code point stays as it is.
    const std::u32string* folded(char32_t c) {
        const size_t block = c >> 8;
        std::call_once(m_blocks[block], [&] { fill(static_cast<char32_t>(block << 8)); });
        return m_same[c] ? nullptr : &m_folded[c];
    }

private:
    void fill(char32_t first) {
        for (char32_t c = first; c < first + 256; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            if (c < 0x80) {
                if (c >= 'A' && c <= 'Z') {
                    m_same[c] = 0;
                    m_folded[c] = std::u32string(1, c + 32);
                }
                continue;
            }
            const QString f = platform::text::foldForSearch(QString(QChar(static_cast<char16_t>(c))));
            if (f.size() == 1 && f.at(0).unicode() == c) continue;
            m_same[c] = 0;
            for (char32_t u : f.toUcs4()) m_folded[c].push_back(u);
        }
    }
    std::vector<std::u32string> m_folded;
    std::vector<unsigned char> m_same;
    std::once_flag m_blocks[256];
};

FoldTable& foldTable() {
    static FoldTable table;
    return table;
}

// Calls `out` with each folded code point of the text.
template <class F>
void forEachFolded(QByteArrayView utf8, F&& out) {
    FoldTable& t = foldTable();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        char32_t cp;
        p += decode(p, end, &cp);
        if (cp < 0x80) {
            out(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
            continue;
        }
        const std::u32string* f = cp < 0x10000 ? t.folded(cp) : nullptr;
        if (f) {
            for (char32_t u : *f) out(u);
        } else {
            out(cp);
        }
    }
}

// ---- The tokenizer of the trigram table ---------------------------------------------------------

// The stored and the searched texts are already made of trigrams (searchGrams): each run of
// three code points is one token.
int gramCreate(void*, const char**, int, Fts5Tokenizer** out) {
    static char instance;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}
void gramDelete(Fts5Tokenizer*) {}
int gramTokenize(Fts5Tokenizer*, void* context, int, const char* text, int size,
                 int (*token)(void*, int, const char*, int, int, int)) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text);
    const auto* end = begin + size;
    const auto* p = begin;
    while (p < end) {
        const auto* start = p;
        for (int i = 0; i < 3 && p < end; ++i) {
            char32_t cp;
            p += decode(p, end, &cp);
        }
        const int s = static_cast<int>(start - begin), e = static_cast<int>(p - begin);
        if (const int rc = token(context, 0, text + s, e - s, s, e); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

bool registerTokenizer(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(s);
    sqlite3_finalize(s);
    if (!api) return false;
    static fts5_tokenizer tokenizer{gramCreate, gramDelete, gramTokenize};
    return api->xCreateTokenizer(api, kTokenizer, nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

// ---- Small SQLite helpers ---------------------------------------------------------------------

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(m_s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return m_ok; }
    sqlite3_stmt* get() const { return m_s; }
    operator sqlite3_stmt*() const { return m_s; }
    void reset() {
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
    }

private:
    sqlite3_stmt* m_s = nullptr;
    bool m_ok = false;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

QByteArray blob(sqlite3_stmt* s, int column) {
    const void* p = sqlite3_column_blob(s, column);
    return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(s, column));
}

QUuid uuidAt(sqlite3_stmt* s, int column) {
    if (sqlite3_column_bytes(s, column) != 16) return {};
    return QUuid::fromRfc4122(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(s, column)), 16));
}

void bindBlob(sqlite3_stmt* s, int index, QByteArrayView bytes) {
    sqlite3_bind_blob64(s, index, bytes.data() ? bytes.data() : "", static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
}

platform::Error sqlError(sqlite3* db, const char* what) {
    return platform::fail(QStringLiteral("Der Suchindex konnte nicht %1 werden: %2").arg(QString::fromUtf8(what), QString::fromUtf8(sqlite3_errmsg(db))),
                          QStringLiteral("search_index"));
}

// Reads the compact texts of the entries through incremental blob handles, in pieces.
class BodyReader {
public:
    explicit BodyReader(sqlite3* db) : m_db(db) {}
    ~BodyReader() {
        if (m_body) sqlite3_blob_close(m_body);
        if (m_id) sqlite3_blob_close(m_id);
    }
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // Whether the text of the entry in `row` contains `needle`; nothing when it cannot be read
    // this way.
    std::optional<bool> contains(qint64 row, const QByteArray& needle) {
        if (!point(&m_body, "body", row) || !point(&m_id, "id", row)) return std::nullopt;
        const int size = sqlite3_blob_bytes(m_body);
        const int n = static_cast<int>(needle.size());
        if (size < n) return false;
        constexpr int kPiece = 16 * 1024;
        m_buffer.resize(static_cast<size_t>(kPiece + n));
        int carry = 0;
        for (int offset = 0; offset < size;) {
            const int length = std::min(kPiece, size - offset);
            if (sqlite3_blob_read(m_body, m_buffer.data() + carry, length, offset) != SQLITE_OK) return std::nullopt;
            const int have = carry + length;
            if (memmem(m_buffer.data(), static_cast<size_t>(have), needle.constData(), static_cast<size_t>(n))) return true;
            offset += length;
            // The end of this piece, where an occurrence may begin that the next one completes.
            carry = std::min(n - 1, have);
            std::memmove(m_buffer.data(), m_buffer.data() + have - carry, static_cast<size_t>(carry));
        }
        return false;
    }
    // The recording id of the entry last read.
    QUuid id() {
        char bytes[16];
        if (sqlite3_blob_bytes(m_id) != 16 || sqlite3_blob_read(m_id, bytes, 16, 0) != SQLITE_OK) return {};
        return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
    }

private:
    bool point(sqlite3_blob** blob, const char* column, qint64 row) {
        if (*blob) {
            if (sqlite3_blob_reopen(*blob, row) == SQLITE_OK) return true;
            sqlite3_blob_close(*blob);  // a failed reopen leaves the handle unusable
            *blob = nullptr;
            return false;
        }
        if (sqlite3_blob_open(m_db, "main", "entries", column, row, 0, blob) == SQLITE_OK) return true;
        if (*blob) sqlite3_blob_close(*blob);
        *blob = nullptr;
        return false;
    }

    sqlite3* m_db;
    sqlite3_blob* m_body = nullptr;
    sqlite3_blob* m_id = nullptr;
    std::vector<char> m_buffer;
};

// The FTS5 query that requires each of these trigrams.
QByteArray matchQuery(QByteArrayView grams, qsizetype maxGrams) {
    QByteArray q;
    const auto* begin = reinterpret_cast<const unsigned char*>(grams.data());
    const auto* end = begin + grams.size();
    const auto* p = begin;
    qsizetype n = 0;
    while (p < end && n < maxGrams) {
        const auto* start = p;
        for (int i = 0; i < 3 && p < end; ++i) {
            char32_t cp;
            p += decode(p, end, &cp);
        }
        if (n++) q += " AND ";
        q += '"';
        for (const auto* c = start; c < p; ++c) {
            if (*c == '"') q += '"';
            q += static_cast<char>(*c);
        }
        q += '"';
    }
    return q;
}

}  // namespace

// ---- The text forms ---------------------------------------------------------------------------

QByteArray compactSearchText(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size() / 2);
    QSet<QByteArrayView> seen;
    // The longest line kept so far and how far into it the lines after it were found: the
    // segments of a transcript follow its full text in order, so each is looked for just there.
    QByteArrayView reference;
    qsizetype cursor = 0;
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype to = text.indexOf('\n', from);
        if (to < 0) to = text.size();
        const QByteArrayView line = text.sliced(from, to - from);
        from = to + 1;
        if (line.isEmpty() || seen.contains(line)) continue;
        if (line.size() < reference.size()) {
            const qsizetype window = std::min(reference.size() - cursor, line.size() + 256);
            if (window >= line.size()) {
                const void* at = memmem(reference.data() + cursor, static_cast<size_t>(window), line.data(), static_cast<size_t>(line.size()));
                if (at) {
                    cursor = static_cast<const char*>(at) - reference.data() + line.size();
                    continue;
                }
            }
        }
        seen.insert(line);
        if (!out.isEmpty()) out += '\n';
        out += line;
        if (line.size() > reference.size()) {
            reference = line;
            cursor = 0;
        }
    }
    return out;
}

QByteArray foldForIndex(QByteArrayView utf8) {
    std::string out;
    out.reserve(static_cast<size_t>(utf8.size()));
    forEachFolded(utf8, [&](char32_t cp) { encode(cp, out); });
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

namespace {

// The distinct non-zero 63-bit keys given to `insert`, in an open-addressing table (0 marks a free
// slot; the key 0 itself is noted apart), then sorted.
class DistinctKeys {
public:
    // Sized for the distinct keys of a text, not for its length: a long transcript repeats a
    // small vocabulary, and a table that stays in the processor's cache is what makes this fast.
    explicit DistinctKeys(qsizetype textSize) {
        while (m_capacity < static_cast<size_t>(textSize) * 2 && m_capacity < kFirstCapacity) m_capacity <<= 1;
        m_table.assign(m_capacity, 0);
        m_keys.reserve(m_capacity / 2);
    }
    void insert(quint64 k) {
        if (k == 0) {
            m_zero = true;
            return;
        }
        size_t i = slot(k);
        while (m_table[i] != 0) {
            if (m_table[i] == k) return;
            i = (i + 1) & (m_capacity - 1);
        }
        m_table[i] = k;
        m_keys.push_back(k);
        if (m_keys.size() * 2 > m_capacity) {  // grow: every key again into a table twice the size
            m_capacity <<= 1;
            m_table.assign(m_capacity, 0);
            for (quint64 key : m_keys) {
                size_t j = slot(key);
                while (m_table[j] != 0) j = (j + 1) & (m_capacity - 1);
                m_table[j] = key;
            }
        }
    }
    std::vector<quint64> sorted() {
        if (m_zero) m_keys.push_back(0);
        std::sort(m_keys.begin(), m_keys.end());
        return std::move(m_keys);
    }

private:
    static constexpr size_t kFirstCapacity = 4096;
    size_t slot(quint64 k) const { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & (m_capacity - 1); }
    size_t m_capacity = 64;
    std::vector<quint64> m_table;
    std::vector<quint64> m_keys;
    bool m_zero = false;
};

QByteArray encodeKeys(const std::vector<quint64>& keys) {
    std::string out;
    out.reserve(keys.size() * 4);
    for (quint64 k : keys) {
        encode(static_cast<char32_t>(k >> 42), out);
        encode(static_cast<char32_t>((k >> 21) & 0x1FFFFF), out);
        encode(static_cast<char32_t>(k & 0x1FFFFF), out);
    }
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

// Marks the tokens of single code points and pairs among the trigrams: (mark, mark, c) and
// (mark, a, b). A text with this noncharacter in it can make such a token look like a trigram or
// a single like a pair; that only adds candidates, which the exact rule then turns away.
constexpr char32_t kShortMark = 0xFFFF;

// The distinct single code points and pairs of a text, as their tokens. Those of code points
// below U+0080, nearly all of a folded text, are bits in a map of two KiB on the stack (two of the
// three keys a code point gives are these); the others go into a DistinctKeys.
class ShortKeys {
public:
    explicit ShortKeys(qsizetype textSize) : m_others(std::min<qsizetype>(textSize, 4096)) {}
    void single(char32_t c) {
        if (c < 128) m_singles[c >> 6] |= quint64(1) << (c & 63);
        else m_others.insert(kMark | (quint64(kShortMark) << 21) | quint64(c));
    }
    // The singles below U+0080 given as the bits of two words, as `single` keeps them.
    void addSingles(const quint64 (&bits)[2]) {
        m_singles[0] |= bits[0];
        m_singles[1] |= bits[1];
    }
    void pair(char32_t b, char32_t c) {
        if (b < 128 && c < 128) {
            const unsigned i = (unsigned(b) << 7) | unsigned(c);
            m_pairs[i >> 6] |= quint64(1) << (i & 63);
        } else {
            m_others.insert(kMark | (quint64(b) << 21) | quint64(c));
        }
    }
    // Every token once, in the order of their keys: the pairs of the map (the mark, then b below
    // U+0080) come before its singles (the mark twice); the other keys are merged in, and a pair
    // whose first code point is the mark itself, the same token as a single, counts once.
    std::vector<quint64> sorted() {
        std::vector<quint64> dense;
        for (unsigned w = 0; w < kPairWords; ++w) {
            for (quint64 bits = m_pairs[w]; bits; bits &= bits - 1) {
                const unsigned i = (w << 6) | unsigned(__builtin_ctzll(bits));
                dense.push_back(kMark | (quint64(i >> 7) << 21) | quint64(i & 127));
            }
        }
        for (unsigned w = 0; w < 2; ++w) {
            for (quint64 bits = m_singles[w]; bits; bits &= bits - 1) {
                dense.push_back(kMark | (quint64(kShortMark) << 21) | quint64((w << 6) | unsigned(__builtin_ctzll(bits))));
            }
        }
        const std::vector<quint64> others = m_others.sorted();
        if (others.empty()) return dense;
        std::vector<quint64> out(dense.size() + others.size());
        std::merge(dense.begin(), dense.end(), others.begin(), others.end(), out.begin());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

private:
    static constexpr quint64 kMark = quint64(kShortMark) << 42;
    static constexpr unsigned kPairWords = 128 * 128 / 64;
    quint64 m_singles[2] = {0, 0};
    quint64 m_pairs[kPairWords] = {};
    DistinctKeys m_others;
};

}  // namespace

QByteArray searchGrams(QByteArrayView utf8) {
    // Three code points of at most 21 bits each make one 63-bit key: exact.
    DistinctKeys keys(utf8.size());
    char32_t a = 0, b = 0;
    int have = 0;
    forEachFolded(utf8, [&](char32_t c) {
        if (have >= 2 && a != U'\n' && b != U'\n' && c != U'\n') keys.insert((quint64(a) << 42) | (quint64(b) << 21) | quint64(c));
        a = b;
        b = c;
        ++have;
    });
    return encodeKeys(keys.sorted());
}

namespace {

// The distinct trigrams of three code points below U+0080, nearly all of a folded text, as bits
// of a map of 128 x 128 x 128 bits (256 KiB, one per thread), with a bit per word of it that
// tells which words hold any. Setting a bit is far cheaper than a lookup in a DistinctKeys, and
// reading the map out gives the keys in their order.
class AsciiTrigrams {
public:
    static AsciiTrigrams& ofThisThread() {
        thread_local std::unique_ptr<AsciiTrigrams> map(new AsciiTrigrams());
        return *map;
    }
    void insert(char32_t a, char32_t b, char32_t c) {
        const unsigned i = (unsigned(a) << 14) | (unsigned(b) << 7) | unsigned(c);
        m_words[i >> 6] |= quint64(1) << (i & 63);
        m_used[i >> 12] |= quint64(1) << ((i >> 6) & 63);
    }
    // The keys (as DistinctKeys makes them) in ascending order; the map is empty again after.
    std::vector<quint64> takeSorted() {
        std::vector<quint64> out;
        for (unsigned u = 0; u < kUsedWords; ++u) {
            for (quint64 used = m_used[u]; used; used &= used - 1) {
                const unsigned w = (u << 6) | unsigned(__builtin_ctzll(used));
                for (quint64 bits = m_words[w]; bits; bits &= bits - 1) {
                    const unsigned i = (w << 6) | unsigned(__builtin_ctzll(bits));
                    out.push_back((quint64(i >> 14) << 42) | (quint64((i >> 7) & 127) << 21) | quint64(i & 127));
                }
                m_words[w] = 0;
            }
            m_used[u] = 0;
        }
        return out;
    }

private:
    AsciiTrigrams() = default;
    static constexpr unsigned kWords = 128 * 128 * 128 / 64;
    static constexpr unsigned kUsedWords = kWords / 64;
    quint64 m_words[kWords] = {};
    quint64 m_used[kUsedWords] = {};
};

}  // namespace

void searchGramsAndShortGrams(QByteArrayView utf8, QByteArray* grams, QByteArray* shortGrams) {
    // The loops of searchGrams and shortSearchGrams in one, over one folding of the text; the
    // trigrams of code points below U+0080 go into the map of this thread, the others into keys.
    AsciiTrigrams& ascii = AsciiTrigrams::ofThisThread();
    DistinctKeys keys(std::min<qsizetype>(utf8.size(), 256));
    ShortKeys shortKeys(utf8.size());
    char32_t a = 0, b = U'\n';
    int have = 0;
    // The single code points below U+0080 are gathered here, in two words the loop keeps at hand.
    quint64 singles[2] = {0, 0};
    // Inlined: a call for each code point would cost more than what is done with it.
    // A pair is the end of a trigram unless it begins a line (or the text): those are noted here,
    // the others read from the trigrams at the end.
    forEachFolded(utf8, [&](char32_t c) __attribute__((always_inline)) {
        if (c != U'\n') {
            if (have >= 1 && b != U'\n') {
                if (have >= 2 && a != U'\n') {
                    if ((a | b | c) < 128) {
                        ascii.insert(a, b, c);
                    } else {
                        keys.insert((quint64(a) << 42) | (quint64(b) << 21) | quint64(c));
                    }
                } else {
                    shortKeys.pair(b, c);
                }
            }
            if (c < 128) {
                singles[c >> 6] |= quint64(1) << (c & 63);
            } else {
                shortKeys.single(c);
            }
        }
        a = b;
        b = c;
        ++have;
    });
    const std::vector<quint64> inMap = ascii.takeSorted();
    const std::vector<quint64> others = keys.sorted();
    for (const std::vector<quint64>* trigrams : {&inMap, &others}) {
        for (quint64 k : *trigrams) shortKeys.pair(static_cast<char32_t>((k >> 21) & 0x1FFFFF), static_cast<char32_t>(k & 0x1FFFFF));
    }
    if (others.empty()) {
        *grams = encodeKeys(inMap);
    } else {
        std::vector<quint64> all(inMap.size() + others.size());
        std::merge(inMap.begin(), inMap.end(), others.begin(), others.end(), all.begin());
        *grams = encodeKeys(all);
    }
    shortKeys.addSingles(singles);
    *shortGrams = encodeKeys(shortKeys.sorted());
}

QByteArray shortSearchGrams(QByteArrayView utf8) {
    ShortKeys keys(utf8.size());
    char32_t previous = U'\n';
    forEachFolded(utf8, [&](char32_t c) {
        if (c != U'\n') {
            keys.single(c);
            if (previous != U'\n') keys.pair(previous, c);
        }
        previous = c;
    });
    return encodeKeys(keys.sorted());
}

// ---- Writes not yet on the disk ----------------------------------------------------------------

// The entries written many at once are committed without waiting for the disk, and made durable
// afterwards on a thread of their own: the index is then usable as soon as it is written, and
// nobody waits for the sync. Until that sync has ended, a marker beside the file, itself made
// durable before the first such write, names the boot of the system they were written in. A
// process that ended in between leaves the writes in the system's cache, whole: within the same
// boot the next open syncs them and goes on with the file. After another boot the file may hold
// half of them, which no check of the file would show; it is removed and built anew.

namespace {

// Both never destroyed: a sync may still run on its thread while the process ends.
std::mutex& markerMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// The index files of this process with writes not synced yet that one of its threads is still
// writing or syncing, each with the number of those (a build may start while the sync of the one
// before still runs). Under markerMutex.
QHash<QString, int>& unsyncedHere() {
    static auto* paths = new QHash<QString, int>;
    return *paths;
}

void releaseUnsynced(const QString& path) {
    auto it = unsyncedHere().find(path);
    if (it != unsyncedHere().end() && --*it <= 0) unsyncedHere().erase(it);
}

QString markerPath(const QString& path) { return path + QStringLiteral("-unsynced"); }

QByteArray bootID() {
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().trimmed();
}

QByteArray readMarker(const QString& path) {
    QFile f(markerPath(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool syncDescriptor(int fd, bool data) { return (data ? ::fdatasync(fd) : ::fsync(fd)) == 0; }

// Syncs the file at `path`; true when it is not there. The index file itself is synced through
// its lasting descriptor: one opened and closed here would let go of the locks this process's
// connections hold on it (its log and journal hold none).
bool syncFile(const QString& path, bool indexFile) {
    if (indexFile) {
        const int fd = platform::files::lastingDescriptor(path);
        if (fd < 0) return !QFileInfo::exists(path);
        return syncDescriptor(fd, true);
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    const bool ok = syncDescriptor(fd, true);
    ::close(fd);
    return ok;
}

// Syncs the folder of `path`, so that files made or removed in it stay so.
bool syncFolderOf(const QString& path) {
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = syncDescriptor(fd, false);
    ::close(fd);
    return ok;
}

// Writes the marker of the index at `path` and makes it durable; its text, empty when it could
// not be.
QByteArray writeMarker(const QString& path) {
    const QByteArray boot = bootID();
    if (boot.isEmpty()) return {};
    const QByteArray text = boot + '\n' + QUuid::createUuid().toRfc4122().toHex() + '\n';
    const QByteArray file = QFile::encodeName(markerPath(path));
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() && syncDescriptor(fd, false);
    ::close(fd);
    if (!written || !syncFolderOf(path)) {
        ::unlink(file.constData());
        return {};
    }
    return text;
}

// Syncs what was written while the marker `text` stood (the file through `fd`, its lasting
// descriptor, when there is one, and the folder, where the rollback journal was removed) and then
// removes the marker when it is still that one.
void syncAndClearMarker(const QString& path, const QByteArray& text, int fd) {
    bool ok = fd >= 0 ? syncDescriptor(fd, true) : syncFile(path, true);
    ok = ok && syncFolderOf(path);
    std::lock_guard lock(markerMutex());
    releaseUnsynced(path);
    // When the sync failed, the marker stays: the next open deals with the file.
    if (ok && readMarker(path) == text) QFile::remove(markerPath(path));
}

// Before the file is opened: settles the writes a marker tells of. False when the file has to
// be started anew.
bool settleUnsyncedWrites(const QString& path) {
    std::lock_guard lock(markerMutex());
    if (unsyncedHere().contains(path)) return true;  // being written or synced by this process now
    const QByteArray text = readMarker(path);
    if (text.isEmpty()) return !QFileInfo::exists(markerPath(path));
    if (text.split('\n').value(0) != bootID()) return false;
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal")}) {
        if (!syncFile(path + suffix, suffix.isEmpty())) return false;
    }
    if (!syncFolderOf(path)) return false;
    QFile::remove(markerPath(path));
    return true;
}

}  // namespace

// ---- The file ---------------------------------------------------------------------------------

struct SearchIndex::Readers {
    QMutex mutex;
    std::vector<sqlite3*> idle;
    ~Readers() {
        for (sqlite3* db : idle) sqlite3_close_v2(db);
    }
};

SearchIndex::SearchIndex(QString path) : m_path(std::move(path)), m_readers(std::make_unique<Readers>()) {}

SearchIndex::~SearchIndex() {
    (void)endWritingMany();
    m_readers.reset();
    if (m_db) sqlite3_close_v2(m_db);
}

std::unique_ptr<SearchIndex> SearchIndex::open(const QString& path) {
    // The index holds titles and transcripts in clear: its folder, and the cache folder above it
    // when it is ours, are the user's alone.
    const QString folder = QFileInfo(path).absolutePath();
    const QString cache = platform::paths::cacheFolder();
    if (folder.startsWith(cache + QLatin1Char('/'))) (void)platform::files::makeFolder(cache, 0700, true);
    (void)platform::files::makeFolder(folder, 0700, true);
    if (!settleUnsyncedWrites(path)) {
        qCWarning(lcStore) << "the search index may have lost writes that were not on the disk yet; it is started anew";
        std::lock_guard lock(markerMutex());
        for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(path + suffix);
        QFile::remove(markerPath(path));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<SearchIndex> index(new SearchIndex(path));
        const platform::Status s = index->prepare();
        if (s) return index;
        qCWarning(lcStore) << "the search index is started anew:" << s.errorMessage();
        index.reset();
        for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(path + suffix);
    }
    return nullptr;
}

platform::Status SearchIndex::prepare() {
    const QByteArray native = QFile::encodeName(m_path);
    platform::files::makeDatabaseFilesPrivate(m_path);
    if (sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        return sqlError(m_db, "geöffnet");
    }
    sqlite3_busy_timeout(m_db, 5000);
    if (!registerTokenizer(m_db)) return sqlError(m_db, "eingerichtet");
    // Pages of 16 KiB for a new file: an entry's compact text is tens of KiB, which pages of 4 KiB
    // split into long chains of overflow pages (the page size of an existing file stays as it is).
    exec(m_db, "PRAGMA page_size=16384");
    if (!exec(m_db, "PRAGMA journal_mode=WAL") || !exec(m_db, "PRAGMA synchronous=NORMAL") ||
        !exec(m_db, "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)") ||
        !exec(m_db, "CREATE TABLE IF NOT EXISTS entries(rowid INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE, stamp BLOB NOT NULL, body BLOB NOT NULL)") ||
        !exec(m_db, "CREATE VIRTUAL TABLE IF NOT EXISTS trigrams USING fts5(grams, tokenize='search_grams', detail=none, columnsize=0, content='')")) {
        return sqlError(m_db, "eingerichtet");
    }
    Statement format(m_db, "SELECT value FROM meta WHERE key = 'format'");
    if (!format.ok()) return sqlError(m_db, "gelesen");
    const int rc = sqlite3_step(format);
    if (rc == SQLITE_ROW) {
        if (std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(format, 0)), kFormat) != 0) {
            return platform::fail(QStringLiteral("Der Suchindex hat ein anderes Format."), QStringLiteral("search_index"));
        }
        return {};
    }
    if (rc != SQLITE_DONE) return sqlError(m_db, "gelesen");
    Statement set(m_db, "INSERT INTO meta(key, value) VALUES('format', ?1)");
    sqlite3_bind_text(set, 1, kFormat, -1, SQLITE_STATIC);
    if (!set.ok() || sqlite3_step(set) != SQLITE_DONE) return sqlError(m_db, "eingerichtet");
    return {};
}

std::optional<QHash<QUuid, QByteArray>> SearchIndex::stamps() {
    Statement s(m_db, "SELECT id, stamp FROM entries");
    if (!s.ok()) return std::nullopt;
    QHash<QUuid, QByteArray> out;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.insert(uuidAt(s, 0), blob(s, 1));
    if (rc != SQLITE_DONE) return std::nullopt;
    return out;
}

platform::Status SearchIndex::update(const std::vector<Entry>& entries, const QList<QUuid>& removed) {
    if (entries.empty() && removed.isEmpty()) return {};
    // Inside the transaction held open for writing many, a failed update takes back all of it (a
    // savepoint would copy every page changed again into a journal of its own).
    const bool nested = m_writingMany;
    if (!nested && !exec(m_db, "BEGIN IMMEDIATE")) return sqlError(m_db, "geschrieben");
    const auto failed = [&](const char* what) {
        const platform::Error e = sqlError(m_db, what);
        exec(m_db, "ROLLBACK");
        m_writingMany = false;
        return platform::Status(e);
    };
    Statement find(m_db, "SELECT rowid, body FROM entries WHERE id = ?1");
    Statement unindex(m_db, "INSERT INTO trigrams(trigrams, rowid, grams) VALUES('delete', ?1, ?2)");
    Statement index(m_db, "INSERT INTO trigrams(rowid, grams) VALUES(?1, ?2)");
    Statement drop(m_db, "DELETE FROM entries WHERE rowid = ?1");
    Statement change(m_db, "UPDATE entries SET stamp = ?2, body = ?3 WHERE rowid = ?1");
    Statement add(m_db, "INSERT INTO entries(id, stamp, body) VALUES(?1, ?2, ?3)");
    if (!find.ok() || !unindex.ok() || !index.ok() || !drop.ok() || !change.ok() || !add.ok()) return failed("geschrieben");

    // The row of an entry, after taking its trigrams out of the table (a contentless table is told
    // the tokens it had); 0 when there is none.
    const auto takeOut = [&](const QUuid& id, qint64* row) {
        *row = 0;
        find.reset();
        const QByteArray key = id.toRfc4122();
        bindBlob(find, 1, key);
        const int rc = sqlite3_step(find);
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) return false;
        *row = sqlite3_column_int64(find, 0);
        const QByteArray body = blob(find, 1);
        const QByteArray grams = searchGrams(body) + shortSearchGrams(body);
        unindex.reset();
        sqlite3_bind_int64(unindex, 1, *row);
        bindBlob(unindex, 2, grams);
        return sqlite3_step(unindex) == SQLITE_DONE;
    };
    for (const QUuid& id : removed) {
        qint64 row;
        if (!takeOut(id, &row)) return failed("geschrieben");
        if (!row) continue;
        drop.reset();
        sqlite3_bind_int64(drop, 1, row);
        if (sqlite3_step(drop) != SQLITE_DONE) return failed("geschrieben");
    }
    for (const Entry& e : entries) {
        qint64 row;
        if (!takeOut(e.id, &row)) return failed("geschrieben");
        sqlite3_stmt* write = row ? change.get() : add.get();
        row ? change.reset() : add.reset();
        if (row) {
            sqlite3_bind_int64(write, 1, row);
        } else {
            bindBlob(write, 1, e.id.toRfc4122());
        }
        bindBlob(write, 2, e.stamp);
        bindBlob(write, 3, e.compactText);
        if (sqlite3_step(write) != SQLITE_DONE) return failed("geschrieben");
        if (!row) row = sqlite3_last_insert_rowid(m_db);
        index.reset();
        sqlite3_bind_int64(index, 1, row);
        bindBlob(index, 2, e.grams + e.shortGrams);
        if (sqlite3_step(index) != SQLITE_DONE) return failed("geschrieben");
    }
    if (!nested && !exec(m_db, "COMMIT")) return failed("geschrieben");
    if (nested && m_writeback >= 0) (void)::sync_file_range(m_writeback, 0, 0, SYNC_FILE_RANGE_WRITE);
    return {};
}

bool SearchIndex::journalMode(const char* mode) {
    Statement s(m_db, (QByteArray("PRAGMA journal_mode=") + mode).constData());
    if (!s.ok() || sqlite3_step(s) != SQLITE_ROW) return false;
    const char* now = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    return now && std::strcmp(now, mode) == 0;
}

void SearchIndex::beginWritingMany() {
    // In a write-ahead log every page is written twice, once into the log and once more when it
    // is copied back, and each commit makes a copy durable. Many entries in a row are written
    // straight into the file under a rollback journal instead, in one transaction: a page the
    // file did not have at its start needs no journal, so the entries written into a new file
    // cost one write each. Only a connection that has the file to itself may switch; with
    // another one open it stays with the log.
    if (m_writingMany) return;
    m_journalSwitched = journalMode("delete");
    // Nothing waits for the disk while they are written (see "Writes not yet on the disk"); where
    // no marker can be made, the commit at the end syncs as usual.
    if (m_journalSwitched) {
        std::lock_guard lock(markerMutex());
        m_marker = writeMarker(m_path);
        if (!m_marker.isEmpty()) {
            ++unsyncedHere()[m_path];
            exec(m_db, "PRAGMA synchronous=OFF");
        }
    }
    m_writingMany = exec(m_db, "BEGIN IMMEDIATE");
    // The pages written meanwhile are handed to the disk as they come, so that the sync at the
    // end has little left to wait for.
    // Through the file's lasting descriptor (platform/files.h): one of its own, closed at the end,
    // would let go of the locks the connections hold on the file.
    if (m_writingMany || !m_marker.isEmpty()) m_writeback = platform::files::lastingDescriptor(m_path);
}

platform::Status SearchIndex::endWritingMany() {
    platform::Status s;
    if (m_writingMany && !exec(m_db, "COMMIT")) {
        s = sqlError(m_db, "geschrieben");
        exec(m_db, "ROLLBACK");
    }
    m_writingMany = false;
    if (m_journalSwitched) journalMode("wal");
    m_journalSwitched = false;
    if (!m_marker.isEmpty()) {
        exec(m_db, "PRAGMA synchronous=NORMAL");
        // Synced on a thread of its own that nobody waits for, not even an open of the file
        // meanwhile; an end of the process before it is through leaves the marker to the next
        // start.
        try {
            std::thread(syncAndClearMarker, m_path, m_marker, m_writeback).detach();
        } catch (const std::system_error&) {
            syncAndClearMarker(m_path, m_marker, m_writeback);  // no thread to be had: synced here
        }
        m_marker.clear();
    }
    m_writeback = -1;  // lasting: never closed
    return s;
}

platform::Status SearchIndex::clear() {
    if (!exec(m_db, "BEGIN IMMEDIATE")) return sqlError(m_db, "geschrieben");
    if (!exec(m_db, "DELETE FROM entries") || !exec(m_db, "INSERT INTO trigrams(trigrams) VALUES('delete-all')") || !exec(m_db, "COMMIT")) {
        const platform::Error e = sqlError(m_db, "geschrieben");
        exec(m_db, "ROLLBACK");
        return e;
    }
    return {};
}

std::optional<std::vector<qint64>> SearchIndex::candidateRows(const QByteArray& needle, qsizetype maxGrams) {
    QByteArray grams = searchGrams(needle);
    // A needle too short for a trigram (one or two code points once folded) takes the entries
    // that have its single code points and its pair.
    if (grams.isEmpty()) {
        grams = shortSearchGrams(needle);
    }
    std::vector<qint64> rows;
    const bool all = grams.isEmpty();
    Statement s(m_db, all ? "SELECT rowid FROM entries" : "SELECT rowid FROM trigrams WHERE trigrams MATCH ?1");
    if (!s.ok()) return std::nullopt;
    const QByteArray query = all ? QByteArray() : matchQuery(grams, maxGrams);
    if (!all) sqlite3_bind_text(s, 1, query.constData(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
}

sqlite3* SearchIndex::reader() {
    {
        QMutexLocker lock(&m_readers->mutex);
        if (!m_readers->idle.empty()) {
            sqlite3* db = m_readers->idle.back();
            m_readers->idle.pop_back();
            return db;
        }
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

void SearchIndex::giveBack(sqlite3* db) {
    QMutexLocker lock(&m_readers->mutex);
    m_readers->idle.push_back(db);
}

std::optional<QSet<QUuid>> SearchIndex::find(const QByteArray& needle) {
    const auto rows = candidateRows(needle, 32);
    if (!rows) return std::nullopt;
    // Confirmed in slices on the work pool, each over a reader connection of its own: a few
    // slices a thread, so that a slow one is made up for by the others.
    const size_t threads = static_cast<size_t>(std::max(1, platform::workPool()->maxThreadCount()));
    const size_t kSlice = std::max<size_t>(32, rows->size() / (threads * 4) + 1);
    struct Slice {
        const qint64* begin;
        const qint64* end;
    };
    std::vector<Slice> slices;
    for (size_t i = 0; i < rows->size(); i += kSlice) slices.push_back({rows->data() + i, rows->data() + std::min(rows->size(), i + kSlice)});
    struct Found {
        QList<QUuid> ids;
        bool ok = true;
    };
    const auto confirm = [this, &needle](const Slice& slice) {
        Found f;
        sqlite3* db = reader();
        if (!db) return Found{{}, false};
        {
            // Each text is read piece by piece and no further than its first occurrence.
            BodyReader bodies(db);
            Statement s(db, "SELECT id, body FROM entries WHERE rowid = ?1");
            f.ok = s.ok();
            for (const qint64* r = slice.begin; f.ok && r < slice.end; ++r) {
                if (const auto found = bodies.contains(*r, needle)) {
                    if (*found) f.ids.append(bodies.id());
                    continue;
                }
                // Not to be read piece by piece (gone, or an error): read whole, errors told.
                s.reset();
                sqlite3_bind_int64(s, 1, *r);
                const int rc = sqlite3_step(s);
                if (rc == SQLITE_DONE) continue;
                if (rc != SQLITE_ROW) {
                    f.ok = false;
                    break;
                }
                const void* body = sqlite3_column_blob(s, 1);
                const size_t size = static_cast<size_t>(sqlite3_column_bytes(s, 1));
                if (body && memmem(body, size, needle.constData(), static_cast<size_t>(needle.size()))) f.ids.append(uuidAt(s, 0));
            }
        }
        giveBack(db);
        return f;
    };
    const QList<Found> found = QtConcurrent::blockingMapped<QList<Found>>(platform::workPool(), slices, std::function<Found(const Slice&)>(confirm));
    QSet<QUuid> out;
    for (const Found& f : found) {
        if (!f.ok) return std::nullopt;
        for (const QUuid& id : f.ids) out.insert(id);
    }
    return out;
}

std::optional<QSet<QUuid>> SearchIndex::candidates(const QByteArray& needle) {
    const auto rows = candidateRows(needle, 32);
    if (!rows) return std::nullopt;
    Statement s(m_db, "SELECT id FROM entries WHERE rowid = ?1");
    if (!s.ok()) return std::nullopt;
    QSet<QUuid> out;
    for (qint64 r : *rows) {
        s.reset();
        sqlite3_bind_int64(s, 1, r);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            out.insert(uuidAt(s, 0));
        } else if (rc != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace store
