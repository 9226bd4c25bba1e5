// One prompt per provider dialect, as the fake provider receives it, and every way an answer can
// fail; the streamed Responses protocol of the subscription account.

#include "llm/codex_oauth.h"
#include "llm/fake_provider.h"
#include "llm/llm_fixture.h"
#include "platform/dates.h"

#include <QJsonArray>
#include <QTimer>

using llm::CodexOAuth;
using llm::LlmProvider;
using llm::LlmService;

using llm_testing::FakeProvider;
using llm_testing::LlmTest;
using testing_support::FakeHttpServer;
using testing_support::run;
using std::nullopt;

namespace {

// Returns the member names in sorted order so that tests can compare the whole set at once. A
// surplus member fails the comparison just as a missing one does, which single lookups would not
// show. The expected list has to be sorted as well.
QStringList keys(const QJsonObject& o) {
    QStringList k = o.keys();
    k.sort();
    return k;
}

}  // namespace

// Fixture that points one service at the local fake provider. GoogleTest builds a new fixture
// object for each test, so routes set with fake.on() and recorded requests do not pass from one
// test to the next. Within a test they do remain, which is why some tests call clearRequests()
// between steps.
class ProviderRequests : public LlmTest {
protected:
    void SetUp() override {
        // An overriding SetUp() replaces the inherited one, so the base has to be called
        // explicitly.
        LlmTest::SetUp();
        // The service receives the address of oauth, not credentials. Credentials saved through
        // oauth after this point, as ResponsesStream::SetUp() does, are therefore used by the
        // service that already exists.
        service = std::make_unique<LlmService>(fake.configuration(), &oauth);
        fake.useForLocalProviders();
    }
    // Runs the asynchronous call to its end and returns its result, so tests read as straight
    // code. The default prompt mixes umlauts, typographic quotes, an ampersand and angle brackets,
    // so a slip in encoding or escaping shows up when a request body is compared. An effort of
    // nullopt means that the caller asks for none.
    platform::Expected<QString> send(const QString& model, std::optional<QString> effort = nullopt,
                                     const QString& prompt = QStringLiteral("Fasse zusammen: „Grüße“ & <Tags>")) {
        return run(service->sendPrompt(prompt, model, effort));
    }

    FakeProvider fake;
    CodexOAuth oauth{CodexOAuth::Configuration{}};
    // Declared last because members are destroyed in reverse order: the service goes first, while
    // the oauth object it points to still exists.
    std::unique_ptr<LlmService> service;
};

