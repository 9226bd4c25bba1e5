#include "common/testing.h"
#include "platform/coding.h"

#include <QLocale>
#include <gtest/gtest.h>

using testing_support::json;

namespace {
enum class Mode { Fast, Slow };
struct Sample {
    QString name;
    qint64 count = 0;
    double seconds = 0;
    std::optional<QString> note;
    std::optional<QDateTime> at;
    QList<QUuid> ids;
    std::optional<Mode> mode;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("name", &Sample::name), coding::field("count", &Sample::count),
                          coding::field("seconds", &Sample::seconds).orKey("startSeconds"), coding::field("note", &Sample::note),
                          coding::field("at", &Sample::at), coding::field("ids", &Sample::ids), coding::field("mode", &Sample::mode)};
    }
    bool operator==(const Sample& o) const { return coding::fieldsEqual(*this, o); }
};
}  // namespace

template <>
struct coding::StringEnum<Mode> {
    static const QList<std::pair<Mode, QString>>& values() {
        static const QList<std::pair<Mode, QString>> v{{Mode::Fast, QStringLiteral("fast")}, {Mode::Slow, QStringLiteral("slow")}};
        return v;
    }
};

TEST(Coding, AbsentOptionalsAreLeftOutAndRoundTrip) {
    Sample s{QStringLiteral("a"), 3, 1.5, std::nullopt, std::nullopt, {}, Mode::Slow};
    auto j = coding::encode(s);
    ASSERT_TRUE(j.ok());
    const QJsonObject o = j->toObject();
    EXPECT_EQ(o.keys(), (QStringList{"count", "ids", "mode", "name", "seconds"}));
    EXPECT_EQ(o.value("mode").toString(), QStringLiteral("slow"));
    auto back = coding::decode<Sample>(*j);
    ASSERT_TRUE(back.ok()) << back.errorMessage().toStdString();
    EXPECT_EQ(*back, s);
}

TEST(Coding, DecodingRulesAsATable) {
    struct Case { const char* text; bool ok; };
    const Case cases[] = {
        {R"({"name":"a","count":2,"seconds":1,"ids":[]})", true},
        {R"({"name":"a","count":2.0,"seconds":1,"ids":[],"unknown":{"x":1}})", true},   // integral double, unknown key
        {R"({"name":"a","count":2.5,"seconds":1,"ids":[]})", false},                    // 2.5 is no integer
        {R"({"name":"a","count":"2","seconds":1,"ids":[]})", false},                    // wrong type
        {R"({"count":2,"seconds":1,"ids":[]})", false},                                 // missing required
        {R"({"name":null,"count":2,"seconds":1,"ids":[]})", false},                     // null in required
        {R"({"name":"a","count":2,"startSeconds":1,"ids":[]})", true},                  // alias
        {R"({"name":"a","count":2,"seconds":1,"ids":[],"note":null,"at":null})", true}, // null optionals
        {R"({"name":"a","count":2,"seconds":1,"ids":[],"mode":"medium"})", false},      // unknown raw value
        {R"({"name":"a","count":2,"seconds":1,"ids":["not-a-uuid"]})", false},          // bad element fails all
        {R"({"name":"a","count":2,"seconds":1,"ids":[],"at":"2024-01-01T00:00:00.5Z"})", false},
        {R"([1,2])", false},
    };
    for (const auto& c : cases) {
        auto r = coding::decode<Sample>(json(c.text));
        EXPECT_EQ(r.ok(), c.ok) << c.text << " " << r.errorMessage().toStdString();
    }
    coding::Options lenient;
    lenient.acceptFractionalSeconds = true;
    EXPECT_TRUE(coding::decode<Sample>(json(R"({"name":"a","count":2,"seconds":1,"ids":[],"at":"2024-01-01T00:00:00.5Z"})"), lenient).ok());
}

