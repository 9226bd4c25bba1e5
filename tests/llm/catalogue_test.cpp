// The model catalogue against the fake provider: subscription models, every provider's list,
// fallbacks, ordering, defaults and the validation of a new default selection.

#include "llm/codex_oauth.h"
#include "llm/fake_provider.h"
#include "llm/llm_fixture.h"
#include "platform/coding.h"
#include "platform/dates.h"

using llm::CodexModelPayload;
using llm::LlmProvider;
using llm::LlmService;


using llm_testing::FakeProvider;
using llm_testing::LlmTest;
using testing_support::FakeHttpServer;
using testing_support::run;

// Each test gets its own fake server, sign-in store and service. The service is built with a
// pointer to oauth, and it is declared last so that it is destroyed first, while oauth and the
// fake still exist.
class Catalogue : public LlmTest {
protected:
    void SetUp() override {
        LlmTest::SetUp();
        // Local servers answer nowhere unless a test points them at the fake.
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(testing_support::reservedLoopbackPort());
        // Each of these three providers has its own endpoint key. Tests that want local models
        // redirect them with fake.useForLocalProviders().
        for (const char* p : {"ollama", "lmstudio", "mlx"}) {
            settings().setString(QStringLiteral("macBackend.llm.endpoint.") + QLatin1String(p), nowhere);
        }
        // Created after the endpoints are in place, so that the service does not start out with
        // other addresses.
        service = std::make_unique<LlmService>(fake.configuration(), &oauth);
    }
    // Keeps the order of the entries, so comparing the result with a list checks the sorting and
    // merging as well as the content.
    QStringList ids(const QList<CodexModelPayload>& entries) {
        QStringList out;
        for (const auto& e : entries) out << e.id;
        return out;
    }
    // Stores a complete set of credentials. The expiry lies an hour ahead, so the access token is
    // still valid throughout a test. A failed ASSERT_TRUE ends this helper but not the test that
    // called it.
    void signIn() {
        llm::CodexOAuthCredentials c;
        c.clientID = QStringLiteral("client");
        c.hostID = QStringLiteral("urn:uuid:x");
        c.subject = QStringLiteral("user");
        c.accessToken = QStringLiteral("sub-token");
        c.refreshToken = QStringLiteral("r");
        c.idToken = QStringLiteral("i");
        c.expiresAt = platform::dates::addSeconds(platform::dates::now(), 3600);
        ASSERT_TRUE(oauth.saveCredentials(c).ok());
    }

    FakeProvider fake;
    llm::CodexOAuth oauth{llm::CodexOAuth::Configuration{}};
    std::unique_ptr<LlmService> service;
};

// Without a key, a sign-in or a reachable local server there is nothing to list, and the result is
// an error, not an empty catalogue. The fake receives no request, so providers without a key are
// not asked.
TEST_F(Catalogue, NothingConfiguredFails) {
    auto catalogue = run(service->refreshModelCatalogue());
    ASSERT_FALSE(catalogue.ok());
    EXPECT_EQ(catalogue.errorMessage(), QStringLiteral("Richte mindestens einen Sprachmodell-Anbieter ein, um Modelle zu laden."));
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST_F(Catalogue, AFailingApiListGivesTheFallbackEntries) {
    storeKey(LlmProvider::openai, QStringLiteral("sk"));
    // Registering the same method and path again, as happens below, changes the answer for the
    // next refresh.
    fake.on("GET", "/v1/models", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json(R"({"error":{}})", 401); });
    auto catalogue = run(service->refreshModelCatalogue());
    ASSERT_TRUE(catalogue.ok()) << catalogue.errorMessage().toStdString();
    EXPECT_EQ(ids(*catalogue),
              (QStringList{QStringLiteral("openai::gpt-4.1"), QStringLiteral("openai::gpt-4.1-mini"), QStringLiteral("openai::o3"),
                           QStringLiteral("openai::o4-mini")}));
    // Shows that the list was really requested with the stored key, so the fallback follows from
    // the 401 and not from skipping the request.
    EXPECT_EQ(fake.lastRequest().header("authorization"), QByteArray("Bearer sk"));
    const auto& gpt41 = catalogue->at(0);
    EXPECT_EQ(gpt41.name, QStringLiteral("OpenAI API · gpt-4.1"));
    EXPECT_EQ(gpt41.description, QStringLiteral("API · Schlüssel bleibt auf diesem Computer"));
    // A model without reasoning levels still reports "medium" as its default effort, so the effort
    // alone does not tell whether a model can reason. The o3 entry has three levels and defaults
    // to "low".
    EXPECT_TRUE(gpt41.reasoningLevels.isEmpty());
    EXPECT_EQ(gpt41.defaultReasoningEffort, QStringLiteral("medium"));
    const auto& o3 = catalogue->at(2);
    ASSERT_EQ(o3.reasoningLevels.size(), 3);
    EXPECT_EQ(o3.defaultReasoningEffort, QStringLiteral("low"));

    // Only excluded kinds of models: the fallback again.
    fake.on("GET", "/v1/models", [](const FakeHttpServer::Request&) {
        // The embedding, speech, realtime and image models are all filtered out. That leaves no
        // usable id, which is handled like a failed request.
        return FakeHttpServer::Response::json(
            R"({"data":[{"id":"text-embedding-3-small"},{"id":"whisper-1"},{"id":"gpt-4o-realtime-preview"},{"id":"dall-e-image"}]})");
    });
    EXPECT_EQ(ids(*run(service->refreshModelCatalogue())).size(), 4);
    // Not JSON at all: the fallback too.
    fake.on("GET", "/v1/models", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::text("<html>"); });
    EXPECT_EQ(ids(*run(service->refreshModelCatalogue())).first(), QStringLiteral("openai::gpt-4.1"));
}

