// The token form of a compact search text (see search_tokens.h).

#include "store/search_tokens.h"

#include "store/search_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace store {

namespace {

// The form's layout, numbers little-endian: the mark, the width of a token's number (1, 2 or 4
// bytes), the number of tokens n and the text's length in tokens k (4 bytes each), the n + 1
// offsets of the tokens in the dictionary (4 bytes each), the dictionary, and the k numbers.
constexpr unsigned char kMark = 0xFF;
constexpr qsizetype kHead = 10;

inline bool isWordByte(unsigned char c) { return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Whether the text is cut before the byte at `p` (p > 0): a letter or digit after anything else.
inline bool cutBefore(const unsigned char* b, qsizetype p) { return !isWordByte(b[p - 1]) && isWordByte(b[p]); }

void put32(QByteArray& out, quint32 v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    out.append(b, 4);
}
inline quint32 get32(const unsigned char* p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }

// A body in the token form, its parts in place.
struct Tokens {
    int width = 0;
    quint32 n = 0, k = 0;
    const unsigned char* offsets = nullptr;  // n + 1 of them
    const char* dictionary = nullptr;
    qsizetype dictionarySize = 0;
    const unsigned char* numbers = nullptr;

    quint32 offset(quint32 t) const { return get32(offsets + 4 * static_cast<size_t>(t)); }
    // The number at place i of the text; n (no token) where the body is damaged.
    quint32 number(quint32 i) const {
        const quint32 v = rawNumber(i);
        return v < n ? v : n;
    }
    quint32 rawNumber(quint32 i) const {
        const unsigned char* p = numbers + static_cast<size_t>(i) * static_cast<size_t>(width);
        return width == 1 ? p[0] : width == 2 ? quint32(p[0]) | quint32(p[1]) << 8 : get32(p);
    }
    // The token the dictionary's byte at `at` belongs to.
    quint32 tokenAt(quint32 at) const {
        quint32 lo = 0, hi = n;  // offset(lo) <= at < offset(hi)
        while (hi - lo > 1) {
            const quint32 mid = lo + (hi - lo) / 2;
            if (offset(mid) <= at) lo = mid;
            else hi = mid;
        }
        return lo;
    }
};

enum class Parsed { Damaged, More, Whole };

// Reads the parts of a body of `size` bytes that its first bytes `head` hold: the form's head,
// the offsets and the dictionary; More (with *need, the bytes the next part needs) until they are
// all there. `whole`: the size must hold the text's numbers too (else its dictionary is enough).
Parsed parseHead(QByteArrayView head, qsizetype size, Tokens* t, bool whole, qsizetype* need = nullptr) {
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    const auto more = [&](qsizetype bytes) {
        if (need) *need = bytes;
        return Parsed::More;
    };
    if (size < kHead || (!head.isEmpty() && b[0] != kMark)) return Parsed::Damaged;
    if (head.size() < kHead) return more(kHead);
    t->width = b[1];
    if (t->width != 1 && t->width != 2 && t->width != 4) return Parsed::Damaged;
    t->n = get32(b + 2);
    t->k = get32(b + 6);
    const qsizetype offsetsSize = 4 * (qsizetype(t->n) + 1);
    if (size - kHead < offsetsSize) return Parsed::Damaged;
    if (head.size() < kHead + offsetsSize) return more(kHead + offsetsSize);
    t->offsets = b + kHead;
    if (t->offset(0) != 0) return Parsed::Damaged;
    t->dictionarySize = t->offset(t->n);
    if (size - kHead - offsetsSize < t->dictionarySize) return Parsed::Damaged;
    if (whole && size - kHead - offsetsSize - t->dictionarySize != qsizetype(t->k) * t->width) return Parsed::Damaged;
    if (head.size() < kHead + offsetsSize + t->dictionarySize) return more(kHead + offsetsSize + t->dictionarySize);
    t->dictionary = reinterpret_cast<const char*>(t->offsets + offsetsSize);
    t->numbers = reinterpret_cast<const unsigned char*>(t->dictionary + t->dictionarySize);
    // The offsets and the numbers are checked where they are used: a search reads the dictionary
    // within its bounds and few of the numbers.
    return Parsed::Whole;
}

bool parse(QByteArrayView body, Tokens* t, bool whole = true) { return parseHead(body, body.size(), t, whole) == Parsed::Whole; }

// Calls `each` with every place of `needle` in `hay`, in order, until it returns true; whether it
// did. The pieces and runs looked for are short and their first two bytes together rare, so the
// places of those two are found sixteen at a time and compared in full.
template <class F>
bool places(const char* hay, size_t size, QByteArrayView needle, F&& each) {
    const size_t n = static_cast<size_t>(needle.size());
    if (n == 0 || n > size) return false;
    const auto* h = reinterpret_cast<const unsigned char*>(hay);
    const auto* e = reinterpret_cast<const unsigned char*>(needle.data());
    if (n == 1) {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i byte = _mm_set1_epi8(static_cast<char>(e[0]));
        for (; i + 16 <= size; i += 16) {
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)), byte)));
            for (; mask; mask &= mask - 1) {
                if (each(i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
            }
        }
#endif
        for (; i < size; ++i) {
            if (h[i] == e[0] && each(i)) return true;
        }
        return false;
    }
    const size_t last = size - n;  // the last place the needle fits at
    const auto at = [&](size_t i) { return std::memcmp(h + i + 2, e + 2, n - 2) == 0 && each(i); };
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(static_cast<char>(e[0])), second = _mm_set1_epi8(static_cast<char>(e[1]));
    for (; i + 16 <= last; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(y, second))));
        for (; mask; mask &= mask - 1) {
            if (at(i + static_cast<size_t>(__builtin_ctz(mask)))) return true;
        }
    }
