#include "store_fixture.h"

#include "store/search_index.h"
#include "store/search_text.h"
#include "store/search_tokens.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <numeric>
#include <cstring>
#include <tuple>
#include <random>
#include <set>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using store::LibraryStore;
using store::RecordingEntity;

using namespace store_testing;

namespace {

// Runs SQL on the index file over a connection of its own.
void indexSql(const QString& path, const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Whether the C library finds `needle` in `text`: what every way of searching must say.
bool memmemSays(const QByteArray& text, const QByteArray& needle) {
    return needle.isEmpty() || memmem(text.constData(), static_cast<size_t>(text.size()), needle.constData(), static_cast<size_t>(needle.size())) != nullptr;
}

// A body searched as the index reads it: from its start, each time as much more as the search
// asks for. `read` is how much it had read when it answered; -1 when it asked for nothing more
// without answering.
struct PieceByPiece {
    bool found = false;
    qsizetype read = 0;
};
PieceByPiece readPieceByPiece(const QByteArray& body, const QByteArray& needle) {
    const store::TokenNeedle n(needle);
    store::TokenSearch search(n, body.size());
    for (qsizetype have = search.wanted();;) {
        if (const auto found = search.feed(body.left(have))) return {*found, have};
        if (search.wanted() <= have) return {false, -1};
        have = search.wanted();
    }
}

// A text of `size` bytes, each drawn from `alphabet`.
QByteArray randomText(std::mt19937& random, const QByteArray& alphabet, int size) {
    std::uniform_int_distribution<int> letter(0, static_cast<int>(alphabet.size()) - 1);
    QByteArray t(size, ' ');
    for (char& c : t) c = alphabet[letter(random)];
    return t;
}

}  // namespace

class SearchIndexTest : public StoreTest {
protected:
    // The titles found for a search, with the index and with every text built in memory; the
    // two must agree.
    QStringList found(const QString& search) {
        store->setSearchIndexEnabled(true);
        QStringList indexed = titles(store->sortedRecordingPayloads(search, std::nullopt, std::nullopt));
        store->setSearchIndexEnabled(false);
        QStringList scanned = titles(store->sortedRecordingPayloads(search, std::nullopt, std::nullopt));
        store->setSearchIndexEnabled(true);
        indexed.sort();
        scanned.sort();
        EXPECT_EQ(indexed, scanned) << search.toStdString();
        return indexed;
    }

    void fill() {
        RecordingEntity a = add(QStringLiteral("Ärztin Termin"), 1);
        a.setSummary(QStringLiteral("Die STRAßE ist gesperrt.\nZweite Zeile"));
        a.setTranscriptsJSON(QStringLiteral(R"([{"model":"m","text":"Guten Morgen zusammen. Wir beginnen mit dem Budget. "}])"));
        a.setSegmentsJSON(QStringLiteral(R"([{"start":0,"text":"Guten Morgen zusammen."},{"start":3,"text":"Wir beginnen mit dem Budget."}])"));
        RecordingEntity b = add(QStringLiteral("Arzt Besuch"), 2);
        b.setDetailedSummary(QStringLiteral("Zitat: \"so\" und e\u0301te (zerlegt) und café"));
        b.setTagsJSON(QStringLiteral(R"(["Kunde"])"));
        RecordingEntity c = add(QStringLiteral("ab"), 3);
        c.setSpeakerNamesJSON(QStringLiteral(R"({"S1":"Zoë"})"));
        save();
    }

    // Enough text that building the index takes a while; "Sonderfall" only in "Aufnahme 77".
    void fillLong() {
        for (int i = 0; i < 120; ++i) {
            RecordingEntity r = add(QStringLiteral("Aufnahme %1").arg(i), i);
            QString text;
            for (int j = 0; j < 400; ++j) text += QStringLiteral("Wort%1 Satz %2. ").arg(j % 97).arg(i);
            r.setTranscript(text + (i == 77 ? QStringLiteral("Sonderfall") : QString()));
        }
        save();
    }
};

// Every search text of the table gives the same recordings with the index as without it.
TEST_F(SearchIndexTest, FindsExactlyWhatTheTextsThemselvesGive) {
    fill();
    const std::vector<std::pair<QString, QStringList>> cases{
        {QStringLiteral("ärzt"), {"Ärztin Termin"}},
        {QStringLiteral("arzt"), {"Arzt Besuch"}},  // diacritics count
        {QStringLiteral("ÄRZTIN"), {"Ärztin Termin"}},
        {QStringLiteral("straße"), {"Ärztin Termin"}},
        {QStringLiteral("strasse"), {}},
        {QStringLiteral("ab"), {"ab"}},              // shorter than a trigram
        {QStringLiteral("z"), {"Ärztin Termin", "Arzt Besuch", "ab"}},
        {QStringLiteral("zoë"), {"ab"}},
        {QStringLiteral("zoe"), {}},
        {QStringLiteral("\"so\""), {"Arzt Besuch"}},
        {QStringLiteral("e\u0301te"), {"Arzt Besuch"}},
        {QStringLiteral("ete"), {}},
        {QStringLiteral("café"), {"Arzt Besuch"}},
        {QStringLiteral("morgen zusammen. wir"), {"Ärztin Termin"}},  // across two segments: only in the full transcript
        {QStringLiteral("budget. \nguten"), {"Ärztin Termin"}},       // across two parts of the text
        {QStringLiteral("budget.\nguten"), {}},
        {QStringLiteral("gesperrt.\nzweite"), {"Ärztin Termin"}},
        {QStringLiteral("gesperrt. zweite"), {}},
        {QStringLiteral("termin\nzweite"), {}},
        {QStringLiteral("kunde"), {"Arzt Besuch"}},
        {QStringLiteral("nirgends"), {}},
    };
    for (const auto& [search, titles] : cases) {
        QStringList want = titles;
        want.sort();
        EXPECT_EQ(found(search), want) << search.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(store->searchIndexPath()));
}

// The index follows saves: changed, new and deleted recordings; changes not saved yet are searched
// in their current texts, as the texts built in memory are.
TEST_F(SearchIndexTest, FollowsSavedChangesAndSearchesUnsavedOnesInTheirTexts) {
    fill();
    EXPECT_EQ(found(QStringLiteral("termin")), QStringList{"Ärztin Termin"});
    RecordingEntity fresh = add(QStringLiteral("Neu ohne Speichern"), 4);
    EXPECT_EQ(found(QStringLiteral("ohne speichern")), QStringList{"Neu ohne Speichern"});
    save();
    EXPECT_EQ(found(QStringLiteral("ohne speichern")), QStringList{"Neu ohne Speichern"});
    fresh.setTitle(QStringLiteral("Umbenannt"));
    save();
    EXPECT_TRUE(found(QStringLiteral("ohne speichern")).isEmpty());
    EXPECT_EQ(found(QStringLiteral("umbenannt")), QStringList{"Umbenannt"});
    store->context().remove(fresh);
    save();
    EXPECT_TRUE(found(QStringLiteral("umbenannt")).isEmpty());
    // Another track of the same session brings its documents into the first one's text.
    const auto first = store->allRecordingPayloads();
    RecordingEntity a = *store->recording(first.last().id);
    RecordingEntity track = add(QStringLiteral("Spur 2"), 5, std::nullopt, a.id());
    track.setContextDocumentsJSON(QStringLiteral(R"([{"id":"%1","originalName":"Angebot.docx","extension":"docx","mimeType":"x","byteSize":1,)"
                                                 R"("contentHash":"h","status":"ready","createdAt":"2023-01-01T00:00:00Z","extractedText":"Rabattstaffel"}])")
                                      .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    save();
    EXPECT_EQ(found(QStringLiteral("rabattstaffel")).size(), 2);
}

// A new store object over the same file uses the index as it is; a damaged index or one whose
// entries are out of date is mended, and the hits stay right.
TEST_F(SearchIndexTest, ReopenedStoresUseTheFileAndMendWhatIsWrong) {
    fill();
    EXPECT_EQ(found(QStringLiteral("budget")), QStringList{"Ärztin Termin"});
    const QString path = store->searchIndexPath();
    // An entry whose text was changed behind the store's back is still taken as current: the
    // search comes from the index, not from the store.
    reopen();
    indexSql(path, "UPDATE entries SET body = CAST('eine zeite' AS BLOB) WHERE instr(body, 'budget') > 0");
    store->setSearchIndexEnabled(true);
    // ("zeite" is no part of its texts, "zweite zeile", but each of its trigrams is among the
    // entry's tokens.)
    EXPECT_EQ(titles(store->sortedRecordingPayloads(QStringLiteral("zeite"), std::nullopt, std::nullopt)), QStringList{"Ärztin Termin"});
    // With its stamp out of date it is built again.
    reopen();
    indexSql(path, "UPDATE entries SET stamp = x'00'");
    EXPECT_EQ(found(QStringLiteral("budget")), QStringList{"Ärztin Termin"});
    EXPECT_TRUE(found(QStringLiteral("marke")).isEmpty());
    // A file that is no index at all is replaced.
    store.reset();
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) QFile::remove(path + suffix);
    {
        QFile garbage(path);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'x'));
    }
    open();
    EXPECT_EQ(found(QStringLiteral("budget")), QStringList{"Ärztin Termin"});
    EXPECT_EQ(found(QStringLiteral("zoë")), QStringList{"ab"});
}

