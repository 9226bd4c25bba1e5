// The library search's text forms on any bytes, each checked against its plain definition. A
// recording's texts come from the phone, from imports and from archives, and a fault here loses
// hits without a sound. The input is read as a JSON column of each shape and as a plain text. The
// lowered text, followed by the column's texts (a transcript and its segments), goes through its
// compact text, token form and grams; search texts cut from it, some with a byte changed, must be
// found exactly where the compact text holds them. Any difference aborts.

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/search_text.h"
#include "store/search_tokens.h"

#include <QSet>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// The lowered texts of the decoded column, as the bytes' reading must give them.
std::pair<QByteArray, bool> loweredOfDecoded(const QByteArray& column, store::json::TextShape shape, const QByteArray& before) {
    QString found;
    const bool ok = store::json::appendTexts(QString::fromUtf8(column), shape, {u"text", u"notes"}, found);
    QByteArray out = before;
    if (!found.isEmpty()) out += (out.isEmpty() ? "" : "\n") + store::lowerUtf8(found);
    return {out, ok};
}

// The tokens of grams: three code points each.
std::set<std::u32string> triples(const QByteArray& grams) {
    std::set<std::u32string> out;
    const auto* p = reinterpret_cast<const unsigned char*>(grams.constData());
    const auto* end = p + grams.size();
    std::u32string token;
    while (p < end) {
        char32_t cp;
        p += store::decodeCodePoint(p, end, &cp);
        token += cp;
        if (token.size() == 3) {
            out.insert(token);
            token.clear();
        }
    }
    check(token.empty());
    return out;
}

bool includes(const std::set<std::u32string>& all, const std::set<std::u32string>& some) {
    for (const auto& t : some) {
        if (!all.count(t)) return false;
    }
    return true;
}

QList<QByteArrayView> linesOf(const QByteArray& text) {
    QList<QByteArrayView> out;
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype to = text.indexOf('\n', from);
        if (to < 0) to = text.size();
        out.append(QByteArrayView(text).sliced(from, to - from));
        from = to + 1;
    }
    return out;
}

// The body's answer when read as the index reads it: as many of its first bytes as the search
// asks for, until it can tell.
bool foundReadingAsAsked(const store::TokenNeedle& needle, const QByteArray& body) {
    store::TokenSearch search(needle, body.size());
    qsizetype read = 0;
    for (;;) {
        const qsizetype wanted = std::min(body.size(), search.wanted());
        // Every call asks for more than it was given, or it would be asked again without end.
        check(wanted > read || read == 0);
        read = wanted;
        if (const auto found = search.feed(QByteArrayView(body).first(read))) return *found;
        check(read < body.size());
    }
}

// What a search text is: the lowered UTF-8 of a QString, so never bytes that are not UTF-8.
bool isUtf8(const QByteArray& text) { return QString::fromUtf8(text).toUtf8() == text; }

void checkNeedle(const QByteArray& compact, const QByteArray& tokenized, const QByteArray& stored, const std::set<std::u32string>& grams,
                 const std::set<std::u32string>& shortGrams, const QByteArray& needle) {
    if (needle.contains('\n') || !isUtf8(needle)) return;
    const bool found = compact.contains(needle);
    check(store::containsBytes(compact, needle) == found);
    check(store::containsBytesNarrow(compact, needle) == found);
    const store::TokenNeedle token(needle);
    check(token.foundIn(tokenized) == found);
    check(token.foundIn(stored) == found);
    if (store::isTokenForm(stored)) check(foundReadingAsAsked(token, stored) == found);
    check(foundReadingAsAsked(token, tokenized) == found);
    // A text that holds the search text holds each of its grams: the index finds it.
    if (found) {
        check(includes(grams, triples(store::searchGrams(needle))));
        check(includes(shortGrams, triples(store::shortSearchGrams(needle))));
    }
}

