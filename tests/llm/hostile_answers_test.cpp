// Answers no real model gives, from a provider on loopback that sends them the way a broken or
// hostile server would: a body of many MiB, a body without a length that never ends, a chat answer
// naming a hundred thousand sources. Each is refused with its German message, nothing of it is
// stored in the recording, and the program reads and holds only a few MiB of it.

#include "common/hostile_http_server.h"
#include "llm/answer_text.h"
#include "llm/store_chat.h"
#include "llm/store_fixture.h"
#include "llm/store_resummary.h"
#include "store/entities.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>
#include <QJsonDocument>
#include <QJsonObject>
#include <iostream>

using store::RecordingEntity;

using llm::LlmService;

using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;
using testing_support::HostileHttpServer;
using testing_support::run;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// A chat-completions answer whose content is `fillBytes` letters (or endless), in the dialect's JSON.
HostileHttpServer::Answer chatAnswerOf(qint64 fillBytes, bool sendLength) {
    HostileHttpServer::Answer a;
    a.headers = {{"Content-Type", "application/json"}};
    a.prefix = R"({"choices":[{"message":{"role":"assistant","content":")";
    a.fill = "Sehr lange Antwort ";
    a.fillBytes = fillBytes;
    a.suffix = R"("}}]})";
    a.sendLength = sendLength;
    a.giveUpAfter = 1024 * kMiB;
    return a;
}

// The streamed Responses protocol: one delta event after another, endlessly.
HostileHttpServer::Answer endlessResponsesStream(const QByteArray&, const QByteArray&) {
    HostileHttpServer::Answer a;
    a.headers = {{"Content-Type", "text/event-stream"}};
    a.fill = R"(data: {"type":"response.output_text.delta","delta":"Immer weiter "})" "\n\n";
    a.fillBytes = -1;
    a.sendLength = false;
    a.giveUpAfter = 1024 * kMiB;
    return a;
}

QByteArray chatCompletionBody(const QString& content) {
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}}).toJson(QJsonDocument::Compact);
}

}  // namespace

class HostileAnswers : public llm_testing::StoreLlmTest {
protected:
    RecordingEntity recordingWithChat() {
        auto r = add(QStringLiteral("Besprechung"));
        r.setTranscript(QStringLiteral("Wir sprechen über den Plan."));
        r.setSummary(QStringLiteral("Bisherige Kurzfassung"));
        r.setDetailedSummary(QStringLiteral("Bisherige ausführliche Zusammenfassung"));
        save();
        return r;
    }
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }
    // The fake's configuration with the subscription's address at the server.
    LlmService::Configuration subscriptionAt(const HostileHttpServer& server) {
        LlmService::Configuration configuration = fake.configuration();
        configuration.subscription = server.baseUrl();
        return configuration;
    }
    void useHostile(const HostileHttpServer& server) {
        settings().setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), server.baseUrl().toString() + QStringLiteral("/v1"));
    }
};