#endif
    for (; i <= last; ++i) {
        if (h[i] == e[0] && h[i + 1] == e[1] && at(i)) return true;
    }
    return false;
}

// Calls `each` with the dictionary offset of every occurrence of `piece` in the dictionary, until
// it returns false.
template <class F>
void occurrences(const Tokens& t, QByteArrayView piece, F&& each) {
    places(t.dictionary, static_cast<size_t>(t.dictionarySize), piece, [&](size_t at) { return !each(static_cast<quint32>(at)); });
}

}  // namespace

namespace {


// A token's hash; `room` is how many bytes of the text there are from `p` on (at least n), so
// that its last few bytes are read with one load where the text goes on far enough.
inline quint64 hashOf(const unsigned char* p, size_t n, size_t room) {
    constexpr quint64 k = 0x9E3779B97F4A7C15ull;
    quint64 h = n * k;
    for (; n >= 8; p += 8, n -= 8, room -= 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    quint64 w = 0;
    if (room >= 8) {
        std::memcpy(&w, p, 8);
        w &= n ? ~0ull >> (64 - 8 * n) : 0;  // little-endian: the token's bytes are the low ones
    } else {
        for (size_t i = 0; i < n; ++i) w |= quint64(p[i]) << (8 * i);
    }
    h = (h ^ w) * k;
    return h ^ (h >> 32);
}

// Whether the n bytes of the text at `a` and at `b` are the same; short ones compared as one word
// each where the text goes on far enough.
inline bool sameBytes(const unsigned char* text, size_t a, size_t b, size_t n, size_t size) {
    if (n <= 8 && a + 8 <= size && b + 8 <= size) {
        quint64 x, y;
        std::memcpy(&x, text + a, 8);
        std::memcpy(&y, text + b, 8);
        return ((x ^ y) & (n ? ~0ull >> (64 - 8 * n) : 0)) == 0;
    }
    return std::memcmp(text + a, text + b, n) == 0;
}

// The places where the text's tokens begin (0 and every cut) and its end, in order. The cuts are
// found sixteen bytes at a time: the bytes that are letters or digits as a mask, a cut where such
// a byte follows one that is not.
void cutsOf(const unsigned char* b, size_t size, std::vector<quint32>* out) {
    out->clear();
    out->reserve(size / 5 + 2);
    out->push_back(0);
    size_t i = 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), a = _mm_set1_epi8('a'), z = _mm_set1_epi8(25), upper = _mm_set1_epi8(0x20);
    for (; i + 16 <= size; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i - 1));
        const auto wordMask = [&](__m128i v) {
            const __m128i d = _mm_sub_epi8(v, zero);
            const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
            const __m128i l = _mm_sub_epi8(_mm_or_si128(v, upper), a);
            const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(l, z), l);
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)) | _mm_movemask_epi8(v));
        };
        for (unsigned cut = wordMask(x) & ~wordMask(prev) & 0xFFFFu; cut; cut &= cut - 1) out->push_back(static_cast<quint32>(i + static_cast<size_t>(__builtin_ctz(cut))));
    }