// Providers that share the chat completions format are run through one table. For each row the
// test checks the route, the key header and the exact body, so a difference between providers has
// to appear as a difference between rows.
TEST_F(ProviderRequests, ChatCompletionsDialectPerProvider) {
    storeKey(LlmProvider::openai, QStringLiteral("sk-openai"));
    storeKey(LlmProvider::mistral, QStringLiteral("sk-mistral"));
    storeKey(LlmProvider::deepseek, QStringLiteral("sk-deepseek"));
    struct Case {
        const char* selection;
        std::optional<QString> effort;
        QByteArray path;
        QByteArray authorization;  // empty: header absent
        QString model;
        // The effort expected in the body, as opposed to the effort asked for. With "high"
        // requested, o3 must send "high", while gpt-4.1 must send no such member; nullopt stands
        // for the absent member.
        std::optional<QString> sentEffort;
    };
    // The part before "::" picks the provider and the rest is the model id, passed on unchanged.
    // For "mlx::mlx-community/Llama-3" the body must name "mlx-community/Llama-3", slash included.
    const Case cases[] = {
        {"openai::o3", QStringLiteral("high"), "/v1/chat/completions", "Bearer sk-openai", QStringLiteral("o3"), QStringLiteral("high")},
        {"openai::gpt-4.1", QStringLiteral("high"), "/v1/chat/completions", "Bearer sk-openai", QStringLiteral("gpt-4.1"), nullopt},
        {"mistral::mistral-large-latest", QStringLiteral("high"), "/v1/chat/completions", "Bearer sk-mistral",
         QStringLiteral("mistral-large-latest"), nullopt},
        {"deepseek::deepseek-chat", nullopt, "/v1/chat/completions", "Bearer sk-deepseek", QStringLiteral("deepseek-chat"), nullopt},
        {"lmstudio::qwen2.5-7b-instruct", nullopt, "/v1/chat/completions", "", QStringLiteral("qwen2.5-7b-instruct"), nullopt},
        {"mlx::mlx-community/Llama-3", nullopt, "/v1/chat/completions", "", QStringLiteral("mlx-community/Llama-3"), nullopt},
        // Ollama without a path in its address: its OpenAI-compatible chat lives under "/v1".
        {"ollama::llama3", QStringLiteral("high"), "/v1/chat/completions", "", QStringLiteral("llama3"), nullopt},
    };
    const QString prompt = QStringLiteral("Fasse zusammen: „Grüße“ & <Tags>");
    for (const Case& c : cases) {
        // Without this the count below would include the requests of earlier rows. With it,
        // exactly one request per prompt is required, so a retry or a preliminary query would fail
        // the row.
        fake.server.clearRequests();
        auto answer = send(QString::fromLatin1(c.selection), c.effort, prompt);
        // Must be a fatal assertion, because the next check dereferences the result.
        ASSERT_TRUE(answer.ok()) << c.selection << ": " << answer.errorMessage().toStdString();
        EXPECT_EQ(*answer, fake.reply);
        ASSERT_EQ(fake.requests().size(), 1) << c.selection;
        const auto request = fake.lastRequest();
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.path, c.path) << c.selection;
        EXPECT_EQ(request.header("authorization"), c.authorization) << c.selection;
        EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
        const QJsonObject body = fake.lastBody();
        QStringList expectedKeys{QStringLiteral("messages"), QStringLiteral("model"), QStringLiteral("stream")};
        // Appended behind "stream" and therefore out of order; the sort that follows gives
        // messages, model, reasoning_effort, stream, the order keys() returns.
        if (c.sentEffort) expectedKeys << QStringLiteral("reasoning_effort");
        expectedKeys.sort();
        EXPECT_EQ(keys(body), expectedKeys) << c.selection;
        EXPECT_EQ(body.value(QStringLiteral("model")).toString(), c.model);
        // Compared as a JSON value rather than through toBool(), which would also return false for
        // a missing member or for the string "false".
        EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(false));
        // Comparing the whole array proves that there is a single user message and that the prompt
        // arrives character for character.
        EXPECT_EQ(body.value(QStringLiteral("messages")).toArray(),
                  (QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}}}));
        if (c.sentEffort) {
            EXPECT_EQ(body.value(QStringLiteral("reasoning_effort")).toString(), *c.sentEffort);
        }
    }
}