TEST_F(HostileAnswers, AHugeOrEndlessAnswerIsRefusedUnreadAndStoresNothing) {
    struct Case {
        const char* name;
        HostileHttpServer::Answer answer;
    };
    const Case cases[] = {
        {"300 MiB with its length", chatAnswerOf(300 * kMiB, true)},
        {"64 MiB without a length", chatAnswerOf(64 * kMiB, false)},
        {"a body without a length that never ends", chatAnswerOf(-1, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostileHttpServer::Answer answer = c.answer;
        HostileHttpServer server([answer](const QByteArray&, const QByteArray&) { return answer; });
        useHostile(server);
        const RecordingEntity r = recordingWithChat();
        testing_support::resetPeakResident();
        const long before = testing_support::residentKiB();
        testing_support::MainThreadWatch watch;

        auto chat = run(llm::askChat(*store, *service, r.id(), QStringLiteral("Worum geht es?"), std::nullopt, std::nullopt));
        ASSERT_FALSE(chat.ok());
        EXPECT_EQ(chat.errorMessage(), QStringLiteral("LM Studio lieferte eine Antwort von mehr als 4 MiB; sie wurde verworfen, nichts wurde gespeichert."));
        auto summary = run(llm::regenerateSummary(*store, *service, r.id()));
        ASSERT_FALSE(summary.ok());
        EXPECT_EQ(summary.errorMessage(), chat.errorMessage());

        const long grownMiB = (testing_support::peakResidentKiB() - before) / 1024;
        std::cout << c.name << ": longest main-thread gap " << watch.longestGapMs() << " ms, peak +" << grownMiB << " MiB, "
                  << server.bytesSent() / kMiB << " MiB sent\n";
        // Two requests, each stopped a few MiB in: the limit, a piece read ahead, and what the two
        // sockets' buffers on loopback take in (up to some 10 MiB each way).
        EXPECT_LT(server.bytesSent(), 2 * 24 * kMiB);
        EXPECT_LT(grownMiB, 64) << "the answer is never held whole";
        const RecordingEntity after = now(r.id());
        EXPECT_TRUE(llm::storedChatMessages(*store, r.id()).isEmpty()) << "a refused answer stores nothing";
        EXPECT_EQ(after.summary(), QStringLiteral("Bisherige Kurzfassung"));
        EXPECT_EQ(after.detailedSummary(), QStringLiteral("Bisherige ausführliche Zusammenfassung"));
    }
}

TEST_F(HostileAnswers, AnAnswerBeyondWhatIsKeptIsRefusedWhole) {
    // Each answer fits the 4 MiB body but not what a recording keeps of it.
    QJsonArray manySources;
    for (int i = 0; i < 100000; ++i) manySources.append(QJsonObject{{"kind", "summary"}});
    QJsonArray manyPassages;
    for (int i = 0; i < 1001; ++i) manyPassages.append(QJsonObject{{"text", "Absatz"}, {"sources", QJsonArray{}}});
    const QString longText(llm::kLongestAnswerText + 1, QLatin1Char('x'));
    struct Case {
        const char* name;
        bool chat;  // asked in the chat, else a summary made again
        QByteArray content;
        QString message;
    };
    const auto json = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    const Case cases[] = {
        {"a chat answer naming 100,000 sources", true, json({{"answer", "Antwort"}, {"sources", manySources}}),
         QStringLiteral("Die Antwort des Sprachmodells nennt mehr als 500 Quellen; sie wurde verworfen, nichts wurde gespeichert.")},
        {"a chat answer of more than a million characters", true, json({{"answer", longText}, {"sources", QJsonArray{}}}),
         QStringLiteral("Die Antwort des Sprachmodells ist länger als 1.000.000 Zeichen; sie wurde verworfen, nichts wurde gespeichert.")},
        {"a summary of more than a million characters", false, json({{"title", "T"}, {"shortSummary", "k"}, {"detailedSummary", longText}}),
         QStringLiteral("Die Antwort des Sprachmodells ist länger als 1.000.000 Zeichen; sie wurde verworfen, nichts wurde gespeichert.")},
        {"a summary with 1,001 passage sources", false,
         json({{"title", "T"}, {"detailedSummary", "Absatz"}, {"summaryBlockSources", manyPassages}}),
         QStringLiteral("Die Antwort des Sprachmodells enthält eine Liste mit mehr als 1.000 Einträgen; sie wurde verworfen, nichts wurde "
                        "gespeichert.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = chatCompletionBody(QString::fromUtf8(c.content));
        ASSERT_LT(body.size(), llm::kLargestAnswerBytes);
        fake.on("POST", "/v1/chat/completions", [body](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json(body); });
        const RecordingEntity r = recordingWithChat();
        if (c.chat) {
            auto chat = run(llm::askChat(*store, *service, r.id(), QStringLiteral("Frage?"), std::nullopt, std::nullopt));
            ASSERT_FALSE(chat.ok());
            EXPECT_EQ(chat.errorMessage(), c.message);
        } else {
            auto summary = run(llm::regenerateSummary(*store, *service, r.id()));
            ASSERT_FALSE(summary.ok());
            EXPECT_EQ(summary.errorMessage(), c.message);
        }
        const RecordingEntity after = now(r.id());
        EXPECT_TRUE(llm::storedChatMessages(*store, r.id()).isEmpty());
        EXPECT_EQ(after.summary(), QStringLiteral("Bisherige Kurzfassung"));
        EXPECT_EQ(after.detailedSummary(), QStringLiteral("Bisherige ausführliche Zusammenfassung"));
        EXPECT_FALSE(after.summaryBlockSourcesJSON().value_or(QString()).contains(QLatin1String("Absatz")));
    }
}

// On a busy machine the main thread may not turn for a while just when a streamed answer's head
// has come: the network thread must hold the body back by itself from the start, rather than
// take in all that the server sends until the main thread gets round to it. The stall is made
// here by the test, right after the request went out.
TEST_F(HostileAnswers, AStreamedAnswerIsHeldBackWhileTheMainThreadIsBusy) {
    HostileHttpServer server(endlessResponsesStream);
    LlmService subscription(subscriptionAt(server), nullptr);
    auto task = subscription.sendResponsesStream(QStringLiteral("Frage"), QStringLiteral("gpt-5"), std::nullopt, QStringLiteral("token"));
    QElapsedTimer waited;
    waited.start();
    while (server.bytesSent() == 0 && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GT(server.bytesSent(), 0);
    QThread::msleep(600);
    const qint64 duringTheStall = server.bytesSent();
    auto answer = run(std::move(task));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.errorMessage(), QStringLiteral("OpenAI lieferte eine Antwort von mehr als 4 MiB; sie wurde verworfen, nichts wurde gespeichert."));
    // A piece held back and what the sockets' buffers take: a few MiB, nowhere near what the
    // server sends in that time when nothing holds it back.
    EXPECT_LT(duringTheStall, 32 * kMiB);
}

TEST_F(HostileAnswers, TheSubscriptionStreamIsBoundedLikeEveryOtherAnswer) {
    HostileHttpServer server(endlessResponsesStream);
    LlmService subscription(subscriptionAt(server), nullptr);
    testing_support::resetPeakResident();
    const long before = testing_support::residentKiB();
    auto answer = run(subscription.sendResponsesStream(QStringLiteral("Frage"), QStringLiteral("gpt-5"), std::nullopt, QStringLiteral("token")));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.errorMessage(), QStringLiteral("OpenAI lieferte eine Antwort von mehr als 4 MiB; sie wurde verworfen, nichts wurde gespeichert."));
    // The stream is stopped far below the gigabyte the server would send, and memory stays within
    // what a normal answer's run may add (the body is held back from its first byte, also when the
    // main thread is slow to turn: the test above).
    EXPECT_LT(server.bytesSent(), 256 * kMiB);
    EXPECT_LT((testing_support::peakResidentKiB() - before) / 1024, 200);
}
