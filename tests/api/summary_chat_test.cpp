// The summary, chat and summary-context routes and the speaker edits of one recording, through
// api-harness (the real store and server in a child process) over HTTP on 127.0.0.1, with the
// fake provider answering the language-model requests. Saves are made to fail by SQLite triggers
// on the store file while the program runs.

#include "common/testing.h"
#include "library/markers.h"
#include "llm/fake_provider.h"
#include "llm/harness_client.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using store::LibraryStore;

using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;

// Gives gtest a readable form of a QString in failure messages. It stands outside the unnamed
// namespace because gtest finds PrintTo through the namespace of the argument's type, which for
// QString is the global one.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using Reply = llm_testing::HarnessClient::Reply;
using llm_testing::nowhere;

// Serves both for request bodies and for the JSON text that the fake provider returns as a model's
// answer.
QByteArray compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The regeneration test looks for this short summary in the recording's detail, so the two texts
// have to change together.
QString summaryAnswer() {
    return QString::fromUtf8(compact({{QStringLiteral("title"), QStringLiteral("Neu")},
                                      {QStringLiteral("shortSummary"), QStringLiteral("Kurzfassung")},
                                      {QStringLiteral("detailedSummary"), QStringLiteral("- Punkt")}}));
}

}  // namespace

// A test fills the store with seed(), starts the program and then talks to it through send(). The
// fake provider is shared by the whole test: answer() or a new handler changes what the next
// request gets, and its recorded requests show what the program asked. Store failures are switched
// on and off with refuseUpdates() while the program runs.
class SummaryChatRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = platform::Settings::shared();
        // Settings that an earlier test may have left are removed before the program starts. The
        // speaker-names test, for instance, expects exactly one known person afterwards, so a
        // leftover name would make it fail.
        s.remove(QStringLiteral("macBackend.codexReasoningEffort"));
        s.remove(QStringLiteral("speakerProfilingConsent"));
        s.remove(QStringLiteral("rudoreSpeakerProfiler.people"));
        // This is the global default model. A recording without its own choice is summarized with
        // it, which the regeneration test sees as model-a in the request.
        s.setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::model-a"));
        // Of the three local providers only lmstudio is led to the fake one, so the models that
        // can be chosen come from there alone.
        s.setString(QStringLiteral("macBackend.llm.endpoint.ollama"), nowhere());
        s.setString(QStringLiteral("macBackend.llm.endpoint.mlx"), nowhere());
        s.setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), fake.baseUrl().toString() + QStringLiteral("/v1"));
        // A usable summary is the default reply; tests that need another one replace it before
        // their request.
        answer(summaryAnswer());
    }
    void TearDown() override {
        // The program is stopped before the folder override of this process is changed.
        stop();
        platform::paths::overrideAppDataFolder(QString());
    }

    // Adds recordings to the data folder's store before the program starts.
    void seed(const std::function<void(LibraryStore&)>& change) {
        // This process opens the store in the same folder that start() hands to the program, so
        // what is saved here is what the program finds.
        platform::paths::overrideAppDataFolder(data.path());
        ASSERT_TRUE(platform::paths::ensureAppDataFolder().ok());
        auto container = store::openContainer();
        ASSERT_TRUE(container.ok());
        LibraryStore store(*container);
        change(store);
        // Saves whatever the callback changed after add() had saved its recording, such as
        // segments set on the entity.
        ASSERT_TRUE(store.save().ok());
    }
    // A processed recording, saved at once.
    QUuid add(LibraryStore& store, const QString& title, const QString& transcript = QStringLiteral("Wir reden über das Budget."),
              std::optional<QUuid> session = std::nullopt, std::optional<QString> summary = std::nullopt) {
        // The id is made here and returned, because tests build their routes from it. Passing
        // another recording's id as the session makes the new one a track of that recording.
        const QUuid id = platform::uuid::make();
        store::RecordingEntity r(id, session, QDateTime::currentDateTimeUtc(), std::nullopt, platform::uuid::toText(id) + QStringLiteral(".m4a"),
                          std::nullopt, QStringLiteral("mac"), title);
        r.setTranscript(transcript);
        r.setSummary(summary);
        // Status and phase are both set to completed, so the recording counts as processed
        // although no job ever ran for it.
        r.setStatus(QStringLiteral("completed"));
        r.setProcessingPhase(QStringLiteral("completed"));
        EXPECT_TRUE(store.context().insert(r));
        EXPECT_TRUE(store.save().ok());
        return id;
    }

    // Can be called again after stop() within a test: the data folder stays, so the recordings are
    // still there, and changed settings can be tried out on them.
    void start() { ASSERT_TRUE(harness.start(data.path(), fake.baseUrl())); }
    void stop() { harness.stop(); }
    // The event loop turns while the program answers, so the fake provider of this process
    // answers the program's requests meanwhile.
    Reply send(const QByteArray& method, const QString& path, const QByteArray& body = QByteArray()) { return harness.send(method, path, body); }
    Reply send(const QByteArray& method, const QString& path, const QJsonObject& body) { return harness.send(method, path, body); }
    // The rest is appended as it is, so it must bring its own leading slash; an empty rest gives
    // the route of the recording itself.
    static QString route(const QUuid& id, const QString& rest) { return QStringLiteral("/api/v1/recordings/") + platform::uuid::toText(id) + rest; }
    // Reads through the server rather than from the store file, so the checks see what a client
    // would see.
    QJsonObject detail(const QUuid& id) { return send("GET", route(id, QString())).object(); }
    void answer(const QString& text) {
        // The handler keeps its own copy of the text, as it outlives the caller's string. A later
        // handler for the same path takes the place of the earlier one.
        fake.on("POST", "/v1/chat/completions", [text](const FakeHttpServer::Request&) { return FakeProvider::chatCompletion(text); });
    }
    QString lastPrompt() const {
        // Takes the content of the first message in the latest completion request. Without any
        // request the result is an empty string, which makes a contains() check fail instead of
        // reading past the list.
        const auto requests = fake.requestsTo("/v1/chat/completions");
        if (requests.isEmpty()) return {};
        return QJsonDocument::fromJson(requests.last().body)
            .object()
            .value(QStringLiteral("messages"))
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("content"))
            .toString();
    }
    void storeSQL(const char* statement) {
        // The path of the store depends on the override, so it is set again here before the
        // statement goes to the file that the running program has open.
        platform::paths::overrideAppDataFolder(data.path());
        testing_support::execSql(store::defaultStorePath(), statement, 15000);
    }
    void refuseUpdates(bool refuse) {
        // RAISE(ABORT) makes each UPDATE of a recording row fail, while reads still work. The
        // trigger is part of the database file and stays until it is dropped, so every true needs
        // its false before the next request that should save; creating it twice or dropping it
        // when it is absent is an SQL error.
        storeSQL(refuse ? "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'refused'); END"
                        : "DROP TRIGGER refuseUpdate");
    }

    // Members are destroyed in reverse order: the harness goes first, then the folder, and the
    // provider last.
    FakeProvider fake;
    testing_support::TempFolder data;
    llm_testing::HarnessClient harness{QStringLiteral(QBC_API_HARNESS)};
};