// A key is optional for local providers: the table above expects no authorization header without
// one, and here a stored key is sent as a bearer token.
TEST_F(ProviderRequests, LocalProvidersSendAStoredKeyAndKeepAPathTheUserTyped) {
    storeKey(LlmProvider::lmstudio, QStringLiteral("lm-key"));
    ASSERT_TRUE(send(QStringLiteral("lmstudio::m")).ok());
    EXPECT_EQ(fake.lastRequest().header("authorization"), QByteArray("Bearer lm-key"));

    // A path in the address is kept in place of the default "/v1". The trailing slash must not be
    // doubled either: "/custom/" leads to "/custom/chat/completions".
    settings().setString(QStringLiteral("macBackend.llm.endpoint.ollama"), fake.baseUrl().toString() + QStringLiteral("/custom/"));
    ASSERT_TRUE(send(QStringLiteral("ollama::llama3")).ok());
    EXPECT_EQ(fake.lastRequest().path, QByteArray("/custom/chat/completions"));

    // This address belongs to another machine on the network, so it is not accepted for a local
    // provider. Clearing the requests first lets the final check prove that the refusal came
    // before anything was sent.
    settings().setString(QStringLiteral("macBackend.llm.endpoint.ollama"), QStringLiteral("http://192.168.1.20:11434"));
    fake.server.clearRequests();
    auto refused = send(QStringLiteral("ollama::llama3"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Für Ollama fehlt eine gültige lokale Serveradresse."));
    EXPECT_TRUE(fake.requests().isEmpty());
}

// The first half sends without a key and reads the request; the second stores a key and has the
// fake reject it, which checks the key header and the error text together.
TEST_F(ProviderRequests, MessagesDialectWithAndWithoutKey) {
    auto answer = send(QStringLiteral("anthropic::claude-3-5-haiku-latest"), QStringLiteral("high"));
    ASSERT_TRUE(answer.ok()) << answer.errorMessage().toStdString();
    auto request = fake.lastRequest();
    EXPECT_EQ(request.path, QByteArray("/v1/messages"));
    EXPECT_FALSE(request.headers.contains("x-api-key")) << "sent without a key; the provider decides";
    EXPECT_EQ(request.header("anthropic-version"), QByteArray("2023-06-01"));
    const QJsonObject body = fake.lastBody();
    // The call above asked for effort "high", yet the body has just these three members: the
    // effort is dropped in this dialect, not sent under some other name.
    EXPECT_EQ(keys(body), (QStringList{QStringLiteral("max_tokens"), QStringLiteral("messages"), QStringLiteral("model")}));
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")), QJsonValue(8192));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("claude-3-5-haiku-latest"));

    // Stored after the service has already sent a request. The next send must carry it, so a key
    // may not be fixed when the service is built.
    storeKey(LlmProvider::anthropic, QStringLiteral("sk-ant"));
    // A later on() for the same method and path replaces the earlier answer. The error body
    // carries no message text; the expected German sentence is formed from the provider name and
    // the status.
    fake.on("POST", "/v1/messages", [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(R"({"type":"error","error":{"type":"authentication_error"}})", 401);
    });
    auto rejected = send(QStringLiteral("anthropic::claude-3-5-haiku-latest"));
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(fake.lastRequest().header("x-api-key"), QByteArray("sk-ant"));
    EXPECT_EQ(rejected.errorMessage(),
              QStringLiteral("Claude-Anfrage fehlgeschlagen (HTTP 401). Prüfe Modell, API-Schlüssel und Serveradresse."));
    EXPECT_EQ(rejected.error().code, QStringLiteral("commandFailed"));
}

// Unlike the messages dialect, a missing key fails here locally, before any request. Once a key is
// stored, the model id becomes part of the URL path, so the test goes on to check its escaping.
TEST_F(ProviderRequests, GenerateContentDialectEscapesTheModelIdAsOnePathSegment) {
    auto missing = send(QStringLiteral("gemini::gemini-2.5-pro"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.errorMessage(), QStringLiteral("Gemini API-Schlüssel fehlt."));
    EXPECT_TRUE(fake.requests().isEmpty());

    storeKey(LlmProvider::gemini, QStringLiteral("g-key"));
    ASSERT_TRUE(send(QStringLiteral("gemini::gemini-2.5-pro")).ok());
    auto request = fake.lastRequest();
    EXPECT_EQ(request.path, QByteArray("/v1beta/models/gemini-2.5-pro:generateContent"));
    EXPECT_EQ(request.header("x-goog-api-key"), QByteArray("g-key"));
    // The key belongs in its own header alone; a bearer header beside it would be a second,
    // unwanted way of sending it.
    EXPECT_FALSE(request.headers.contains("authorization"));
    EXPECT_EQ(fake.lastBody(),
              (QJsonObject{{QStringLiteral("contents"),
                            QJsonArray{QJsonObject{{QStringLiteral("parts"),
                                                    QJsonArray{QJsonObject{{QStringLiteral("text"),
                                                                            QStringLiteral("Fasse zusammen: „Grüße“ & <Tags>")}}}}}}}}));

    // An id with path and query characters cannot leave its segment.
    fake.on("POST", "/v1beta/models/", [](const FakeHttpServer::Request&) { return FakeProvider::generateContent(QStringLiteral("ok")); });
    // Slashes become %2F, the question mark %3F, the equals sign %3D and the hash %23, while dots
    // stay as they are. The id is escaped before ":generateContent" is added, so that suffix keeps
    // its colon. Without the escaping, this id would address a different path and turn its tail
    // into a query and a fragment.
    ASSERT_TRUE(send(QStringLiteral("gemini::../../v1/files?x=1#y")).ok());
    EXPECT_EQ(fake.lastRequest().target, QByteArray("/v1beta/models/..%2F..%2Fv1%2Ffiles%3Fx%3D1%23y:generateContent"));
}

// Each dialect nests its text differently, but the same rule holds for all three: text parts are
// joined in order with nothing between them, and other parts are skipped.
TEST_F(ProviderRequests, AnswerTextsOfEveryDialect) {
    storeKey(LlmProvider::openai, QStringLiteral("k"));
    storeKey(LlmProvider::gemini, QStringLiteral("k"));
    // The image part between the two texts contributes nothing, not even a separator, hence
    // "HelloWorld".
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(
            R"({"choices":[{"message":{"content":[{"type":"text","text":"Hello"},{"type":"image"},{"type":"text","text":"World"}]}}]})");
    });
    EXPECT_EQ(*send(QStringLiteral("openai::gpt-4.1")), QStringLiteral("HelloWorld"));
    // The tool_use block comes first, so reading only the first content block would find no text.
    fake.on("POST", "/v1/messages", [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(
            R"({"content":[{"type":"tool_use","id":"t","name":"x","input":{}},{"type":"text","text":"Nur dieser Text"}]})");
    });
    EXPECT_EQ(*send(QStringLiteral("anthropic::c")), QStringLiteral("Nur dieser Text"));
    // The route ends in a slash but answers the longer path with the model id, so the fake matches
    // it as a prefix. The blank in the expected text comes from the end of the first part.
    fake.on("POST", "/v1beta/models/", [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(R"({"candidates":[{"content":{"parts":[{"text":"Teil 1, "},{"text":"Teil 2"}]}}]})");
    });
    EXPECT_EQ(*send(QStringLiteral("gemini::g")), QStringLiteral("Teil 1, Teil 2"));
    // White space around real text is kept. Text made of white space alone counts as no answer,
    // which the next test covers.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) { return FakeProvider::chatCompletion(QStringLiteral("\n\n  Text\n")); });
    EXPECT_EQ(*send(QStringLiteral("openai::gpt-4.1")), QStringLiteral("\n\n  Text\n")) << "returned untrimmed";
}

// Failures fall into three groups: an error status, a body that is not a JSON object, and a JSON
// object without usable text. All of them report the code "commandFailed", so only the message
// tells them apart.
TEST_F(ProviderRequests, GermanMessagesForRejectedInvalidAndEmptyAnswers) {
    storeKey(LlmProvider::openai, QStringLiteral("k"));
    struct Case {
        FakeHttpServer::Response response;
        QString message;
    };
    // The "[1,2]" row is valid JSON but not an object, so it gets the same message as plain "OK".
    // An empty choices array, a numeric content and a text of nothing but white space all end as
    // "no answer text" and must not be returned as an empty success. For an error status the
    // server's own text, here "bad key", does not appear in the message.
    const Case cases[] = {
        {FakeHttpServer::Response::json(R"({"error":{"message":"bad key"}})", 401),
         QStringLiteral("OpenAI API-Anfrage fehlgeschlagen (HTTP 401). Prüfe Modell, API-Schlüssel und Serveradresse.")},
        {FakeHttpServer::Response::text("Internal", 500),
         QStringLiteral("OpenAI API-Anfrage fehlgeschlagen (HTTP 500). Prüfe Modell, API-Schlüssel und Serveradresse.")},
        {FakeHttpServer::Response::text("OK", 200), QStringLiteral("OpenAI API lieferte ungültige JSON-Daten.")},
        {FakeHttpServer::Response::json("[1,2]"), QStringLiteral("OpenAI API lieferte ungültige JSON-Daten.")},
        {FakeProvider::chatCompletion(QStringLiteral("\n\r\n \t")), QStringLiteral("OpenAI API lieferte keinen Antworttext.")},
        {FakeHttpServer::Response::json(R"({"choices":[]})"), QStringLiteral("OpenAI API lieferte keinen Antworttext.")},
        {FakeHttpServer::Response::json(R"({"choices":[{"message":{"content":42}}]})"), QStringLiteral("OpenAI API lieferte keinen Antworttext.")},
    };
    for (const Case& c : cases) {
        // The handler owns a copy of the response, so it does not depend on the loop variable
        // while it stays registered.
        fake.on("POST", "/v1/chat/completions", [r = c.response](const FakeHttpServer::Request&) { return r; });
        auto answer = send(QStringLiteral("openai::gpt-4.1"));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.errorMessage(), c.message);
        EXPECT_EQ(answer.error().code, QStringLiteral("commandFailed"));
    }
}

