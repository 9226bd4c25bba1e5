// Model selection, reasoning levels, output language and the provider catalogue (addresses, keys,
// display names).

#include "llm/fake_provider.h"
#include "llm/llm_fixture.h"
#include "platform/coding.h"

#include <QFile>

using llm::LlmProvider;
using llm::LlmSelectionPayload;
using llm::LlmService;

using llm_testing::LlmTest;
using std::nullopt;

namespace {
std::optional<QString> s(const char* text) { return QString::fromUtf8(text); }
}  // namespace

class Selection : public LlmTest {};

TEST_F(Selection, ResolvesOverridesStoredDefaultsAndDropsEffortsModelsCannotTake) {
    EXPECT_EQ(LlmService::resolveSelection(nullopt, nullopt), (LlmService::Selection{}));

    struct Case {
        std::optional<QString> model, effort, expectedModel, expectedEffort;
    };
    settings().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("  openai::o3\n"));
    settings().setString(QStringLiteral("macBackend.codexReasoningEffort"), QStringLiteral("low"));
    const Case cases[] = {
        {s("   "), s("high"), s("openai::o3"), s("high")},                   // blank model falls back, effort stays
        {nullopt, nullopt, s("openai::o3"), s("low")},                        // both stored
        {s("anthropic::claude-3-5-haiku-latest"), s("high"), s("anthropic::claude-3-5-haiku-latest"), nullopt},
        {s("openai::gpt-4.1"), s("high"), s("openai::gpt-4.1"), nullopt},     // no reasoning for gpt-4.1
        {s("openai::o4-mini"), s("high"), s("openai::o4-mini"), s("high")},
        {s("gpt-5-codex"), s("medium"), s("gpt-5-codex"), s("medium")},       // bare id: subscription
        {s("foo::gpt-5"), s("low"), s("foo::gpt-5"), nullopt},               // unknown prefix: "codex" + whole id
        {s("mistral::mistral-large-latest"), s("high"), s("mistral::mistral-large-latest"), nullopt},
        {s(" ollama::llama3 "), nullopt, s("ollama::llama3"), nullopt},
    };
    for (const Case& c : cases) {
        const auto r = LlmService::resolveSelection(c.model, c.effort);
        EXPECT_EQ(r.model, c.expectedModel) << c.model.value_or("-").toStdString();
        EXPECT_EQ(r.reasoningEffort, c.expectedEffort) << c.model.value_or("-").toStdString();
    }
}

TEST_F(Selection, SplitsAtTheFirstSeparatorOnlyForKnownProviders) {
    auto split = LlmService::splitSelection(QStringLiteral("ollama::"));
    EXPECT_EQ(split.provider, LlmProvider::ollama);
    EXPECT_EQ(split.modelID, QString());
    split = LlmService::splitSelection(QStringLiteral("a::b::c"));
    EXPECT_EQ(split.provider, LlmProvider::codex);
    EXPECT_EQ(split.modelID, QStringLiteral("a::b::c"));
    split = LlmService::splitSelection(QStringLiteral("openai::ft:gpt-4.1::x"));
    EXPECT_EQ(split.provider, LlmProvider::openai);
    EXPECT_EQ(split.modelID, QStringLiteral("ft:gpt-4.1::x"));
    split = LlmService::splitSelection(QStringLiteral("OpenAI::o3"));  // raw values are case-sensitive
    EXPECT_EQ(split.provider, LlmProvider::codex);
}

TEST_F(Selection, ReasoningLevelsAndLabels) {
    auto ids = [](const QString& model) {
        QStringList out;
        for (const auto& l : LlmService::reasoningLevels(model)) {
            out << l.id;
            EXPECT_TRUE(l.description.isEmpty());
        }
        return out.join(QLatin1Char(','));
    };
    EXPECT_EQ(ids(QStringLiteral("GPT-6-Luna-mini")), QStringLiteral("none,low,medium,high,xhigh,max"));
    EXPECT_EQ(ids(QStringLiteral("gpt-6")), QStringLiteral("low,medium,high,xhigh,max"));
    EXPECT_EQ(ids(QStringLiteral("o3")), QStringLiteral("low,medium,high"));
    EXPECT_EQ(ids(QStringLiteral("my-codex-model")), QStringLiteral("low,medium,high"));
    EXPECT_EQ(ids(QStringLiteral("claude-sonnet-4-20250514")), QString());

    EXPECT_EQ(LlmService::reasoningLevelLabel(QStringLiteral("XHIGH")), QStringLiteral("Extra hoch"));
    EXPECT_EQ(LlmService::reasoningLevelLabel(QStringLiteral("none")), QStringLiteral("Aus"));
    EXPECT_EQ(LlmService::reasoningLevelLabel(QStringLiteral("max")), QStringLiteral("Maximal"));
    EXPECT_EQ(LlmService::reasoningLevelLabel(QStringLiteral("turbo mode")), QStringLiteral("Turbo Mode"));
}

