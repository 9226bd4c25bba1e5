// The text forms of the search index (see search_text.h).

#include "store/search_text.h"

#include <QHash>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace store {

// ---- Finding a needle -------------------------------------------------------------------------

namespace {

// The blocks of the text where both the needle's first and its last byte stand at the right
// distance are compared in full (Muła's filter): in text of words such a pair of bytes is rare,
// so most blocks are passed over with a few vector instructions. A text that gives many such
// pairs without a match (long runs of one letter, say) would make the comparisons add up to the
// needle's length times the text's; once they have cost more than the bytes passed over, the
// rest is left to memmem, which stays linear.
struct Filtered {
    const char* text;
    size_t size;
    const char* needle;
    size_t n;
    size_t compared = 0;

    // Whether the needle stands at one of the mask's places in the block at `at`.
    bool matchIn(size_t at, unsigned mask) {
        for (; mask; mask &= mask - 1) {
            const size_t bit = static_cast<size_t>(__builtin_ctz(mask));
            if (std::memcmp(text + at + bit + 1, needle + 1, n - 2) == 0) return true;
            compared += n;
        }
        return false;
    }
    bool tooManyPairs(size_t at) const { return compared > at + 4096; }
    // The rest of the text from `at`.
    bool restContains(size_t at) const { return size - at >= n && memmem(text + at, size - at, needle, n) != nullptr; }
};

// A search over the whole text, with one width of vectors (or none).
using Search = bool (*)(Filtered);

#if defined(__x86_64__)
bool containsSse2(Filtered f) {
    const __m128i first = _mm_set1_epi8(f.needle[0]);
    const __m128i last = _mm_set1_epi8(f.needle[f.n - 1]);
    size_t at = 0;
    for (; at + 16 + f.n - 1 <= f.size; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.text + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.text + at + f.n - 1));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        if (mask && f.matchIn(at, mask)) return true;
        if (f.tooManyPairs(at)) return f.restContains(at + 16);
    }
    return f.restContains(at);
}

__attribute__((target("avx2"))) bool containsAvx2(Filtered f) {
    const __m256i first = _mm256_set1_epi8(f.needle[0]);
    const __m256i last = _mm256_set1_epi8(f.needle[f.n - 1]);
    size_t at = 0;
    for (; at + 32 + f.n - 1 <= f.size; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.text + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f.text + at + f.n - 1));
        const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        if (mask && f.matchIn(at, mask)) return true;
        if (f.tooManyPairs(at)) return f.restContains(at + 32);
    }
    return f.restContains(at);
}

const Search kWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? containsAvx2 : containsSse2;
}();
const Search kNarrow = containsSse2;
#else
bool containsPlain(Filtered f) { return f.restContains(0); }
const Search kWide = containsPlain;
const Search kNarrow = containsPlain;
#endif

bool containsWith(QByteArrayView haystack, QByteArrayView needle, Search search) {
    const size_t n = static_cast<size_t>(needle.size());
    const size_t size = static_cast<size_t>(haystack.size());
    if (n == 0) return true;
    if (size < n) return false;
    if (n == 1) return std::memchr(haystack.data(), needle.front(), size) != nullptr;
    return search(Filtered{haystack.data(), size, needle.data(), n});
}

}  // namespace

bool containsBytes(QByteArrayView haystack, QByteArrayView needle) { return containsWith(haystack, needle, kWide); }
bool containsBytesNarrow(QByteArrayView haystack, QByteArrayView needle) { return containsWith(haystack, needle, kNarrow); }

namespace {

// ---- UTF-8 ------------------------------------------------------------------------------------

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


// Calls `out` with each code point of the text.
template <class F>
inline void forEachCodePoint(QByteArrayView utf8, F&& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        char32_t cp;
        if (*p < 0x80) {
            cp = *p++;
        } else {
            p += decodeCodePoint(p, end, &cp);
        }
        out(cp);
    }
}

}  // namespace

// ---- The text forms ---------------------------------------------------------------------------