TEST_F(ProviderRequests, NoModelSelectedFailsBeforeAnyRequest) {
    // A provider prefix with no model behind it counts as no selection, and so do blanks alone.
    for (const char* selection : {"openai::", "", "   "}) {
        auto answer = send(QString::fromLatin1(selection));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.errorMessage(), QStringLiteral("Bitte zuerst ein Sprachmodell auswählen."));
    }
    EXPECT_TRUE(fake.requests().isEmpty());
    // The setting is written only now, because the cases above need it to be unset. A send without
    // a selection then falls back to it, and its "lmstudio::" prefix is resolved like that of a
    // direct selection.
    settings().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::from-settings"));
    ASSERT_TRUE(send(QString()).ok());
    EXPECT_EQ(fake.lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("from-settings"));
}

// Both halves end without an answer but must stay distinguishable by code: "network" for a
// connection that fails, "cancelled" for one the caller gave up.
TEST_F(ProviderRequests, TransportFailureAndCancellation) {
    // Nothing is meant to listen on this port, so the connection attempt fails instead of reaching
    // the fake.
    const quint16 port = testing_support::reservedLoopbackPort();
    settings().setString(QStringLiteral("macBackend.llm.endpoint.mlx"), QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
    auto refused = send(QStringLiteral("mlx::m"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, QStringLiteral("network"));
    EXPECT_TRUE(refused.errorMessage().startsWith(QStringLiteral("Die Verbindung zu 127.0.0.1 ist fehlgeschlagen")));

    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) {
        auto r = FakeProvider::chatCompletion(QStringLiteral("zu spät"));
        r.delayMs = 3000;
        return r;
    });
    platform::CancellationSource source;
    // The timer fires only while an event loop runs, so the cancellation happens inside run()
    // below, with the request already under way. It captures source by reference, so source has to
    // outlive it.
    QTimer::singleShot(50, [&source] { source.cancel(); });
    QElapsedTimer clock;
    clock.start();
    auto cancelled = run(service->sendPrompt(QStringLiteral("p"), QStringLiteral("lmstudio::m"), nullopt, source.token()));
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code, QStringLiteral("cancelled"));
    // The fake holds its answer back for 3000 ms. Finishing below 2000 ms shows that the wait was
    // cut short, not that the late answer was received and then discarded.
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST_F(ProviderRequests, GenerationTimeOutEndsAStalledAnswer) {
    auto configuration = fake.configuration();
    configuration.generationTimeout = std::chrono::milliseconds(200);
    // The time limit is part of the configuration given to the constructor, so a changed limit
    // needs a service of its own. It is 200 ms against an answer delayed by 2000 ms.
    LlmService quick(configuration, &oauth);
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) {
        auto r = FakeProvider::chatCompletion(QStringLiteral("zu spät"));
        r.delayMs = 2000;
        return r;
    });
    auto answer = run(quick.sendPrompt(QStringLiteral("p"), QStringLiteral("lmstudio::m")));
    ASSERT_FALSE(answer.ok());
    // A time-out shares the code "network" with a refused connection; the message is what names
    // it.
    EXPECT_EQ(answer.error().code, QStringLiteral("network"));
    EXPECT_TRUE(answer.errorMessage().contains(QStringLiteral("Zeitüberschreitung"))) << answer.errorMessage().toStdString();
}

