/*
 * Checks what a search finds among saved recordings, which field and snippet a hit reports, and
 * how text is lower-cased for searching. The store tests fill recordings through setters, call
 * save() and then ask in two ways: found() searches the whole list, while hit() asks one recording
 * where the match lies. The two follow different rules, so a recording can be in the list and
 * still have no hit. The lowering tests need no store and form a chain: appendLoweredUtf8 is
 * compared with lowerUtf8, and lowerUtf8 with lowerByDefinition, which is built on Qt's own
 * character mapping.
 */
#include "store_fixture.h"

#include "store/search_hit.h"
#include "store/search_text.h"

#include <functional>
#include <random>
#include <vector>

using store::RecordingEntity;

using namespace store_testing;

// Adds two query helpers to the store fixture. Both pass the search text on unchanged, so trimming
// and ignoring case, where a test expects them, are the store's work.
class Search : public StoreTest {
protected:
    // Takes UTF-8 bytes so that tests can write umlauts directly. The titles are sorted here, so
    // expected lists must be in sorted order and say nothing about the order the store returns.
    QStringList found(const char* search) {
        QStringList t = titles(store->sortedRecordingPayloads(QString::fromUtf8(search), std::nullopt, std::nullopt));
        t.sort();
        return t;
    }
    // Turns the hit into a pair, label first and snippet second, so that one EXPECT_EQ can check
    // both. A missing hit stays an empty optional.
    std::optional<std::pair<QString, QString>> hit(const RecordingEntity& r, const QString& search) {
        auto h = store->searchHits(r.id(), search);
        if (!h) return std::nullopt;
        return std::make_pair(h->label, h->snippet);
    }
};

// The list must match the values inside the stored JSON, never its key names or escape sequences.
// Each of the three recordings holds its words in different fields, so the title returned shows
// which field matched.
TEST_F(Search, SearchableTextIsMadeOfTheDecodedTextsNotOfRawJson) {
    RecordingEntity segments = add(QStringLiteral("Segmente"), 1);
    segments.setSegmentsJSON(QStringLiteral(R"([{"start":0,"text":"Hallo Welt","speaker":"S1"}])"));
    RecordingEntity slash = add(QStringLiteral("Pfad"), 2);
    // In a raw string the backslashes reach the JSON as written. The stored text therefore
    // contains a\/b, and a search for a/b can match only after the JSON has been decoded.
    slash.setTranscriptsJSON(QStringLiteral(R"([{"model":"m","text":"siehe a\/b und \"Zitat\""}])"));
    RecordingEntity hidden = add(QStringLiteral("Verborgen"), 3);
    hidden.setSpeakerNamesJSON(QStringLiteral(R"({"S1":"Zacharias"})"));
    hidden.setMarkerTopicsJSON(QStringLiteral(R"([{"markerSeconds":1,"topic":"Quartalszahlen","context":"Umsatz"}])"));
    hidden.setSummaryInstructions(QStringLiteral("Nur Stichpunkte"));
    save();
    EXPECT_TRUE(found("text").isEmpty());       // a key name matches nothing
    EXPECT_TRUE(found("speaker").isEmpty());
    EXPECT_EQ(found("a/b"), QStringList{"Pfad"});  // escapes are decoded
    EXPECT_EQ(found("\"zitat\""), QStringList{"Pfad"});
    // Blanks around the search text are dropped and case is ignored, whereas blanks inside it
    // count, as the next check shows.
    EXPECT_EQ(found(" HALLO WELT "), QStringList{"Segmente"});
    EXPECT_TRUE(found("hallo  welt").isEmpty());  // one contiguous piece, spaces included
    EXPECT_EQ(found("zacharias"), QStringList{"Verborgen"});
    EXPECT_EQ(found("quartalszahlen"), QStringList{"Verborgen"});
    EXPECT_EQ(found("stichpunkte"), QStringList{"Verborgen"});
    // Speaker names and marker topics make a recording appear in the list, but they are not hit
    // fields, so the same words give no hit.
    EXPECT_FALSE(hit(hidden, QStringLiteral("zacharias")));
    EXPECT_FALSE(hit(hidden, QStringLiteral("quartalszahlen")));
    // A search of blanks alone filters nothing and returns all three recordings. Asking for a hit
    // with blanks gives none instead.
    EXPECT_EQ(found("   ").size(), 3);
}