TEST(SearchTextForms, CompactTextKeepsEveryLineThatCanHoldAMatch) {
    const std::vector<std::pair<QByteArray, QByteArray>> cases{
        {"", ""},
        {"a\n\nb\na", "a\nb"},                                       // each distinct line once, no empty ones
        {"eins zwei drei vier\neins\nzwei drei\nvier", "eins zwei drei vier"},  // segments of the text before them
        {"eins zwei\ndrei", "eins zwei\ndrei"},
        {"kurz\nlang und länger\nkurz", "kurz\nlang und länger"},
    };
    for (const auto& [text, compact] : cases) EXPECT_EQ(store::compactSearchText(text), compact) << text.toStdString();
    // Trigrams: of the code points as they are (letters with diacritics stay themselves), each
    // once, sorted, none across a line feed, none of a shorter text.
    const std::vector<std::pair<QByteArray, QByteArray>> grams{
        {"", ""}, {"ab", ""}, {"abcd", "abcbcd"}, {"abab", "ababab"}, {"äbc", "äbc"}, {"ab\ncde", "cde"}, {"ß", ""}, {"aß", ""}, {"maße", "aßemaß"},
    };
    for (const auto& [text, want] : grams) EXPECT_EQ(store::searchGrams(text), want) << text.toStdString();
    // Single code points and pairs: each once, sorted, none across a line feed.
    const QByteArray m = "\xEF\xBF\xBF";  // U+FFFF
    const std::vector<std::pair<QByteArray, QByteArray>> shortGrams{
        {"", ""},
        {"a", m + m + "a"},
        {"ba", m + "ba" + m + m + "a" + m + m + "b"},  // sorted as code points: pairs first
        {"aa", m + "aa" + m + m + "a"},
        {"ä\nb", m + m + "b" + m + m + "ä"},
        {"ß", m + m + "ß"},
    };
    for (const auto& [text, want] : shortGrams) EXPECT_EQ(store::shortSearchGrams(text), want) << text.toStdString();
}

// The segments after a text are looked for from where the one before was found on, up to 256 bytes
// further, at their first occurrence there: random texts of few words, their segments one after
// the other with gaps of every width, some repeated, some not in the text, against that rule
// written with memmem alone.
TEST(SearchTextForms, EachSegmentIsLookedForAtItsFirstOccurrenceAfterTheOneBefore) {
    const auto byTheRule = [](const QByteArray& text) {
        QByteArray out;
        std::set<QByteArray> seen;
        QByteArrayView reference;
        qsizetype cursor = 0;
        qsizetype from = 0;
        while (from <= text.size()) {
            qsizetype to = text.indexOf('\n', from);
            if (to < 0) to = text.size();
            const QByteArrayView line = QByteArrayView(text).sliced(from, to - from);
            from = to + 1;
            if (line.isEmpty() || seen.count(line.toByteArray())) continue;
            if (line.size() < reference.size()) {
                const qsizetype window = std::min(reference.size() - cursor, line.size() + 256);
                const void* found = window >= line.size() ? memmem(reference.data() + cursor, size_t(window), line.data(), size_t(line.size())) : nullptr;
                if (found) {
                    cursor = static_cast<const char*>(found) - reference.data() + line.size();
                    continue;
                }
            }
            seen.insert(line.toByteArray());
            if (!out.isEmpty()) out += '\n';
            out += line;
            if (line.size() > reference.size()) {
                reference = line;
                cursor = 0;
            }
        }
        return out;
    };
    std::mt19937 random(17);
    const std::vector<QByteArray> words{"ab", "ab ", "abab", "b", "ba", "  ", " ", "x", "aba"};
    for (int round = 0; round < 3000; ++round) {
        QByteArray full;
        const int n = 20 + static_cast<int>(random() % 200);
        for (int i = 0; i < n; ++i) full += words[random() % words.size()];
        QByteArray text = full;
        // Segments: consecutive pieces of the text, with gaps of 0 to 6 bytes, now and then a
        // repeat, a piece from further back, or one that is not in it.
        qsizetype at = 0;
        while (at < full.size()) {
            at += static_cast<qsizetype>(random() % 7);
            const qsizetype length = 1 + static_cast<qsizetype>(random() % 12);
            if (at + length > full.size()) break;
            QByteArray segment = full.mid(at, length);
            const unsigned kind = random() % 10;
            if (kind == 0) segment = full.mid(static_cast<qsizetype>(random() % std::max<qsizetype>(1, at)), length);
            if (kind == 1) segment += "zz";
            text += '\n' + segment;
            if (kind != 2) at += length;
        }
        ASSERT_EQ(store::compactSearchText(text), byTheRule(text)) << round;
    }
}

