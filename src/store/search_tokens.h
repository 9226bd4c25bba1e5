#pragma once
// The token form of a compact search text, which the index keeps in place of the text itself
// where it is much smaller:
// the text cut before every letter or digit that follows a space or a punctuation mark, each
// distinct piece ("token", a word with what follows it up to the next word) once in a
// dictionary, and the text as the sequence of its tokens' numbers. A text that repeats few words
// (dictations of the same phrases, recordings of a small vocabulary) becomes a fraction of its
// size, and a search reads that much.
//
// Finding a search text in it gives the same answer as finding it in the text byte for byte. A
// cut depends only on the two bytes beside it, so wherever the search text occurs, the text is
// cut exactly where the search text itself has a letter or digit after a space or punctuation
// mark: its first piece ends a token, its last one begins a token, and each piece in between is a
// whole token. A search text without such a place lies within one token.
//
// Bytes of 0x80 and above (every byte of a letter with a diacritic, of any other script) count
// as letters. A body that does not begin with the form's mark (0xFF, which no UTF-8 text has) is
// the text itself, as the index keeps texts of many distinct words (and older indexes kept all).

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

namespace store {

// The token form of `compact`.
QByteArray tokenizedSearchText(QByteArrayView compact);
// What the index keeps of `compact`: its token form where that is at most half the text's size,
// else the text itself. A text of thousands of distinct words (as most transcripts are) gives a
// dictionary nearly as large as the text, which a search text of several pieces would make the
// search read more than once; such texts are read as they are. The form is also left out where
// its first 16 KiB of text already need more than three fifths of their size, which tells such a
// text before most of it has been cut into pieces.
// With `grams` and `shortGrams`, also what searchGramsAndShortGrams gives for `compact`, made of
// its tokens where it was cut into all of them (searchGramsOfTokens).
QByteArray storedSearchText(QByteArrayView compact, QByteArray* grams = nullptr, QByteArray* shortGrams = nullptr);
// The text a body holds, in either form.
QByteArray searchTextOfBody(QByteArrayView body);
// Whether a body that begins with `head` (at least its first byte) is in the token form.
bool isTokenForm(QByteArrayView head);

// One search text, matched against many bodies.
class TokenNeedle {
public:
    explicit TokenNeedle(QByteArray needle);
    const QByteArray& text() const { return m_needle; }
    // Whether the text of `body` (in either form) contains the needle. A body in the token form
    // that cannot be read as one contains nothing.
    bool foundIn(QByteArrayView body) const;

private:
    friend class TokenSearch;

    QByteArray m_needle;
    std::vector<QByteArrayView> m_pieces;  // the needle cut as the text would be
};

// The search of one body in the token form that is read from its start piece by piece, where a
// copy of all of it would cost as much as the search itself: a search text within one token
// needs the dictionary alone, and one of several pieces is looked for in the text's numbers as
// far as they have been read, so that one found early needs no more of them. It answers as
// TokenNeedle::foundIn does for the whole body.
class TokenSearch {
public:
    // `size`: the whole body's size.
    TokenSearch(const TokenNeedle& needle, qsizetype size);
    // Given the body's first bytes (all of them read so far, at least what wanted() said):
    // whether it holds the needle, once what was read tells; nothing while more of it is needed.
    std::optional<bool> feed(QByteArrayView head);
    // How many of the body's first bytes the next feed needs; before the first, what to read
    // first.
    qsizetype wanted() const { return m_wanted; }

private:
    const TokenNeedle& m_needle;
    qsizetype m_size;
    qsizetype m_wanted;
    // Of a search text of several pieces, found in the dictionary once: the tokens its first piece
    // ends and its last one begins, the whole tokens between, the run of numbers to look for and
    // where the next place to try is.
    bool m_dictionarySearched = false;
    std::vector<char> m_ends, m_begins;
    std::vector<quint32> m_whole;
    QByteArray m_run;
    quint32 m_shift = 0;
    quint32 m_next = 0;
};

}  // namespace store