// The list keeps "arzt" and "ärzt" apart, while the hit treats them as equal. A hit can thus exist
// for a recording that the same search does not list.
TEST_F(Search, DiacriticsCountInTheListButNotInTheHit) {
    RecordingEntity r = add(QStringLiteral("Ärztin Termin"), 1);
    save();
    EXPECT_TRUE(found("arzt").isEmpty());
    EXPECT_EQ(found("ärzt"), QStringList{"Ärztin Termin"});
    EXPECT_EQ(hit(r, QStringLiteral("arzt")), std::make_pair(QStringLiteral("Titel"), QStringLiteral("Ärztin Termin")));
    // The place of the match is that of the text as written, for the row to quote around it.
    const auto place = store::hitPlace(*store, r.id(), QStringLiteral(" arzt "));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->text, QStringLiteral("Ärztin Termin"));
    // Start and length count in the original text, not in a folded copy of it. Cutting with them
    // must give back "Ärzt" with its umlaut and capital, although the search was " arzt ".
    EXPECT_EQ(place->text.mid(place->match.start, place->match.length), QStringLiteral("Ärzt"));
}

// Some words stand in several fields on purpose: "Projekt" is in the title and the segments,
// "Ziel" in the summary and the segments. The earlier field must win each time.
TEST_F(Search, HitNamesTheFirstFieldInOrderWithASnippetAroundTheMatch) {
    const QString before = QString(100, QLatin1Char('a'));
    const QString after = QString(195, QLatin1Char('b'));
    RecordingEntity r = add(QStringLiteral("Projekt Alpha"), 1);
    // The summary is 100 + 4 + 195 characters long, so there is more text on both sides of the
    // match than a snippet keeps.
    r.setSummary(before + QStringLiteral("ZIEL") + after);
    r.setSegmentsJSON(QStringLiteral(R"([{"start":0,"text":"erste Zeile\nmit Projekt und Ziel"}])"));
    // The adjacent raw strings are joined into one literal first. A single arg() call then
    // replaces each %1 in it, so all three ids become the recording's own.
    r.setChatMessagesJSON(QStringLiteral(R"([{"id":"%1","sessionID":"%1","recordingID":"%1","role":"assistant","content":"Antwort Chatwort",)"
                                         R"("status":"completed","sources":[],"createdAt":"2023-01-01T00:00:00Z"}])")
                              .arg(r.id().toString(QUuid::WithoutBraces)));
    r.setActionItemsJSON(QStringLiteral(R"([{"id":"%1","itemType":"todo","title":"Bericht","notes":"bis Freitag","allDay":false,"priority":1,)"
                                        R"("confidence":"high","needsReview":false,"evidence":"sagte Beleg","status":"saved"}])")
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    r.setTagsJSON(QStringLiteral(R"(["Etikett"])"));
    // This document has no extracted text, so a search for its name can only match the name, which
    // then serves as the snippet too.
    r.setContextDocumentsJSON(QStringLiteral(R"([{"id":"%1","originalName":"Plan.pdf","extension":"pdf","mimeType":"application/pdf","byteSize":1,)"
                                             R"("contentHash":"h","status":"processing","createdAt":"2023-01-01T00:00:00Z"}])")
                                  .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    save();

    EXPECT_EQ(hit(r, QStringLiteral("projekt")), std::make_pair(QStringLiteral("Titel"), QStringLiteral("Projekt Alpha")));
    const auto summary = hit(r, QStringLiteral("ziel"));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->first, QStringLiteral("Kurzfassung"));
    // 65 characters are kept on each side of the match, and an ellipsis marks each end that was
    // cut: 1 + 65 + 4 + 65 + 1 = 136 characters.
    EXPECT_EQ(summary->second, QChar(0x2026) + QString(65, QLatin1Char('a')) + QStringLiteral("ZIEL") + QString(65, QLatin1Char('b')) + QChar(0x2026));
    // The \n in the segment is a JSON escape that decodes to a line feed, and the snippet shows it
    // as a blank. The text is short enough to appear whole, without ellipses.
    EXPECT_EQ(hit(r, QStringLiteral("zeile")), std::make_pair(QStringLiteral("Transkript"), QStringLiteral("erste Zeile mit Projekt und Ziel")));
    EXPECT_EQ(hit(r, QStringLiteral("chatwort"))->first, QStringLiteral("Chat"));
    // An action item is searched as title, notes and evidence joined by blanks, so a match in the
    // evidence also shows the other two.
    EXPECT_EQ(hit(r, QStringLiteral("beleg")), std::make_pair(QStringLiteral("Aufgabe"), QStringLiteral("Bericht bis Freitag sagte Beleg")));
    EXPECT_EQ(hit(r, QStringLiteral("etikett"))->first, QStringLiteral("Tag"));
    EXPECT_EQ(hit(r, QStringLiteral("plan.pdf")), std::make_pair(QStringLiteral("Dokument · Plan.pdf"), QStringLiteral("Plan.pdf")));
    EXPECT_FALSE(hit(r, QStringLiteral("  ")));
    EXPECT_FALSE(hit(r, QStringLiteral("nirgends")));
    // An id that belongs to no recording gives an empty result, even for a word that another
    // recording contains.
    EXPECT_FALSE(store->searchHits(QUuid::createUuid(), QStringLiteral("projekt")));
}

TEST_F(Search, TextsAreBuiltAgainOnlyAfterASuccessfulSave) {
    RecordingEntity r = add(QStringLiteral("Alt"), 1);
    save();
    // This search has to come before the title changes: it makes the store build the text whose
    // reuse is checked next.
    EXPECT_EQ(found("alt"), QStringList{"Alt"});
    r.setTitle(QStringLiteral("Neu"));
    EXPECT_TRUE(found("neu").isEmpty());  // the cached text is used until a save succeeds
    save();
    EXPECT_EQ(found("neu"), QStringList{"Neu"});
    EXPECT_TRUE(found("alt").isEmpty());
}

// The second recording is added with the id of the first, which puts both into one session. A
// document attached to one of them must then be found through either.
TEST_F(Search, DocumentsOfTheWholeSessionAreSearched) {
    RecordingEntity a = add(QStringLiteral("Spur A"), 1);
    RecordingEntity b = add(QStringLiteral("Spur B"), 2, std::nullopt, a.id());
    b.setContextDocumentsJSON(QStringLiteral(R"([{"id":"%1","originalName":"Angebot.docx","extension":"docx","mimeType":"x","byteSize":1,)"
                                             R"("contentHash":"h","status":"ready","createdAt":"2023-01-01T00:00:00Z","extractedText":"Rabattstaffel"}])")
                                  .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    save();
    // The extra parentheses keep the macro from taking the comma inside the braces as an argument
    // separator.
    EXPECT_EQ(found("rabattstaffel"), (QStringList{"Spur A", "Spur B"}));
    EXPECT_EQ(hit(a, QStringLiteral("rabatt"))->first, QStringLiteral("Dokument · Angebot.docx"));
}

// Each row puts the search text into its field and into every field after it: the hit must name
// that row's field, whatever the later fields hold.
TEST_F(Search, HitFieldsAreTriedInTheirFixedOrder) {
    const QString word = QStringLiteral("Kernpunkt");
    const auto id = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    using Fill = std::function<void(RecordingEntity&)>;
    // The order of the rows is the expected order of the fields, so a new hit field belongs at its
    // place in the sequence, not simply at the end. The fillers capture word and id by reference
    // and must not outlive this test.
    const std::vector<std::pair<QString, Fill>> fields{
        {QStringLiteral("Titel"), [&](RecordingEntity& r) { r.setTitle(word); }},
        {QStringLiteral("Kurzfassung"), [&](RecordingEntity& r) { r.setSummary(word); }},
        {QStringLiteral("Zusammenfassung"), [&](RecordingEntity& r) { r.setDetailedSummary(word); }},
        {QStringLiteral("Transkript"), [&](RecordingEntity& r) { r.setTranscript(word); }},
        {QStringLiteral("Transkript · whisper:small"),
         [&](RecordingEntity& r) {
             // Only the second transcript contains the word, so the label must name the model of
             // the matching entry and not that of the first.
             r.setTranscriptsJSON(QStringLiteral(R"([{"model":"whisper:large","text":"nichts"},{"model":"whisper:small","text":"%1"}])").arg(word));
         }},
        {QStringLiteral("Transkript"),
         [&](RecordingEntity& r) { r.setSegmentsJSON(QStringLiteral(R"([{"start":0,"text":"ein %1"}])").arg(word)); }},
        {QStringLiteral("Chat"),
         [&](RecordingEntity& r) {
             r.setChatMessagesJSON(QStringLiteral(R"([{"id":"%1","sessionID":"%1","recordingID":"%1","role":"user","content":"%2",)"
                                                  R"("status":"completed","sources":[],"createdAt":"2023-01-01T00:00:00Z"}])")
                                       .arg(r.id().toString(QUuid::WithoutBraces), word));
         }},
        {QStringLiteral("Aufgabe"),
         [&](RecordingEntity& r) {
             r.setActionItemsJSON(QStringLiteral(R"([{"id":"%1","itemType":"todo","title":"%2","notes":"","allDay":false,"priority":1,)"
                                                 R"("confidence":"high","needsReview":false,"evidence":"","status":"saved"}])")
                                      .arg(id(), word));
         }},
        {QStringLiteral("Tag"), [&](RecordingEntity& r) { r.setTagsJSON(QStringLiteral(R"(["anderes","%1"])").arg(word)); }},
        {QStringLiteral("Dokument · Plan.pdf"),
         [&](RecordingEntity& r) {
             r.setContextDocumentsJSON(QStringLiteral(R"([{"id":"%1","originalName":"Plan.pdf","extension":"pdf","mimeType":"application/pdf",)"
                                                      R"("byteSize":1,"contentHash":"h","status":"ready","createdAt":"2023-01-01T00:00:00Z",)"
                                                      R"("extractedText":"Seite eins\n%2"}])")
                                           .arg(id(), word));
         }},
    };
    std::vector<RecordingEntity> recordings;
    for (size_t row = 0; row < fields.size(); ++row) {
        RecordingEntity r = add(QStringLiteral("Aufnahme"), qint64(row));
        // Row 4, for example, fills fields 4 to 9 and leaves 0 to 3 without the word. A lookup
        // that tried a later field too early would return the wrong label.
        for (size_t f = row; f < fields.size(); ++f) fields[f].second(r);
        recordings.push_back(r);
    }
    save();
    for (size_t row = 0; row < fields.size(); ++row) {
        const auto h = hit(recordings[row], QStringLiteral("kernpunkt"));
        ASSERT_TRUE(h) << row;
        EXPECT_EQ(h->first, fields[row].first) << row;
        EXPECT_TRUE(h->second.contains(word)) << row << " " << h->second.toStdString();
    }
    // The document's snippet has its line feed replaced and keeps all of the short text.
    EXPECT_EQ(hit(recordings.back(), QStringLiteral("kernpunkt"))->second, QStringLiteral("Seite eins ") + word);
    EXPECT_EQ(found("kernpunkt").size(), qsizetype(fields.size()));
}

namespace {

// The searchable text's lower-casing as its definition reads: each character (a surrogate pair as
// one) mapped by QChar::toLower, then the whole encoded by QString::toUtf8.
QByteArray lowerByDefinition(const QString& text) {
    QString lowered;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The bound is tested before the next unit is read, so a high surrogate at the end of the
        // text goes to the other branch and is treated as a single unit.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // The halves are joined before mapping because a lone half has no lower case: D801
            // DC00 is U+10400, which becomes U+10428 and is split again into D801 DC28. The extra
            // ++i then skips the low half already used.
            const char32_t lower = QChar::toLower(QChar::surrogateToUcs4(c, text.at(i + 1)));
            lowered += QChar(QChar::highSurrogate(lower));
            lowered += QChar(QChar::lowSurrogate(lower));
            ++i;
        } else {
            lowered += QChar(QChar::toLower(c.unicode()));
        }
    }
    return lowered.toUtf8();
}

}  // namespace

