/*
 * Checks how lists, maps and small records are written as JSON text for a column and read back,
 * and how the searchable texts are pulled out of such a column. The first tests go through encode
 * and decode with Stamp as the sample record. The later ones take texts out of a column in two
 * ways: appendTexts works on the decoded QString, appendLoweredTexts on the raw bytes. The slower
 * path serves as the yardstick for the byte path: whatever the latter appends must equal the
 * former's result after lowering, first for chosen columns and then for random ones.
 */
#include "store/json_columns.h"
#include "store/library_store.h"
#include "store_testing.h"

#include <gtest/gtest.h>

#include <random>

using namespace store;

namespace {
// A record with a string, a date and a double, whose written forms the tests below pin down.
// codingFields ties each JSON key to its member; the order of the tuple is not the order of the
// keys in the output.
struct Stamp {
    QString text;
    QDateTime at;
    double value = 0;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("text", &Stamp::text), coding::field("at", &Stamp::at), coding::field("value", &Stamp::value)};
    }
};
}  // namespace

TEST(JsonColumns, WritingFollowsTheColumnConvention) {
    // Empty containers have a text of their own, an empty array or object, and do not become null
    // or an empty string.
    EXPECT_EQ(json::encodeInfallible(QStringList{}), QStringLiteral("[]"));
    EXPECT_EQ(json::encodeInfallible(QMap<QString, QString>{}), QStringLiteral("{}"));
    EXPECT_EQ(json::encodeInfallible(QStringList{"b", "a/b", "Ärger"}), QStringLiteral("[\"b\",\"a\\/b\",\"Ärger\"]"));
    const QUuid id = QUuid::fromString(QStringLiteral("6f1c7a38-8a9b-4a0e-9d5f-0b7c1e2d3a4b"));
    // The id goes in with lower-case digits and must come out in upper case, so texts compared as
    // strings need that form.
    EXPECT_EQ(json::encodeInfallible(QList<QUuid>{id}), QStringLiteral("[\"6F1C7A38-8A9B-4A0E-9D5F-0B7C1E2D3A4B\"]"));
    const QDateTime fractional = QDateTime::fromString(QStringLiteral("2024-05-01T08:30:00.750Z"), Qt::ISODateWithMs);
    // encode can fail and hands back a result to test; encodeInfallible above gives the text
    // directly.
    auto text = json::encode(QList<Stamp>{{QStringLiteral("x/y"), fractional, 1.5}});
    ASSERT_TRUE(text.ok());
    // (Keys come out in alphabetical order; no reader depends on the order.)
    EXPECT_EQ(*text, QStringLiteral("[{\"at\":\"2024-05-01T08:30:00Z\",\"text\":\"x\\/y\",\"value\":1.5}]"));
    auto back = json::decode<QList<Stamp>>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first().text, QStringLiteral("x/y"));
    // The fraction is cut off, not rounded: 08:30:00.750 is written as 08:30:00 and so reads back
    // 750 ms earlier, where rounding would have given 08:30:01.
    EXPECT_EQ(back->first().at, fractional.addMSecs(-750));
}

TEST(JsonColumns, AValueThatCannotBeWrittenIsAnErrorNotTheTextNull) {
    // JSON has no notation for NaN, so the one bad double deep in the list must make the whole
    // encoding fail.
    auto text = json::encode(QList<Stamp>{{QStringLiteral("a"), QDateTime::currentDateTimeUtc(), std::nan("")}});
    EXPECT_FALSE(text.ok());
}