namespace {

// The lines kept so far, told apart first by their length and their first and last eight bytes
// and only then compared in full: a hash of every line (the whole transcript among them, twice)
// cost more than the rare comparison of two lines that begin and end alike. They are few (a
// text's fields and the lines that no longer line contains) and every line is looked up, so
// they are kept in a small open table: a lookup is a shift and a comparison or two, where the
// standard library's table divided by a prime at every lookup and allocated a node for every
// line kept.
class KeptLines {
public:
    KeptLines() : m_slots(kFirstSlots) {}
    bool contains(QByteArrayView line) const {
        const quint64 key = keyOf(line);
        for (size_t i = slotOf(key);; i = (i + 1) & (m_slots.size() - 1)) {
            const Slot& s = m_slots[i];
            if (!s.used) return false;
            if (s.key == key && s.line == line) return true;
        }
    }
    void insert(QByteArrayView line) {
        if ((m_count + 1) * 2 > m_slots.size()) {
            std::vector<Slot> old(m_slots.size() * 2);
            old.swap(m_slots);
            for (const Slot& s : old) {
                if (s.used) place(s);
            }
        }
        place({keyOf(line), line, true});
        ++m_count;
    }

private:
    struct Slot {
        quint64 key = 0;
        QByteArrayView line;
        bool used = false;
    };
    static constexpr size_t kFirstSlots = 64;
    size_t slotOf(quint64 key) const { return static_cast<size_t>(key >> 32) & (m_slots.size() - 1); }
    void place(const Slot& slot) {
        size_t i = slotOf(slot.key);
        while (m_slots[i].used) i = (i + 1) & (m_slots.size() - 1);
        m_slots[i] = slot;
    }

    static quint64 keyOf(QByteArrayView line) {
        const size_t n = static_cast<size_t>(line.size());
        const size_t k = std::min<size_t>(n, 8);
        quint64 head = 0, tail = 0;
        std::memcpy(&head, line.data(), k);
        std::memcpy(&tail, line.data() + n - k, k);
        quint64 h = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 31);
    }
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

}  // namespace

QByteArray compactSearchText(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size() / 2);
    KeptLines seen;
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
                // A segment nearly always starts where the one before it ended or just after the
                // space between them: those places are compared first, in order, so the first
                // occurrence found is the one memmem would find.
                const char* start = reference.data() + cursor;
                const void* at = nullptr;
                constexpr qsizetype kNear = 4;
                for (qsizetype k = 0; k < kNear && k + line.size() <= window; ++k) {
                    if (std::memcmp(start + k, line.data(), static_cast<size_t>(line.size())) == 0) {
                        at = start + k;
                        break;
                    }
                }
                if (!at && window - kNear >= line.size()) {
                    at = memmem(start + kNear, static_cast<size_t>(window - kNear), line.data(), static_cast<size_t>(line.size()));
                }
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
// below U+0080, nearly all of a text, are bits in a map of two KiB on the stack (two of the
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
    forEachCodePoint(utf8, [&](char32_t c) {
        if (have >= 2 && a != U'\n' && b != U'\n' && c != U'\n') keys.insert((quint64(a) << 42) | (quint64(b) << 21) | quint64(c));
        a = b;
        b = c;
        ++have;
    });
    return encodeKeys(keys.sorted());
}