TEST_F(SummaryChatRoutes, SummaryConfiguration) {
    QUuid id;
    seed([&](LibraryStore& s) { id = add(s, QStringLiteral("A")); });
    start();
    const QString path = route(id, QStringLiteral("/summary-configuration"));
    // Four bodies without a usable choice: nothing given, a default that is explicitly not wanted
    // but no model named, a model that is no string, and text that is no JSON.
    for (const QByteArray& body : {QByteArray("{}"), QByteArray(R"({"useGlobalDefault":false})"), QByteArray(R"({"model":5})"), QByteArray("kaputt")}) {
        const Reply r = send("PATCH", path, body);
        EXPECT_EQ(r.status, 400) << body.constData();
        EXPECT_EQ(r.error(), QStringLiteral("invalid_summary_configuration")) << body.constData();
    }
    // The body is well formed here, so the error is a different one: the model is missing from the
    // list the provider gives.
    const Reply unknownModel = send("PATCH", path, QJsonObject{{"model", "lmstudio::nope"}});
    EXPECT_EQ(unknownModel.status, 400);
    EXPECT_EQ(unknownModel.error(), QStringLiteral("model_unavailable"));
    // The model exists, but it does not offer this reasoning level. The request is refused for the
    // level alone.
    const Reply level = send("PATCH", path, QJsonObject{{"model", "lmstudio::model-a"}, {"reasoningEffort", "high"}});
    EXPECT_EQ(level.status, 400);
    EXPECT_EQ(level.error(), QStringLiteral("reasoning_level_unavailable"));

    const Reply chosen = send("PATCH", path, QJsonObject{{"model", "lmstudio::model-b"}});
    EXPECT_EQ(chosen.status, 200);
    EXPECT_EQ(chosen.object(), (QJsonObject{{"updated", true}}));
    EXPECT_EQ(detail(id).value(QStringLiteral("summary_model_override")).toString(), QStringLiteral("lmstudio::model-b"));

    // Back to the default, without asking for the catalogue.
    fake.server.clearRequests();
    // The recorded requests were cleared just before, so an empty list speaks for this one call:
    // dropping the override must work even when no provider can be reached.
    const Reply global = send("PATCH", path, QJsonObject{{"useGlobalDefault", true}});
    EXPECT_EQ(global.status, 200);
    EXPECT_TRUE(fake.requests().isEmpty());
    const QJsonValue override = detail(id).value(QStringLiteral("summary_model_override"));
    // A missing key and a null both mean that the recording has no model of its own.
    EXPECT_TRUE(override.isUndefined() || override.isNull());
    // A fresh id belongs to no recording. The reply is a 404 that still has the shape of a normal
    // answer, with updated set to false.
    const Reply missing = send("PATCH", route(platform::uuid::make(), QStringLiteral("/summary-configuration")), QJsonObject{{"useGlobalDefault", true}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.object(), (QJsonObject{{"updated", false}}));

    // No provider can list its models.
    stop();
    // Changed while the program is stopped, so that the next start begins with an endpoint where
    // nobody answers. A model that was valid before then gives 503, as it cannot be checked, and
    // not the 400 of an unknown model.
    platform::Settings::shared().setString(QStringLiteral("macBackend.llm.endpoint.lmstudio"), nowhere());
    start();
    const Reply unavailable = send("PATCH", path, QJsonObject{{"model", "lmstudio::model-a"}});
    EXPECT_EQ(unavailable.status, 503);
    EXPECT_EQ(unavailable.object(), (QJsonObject{{"error", "model_list_unavailable"}}));
}

TEST_F(SummaryChatRoutes, RegenerateSummaryAppliesTheBodyThenWaitsForTheSummary) {
    QUuid id, track;
    seed([&](LibraryStore& s) {
        id = add(s, QStringLiteral("A"));
        // A second track of the first recording's session, with a transcript of one blank. It is
        // there to show that speaker names reach the other tracks too.
        track = add(s, QStringLiteral("B"), QStringLiteral(" "), id);
    });
    start();
    const QString path = route(id, QStringLiteral("/regenerate-summary"));
    // All four settings come in one body and have to be in force before the summary is asked for:
    // the checks find the new model and the instructions in that very request.
    const Reply done = send("POST", path,
                            QJsonObject{{"summaryInstructions", "  Nur Beschlüsse.  "},
                                        {"summaryLanguage", "en"},
                                        {"speakerNames", QJsonObject{{"Speaker 1", "Anna"}}},
                                        {"codexModel", "lmstudio::model-b"}});
    ASSERT_EQ(done.status, 200) << QJsonDocument(done.object()).toJson().constData();
    EXPECT_EQ(done.object(), (QJsonObject{{"id", platform::uuid::toText(id)}, {"status", "completed"}}));
    // The part before the double colon selects the provider and is not sent on: lmstudio::model-b
    // arrives as model-b.
    EXPECT_EQ(QJsonDocument::fromJson(fake.requestsTo("/v1/chat/completions").last().body).object().value("model").toString(),
              QStringLiteral("model-b"));
    EXPECT_TRUE(lastPrompt().contains(QStringLiteral("Nur Beschlüsse.")));
    const QJsonObject after = detail(id);
    EXPECT_EQ(after.value(QStringLiteral("summary")).toString(), QStringLiteral("Kurzfassung"));
    EXPECT_EQ(after.value(QStringLiteral("summary_output_language")).toString(), QStringLiteral("en"));
    // The names were sent to the first recording but are read from its track.
    EXPECT_EQ(detail(track).value(QStringLiteral("speaker_names")).toObject(), (QJsonObject{{"Speaker 1", "Anna"}})) << "names go to the session";

    // An empty body keeps the recording's own model; "useGlobalDefault" removes it first.
    ASSERT_EQ(send("POST", path, QByteArray()).status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(fake.requestsTo("/v1/chat/completions").last().body).object().value("model").toString(),
              QStringLiteral("model-b"));
    // With the override gone, the global default from SetUp applies again, hence model-a.
    ASSERT_EQ(send("POST", path, QJsonObject{{"useGlobalDefault", true}}).status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(fake.requestsTo("/v1/chat/completions").last().body).object().value("model").toString(),
              QStringLiteral("model-a"));

    // From here on the provider answers with a server error, so the request fails after the
    // recording was found.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::text("weg", 500); });
    const Reply failed = send("POST", path, QByteArray("{}"));
    EXPECT_EQ(failed.status, 400);
    EXPECT_FALSE(failed.error().isEmpty());
    EXPECT_EQ(detail(id).value(QStringLiteral("summary")).toString(), QStringLiteral("Kurzfassung")) << "the earlier summary stays";
    // The failure is recorded in the status although the earlier summary is kept, so a failed
    // status does not mean that there is no summary.
    EXPECT_EQ(detail(id).value(QStringLiteral("status")).toString(), QStringLiteral("failed"));

    // This route reports an unknown recording as 400 with a message, unlike the configuration
    // route, which answers 404.
    const Reply missing = send("POST", route(platform::uuid::make(), QStringLiteral("/regenerate-summary")), QByteArray("{}"));
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.object(), (QJsonObject{{"error", "Aufnahme nicht gefunden."}}));

    // A summary that cannot be stored is no success.
    answer(summaryAnswer());
    refuseUpdates(true);
    const Reply refused = send("POST", path, QByteArray("{}"));
    // The trigger is dropped before the checks, so it is gone whatever they find.
    refuseUpdates(false);
    EXPECT_EQ(refused.status, 400);
    EXPECT_FALSE(refused.error().isEmpty());
}

