// The language-model routes of the phone API, through api-harness (the real store and server in
// a child process) with the fake provider answering its language-model requests.

#include "common/testing.h"
#include "llm/fake_provider.h"
#include "llm/harness_client.h"
#include "platform/settings.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <gtest/gtest.h>

using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;

namespace {

using Reply = llm_testing::HarnessClient::Reply;
using llm_testing::nowhere;

// The expected error body. Tests compare it with the whole reply object, so an extra key would
// fail too. The text is read as UTF-8 because the messages contain umlauts.
QJsonObject error(const char* message) { return {{QStringLiteral("error"), QString::fromUtf8(message)}}; }

}  // namespace

// Each test first writes the settings it needs and then calls start(), because the server runs in
// a process of its own and learns of them only through the shared file. Requests go through
// send(), and the fake provider records what the server asks of a model.
class LanguageModelRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // The harness reads the same settings file (the test's XDG folders are inherited).
        auto& s = platform::Settings::shared();
        // Values left behind by an earlier test would otherwise count as a chosen model, reasoning
        // level or set of rules.
        for (const char* key : {"macBackend.codexModel", "macBackend.codexReasoningEffort", "macBackend.systemSummaryRules"}) {
            s.remove(QString::fromLatin1(key));
        }
        // All three local providers are pointed away from their usual addresses, so a model server
        // running on the machine cannot change the results.
        s.setString(QStringLiteral("macBackend.llm.endpoint.ollama"), nowhere());
        s.setString(QStringLiteral("macBackend.llm.endpoint.mlx"), nowhere());
        s.setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), nowhere());
        // Writes the values to the file, where the child process can read them.
        s.sync();
    }
    // Runs after a failed ASSERT as well, so no child process outlives its test.
    void TearDown() override { stop(); }

    void start() { ASSERT_TRUE(harness.start(data.path(), fake.baseUrl())); }
    void stop() { harness.stop(); }
    Reply send(const QByteArray& method, const QString& path, const QByteArray& body = QByteArray()) { return harness.send(method, path, body); }
    void useFakeForLMStudio() {
        // The fake answers below /v1, so that part belongs to the endpoint. Call this before
        // start(), as the tests here do.
        platform::Settings::shared().setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"),
                                               fake.baseUrl().toString() + QStringLiteral("/v1"));
        platform::Settings::shared().sync();
    }

    FakeProvider fake;
    testing_support::TempFolder data;
    // Members are destroyed in reverse order, so the harness goes before the data folder and the
    // provider it uses. The macro has to expand to a string literal, as QStringLiteral takes
    // nothing else.
    llm_testing::HarnessClient harness{QStringLiteral(QBC_API_HARNESS)};
};

TEST_F(LanguageModelRoutes, SignInStatusAndModelsWithoutAnyProvider) {
    start();
    Reply status = send("GET", QStringLiteral("/api/v1/codex-auth/status"));
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.object(), (QJsonObject{{QStringLiteral("authenticated"), false},
                                            {QStringLiteral("authorizationInProgress"), false},
                                            {QStringLiteral("message"), QStringLiteral("ChatGPT-Anmeldung erforderlich")}}));
    // Listing models fails with 503 when no provider can be reached. Storing a default needs the
    // same list and gives the same message, but as a 400.
    Reply models = send("GET", QStringLiteral("/api/v1/codex-models?refresh=1"));
    EXPECT_EQ(models.status, 503);
    EXPECT_EQ(models.object(), error("Richte mindestens einen Sprachmodell-Anbieter ein, um Modelle zu laden."));
    Reply put = send("PUT", QStringLiteral("/api/v1/settings/llm-default"), R"({"model":"lmstudio::model-a"})");
    EXPECT_EQ(put.status, 400);
    EXPECT_EQ(put.object(), error("Richte mindestens einen Sprachmodell-Anbieter ein, um Modelle zu laden."));
}