// ---- Subscription stream -----------------------------------------------------------------------

class ResponsesStream : public ProviderRequests {
protected:
    // Adds a signed-in account to the inherited set-up. The base call has to come first, since it
    // prepares the service and the fake.
    void SetUp() override {
        ProviderRequests::SetUp();
        llm::CodexOAuthCredentials c;
        c.clientID = QStringLiteral("client");
        c.hostID = QStringLiteral("urn:uuid:x");
        c.subject = QStringLiteral("user-1");
        c.accessToken = QStringLiteral("access-token-1");
        c.refreshToken = QStringLiteral("refresh");
        c.idToken = QStringLiteral("id");
        c.scopes = {QStringLiteral("offline_access")};
        // An hour ahead, so the access token is still valid while the tests run.
        c.expiresAt = platform::dates::addSeconds(platform::dates::now(), 3600);
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs half
        // signed in.
        ASSERT_TRUE(oauth.saveCredentials(c).ok());
    }
    // Sets the answer for every following request to this route, until the next call replaces it.
    // The response is copied into the handler, so callers may pass temporaries.
    void answerWith(FakeHttpServer::Response response) {
        fake.on("POST", "/v1/responses", [response](const FakeHttpServer::Request&) { return response; });
    }
    static QJsonObject event(const char* json) { return testing_support::json(json).toObject(); }
};