// Lowered straight from its bytes, a strict UTF-8 text gives what lowering its decoded text gives,
// for every code point and wherever it falls against the sixteen bytes taken at a time; any other
// text is refused whole, since QString's decoding decides what it is.
TEST(SearchableTextLowering, StrictUtf8IsLoweredFromItsBytesAsItsDecodedText) {
    // The output starts with seven bytes that must survive. This shows that the function appends
    // instead of overwriting, and that a refusal leaves the output as it was. EXPECT is used
    // because ASSERT cannot stand in a lambda that returns a value.
    const auto lowered = [](const QByteArray& text) -> std::optional<QByteArray> {
        QByteArray out = "vorher ";
        if (!store::appendLoweredUtf8(text, out)) {
            EXPECT_EQ(out, "vorher ");
            return std::nullopt;
        }
        EXPECT_TRUE(out.startsWith("vorher "));
        return out.mid(7);
    };
    // Every code point, in blocks, each after a run of ASCII that moves it against the vectors.
    QByteArray block;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters of their own and have no strict UTF-8 form, so they cannot
        // be part of a text that must be accepted.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // At the very start of a text U+FEFF is a byte order mark, which is refused. A letter in
        // front keeps it an ordinary character.
        if (c == 0xFEFF && block.isEmpty()) block += 'x';
        block += QString::fromUcs4(&c, 1).toUtf8();
        // Appends 0 to 17 ASCII letters, which is more than one step of sixteen bytes, so the
        // following character begins at changing offsets.
        block += QByteArray("AbCdEfGhIjKlMnOpQ", static_cast<int>(c % 18));
        // The last code point also triggers the comparison, otherwise the final, shorter block
        // would go unchecked.
        if (block.size() > 60'000 || c == 0x10FFFF) {
            ASSERT_EQ(lowered(block), store::lowerUtf8(QString::fromUtf8(block))) << "up to U+" << std::hex << static_cast<unsigned>(c);
            block.clear();
        }
    }
    for (const char* bad : {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80",
                            "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "ab\xE2\x82", "\xE2\x28\xA1",
                            "Zweiundzwanzig Bytes \xC3"}) {
        EXPECT_FALSE(lowered(QByteArray(bad))) << bad;
        // The 17 bytes in front push the bad sequence past the first sixteen, and the text behind
        // it means that the fault is not at the end. Refusal must hold there as well.
        EXPECT_FALSE(lowered(QByteArray("Sechzehn Bytes!! ") + bad + "danach")) << bad;
    }
    // The literal is split because a hex escape takes in every hex digit that follows, and the A
    // of "Anfang" is one. QString::fromUtf8 drops a leading mark, so this text must be refused,
    // while one in the middle is kept.
    EXPECT_FALSE(lowered(QByteArray("\xEF\xBB\xBF" "Anfang")));
    EXPECT_EQ(lowered(QByteArray("Mitte \xEF\xBB\xBF Ende")), QByteArray("mitte \xEF\xBB\xBF ende"));
    // Random texts of ASCII, letters of two to four bytes and stray bytes.
    std::mt19937 rng(5);
    const std::vector<QByteArray> pieces{"A", "z", " ", "\n", "Q", "\xC3\x84", "\xC3\x9F", "\xC4\xB0", "\xCE\xA3", "\xE1\xBA\x9E",
                                         "\xE2\x85\xA0", "\xF0\x90\x90\x80", "\xC3", "\x9F", "\xED\xA0\x80", "Besprechung "};
    for (int round = 0; round < 2000; ++round) {
        QByteArray text;
        const int length = static_cast<int>(rng() % 60);
        // Even rounds draw from the first 12 pieces, which are all complete characters. Odd rounds
        // use all 16, including the stray bytes, so new valid pieces must go before those and the
        // 12 be raised.
        for (int i = 0; i < length; ++i) text += pieces[rng() % (round % 2 ? pieces.size() : 12)];
        const auto got = lowered(text);
        // Whether a text is strict is worked out from the finished bytes, because stray pieces can
        // meet and form a valid letter: C3 followed by 9F is ß. Invalid bytes do not survive
        // decoding and encoding unchanged.
        const bool strict = QString::fromUtf8(text).toUtf8() == text && !text.startsWith("\xEF\xBB\xBF");
        ASSERT_EQ(got.has_value(), strict) << round;
        if (got) {
            ASSERT_EQ(*got, store::lowerUtf8(QString::fromUtf8(text))) << round;
        }
    }
}

