// The token form of a compact search text (see search_tokens.h).

#include "store/search_tokens.h"

#include "store/search_text.h"

#include <algorithm>
#include <array>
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


// The first sixteen bytes of a token (those past its end zero) and its length: tokens of up to
// sixteen bytes, nearly all of a text's, are told apart by these alone, in registers.
struct TokenKey {
    quint64 w0 = 0, w1 = 0;
    size_t n = 0;
    bool operator==(const TokenKey& o) const { return w0 == o.w0 && w1 == o.w1 && n == o.n; }
};

// The masks of a key's two words for a token of 0 to 16 bytes.
constexpr auto kKeyMasks = [] {
    std::array<std::array<quint64, 2>, 17> masks{};
    for (size_t n = 0; n <= 16; ++n) {
        masks[n][0] = n >= 8 ? ~0ull : ~(~0ull << (8 * n));
        masks[n][1] = n >= 16 ? ~0ull : n <= 8 ? 0 : ~(~0ull << (8 * (n - 8)));
    }
    return masks;
}();

// The key of the n bytes (n > 0) at `start` of a text of `size` bytes; read with two loads, and
// the bytes past the token masked off without a branch, where the text goes on far enough.
inline TokenKey keyOf(const unsigned char* b, size_t start, size_t n, size_t size) {
    TokenKey key;
    key.n = n;
    if (size - start >= 16) {
        std::memcpy(&key.w0, b + start, 8);
        std::memcpy(&key.w1, b + start + 8, 8);
        // Little-endian: the token's bytes are the low ones. The masks come from a table rather
        // than from a test of the length, which words of five to ten letters would guess wrong at
        // every few tokens.
        const auto& mask = kKeyMasks[std::min<size_t>(n, 16)];
        key.w0 &= mask[0];
        key.w1 &= mask[1];
    } else {
        for (size_t i = 0; i < n && i < 16; ++i) (i < 8 ? key.w0 : key.w1) |= quint64(b[start + i]) << (8 * (i & 7));
    }
    return key;
}

// A token's hash: of its key, and of its bytes past the first sixteen.
inline quint64 hashOf(const TokenKey& key, const unsigned char* token) {
    constexpr quint64 k = 0x9E3779B97F4A7C15ull;
    quint64 h = (key.w0 * k) ^ ((key.w1 + key.n) * 0xC2B2AE3D27D4EB4Full);
    for (size_t i = 16; i < key.n; ++i) h = (h ^ token[i]) * k;
    return h ^ (h >> 31);
}

// The places in [from, to) (from > 0) before which the text is cut, into `out`, which has room
// for one in every two bytes and sixteen more; how many there are. Found sixteen bytes at a time:
// the bytes that are letters or digits as a mask, a cut where such a byte follows one that is not.
// The bits set in each byte: the processors this is built for count them in a call of their own.
constexpr auto kBitsOf = [] {
    std::array<unsigned char, 256> bits{};
    for (unsigned i = 1; i < 256; ++i) bits[i] = static_cast<unsigned char>((i & 1) + bits[i >> 1]);
    return bits;
}();

size_t cutsIn(const unsigned char* b, size_t from, size_t to, quint32* out) {
    size_t k = 0;
    size_t i = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), a = _mm_set1_epi8('a'), z = _mm_set1_epi8(25), upper = _mm_set1_epi8(0x20);
    const auto wordMask = [&](__m128i v) {
        const __m128i d = _mm_sub_epi8(v, zero);
        const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, nine), d);
        const __m128i l = _mm_sub_epi8(_mm_or_si128(v, upper), a);
        const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(l, z), l);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)) | _mm_movemask_epi8(v));
    };
    // Each block's bytes are told once: whether the byte before each is a letter or digit comes
    // from the same mask shifted by one, and from the last block's last byte.
    unsigned before = isWordByte(b[i - 1]) ? 1u : 0u;
    for (; i + 16 <= to; i += 16) {
        const unsigned word = wordMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        unsigned cut = word & ~((word << 1) | before) & 0xFFFFu;
        before = (word >> 15) & 1u;
        const auto count = static_cast<size_t>(kBitsOf[cut & 0xFF] + kBitsOf[cut >> 8]);
        // Four places written whatever the block holds (those past its count are written over
        // later): sixteen bytes of words hold about two cuts, and a loop that turned on each bit
        // would guess wrong at nearly every block.
        quint32* o = out + k;
        const auto place = [&] {
            const auto at = static_cast<quint32>(i + static_cast<size_t>(__builtin_ctz(cut | 0x10000u)));
            cut &= cut - 1;
            return at;
        };
        o[0] = place();
        o[1] = place();
        o[2] = place();
        o[3] = place();
        size_t j = 4;
        while (cut) o[j++] = place();
        k += count;
    }
#endif
    for (; i < to; ++i) {
        if (cutBefore(b, static_cast<qsizetype>(i))) out[k++] = static_cast<quint32>(i);
    }
    return k;
}

}  // namespace