TEST_F(SummaryChatRoutes, SummaryActionsAndMarkerTopics) {
    QUuid id, plain;
    seed([&](LibraryStore& s) {
        id = add(s, QStringLiteral("A"));
        plain = add(s, QStringLiteral("Ohne Markierungen"));
        // The marker lies at 1.5 seconds, the same value the faked answer names below, so the
        // topic belongs to an existing marker. The other recording gets no marker on purpose.
        ASSERT_TRUE(library::setMarkers(s, id, {records::MarkerPayload{1.5, QDateTime::currentDateTimeUtc()}}));
    });
    start();
    const QString actions = route(id, QStringLiteral("/summary-actions"));
    // Selected text and sources are missing, so the body cannot be decoded. The next request is
    // complete and fails only because of its item type, which has its own message.
    const Reply undecodable = send("POST", actions, QJsonObject{{"itemType", "todo"}});
    EXPECT_EQ(undecodable.status, 400);
    EXPECT_FALSE(undecodable.error().isEmpty());
    const Reply wrongType = send("POST", actions, QJsonObject{{"itemType", "idee"}, {"selectedText", "Angebot"}, {"sources", QJsonArray{}}});
    EXPECT_EQ(wrongType.status, 400);
    EXPECT_EQ(wrongType.error(), QStringLiteral("Aufnahme oder Aktionstyp ist ungültig."));
    // Set only now, since the refused requests before it need no answer from the model.
    answer(QString::fromUtf8(compact({{"title", "Angebot senden"}, {"notes", "bis Freitag"}})));
    const Reply created = send("POST", actions, QJsonObject{{"itemType", "todo"}, {"selectedText", "Angebot senden"}, {"sources", QJsonArray{}}});
    // 201, as the action is created by the request; its status is suggested, so it begins as a
    // proposal.
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.object().value(QStringLiteral("status")).toString(), QStringLiteral("suggested"));
    EXPECT_EQ(created.object().value(QStringLiteral("title")).toString(), QStringLiteral("Angebot senden"));

    // The recording exists and has a transcript, so the missing markers are the reason for the
    // refusal.
    const Reply noMarkers = send("POST", route(plain, QStringLiteral("/marker-topics")));
    EXPECT_EQ(noMarkers.status, 400);
    EXPECT_EQ(noMarkers.error(), QStringLiteral("Keine Markierungen vorhanden."));
    answer(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"markerTopics", QJsonArray{QJsonObject{{"markerSeconds", 1.5}, {"topic", "Budget"}, {"context", "Zahlen"}}}}})
            .toJson(QJsonDocument::Compact)));
    const Reply topics = send("POST", route(id, QStringLiteral("/marker-topics")));
    EXPECT_EQ(topics.status, 200);
    ASSERT_EQ(topics.array().size(), 1);
    EXPECT_EQ(topics.array().at(0).toObject().value(QStringLiteral("topic")).toString(), QStringLiteral("Budget"));
}