// Sorting applies within a provider and the fixed provider order applies between them, so
// "claude-a" follows "openai::o3" although it would come first by name.
TEST_F(Catalogue, ProviderListsAreReadSortedAndMergedInProviderOrder) {
    storeKey(LlmProvider::openai, QStringLiteral("sk-o"));
    storeKey(LlmProvider::anthropic, QStringLiteral("sk-a"));
    storeKey(LlmProvider::gemini, QStringLiteral("sk-g"));
    storeKey(LlmProvider::deepseek, QStringLiteral("sk-d"));
    fake.useForLocalProviders();
    // The first provider answers last: the merge still follows provider order.
    fake.on("GET", "/v1/models", [](const FakeHttpServer::Request& r) {
        FakeHttpServer::Response response;
        // OpenAI, Anthropic, LM Studio and MLX all ask for this same path on the one fake server.
        // The headers tell them apart: Anthropic sends its key in x-api-key, OpenAI as a bearer
        // token, and the rest is taken for a local server.
        if (r.header("x-api-key") == "sk-a") {
            // Unsorted and with one id twice: the catalogue shows claude-a once, ahead of
            // claude-z.
            response = FakeHttpServer::Response::json(R"({"data":[{"id":"claude-z"},{"id":"claude-a"},{"id":"claude-a"}]})");
        } else if (r.header("authorization") == "Bearer sk-o") {
            // Of the four entries two survive. The moderation model is excluded by kind and the
            // last entry has no id.
            response = FakeHttpServer::Response::json(R"({"data":[{"id":"o3"},{"id":"gpt-4.1"},{"id":"omni-moderation-latest"},{"no":"id"}]})");
            response.delayMs = 300;
        } else {
            response = FakeHttpServer::Response::json(R"({"data":[{"id":"local-2"},{"id":"local-1"}]})");
        }
        return response;
    });
    // The test sets no handler for Gemini, DeepSeek or Ollama, so their entries come from the
    // answers the fake gives by itself.
    auto catalogue = run(service->refreshModelCatalogue());
    ASSERT_TRUE(catalogue.ok()) << catalogue.errorMessage().toStdString();
    EXPECT_EQ(ids(*catalogue),
              (QStringList{QStringLiteral("openai::gpt-4.1"), QStringLiteral("openai::o3"), QStringLiteral("anthropic::claude-a"),
                           QStringLiteral("anthropic::claude-z"), QStringLiteral("gemini::gemini-2.5-flash"),
                           QStringLiteral("deepseek::model-a"), QStringLiteral("deepseek::model-b"), QStringLiteral("ollama::a"),
                           QStringLiteral("ollama::b"), QStringLiteral("lmstudio::local-1"), QStringLiteral("lmstudio::local-2"),
                           QStringLiteral("mlx::local-1"), QStringLiteral("mlx::local-2")}));

    // Searches all requests to a path for a header value, because several providers share a path
    // and the order in which their requests arrive is not fixed.
    auto requestFor = [&](const QByteArray& path, const QByteArray& header, const QByteArray& value) {
        for (const auto& r : fake.requestsTo(path)) {
            if (r.header(header) == value) return true;
        }
        return false;
    };
    EXPECT_TRUE(requestFor("/v1/models", "anthropic-version", "2023-06-01"));
    EXPECT_TRUE(requestFor("/v1beta/models", "x-goog-api-key", "sk-g"));
    EXPECT_TRUE(requestFor("/models", "authorization", "Bearer sk-d")) << "DeepSeek lists its models without /v1";
    EXPECT_EQ(fake.requestsTo("/api/tags").size(), 1);
    // Ollama is asked without credentials, even though other providers have keys stored.
    for (const auto& r : fake.requestsTo("/api/tags")) EXPECT_FALSE(r.headers.contains("authorization"));

    const auto ollama = std::find_if(catalogue->begin(), catalogue->end(), [](const auto& e) { return e.id == QLatin1String("ollama::a"); });
    // The description names the host without the port of the configured endpoint.
    EXPECT_EQ(ollama->description, QStringLiteral("Lokal · 127.0.0.1"));
    EXPECT_EQ(ollama->name, QStringLiteral("Ollama · a"));
    EXPECT_TRUE(ollama->reasoningLevels.isEmpty());
}