// The trigrams, pairs and single code points as a plain set of the text's code points gives them,
// for texts whose code points lie in every range the key sets keep apart: below U+007F, U+007F
// itself, the mark U+FFFF, others of the Basic Multilingual Plane and those above it.
TEST(SearchTextForms, GramsAreTheDistinctRunsOfTheTextInCodePointOrder) {
    const auto utf8 = [](const std::vector<char32_t>& codes) {
        return QString::fromUcs4(codes.data(), static_cast<qsizetype>(codes.size())).toUtf8();
    };
    const auto expected = [&](const QByteArray& text, int length) {
        const QList<uint> points = QString::fromUtf8(text).toUcs4();
        std::set<std::vector<char32_t>> runs;
        const char32_t mark = 0xFFFF;
        for (qsizetype i = 0; i < points.size(); ++i) {
            std::vector<char32_t> run;
            for (qsizetype j = std::max<qsizetype>(0, i - length + 1); j <= i; ++j) run.push_back(points[j]);
            if (static_cast<int>(run.size()) < length || std::find(run.begin(), run.end(), U'\n') != run.end()) continue;
            while (run.size() < 3) run.insert(run.begin(), mark);
            runs.insert(run);
        }
        QByteArray out;
        for (const auto& run : runs) out += utf8(run);
        return out;
    };
    std::vector<QByteArray> texts{
        "Die Sitzung beginnt um 9 Uhr; Tagesordnung: Budget, Personal, Verschiedenes.\nZweite Zeile",
        utf8({U'a', 0x7F, U'b', 0x7F, 0x7F, U'c'}),
        utf8({U'x', 0xFFFF, U'y', 0xFFFF, 0xFFFF, U'z', 0x7E}),
        QString::fromUtf8("Ärztin, Straße, Zoë und € und 東京 und 🎙️ am Mikrofon 🎙 wieder").toUtf8(),
        QString::fromUtf8("東京東京大阪\n京都京都").toUtf8(),
    };
    std::string mixed;
    for (int i = 0; i < 5'000; ++i) mixed += std::string(i % 7 ? "wort" : "wört") + std::to_string(i % 311) + (i % 11 ? " " : "\n") + (i % 97 ? "" : "€");
    texts.push_back(QByteArray::fromStdString(mixed));
    for (const QByteArray& text : texts) {
        QByteArray grams, shortGrams;
        store::searchGramsAndShortGrams(text, &grams, &shortGrams);
        EXPECT_EQ(grams, expected(text, 3)) << text.left(40).toStdString();
        EXPECT_EQ(store::searchGrams(text), grams) << text.left(40).toStdString();
        // Pairs and singles in one order, each token once: (mark, a, b) and (mark, mark, c) sort
        // as code points (the mark in the text makes a pair of marks the token of a single mark).
        QByteArray shortExpected = expected(text, 2) + expected(text, 1);
        const QList<uint> units = QString::fromUtf8(shortExpected).toUcs4();
        std::set<std::vector<char32_t>> tokens;
        for (qsizetype i = 0; i + 2 < units.size(); i += 3) tokens.insert({units[i], units[i + 1], units[i + 2]});
        shortExpected.clear();
        for (const auto& t : tokens) shortExpected += utf8(t);
        EXPECT_EQ(shortGrams, shortExpected) << text.left(40).toStdString();
        EXPECT_EQ(store::shortSearchGrams(text), shortGrams) << text.left(40).toStdString();
    }
}

// The grams of a text kept in its token form are made of its tokens, each distinct one once and
// the places where one meets the next: they are those of the text read letter by letter, for
// texts of few words with every kind of token edge (punctuation and line feeds after a word,
// words of one letter, letters of several bytes and bytes that are no UTF-8 at either end of a
// word, a text that begins with punctuation or ends in the middle of a word).
TEST(SearchTextForms, GramsMadeOfTokensAreTheGramsOfTheText) {
    const std::vector<QByteArray> pieces{"wir",  "die",  "a",    "ä",   "über", "straße", "東京", "🎙",  ",",     ".",  " ",       "\n",
                                         "\n\n", ", ",   "-",    "9",   "x9",   "\x80",   "\xC3", "\xE2\x82", "é—e", "\xFF", "\xF0\x9F", "\n- "};
    std::mt19937 rng(11);
    std::vector<QByteArray> texts{"", "a", ",", "a,", ",a", ", a", "ab", "a b", "\n", "a\n", "\na", "a\nb", "é", "é ", " é"};
    for (int round = 0; round < 400; ++round) {
        // A few pieces repeated, so that the token form is kept.
        std::vector<QByteArray> words;
        for (int i = 0, n = 1 + static_cast<int>(rng() % 5); i < n; ++i) words.push_back(pieces[rng() % pieces.size()] + pieces[rng() % pieces.size()]);
        QByteArray text;
        const int length = 200 + static_cast<int>(rng() % 800);
        for (int i = 0; i < length; ++i) text += words[rng() % words.size()] + (rng() % 9 == 0 ? "\n" : rng() % 9 == 0 ? "" : " ");
        texts.push_back(text);
    }
    // And one of many distinct words, whose ends and starts meet in many ways.
    const std::vector<QByteArray> letters = [] {
        std::vector<QByteArray> out;
        for (char c = 'a'; c <= 'z'; ++c) out.push_back(QByteArray(1, c));
        for (char c = '0'; c <= '9'; ++c) out.push_back(QByteArray(1, c));
        for (const char* c : {"ä", "ö", "ü", "ß"}) out.push_back(c);
        return out;
    }();
    const std::vector<QByteArray> marks{" ", ",", ".", ";", ":", "!", "?", "-"};
    // (Each word is repeated within a stretch of the text, as a text whose form is kept repeats them.)
    QByteArray manyWords;
    std::vector<QByteArray> stretch;
    for (size_t i = 0; i < letters.size() * letters.size(); ++i) {
        stretch.push_back(letters[i % letters.size()] + letters[i / letters.size()] + "itte" + letters[(i / 3) % letters.size()] + marks[i % marks.size()]);
        if (stretch.size() < 200 && i + 1 < letters.size() * letters.size()) continue;
        for (int k = 0; k < 8; ++k) {
            std::shuffle(stretch.begin(), stretch.end(), rng);
            manyWords = std::accumulate(stretch.begin(), stretch.end(), manyWords);
        }
        stretch.clear();
    }
    EXPECT_TRUE(store::isTokenForm(store::storedSearchText(manyWords)));
    texts.push_back(manyWords);
    int tokenForms = 0;
    for (const QByteArray& text : texts) {
        QByteArray grams, shortGrams, expectedGrams, expectedShort;
        const QByteArray body = store::storedSearchText(text, &grams, &shortGrams);
        store::searchGramsAndShortGrams(text, &expectedGrams, &expectedShort);
        EXPECT_EQ(grams, expectedGrams) << text.left(60).toStdString();
        EXPECT_EQ(shortGrams, expectedShort) << text.left(60).toStdString();
        EXPECT_EQ(body, store::storedSearchText(text)) << text.left(60).toStdString();
        tokenForms += store::isTokenForm(body);
    }
    EXPECT_GT(tokenForms, 300);  // the cases are texts of the token form, as meant
}

// The byte search the confirmation uses gives what memmem gives: for needles at every place of
// texts around the width of the blocks it reads, at the ends, across a block's edge, and for
// texts of one or two letters, whose many false pairs send the rest of the text to memmem; with
// both widths of vectors.
TEST(SearchTextForms, ContainsBytesFindsWhatMemmemFinds) {
    const std::vector<std::tuple<QByteArray, QByteArray, bool>> cases{
        {"", "", true},
        {"abc", "", true},
        {"", "a", false},
        {"a", "a", true},
        {"ab", "abc", false},
        {"termin am montag", "montag", true},
        {"termin am montag", "montage", false},
        {"termin am montag", "t", true},
        {"termin am montag", "x", false},
        {QByteArray(100'000, 'a') + "b", QByteArray(40, 'a') + "b", true},   // a run of one letter, the match at its end
        {QByteArray(100'000, 'a'), QByteArray(40, 'a') + "b", false},
        {QByteArray(100'000, 'a') + "ba", "aba", true},
        {QString::fromUtf8("Straße und Ärztin").toUtf8(), QString::fromUtf8("ße und ä").toUtf8(), false},
        {QString::fromUtf8("straße und ärztin").toUtf8(), QString::fromUtf8("ße und ä").toUtf8(), true},
        {QByteArray("a\0b\0c", 5), QByteArray("\0c", 2), true},
    };
    // Both widths of vectors, whichever this processor's search uses.
    const auto contains = [](const QByteArray& text, const QByteArray& needle) {
        const bool wide = store::containsBytes(text, needle);
        EXPECT_EQ(store::containsBytesNarrow(text, needle), wide) << text.left(40).toStdString() << " / " << needle.left(40).toStdString();
        return wide;
    };
    for (const auto& [text, needle, want] : cases) EXPECT_EQ(contains(text, needle), want) << text.left(40).toStdString() << " / " << needle.left(40).toStdString();

    // A run of one letter holds the needle's first and last byte at every place: the rest of the
    // text goes to memmem after a few thousand bytes, and the needle is found wherever it stands.
    for (int at = 0; at + 3 <= 6000; ++at) {
        QByteArray text(6000, 'a');
        text[at + 1] = 'b';
        EXPECT_TRUE(contains(text, "aba")) << at;
        EXPECT_FALSE(contains(text, "abba")) << at;
    }

    std::mt19937 random(7);
    for (const QByteArray& alphabet : {QByteArray("ab"), QByteArray("abc d"), QByteArray("abcdefghijklmnopqrstuvwxyz ")}) {
        const auto randomText = [&](int size) { return ::randomText(random, alphabet, size); };
        for (int size = 0; size < 140; ++size) {
            const QByteArray text = randomText(size);
            for (int n = 1; n <= std::min(size, 40); n += (n < 4 ? 1 : 5)) {
                // Every place of a needle taken from the text, and a needle that is not taken from it.
                for (int at = 0; at + n <= size; ++at) EXPECT_TRUE(contains(text, text.mid(at, n))) << size << ' ' << n << ' ' << at;
                const QByteArray other = randomText(n);
                EXPECT_EQ(contains(text, other), memmemSays(text, other)) << text.toStdString() << " / " << other.toStdString();
            }
        }
        for (int round = 0; round < 200; ++round) {
            const QByteArray text = randomText(20'000);
            const QByteArray needle = randomText(2 + round % 30);
            EXPECT_EQ(contains(text, needle), memmemSays(text, needle)) << alphabet.toStdString() << ' ' << needle.toStdString();
        }
    }
}

// A text of many distinct words keeps its own form in the index, judged by its first pieces, and
// still has a token form of its own when one is asked for.
TEST(SearchTextForms, ATextOfManyDistinctWordsIsKeptAsItIs) {
    QByteArray text;
    for (int i = 0; text.size() < 40'000; ++i) text += "wort" + QByteArray::number(i * 7919 % 100'003) + (i % 12 == 11 ? ".\n" : " ");
    EXPECT_EQ(store::storedSearchText(text), text);
    const QByteArray tokens = store::tokenizedSearchText(text);
    EXPECT_TRUE(store::isTokenForm(tokens));
    EXPECT_EQ(store::searchTextOfBody(tokens), text);
    // Repeating a few words after it does not bring the form back: the text was judged by its start.
    QByteArray repeated = text;
    while (repeated.size() < 400'000) repeated += "budget termin team ";
    EXPECT_FALSE(store::isTokenForm(store::storedSearchText(repeated)));
    EXPECT_TRUE(store::isTokenForm(store::storedSearchText(repeated.mid(text.size()))));
}

// The stored token form of a text finds exactly what the text gives byte for byte: search texts
// that start or end inside a word or a run of spaces and punctuation, that span many words or lie
// within one, of texts whose dictionaries need numbers of one, two and four bytes; the text comes
// back whole, a body stored as plain text (as the index keeps texts of many distinct words) is
// searched as such, and a damaged one is read no further than it can be (a number past its
// dictionary stands for no token).
TEST(SearchTextForms, TheTokenFormFindsWhatTheTextGives) {
    const auto check = [&](const QByteArray& text, const QByteArray& needle) {
        const QByteArray body = store::tokenizedSearchText(text);
        const bool expected = memmemSays(text, needle);
        EXPECT_EQ(store::TokenNeedle(needle).foundIn(body), expected) << text.left(60).toStdString() << " / " << needle.toStdString();
        EXPECT_EQ(readPieceByPiece(body, needle).found, expected) << text.left(60).toStdString() << " / " << needle.toStdString();
    };
    const QByteArray sentence = QString::fromUtf8("später team und quartal. team  termin, 2024: grüße\nzweite zeile \"zitat\" ende").toUtf8();
    for (const char* needle : {"ter team und quartal", "team und", "team", "eam", "ter ", " team", "team  termin", "m  t", "quartal.", "l. t",
                               ", 2024", "2024:", "ße\nzw", "\"zitat\"", "\" ende", "ende", "e", " ", "  ", "team und quartal. team",
                               "und  quartal", "team termin", "xyz", "ter team und quartalx", "grü", "üße", "später team und quartal. team  termin, 2024: grüße"})
        check(sentence, needle);
    EXPECT_EQ(store::searchTextOfBody(store::tokenizedSearchText(sentence)), sentence);
    EXPECT_EQ(store::searchTextOfBody("plain text"), QByteArray("plain text"));
    EXPECT_TRUE(store::TokenNeedle("ain te").foundIn("plain text"));
    EXPECT_FALSE(store::TokenNeedle("xx").foundIn("plain text"));
    // The index keeps the token form where it is at most half the text: a text repeating a few
    // words, not one of as many distinct words as it has.
    QByteArray repeated, varied;
    for (int i = 0; i < 400; ++i) repeated += (i % 3 ? "team und " : "quartal. ");
    for (int i = 0; i < 400; ++i) varied += "wort" + QByteArray::number(i) + ' ';
    EXPECT_EQ(store::storedSearchText(repeated), store::tokenizedSearchText(repeated));
    EXPECT_EQ(store::storedSearchText(varied), varied);
    EXPECT_TRUE(store::TokenNeedle("").foundIn(store::tokenizedSearchText("")));
    EXPECT_FALSE(store::TokenNeedle("a").foundIn(store::tokenizedSearchText("")));
    // Damaged: cut short anywhere (a search text within one token is answered by the dictionary
    // alone, which a body cut after it still has), or the last token's number past the dictionary.
    const QByteArray body = store::tokenizedSearchText(sentence);
    const store::TokenNeedle oneToken("team"), twoTokens("team und");
    // Where its dictionary ends: the search within one token, begun with its first bytes, is
    // answered there.
    store::TokenSearch reading(oneToken, body.size());
    qsizetype dictionaryEnd = 16;
    while (!reading.feed(body.left(dictionaryEnd))) dictionaryEnd = reading.wanted();
    EXPECT_LT(dictionaryEnd, body.size());
    EXPECT_EQ(readPieceByPiece(body, "team und").read, body.size());
    for (qsizetype cut = 1; cut < body.size(); cut += 7) {
        EXPECT_FALSE(twoTokens.foundIn(body.left(cut))) << cut;
        EXPECT_EQ(oneToken.foundIn(body.left(cut)), cut >= dictionaryEnd) << cut;
    }
    QByteArray wrongNumber = body;
    wrongNumber[wrongNumber.size() - 1] = static_cast<char>(0xFE);
    EXPECT_FALSE(store::TokenNeedle("\" ende").foundIn(wrongNumber));
    EXPECT_TRUE(store::TokenNeedle("\" ende").foundIn(body));
    EXPECT_TRUE(store::searchTextOfBody(wrongNumber).isEmpty());
    // Offsets out of order: the text cannot be had back, and a search stays within the dictionary.
    QByteArray wrongOffsets = body;
    std::memset(wrongOffsets.data() + 14, 0x7F, 4);
    EXPECT_TRUE(store::searchTextOfBody(wrongOffsets).isEmpty());
    (void)store::TokenNeedle("team und").foundIn(wrongOffsets);
    (void)store::TokenNeedle("team").foundIn(wrongOffsets);

    // Dictionaries of more than 256 and more than 65,536 tokens.
    for (const int words : {300, 70'000}) {
        QByteArray text;
        for (int i = 0; i < words; ++i) text += "w" + QByteArray::number(i) + (i % 7 ? " " : ". ");
        EXPECT_EQ(store::searchTextOfBody(store::tokenizedSearchText(text)), text);
        for (const QByteArray& needle : {QByteArray("w299 "), QByteArray("9 w2"), QByteArray("w6. w7 w8"), QByteArray("w299. w300"),
                                         QByteArray("w1 w2 w3"), QByteArray("w69999"), QByteArray("7 w69998 w69999")})
            check(text, needle);
    }

    // Random texts of few letters, spaces, punctuation, digits, line feeds and the bytes of umlauts,
    // and every piece of them.
    std::mt19937 random(11);
    const QByteArray alphabet = QString::fromUtf8("ab  c.,1\nä").toUtf8();
    const auto randomText = [&](int size) { return ::randomText(random, alphabet, size); };
    for (int size = 0; size < 90; ++size) {
        const QByteArray text = randomText(size);
        for (int n = 1; n <= std::min(size, 24); n += (n < 6 ? 1 : 4)) {
            for (int at = 0; at + n <= size; ++at) check(text, text.mid(at, n));
            check(text, randomText(n));
        }
    }
    // Every byte value, so that the cuts the text is given are those its search texts are given,
    // whichever bytes stand beside them.
    std::uniform_int_distribution<int> anyByte(1, 255);
    for (int round = 0; round < 40; ++round) {
        QByteArray text(200, ' ');
        for (char& c : text) c = static_cast<char>(anyByte(random));
        for (int n = 1; n <= 12; ++n) {
            for (int at = 0; at + n <= text.size(); at += 3) check(text, text.mid(at, n));
        }
    }
}

// Read piece by piece, a body is read no further than its answer needs: a search text of several
// words found near the start needs a small part of a long text's numbers, one found only at its
// end or nowhere needs them all, and one within a word the dictionary alone. The answers are those
// of the text byte for byte, also where the pieces read end inside a number or a run of them, or
// where the body is damaged (its numbers cut short).
TEST(SearchTextForms, ABodyIsReadNoFurtherThanItsAnswerNeeds) {
    QByteArray text = "anfang team und quartal. ";
    for (int i = 0; text.size() < 1'000'000; ++i) text += (i % 5 ? "budget termin team. " : "kunde frage offen, ");
    text += "am ende zum schluss.";
    const QByteArray body = store::tokenizedSearchText(text);
    ASSERT_TRUE(store::isTokenForm(body));
    const struct {
        const char* needle;
        bool found;
        bool readsAll;
    } cases[] = {
        {"team und quartal", true, false},  // near the start
        {"termin team. kunde", true, false},
        {"zum schluss.", true, true},        // only at the end
        {"ende zum", true, true},
        {"quartal. budget", false, true},    // each piece there, never together
        {"team frage", false, true},
        {"termin", true, false},             // within one token: the dictionary
        {"xyz abc", false, false},           // not in the dictionary at all
    };
    for (const auto& c : cases) {
        const PieceByPiece r = readPieceByPiece(body, c.needle);
        EXPECT_EQ(r.found, c.found) << c.needle;
        EXPECT_EQ(r.found, memmemSays(text, c.needle)) << c.needle;
        if (c.readsAll) {
            EXPECT_EQ(r.read, body.size()) << c.needle;
        } else {
            EXPECT_GT(r.read, 0) << c.needle;
            EXPECT_LT(r.read, body.size() / 10) << c.needle;
        }
    }
    // Fed more than it asked for each time, in odd steps, it answers the same.
    for (const auto& c : cases) {
        const store::TokenNeedle n(c.needle);
        store::TokenSearch search(n, body.size());
        std::optional<bool> found;
        for (qsizetype have = 1; !found; have = std::min(body.size(), std::max(have + 4099, search.wanted()) + 3)) found = search.feed(body.left(have));
        EXPECT_EQ(*found, c.found) << c.needle;
    }
    // A text of distinct words, each pair of them in one place only: wherever the pieces read end,
    // every pair is found, and a pair in the wrong order nowhere.
    QByteArray words;
    for (int i = 0; i < 6000; ++i) words += "w" + QByteArray::number(i) + ' ';
    const QByteArray distinct = store::tokenizedSearchText(words);
    for (int i = 0; i + 1 < 6000; ++i) {
        const QByteArray pair = "w" + QByteArray::number(i) + " w" + QByteArray::number(i + 1);
        ASSERT_TRUE(readPieceByPiece(distinct, pair).found) << pair.toStdString();
    }
    EXPECT_FALSE(readPieceByPiece(distinct, "w5 w4").found);
    // Its numbers cut short: what the body's own size says of it is not what it has.
    const QByteArray cut = body.left(body.size() - 7);
    for (const char* needle : {"team und quartal", "zum schluss.", "quartal. budget"}) {
        EXPECT_FALSE(readPieceByPiece(cut, needle).found) << needle;
        EXPECT_FALSE(store::TokenNeedle(needle).foundIn(cut)) << needle;
    }
}

// Search texts of one or two letters take their candidates from the single letters and pairs the
// index keeps: the hits are exactly those of the texts themselves.
TEST_F(SearchIndexTest, ShortSearchTextsGiveTheSameHitsBothWays) {
    fill();
    RecordingEntity digits = add(QStringLiteral("Nummer 42"), 4);
    digits.setSummary(QStringLiteral("Kosten: 7,5 % (brutto); Raum B-12!"));
    RecordingEntity segmentsOnly = add(QStringLiteral("Nur Segmente"), 5);
    segmentsOnly.setSegmentsJSON(QStringLiteral(R"([{"start":0,"text":"Qx vorn"},{"start":2,"text":"Fuß ü"}])"));
    RecordingEntity pairs = add(QStringLiteral("Übung"), 6);
    pairs.setSummary(QStringLiteral("Maß und MASS, Öl und oel, ÜBER"));
    save();
    const std::vector<std::pair<QString, QStringList>> cases{
        {QStringLiteral("ß"), {"Ärztin Termin", "Nur Segmente", "Übung"}},
        {QStringLiteral("ss"), {"Übung"}},           // ß folds to ss in the index, not in the hits
        {QStringLiteral("aß"), {"Ärztin Termin", "Übung"}},
        {QStringLiteral("ä"), {"Ärztin Termin"}},
        {QStringLiteral("Ä"), {"Ärztin Termin"}},
        {QStringLiteral("ü"), {"Nur Segmente", "Übung"}},
        {QStringLiteral("Üb"), {"Übung"}},
        {QStringLiteral("öl"), {"Übung"}},
        {QStringLiteral("oe"), {"Übung"}},
        {QStringLiteral("ë"), {"ab"}},
        {QStringLiteral("é"), {"Arzt Besuch"}},         // café, not the decomposed e + accent
        {QStringLiteral("\u0301"), {"Arzt Besuch"}},    // the combining accent alone
        {QStringLiteral("AB"), {"ab"}},
        {QStringLiteral("Zo"), {"ab"}},
        {QStringLiteral("4"), {"Nummer 42"}},
        {QStringLiteral("42"), {"Nummer 42"}},
        {QStringLiteral("24"), {}},
        {QStringLiteral("12"), {"Nummer 42"}},
        {QStringLiteral("%"), {"Nummer 42"}},
        {QStringLiteral(";"), {"Nummer 42"}},
        {QStringLiteral("\""), {"Arzt Besuch"}},
        {QStringLiteral("!"), {"Nummer 42"}},
        {QStringLiteral("-1"), {"Nummer 42"}},
        {QStringLiteral("qx"), {"Nur Segmente"}},       // only in a segment line
        {QStringLiteral("q"), {"Nur Segmente"}},
        {QStringLiteral("xq"), {}},
        {QStringLiteral("j"), {}},
        {QStringLiteral(" "), {"Ärztin Termin", "Arzt Besuch", "Nummer 42", "Nur Segmente", "Übung", "ab"}},
        {QStringLiteral("\n"), {"Ärztin Termin", "Arzt Besuch", "Nummer 42", "Nur Segmente", "Übung", "ab"}},
        {QStringLiteral(".\n"), {"Ärztin Termin"}},
    };
    for (const auto& [search, titles] : cases) {
        QStringList want = titles;
        want.sort();
        EXPECT_EQ(found(search), want) << search.toStdString();
    }
}

// The index narrows one- and two-letter needles to the entries that have their letters, diacritics
// and all.
TEST(SearchIndexFile, ShortNeedlesTakeOnlyEntriesWithTheirLettersAndPairs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto index = store::SearchIndex::open(dir.filePath(QStringLiteral("index.sqlite")));
    ASSERT_TRUE(index);
    std::vector<store::SearchIndex::Entry> entries;
    const QList<QByteArray> texts{"maß\nqa", "masse", "öl", "x\ny", "zahl 42"};
    QList<QUuid> ids;
    for (const QByteArray& text : texts) {
        store::SearchIndex::Entry e;
        e.id = QUuid::createUuid();
        e.stamp = "s";
        e.compactText = store::compactSearchText(text);
        e.grams = store::searchGrams(e.compactText);
        e.shortGrams = store::shortSearchGrams(e.compactText);
        entries.push_back(e);
        ids.append(e.id);
    }
    ASSERT_TRUE(index->update(entries, {}));
    const auto of = [&](std::initializer_list<int> which) {
        QSet<QUuid> out;
        for (int i : which) out.insert(ids.at(i));
        return out;
    };
    const std::vector<std::tuple<QByteArray, QSet<QUuid>, QSet<QUuid>>> cases{
        // needle, candidates, hits
        {"q", of({0}), of({0})},
        {"ß", of({0}), of({0})},
        {"ss", of({1}), of({1})},
        {"o", {}, {}},  // ö is a letter of its own
        {"ö", of({2}), of({2})},
        {"xy", {}, {}},               // not across a line feed
        {"x", of({3}), of({3})},
        {"4", of({4}), of({4})},
        {"24", {}, {}},
        {"\n", of({0, 1, 2, 3, 4}), of({0, 3})},
    };
    for (const auto& [needle, candidates, hits] : cases) {
        EXPECT_EQ(index->candidates(needle), std::optional(candidates)) << needle.toStdString();
        if (!needle.contains('\n')) {
            EXPECT_EQ(index->find(needle), std::optional(hits)) << needle.toStdString();
        }
    }
    // An entry replaced or removed takes its letters and pairs with it.
    store::SearchIndex::Entry changed = entries.at(0);
    changed.compactText = "ohne";
    changed.grams = store::searchGrams(changed.compactText);
    changed.shortGrams = store::shortSearchGrams(changed.compactText);
    ASSERT_TRUE(index->update({changed}, {ids.at(1)}));
    EXPECT_EQ(index->candidates("q"), std::optional(QSet<QUuid>{}));
    EXPECT_EQ(index->candidates("ss"), std::optional(QSet<QUuid>{}));
    EXPECT_EQ(index->candidates("oh"), std::optional(of({0})));
}

// An index file of the format before single letters and pairs were kept is started anew, never
// read as if it had them.
TEST_F(SearchIndexTest, AnIndexOfAnEarlierFormatIsBuiltAnew) {
    fill();
    EXPECT_EQ(found(QStringLiteral("z")).size(), 3);
    const QString path = store->searchIndexPath();
    reopen();
    indexSql(path, "UPDATE entries SET body = CAST('marke' AS BLOB); UPDATE meta SET value = '1' WHERE key = 'format'");
    EXPECT_EQ(found(QStringLiteral("z")).size(), 3);
    EXPECT_TRUE(found(QStringLiteral("marke")).isEmpty());
    EXPECT_EQ(found(QStringLiteral("budget")), QStringList{"Ärztin Termin"});
}

// With no index to be had (its folder is taken by a file), the texts are built in memory and the
// hits are the same.
TEST_F(SearchIndexTest, WithoutAnIndexTheTextsAreSearchedInMemory) {
    ASSERT_TRUE(QDir().mkpath(platform::paths::cacheFolder()));
    QFile blocker(platform::paths::cacheFolder() + QStringLiteral("/SearchIndex"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    fill();
    EXPECT_EQ(found(QStringLiteral("ärzt")), QStringList{"Ärztin Termin"});
    EXPECT_EQ(found(QStringLiteral("zoë")), QStringList{"ab"});
    EXPECT_FALSE(QFileInfo::exists(store->searchIndexPath()));
    store->sortedRecordingPayloads(QStringLiteral("termin"), std::nullopt, std::nullopt);
    EXPECT_EQ(store->cacheState().searchableTexts, 3);
}

// Texts kept as they are (of many distinct words) are confirmed piece by piece: an occurrence
// across the border of two pieces, at the very end of a long text, and one longer than a piece
// are found.
TEST_F(SearchIndexTest, OccurrencesAcrossThePiecesOfALongTextAreFound) {
    const QString filler(16378, QLatin1Char('x'));
    RecordingEntity across = add(QStringLiteral("G"), 1);
    across.setSummary(filler + QStringLiteral("Grenzwort") + filler);  // its text starts "g\n", so the word spans byte 16,384
    RecordingEntity atEnd = add(QStringLiteral("H"), 2);
    atEnd.setSummary(filler + filler + QStringLiteral(" Schlusswort"));
    RecordingEntity longWord = add(QStringLiteral("L"), 3);
    const QString word = QString(20'000, QLatin1Char('y')) + QStringLiteral("Ende");
    longWord.setSummary(QStringLiteral("vorn ") + word);
    save();
    EXPECT_EQ(found(QStringLiteral("grenzwort")), QStringList{"G"});
    EXPECT_EQ(found(QStringLiteral("xgrenzwortx")), QStringList{"G"});
    EXPECT_EQ(found(QStringLiteral("schlusswort")), QStringList{"H"});
    EXPECT_EQ(found(word), QStringList{"L"});
    EXPECT_TRUE(found(word + QStringLiteral("n")).isEmpty());
}

// Texts that repeat a few words are kept in their token form, and searched in it: single words,
// pieces across words, whole sentences, texts found nowhere, and a text whose dictionary is larger
// than the first bytes a search reads; the hits are those of the texts themselves.
TEST_F(SearchIndexTest, TextsOfFewWordsAreSearchedInTheirTokenForm) {
    std::mt19937 rng(99);
    const QStringList words{QStringLiteral("und"), QStringLiteral("Projekt"), QStringLiteral("Termin"), QStringLiteral("nächste"),
                            QStringLiteral("Woche"), QStringLiteral("klären"), QStringLiteral("Zahlen"), QStringLiteral("Quartal"),
                            QStringLiteral("später"), QStringLiteral("Team")};
    const auto sentences = [&](const QStringList& from, int count) {
        QString text;
        for (int i = 0; i < count; ++i) {
            for (int w = 0; w < 6; ++w) text += (w ? QStringLiteral(" ") : QString()) + from[static_cast<qsizetype>(rng() % from.size())];
            text += i % 4 == 3 ? QStringLiteral(".\n") : QStringLiteral(". ");
        }
        return text;
    };
    for (int i = 0; i < 12; ++i) add(QStringLiteral("Wenige %1").arg(i), i).setSummary(sentences(words, 200));
    // Three hundred distinct words, each said many times: a dictionary of several KiB.
    QStringList many;
    for (int i = 0; i < 300; ++i) many << QStringLiteral("langeswort%1").arg(i);
    add(QStringLiteral("Viele"), 20).setSummary(sentences(many, 2000) + QStringLiteral(" schlusssatz ganz am ende"));
    save();
    EXPECT_FALSE(found(QStringLiteral("termin")).isEmpty());
    const QString path = store->searchIndexPath();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM entries WHERE substr(body, 1, 1) = x'ff'", -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 13);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    for (const char* needle : {"nächste woche", "ter team", "team und zahlen", "quartal. später", "ahlen.\nklä", "projekt", "oche",
                               "xylophon", "team  und", "langeswort299", "langeswort17 ", "wort1 langes", "schlusssatz ganz am ende",
                               "ende", "langeswort5. langeswort"}) {
        found(QString::fromUtf8(needle));  // compares both ways
    }
    EXPECT_EQ(found(QStringLiteral("schlusssatz ganz")), QStringList{"Viele"});
    EXPECT_EQ(found(QStringLiteral("langeswort299")), QStringList{"Viele"});
}

// Random texts from a small alphabet full of traps (letters with and without diacritics, combining
// marks, ß, capitals, line feeds, quotes, letters outside the first plane) and random pieces of
// them as search texts: the index gives exactly what the texts themselves give.
TEST_F(SearchIndexTest, RandomTextsAndPiecesGiveTheSameHitsBothWays) {
    std::mt19937 rng(2024);
    const QStringList alphabet{QStringLiteral("a"), QStringLiteral("ä"), QStringLiteral("A"), QStringLiteral("Ä"), QStringLiteral("a\u0308"),
                               QStringLiteral("ß"), QStringLiteral("ss"), QStringLiteral("e"), QStringLiteral("é"), QStringLiteral(" "),
                               QStringLiteral("\n"), QStringLiteral("\""), QStringLiteral("İ"), QStringLiteral("\U0001F600"), QStringLiteral("ﬁ")};
    const auto text = [&](int length) {
        QString s;
        for (int i = 0; i < length; ++i) s += alphabet[static_cast<qsizetype>(rng() % alphabet.size())];
        return s;
    };
    QStringList pieces;
    for (int i = 0; i < 30; ++i) {
        RecordingEntity r = add(QStringLiteral("R%1 ").arg(i) + text(6), i);
        const QString summary = text(40 + static_cast<int>(rng() % 60));
        r.setSummary(summary);
        r.setTranscript(text(30));
        pieces << summary;
    }
    save();
    int compared = 0;
    for (int i = 0; i < 200; ++i) {
        const QString& source = pieces[static_cast<qsizetype>(rng() % pieces.size())];
        const qsizetype length = 1 + static_cast<qsizetype>(rng() % 6);
        const qsizetype at = static_cast<qsizetype>(rng() % static_cast<unsigned>(std::max<qsizetype>(1, source.size() - length)));
        QString needle = source.mid(at, length);
        if (i % 3 == 0) needle = needle.toUpper();
        if (i % 5 == 0) needle = text(static_cast<int>(length));
        if (platform::text::trimmed(needle).isEmpty()) continue;
        found(needle);  // compares both ways
        ++compared;
    }
    EXPECT_GT(compared, 100);
}

namespace {

// Every entry of an index file (id, stamp, compact text) in id order, and the trigrams' count.
QStringList indexEntries(const QString& path) {
    sqlite3* db = nullptr;
    QStringList out;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {QStringLiteral("unreadable")};
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT hex(id), hex(stamp), hex(body) FROM entries ORDER BY id", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        QString row;
        for (int c = 0; c < 3; ++c) row += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c))) + QLatin1Char('|');
        out << row;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

void removeIndex(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", "-new"}) QFile::remove(path + QLatin1String(suffix));
}

}  // namespace

// Built ahead on a thread of its own, the index holds exactly the entries the first search would
// have built (so that search builds nothing), also for a session's documents and after an entry
// went stale or its recording went away.
TEST_F(SearchIndexTest, AnIndexBuiltAheadHoldsWhatTheFirstSearchWouldBuild) {
    fill();
    const auto first = store->allRecordingPayloads();
    RecordingEntity track = add(QStringLiteral("Spur 2"), 5, std::nullopt, first.last().id);
    track.setContextDocumentsJSON(QStringLiteral(R"([{"id":"%1","originalName":"Angebot.docx","extension":"docx","mimeType":"x","byteSize":1,)"
                                                 R"("contentHash":"h","status":"ready","createdAt":"2023-01-01T00:00:00Z","extractedText":"Rabattstaffel"}])")
                                      .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    save();
    const QString path = store->searchIndexPath();
    const auto buildAhead = [&] {
        reopen();
        QSignalSpy ended(store.get(), &LibraryStore::searchIndexBuiltAhead);
        store->buildSearchIndexAhead();
        ASSERT_TRUE(ended.wait(30'000));
        ASSERT_EQ(ended.count(), 1);
    };
    const auto builtBySearch = [&] {
        reopen();
        store->sortedRecordingPayloads(QStringLiteral("termin"), std::nullopt, std::nullopt);
        return indexEntries(path);
    };

    removeIndex(path);
    buildAhead();
    const QStringList ahead = indexEntries(path);
    EXPECT_EQ(ahead.size(), 4);
    removeIndex(path);
    EXPECT_EQ(builtBySearch(), ahead);
    EXPECT_EQ(found(QStringLiteral("rabattstaffel")).size(), 2);

    // One entry out of date, one of a recording that is gone, one missing: mended ahead too.
    indexSql(path, "UPDATE entries SET stamp = x'00' WHERE rowid = (SELECT min(rowid) FROM entries)");
    indexSql(path, "INSERT INTO entries(id, stamp, body) VALUES (x'00112233445566778899aabbccddeeff', x'01', CAST('weg' AS BLOB))");
    indexSql(path, "DELETE FROM entries WHERE rowid = (SELECT max(rowid) FROM entries WHERE body NOT LIKE 'weg')");
    buildAhead();
    EXPECT_EQ(indexEntries(path), ahead);
    // An index that is already current is left as it is.
    buildAhead();
    EXPECT_EQ(indexEntries(path), ahead);
    EXPECT_EQ(found(QStringLiteral("ärzt")), QStringList{"Ärztin Termin"});
}

// The index built ahead takes the texts from the stored bytes without decoding them, and holds
// what the first search builds from the decoded recordings also where the two could part: escapes
// of surrogates and of keys, bytes that are not UTF-8, byte-order marks, a number or a blob where a
// text belongs, and letters whose lower case is ASCII.
TEST_F(SearchIndexTest, AnIndexBuiltAheadFromTheStoredBytesHoldsWhatTheDecodedTextsGive) {
    RecordingEntity a = add(QStringLiteral("ÄRZTIN Über \u212A"), 1);
    a.setSegmentsJSON(QStringLiteral(R"([{"start":0,"text":"Gesicht \ud83d\ude00 LACHT"},{"te\u0078t":"Schlüssel mit Escape"},)"
                                     R"({"start":1,"text":"Lange Zeile mit \u00C4rger und \"Zitat\" und \\ Rückstrich ÖL"}])"));
    a.setTranscriptsJSON(QStringLiteral(R"([{"text":"Einzelnes \udc00 Ende"}])"));
    RecordingEntity b = add(QStringLiteral("Zweite"), 2);
    b.setTagsJSON(QStringLiteral(R"(["Kunde","\u+04b"])"));
    b.setActionItemsJSON(QStringLiteral(R"([{"n":1)") + QChar(0x0662) + QStringLiteral(R"(,"title":"Ziffer danach"}])"));
    RecordingEntity c = add(QStringLiteral("Dritte"), 3);
    c.setSummary(QStringLiteral("wird ersetzt"));
    c.setDetailedSummary(QStringLiteral("wird ersetzt"));
    c.setTranscript(QStringLiteral("wird ersetzt"));
    c.setSegmentsJSON(QStringLiteral("[]"));
    c.setSpeakerNamesJSON(QStringLiteral("{}"));
    save();
    // Values only another program writes: bytes that are not UTF-8, marks, a number, a blob.
    const auto& e = RecordingEntity::entitySpec();
    const auto set = [&](int attribute, const QByteArray& value) {
        const QByteArray table = e.isLarge(attribute) ? e.valueTable(attribute) : e.table();
        const QByteArray where = e.isLarge(attribute) ? QByteArray("Z_PK = (SELECT Z_PK FROM " + e.table() + " WHERE " + e.column(RecordingEntity::A::title) + " = 'Dritte')")
                                                      : e.column(RecordingEntity::A::title) + " = 'Dritte'";
        sql(QByteArray("UPDATE " + table + " SET " + e.column(attribute) + " = " + value + " WHERE " + where).constData());
    };
    set(RecordingEntity::A::summary, "CAST(x'4b61707574742028c328292053c3a4747a' AS TEXT)");
    set(RecordingEntity::A::detailedSummary, "x'4e6963687420616c73205465787420676573656865'");
    set(RecordingEntity::A::transcript, "CAST(x'efbbbf4d61726b6520766f726e2c20436166c3a9' AS TEXT)");
    set(RecordingEntity::A::segmentsJSON, "CAST(x'5b7b2274657874223a22416e6765626f7420ff207a7765696d616c227d5d' AS TEXT)");
    set(RecordingEntity::A::speakerNamesJSON, "CAST(x'efbbbf7b225331223a22416e6e61227d' AS TEXT)");
    set(RecordingEntity::A::summaryInstructions, "4711");
    const QString path = store->searchIndexPath();

    removeIndex(path);
    reopen();
    QSignalSpy ended(store.get(), &LibraryStore::searchIndexBuiltAhead);
    store->buildSearchIndexAhead();
    ASSERT_TRUE(ended.wait(30'000));
    const QStringList ahead = indexEntries(path);
    ASSERT_EQ(ahead.size(), 3);
    removeIndex(path);
    reopen();
    store->sortedRecordingPayloads(QStringLiteral("termin"), std::nullopt, std::nullopt);
    EXPECT_EQ(indexEntries(path), ahead);
    for (const char* search : {"ärztin über k", "lacht", "escape", "ärger und \"zitat\"", "einzelnes", "kunde", "ziffer", "kaputt (", "sätz", "café",
                               "angebot", "anna", "4711", "als text"}) {
        found(QString::fromUtf8(search));
    }
    EXPECT_EQ(found(QStringLiteral("ärztin über k")), QStringList{"ÄRZTIN Über \u212A"});
    EXPECT_EQ(found(QStringLiteral("4711")), QStringList{"Dritte"});
}

// Building ahead never changes what a search finds: a search while it runs stops it and brings the
// index up to date itself, a save while it runs is mended by the next search, and a store that
// goes while it runs leaves no half-built file, and later searches build the index.
TEST_F(SearchIndexTest, BuildingAheadGivesWayToSearchesSavesAndTheStoresEnd) {
    fillLong();
    const QString path = store->searchIndexPath();

    removeIndex(path);
    reopen();
    store->buildSearchIndexAhead();
    EXPECT_EQ(found(QStringLiteral("sonderfall")), QStringList{"Aufnahme 77"});
    EXPECT_EQ(found(QStringLiteral("satz 119.")), QStringList{"Aufnahme 119"});

    removeIndex(path);
    reopen();
    QSignalSpy ended(store.get(), &LibraryStore::searchIndexBuiltAhead);
    store->buildSearchIndexAhead();
    // Changed and deleted while it is read: the build's readers may find either.
    RecordingEntity changed = *store->recording(store->allRecordingPayloads().last().id);
    changed.setTitle(QStringLiteral("Umbenannt beim Aufbau"));
    for (const auto& p : store->allRecordingPayloads()) {
        if (p.title == QStringLiteral("Aufnahme 5") || p.title == QStringLiteral("Aufnahme 118")) store->context().remove(*store->recording(p.id));
    }
    save();
    ASSERT_TRUE(ended.wait(60'000));
    EXPECT_EQ(found(QStringLiteral("umbenannt beim")), QStringList{"Umbenannt beim Aufbau"});
    EXPECT_EQ(found(QStringLiteral("sonderfall")), QStringList{"Aufnahme 77"});
    EXPECT_EQ(found(QStringLiteral("satz 5.")), QStringList{});
    EXPECT_EQ(found(QStringLiteral("satz 118.")), QStringList{});
    EXPECT_EQ(found(QStringLiteral("satz 117.")), QStringList{"Aufnahme 117"});
    // Reopened, the file built holds the same.
    reopen();
    EXPECT_EQ(found(QStringLiteral("satz 118.")), QStringList{});
    EXPECT_EQ(found(QStringLiteral("umbenannt beim")), QStringList{"Umbenannt beim Aufbau"});

    removeIndex(path);
    reopen();
    store->buildSearchIndexAhead();
    store.reset();
    // A build given up leaves no file of its own behind.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-new")));
    open();
    EXPECT_EQ(found(QStringLiteral("sonderfall")), QStringList{"Aufnahme 77"});
    EXPECT_EQ(found(QStringLiteral("wort96 satz 3.")), QStringList{"Aufnahme 3"});
}

// At the program's end the build ahead is asked to stop without anybody waiting for it: it ends
// on its own and says so, an index it was building anew is given up with no file left behind,
// and the next search builds the index itself. Asked when nothing is being built, it does nothing.
TEST_F(SearchIndexTest, AStopAskedForAtTheEndEndsTheBuildAheadOnItsOwn) {
    fillLong();
    const QString path = store->searchIndexPath();
    // Builds the index ahead anew with the stop asked for before or after it begins.
    const auto buildAhead = [&](bool stopAfter) {
        removeIndex(path);
        reopen();
        QSignalSpy ended(store.get(), &LibraryStore::searchIndexBuiltAhead);
        if (!stopAfter) store->stopSearchIndexAheadSoon();
        store->buildSearchIndexAhead();
        if (stopAfter) store->stopSearchIndexAheadSoon();
        ASSERT_TRUE(ended.wait(30'000));
        EXPECT_EQ(ended.count(), 1);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-new")));
    };

    buildAhead(true);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(store->searchWaitsForIndex(QStringLiteral("sonderfall")));
    EXPECT_EQ(found(QStringLiteral("sonderfall")), QStringList{"Aufnahme 77"});
    EXPECT_EQ(found(QStringLiteral("wort96 satz 3.")), QStringList{"Aufnahme 3"});
    EXPECT_TRUE(QFileInfo::exists(path));

    // Asked for before a build, it leaves that build to end whole.
    buildAhead(false);
    EXPECT_TRUE(QFileInfo::exists(path));
}

// A caller that must not be held up asks first: a search waits exactly while a build ahead runs
// and no index is open yet, never for a blank text or with the index switched off, and not once
// the build has ended (the search after it finds the index current) or after a save.
TEST_F(SearchIndexTest, ASearchSaysWhenItWouldWaitForTheIndexBuiltAhead) {
    for (int i = 0; i < 40; ++i) {
        RecordingEntity r = add(QStringLiteral("Aufnahme %1").arg(i), i);
        r.setTranscript(QStringLiteral("Gespräch Nummer %1 über den Haushalt.").arg(i));
    }
    save();
    const QString path = store->searchIndexPath();
    removeIndex(path);
    reopen();
    // No build ahead has run: the first search builds the index itself, as before.
    EXPECT_FALSE(store->searchWaitsForIndex(QStringLiteral("haushalt")));

    QSignalSpy ended(store.get(), &LibraryStore::searchIndexBuiltAhead);
    store->buildSearchIndexAhead();
    // Until its end is handled on this thread, whether or not its own thread is done by now.
    EXPECT_TRUE(store->searchWaitsForIndex(QStringLiteral("haushalt")));
    EXPECT_TRUE(store->searchWaitsForIndex(QStringLiteral("  nummer 7 ")));
    for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral(" \t "))})
        EXPECT_FALSE(store->searchWaitsForIndex(none));
    // Switched off, the build is stopped; switched on again, nothing runs to wait for.
    store->setSearchIndexEnabled(false);
    EXPECT_FALSE(store->searchWaitsForIndex(QStringLiteral("haushalt")));
    store->setSearchIndexEnabled(true);
    EXPECT_FALSE(store->searchWaitsForIndex(QStringLiteral("haushalt")));

    // The end of the stopped build may come first: a caller asks again after each.
    store->buildSearchIndexAhead();
    ASSERT_TRUE(store->searchWaitsForIndex(QStringLiteral("nummer 7")));
    int ends = 0;
    while (store->searchWaitsForIndex(QStringLiteral("nummer 7")) && ends++ < 3) ASSERT_TRUE(ended.wait(20'000));
    EXPECT_FALSE(store->searchWaitsForIndex(QStringLiteral("nummer 7")));
    EXPECT_TRUE(QFileInfo::exists(path)) << "the build ahead has put its index in place";
    EXPECT_EQ(found(QStringLiteral("nummer 37 ")), QStringList{"Aufnahme 37"});
    // Open now: a save leaves it out of date, and the next search mends it on the spot.
    RecordingEntity r = *store->recording(store->allRecordingPayloads().first().id);
    r.setTitle(QStringLiteral("Neu benannt"));
    save();
    store->buildSearchIndexAhead();
    EXPECT_FALSE(store->searchWaitsForIndex(QStringLiteral("neu benannt")));
    EXPECT_EQ(found(QStringLiteral("neu benannt")), QStringList{"Neu benannt"});
}

// More recordings than one transaction of the main thread's holds: the index built ahead (in one
// transaction under a rollback journal) is exactly the one the main thread mends entry by entry
// after a save that changed them all, and a search finds the same both ways.
TEST_F(SearchIndexTest, AnIndexBuiltAheadForManyRecordingsIsTheOneMendedOnTheMainThread) {
    std::optional<QUuid> session;
    for (int i = 0; i < 300; ++i) {
        RecordingEntity r = add(QStringLiteral("Aufnahme %1").arg(i), i, std::nullopt, i % 4 ? session : std::nullopt);
        if (i % 4 == 0) session = r.id();
        r.setSummary(QStringLiteral("Zusammenfassung %1 über Straße und Öl").arg(i * 7));
        r.setSegmentsJSON(QStringLiteral(R"([{"start":0,"text":"Teil %1"},{"start":2,"text":"Ende %2"}])").arg(i).arg(i % 11));
    }
    save();
    const QString path = store->searchIndexPath();
    // Built by the main thread: every title changed and changed back, with the index open.
    removeIndex(path);
    reopen();
    EXPECT_EQ(found(QStringLiteral("aufnahme 299")), QStringList{"Aufnahme 299"});
    const auto all = store->allRecordingPayloads();
    for (bool back : {false, true}) {
        for (const auto& p : all) {
            RecordingEntity r = *store->recording(p.id);
            r.setTitle(back ? r.title()->chopped(1) : *r.title() + QLatin1Char('x'));
        }
        save();
        EXPECT_EQ(found(QStringLiteral("aufnahme 17x")).size(), back ? 0 : 1);
    }
    const QStringList mended = indexEntries(path);
    ASSERT_EQ(mended.size(), 300);

    removeIndex(path);
    reopen();
    QSignalSpy ended(store.get(), &LibraryStore::searchIndexBuiltAhead);
    store->buildSearchIndexAhead();
    ASSERT_TRUE(ended.wait(60'000));
    EXPECT_EQ(indexEntries(path), mended);
    for (const char* search : {"ende 10", "straße und öl", "teil 29", "zusammenfassung 2093", "ö", "ul"}) found(QString::fromUtf8(search));
}

namespace {

// The file an index built anew is written into before it replaces the one at `indexPath`.
QString freshFile(const QString& indexPath) { return indexPath + QStringLiteral("-new"); }

// Whether the index file has the row of this meta key (a probe put there by the test).
bool hasMeta(const QString& indexPath, const char* key) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(indexPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM meta WHERE key = ?1", -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
        found = sqlite3_step(s) == SQLITE_ROW;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return found;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The journal mode the file's header names ("wal" or another).
QString journalModeOf(const QString& indexPath) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(indexPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    QString mode;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return mode;
}

}  // namespace

// An index built anew goes into a file of its own and replaces the old one only once it is whole
// and on the disk: what a build that ended before left beside the index (a half-written file) is
// removed and the old index kept, and a marker of unsynced writes left by an earlier version of
// the program starts the index anew. Either way searches find what the texts give.
TEST_F(SearchIndexTest, AnIndexReplacesTheOldOneOnlyWhenWholeAndLeftoversAreCleared) {
    fill();
    const QString path = store->searchIndexPath();
    EXPECT_EQ(found(QStringLiteral("termin")), QStringList{"Ärztin Termin"});
    EXPECT_FALSE(QFileInfo::exists(freshFile(path)));
    EXPECT_EQ(journalModeOf(path), QStringLiteral("wal"));
    store.reset();

    // A build cut short: its file is a torn copy, the index beside it is the one in use.
    indexSql(path, "INSERT OR REPLACE INTO meta(key, value) VALUES('probe', '1')");
    QFile whole(path);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    writeFile(freshFile(path), whole.read(whole.size() / 2));
    whole.close();
    open();
    EXPECT_EQ(found(QStringLiteral("straße")), QStringList{"Ärztin Termin"});
    EXPECT_TRUE(hasMeta(path, "probe"));
    EXPECT_FALSE(QFileInfo::exists(freshFile(path)));
    EXPECT_EQ(indexEntries(path).size(), 3);
    store.reset();

    // Written by an earlier version that synced after the fact, perhaps before the system went down.
    writeFile(path + QStringLiteral("-unsynced"), QByteArrayLiteral("00000000-0000-0000-0000-000000000000\nfeed\n"));
    open();
    EXPECT_EQ(found(QStringLiteral("termin")), QStringList{"Ärztin Termin"});
    EXPECT_FALSE(hasMeta(path, "probe"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-unsynced")));
    EXPECT_EQ(indexEntries(path).size(), 3);
    store.reset();

    // Built anew ahead over a mostly stale index: the new file takes its place whole.
    indexSql(path, "UPDATE entries SET stamp = x'00'");
    indexSql(path, "INSERT OR REPLACE INTO meta(key, value) VALUES('probe', '1')");
    open();
    QSignalSpy ended(store.get(), &LibraryStore::searchIndexBuiltAhead);
    store->buildSearchIndexAhead();
    ASSERT_TRUE(ended.wait(30'000));
    EXPECT_FALSE(hasMeta(path, "probe"));
    EXPECT_FALSE(QFileInfo::exists(freshFile(path)));
    EXPECT_EQ(journalModeOf(path), QStringLiteral("wal"));
    EXPECT_EQ(found(QStringLiteral("ärzt")), QStringList{"Ärztin Termin"});
    EXPECT_EQ(indexEntries(path).size(), 3);
}

#ifdef QBC_SEARCH_INDEX_CHILD
// A process killed anywhere in building the index ahead (a real process, SIGKILL) leaves an index
// that the next start searches with the same hits as the texts themselves, and completes.
TEST_F(SearchIndexTest, AProcessKilledWhileBuildingTheIndexLeavesOneThatFindsTheSame) {
    // More recordings than one transaction of the main thread's: the build writes many at once.
    for (int i = 0; i < 320; ++i) {
        RecordingEntity r = add(QStringLiteral("Aufnahme %1").arg(i), i);
        QString text;
        for (int j = 0; j < 60; ++j) text += QStringLiteral("Wort%1 Satz %2 über Öl. ").arg((i * 7 + j) % 101).arg(i);
        r.setTranscript(text);
        r.setSummary(QStringLiteral("Kurz %1").arg(i % 13));
    }
    save();
    const QString path = store->searchIndexPath();
    store.reset();
    const auto runChild = [&](qint64 killAt, QProcess::ExitStatus* status) {
        QProcess child;
        child.start(QStringLiteral(QBC_SEARCH_INDEX_CHILD), {QString::number(killAt)});
        EXPECT_TRUE(child.waitForFinished(120'000));
        *status = child.exitStatus();
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed().toLongLong();
    };
    const auto searchesAgree = [&] {
        open();
        EXPECT_EQ(found(QStringLiteral("aufnahme 319")), QStringList{"Aufnahme 319"});
        EXPECT_EQ(found(QStringLiteral("wort100 satz 23 über")), QStringList{"Aufnahme 23"});
        EXPECT_EQ(found(QStringLiteral("kurz 12")).size(), 24);
        EXPECT_EQ(found(QStringLiteral("öl")).size(), 320);
        EXPECT_EQ(indexEntries(path).size(), 320);
        store.reset();
    };

    removeIndex(path);
    QProcess::ExitStatus status;
    const qint64 total = runChild(0, &status);
    ASSERT_EQ(status, QProcess::NormalExit);
    ASSERT_EQ(total, 320);  // every recording's entry, inserted once
    const QStringList whole = indexEntries(path);
    ASSERT_EQ(whole.size(), 320);
    searchesAgree();

    int cutShort = 0;
    for (const double share : {0.02, 0.2, 0.4, 0.6, 0.8, 0.95}) {
        const qint64 at = std::max<qint64>(1, static_cast<qint64>(share * static_cast<double>(total)));
        SCOPED_TRACE(at);
        removeIndex(path);
        runChild(at, &status);
        EXPECT_EQ(status, QProcess::CrashExit);
        // Cut short while the new file was written: it never took the place of an index.
        if (QFile::exists(freshFile(path))) {
            ++cutShort;
            EXPECT_FALSE(QFile::exists(path));
        }
        searchesAgree();
        EXPECT_EQ(indexEntries(path), whole);
    }
    // The kills fell into the writing of the entries, not only before or after it.
    EXPECT_GT(cutShort, 0);
    open();
}
#endif
