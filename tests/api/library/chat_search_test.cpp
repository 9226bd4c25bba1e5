// The search over the chats of every recording: query handling, the hit records, their order.

#include "api/library/harness.h"

#include "platform/dates.h"
#include "platform/uuid.h"
#include "store/library_store.h"

using store::LibraryStore;

using records::ChatMessagePayload;

using namespace testing_support;

namespace {

// The recording's id also serves as the session's, and the status is fixed, so the tests vary just
// what the search looks at or reports. `at` has to be a valid ISO 8601 time, as the result is
// dereferenced unchecked.
ChatMessagePayload message(const QUuid& id, const QUuid& recording, const QString& role, const QString& content, const char* at) {
    ChatMessagePayload m;
    m.id = id;
    m.sessionID = recording;
    m.recordingID = recording;
    m.role = role;
    m.content = content;
    m.status = QStringLiteral("completed");
    m.createdAt = *platform::dates::parseIso8601(QString::fromLatin1(at));
    return m;
}

// Two recordings with chats, one titled and one not. Three different messages mention the budget:
// `early` and `late` in one chat each, and `shared` in both.
class ChatSearch : public HarnessTest {
protected:
    void SetUp() override {
        start();
        titled = platform::uuid::make();
        untitled = platform::uuid::make();
        ASSERT_EQ(upload(titled, "?process=false", {FormPart::field("title", "Planung")}).status, 202);
        ASSERT_EQ(upload(untitled, "?process=false").status, 202);
        ASSERT_EQ(stop(), 0);
        early = platform::uuid::make();
        late = platform::uuid::make();
        shared = platform::uuid::make();
        withStore([&](LibraryStore& store) {
            // `late` is stored first and the earlier `shared` last, so a result in time order
            // cannot come from the stored order.
            const QList<ChatMessagePayload> first{message(late, titled, "user", "Wie hoch ist das Budget?", "2025-03-01T10:00:00Z"),
                                                  message(platform::uuid::make(), titled, "assistant", "Darüber wurde nicht gesprochen.",
                                                          "2025-03-01T10:00:05Z"),
                                                  message(shared, titled, "assistant", "Das BUDGET bleibt.", "2025-03-01T09:45:00Z")};
            // `shared` has the same id, text and time as in the first chat; the copies differ in
            // the recording they belong to.
            const QList<ChatMessagePayload> second{message(early, untitled, "assistant", "Budgetrahmen: 10 000 €", "2025-03-01T09:30:00Z"),
                                                   message(shared, untitled, "assistant", "Das BUDGET bleibt.", "2025-03-01T09:45:00Z")};
            auto a = store.recording(titled);
            auto b = store.recording(untitled);
            ASSERT_TRUE(a && b);
            ASSERT_TRUE(LibraryStore::writeJSONColumn(*a, &store::RecordingEntity::setChatMessagesJSON, LibraryStore::encodeChatMessagesJSON(first)));
            ASSERT_TRUE(LibraryStore::writeJSONColumn(*b, &store::RecordingEntity::setChatMessagesJSON, LibraryStore::encodeChatMessagesJSON(second)));
            // Takes away the title so that a hit in this recording has to fall back on a general
            // one.
            b->setTitle(std::nullopt);
        });
        start();
    }

    QUuid titled, untitled, early, late, shared;
};

}  // namespace

TEST_F(ChatSearch, QueriesAreTrimmedAndCaseInsensitive) {
    struct Case {
        const char* target;
        int hits;
    };
    // Three hits for "budget" are `early`, `shared` and `late`, the shared one counted once.
    // Spaces and the line break %0A are trimmed at the ends. With two q parameters the first
    // counts, as "nichts" would have found nothing. Spaces inside the query are kept, so "10 000
    // €" matches the amount.
    const Case cases[] = {
        {"/api/v1/chat/search", 0},
        {"/api/v1/chat/search?q=", 0},
        {"/api/v1/chat/search?q=%20%20%0A", 0},
        {"/api/v1/chat/search?other=Budget", 0},
        {"/api/v1/chat/search?q=Budget", 3},
        {"/api/v1/chat/search?q=%20bUdGeT%0A", 3},
        {"/api/v1/chat/search?q=budget&q=nichts", 3},
        {"/api/v1/chat/search?q=10%20000%20%E2%82%AC", 1},
        {"/api/v1/chat/search?q=Quartal", 0},
    };
    for (const Case& c : cases) {
        const Reply reply = get(QString::fromLatin1(c.target));
        EXPECT_EQ(reply.status, 200) << c.target;
        // Zero hits must still be a JSON array, so that a client can read the reply the same way
        // in each case.
        EXPECT_TRUE(QJsonDocument::fromJson(reply.body).isArray()) << c.target;
        EXPECT_EQ(reply.array().size(), c.hits) << c.target;
    }
}

TEST_F(ChatSearch, HitsCarryTheMessageAndItsRecordingInTimeOrder) {
    const QJsonArray hits = get("/api/v1/chat/search?q=budget").array();
    // The checks below use fixed positions, so a different number of hits ends the test here.
    ASSERT_EQ(hits.size(), 3);
    // Oldest first; the message that two tracks hold is reported once, from the first recording
    // that holds it in the library's order.
    const QJsonObject first = hits.at(0).toObject();
    // Compares the whole object, so a missing or an additional key would fail as well. "Aufnahme"
    // stands in for the missing title, and the snippet of so short a message is its full text.
    EXPECT_EQ(first, (QJsonObject{{"messageID", text(early)},
                                  {"recordingID", text(untitled)},
                                  {"sessionID", text(untitled)},
                                  {"role", "assistant"},
                                  {"content", "Budgetrahmen: 10 000 €"},
                                  {"createdAt", "2025-03-01T09:30:00Z"},
                                  {"title", "Aufnahme"},
                                  {"snippet", "Budgetrahmen: 10 000 €"}}));
    // At 09:45 it lies between the other two, though it closes both stored lists.
    EXPECT_EQ(hits.at(1).toObject().value("messageID").toString(), text(shared));
    const QJsonObject last = hits.at(2).toObject();
    // Comes last with its 10:00, although its chat holds it in first place.
    EXPECT_EQ(last.value("messageID").toString(), text(late));
    EXPECT_EQ(last.value("recordingID").toString(), text(titled));
    EXPECT_EQ(last.value("title").toString(), "Planung");
    EXPECT_EQ(last.value("role").toString(), "user");
    EXPECT_EQ(last.value("createdAt").toString(), "2025-03-01T10:00:00Z");
}

TEST_F(ChatSearch, OtherMethodsPathsAndMissingTokens) {
    // The last argument leaves out the token; the request is valid otherwise.
    EXPECT_EQ(send("GET", "/api/v1/chat/search?q=budget", {}, {}, false).status, 401);
    EXPECT_EQ(send("GET", "/api/v1/chat/search?q=budget", {}, {}, false).error(), "unauthorized");
    // The method is compared exactly, so "get" is not GET, and a slash at the end makes it a
    // different path. All of these give 404, not 405.
    for (const auto& [method, target] : {std::pair<QByteArray, QString>{"POST", "/api/v1/chat/search?q=budget"},
                                         {"DELETE", "/api/v1/chat/search"},
                                         {"GET", "/api/v1/chat/search/"},
                                         {"get", "/api/v1/chat/search?q=budget"}}) {
        const Reply reply = send(method, target);
        EXPECT_EQ(reply.status, 404) << method.toStdString() << ' ' << target.toStdString();
        EXPECT_EQ(reply.error(), "not_found");
    }
}
