/*
 * Checks the JSON rules of action items, context documents, chat messages, chat search hits and
 * summary sources, together with the helpers that clean document names and merge a session's
 * chats. Most tests take a small valid object from the helpers below, change one thing and decode
 * it again, which shows whether a key is required, optional or filled with a default. Others
 * change a decoded copy to tell equality, which looks at the content, from the id of a value.
 */
#include "platform/coding.h"
#include "records/action_items.h"
#include "records/chat.h"
#include "records/summary_sources.h"

#include "support.h"

using records::ActionItemPayload;
using records::ChatMessagePayload;
using records::ChatSearchHit;
using records::ChatSourceReferencePayload;
using records::ContextDocumentPayload;
using records::SummaryBlockProvenance;

using namespace records_test;
using testing_support::json;

namespace {
// Holds the ten keys that are written for an item with no optional field set; the first coding
// test relies on that count.
QJsonObject actionItem() {
    return json(R"({"id":"00000000-0000-0000-0000-0000000000B1","itemType":"todo","title":"Angebot senden","notes":"",
        "allDay":false,"priority":0,"confidence":"medium","needsReview":false,"evidence":"","status":"open"})").toObject();
}
// A document still being processed, with neither extracted text nor an error message; the tests
// add these for the later states.
QJsonObject document() {
    return json(R"({"id":"00000000-0000-0000-0000-0000000000C1","originalName":"Plan.pdf","extension":"pdf",
        "mimeType":"application/pdf","byteSize":1024,"contentHash":"ab","status":"processing","createdAt":"2025-03-01T09:00:00Z"})")
        .toObject();
}
QJsonObject message() {
    return json(R"({"id":"00000000-0000-0000-0000-0000000000E1","sessionID":"00000000-0000-0000-0000-0000000000E2",
        "recordingID":"00000000-0000-0000-0000-0000000000E3","role":"user","content":"Frage","status":"completed",
        "sources":[],"createdAt":"2025-03-01T09:00:00Z"})").toObject();
}
}  // namespace

TEST(ActionItems, CodingRules) {
    const auto item = *coding::decode<ActionItemPayload>(actionItem());
    EXPECT_EQ(encodeObject(item).size(), 10);
    EXPECT_EQ(*coding::decode<ActionItemPayload>(encodeObject(item)), item);
    // These keys have no defaults. An empty text, false or 0 must be spelled out, and leaving the
    // key away makes decoding fail.
    for (const char* key : {"evidence", "notes", "confidence", "status", "priority", "allDay"}) {
        QJsonObject o = actionItem();
        o.remove(QLatin1String(key));
        EXPECT_FALSE(coding::decode<ActionItemPayload>(o).ok()) << key;
    }
    QJsonObject nullSource = actionItem();
    nullSource.insert("sourceModel", QJsonValue::Null);
    EXPECT_FALSE(coding::decode<ActionItemPayload>(nullSource)->sourceModel.has_value());
    QJsonObject fractional = actionItem();
    // The priority is a whole number; 1.5 is refused, not rounded.
    fractional.insert("priority", 1.5);
    EXPECT_FALSE(coding::decode<ActionItemPayload>(fractional).ok());
}

TEST(ActionItems, TypesAndEquality) {
    auto item = *coding::decode<ActionItemPayload>(actionItem());
    item.itemType = QStringLiteral("task");
    EXPECT_FALSE(item.isEvent());
    item.itemType = QStringLiteral("event");
    EXPECT_TRUE(item.isEvent());
    ActionItemPayload other = item;
    // The external identifier counts for equality. Once it is reset, the items are equal again and
    // must also have the same hash.
    other.externalIdentifier = QStringLiteral("ek");
    EXPECT_NE(item, other);
    other.externalIdentifier.reset();
    EXPECT_EQ(item, other);
    EXPECT_EQ(qHash(item), qHash(other));
}