TEST(JsonColumns, ReadingGivesNoValueForTextsThatDoNotDecode) {
    struct Case {
        const char* text;
        bool decodes;
    };
    // Dates written by others with a fraction of a second and upper- or lower-case UUIDs read.
    for (const Case& c : {Case{"[{\"text\":\"a\",\"at\":\"2024-05-01T08:30:00.250Z\",\"value\":1}]", true},
                          Case{"[{\"text\":\"a\",\"at\":\"2024-05-01T10:30:00+02:00\",\"value\":1}]", true},
                          Case{"[{\"text\":\"a\",\"at\":\"2024-05-01T08:30:00\",\"value\":1}]", false},
                          Case{"[{\"text\":\"a\",\"value\":1}]", false},
                          Case{"[{\"text\":\"a\",\"at\":\"2024-05-01T08:30:00Z\",\"value\":1},{\"at\":\"2024-05-01T08:30:00Z\",\"value\":2}]", false},
                          Case{"null", false}, Case{"", false}, Case{"[", false}, Case{"{}", false}}) {
        // A date needs a zone: Z or +02:00 reads, a bare local time does not. One element without
        // its text refuses the whole list, even though the element before it is complete. The word
        // null, an empty text, a cut-off array and an object in place of a list give no value
        // either, which differs from the empty list that [] gives.
        EXPECT_EQ(json::decode<QList<Stamp>>(QString::fromUtf8(c.text)).has_value(), c.decodes) << c.text;
    }
    EXPECT_FALSE(json::decodeStrings(QStringLiteral("{\"a\":1}")).has_value());
    // An empty array is a value of size 0, not a missing one; the arrow relies on that, as it
    // reads through the optional unchecked.
    EXPECT_EQ(json::decodeStrings(QStringLiteral("[]"))->size(), 0);
    auto ids = json::decodeUuids(QStringLiteral("[\"6f1c7a38-8a9b-4a0e-9d5f-0b7c1e2d3a4b\"]"));
    ASSERT_TRUE(ids);
    EXPECT_EQ(json::encodeInfallible(*ids), QStringLiteral("[\"6F1C7A38-8A9B-4A0E-9D5F-0B7C1E2D3A4B\"]"));
    // One entry that is no UUID refuses the list as a whole; the good one before it is not
    // returned alone.
    EXPECT_FALSE(json::decodeUuids(QStringLiteral("[\"6f1c7a38-8a9b-4a0e-9d5f-0b7c1e2d3a4b\",\"nope\"]")).has_value());
    using StringMap = QMap<QString, QString>;
    // A column without any value reads as an empty container. The map is given {} as a second
    // argument, the list below does without one.
    EXPECT_EQ(json::decodeColumn<StringMap>(std::nullopt, "{}")->size(), 0);
    EXPECT_EQ(json::decodeColumn<QList<QUuid>>(std::nullopt)->size(), 0);
}

TEST(JsonColumns, TextsForSearchAreTheDecodedStringValuesOfTheNamedFields) {
    using json::TextShape;
    struct Case {
        const char* json;
        // ElementFields takes the named fields of each object in an array, Strings the elements of
        // an array, ObjectValues the values of one object.
        TextShape shape;
        bool ok;
        const char* texts;
    };
    // In the first case the inner "text" below "raw" and the speaker are passed over, leaving two
    // texts joined by a line feed. A named field holding the number 5 is skipped without harm, and
    // "text2" does not match "text". Under Strings, by contrast, a number among the elements makes
    // the column malformed. Anything after the closing bracket does so too.
    for (const Case& c : {
             Case{R"([{"text":"a\/b \"q\" \u00e4","speaker":"S1","raw":{"text":"inner"}},{"start":1,"text":"zwei"}])", TextShape::ElementFields,
                  true, "a/b \"q\" ä\nzwei"},
             Case{R"([{"text":5,"other":[1,{"x":null}],"text2":"nein"}])", TextShape::ElementFields, true, ""},
             Case{R"(["team", "kunde\n"])", TextShape::Strings, true, "team\nkunde\n"},
             Case{R"({"S1":"Anna","S2":"Ben"})", TextShape::ObjectValues, true, "Anna\nBen"},
             Case{R"([{"text":"a"},)", TextShape::ElementFields, false, ""},
             Case{R"([{"text":"a"}] x)", TextShape::ElementFields, false, ""},
             Case{R"({"text":"a"})", TextShape::ElementFields, false, ""},
             Case{R"(["a",1])", TextShape::Strings, false, ""},
             Case{R"([{"text":"bad \q"}])", TextShape::ElementFields, false, ""},
             Case{"null", TextShape::Strings, false, ""},
             Case{"[]", TextShape::ElementFields, true, ""},
         }) {
        // Starting from a text that is already there shows that appendTexts adds to it, and puts a
        // line feed between old and new.
        QString out = QStringLiteral("vorher");
        EXPECT_EQ(json::appendTexts(QString::fromUtf8(c.json), c.shape, {u"text"}, out), c.ok) << c.json;
        const QString expected = QString::fromUtf8(c.texts);
        // With nothing to add, not even the line feed may appear. That holds for failures as well:
        // in the array cut off after its first element "a" had already been met, yet out must
        // still be the old text.
        EXPECT_EQ(out, expected.isEmpty() ? QStringLiteral("vorher") : QStringLiteral("vorher\n") + expected) << c.json;
    }
}