TEST_F(SummaryChatRoutes, ChatHistoryAndQuestions) {
    QUuid id;
    seed([&](LibraryStore& s) { id = add(s, QStringLiteral("A")); });
    start();
    // A recording without a chat gives an empty list and not a 404.
    const Reply empty = send("GET", route(id, QStringLiteral("/chat")));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.array(), QJsonArray());

    answer(QString::fromUtf8(compact({{"answer", "Das Budget steht."}, {"sources", QJsonArray{}}})));
    const Reply asked = send("POST", route(id, QStringLiteral("/chat/messages")), QJsonObject{{"question", "Was ist mit dem Budget?"}});
    // The status is 202 with a job id, yet the reply already holds the question and the answer, so
    // a client has nothing to wait for.
    ASSERT_EQ(asked.status, 202);
    EXPECT_EQ(asked.contentType, QByteArray("application/json; charset=utf-8"));
    const QString job = asked.object().value(QStringLiteral("jobID")).toString();
    ASSERT_TRUE(platform::uuid::parse(job));
    // Ids are written in capitals; comparing the text with its upper-case form shows that no small
    // letter is in it.
    EXPECT_EQ(job, job.toUpper());
    const QJsonArray messages = asked.object().value(QStringLiteral("messages")).toArray();
    // One question adds two messages, first the user's and then the answer.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(0).toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    EXPECT_EQ(messages.at(1).toObject().value(QStringLiteral("content")).toString(), QStringLiteral("Das Budget steht."));

    // Without a question, or with a body that is no JSON, the chat is still asked.
    const Reply again = send("POST", route(id, QStringLiteral("/chat/messages")), QByteArray("kein json"));
    ASSERT_EQ(again.status, 202);
    EXPECT_NE(again.object().value(QStringLiteral("jobID")).toString(), job);
    // Two messages from before and two new ones. The request without a readable question therefore
    // stores a pair as well, under a new job id.
    EXPECT_EQ(again.object().value(QStringLiteral("messages")).toArray().size(), 4);
    EXPECT_EQ(send("GET", route(id, QStringLiteral("/chat"))).array().size(), 4);

    fake.server.clearRequests();
    const Reply missing = send("POST", route(platform::uuid::make(), QStringLiteral("/chat/messages")), QJsonObject{{"question", "?"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.object(), (QJsonObject{{"error", "not_found"}}));
    EXPECT_TRUE(fake.requests().isEmpty()) << "nothing is asked for an unknown recording";

    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::text("weg", 500); });
    const Reply failed = send("POST", route(id, QStringLiteral("/chat/messages")), QJsonObject{{"question", "Noch was?"}});
    EXPECT_EQ(failed.status, 400);
    EXPECT_FALSE(failed.error().isEmpty());
    // Still 4 and not 5: the question of a failed request is not kept either.
    EXPECT_EQ(send("GET", route(id, QStringLiteral("/chat"))).array().size(), 4) << "a failed answer stores nothing";

    // Other shapes of the paths are not these routes.
    EXPECT_EQ(send("POST", route(id, QStringLiteral("/chat"))).status, 404);
    EXPECT_EQ(send("GET", route(id, QStringLiteral("/chat/messages"))).status, 404);
}

