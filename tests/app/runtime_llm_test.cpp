// The runtime's list of selectable models: refresh with its cache (and no stored choice of its
// own), sign-out and a sign-in that cannot start.

#include "app/runtime.h"
#include "backup/protection/backup_schedule.h"
#include "backup/protection/backups.h"
#include "backup/protection/locations.h"
#include "llm/codex_models.h"
#include "llm/fake_provider.h"
#include "llm/harness_client.h"
#include "llm/llm_fixture.h"
#include "platform/dates.h"
#include "store/entities.h"

#include <QFile>

using llm::CodexModelPayload;
using llm::CodexOAuth;

using llm_testing::FakeProvider;
using llm_testing::LlmTest;
using testing_support::FakeHttpServer;
using testing_support::run;

namespace {

// The entry's name equals its id, and each level becomes a pair with an empty second text. The
// default effort is the first level given: model("a", true, {"low"}) gets "low", while model("b",
// false) has no levels and falls back to "medium".
llm::CodexModelPayload model(const char* id, bool isDefault, QStringList levels = {}) {
    llm::CodexModelPayload m;
    m.id = QString::fromLatin1(id);
    m.name = m.id;
    m.isDefault = isDefault;
    for (const QString& l : levels) m.reasoningLevels.append({l, QString()});
    m.defaultReasoningEffort = levels.isEmpty() ? QStringLiteral("medium") : levels.first();
    return m;
}

using llm_testing::nowhere;

}  // namespace

class StoredDefault : public LlmTest {
protected:
    std::optional<QString> modelSetting() { return settings().string(QStringLiteral("macBackend.codexModel")); }
    std::optional<QString> effortSetting() { return settings().string(QStringLiteral("macBackend.codexReasoningEffort")); }
    void store(const char* model, const char* effort) {
        if (model) settings().setString(QStringLiteral("macBackend.codexModel"), QString::fromLatin1(model));
        else settings().remove(QStringLiteral("macBackend.codexModel"));
        if (effort) settings().setString(QStringLiteral("macBackend.codexReasoningEffort"), QString::fromLatin1(effort));
        else settings().remove(QStringLiteral("macBackend.codexReasoningEffort"));
    }
};

TEST_F(StoredDefault, CacheRoundTripAndUnreadableCache) {
    // One entry with a level and one without, so the round trip covers both kinds. The lists are
    // compared as a whole, so the order has to survive as well.
    const QList<llm::CodexModelPayload> list{model("a", true, {"low"}), model("b", false)};
    llm::storeCachedCodexModels(list);
    EXPECT_EQ(llm::cachedCodexModels(), list);
    // Well-formed JSON whose id is a number instead of a text. It has to read as an empty cache,
    // not as a list with a half-filled entry.
    settings().setData(QString::fromLatin1(llm::kCachedCodexModelsKey), "[{\"id\":1}]");
    EXPECT_TRUE(llm::cachedCodexModels().isEmpty());
}

class RuntimeLanguageModels : public LlmTest {
protected:
    // Prepares what the runtime picks up when it is made, but does not make it: each test first
    // stores its cache, settings or credentials and then calls make().
    void SetUp() override {
        LlmTest::SetUp();
        previousData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.file(QStringLiteral("xdg-data"))));
        qputenv("QBC_API_PORT", QByteArray::number(testing_support::reservedLoopbackPort()));
        // No local provider answers by default. A test that wants models overwrites one of these
        // keys with the fake provider's address.
        for (const char* p : {"ollama", "mlx", "lmstudio"}) settings().setString(QStringLiteral("macBackend.llm.endpoint.") + QLatin1String(p), nowhere());
        llm::LlmService::setSharedConfiguration(fake.configuration());
        // The sign-in configuration is shared by the whole process, so it has to point nowhere
        // before a runtime or a test uses CodexOAuth::shared().
        llm::CodexOAuth::Configuration signIn;
        signIn.issuer = QUrl(nowhere());
        llm::CodexOAuth::setSharedConfiguration(signIn);
    }
    // The runtime goes first, while the folder and port it was made with are still in the
    // environment. Making it also scheduled the incremental backups, which have to be stopped
    // before the next test.
    void TearDown() override {
        runtime.reset();
        backup::stopIncrementalBackups();
        qunsetenv("QBC_API_PORT");
        qputenv("XDG_DATA_HOME", previousData);
    }
    // The store path depends on XDG_DATA_HOME, so this works on the test's own folder only after
    // SetUp.
    void make() {
        auto container = store::openContainer(backup::storePath());
        ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
        runtime = app::Runtime::make(*container);
    }
    // Keeps the order in which the runtime publishes the models, so comparisons with a list check
    // the order too.
    QStringList ids() const {
        QStringList out;
        for (const auto& m : runtime->codexModels()) out << m.id;
        return out;
    }
    FakeProvider fake;
    QByteArray previousData;
    // Null until make() and again after TearDown.
    std::unique_ptr<app::Runtime> runtime;
};

