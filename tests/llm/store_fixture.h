#pragma once
// A language-model test on a real store file of its own, with the fake provider as the local LM
// Studio server and "lmstudio::m" as the default model.

#include "common/testing.h"
#include "llm/fake_provider.h"
#include "llm/llm_fixture.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QJsonArray>
#include <memory>

namespace llm_testing {

inline QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

class StoreLlmTest : public LlmTest {
protected:
    void SetUp() override {
        LlmTest::SetUp();
        platform::paths::overrideAppDataFolder(m_folder.file(QStringLiteral("data")));
        ASSERT_TRUE(platform::paths::ensureAppDataFolder().ok());
        auto container = store::openContainer();
        ASSERT_TRUE(container.ok()) << container.errorMessage().toStdString();
        store = std::make_unique<store::LibraryStore>(*container);
        fake.useForLocalProviders();
        service = std::make_unique<llm::LlmService>(fake.configuration(), nullptr);
        settings().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
    }
    void TearDown() override {
        store.reset();
        platform::paths::overrideAppDataFolder(QString());
    }
    // A recording in the context, not yet saved.
    store::RecordingEntity add(const QString& title, qint64 startedAt = 0, std::optional<QUuid> session = std::nullopt,
                        const QString& source = QStringLiteral("mac")) {
        const QUuid id = platform::uuid::make();
        store::RecordingEntity r(id, session, at(startedAt), std::nullopt, platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt,
                          source, title.isNull() ? std::nullopt : std::optional<QString>(title));
        EXPECT_TRUE(store->context().insert(r));
        return r;
    }
    void save() { ASSERT_TRUE(store->save().ok()); }
    void answer(const QString& text) {
        fake.on("POST", "/v1/chat/completions", [text](const FakeHttpServer::Request&) { return FakeProvider::chatCompletion(text); });
    }
    QString sentPrompt() const {
        return fake.lastBody().value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString();
    }
    // Makes every write of a recording row fail (a trigger over a connection of its own).
    static void refuseRecordingUpdates(bool refuse) {
        testing_support::execSql(store::defaultStorePath(),
                                 refuse ? "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END"
                                        : "DROP TRIGGER refuseUpdate");
    }

    FakeProvider fake;
    std::unique_ptr<llm::LlmService> service;
    std::unique_ptr<store::LibraryStore> store;
};

}  // namespace llm_testing