TEST_F(LanguageModelRoutes, DefaultModelIsValidatedAgainstTheCatalogue) {
    useFakeForLMStudio();
    // A stored model of only spaces counts as none, so the first request reports that no default
    // is configured.
    platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("   "));
    start();
    EXPECT_EQ(send("GET", QStringLiteral("/api/v1/settings/llm-default")).object(), error("llm_default_not_configured"));
    Reply models = send("GET", QStringLiteral("/api/v1/codex-models"));
    ASSERT_EQ(models.status, 200);
    ASSERT_EQ(models.json.toArray().size(), 2);
    // The id has the provider in front, which is the form the default has to be stored in. The
    // description shows the host of the endpoint.
    EXPECT_EQ(models.json.toArray().at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("lmstudio::model-a"));
    EXPECT_EQ(models.json.toArray().at(0).toObject().value(QStringLiteral("description")).toString(), QStringLiteral("Lokal · 127.0.0.1"));

    // A wrong type, null, an empty body and text that is not JSON all end in the same error,
    // different from the one for a well-formed but unknown model.
    for (const QByteArray& body : {QByteArray(R"({"model":5})"), QByteArray(R"({"model":null})"), QByteArray(), QByteArray("kaputt")}) {
        Reply r = send("PUT", QStringLiteral("/api/v1/settings/llm-default"), body);
        EXPECT_EQ(r.status, 400) << body.constData();
        EXPECT_EQ(r.object(), error("invalid_llm_default")) << body.constData();
    }
    Reply unknown = send("PUT", QStringLiteral("/api/v1/settings/llm-default"), R"({"model":"unknown-model"})");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.object(), error("Das ausgewählte Sprachmodell ist nicht mehr verfügbar."));
    // The spaces around the id are trimmed before it is looked up and stored: "  lmstudio::model-a
    // " becomes "lmstudio::model-a". The reply names only the model, not the reasoning level.
    Reply stored = send("PUT", QStringLiteral("/api/v1/settings/llm-default"), R"({"model":"  lmstudio::model-a ","reasoningEffort":"high"})");
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.object(), (QJsonObject{{QStringLiteral("model"), QStringLiteral("lmstudio::model-a")}}));
    EXPECT_EQ(send("GET", QStringLiteral("/api/v1/settings/llm-default")).object(),
              (QJsonObject{{QStringLiteral("model"), QStringLiteral("lmstudio::model-a")}}));

    // The generator answers 503 even when the fault lies in the request, here a missing title.
    Reply empty = send("POST", QStringLiteral("/api/v1/recording-kinds/generate-instructions"), "{}");
    EXPECT_EQ(empty.status, 503);
    EXPECT_EQ(empty.object(), error("Ungültiger Titel für den Aufnahmetyp."));
    // The body names no model, so this relies on the default stored a few lines above; the order
    // of the two matters.
    Reply generated = send("POST", QStringLiteral("/api/v1/recording-kinds/generate-instructions"), R"({"title":"Arztgespräch"})");
    EXPECT_EQ(generated.status, 200);
    EXPECT_EQ(generated.object(), (QJsonObject{{QStringLiteral("instructions"), fake.reply}}));
    EXPECT_TRUE(fake.lastBody().value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString()
                    .contains(QStringLiteral("„Arztgespräch“")));
}