TEST_F(Selection, OutputLanguage) {
    EXPECT_EQ(LlmService::resolveOutputLanguage(s("EN")), QStringLiteral("en"));
    EXPECT_EQ(LlmService::resolveOutputLanguage(s("de")), QStringLiteral("de"));
    EXPECT_EQ(LlmService::resolveOutputLanguage(s("fr")), QStringLiteral("de"));
    EXPECT_EQ(LlmService::resolveOutputLanguage(nullopt), QStringLiteral("de"));
    LlmService::setPreferredLocalizations({QStringLiteral("de-CH")});
    EXPECT_EQ(LlmService::outputLanguage(), QStringLiteral("de"));
    LlmService::setPreferredLocalizations({QStringLiteral("en-GB"), QStringLiteral("de")});
    EXPECT_EQ(LlmService::outputLanguage(), QStringLiteral("en"));
    EXPECT_EQ(LlmService::resolveOutputLanguage(s("fr")), QStringLiteral("en"));
}

TEST_F(Selection, SelectionPayloadLeavesOutAnAbsentEffort) {
    EXPECT_EQ(coding::serialize(*coding::encode(LlmSelectionPayload{QStringLiteral("openai::o3"), nullopt})),
              QByteArray(R"({"model":"openai::o3"})"));
    auto decoded = coding::decode<LlmSelectionPayload>(testing_support::json(R"({"model":"m","reasoningEffort":"low"})"));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->reasoningEffort, s("low"));
    EXPECT_FALSE(coding::decode<LlmSelectionPayload>(testing_support::json(R"({"reasoningEffort":"low"})")).ok());
}

class Providers : public LlmTest {};

TEST_F(Providers, RawValuesDisplayNamesAndKinds) {
    QStringList raws;
    for (LlmProvider p : LlmProvider::allCases()) raws << p.rawValue();
    EXPECT_EQ(raws.join(QLatin1Char(',')), QStringLiteral("codex,openai,anthropic,gemini,mistral,deepseek,ollama,lmstudio,mlx"));
    EXPECT_EQ(LlmProvider::fromRawValue(QStringLiteral("openai")), LlmProvider(LlmProvider::openai));
    for (const char* bad : {"OpenAI", " openai", ""}) EXPECT_FALSE(LlmProvider::fromRawValue(QString::fromLatin1(bad)).has_value());
    EXPECT_EQ(LlmProvider(LlmProvider::anthropic).displayName(), QStringLiteral("Claude"));
    EXPECT_EQ(LlmProvider(LlmProvider::codex).displayName(), QStringLiteral("ChatGPT-Abo (Codex)"));
    EXPECT_TRUE(LlmProvider(LlmProvider::deepseek).usesAPIKey());
    EXPECT_FALSE(LlmProvider(LlmProvider::codex).usesAPIKey());
    EXPECT_FALSE(LlmProvider(LlmProvider::codex).isLocal());
    EXPECT_TRUE(LlmProvider(LlmProvider::mlx).isLocal());
    EXPECT_EQ(LlmProvider(LlmProvider::ollama).qualifiedModelID(QStringLiteral("my-model")), QStringLiteral("ollama::my-model"));
    EXPECT_EQ(LlmProvider(LlmProvider::codex).qualifiedModelID(QString()), QStringLiteral("codex::"));
}