TEST_F(ResponsesStream, RequestCarriesTheTokenAndAssemblesDeltas) {
    answerWith(FakeProvider::responsesStream({FakeProvider::delta(QStringLiteral("Hal")), FakeProvider::delta(QStringLiteral("lo")),
                                              FakeProvider::completed()}));
    // A selection without a "::" prefix goes to the subscription account instead of a provider
    // with an API key.
    auto answer = send(QStringLiteral("gpt-5-codex"));
    ASSERT_TRUE(answer.ok()) << answer.errorMessage().toStdString();
    EXPECT_EQ(*answer, QStringLiteral("Hallo"));
    const auto request = fake.lastRequest();
    EXPECT_EQ(request.path, QByteArray("/v1/responses"));
    EXPECT_EQ(request.header("authorization"), QByteArray("Bearer access-token-1"));
    EXPECT_EQ(request.header("accept"), QByteArray("text/event-stream"));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    const QJsonObject body = fake.lastBody();
    // No effort was given, so there must be no "reasoning" member. The second send below passes
    // "low" and expects it.
    EXPECT_EQ(keys(body), (QStringList{QStringLiteral("input"), QStringLiteral("model"), QStringLiteral("store"), QStringLiteral("stream")}));
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-5-codex"));
    EXPECT_EQ(body.value(QStringLiteral("store")), QJsonValue(false));
    EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(true));
    // On an empty array at(0) yields an undefined value and the chain ends in an empty string, so
    // a missing message fails the check instead of crashing.
    EXPECT_EQ(body.value(QStringLiteral("input")).toArray().at(0).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));

    ASSERT_TRUE(send(QStringLiteral("gpt-5-codex"), QStringLiteral("low")).ok());
    // This protocol nests the effort in an object, where the chat completions dialect uses a flat
    // reasoning_effort string.
    EXPECT_EQ(fake.lastBody().value(QStringLiteral("reasoning")).toObject(), (QJsonObject{{QStringLiteral("effort"), QStringLiteral("low")}}));
}