#endif
    for (; i < size; ++i) {
        if (cutBefore(b, static_cast<qsizetype>(i))) out->push_back(static_cast<quint32>(i));
    }
    if (size > 0) out->push_back(static_cast<quint32>(size));
}

}  // namespace

namespace {

// The token form of `compact`, or nothing once it is sure to be larger than `limit` bytes.
// How much of a text is read before a form that may be given up is judged by what it holds.
constexpr size_t kEarlyJudgement = 16384;

std::optional<QByteArray> tokenize(QByteArrayView compact, qsizetype limit) {
    const auto* b = reinterpret_cast<const unsigned char*>(compact.data());
    const auto size = static_cast<size_t>(compact.size());
    // The distinct tokens (where each first stands, and its length) and the text's numbers; the
    // numbers found through an open table of the tokens' hashes.
    std::vector<quint32> starts, lengths, sequence;
    sequence.reserve(size / 6 + 1);
    std::vector<quint32> table(1024, 0);  // a token's number + 1; 0 when free
    size_t mask = table.size() - 1;
    std::vector<quint32> cuts;
    cutsOf(b, size, &cuts);
    size_t dictionarySoFar = 0;
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        const size_t start = cuts[c], end = cuts[c + 1];
        const size_t n = end - start;
        size_t slot = hashOf(b + start, n, size - start) & mask;
        for (;; slot = (slot + 1) & mask) {
            const quint32 held = table[slot];
            if (held == 0) {
                table[slot] = static_cast<quint32>(starts.size()) + 1;
                sequence.push_back(static_cast<quint32>(starts.size()));
                starts.push_back(static_cast<quint32>(start));
                lengths.push_back(static_cast<quint32>(n));
                dictionarySoFar += n;
                // What the form holds already (numbers of one byte at least) only grows.
                const qsizetype formSize = kHead + 4 * qsizetype(starts.size() + 1) + qsizetype(dictionarySoFar) + qsizetype(sequence.size());
                if (formSize > limit) return std::nullopt;
                // A form that may be given up is given up early where its first 16 KiB of text
                // already need more than three fifths of their size: a text of thousands of
                // distinct words, whose dictionary goes on growing nearly as fast as the text.
                if (limit < qsizetype(size) && start >= kEarlyJudgement && formSize * 5 > qsizetype(start) * 3) return std::nullopt;
                break;
            }
            if (lengths[held - 1] == n && sameBytes(b, starts[held - 1], start, n, size)) {
                sequence.push_back(held - 1);
                break;
            }
        }
        // Kept at most half full: the table doubles, its tokens placed again.
        if (starts.size() * 2 > table.size()) {
            table.assign(table.size() * 2, 0);
            mask = table.size() - 1;
            for (size_t t = 0; t < starts.size(); ++t) {
                size_t s = hashOf(b + starts[t], lengths[t], size - starts[t]) & mask;
                while (table[s]) s = (s + 1) & mask;
                table[s] = static_cast<quint32>(t) + 1;
            }
        }
    }
    const size_t count = starts.size();
    const int width = count <= 0x100 ? 1 : count <= 0x10000 ? 2 : 4;
    quint32 dictionary = 0;
    for (const quint32 l : lengths) dictionary += l;
    QByteArray out;
    out.reserve(kHead + 4 * qsizetype(count + 1) + qsizetype(dictionary) + qsizetype(sequence.size()) * width);
    out.append(static_cast<char>(kMark));
    out.append(static_cast<char>(width));
    put32(out, static_cast<quint32>(count));
    put32(out, static_cast<quint32>(sequence.size()));
    quint32 offset = 0;
    put32(out, 0);
    for (const quint32 l : lengths) put32(out, offset += l);
    for (size_t t = 0; t < count; ++t) out.append(compact.data() + starts[t], lengths[t]);
    const qsizetype at = out.size();
    out.resize(at + qsizetype(sequence.size()) * width);
    char* p = out.data() + at;
    for (const quint32 n : sequence) {
        const char bytes[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
        std::memcpy(p, bytes, static_cast<size_t>(width));
        p += width;
    }
    return out;
}

}  // namespace