TEST_F(SummaryChatRoutes, SummaryContextCandidatesAndReferences) {
    QUuid id, track, other, second, bare;
    seed([&](LibraryStore& s) {
        // Of the five recordings only two can be candidates for the first one: its track is in the
        // same session, and the last has no summary.
        id = add(s, QStringLiteral("Ziel"));
        track = add(s, QStringLiteral("Spur"), QStringLiteral("t"), id);
        other = add(s, QStringLiteral("Vorher"), QStringLiteral("t"), std::nullopt, QStringLiteral("Zusammenfassung"));
        second = add(s, QStringLiteral("Davor"), QStringLiteral("t"), std::nullopt, QStringLiteral("Zusammenfassung"));
        bare = add(s, QStringLiteral("Ohne Zusammenfassung"));
    });
    start();
    const QString candidates = route(id, QStringLiteral("/summary-context-candidates"));
    // Each case holds a query, the offset the reply must name and the number of candidates on the
    // page.
    struct Case {
        const char* query;
        qint64 offset;
        qint64 page;
    };
    // Two candidates exist. A negative offset counts as 0, and text that is not wholly a number,
    // such as abc or 1x, falls back to the default. A limit of 0 is raised to 1, so one candidate
    // comes back. With limit -5 and offset 1 the page holds the second candidate alone. Offset 9
    // lies past the end: it is returned unchanged with an empty page.
    for (const Case& c : {Case{"", 0, 2}, Case{"?offset=-5&limit=1000", 0, 2}, Case{"?limit=abc", 0, 2}, Case{"?limit=0", 0, 1},
                          Case{"?limit=-5&offset=1", 1, 1}, Case{"?offset=9", 9, 0}, Case{"?offset=1x", 0, 2}, Case{"?q=NICHTS", 0, 0}}) {
        const Reply r = send("GET", candidates + QString::fromLatin1(c.query));
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.object().value(QStringLiteral("offset")).toInteger(), c.offset) << c.query;
        EXPECT_EQ(r.object().value(QStringLiteral("candidates")).toArray().size(), c.page) << c.query;
    }
    EXPECT_EQ(send("GET", candidates).object().value(QStringLiteral("totalCount")).toInteger(), 2) << "not the session, not without summary";

    const QString references = route(id, QStringLiteral("/summary-context-references"));
    EXPECT_EQ(send("GET", references).array(), QJsonArray());
    QJsonArray tooMany;
    // The same valid id 501 times: the entries are counted, not the different recordings. Three
    // entries with a repeat are accepted further down, so it is the number that is refused here.
    for (int i = 0; i < 501; ++i) tooMany.append(platform::uuid::toText(other));
    for (const QByteArray& body : {QByteArray("{}"), QByteArray(R"({"recordingIDs":"x"})"), QByteArray(R"({"recordingIDs":["nicht-uuid"]})"),
                                   QByteArray(R"({"recordingIDs":[3]})"), compact({{"recordingIDs", tooMany}})}) {
        const Reply r = send("PUT", references, body);
        EXPECT_EQ(r.status, 400) << body.left(60).constData();
        EXPECT_EQ(r.object(), (QJsonObject{{"error", "invalid_summary_context_references"}})) << body.left(60).constData();
    }
    const QString own = platform::uuid::toText(track);
    // The id is sent in small letters and comes back in the usual form, so it was parsed as an id
    // and not compared as text. It is refused because a session cannot be context for itself.
    const Reply refused = send("PUT", references, QJsonObject{{"recordingIDs", QJsonArray{own.toLower()}}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.object(), (QJsonObject{{"updated", false}, {"recordingIDs", QJsonArray{own}}}));
    // A recording without a summary is no candidate and cannot be chosen directly either.
    EXPECT_EQ(send("PUT", references, QJsonObject{{"recordingIDs", QJsonArray{platform::uuid::toText(bare)}}}).status, 400);

    const QString a = platform::uuid::toText(other), b = platform::uuid::toText(second);
    const Reply chosen = send("PUT", references, QJsonObject{{"recordingIDs", QJsonArray{a, b, a}}});
    EXPECT_EQ(chosen.status, 200);
    // The reply repeats the request as it was sent, with a twice. Only the stored list, read back
    // below, is free of repeats.
    EXPECT_EQ(chosen.object(), (QJsonObject{{"updated", true}, {"recordingIDs", QJsonArray{a, b, a}}}));
    QStringList stored;
    // Read from the track although the choice was made on the first recording, as it holds for the
    // whole session.
    for (const QJsonValue& v : send("GET", route(track, QStringLiteral("/summary-context-references"))).array()) stored << v.toString();
    QStringList expected{a, b};
    // The ids are random, so which one comes first is unknown. The stored list is in sorted order,
    // and the expected one is sorted to match.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected) << "once each, on every track";

    refuseUpdates(true);
    const Reply unsaved = send("PUT", references, QJsonObject{{"recordingIDs", QJsonArray{a}}});
    refuseUpdates(false);
    // A choice the store could not save is a failure with its reason, not a refused choice.
    EXPECT_EQ(unsaved.status, 500);
    EXPECT_EQ(unsaved.object().value("error"), "save_failed");
    EXPECT_TRUE(unsaved.object().value("message").toString().startsWith("Die Änderungen konnten nicht gespeichert werden: "))
        << QJsonDocument(unsaved.object()).toJson().toStdString();
    // An empty list is a valid choice and removes the references. It also shows that saving works
    // again once the trigger is gone.
    EXPECT_EQ(send("PUT", references, QJsonObject{{"recordingIDs", QJsonArray{}}}).status, 200);
}