TEST(ContextDocuments, ExtensionKeyAndStates) {
    const auto doc = *coding::decode<ContextDocumentPayload>(document());
    // The JSON key "extension" is stored in a member with another name. The mapping has to hold in
    // both directions, and the member's name is not accepted as a key.
    EXPECT_EQ(doc.extensionName, QStringLiteral("pdf"));
    const QJsonObject back = encodeObject(doc);
    EXPECT_EQ(back.value("extension").toString(), QStringLiteral("pdf"));
    EXPECT_FALSE(back.contains("extensionName"));
    QJsonObject renamed = document();
    renamed.remove("extension");
    renamed.insert("extensionName", "pdf");
    EXPECT_FALSE(coding::decode<ContextDocumentPayload>(renamed).ok());

    ContextDocumentPayload ready = doc, failed = doc;
    ready.status = QStringLiteral("ready");
    ready.extractedText = QStringLiteral("Inhalt");
    failed.status = QStringLiteral("failed");
    failed.errorMessage = QStringLiteral("Nicht lesbar");
    // Each state writes only the optional text it has set; the other key is missing, not null.
    EXPECT_TRUE(encodeObject(ready).contains("extractedText"));
    EXPECT_FALSE(encodeObject(ready).contains("errorMessage"));
    EXPECT_TRUE(encodeObject(failed).contains("errorMessage"));
    EXPECT_FALSE(encodeObject(failed).contains("extractedText"));
}

TEST(ContextDocuments, OriginalNames) {
    struct Case { QString in; std::optional<QString> out; };
    // Both kinds of slash separate folders, whatever the platform, and only the last part is kept.
    // If that part is empty, "." or "..", there is no name. Control characters have to be removed
    // before this check, as the last row shows; QStringLiteral takes its length from the array, so
    // the zero character in it survives.
    const Case cases[] = {
        {"Plan.pdf", QStringLiteral("Plan.pdf")},
        {"../../etc/passwd.txt", QStringLiteral("passwd.txt")},
        {"C:\\Users\\a\\Bericht.docx", QStringLiteral("Bericht.docx")},
        {"a/..", std::nullopt},
        {".", std::nullopt},
        {"folder/", std::nullopt},
        {"", std::nullopt},
        {QStringLiteral("Be\u0007richt\r\n.pdf"), QStringLiteral("Bericht.pdf")},
        {QStringLiteral(".\u0000."), std::nullopt},  // becomes ".." once the control character is gone
    };
    for (const auto& c : cases) EXPECT_EQ(records::documents::originalName(c.in), c.out) << c.in.toStdString();
    // Cut to 240 user-perceived characters.
    const QString longName = QString(300, QLatin1Char('a')) + QStringLiteral(".pdf");
    // The input has 304 characters. size() counts UTF-16 units, which equals the number of
    // characters here because all of them are ASCII.
    EXPECT_EQ(records::documents::originalName(longName)->size(), 240);
}

TEST(ContextDocuments, Extensions) {
    EXPECT_EQ(records::documents::extensionOf("Folien.PPTX"), QStringLiteral("pptx"));
    EXPECT_EQ(records::documents::extensionOf("ohne"), QString());
    // A dot at the start of a name marks no extension, and a dot in a folder name, such as "v1.2"
    // below, does not count either. With several dots the last one decides.
    EXPECT_EQ(records::documents::extensionOf(".profile"), QString());
    EXPECT_EQ(records::documents::extensionOf("/daten/v1.2/notiz"), QString());
    EXPECT_EQ(records::documents::extensionOf("/daten/v1.2/Bericht.final.PDF"), QStringLiteral("pdf"));
}

TEST(Chat, MessageAndSourceCoding) {
    const auto question = *coding::decode<ChatMessagePayload>(message());
    const QJsonObject o = encodeObject(question);
    // The sources are a required key, so an empty list is written as [] and not left out like the
    // unset model.
    EXPECT_EQ(o.value("sources"), QJsonValue(QJsonArray{}));
    EXPECT_FALSE(o.contains("model"));
    QJsonObject noSources = message();
    noSources.remove("sources");
    EXPECT_FALSE(coding::decode<ChatMessagePayload>(noSources).ok());
    QJsonObject badSource = message();
    // This source has no "kind". One bad entry fails the whole message; it is not skipped.
    badSource.insert("sources", QJsonArray{QJsonObject{{"model", "m"}}});
    EXPECT_FALSE(coding::decode<ChatMessagePayload>(badSource).ok());

    EXPECT_EQ(encodeObject(decodeOk<ChatSourceReferencePayload>(R"({"kind":"summary"})")).size(), 1);
    const auto s = decodeOk<ChatSourceReferencePayload>(R"({"kind":"transcript","startSeconds":12.5,"page":null})");
    EXPECT_EQ(s.startSeconds, 12.5);
    EXPECT_FALSE(s.page.has_value());
    EXPECT_FALSE(decodes<ChatSourceReferencePayload>(R"({"kind":"document","page":1.5})"));
    EXPECT_NE(ChatMessagePayload::assistantRole, ChatMessagePayload::userRole);
}