bool isTokenForm(QByteArrayView head) { return !head.isEmpty() && static_cast<unsigned char>(head.front()) == kMark; }

QByteArray tokenizedSearchText(QByteArrayView compact) { return *tokenize(compact, std::numeric_limits<qsizetype>::max()); }

QByteArray storedSearchText(QByteArrayView compact) {
    // Given up as soon as the form is sure to be more than half the text.
    std::optional<QByteArray> tokens = tokenize(compact, compact.size() / 2);
    if (tokens && tokens->size() <= compact.size() / 2) return *std::move(tokens);
    return compact.toByteArray();
}

QByteArray searchTextOfBody(QByteArrayView body) {
    Tokens t;
    if (body.isEmpty() || static_cast<unsigned char>(body.front()) != kMark) return body.toByteArray();
    if (!parse(body, &t)) return {};
    QByteArray out;
    out.reserve(t.dictionarySize * 4);
    for (quint32 i = 0; i < t.k; ++i) {
        const quint32 n = t.number(i);
        if (n == t.n || t.offset(n + 1) < t.offset(n) || t.offset(n + 1) > t.dictionarySize) return {};
        out.append(t.dictionary + t.offset(n), t.offset(n + 1) - t.offset(n));
    }
    return out;
}

TokenNeedle::TokenNeedle(QByteArray needle) : m_needle(std::move(needle)) {
    const auto* b = reinterpret_cast<const unsigned char*>(m_needle.constData());
    qsizetype start = 0;
    for (qsizetype p = 1; p < m_needle.size(); ++p) {
        if (cutBefore(b, p)) {
            m_pieces.push_back(QByteArrayView(m_needle.constData() + start, p - start));
            start = p;
        }
    }
    m_pieces.push_back(QByteArrayView(m_needle.constData() + start, m_needle.size() - start));
}

bool TokenNeedle::foundIn(QByteArrayView body) const {
    if (body.isEmpty() || static_cast<unsigned char>(body.front()) != kMark) return containsBytes(body, m_needle);
    return TokenSearch(*this, body.size()).feed(body).value_or(false);
}

TokenSearch::TokenSearch(const TokenNeedle& needle, qsizetype size) : m_needle(needle), m_size(size), m_wanted(std::min<qsizetype>(size, 4096)) {}

