/*
 * Checks how a JsonValue is decoded, compared, hashed and written back. Texts run through the
 * helper value(), which parses and decodes them, and the tests then look at the kind, at equality
 * or at the JSON that comes out again. The last two tests move on to TranscriptPayload, whose
 * optional raw field holds such a value, to see how refusals and nulls surface one level up.
 */
#include "platform/coding.h"
#include "records/json_value.h"
#include "records/transcript.h"

#include "support.h"

using records::JsonValue;
using records::TranscriptPayload;

using records_test::decodeError;
using records_test::decodeOk;
using testing_support::json;

namespace {
// A failed decode is recorded without ending the test, and a default JsonValue is returned so that
// the caller's comparisons can still run.
JsonValue value(const char* text) {
    auto v = coding::decode<JsonValue>(json(text));
    EXPECT_TRUE(v.ok()) << v.errorMessage().toStdString();
    return v.ok() ? *v : JsonValue();
}
}  // namespace

TEST(JSONValue, EachKindReadsAsItsOwnCase) {
    struct Case { const char* text; JsonValue::Kind kind; };
    const Case cases[] = {
        {"true", JsonValue::Kind::Bool},    {"1", JsonValue::Kind::Number},   {"\"1\"", JsonValue::Kind::String},
        {"\"true\"", JsonValue::Kind::String}, {"null", JsonValue::Kind::Null}, {"{}", JsonValue::Kind::Object},
        {"[]", JsonValue::Kind::Array},
    };
    for (const auto& c : cases) EXPECT_EQ(value(c.text).kind(), c.kind) << c.text;
    // These pairs would be easy to mix up under loose conversion, so equality has to take the kind
    // into account.
    EXPECT_NE(value("1"), value("true"));
    EXPECT_NE(value("0"), value("null"));
    EXPECT_NE(value("1"), value("\"1\""));
}

TEST(JSONValue, NestedValuesRoundTrip) {
    const char* text = R"({"a":[1,"x",null,{"b":false}]})";
    const JsonValue v = value(text);
    EXPECT_EQ(v.kind(), JsonValue::Kind::Object);
    EXPECT_EQ(v.json(), json(text));
    EXPECT_EQ(coding::serialize(value("{}").json()), QByteArray("{}"));
    EXPECT_EQ(coding::serialize(value("[]").json()), QByteArray("[]"));
}

TEST(JSONValue, EqualityAndHashing) {
    // Member order must not reach the hash either, because equal keys with different hashes break
    // QHash and QSet lookups.
    EXPECT_EQ(value(R"({"a":1,"b":2})"), value(R"({"b":2,"a":1})"));
    EXPECT_EQ(qHash(value(R"({"a":1,"b":2})")), qHash(value(R"({"b":2,"a":1})")));
    EXPECT_NE(value("[1,2]"), value("[2,1]"));
    EXPECT_EQ(value("0"), value("-0"));
    EXPECT_EQ(qHash(value("0")), qHash(value("-0")));
    EXPECT_EQ(value("1"), value("1.0"));
    // Canonically equivalent texts are equal and hash alike.
    const JsonValue composed = value("\"\\u00e9\""), decomposed = value("\"e\\u0301\"");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
}

// 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even neighbour
// 2^53.
TEST(JSONValue, NumbersAreDoubles) {
    // Integers beyond 2^53 keep double precision only.
    EXPECT_EQ(value("9007199254740993"), value("9007199254740992"));
}

TEST(JSONValue, NestingBeyondTheLimitIsRefusedAtThePathOfRaw) {
    // nested(2) gives [[]].
    auto nested = [](int depth) -> QByteArray {
        return QByteArray(depth, '[') + QByteArray(depth, ']');
    };
    EXPECT_TRUE(coding::decode<JsonValue>(*coding::parse(nested(256))).ok());
    // A value built elsewhere (deeper than the text parser allows) is still refused here.
    QJsonArray deep;
    for (int i = 0; i < 300; ++i) deep = QJsonArray{deep};
    auto tooDeep = coding::decode<JsonValue>(QJsonValue(deep));
    ASSERT_FALSE(tooDeep.ok());
    EXPECT_TRUE(tooDeep.errorMessage().contains(QStringLiteral("Ungültiger JSON-Wert")));

    // The excess depth sits below raw.inner, yet the message names raw alone, since the value is
    // refused as a whole.
    QJsonObject record{{"model", "m"}, {"text", "t"}, {"raw", QJsonObject{{"inner", deep}}}};
    auto t = coding::decode<TranscriptPayload>(QJsonValue(record));
    ASSERT_FALSE(t.ok());
    EXPECT_TRUE(t.errorMessage().startsWith(QStringLiteral("raw: Ungültiger JSON-Wert"))) << t.errorMessage().toStdString();
}

TEST(JSONValue, RawFieldNullIsAbsentButInnerNullStays) {
    const auto withNull = decodeOk<TranscriptPayload>(R"({"model":"m","text":"t","raw":null})");
    const auto without = decodeOk<TranscriptPayload>(R"({"model":"m","text":"t"})");
    EXPECT_FALSE(withNull.raw.has_value());
    EXPECT_EQ(withNull, without);
    const auto inner = decodeOk<TranscriptPayload>(R"({"model":"m","text":"t","raw":[null]})");
    ASSERT_TRUE(inner.raw.has_value());
    EXPECT_EQ(inner.raw->json(), json("[null]"));
}