namespace {

// The distinct trigrams of three code points below U+0080, nearly all of a text, as bits
// of a map of 128 x 128 x 128 bits (256 KiB, one per thread), with a bit per word of it that
// tells which words hold any. Setting a bit is far cheaper than a lookup in a DistinctKeys, and
// reading the map out gives the keys in their order.
class AsciiTrigrams {
public:
    static AsciiTrigrams& ofThisThread() {
        thread_local std::unique_ptr<AsciiTrigrams> map(new AsciiTrigrams());
        return *map;
    }
    void insert(char32_t a, char32_t b, char32_t c) { insertIndex((unsigned(a) << 14) | (unsigned(b) << 7) | unsigned(c)); }
    // The trigram whose three 7-bit code points are the bits of `i`, first one highest.
    void insertIndex(unsigned i) {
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

namespace {

// The trigrams, pairs and singles of the pieces of a text given to it, gathered as
// searchGramsAndShortGrams gathers those of the whole text: the trigrams of code points below
// U+0080 in the map of this thread, the others as keys.
class GramCollector {
public:
    // The first two and the last two code points of a piece and how many it has (the first and
    // last place of those it has fewer than two of are zero).
    struct Ends {
        char32_t first = 0, second = 0, beforeLast = 0, last = 0;
        size_t count = 0;
    };

    explicit GramCollector(qsizetype textSize)
        : m_ascii(AsciiTrigrams::ofThisThread()), m_keys(std::min<qsizetype>(textSize, 256)), m_shortKeys(textSize) {}

    // Every trigram, pair and single within these bytes, as if they began a line.
    Ends feed(const unsigned char* p, const unsigned char* end) {
        char32_t a = 0, b = U'\n';
        size_t have = 0;
        Ends ends;
        // Inlined: a call for each code point would cost more than what is done with it.
        // A pair is the end of a trigram unless it begins a line (or the piece): those are noted
        // here, the others read from the trigrams at the end.
        const auto step = [&](char32_t c) __attribute__((always_inline)) {
            if (c != U'\n') {
                if (have >= 1 && b != U'\n') {
                    if (have >= 2 && a != U'\n') {
                        trigram(a, b, c);
                    } else {
                        m_shortKeys.pair(b, c);
                    }
                }
                single(c);
            }
            a = b;
            b = c;
            ++have;
        };
        while (p < end) {
            // Within a line of code points below U+0080, nearly all of a text, every byte ends a
            // trigram of the map and is a single: the same as `step` does, without its tests.
            if (have >= 2 && (a | b) < 128 && a != U'\n' && b != U'\n') {
                unsigned index = (unsigned(a) << 7) | unsigned(b);
                const auto* run = p;
                while (run < end && *run < 0x80 && *run != '\n') {
                    const unsigned c = *run++;
                    index = ((index << 7) | c) & 0x1FFFFF;
                    m_ascii.insertIndex(index);
                    m_singles[c >> 6] |= quint64(1) << (c & 63);
                }
                if (run != p) {
                    have += size_t(run - p);
                    a = (index >> 7) & 127;
                    b = index & 127;
                    p = run;
                    continue;
                }
            }
            char32_t c;
            if (*p < 0x80) {
                c = *p++;
            } else {
                p += decodeCodePoint(p, end, &c);
            }
            if (have == 0) ends.first = c;
            else if (have == 1) ends.second = c;
            step(c);
        }
        ends.count = have;
        if (have >= 1) ends.last = b;
        if (have >= 2) ends.beforeLast = a;
        return ends;
    }
    // The trigram and pair that end at code point c after a, b (none that holds a line feed).
    void trigram(char32_t a, char32_t b, char32_t c) {
        if (a == U'\n' || b == U'\n' || c == U'\n') return;
        if ((a | b | c) < 128) {
            m_ascii.insert(a, b, c);
        } else {
            m_keys.insert((quint64(a) << 42) | (quint64(b) << 21) | quint64(c));
        }
    }
    void pair(char32_t b, char32_t c) {
        if (b != U'\n' && c != U'\n') m_shortKeys.pair(b, c);
    }
    void single(char32_t c) {
        if (c < 128) {
            m_singles[c >> 6] |= quint64(1) << (c & 63);
        } else {
            m_shortKeys.single(c);
        }
    }

    void finish(QByteArray* grams, QByteArray* shortGrams) {
        const std::vector<quint64> inMap = m_ascii.takeSorted();
        const std::vector<quint64> others = m_keys.sorted();
        for (const std::vector<quint64>* trigrams : {&inMap, &others}) {
            for (quint64 k : *trigrams) m_shortKeys.pair(static_cast<char32_t>((k >> 21) & 0x1FFFFF), static_cast<char32_t>(k & 0x1FFFFF));
        }
        if (others.empty()) {
            *grams = encodeKeys(inMap);
        } else {
            std::vector<quint64> all(inMap.size() + others.size());
            std::merge(inMap.begin(), inMap.end(), others.begin(), others.end(), all.begin());
            *grams = encodeKeys(all);
        }
        m_shortKeys.addSingles(m_singles);
        *shortGrams = encodeKeys(m_shortKeys.sorted());
    }

private:
    AsciiTrigrams& m_ascii;
    DistinctKeys m_keys;
    ShortKeys m_shortKeys;
    // The single code points below U+0080, in two words kept at hand.
    quint64 m_singles[2] = {0, 0};
};

}  // namespace

void searchGramsAndShortGrams(QByteArrayView utf8, QByteArray* grams, QByteArray* shortGrams) {
    // The loops of searchGrams and shortSearchGrams in one, in one pass over the text.
    GramCollector collector(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    collector.feed(p, p + utf8.size());
    collector.finish(grams, shortGrams);
}

void searchGramsOfTokens(QByteArrayView utf8, const TextTokens& tokens, QByteArray* grams, QByteArray* shortGrams) {
    // Every trigram of the text lies within one token or across the place where one meets the
    // next: a token between two others has a letter or digit and at least one code point after
    // it, so no trigram spans three. Those within are taken once per distinct token, those across
    // from each token's last two code points and the next one's first two.
    GramCollector collector(utf8.size());
    const auto* text = reinterpret_cast<const unsigned char*>(utf8.data());
    std::vector<GramCollector::Ends> ends(tokens.count);
    for (size_t t = 0; t < tokens.count; ++t) ends[t] = collector.feed(text + tokens.starts[t], text + tokens.starts[t] + tokens.lengths[t]);
    const auto across = [&](const GramCollector::Ends& x, const GramCollector::Ends& y) {
        if (x.count == 0 || y.count == 0) return;
        collector.pair(x.last, y.first);
        if (x.count >= 2) collector.trigram(x.beforeLast, x.last, y.first);
        if (y.count >= 2) collector.trigram(x.last, y.first, y.second);
    };
    // What is across a meeting depends only on the first token's end and the second one's start,
    // of which a text has few: each meeting of the text is a bit of the map of those that meet,
    // and each bit is taken once.
    std::vector<quint32> tailOf(tokens.count), headOf(tokens.count);
    std::vector<size_t> tails, heads;  // a token of each end and start
    {
        QHash<quint64, quint32> tailIds, headIds;
        for (size_t t = 0; t < tokens.count; ++t) {
            const GramCollector::Ends& e = ends[t];
            const quint64 two = e.count >= 2 ? quint64(1) << 63 : 0;
            const auto tail = tailIds.emplace(two | (quint64(e.beforeLast) << 21) | e.last, static_cast<quint32>(tails.size()));
            if (*tail == tails.size()) tails.push_back(t);
            tailOf[t] = *tail;
            const auto head = headIds.emplace(two | (quint64(e.first) << 21) | e.second, static_cast<quint32>(heads.size()));
            if (*head == heads.size()) heads.push_back(t);
            headOf[t] = *head;
        }
    }
    constexpr size_t kMapBits = size_t(1) << 18;
    if (tails.size() * heads.size() <= kMapBits) {
        const size_t width = heads.size();
        std::vector<quint64> met((tails.size() * width + 63) / 64, 0);
        for (size_t i = 1; i < tokens.size; ++i) {
            const size_t bit = tailOf[tokens.sequence[i - 1]] * width + headOf[tokens.sequence[i]];
            met[bit >> 6] |= quint64(1) << (bit & 63);
        }
        for (size_t w = 0; w < met.size(); ++w) {
            for (quint64 bits = met[w]; bits; bits &= bits - 1) {
                const size_t bit = (w << 6) | size_t(__builtin_ctzll(bits));
                across(ends[tails[bit / width]], ends[heads[bit % width]]);
            }
        }
    } else {
        for (size_t i = 1; i < tokens.size; ++i) across(ends[tokens.sequence[i - 1]], ends[tokens.sequence[i]]);
    }
    collector.finish(grams, shortGrams);
}

QByteArray shortSearchGrams(QByteArrayView utf8) {
    ShortKeys keys(utf8.size());
    char32_t previous = U'\n';
    forEachCodePoint(utf8, [&](char32_t c) {
        if (c != U'\n') {
            keys.single(c);
            if (previous != U'\n') keys.pair(previous, c);
        }
        previous = c;
    });
    return encodeKeys(keys.sorted());
}

}  // namespace store