TEST(Chat, SearchHitsEqualityAndIdentity) {
    const char* hit = R"({"messageID":"00000000-0000-0000-0000-0000000000E1","recordingID":"00000000-0000-0000-0000-0000000000E3",
        "sessionID":"00000000-0000-0000-0000-0000000000E2","role":"user","content":"Frage","createdAt":"2025-03-01T09:00:00Z",
        "title":"Aufnahme","snippet":"Frage"})";
    const auto a = decodeOk<ChatSearchHit>(hit);
    ChatSearchHit b = a;
    b.title = QStringLiteral("Anders");
    EXPECT_NE(a, b);
    b = a;
    b.createdAt = date("2025-03-02T09:00:00Z");
    // The creation time is no part of the id, yet it does count for equality.
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    QJsonObject missing = json(hit).toObject();
    missing.remove("snippet");
    EXPECT_FALSE(coding::decode<ChatSearchHit>(missing).ok());
}

TEST(Chat, SessionChatOrder) {
    auto msg = [](const char* id, const char* at) {
        ChatMessagePayload m = *coding::decode<ChatMessagePayload>(message());
        m.id = uuid(id);
        m.createdAt = date(at);
        return m;
    };
    const auto letter = msg("b0000000-0000-0000-0000-000000000000", "2025-03-01T09:00:00Z");
    const auto digit = msg("20000000-0000-0000-0000-000000000000", "2025-03-01T09:00:00Z");
    // Has the highest id of the three but the earliest time, so its first place shows that time
    // ranks before id.
    const auto earlier = msg("f0000000-0000-0000-0000-000000000000", "2025-03-01T08:00:00Z");
    ChatMessagePayload duplicate = letter;
    duplicate.content = QStringLiteral("zweite Kopie");
    // The duplicate comes in the second list, and the first copy is kept, which the last check
    // sees by the content. The two messages of 09:00 are ordered by id, 2... before b....
    const auto merged = records::mergeSessionChat({{letter, digit}, {duplicate, earlier}});
    ASSERT_EQ(merged.size(), 3);
    EXPECT_EQ(merged[0].id, earlier.id);
    EXPECT_EQ(merged[1].id, digit.id);
    EXPECT_EQ(merged[2].content, letter.content);
}

TEST(SummarySources, ProvenanceDefaultsAndIdentity) {
    // Only the text is required. Missing or null sources become an empty list and a missing or
    // null flag becomes false, and both are then written out, unlike unset optional fields
    // elsewhere.
    const auto bare = decodeOk<SummaryBlockProvenance>(R"({"text":"Absatz"})");
    EXPECT_TRUE(bare.sources.isEmpty());
    EXPECT_FALSE(bare.isInferred);
    EXPECT_EQ(bare, decodeOk<SummaryBlockProvenance>(R"({"text":"Absatz","sources":null,"isInferred":null})"));
    EXPECT_EQ(sortedKeys(encodeObject(bare)), (QStringList{"isInferred", "sources", "text"}));
    EXPECT_FALSE(decodes<SummaryBlockProvenance>(R"({"sources":[]})"));
    // The defaults replace missing or null values only; a flag of the wrong type or a source
    // without a kind still fails.
    EXPECT_FALSE(decodes<SummaryBlockProvenance>(R"({"text":"a","isInferred":"yes"})"));
    EXPECT_FALSE(decodes<SummaryBlockProvenance>(R"({"text":"a","sources":[{"quote":"no kind"}]})"));

    const auto source = decodeOk<records::SummarySourceReference>(R"({"kind":"transcript","model":"m","startSeconds":12,"quote":"q"})");
    // The id joins kind, model, document id, start and quote with "|". A missing part stays empty,
    // except the start, which appears as 0.0. The document id is written in upper case, so the
    // "d1" below becomes "D1".
    EXPECT_EQ(source.id(), QStringLiteral("transcript|m||12.0|q"));
    EXPECT_EQ(decodeOk<records::SummarySourceReference>(R"({"kind":"document","documentID":"00000000-0000-0000-0000-0000000000d1"})").id(),
              QStringLiteral("document||00000000-0000-0000-0000-0000000000D1|0.0|"));
}