namespace {

// How much of a text is read before a form that may be given up is judged by what it holds.
constexpr size_t kEarlyJudgement = 16384;

// A text cut into its tokens: the distinct ones (where each first stands, and its length) and the
// text's numbers.
struct Cut {
    std::vector<quint32> starts, lengths, sequence;
    TextTokens view() const { return {starts.data(), lengths.data(), starts.size(), sequence.data(), sequence.size()}; }
};

// Cuts `compact` into its tokens; false once its form is sure to be larger than `limit` bytes.
// The text is cut a few KiB at a time, so that a text whose form is given up early is not cut
// further.
bool cutIntoTokens(QByteArrayView compact, qsizetype limit, Cut* cut) {
    const auto* b = reinterpret_cast<const unsigned char*>(compact.data());
    const auto size = static_cast<size_t>(compact.size());
    std::vector<quint32>& starts = cut->starts;
    std::vector<quint32>& lengths = cut->lengths;
    std::vector<quint32>& sequence = cut->sequence;
    starts.clear();
    lengths.clear();
    sequence.clear();
    sequence.reserve(size / 6 + 1);
    // The numbers found through an open table of the tokens' hashes; each token's key and hash
    // beside it. A token seen before, nearly every one, is found and numbered in the loop below;
    // a new one is added out of it.
    std::vector<TokenKey> keys;
    std::vector<quint64> hashes;
    std::vector<quint32> table(1024, 0);  // a token's number + 1; 0 when free
    size_t mask = table.size() - 1;
    size_t dictionarySoFar = 0;
    const auto add = [&](size_t start, const TokenKey& key, quint64 hash, size_t slot) __attribute__((noinline)) {
        const size_t n = key.n;
        table[slot] = static_cast<quint32>(starts.size()) + 1;
        sequence.push_back(static_cast<quint32>(starts.size()));
        starts.push_back(static_cast<quint32>(start));
        lengths.push_back(static_cast<quint32>(n));
        keys.push_back(key);
        hashes.push_back(hash);
        dictionarySoFar += n;
        // What the form holds already (numbers of one byte at least) only grows.
        const qsizetype formSize = kHead + 4 * qsizetype(starts.size() + 1) + qsizetype(dictionarySoFar) + qsizetype(sequence.size());
        if (formSize > limit) return false;
        // A form that may be given up is given up early where its first 16 KiB of text already
        // need more than three fifths of their size: a text of thousands of distinct words,
        // whose dictionary goes on growing nearly as fast as the text.
        if (limit < qsizetype(size) && start >= kEarlyJudgement && formSize * 5 > qsizetype(start) * 3) return false;
        // Kept at most half full: the table doubles, its tokens placed again.
        if (starts.size() * 2 > table.size()) {
            table.assign(table.size() * 2, 0);
            mask = table.size() - 1;
            for (size_t t = 0; t < starts.size(); ++t) {
                size_t s = hashes[t] & mask;
                while (table[s]) s = (s + 1) & mask;
                table[s] = static_cast<quint32>(t) + 1;
            }
        }
        return true;
    };
    // The token of the bytes [start, end): its number into the sequence; false where the form
    // is given up.
    const auto take = [&](size_t start, size_t end) __attribute__((always_inline)) {
        const TokenKey key = keyOf(b, start, end - start, size);
        const quint64 hash = hashOf(key, b + start);
        const quint32* const held = table.data();
        const TokenKey* const known = keys.data();
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const quint32 h = held[slot];
            if (h == 0) return add(start, key, hash, slot);
            if (known[h - 1] == key && (key.n <= 16 || std::memcmp(b + starts[h - 1] + 16, b + start + 16, key.n - 16) == 0)) {
                sequence.push_back(h - 1);
                return true;
            }
        }
    };
    constexpr size_t kChunk = 4096;
    quint32 places[kChunk / 2 + 32];
    size_t tokenStart = 0;
    for (size_t from = 1; from < size; from += kChunk) {
        const size_t count = cutsIn(b, from, std::min(size, from + kChunk), places);
        for (size_t j = 0; j < count; ++j) {
            if (!take(tokenStart, places[j])) return false;
            tokenStart = places[j];
        }
    }
    return size == 0 || take(tokenStart, size);
}

// The token form of a text cut into these tokens.
QByteArray formOf(QByteArrayView compact, const Cut& cut) {
    const std::vector<quint32>& lengths = cut.lengths;
    const std::vector<quint32>& sequence = cut.sequence;
    const size_t count = cut.starts.size();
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
    for (size_t t = 0; t < count; ++t) out.append(compact.data() + cut.starts[t], lengths[t]);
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

QByteArray tokenizedSearchText(QByteArrayView compact) {
    Cut cut;
    cutIntoTokens(compact, std::numeric_limits<qsizetype>::max(), &cut);
    return formOf(compact, cut);
}

QByteArray storedSearchText(QByteArrayView compact, QByteArray* grams, QByteArray* shortGrams) {
    // Given up as soon as the form is sure to be more than half the text.
    Cut cut;
    const bool whole = cutIntoTokens(compact, compact.size() / 2, &cut);
    if (grams) {
        if (whole) searchGramsOfTokens(compact, cut.view(), grams, shortGrams);
        else searchGramsAndShortGrams(compact, grams, shortGrams);
    }
    if (whole) {
        QByteArray form = formOf(compact, cut);
        if (form.size() <= compact.size() / 2) return form;
    }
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