TEST_F(SummaryChatRoutes, SpeakerNamesAndOneSegmentsSpeaker) {
    QUuid id;
    seed([&](LibraryStore& s) {
        id = add(s, QStringLiteral("A"));
        records::TranscriptSegmentPayload seg;
        seg.model = QStringLiteral("whisper");
        // More decimals than a client sends back: the segment edit further down names this start
        // as 1.235.
        seg.start = 1.2345678;
        seg.end = 2.5;
        seg.text = QStringLiteral("Hallo zusammen.");
        seg.speaker = QStringLiteral("Speaker 1");
        // Set after add() has saved the recording; the save at the end of seed() stores the
        // segments.
        s.recording(id)->setSegmentsJSON(*LibraryStore::encodeSegmentsJSON({seg}));
    });
    start();
    const QString names = route(id, QStringLiteral("/speaker-names"));
    QJsonObject tooMany;
    // The labels differ, since equal keys would fall together in a JSON object and never reach
    // 501.
    for (int i = 0; i < 501; ++i) tooMany.insert(QStringLiteral("Speaker %1").arg(i), QStringLiteral("N"));
    for (const QByteArray& body : {QByteArray("{}"), QByteArray(R"({"speakerNames":["Anna"]})"), QByteArray(R"({"speakerNames":{"Speaker 1":3}})"),
                                   QByteArray("nicht json"), compact({{"speakerNames", tooMany}})}) {
        const Reply r = send("PUT", names, body);
        EXPECT_EQ(r.status, 400) << body.left(60).constData();
        EXPECT_EQ(r.object(), (QJsonObject{{"error", "invalid_speaker_names"}}));
    }
    const QString longLabel(81, QLatin1Char('L')), longName(121, QLatin1Char('N'));
    // Six entries, of which one survives. Label and name of the first are trimmed to Speaker 1 and
    // Anna. The others are dropped without an error: an empty name, a blank name, a label of 81
    // characters, a name of 121 characters and an empty label.
    const Reply stored = send("PUT", names,
                              QJsonObject{{"speakerNames", QJsonObject{{" Speaker 1 ", "  Anna\n"}, {"Speaker 2", ""}, {"Speaker 3", "   "},
                                                                       {longLabel, "X"}, {"Speaker 4", longName}, {"", "Leer"}}}});
    EXPECT_EQ(stored.status, 200);
    const QJsonObject expected{{"id", platform::uuid::toText(id)}, {"speakerNames", QJsonObject{{"Speaker 1", "Anna"}}}};
    EXPECT_EQ(stored.object(), expected);
    EXPECT_EQ(detail(id).value(QStringLiteral("speaker_names")).toObject(), (QJsonObject{{"Speaker 1", "Anna"}}));
    // The program wrote this setting in its own process, so this one syncs before reading it.
    platform::Settings::shared().sync();
    EXPECT_EQ(platform::Settings::shared().stringList(QStringLiteral("rudoreSpeakerProfiler.people")), QStringList{"Anna"})
        << "the name joins the known people";

    const QUuid unknown = platform::uuid::make();
    const Reply missing = send("PUT", route(unknown, QStringLiteral("/speaker-names")), QJsonObject{{"speakerNames", QJsonObject{{"Speaker 1", "Bo"}}}});
    EXPECT_EQ(missing.status, 404);
    // The reply repeats the names even though nothing was stored, so only the status tells a
    // client that the recording is unknown.
    EXPECT_EQ(missing.object(), (QJsonObject{{"id", platform::uuid::toText(unknown)}, {"speakerNames", QJsonObject{{"Speaker 1", "Bo"}}}}));
    refuseUpdates(true);
    const Reply unsaved = send("PUT", names, QJsonObject{{"speakerNames", QJsonObject{{"Speaker 1", "Cem"}}}});
    refuseUpdates(false);
    EXPECT_EQ(unsaved.status, 500) << "a refused save is no unknown recording";
    EXPECT_EQ(unsaved.error(), QStringLiteral("save_failed"));
    // Anna is still there: the refused name Cem must not remain visible in the running program.
    EXPECT_EQ(detail(id).value(QStringLiteral("speaker_names")).toObject(), (QJsonObject{{"Speaker 1", "Anna"}}));

    const QString segment = route(id, QStringLiteral("/speaker-segment"));
    // The bodies lack the text, give the start as a string, lack the model, or are no JSON. This
    // route answers all of them with 404 and not with 400.
    for (const QByteArray& body : {QByteArray(R"({"model":"whisper","start":1.2345678})"), QByteArray(R"({"model":"whisper","start":"1","text":"x"})"),
                                   QByteArray(R"({"start":1.2,"text":"x"})"), QByteArray("nicht json")}) {
        const Reply r = send("PUT", segment, body);
        EXPECT_EQ(r.status, 404) << body.constData();
        EXPECT_EQ(r.object(), (QJsonObject{{"error", "not_found"}})) << body.constData();
    }
    // The start is off by about 0.0004 from the stored 1.2345678 and must still match, so a client
    // may send back a rounded time.
    const QJsonObject theSegment{{"model", "whisper"}, {"start", 1.235}, {"end", 2.5}, {"text", "Hallo zusammen."}, {"speaker", "Speaker 1"},
                                 {"manualSpeakerName", " Dora "}};
    QJsonObject otherText = theSegment;
    // Times, model and speaker fit, but the text differs, so no segment matches. The recording
    // itself exists, which is why the answer is 409 and not 404.
    otherText.insert("text", "Hallo");
    const Reply notFound = send("PUT", segment, otherText);
    EXPECT_EQ(notFound.status, 409);
    EXPECT_EQ(notFound.object(), (QJsonObject{{"id", platform::uuid::toText(id)}, {"updated", false}}));
    const Reply updated = send("PUT", segment, theSegment);
    EXPECT_EQ(updated.status, 200);
    EXPECT_EQ(updated.object(), (QJsonObject{{"id", platform::uuid::toText(id)}, {"updated", true}}));
    const QJsonArray segments = detail(id).value(QStringLiteral("segments")).toArray();
    ASSERT_EQ(segments.size(), 1);
    // The name is stored without the blanks around it, and the segment was changed in place, as
    // there is still just one.
    EXPECT_EQ(segments.at(0).toObject().value(QStringLiteral("manualSpeakerName")).toString(), QStringLiteral("Dora"));
    refuseUpdates(true);
    // The same edit that was accepted a moment ago, so the refused update is the only thing that
    // can make it fail.
    const Reply unsavedSegment = send("PUT", segment, theSegment);
    refuseUpdates(false);
    EXPECT_EQ(unsavedSegment.status, 500) << "a refused save is no unknown segment";
    EXPECT_EQ(unsavedSegment.error(), QStringLiteral("save_failed"));
}