TEST_F(Providers, EndpointsResolveFromSettingsOrLoopbackDefaults) {
    struct Case {
        LlmProvider provider;
        const char* setting;  // nullptr: none stored
        const char* expected;  // nullptr: no endpoint
    };
    const Case cases[] = {
        {LlmProvider::ollama, nullptr, "http://127.0.0.1:11434"},
        {LlmProvider::lmstudio, nullptr, "http://127.0.0.1:1234/v1"},
        {LlmProvider::mlx, nullptr, "http://127.0.0.1:8080/v1"},
        {LlmProvider::ollama, "  http://LOCALHOST:11500 \n", "http://localhost:11500"},
        {LlmProvider::ollama, "http://192.168.1.20:11434", nullptr},
        {LlmProvider::ollama, "http://0.0.0.0:11434", nullptr},
        {LlmProvider::ollama, "http://[::1]:11434", "http://[::1]:11434"},
        {LlmProvider::ollama, "localhost:11434", nullptr},  // no scheme: no host
        {LlmProvider::lmstudio, "   ", "http://127.0.0.1:1234/v1"},
        {LlmProvider::openai, "   ", nullptr},
        {LlmProvider::openai, "http://10.1.2.3:8000/v1", "http://10.1.2.3:8000/v1"},
        {LlmProvider::gemini, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const QString key = LlmProvider::endpointSettingsKey(c.provider);
        if (c.setting) settings().setString(key, QString::fromLatin1(c.setting));
        else settings().remove(key);
        const auto endpoint = c.provider.endpoint();
        if (c.expected) {
            ASSERT_TRUE(endpoint.has_value()) << c.setting;
            EXPECT_EQ(endpoint->toString(), QString::fromLatin1(c.expected));
        } else {
            EXPECT_FALSE(endpoint.has_value()) << (c.setting ? c.setting : "(none)");
        }
        if (c.setting) {
            EXPECT_TRUE(settings().contains(key)) << "a refused address stays stored";
        }
    }
}

TEST_F(Providers, ApiKeysLiveOnlyInTheKeychain) {
    const LlmProvider openai = LlmProvider::openai;
    ASSERT_TRUE(openai.storeAPIKey(QStringLiteral("  sk-one \n")).ok());
    EXPECT_EQ(openai.apiKey(), QStringLiteral("sk-one"));
    ASSERT_TRUE(openai.storeAPIKey(QStringLiteral("sk-two")).ok());
    EXPECT_EQ(keychain->itemCount(), 1) << "a second key replaces the first";
    EXPECT_EQ(**keychain->get(QStringLiteral("org.quillbergcast.app.Mac.llm-provider"), QStringLiteral("openai")), QByteArray("sk-two"));
    ASSERT_TRUE(openai.storeAPIKey(QStringLiteral("\n")).ok());
    EXPECT_FALSE(openai.apiKey().has_value());
    EXPECT_EQ(keychain->itemCount(), 0);
}

TEST_F(Providers, WithoutKeychainStoringAKeyFailsAndNothingIsWritten) {
    keychain->setAvailable(false);
    auto stored = LlmProvider(LlmProvider::anthropic).storeAPIKey(QStringLiteral("sk-ant-secret"));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.errorMessage(),
              QStringLiteral("API-Schlüssel konnte nicht im Schlüsselbund gespeichert werden (kein Schlüsselbund-Dienst erreichbar)."));
    EXPECT_EQ(stored.error().code, QStringLiteral("commandFailed"));
    EXPECT_FALSE(LlmProvider(LlmProvider::anthropic).apiKey().has_value());
    keychain->setAvailable(true);
    EXPECT_EQ(keychain->itemCount(), 0);
    QFile file(platform::Settings::shared().fileName());
    if (file.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(file.readAll().contains("sk-ant-secret"));
    }
}

TEST_F(Providers, ChatDisplayNameOfStoredSelections) {
    EXPECT_EQ(LlmProvider::chatDisplayName(QStringLiteral("anthropic::some-model")), QStringLiteral("Anthropic Claude"));
    EXPECT_EQ(LlmProvider::chatDisplayName(QStringLiteral("gpt-5-codex")), QStringLiteral("ChatGPT-Abo (Codex)"));
    EXPECT_EQ(LlmProvider::chatDisplayName(QStringLiteral("x"), s("OpenAI")), QStringLiteral("OpenAI API"));
    EXPECT_EQ(LlmProvider::chatDisplayName(QStringLiteral("local ai::m")), QStringLiteral("Local Ai"));
    EXPECT_EQ(LlmProvider::chatDisplayName(QStringLiteral("x::m"), s("my server")), QStringLiteral("My Server"));
    EXPECT_EQ(LlmProvider::chatDisplayName(QStringLiteral("lmstudio::m"), s("")), QStringLiteral("LM Studio"));
}