std::optional<bool> TokenSearch::feed(QByteArrayView head) {
    const auto& pieces = m_needle.m_pieces;
    Tokens t;
    qsizetype need = 0;
    switch (parseHead(head, m_size, &t, pieces.size() > 1, &need)) {
    case Parsed::Damaged: return false;
    case Parsed::More:
        // The next part, or all there is where the body ends before it (then it is damaged).
        m_wanted = std::max(need, std::min(m_size, head.size() + 1));
        return head.size() < m_size ? std::nullopt : std::optional<bool>(false);
    case Parsed::Whole: break;
    }
    const QByteArray& needle = m_needle.m_needle;
    if (needle.isEmpty()) return true;
    if (pieces.size() == 1) {
        // Within one token: an occurrence in the dictionary that does not run into the next one.
        bool found = false;
        occurrences(t, needle, [&](quint32 at) {
            const quint32 token = t.tokenAt(at);
            found = at + static_cast<quint32>(needle.size()) <= t.offset(token + 1);
            return !found;
        });
        return found;
    }
    // The tokens the first piece ends and the last one begins, and the whole tokens between.
    const size_t m = pieces.size() - 1;
    if (!m_dictionarySearched) {
        m_whole.clear();
        m_run.clear();
        // One more place, always 0, for the number a damaged body gives.
        m_ends.assign(t.n + 1, 0);
        m_begins.assign(t.n + 1, 0);
        bool anyEnd = false, anyBegin = false;
        occurrences(t, pieces.front(), [&](quint32 at) {
            const quint32 token = t.tokenAt(at);
            if (at + static_cast<quint32>(pieces.front().size()) == t.offset(token + 1)) {
                m_ends[token] = 1;
                anyEnd = true;
            }
            return true;
        });
        if (!anyEnd) return false;
        occurrences(t, pieces.back(), [&](quint32 at) {
            const quint32 token = t.tokenAt(at);
            if (t.offset(token) == at && at + static_cast<quint32>(pieces.back().size()) <= t.offset(token + 1)) {
                m_begins[token] = 1;
                anyBegin = true;
            }
            return true;
        });
        if (!anyBegin) return false;
        for (size_t i = 1; i < m; ++i) {
            bool have = false;
            occurrences(t, pieces[i], [&](quint32 at) {
                const quint32 token = t.tokenAt(at);
                if (t.offset(token) == at && t.offset(token + 1) == at + static_cast<quint32>(pieces[i].size())) {
                    m_whole.push_back(token);
                    have = true;
                }
                return !have;
            });
            if (!have) return false;
        }
        if (t.k < m + 1) return false;
        // Found by a run of numbers: the whole tokens, with the token on either side where only
        // one fits there; where none is known, every place is tried.
        const auto single = [&](const std::vector<char>& set) {
            quint32 found = t.n;
            for (quint32 i = 0; i < t.n; ++i) {
                if (!set[i]) continue;
                if (found != t.n) return t.n;
                found = i;
            }
            return found;
        };
        const quint32 onlyEnd = single(m_ends), onlyBegin = single(m_begins);
        std::vector<quint32> sequence;
        if (onlyEnd != t.n) sequence.push_back(onlyEnd);
        sequence.insert(sequence.end(), m_whole.begin(), m_whole.end());
        if (onlyBegin != t.n) sequence.push_back(onlyBegin);
        for (const quint32 w : sequence) {
            const char bytes[4] = {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(w >> 16), static_cast<char>(w >> 24)};
            m_run.append(bytes, t.width);
        }
        // The run's first place is the first token's, or the one after it.
        m_shift = onlyEnd != t.n ? 0 : 1;
        m_dictionarySearched = true;
    }
    // The numbers read so far, of which the places are tried whose tokens all are among them.
    const qsizetype numbersAt = reinterpret_cast<const char*>(t.numbers) - head.data();
    const auto width = static_cast<size_t>(t.width);
    const auto available = static_cast<quint32>(std::min<qsizetype>(t.k, (head.size() - numbersAt) / t.width));
    const quint32 last = t.k - static_cast<quint32>(m);  // the first token's places: 0 .. last - 1
    const quint32 limit = available == t.k ? last : available > m ? available - static_cast<quint32>(m) : 0;
    const auto matchesAt = [&](quint32 i) {
        if (!m_ends[t.number(i)] || !m_begins[t.number(i + static_cast<quint32>(m))]) return false;
        for (size_t j = 0; j < m_whole.size(); ++j) {
            if (t.number(i + 1 + static_cast<quint32>(j)) != m_whole[j]) return false;
        }
        return true;
    };
    bool found = false;
    if (limit > m_next) {
        if (m_run.isEmpty()) {
            for (quint32 i = m_next; i < limit && !found; ++i) found = matchesAt(i);
        } else {
            // From the first place not tried yet: the runs before it were tried with what was read.
            const size_t from = (static_cast<size_t>(m_next) + m_shift) * width;
            const auto* numbers = reinterpret_cast<const char*>(t.numbers);
            found = places(numbers + from, static_cast<size_t>(available) * width - from, m_run, [&](size_t at) {
                at += from;
                if (at % width != 0) return false;
                const auto place = static_cast<quint32>(at / width);
                return place >= m_shift && place - m_shift < limit && matchesAt(place - m_shift);
            });
        }
        m_next = limit;
    }
    if (found) return true;
    if (available == t.k) return false;
    // Twice as many of the numbers next time, at least 4 KiB of them.
    const qsizetype read = head.size() - numbersAt;
    m_wanted = std::min(m_size, numbersAt + std::max<qsizetype>(4096, 2 * read));
    return std::nullopt;
}

}  // namespace store