namespace {

// What the texts of a column give when decoded first: appendTexts on the QString, lowered, after
// what `out` held; and whether the column was well-formed.
std::pair<QByteArray, bool> loweredOfDecoded(const QByteArray& column, json::TextShape shape, const QByteArray& before) {
    QString found;
    // These must be the same two field names that the test below gives to appendLoweredTexts, or
    // the two results are not comparable.
    const bool ok = json::appendTexts(QString::fromUtf8(column), shape, {u"text", u"notes"}, found);
    QByteArray out = before;
    // The line feed stands only between two non-empty parts; an empty start or an empty find gets
    // none.
    if (!found.isEmpty()) out += (out.isEmpty() ? "" : "\n") + store::lowerUtf8(found);
    return {out, ok};
}

}  // namespace

// Taken from the column's bytes, the texts are the lowered texts of the decoded column, line feeds
// and all; where the bytes cannot tell (an escape of a surrogate or not of four hexadecimal
// digits, an escape in a key, a character that is not ASCII after a number, bytes that are not
// UTF-8 in a text taken, a byte-order mark first), the answer says so and nothing is appended.
TEST(JsonColumns, TextsTakenFromTheBytesAreThoseOfTheDecodedColumnLowered) {
    using json::LoweredTexts;
    using json::TextShape;
    struct Case {
        const char* json;
        TextShape shape;
        LoweredTexts outcome;
    };
    // Longer than one sixteen-byte block, with letters outside Latin-1. Lowering can change the
    // length: ẞ takes three bytes in UTF-8, ß only two.
    const QByteArray longText = "Eine LANGE Zeile über das Budget, die Straße und das Quartal ÄÖÜ ẞ İ Σ Ǆ";
    // The long text stands alone in one field and twice in another, around two escapes. The case
    // below keeps just a pointer into this array, so it has to outlive the loop.
    const QByteArray longJson = R"([{"text":")" + longText + R"("},{"notes":")" + longText + "\\u00C4\\t" + longText + R"(","text":""}])";
    for (const Case& c : {
             Case{R"([{"text":"a\/b \"Q\" \u00C4 \u00e4 \u20AC \u0000 \b\f\n\r\t","speaker":"S1","raw":{"text":"Innen"}},{"start":-1.5e3,"end":2.5E+3,"text":"Zwei"}])",
                  TextShape::ElementFields, LoweredTexts::appended},
             Case{longJson.constData(), TextShape::ElementFields, LoweredTexts::appended},
             Case{R"([{"text":5,"other":[1,{"x":null,"y":[true,false]}],"text2":"Nein"}])", TextShape::ElementFields, LoweredTexts::appended},
             Case{R"([{"text":""},{"text":"","notes":"Nur Notiz"}, {}])", TextShape::ElementFields, LoweredTexts::appended},
             Case{R"(["Team", "KUNDE\n", ""])", TextShape::Strings, LoweredTexts::appended},
             Case{R"({"S1":"Anna","S2":"BEN", "S3":""})", TextShape::ObjectValues, LoweredTexts::appended},
             Case{" [ ] ", TextShape::Strings, LoweredTexts::appended},
             Case{R"([{"text":"a"},)", TextShape::ElementFields, LoweredTexts::malformed},
             Case{R"([{"text":"a"}] x)", TextShape::ElementFields, LoweredTexts::malformed},
             Case{R"({"text":"a"})", TextShape::ElementFields, LoweredTexts::malformed},
             Case{R"(["a",1])", TextShape::Strings, LoweredTexts::malformed},
             Case{R"([{"text":"bad \q"}])", TextShape::ElementFields, LoweredTexts::malformed},
             Case{"[{\"text\":\"Steuer\x01zeichen\"}]", TextShape::ElementFields, LoweredTexts::malformed},
             Case{R"([{"text":"kurz \u00e"}])", TextShape::ElementFields, LoweredTexts::unsure},
             Case{R"(["ende \u00)", TextShape::Strings, LoweredTexts::malformed},
             Case{"null", TextShape::Strings, LoweredTexts::malformed},
             Case{"", TextShape::Strings, LoweredTexts::malformed},
             Case{"[\"Äpfel\"]\xC3", TextShape::Strings, LoweredTexts::malformed},
             Case{"[{\"x\":\"\xFF\xFE stört nicht\",\"text\":\"Gut\"}]", TextShape::ElementFields, LoweredTexts::appended},
             Case{R"(["\ud83d\ude00"])", TextShape::Strings, LoweredTexts::unsure},
             Case{R"([{"x":"\udc00","text":"a"}])", TextShape::ElementFields, LoweredTexts::unsure},
             Case{R"(["\u+041"])", TextShape::Strings, LoweredTexts::unsure},
             Case{R"([{"te\u0078t":"versteckt"}])", TextShape::ElementFields, LoweredTexts::unsure},
             Case{"[{\"n\":1\xD9\xA2,\"text\":\"Ziffer\"}]", TextShape::ElementFields, LoweredTexts::unsure},
             Case{"[\"kaputt \xC3(\"]", TextShape::Strings, LoweredTexts::unsure},
             Case{"\xEF\xBB\xBF[\"Marke\"]", TextShape::Strings, LoweredTexts::unsure},
         }) {
        // Both starts are needed, since the line feed before the first text depends on whether out
        // already holds something.
        for (const QByteArray& before : {QByteArray(), QByteArray("vorher")}) {
            QByteArray out = before;
            const LoweredTexts got = json::appendLoweredTexts(c.json, c.shape, {"text", "notes"}, out);
            EXPECT_EQ(got, c.outcome) << c.json;
            if (got == LoweredTexts::unsure) {
                EXPECT_EQ(out, before) << c.json;
                continue;
            }
            // Appended and malformed are both firm answers and must agree with the decoding, in
            // the text as well as in the verdict.
            const auto [expected, ok] = loweredOfDecoded(c.json, c.shape, before);
            EXPECT_EQ(out, expected) << c.json;
            EXPECT_EQ(got == LoweredTexts::appended, ok) << c.json;
        }
    }
    // Random columns of segments made of pieces of every kind, long and short.
    std::mt19937 rng(3);
    // (Every letter of the Latin-1 range in both cases, and pairs of them, which sixteen bytes at
    // a time meet whole, cut at a block's end, or beside other bytes above ASCII.)
    const std::vector<QByteArray> pieces{"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ",
                                         "Ü", "äÖ", "Wort ", "ÄRGER ", "ß", "\\\"", "\\\\", "\\n", "\\u00C4", "\\u20ac", "\\/", "\\u004B", "x",
                                         "Sechzehn Zeichen", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\uD83D", "\x01", "\"", "\xC3", "\xC3\xC3\xA4",
                                         "\xC3\x41", "\\q"};
    // Indexes 0 to 15, the last being the three-byte euro sign. A piece added to that group has to
    // move this number along.
    constexpr size_t kWhole = 16;  // the pieces before this one keep the column whole
    // The generator has a fixed seed, so a build meets the same columns on each run and a failure
    // can be repeated.
    for (int round = 0; round < 3000; ++round) {
        QByteArray column = "[";
        // From none to four segments; none gives the empty array.
        const int segments = static_cast<int>(rng() % 5);
        for (int i = 0; i < segments; ++i) {
            if (i) column += ",";
            // Either kind of segment ends inside an open string, which the pieces fill and the
            // line after the inner loop closes.
            column += rng() % 2 ? R"({"start":12.5,"text":")" : R"({"speaker":"S1","notes":")";
            // Up to eleven pieces. One draw in eight is from the full list of 24, where 8 lie past
            // kWhole, so about one piece in 24 may spoil the column.
            const int length = static_cast<int>(rng() % 12);
            // Mostly pieces that keep the column whole; now and then one that may not.
            for (int k = 0; k < length; ++k) column += pieces[rng() % (rng() % 8 ? kWhole : pieces.size())];
            column += "\"}";
        }
        column += "]";
        QByteArray out = "vorher";
        const LoweredTexts got = json::appendLoweredTexts(column, TextShape::ElementFields, {"text", "notes"}, out);
        if (got == LoweredTexts::unsure) {
            // ASSERT ends the test at the first bad round, with its column printed.
            ASSERT_EQ(out, "vorher") << column.constData();
            continue;
        }
        const auto [expected, ok] = loweredOfDecoded(column, TextShape::ElementFields, "vorher");
        ASSERT_EQ(out, expected) << column.constData();
        ASSERT_EQ(got == LoweredTexts::appended, ok) << column.constData();
    }
}