// A refresh lists and caches; the stored choice stays what the person chose, also when the new
// list no longer offers it (or nothing was ever chosen).
TEST_F(RuntimeLanguageModels, RefreshPublishesCachesKeepsTheChoiceAndKeepsTheListOnFailure) {
    // Has to be cached before make(): the list is expected right after it, before any refresh has
    // run.
    llm::storeCachedCodexModels({model("cached::one", false)});
    // A choice that is in neither the cached list nor the one the fake provider will offer.
    settings().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::gone"));
    settings().setString(QStringLiteral("macBackend.codexReasoningEffort"), QStringLiteral("xhigh"));
    make();
    EXPECT_EQ(ids(), QStringList{"cached::one"}) << "the cache stands in until the first refresh";

    // From here one provider answers. Its models come back with the provider's name in front, as
    // in "lmstudio::model-a".
    settings().setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), fake.baseUrl().toString() + QStringLiteral("/v1"));
    run(runtime->refreshCodexModels());
    EXPECT_EQ(ids(), (QStringList{"lmstudio::model-a", "lmstudio::model-b"}));
    EXPECT_FALSE(runtime->codexModelsError().has_value());
    // The new list replaces the cached one: two entries, not three with "cached::one".
    EXPECT_EQ(llm::cachedCodexModels().size(), 2);
    EXPECT_EQ(settings().string(QStringLiteral("macBackend.codexModel")), QStringLiteral("lmstudio::gone"));
    EXPECT_EQ(settings().string(QStringLiteral("macBackend.codexReasoningEffort")), QStringLiteral("xhigh"));
    // The second case starts with no choice at all. The refresh finds two models again but must
    // not store either of them as chosen.
    settings().remove(QStringLiteral("macBackend.codexModel"));
    settings().remove(QStringLiteral("macBackend.codexReasoningEffort"));
    run(runtime->refreshCodexModels());
    EXPECT_FALSE(settings().string(QStringLiteral("macBackend.codexModel")).has_value()) << "nothing chosen, nothing stored";
    EXPECT_FALSE(settings().string(QStringLiteral("macBackend.codexReasoningEffort")).has_value());

    // With this endpoint gone too, no provider is left, so the refresh ends in an error while the
    // list of the last success stays.
    settings().setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), nowhere());
    run(runtime->refreshCodexModels());
    EXPECT_EQ(runtime->codexModelsError(), QStringLiteral("Richte mindestens einen Sprachmodell-Anbieter ein, um Modelle zu laden."));
    EXPECT_EQ(ids().size(), 2) << "a failed refresh keeps the list";

    // Unlike a failed refresh, the sign-out empties the published list; the cache in the settings
    // is left alone.
    run(runtime->signOutOfCodex());
    EXPECT_TRUE(runtime->codexModels().isEmpty());
    EXPECT_EQ(runtime->codexModelsError(), QStringLiteral("Richte einen Anbieterzugang ein, um Modelle zu laden."));
    EXPECT_EQ(llm::cachedCodexModels().size(), 2) << "the next start shows the cached list again";
    // Being signed out is still a status, not a missing one: authenticated is false while
    // installed stays true.
    ASSERT_TRUE(runtime->codexStatus().has_value());
    EXPECT_FALSE(runtime->codexStatus()->authenticated);
    EXPECT_TRUE(runtime->codexStatus()->installed);
}

TEST_F(RuntimeLanguageModels, ASignInThatCannotStartShowsWhy) {
    make();
    // The issuer points nowhere, so the first connection already fails. The attempt must not stay
    // marked as in progress, and the reason goes into the status message.
    run(runtime->startCodexSignIn());
    ASSERT_TRUE(runtime->codexStatus().has_value());
    EXPECT_FALSE(runtime->codexStatus()->authenticated);
    EXPECT_FALSE(runtime->codexStatus()->authorizationInProgress);
    EXPECT_TRUE(runtime->codexStatus()->message.startsWith(QStringLiteral("Die Verbindung zu 127.0.0.1 ist fehlgeschlagen")))
        << runtime->codexStatus()->message.toStdString();
}

// A sign-in that ends without the runtime asking (the provider refuses the renewal, another part
// signs out) shows as ended at once, not at the next refresh.
TEST_F(RuntimeLanguageModels, ASignInThatEndsElsewhereShowsAsEndedAtOnce) {
    llm::CodexOAuthCredentials signedIn;
    signedIn.clientID = QStringLiteral("known-client");
    signedIn.subject = QStringLiteral("user-123");
    signedIn.email = QStringLiteral("anna@example.com");
    signedIn.accessToken = QStringLiteral("stored-access");
    signedIn.refreshToken = QStringLiteral("stored-refresh");
    // An hour ahead, so the stored sign-in counts as valid at the check below.
    signedIn.expiresAt = platform::dates::addSeconds(QDateTime::currentDateTimeUtc(), 3600);
    ASSERT_TRUE(llm::CodexOAuth::shared().saveCredentials(signedIn).ok());
    make();
    // Updates the status before it returns; the next line reads it without running the event loop.
    runtime->refreshCodexStatus();
    ASSERT_TRUE(runtime->codexStatus().has_value());
    ASSERT_TRUE(runtime->codexStatus()->authenticated);
    // The sign-out forgets the credentials before it first waits (for the provider's revocation):
    // the status is the new one already then, before any other turn of the event loop.
    QCoro::Task<void> signingOut = llm::CodexOAuth::shared().signOut();
    // A QCoro task starts running when it is called and returns at its first wait, so this reads
    // the status while the sign-out is still under way.
    ASSERT_TRUE(runtime->codexStatus().has_value());
    EXPECT_FALSE(runtime->codexStatus()->authenticated);
    // Lets the sign-out finish while the fixture still stands.
    run(std::move(signingOut));
}