TEST_F(LanguageModelRoutes, RecordingKindsAndSystemSummaryRules) {
    start();
    Reply kinds = send("GET", QStringLiteral("/api/v1/recording-kinds"));
    ASSERT_EQ(kinds.status, 200);
    bool general = false;
    // Looks for the id anywhere in the list, so the test does not depend on the order or number of
    // built-in kinds.
    for (const QJsonValue& k : kinds.json.toArray()) general = general || k.toObject().value(QStringLiteral("id")).toString() == QLatin1String("general");
    EXPECT_TRUE(general);

    EXPECT_EQ(send("POST", QStringLiteral("/api/v1/recording-kinds"), "{}").object(), error("Ungültiger Aufnahmetyp."));
    Reply created = send("POST", QStringLiteral("/api/v1/recording-kinds"), R"({"title":"Kundentermin","instructions":"Zusagen festhalten."})");
    ASSERT_EQ(created.status, 201);
    const QString id = created.object().value(QStringLiteral("id")).toString();
    // Titles are compared without regard to case, so "KUNDENTERMIN" clashes with "Kundentermin".
    EXPECT_EQ(send("POST", QStringLiteral("/api/v1/recording-kinds"), R"({"title":"KUNDENTERMIN"})").object(),
              error("Ein Aufnahmetyp mit diesem Titel existiert bereits."));
    // PATCH replaces the whole kind and does not merge: the instructions "Zusagen festhalten." are
    // gone because the body leaves them out.
    Reply patched = send("PATCH", QStringLiteral("/api/v1/recording-kinds/") + id, R"({"title":"Kundentermin"})");
    EXPECT_EQ(patched.status, 200);
    EXPECT_EQ(patched.object().value(QStringLiteral("instructions")).toString(), QString()) << "an omitted text empties the instructions";
    EXPECT_EQ(send("DELETE", QStringLiteral("/api/v1/recording-kinds/general")).object(), error("Dieser Aufnahmetyp kann nicht gelöscht werden."));
    // Deleting only turns the kind inactive and returns it. A second delete finds it already
    // inactive and gives 409.
    Reply deleted = send("DELETE", QStringLiteral("/api/v1/recording-kinds/") + id);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.object().value(QStringLiteral("isActive")), QJsonValue(false));
    EXPECT_EQ(send("DELETE", QStringLiteral("/api/v1/recording-kinds/") + id).status, 409);
    // The kind exists, but a single one cannot be fetched by its id, only changed or deleted.
    EXPECT_EQ(send("GET", QStringLiteral("/api/v1/recording-kinds/general")).status, 404);

    Reply rules = send("GET", QStringLiteral("/api/v1/settings/system-summary-rules"));
    ASSERT_EQ(rules.status, 200);
    const QString defaults = rules.object().value(QStringLiteral("defaultInstructions")).toString();
    EXPECT_FALSE(defaults.isEmpty());
    // One character over the limit. The text of exactly 100000 below is accepted, so the two
    // together fix the boundary.
    const QByteArray tooLong = "{\"instructions\":\"" + QByteArray(100001, 'x') + "\"}";
    EXPECT_EQ(send("PUT", QStringLiteral("/api/v1/settings/system-summary-rules"), tooLong).object(), error("invalid_system_summary_rules"));
    // Null is refused and does not mean a reset; a blank text or the default text does that.
    EXPECT_EQ(send("PUT", QStringLiteral("/api/v1/settings/system-summary-rules"), R"({"instructions":null})").status, 400);
    const QByteArray longest = "{\"instructions\":\"" + QByteArray(100000, 'x') + "\"}";
    EXPECT_EQ(send("PUT", QStringLiteral("/api/v1/settings/system-summary-rules"), longest).object().value(QStringLiteral("isCustomized")),
              QJsonValue(true));
    // Sending the default text back counts as no customisation. The body is built by QJsonDocument
    // because the rules may hold characters that need escaping in JSON.
    Reply reset = send("PUT", QStringLiteral("/api/v1/settings/system-summary-rules"),
                       QJsonDocument(QJsonObject{{QStringLiteral("instructions"), defaults}}).toJson());
    EXPECT_EQ(reset.status, 200);
    EXPECT_EQ(reset.object().value(QStringLiteral("isCustomized")), QJsonValue(false));
}