TEST(Coding, ErrorsNameThePath) {
    auto r = coding::decode<QList<Sample>>(json(R"([{"name":"a","count":1,"seconds":1,"ids":[]},{"name":"b","count":1,"ids":[]}])"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.errorMessage().contains(QStringLiteral("[1].seconds"))) << r.errorMessage().toStdString();
}

TEST(Coding, NonFiniteNumbersCannotBeEncoded) {
    Sample s;
    s.seconds = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(coding::encode(s).ok());
}

TEST(Coding, ReferenceSecondDates) {
    coding::Options o;
    o.dates = coding::DateStrategy::ReferenceSeconds;
    Sample s;
    s.at = QDateTime::fromMSecsSinceEpoch(978307260000, Qt::UTC);
    auto j = coding::encode(s, o);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(j->toObject().value("at").toDouble(), 60.0);
    EXPECT_EQ(*coding::decode<Sample>(*j, o), s);
}

TEST(Coding, EqualityUsesCanonicalEquivalenceAndHashesAgree) {
    Sample a, b;
    a.name = QString::fromUtf8("Caf\u00e9");
    b.name = QString::fromUtf8("Cafe\u0301");
    a.seconds = 0.0;
    b.seconds = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(coding::fieldsHash(a, 7), coding::fieldsHash(b, 7));
    b.note = QString();
    EXPECT_FALSE(a == b);  // absent differs from present-but-empty
}

TEST(Coding, ParseRefusesDeepNestingAndAcceptsScalars) {
    QByteArray deep(300, '[');
    deep += QByteArray(300, ']');
    EXPECT_FALSE(coding::parse(deep).ok());
    QByteArray ok(200, '[');
    ok += QByteArray(200, ']');
    EXPECT_TRUE(coding::parse(ok).ok());
    EXPECT_EQ(coding::parse("\"x\"")->toString(), QStringLiteral("x"));
    EXPECT_EQ(coding::parse("12")->toInteger(), 12);
    EXPECT_FALSE(coding::parse("{\"a\":").ok());
    EXPECT_EQ(coding::serialize(QJsonValue(2.5)), QByteArray("2.5"));
    // Brackets inside a string do not count, whatever escapes surround them; after a string that
    // ends in an escaped backslash they count again.
    const QByteArray brackets(300, '[');
    EXPECT_TRUE(coding::parse("[\"\\\"" + brackets + "\\\\\"]").ok());
    EXPECT_FALSE(coding::parse("[\"\\\\\"," + deep + "]").ok());
}

// The one large member is cut out only where it is certainly the top-level member of that name
// and a plain string; everything else is left to the parser of the whole text.
TEST(Coding, CutStringMemberFindsOnlyTheTopLevelPlainString) {
    struct Case {
        const char* text;
        std::optional<const char*> rest;  // nothing: not cut
        const char* value;
    };
    const Case cases[] = {
        {R"({"a":1,"ciphertext":"QUJD","b":"x"})", R"({"a":1,"ciphertext":"","b":"x"})", "QUJD"},
        {" { \"ciphertext\" :\t\"QUJD\" }\n", " { \"ciphertext\" :\t\"\" }\n", "QUJD"},
        {R"({"ciphertext":""})", R"({"ciphertext":""})", ""},
        {R"({"x":{"ciphertext":"A"},"ciphertext":"B"})", R"({"x":{"ciphertext":"A"},"ciphertext":""})", "B"},
        {R"({"x":"\"ciphertext\":\"A\"","ciphertext":"B"})", R"({"x":"\"ciphertext\":\"A\"","ciphertext":""})", "B"},
        {R"({"a\"":"ciphertext","ciphertext":"Z","l":[1,{"b":"]"}]})", R"({"a\"":"ciphertext","ciphertext":"","l":[1,{"b":"]"}]})", "Z"},
        {R"({"x":{"ciphertext":"A"}})", std::nullopt, ""},
        {R"({"ciphertext":"A","ciphertext":"B"})", std::nullopt, ""},
        {R"({"ciphertext":5})", std::nullopt, ""},
        {R"({"ciphertext":"A\/B"})", std::nullopt, ""},
        {R"({"cipher\u0074ext":"A"})", std::nullopt, ""},
        // The same name spelled another way is a second member, whatever its value.
        {R"({"ciphertext":"A","cipher\u0074ext":""})", std::nullopt, ""},
        {R"({"cipher\u0074ext":"","ciphertext":"A"})", std::nullopt, ""},
        {R"({"ciphertext":"A","\u0063iphertext":"B"})", std::nullopt, ""},
        {R"({"ciphertext":"A","cipher\u0074ex":"","cipher\\text":""})", R"({"ciphertext":"","cipher\u0074ex":"","cipher\\text":""})", "A"},
        {R"(["ciphertext","A"])", std::nullopt, ""},
        {R"({"ciphertext":"AB)", std::nullopt, ""},
        {R"({"ciphertext" "A"})", std::nullopt, ""},
        {R"({"a":[1,2,"ciphertext":"A"})", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const QByteArray text(c.text);
        const auto cut = coding::cutStringMember(text, "ciphertext");
        ASSERT_EQ(cut.has_value(), c.rest.has_value()) << c.text;
        if (!cut) continue;
        EXPECT_EQ(cut->rest, QByteArray(*c.rest)) << c.text;
        EXPECT_EQ(text.sliced(cut->from, cut->length), QByteArray(c.value)) << c.text;
    }
}

TEST(Coding, NumbersInJsonIgnoreTheGermanLocale) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Sample s;
    s.seconds = 1234.5;
    auto bytes = coding::encodeBytes(s);
    QLocale::setDefault(previous);
    ASSERT_TRUE(bytes.ok());
    EXPECT_TRUE(bytes->contains("\"seconds\":1234.5")) << bytes->constData();
}