// Lower-cased in one pass, the text is byte for byte what the definition gives: ASCII, letters of
// other scripts, characters beyond the first plane, and surrogates without their other half.
TEST(SearchableTextLowering, IsTheCharacterMappingEncodedAsUtf8) {
    const std::vector<QString> cases{
        QString(),
        QStringLiteral("Besprechung MIT Kunde 42."),
        QString::fromUtf8("ÄÖÜ ẞ straße İstanbul ΣΑΣ Ёлка ǅ Ⅻ"),
        QString::fromUtf8("300 \u212A und \u212B"),
        QString::fromUtf8("\U0001D400 \U00010400\U00010428 😀 中文"),
        QString(QChar(0xD801)) + QStringLiteral("x") + QChar(0xDC00) + QStringLiteral("y") + QChar(0xD800),
        QString(QChar(0xDC28)) + QChar(0xD801),
    };
    for (const QString& text : cases) EXPECT_EQ(store::lowerUtf8(text), lowerByDefinition(text)) << text.toStdString();
    // Random texts from a mix of all of these.
    std::mt19937 rng(11);
    // Single surrogate halves are among the units, so random neighbours sometimes form a pair and
    // sometimes stay alone.
    const std::vector<char16_t> units{u'A', u'z', u' ', u'\n', u'\u00C4', u'\u00DF', u'\u0130', u'\u03A3', u'\u0401', u'\u01C5', u'\u2160',
                                      u'\u4E2D', 0xD801, 0xDC00, 0xDC28, 0xD83D, 0xDE00, u'\uFFFF', u'\u212A'};
    for (int round = 0; round < 500; ++round) {
        QString text;
        const int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i) text += QChar(units[rng() % units.size()]);
        ASSERT_EQ(store::lowerUtf8(text), lowerByDefinition(text)) << round;
    }
    // Long runs of ASCII with a rare other unit, at every place against runs of eight.
    for (int round = 0; round < 500; ++round) {
        QString text;
        const int length = static_cast<int>(rng() % 100);
        // About eleven of twelve units come from '@' to '[', that is 64 + 0 to 27: the capital
        // letters and the character directly on either side, where a wrong range check would show.
        for (int i = 0; i < length; ++i) text += QChar(rng() % 12 ? char16_t(u'@' + rng() % 28) : units[rng() % units.size()]);
        ASSERT_EQ(store::lowerUtf8(text), lowerByDefinition(text)) << round;
    }
}