TEST_F(LanguageModelRoutes, RecordingKindTitlesOfDeletedKindsAndTheGeneratorsDefaultModel) {
    start();
    // Title limits and clashes with the built-in "Meeting", which keeps its title once deleted.
    const QByteArray tooLong = "{\"title\":\"" + QByteArray(101, 'x') + "\"}";
    EXPECT_EQ(send("POST", QStringLiteral("/api/v1/recording-kinds"), tooLong).object(), error("Ungültiger Aufnahmetyp."));
    EXPECT_EQ(send("POST", QStringLiteral("/api/v1/recording-kinds"), R"({"title":"mEETING"})").object(),
              error("Ein Aufnahmetyp mit diesem Titel existiert bereits."));
    // Unlike "general", this built-in kind can be deleted.
    Reply deleted = send("DELETE", QStringLiteral("/api/v1/recording-kinds/meeting"));
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.object().value(QStringLiteral("isActive")), QJsonValue(false));
    EXPECT_EQ(send("POST", QStringLiteral("/api/v1/recording-kinds"), R"({"title":"mEETING"})").object(),
              error("Ein Aufnahmetyp mit diesem Titel existiert bereits."));
    Reply reused = send("POST", QStringLiteral("/api/v1/recording-kinds"), R"({"title":"Besprechung"})");
    EXPECT_EQ(reused.status, 201);
    // "Besprechung" is already taken by the kind just created, yet the reply is "not found": a
    // deleted kind is turned away before its new title is compared.
    EXPECT_EQ(send("PATCH", QStringLiteral("/api/v1/recording-kinds/meeting"), R"({"title":"Besprechung"})").object(),
              error("Aufnahmetyp nicht gefunden."));
    EXPECT_EQ(send("PATCH", QStringLiteral("/api/v1/recording-kinds/unbekannt"), R"({"title":"Besprechung"})").object(),
              error("Aufnahmetyp nicht gefunden."));
    const QString id = reused.object().value(QStringLiteral("id")).toString();
    // The title of a deleted kind is blocked for renaming as well as for creating.
    EXPECT_EQ(send("PATCH", QStringLiteral("/api/v1/recording-kinds/") + id, R"({"title":"Meeting"})").object(),
              error("Ein Aufnahmetyp mit diesem Titel existiert bereits."));
    // The kind itself is left out of the title comparison, so changing only the case of its own
    // title works.
    Reply same = send("PATCH", QStringLiteral("/api/v1/recording-kinds/") + id, R"({"title":"BESPRECHUNG","instructions":"Kurz."})");
    EXPECT_EQ(same.status, 200) << "a kind keeps its own title";
    EXPECT_EQ(same.object().value(QStringLiteral("title")).toString(), QStringLiteral("BESPRECHUNG"));
    EXPECT_EQ(send("DELETE", QStringLiteral("/api/v1/recording-kinds/unbekannt")).object(), error("Dieser Aufnahmetyp kann nicht gelöscht werden."));
    EXPECT_EQ(send("PATCH", QStringLiteral("/api/v1/recording-kinds/") + id + QStringLiteral("/x"), R"({"title":"Neu"})").status, 404)
        << "five components are not a kind";

    bool listed = false;
    for (const QJsonValue& k : send("GET", QStringLiteral("/api/v1/recording-kinds")).json.toArray()) {
        const QJsonObject o = k.toObject();
        // Assigned only when the id matches, so the flag stays false both when the kind is missing
        // and when it is still active.
        if (o.value(QStringLiteral("id")).toString() == QLatin1String("meeting")) listed = o.value(QStringLiteral("isActive")) == QJsonValue(false);
    }
    EXPECT_TRUE(listed) << "a deleted kind is still listed, inactive";

    // Blank rules remove the customisation.
    EXPECT_EQ(send("PUT", QStringLiteral("/api/v1/settings/system-summary-rules"), R"({"instructions":"Eigene Regeln"})")
                  .object().value(QStringLiteral("isCustomized")),
              QJsonValue(true));
    Reply blank = send("PUT", QStringLiteral("/api/v1/settings/system-summary-rules"), R"({"instructions":" \n\t "})");
    EXPECT_EQ(blank.object().value(QStringLiteral("isCustomized")), QJsonValue(false));
    EXPECT_EQ(blank.object().value(QStringLiteral("instructions")), blank.object().value(QStringLiteral("defaultInstructions")));

    // Without a model in the body the generator takes the stored default, and without one it stops.
    EXPECT_EQ(send("POST", QStringLiteral("/api/v1/recording-kinds/generate-instructions"), R"({"title":"Arztgespräch"})").object(),
              error("Bitte zuerst ein Sprachmodell auswählen."));
    EXPECT_TRUE(fake.requests().isEmpty());
}
