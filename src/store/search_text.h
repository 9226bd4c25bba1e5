#pragma once
// The text forms of the library search's index (see search_index.h for how they are used):
//
// - the compact text: a recording's lower-cased searchable text with each distinct line once and
//   a line left out when a longer line just before it already contains it. A search text without
//   a line feed can only match within one line, so it is found in the compact text exactly when
//   it is found in the whole text;
// - the distinct trigrams of the compact text, and its distinct single code points and pairs for
//   search texts shorter than a trigram, in the form the index's tokenizer reads. They are taken
//   of the lower-cased text as it is, code point by code point: the search text is lower-cased
//   the same way and letters with and without diacritics differ, so a text that contains the
//   search text contains each of its trigrams, and a search text that differs from every text
//   by a diacritic alone finds no candidates.

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace store {

// The compact form of a lower-cased searchable text (see above).
QByteArray compactSearchText(QByteArrayView text);
// The distinct trigrams of the (lower-cased) text that hold no line feed, in a fixed
// order, each as the UTF-8 of three code points one after the other: the form the index's
// tokenizer reads.
QByteArray searchGrams(QByteArrayView utf8);
// The distinct single code points and pairs of the (lower-cased) text that hold no
// line feed, in a fixed order, each as a token of three code points: U+FFFF twice and the code
// point, or U+FFFF and the pair.
QByteArray shortSearchGrams(QByteArrayView utf8);
// Both of the above in one pass over the text: *grams = searchGrams(utf8), *shortGrams =
// shortSearchGrams(utf8).
void searchGramsAndShortGrams(QByteArrayView utf8, QByteArray* grams, QByteArray* shortGrams);

// A text cut into tokens (search_tokens.h): the place and length in the text of each distinct
// token, and the text as the sequence of their numbers.
struct TextTokens {
    const quint32* starts = nullptr;
    const quint32* lengths = nullptr;
    size_t count = 0;
    const quint32* sequence = nullptr;
    size_t size = 0;
};
// The same as searchGramsAndShortGrams of the text, made of its tokens: each distinct token once
// and the places where one meets the next. A text of few distinct words repeats each many times,
// and this reads its letters once.
void searchGramsOfTokens(QByteArrayView utf8, const TextTokens& tokens, QByteArray* grams, QByteArray* shortGrams);

// Whether `needle` occurs in the bytes of `haystack`, byte for byte; an empty needle occurs in
// every text. Linear in the length of the text whatever the two hold, and several times as fast
// as memmem on texts of words: a search reads every text that has the search text's trigrams, so
// this is most of a search's processor time.
bool containsBytes(QByteArrayView haystack, QByteArrayView needle);
// The same with the narrower vectors every processor of this kind has; what containsBytes uses
// where the wider ones are missing.
bool containsBytesNarrow(QByteArrayView haystack, QByteArrayView needle);

// One code point lower-cased as lowerUtf8 (library_store.h) lowers it.
char32_t lowerCodePoint(char32_t cp);
// Appends `utf8` lower-cased: the bytes lowerUtf8(QString::fromUtf8(utf8)) gives, made from the
// bytes without decoding them into a QString. False, with nothing appended, where the text is not
// strict UTF-8 (decodeStrictUtf8) or begins with a byte-order mark: there QString's decoding
// decides what the text is.
bool appendLoweredUtf8(QByteArrayView utf8, QByteArray& out);

// The code point of the UTF-8 sequence at `p`, whose lead byte is not ASCII, and its length in
// bytes; 0 where the bytes are not well-formed UTF-8 (an overlong form, a surrogate, a code point
// past U+10FFFF, a sequence cut short or a stray byte), which QString decodes to replacement
// characters.
inline int decodeStrictUtf8(const unsigned char* p, const unsigned char* end, char32_t* cp) {
    const unsigned char c = *p;
    int length;
    unsigned char low = 0x80, high = 0xBF;
    char32_t v;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        v = c & 0x0F;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        v = c & 0x07;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high) return 0;
    v = (v << 6) | (p[1] & 0x3F);
    for (int k = 2; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    *cp = v;
    return length;
}

#ifdef __SSE2__
// Sixteen bytes with the ASCII capitals made small and every other byte as it is.
inline __m128i lowerAsciiBytes(__m128i v) {
    // Signed comparisons: a byte of 0x80 and above is below 'A' to them.
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
    return _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(32)));
}
#endif

// Writes `cp` as UTF-8 at `d` and returns the end of what it wrote.
inline unsigned char* putUtf8(char32_t cp, unsigned char* d) {
    if (cp < 0x80) {
        *d++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        *d++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
        *d++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *d++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
        *d++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *d++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        *d++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
        *d++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        *d++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *d++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    return d;
}

// The code point at `p` and its length in bytes. Lenient: the texts come from Qt and are valid;
// anything else still splits the same way every time (a stray byte is one code point of its own).
inline int decodeCodePoint(const unsigned char* p, const unsigned char* end, char32_t* cp) {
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

}  // namespace store
