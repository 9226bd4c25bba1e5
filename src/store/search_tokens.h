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
QByteArray storedSearchText(QByteArrayView compact);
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
    // How much of a body of `size` bytes that begins with `head` the search needs (a search text
    // within one token needs only the dictionary), as far as `head` tells; foundIn may be given
    // that much. Asked again with more of the body, it may say more; with nothing read yet, it
    // says what to read first.
    qsizetype bytesNeeded(QByteArrayView head, qsizetype size) const;

private:
    bool foundInTokens(QByteArrayView body) const;

    QByteArray m_needle;
    std::vector<QByteArrayView> m_pieces;  // the needle cut as the text would be
};

}  // namespace store