// Text received so far is not yet an answer. It becomes one only when the completion event arrives
// and no error event is in the stream.
TEST_F(ResponsesStream, EndingsAndFailuresOfTheStream) {
    struct Case {
        const char* name;
        QList<QJsonObject> events;
        // Whether the fake closes the stream with the [DONE] line. The last row leaves it out and
        // still expects success, so the completion event decides, not that line.
        bool done;
        std::optional<QString> answer;  // absent: failure with `message`
        QString message;
    };
    // An error's message is preferred to its code: "Kontext zu lang" wins over "c", and the code
    // is shown only when there is no message. If neither is present, a fixed German sentence is
    // used. An error event after the completion event still turns the result into a failure, so
    // reading must not stop at completion.
    const QList<Case> cases = {
        {"deltas without completion", {FakeProvider::delta(QStringLiteral("Hal"))}, true, nullopt,
         QStringLiteral("Der OpenAI-Stream endete, bevor die Verarbeitung abgeschlossen war.")},
        {"only white space", {FakeProvider::delta(QStringLiteral(" \n ")), FakeProvider::completed()}, true, nullopt,
         QStringLiteral("OpenAI hat keinen Antworttext geliefert.")},
        {"error with code only", {event(R"({"type":"error","error":{"code":"rate_limit_exceeded"}})")}, true, nullopt,
         QStringLiteral("rate_limit_exceeded")},
        {"failed without error object", {event(R"({"type":"response.failed","response":{}})")}, true, nullopt,
         QStringLiteral("Die Verarbeitung wurde von OpenAI abgelehnt.")},
        {"failed with message",
         {FakeProvider::delta(QStringLiteral("x")), event(R"({"type":"response.failed","response":{"error":{"message":"Kontext zu lang","code":"c"}}})")},
         true, nullopt, QStringLiteral("Kontext zu lang")},
        {"incomplete", {event(R"({"type":"response.incomplete"})")}, true, nullopt, QStringLiteral("OpenAI hat die Antwort unvollständig beendet.")},
        {"error wins over completion", {FakeProvider::delta(QStringLiteral("x")), FakeProvider::completed(), event(R"({"type":"error","error":{"message":"spät"}})")},
         true, nullopt, QStringLiteral("spät")},
        {"no [DONE] needed", {FakeProvider::delta(QStringLiteral("ok")), FakeProvider::completed()}, false, QStringLiteral("ok"), {}},
    };
    for (const Case& c : cases) {
        answerWith(FakeProvider::responsesStream(c.events, 0, c.done));
        auto answer = send(QStringLiteral("gpt-5-codex"));
        if (c.answer) {
            ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.errorMessage().toStdString();
            EXPECT_EQ(*answer, *c.answer) << c.name;
        } else {
            ASSERT_FALSE(answer.ok()) << c.name;
            EXPECT_EQ(answer.errorMessage(), c.message) << c.name;
        }
    }
}

// The stream is cut at awkward places and mixed with lines that carry no usable event. Only "Grü"
// and "ße" may remain, and the reader must not fail on the rest.
TEST_F(ResponsesStream, LinesSplitAcrossPiecesAndOddLinesAreRead) {
    FakeHttpServer::Response r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    // One cut falls inside an event type, another between the CR and the LF of one line end. The
    // comment line, the broken JSON, the object without a type and the array are all passed over.
    // Several blanks or a tab after "data:" are accepted. The last line has no line end, so it
    // must still be read when the stream closes; otherwise the completion event would be lost and
    // the answer would count as cut off.
    r.pieces = {
        {0, ": keep-alive comment\r\n\r\ndata:{broken JSON\r\n"},
        {30, "data:      {\"type\":\"response.output_te"},
        {30, "xt.delta\",\"delta\":\"Grü\"}\r"},
        {30, "\ndata:\t{\"type\":\"response.output_text.delta\",\"delta\":\"ße\"}\n"},
        {30, "data: {\"delta\":\"ohne Typ\"}\ndata: [1,2]\ndata: {\"type\":\"response.completed\"}"},
    };
    answerWith(r);
    auto answer = send(QStringLiteral("gpt-5-codex"));
    ASSERT_TRUE(answer.ok()) << answer.errorMessage().toStdString();
    EXPECT_EQ(*answer, QStringLiteral("Grüße"));
}