// The subscription list has its own shape: "models" with a slug and a visibility, where the API
// lists have "data" with an id. Its entries keep the bare slug as their id, without a provider
// prefix.
TEST_F(Catalogue, SubscriptionModelsComeFirstWithTheAccountsToken) {
    signIn();
    fake.useForLocalProviders();
    // The stored default is a bare slug as well, and it marks the entry with the same id.
    settings().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("gpt-5-codex"));
    fake.on("GET", "/v1/models", [](const FakeHttpServer::Request&) {
        // Five entries come in and two remain. One is hidden, one has an empty slug and one is a
        // plain string instead of an object; none of these makes the list fail.
        return FakeHttpServer::Response::json(
            R"({"models":[{"slug":"gpt-5-codex","display_name":"GPT-5 Codex","visibility":"list"},)"
            R"({"slug":"hidden","visibility":"hide"},{"slug":"","visibility":"list"},{"slug":"gpt-6","visibility":"list"},"x"]})");
    });
    auto catalogue = run(service->refreshModelCatalogue());
    ASSERT_TRUE(catalogue.ok());
    ASSERT_GE(catalogue->size(), 2);
    EXPECT_EQ(catalogue->at(0).id, QStringLiteral("gpt-5-codex"));
    EXPECT_EQ(catalogue->at(0).name, QStringLiteral("ChatGPT-Abo · GPT-5 Codex"));
    EXPECT_EQ(catalogue->at(0).description, QStringLiteral("ChatGPT-Abo (Codex-Anmeldung)"));
    EXPECT_TRUE(catalogue->at(0).isDefault);
    EXPECT_EQ(catalogue->at(1).id, QStringLiteral("gpt-6"));
    // This entry has no display_name, so the slug takes its place in the name.
    EXPECT_EQ(catalogue->at(1).name, QStringLiteral("ChatGPT-Abo · gpt-6"));
    EXPECT_EQ(catalogue->at(1).reasoningLevels.size(), 5);
    EXPECT_FALSE(catalogue->at(1).isDefault);
    EXPECT_EQ(fake.requestsTo("/v1/models").first().header("authorization"), QByteArray("Bearer sub-token"));
    // The local models follow directly after the two subscription models.
    EXPECT_EQ(catalogue->at(2).id, QStringLiteral("ollama::a"));
}

TEST_F(Catalogue, DuplicatesKeepTheirFirstPositionAndTheStoredDefaultIsMarked) {
    storeKey(LlmProvider::gemini, QStringLiteral("g"));
    // The default is stored with its provider prefix and must equal the full id of the entry, not
    // the bare model name.
    settings().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("gemini::gemini-2.5-pro"));
    fake.on("GET", "/v1beta/models", [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(
            R"({"models":[{"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]},)"
            R"({"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"]},)"
            R"({"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]}]})");
    });
    auto catalogue = run(service->refreshModelCatalogue());
    ASSERT_TRUE(catalogue.ok());
    // Gemini's names arrive as "models/..." and lose that prefix. The repeated pro entry is merged
    // into one, and sorting puts flash ahead of it.
    EXPECT_EQ(ids(*catalogue), (QStringList{QStringLiteral("gemini::gemini-2.5-flash"), QStringLiteral("gemini::gemini-2.5-pro")}));
    EXPECT_FALSE(catalogue->at(0).isDefault);
    EXPECT_TRUE(catalogue->at(1).isDefault);
    // An empty Gemini list stays empty (no fallback), so nothing is left here.
    fake.on("GET", "/v1beta/models", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::json(R"({"models":[]})"); });
    // With Gemini as the one configured provider, an empty list leaves the catalogue empty, and
    // that is the same failure as having nothing set up.
    EXPECT_FALSE(run(service->refreshModelCatalogue()).ok());
}

// Encodes an entry and decodes it again without loss. The o3 model is used because it has
// reasoning levels, so the nested list is covered too.
TEST_F(Catalogue, CatalogueEntriesRoundTripAsTheRuntimeCachesThem) {
    const CodexModelPayload entry = LlmService::providerModelPayload(QStringLiteral("o3"), LlmProvider::openai);
    const QByteArray json = *coding::encodeBytes(entry);
    // The empty description of a level is written out and not left off, and the first level is
    // "low".
    EXPECT_TRUE(json.contains(R"("reasoningLevels":[{"description":"","id":"low"})")) << json.constData();
    auto back = coding::decodeBytes<CodexModelPayload>(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, entry);
    // An id and a name are not enough: an entry that lacks its other fields is refused and not
    // filled with defaults.
    EXPECT_FALSE(coding::decodeBytes<CodexModelPayload>(R"({"id":"x","name":"n"})").ok());
}