// A place at or after `at` where a code point begins.
qsizetype codePointStart(const QByteArray& text, qsizetype at) {
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using store::json::LoweredTexts;
    using store::json::TextShape;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The input as a column of each shape, after nothing and after a text.
    QByteArray columnTexts;
    for (const TextShape shape : {TextShape::ElementFields, TextShape::Strings, TextShape::ObjectValues}) {
        for (const QByteArray& before : {QByteArray(), QByteArray("vorher")}) {
            QByteArray out = before;
            const LoweredTexts got = store::json::appendLoweredTexts(input, shape, {"text", "notes"}, out);
            if (got == LoweredTexts::unsure) {
                check(out == before);
                continue;
            }
            const auto [expected, ok] = loweredOfDecoded(input, shape, before);
            check(out == expected);
            check((got == LoweredTexts::appended) == ok);
            if (before.isEmpty() && !out.isEmpty()) columnTexts = out;
        }
    }

    // The input as a plain text.
    QByteArray lowered;
    const bool direct = store::appendLoweredUtf8(input, lowered);
    const QByteArray decoded = store::lowerUtf8(QString::fromUtf8(input));
    check(direct ? lowered == decoded : lowered.isEmpty());
    QByteArray text = decoded;
    if (!columnTexts.isEmpty()) text += (text.isEmpty() ? "" : "\n") + columnTexts;

    // The compact text keeps lines of the text, each once, and every line of the text is within
    // one of them.
    const QByteArray compact = store::compactSearchText(text);
    const QList<QByteArrayView> kept = linesOf(compact);
    QSet<QByteArray> lines;
    for (const QByteArrayView line : linesOf(text)) {
        // A line holds no line feed, so where the compact text holds it, one line of it does.
        if (!line.isEmpty()) check(compact.contains(line));
        lines.insert(line.toByteArray());
    }
    if (!compact.isEmpty()) {
        QSet<QByteArray> seen;
        for (const QByteArrayView line : kept) {
            check(!line.isEmpty() && lines.contains(line.toByteArray()));
            check(!seen.contains(line.toByteArray()));
            seen.insert(line.toByteArray());
        }
    }

    // Its forms give the text back; its grams are those of the text, however they are made.
    const QByteArray tokenized = store::tokenizedSearchText(compact);
    check(store::isTokenForm(tokenized));
    check(store::searchTextOfBody(tokenized) == compact);
    QByteArray grams, shortGrams;
    const QByteArray stored = store::storedSearchText(compact, &grams, &shortGrams);
    check(store::searchTextOfBody(stored) == compact);
    check(grams == store::searchGrams(compact));
    check(shortGrams == store::shortSearchGrams(compact));
    QByteArray bothGrams, bothShort;
    store::searchGramsAndShortGrams(compact, &bothGrams, &bothShort);
    check(bothGrams == grams && bothShort == shortGrams);
    const std::set<std::u32string> gramSet = triples(grams), shortSet = triples(shortGrams);

    // Search texts: pieces of the compact text at places the input picks, each also with a byte
    // changed, and whole lines kept.
    quint64 state = 0x9E3779B97F4A7C15ull ^ static_cast<quint64>(size);
    for (size_t i = 0; i < size; i += 64) state = (state ^ data[i]) * 0xBF58476D1CE4E5B9ull;
    const auto next = [&] {
        state ^= state >> 31;
        state *= 0x94D049BB133111EBull;
        return state ^ (state >> 29);
    };
    std::vector<QByteArray> needles;
    for (int k = 0; k < 8 && !compact.isEmpty(); ++k) {
        const qsizetype start = codePointStart(compact, static_cast<qsizetype>(next() % static_cast<quint64>(compact.size())));
        if (start >= compact.size()) continue;
        const qsizetype end = codePointStart(compact, std::min(compact.size(), start + 1 + static_cast<qsizetype>(next() % 24)));
        QByteArray piece = compact.sliced(start, end - start);
        needles.push_back(piece);
        if (piece.size() > 1) {
            piece[static_cast<qsizetype>(next() % static_cast<quint64>(piece.size()))] ^= static_cast<char>(1 + next() % 31);
            needles.push_back(piece);
        }
    }
    for (int k = 0; k < 4 && !kept.isEmpty(); ++k) needles.push_back(kept[static_cast<qsizetype>(next() % static_cast<quint64>(kept.size()))].toByteArray());
    needles.push_back(store::lowerUtf8(QString::fromUtf8(input.left(12))));
    for (const QByteArray& needle : needles) checkNeedle(compact, tokenized, stored, gramSet, shortSet, needle);
    return 0;
}