TEST_F(ResponsesStream, RejectedRequestsMapToGermanMessages) {
    struct Case {
        int status;
        QByteArray body;
        QString message;
    };
    // The usage limit is recognised before the status is considered: the second row has status 400
    // but must not get the "not supported" text. Its marker may stand in the error code or in the
    // middle of the message. For other statuses the detail is added after a colon if there is one,
    // as in "(HTTP 503): overloaded."; a body that is not JSON yields no detail.
    const Case cases[] = {
        {429, R"({"error":{"message":"… subscription_sharing_usage_limit_exceeded …"}})",
         QStringLiteral("Das Nutzungslimit des ChatGPT-Abos ist erreicht oder momentan nicht verfügbar. Warte, wechsle das Konto oder "
                        "versuche es später erneut.")},
        {400, R"({"error":{"code":"subscription_sharing_usage_unavailable"}})",
         QStringLiteral("Das Nutzungslimit des ChatGPT-Abos ist erreicht oder momentan nicht verfügbar. Warte, wechsle das Konto oder "
                        "versuche es später erneut.")},
        {401, R"({"error":{"message":"expired"}})", QStringLiteral("Die ChatGPT-Anmeldung ist ungültig oder abgelaufen. Bitte erneut anmelden.")},
        {400, R"({"error":{"message":"Unsupported model"}})",
         QStringLiteral("Die Anfrage oder das ausgewählte Modell wird für dieses ChatGPT-Konto nicht unterstützt. Details: Unsupported model")},
        {400, "kaputt", QStringLiteral("Die Anfrage oder das ausgewählte Modell wird für dieses ChatGPT-Konto nicht unterstützt. Details: ")},
        {500, "not json", QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 500).")},
        {503, R"({"error":{"code":"overloaded"}})", QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 503): overloaded.")},
    };
    for (const Case& c : cases) {
        answerWith(FakeHttpServer::Response::json(c.body, c.status));
        auto answer = send(QStringLiteral("gpt-5-codex"));
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.errorMessage(), c.message) << c.status;
    }
    // A long error body is read only to its first 16 KiB and still mapped.
    answerWith(FakeHttpServer::Response::json(QByteArray(100000, 'x'), 502));
    // The body is a run of one letter and thus not JSON, so the message ends after the status, as
    // in the 500 row.
    auto big = send(QStringLiteral("gpt-5-codex"));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.errorMessage(), QStringLiteral("OpenAI-Anfrage fehlgeschlagen (HTTP 502)."));
}

// Here the response arrives in parts with pauses, so the cancellation meets a stream that is being
// read, not just a request waiting for its single answer.
TEST_F(ResponsesStream, CancellingDuringASlowStreamStopsIt) {
    answerWith(FakeProvider::responsesStream({FakeProvider::delta(QStringLiteral("a")), FakeProvider::delta(QStringLiteral("b")),
                                              FakeProvider::completed()},
                                             1500));
    platform::CancellationSource source;
    QTimer::singleShot(100, [&source] { source.cancel(); });
    QElapsedTimer clock;
    clock.start();
    auto answer = run(service->sendPrompt(QStringLiteral("p"), QStringLiteral("gpt-5-codex"), nullopt, source.token()));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, QStringLiteral("cancelled"));
    // Kept below a single pause of 1500 ms, so the test also fails if the cancellation is noticed
    // only when the next event arrives.
    EXPECT_LT(clock.elapsed(), 1400);
}

// Without credentials the call has to fail locally with a request to sign in, and the account
// route must not be contacted.
TEST_F(ResponsesStream, NotSignedInFailsWithTheSignInMessage) {
    oauth.deleteCredentials();
    // A new object has loaded nothing yet, so the result depends on the deleted storage and not on
    // what the fixture's object may still hold. It is declared before the service that points to
    // it, and so is destroyed after it.
    CodexOAuth fresh{CodexOAuth::Configuration{}};
    LlmService signedOut(fake.configuration(), &fresh);
    auto answer = run(signedOut.sendPrompt(QStringLiteral("p"), QStringLiteral("gpt-5-codex")));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.errorMessage(), QStringLiteral("Bitte melde diesen Computer zuerst bei ChatGPT an."));
    EXPECT_TRUE(fake.requestsTo("/v1/responses").isEmpty());
}