// A chosen model is named as its picker entry is: the listed name first, then a provider's model
// by the provider's name; what names no provider stays as it is.
TEST(ModelChoiceName, TheListsNameElseTheProvidersNameAndTheModel) {
    // The listed name differs from the id in more than its prefix, so the expected result can only
    // come from the list.
    CodexModelPayload listed;
    listed.id = QStringLiteral("gpt-5.6-terra");
    listed.name = QStringLiteral("ChatGPT-Abo · GPT-5.6 Terra");
    const QList<CodexModelPayload> models{listed, LlmService::providerModelPayload(QStringLiteral("llama3"), LlmProvider::ollama)};
    // The rows run from the most specific rule to none. "ollama::llama3" is in the list, while the
    // LM Studio and Claude models are not and get their names from the provider prefix. A text
    // without a known prefix, the empty one included, comes back unchanged.
    const std::pair<const char*, const char*> rows[] = {
        {"gpt-5.6-terra", "ChatGPT-Abo · GPT-5.6 Terra"},
        {"ollama::llama3", "Ollama · llama3"},
        {"lmstudio::walk-modell", "LM Studio · walk-modell"},
        {"anthropic::claude-sonnet-4-20250514", "Claude · claude-sonnet-4-20250514"},
        {"gpt-4o", "gpt-4o"},                    // a subscription model the list does not hold
        {"niemand::modell", "niemand::modell"},  // no provider of that name
        {"Standard", "Standard"},
        {"", ""},
    };
    for (const auto& [selection, name] : rows) {
        // The names contain a middle dot outside ASCII, so the texts are decoded as UTF-8.
        EXPECT_EQ(LlmService::modelChoiceName(QString::fromUtf8(selection), models), QString::fromUtf8(name)) << selection;
    }
    EXPECT_EQ(models[1].name, QStringLiteral("Ollama · llama3")) << "the picker's entry has the same name";
}

// Checks a selection against the current catalogue and stores it if it holds. The calls build on
// each other, since each accepted one replaces the settings that the next one starts from.
TEST_F(Catalogue, ValidatingANewDefault) {
    storeKey(LlmProvider::openai, QStringLiteral("sk"));
    fake.on("GET", "/v1/models", [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(R"({"data":[{"id":"o3"},{"id":"gpt-4.1"}]})");
    });
    // The spaces and the line break around the id are trimmed. The effort "xhigh" is not among the
    // levels of o3, so the model's default "low" is used and the selection is still accepted.
    auto chosen = run(service->validateSelection(QStringLiteral("  openai::o3\n"), QStringLiteral("xhigh")));
    ASSERT_TRUE(chosen.ok()) << chosen.errorMessage().toStdString();
    EXPECT_EQ(*chosen, (llm::LlmSelectionPayload{QStringLiteral("openai::o3"), QStringLiteral("low")}));
    EXPECT_EQ(settings().string(QStringLiteral("macBackend.codexModel")), QStringLiteral("openai::o3"));
    EXPECT_EQ(settings().string(QStringLiteral("macBackend.codexReasoningEffort")), QStringLiteral("low"));

    // "high" is one of the levels o3 offers and is kept as asked.
    chosen = run(service->validateSelection(QStringLiteral("openai::o3"), QStringLiteral("high")));
    EXPECT_EQ(chosen->reasoningEffort, QStringLiteral("high"));

    chosen = run(service->validateSelection(QStringLiteral("openai::gpt-4.1"), QStringLiteral("high")));
    ASSERT_TRUE(chosen.ok());
    EXPECT_FALSE(chosen->reasoningEffort.has_value());
    // gpt-4.1 has no reasoning levels, so the effort asked for is dropped. The stored key is
    // removed as well; otherwise the "high" chosen for o3 would remain beside a model that cannot
    // use it.
    EXPECT_FALSE(settings().contains(QStringLiteral("macBackend.codexReasoningEffort")));

    auto gone = run(service->validateSelection(QStringLiteral("openai::o1-preview"), std::nullopt));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.errorMessage(), QStringLiteral("Das ausgewählte Sprachmodell ist nicht mehr verfügbar."));
    // The refused choice leaves the last accepted default in place.
    EXPECT_EQ(settings().string(QStringLiteral("macBackend.codexModel")), QStringLiteral("openai::gpt-4.1"));
}
