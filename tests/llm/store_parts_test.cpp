// The store's language-model operations on a real store file, with the fake provider answering:
// chat and chat search, summary context, summary actions and marker topics.

#include "llm/store_fixture.h"
#include "llm/store_chat.h"
#include "llm/store_marker_topics.h"
#include "llm/store_summary_actions.h"
#include "llm/store_summary_context.h"
#include "llm/store_summary_inputs.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "store/entities.h"
#include "library/markers.h"
#include "library/summary_context.h"

#include <QJsonArray>

using store::LibraryStore;

using records::ChatMessagePayload;

using llm_testing::FakeProvider;
using llm_testing::LlmTest;
using testing_support::FakeHttpServer;
using testing_support::run;

using llm_testing::at;

class StoreParts : public llm_testing::StoreLlmTest {
protected:
    static ChatMessagePayload message(const store::RecordingEntity& r, const QString& content, qint64 at_) {
        ChatMessagePayload m;
        m.id = platform::uuid::make();
        m.sessionID = r.sessionKey();
        m.recordingID = r.id();
        m.role = QStringLiteral("user");
        m.content = content;
        m.status = QStringLiteral("completed");
        m.createdAt = at(at_);
        return m;
    }
    static void setChat(store::RecordingEntity& r, const QList<ChatMessagePayload>& chat) {
        r.setChatMessagesJSON(*LibraryStore::encodeChatMessagesJSON(chat));
    }
};

// ---- Chat ------------------------------------------------------------------------------------------

TEST_F(StoreParts, SessionChatIsMergedButAskingStoresOnTheAskedTrack) {
    const QUuid session = platform::uuid::make();
    auto first = add(QStringLiteral("Spur A"), 0, session, QStringLiteral("iphone"));
    auto second = add(QStringLiteral("Spur B"), 10, session, QStringLiteral("mac"));
    const auto shared = message(first, QStringLiteral("doppelt"), 5);
    setChat(first, {message(first, QStringLiteral("erste"), 1), shared});
    setChat(second, {message(second, QStringLiteral("zweite"), 3), shared});
    first.setTranscript(QStringLiteral("Text A"));
    second.setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON({{QStringLiteral("whisper"), QStringLiteral("Text B"), std::nullopt}}));
    save();

    QStringList contents;
    for (const auto& m : llm::chatMessages(*store, second.id())) contents << m.content;
    EXPECT_EQ(contents, (QStringList{"erste", "zweite", "doppelt"}));

    answer(QStringLiteral(R"({"answer":"Antwort","sources":[{"kind":"transcript","quote":"Text"}]})"));
    auto chat = run(llm::askChat(*store, *service, second.id(), QStringLiteral("Frage?"), std::nullopt, std::nullopt));
    ASSERT_TRUE(chat.ok()) << chat.errorMessage().toStdString();
    ASSERT_EQ(chat->size(), 4) << "the asked track's own chat";
    const auto& question = chat->at(2);
    const auto& reply = chat->at(3);
    EXPECT_EQ(question.role, QStringLiteral("user"));
    EXPECT_EQ(question.content, QStringLiteral("Frage?"));
    EXPECT_EQ(reply.role, QStringLiteral("assistant"));
    EXPECT_EQ(reply.content, QStringLiteral("Antwort"));
    EXPECT_EQ(reply.sources.size(), 1);
    EXPECT_EQ(reply.sessionID, session);
    EXPECT_EQ(reply.recordingID, second.id());
    EXPECT_EQ(reply.model, QStringLiteral("lmstudio::m"));
    EXPECT_LE(question.createdAt, reply.createdAt);
    EXPECT_EQ(llm::storedChatMessages(*store, first.id()).size(), 2) << "the other track is not written";

    const QString prompt = sentPrompt();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Transkript: === Audiospur Iphone (") + platform::uuid::toText(first.id()) +
                                QStringLiteral(") ===\nText A\n\n=== Audiospur Mac (") + platform::uuid::toText(second.id()) +
                                QStringLiteral(") ===\n=== whisper ===\nText B\n\nFrage: Frage?")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("FRAGE: erste\n\nFRAGE: zweite\n\nFRAGE: doppelt")));
}

TEST_F(StoreParts, ChatFallsBackToTheStoredTranscriptAndReportsFailures) {
    auto r = add(QStringLiteral("Allein"));
    save();
    answer(QStringLiteral("Nur Prosa."));
    auto chat = run(llm::askChat(*store, *service, r.id(), QStringLiteral("Was?"), std::nullopt, std::nullopt));
    ASSERT_TRUE(chat.ok());
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("Transkript: \n\nFrage: Was?")));
    EXPECT_EQ(chat->last().content, QStringLiteral("Nur Prosa."));
    EXPECT_TRUE(chat->last().sources.isEmpty());

    auto missing = run(llm::askChat(*store, *service, platform::uuid::make(), QStringLiteral("?"), std::nullopt, std::nullopt));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.errorMessage(), QStringLiteral("Aufnahme nicht gefunden."));
    EXPECT_EQ(missing.error().code, QStringLiteral("invalidUpload"));

    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::text("x", 500); });
    auto failed = run(llm::askChat(*store, *service, r.id(), QStringLiteral("Noch einmal?"), std::nullopt, std::nullopt));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(llm::storedChatMessages(*store, r.id()).size(), 2) << "a failed answer stores nothing";

    settings().remove(QStringLiteral("macBackend.codexModel"));
    auto none = run(llm::askChat(*store, *service, r.id(), QStringLiteral("?"), std::nullopt, std::nullopt));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.errorMessage(), QStringLiteral("Bitte zuerst ein Sprachmodell auswählen."));
}

TEST_F(StoreParts, ChatModelChoiceOverridesRecordingDefault) {
    auto r = add(QStringLiteral("A"));
    r.setChatCodexModel(QStringLiteral("lmstudio::recording-model"));
    save();
    answer(QStringLiteral("ok"));
    auto chat = run(llm::askChat(*store, *service, r.id(), QStringLiteral("?"), std::nullopt, std::nullopt));
    ASSERT_TRUE(chat.ok());
    EXPECT_EQ(fake.lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("recording-model"));
    EXPECT_EQ(chat->last().model, QStringLiteral("lmstudio::recording-model"));
    chat = run(llm::askChat(*store, *service, r.id(), QStringLiteral("?"), QStringLiteral("lmstudio::asked"), std::nullopt));
    EXPECT_EQ(fake.lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("asked"));
}

TEST_F(StoreParts, ChatSearch) {
    auto a = add(QString());
    auto b = add(QStringLiteral("Zweite"));
    const auto shared = message(a, QStringLiteral("Über den Haushalt"), 30);
    const QString decomposed = QStringLiteral("U\u0308ber die Miete");
    setChat(a, {message(a, QStringLiteral("Haushalt 2025"), 20), shared});
    setChat(b, {shared, message(b, decomposed, 10), message(b, QStringLiteral("Uber ohne Umlaut"), 40)});
    save();
    EXPECT_TRUE(llm::searchChats(*store, QStringLiteral("   ")).isEmpty());
    const auto hits = llm::searchChats(*store, QStringLiteral("HAUSHALT"));
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].content, QStringLiteral("Haushalt 2025"));
    EXPECT_EQ(hits[0].title, QStringLiteral("Aufnahme"));
    EXPECT_EQ(hits[1].messageID, shared.id) << "a message in two chats is found once";
    EXPECT_EQ(hits[1].snippet, hits[1].content);
    const auto umlaut = llm::searchChats(*store, QStringLiteral("über"));
    ASSERT_EQ(umlaut.size(), 2) << "precomposed and decomposed spelling match";
    for (const auto& h : umlaut) EXPECT_FALSE(h.content.startsWith(QStringLiteral("Uber")));
}

// ---- Summary context ------------------------------------------------------------------------------

TEST_F(StoreParts, SummaryContextChoiceCandidatesAndSnapshots) {
    const QUuid session = platform::uuid::make();
    auto target = add(QStringLiteral("Ziel"), 100, session);
    auto track = add(QStringLiteral("Spur"), 110, session);
    target.setSummary(QStringLiteral("eigene"));
    track.setSummary(QStringLiteral("eigene Spur"));
    auto older = add(QStringLiteral("Vorwoche"), 50);
    older.setSummary(QStringLiteral("  Kurz  "));
    auto detailOnly = add(QString(), 60);
    detailOnly.setSummary(QStringLiteral("  "));
    detailOnly.setDetailedSummary(QStringLiteral("Nur ausführlich"));
    auto empty = add(QStringLiteral("Ohne"), 70);
    auto trashed = add(QStringLiteral("Papierkorb"), 80);
    trashed.setSummary(QStringLiteral("weg"));
    trashed.setLifecycleState(QStringLiteral("trashed"));
    save();

    auto page = llm::summaryContextCandidates(*store, target.id(), QString(), -5, 0);
    EXPECT_EQ(page.totalCount, 3);
    EXPECT_EQ(page.offset, 0);
    ASSERT_EQ(page.candidates.size(), 1);
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(page.candidates[0].id, trashed.id()) << "newest first";
    EXPECT_TRUE(page.candidates[0].isUnavailable);
    page = llm::summaryContextCandidates(*store, target.id(), QStringLiteral("AUFNAHME"), 0, 500);
    ASSERT_EQ(page.candidates.size(), 1);
    EXPECT_EQ(page.candidates[0].id, detailOnly.id());
    EXPECT_EQ(page.candidates[0].shortSummaryPreview, QString()) << "a blank short summary gives an empty preview";
    EXPECT_EQ(llm::summaryContextCandidates(*store, target.id(), QString(), 10, 20).candidates.size(), 0);

    EXPECT_FALSE(llm::setSummaryContextReferences(*store, target.id(), {track.id()})) << "own session refused";
    EXPECT_FALSE(llm::setSummaryContextReferences(*store, target.id(), {trashed.id()})) << "trashed, not chosen before";
    EXPECT_FALSE(llm::setSummaryContextReferences(*store, target.id(), {empty.id()})) << "no summary";
    EXPECT_FALSE(llm::setSummaryContextReferences(*store, target.id(), QList<QUuid>(501, older.id())));
    ASSERT_TRUE(llm::setSummaryContextReferences(*store, target.id(), {older.id(), detailOnly.id(), older.id()}));
    EXPECT_EQ(llm::selectedSummaryContextIDs(*store, track.id()), llm::selectedSummaryContextIDs(*store, target.id()))
        << "the same on every track";
    EXPECT_EQ(llm::selectedSummaryContextIDs(*store, target.id()).size(), 2);
    EXPECT_EQ(store->recording(track.id())->summaryOutdated(), true);

    const auto snapshots = llm::summaryContextSnapshots(*store, track.id());
    ASSERT_EQ(snapshots.size(), 2);
    for (const auto& s : snapshots) {
        if (s.recordingID == older.id()) {
            EXPECT_EQ(s.shortSummary, QStringLiteral("Kurz"));
            EXPECT_EQ(s.title, QStringLiteral("Vorwoche"));
        } else {
            EXPECT_FALSE(s.shortSummary.has_value());
            EXPECT_EQ(s.title, QStringLiteral("Aufnahme"));
        }
    }

    // A chosen recording that lost its summary stays offered, unavailable; it can be kept.
    auto lost = *store->recording(older.id());
    lost.setSummary(std::nullopt);
    save();
    page = llm::summaryContextCandidates(*store, target.id(), QStringLiteral("vorwoche"), 0, 50);
    ASSERT_EQ(page.candidates.size(), 1);
    EXPECT_TRUE(page.candidates[0].isUnavailable);
    EXPECT_TRUE(llm::setSummaryContextReferences(*store, target.id(), llm::selectedSummaryContextIDs(*store, target.id())));

    // Deleted for good: gone from every choice, dependents outdated.
    auto t = *store->recording(target.id());
    t.setSummaryOutdated(false);
    library::removeSummaryContextReferences(*store, {detailOnly.id()});
    save();
    EXPECT_EQ(llm::selectedSummaryContextIDs(*store, target.id()), QList<QUuid>{older.id()});
    EXPECT_EQ(store->recording(target.id())->summaryOutdated(), true);
}

// ---- Summary actions ------------------------------------------------------------------------------

TEST_F(StoreParts, SummaryActionVerifiesSourcesAndStoresASuggestion) {
    auto r = add(QStringLiteral("A"));
    r.setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON(
        {{QStringLiteral("whisper"), QStringLiteral("Wir treffen uns am **14. Februar**  um zehn."), std::nullopt}}));
    save();
    auto bad = run(llm::createSummaryAction(*store, *service, r.id(), QStringLiteral("Todo"), QStringLiteral("x"), std::nullopt, {}));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.errorMessage(), QStringLiteral("Aufnahme oder Aktionstyp ist ungültig."));
    auto noVersion =
        run(llm::createSummaryAction(*store, *service, r.id(), QStringLiteral("event"), QStringLiteral("x"), platform::uuid::make(), {}));
    EXPECT_EQ(noVersion.errorMessage(), QStringLiteral("Die ausgewählte Zusammenfassungsversion ist nicht verfügbar."));

    auto source = [](const char* model, const char* quote, double start) {
        records::SummarySourceReference s{QStringLiteral("transcript")};
        if (model) s.model = QString::fromLatin1(model);
        s.quote = QString::fromUtf8(quote);
        s.startSeconds = start;
        s.endSeconds = start + 2;
        return s;
    };
    QList<records::SummarySourceReference> sources{source("other", "treffen", 1), source(nullptr, "treffen", 2)};
    for (int i = 0; i < 9; ++i) sources.append(source("whisper", "wir TREFFEN uns am 14. _februar_ um", 10 + i));
    answer(QStringLiteral(R"({"title":"Abstimmung","needsReview":false,"evidence":"","sourceModel":"m","sourceStartSeconds":99})"));
    auto item = run(llm::createSummaryAction(*store, *service, r.id(), QStringLiteral("event"), QStringLiteral("Treffen am 14."),
                                             std::nullopt, sources));
    ASSERT_TRUE(item.ok()) << item.errorMessage().toStdString();
    EXPECT_EQ(sentPrompt().count(QStringLiteral("=== Transkript whisper")), 8) << "eight of nine verified sources reach the model";
    EXPECT_EQ(item->itemType, QStringLiteral("event"));
    EXPECT_TRUE(item->needsReview) << "an appointment without a start needs review";
    EXPECT_EQ(item->sourceModel, QStringLiteral("whisper"));
    EXPECT_EQ(item->sourceStartSeconds, 10.0);
    EXPECT_EQ(item->evidence, QStringLiteral("Treffen am 14."));
    EXPECT_EQ(item->status, QStringLiteral("suggested"));
    const auto stored = LibraryStore::decodeActionItemsJSON(*store->recording(r.id())->actionItemsJSON());
    ASSERT_EQ(stored->size(), 1);
    EXPECT_EQ(stored->first().id, item->id);

    const QJsonObject change{{QStringLiteral("status"), QStringLiteral("erledigt")}, {QStringLiteral("title"), QStringLiteral("Neu")},
                             {QStringLiteral("startAt"), QStringLiteral("2025-02-14T10:00:00.500Z")},
                             {QStringLiteral("priority"), 3}, {QStringLiteral("evidence"), QStringLiteral("nie")}};
    auto changed = llm::saveSummarySuggestion(*store, r.id(), item->id, change);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->status, QStringLiteral("suggested")) << "an unknown status is ignored";
    EXPECT_EQ(changed->title, QStringLiteral("Neu"));
    EXPECT_FALSE(changed->startAt.has_value()) << "fractional seconds do not parse";
    EXPECT_EQ(changed->priority, 3);
    EXPECT_EQ(changed->evidence, QStringLiteral("Treffen am 14."));
    EXPECT_FALSE(llm::saveSummarySuggestion(*store, r.id(), platform::uuid::make(), change).has_value());

    // A date: set by a text that parses, kept by an absent key, another type or a bad text, and
    // removed by an explicit null, in the stored item as well.
    const auto save = [&](const QJsonObject& c) { return llm::saveSummarySuggestion(*store, r.id(), item->id, c); };
    const QString start = QStringLiteral("2025-02-14T10:00:00Z"), end = QStringLiteral("2025-02-14T11:00:00Z");
    auto dated = save({{QStringLiteral("startAt"), start}, {QStringLiteral("endAt"), end}});
    ASSERT_TRUE(dated.has_value());
    ASSERT_TRUE(dated->startAt.has_value());
    ASSERT_TRUE(dated->endAt.has_value());
    struct Case {
        const char* what;
        QJsonObject change;
        bool startKept, endKept;
    };
    const QList<Case> cases{
        {"absent keys keep both", {{QStringLiteral("title"), QStringLiteral("Nur Titel")}}, true, true},
        {"a number keeps the date", {{QStringLiteral("startAt"), 5}}, true, true},
        {"a text that does not parse keeps the date", {{QStringLiteral("endAt"), QStringLiteral("morgen")}}, true, true},
        {"null removes only the start", {{QStringLiteral("startAt"), QJsonValue::Null}}, false, true},
        {"null removes the end too", {{QStringLiteral("endAt"), QJsonValue::Null}}, false, false},
    };
    for (const Case& c : cases) {
        auto out = save(c.change);
        ASSERT_TRUE(out.has_value()) << c.what;
        const auto kept = LibraryStore::decodeActionItemsJSON(*store->recording(r.id())->actionItemsJSON())->first();
        EXPECT_EQ(out->startAt.has_value(), c.startKept) << c.what;
        EXPECT_EQ(out->endAt.has_value(), c.endKept) << c.what;
        EXPECT_EQ(kept.startAt.has_value(), c.startKept) << c.what << " (stored)";
        EXPECT_EQ(kept.endAt.has_value(), c.endKept) << c.what << " (stored)";
        if (c.startKept) { EXPECT_EQ(out->startAt, dated->startAt) << c.what; }
        if (c.endKept) { EXPECT_EQ(out->endAt, dated->endAt) << c.what; }
    }
    auto reset = save({{QStringLiteral("startAt"), start}});
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(reset->startAt, dated->startAt) << "a removed date can be set again";
}

// ---- Marker topics ---------------------------------------------------------------------------------

TEST_F(StoreParts, MarkerTopicsAreEvaluatedAndStoredWhateverTheStatus) {
    auto r = add(QStringLiteral("A"));
    r.setStatus(QStringLiteral("failed"));
    save();
    auto noMarkers = run(llm::evaluateMarkerTopics(*store, *service, r.id()));
    EXPECT_EQ(noMarkers.errorMessage(), QStringLiteral("Keine Markierungen vorhanden."));
    ASSERT_TRUE(library::setMarkers(*store, r.id(), {{12.5, at(12)}}));
    auto noTranscript = run(llm::evaluateMarkerTopics(*store, *service, r.id()));
    EXPECT_EQ(noTranscript.errorMessage(), QStringLiteral("Für die Marker-Auswertung fehlen gespeicherte Transkripte."));
    EXPECT_EQ(store->recording(r.id())->status(), QStringLiteral("failed"));

    auto withText = *store->recording(r.id());
    withText.setTranscript(QStringLiteral("Es geht um das Budget."));
    // A queued or processing recording is evaluated too: the evaluation does not look at the
    // pipeline, and afterwards the recording shows "completed".
    for (const char* status : {"queued", "processing"}) {
        SCOPED_TRACE(status);
        withText.setStatus(QString::fromLatin1(status));
        save();
        answer(QStringLiteral(R"({"markerTopics":[{"markerSeconds":12.5,"topic":"Vorab","context":"Start"}]})"));
        auto evaluated = run(llm::evaluateMarkerTopics(*store, *service, r.id()));
        ASSERT_TRUE(evaluated.ok()) << evaluated.errorMessage().toStdString();
        EXPECT_EQ(evaluated->first().topic, QStringLiteral("Vorab"));
        EXPECT_EQ(store->recording(r.id())->status(), QStringLiteral("completed"));
    }

    withText.setStatus(QStringLiteral("failed"));
    save();
    answer(QStringLiteral(R"({"markerTopics":[{"markerSeconds":12.5,"topic":"Budget","context":"Kosten"}]})"));
    auto topics = run(llm::evaluateMarkerTopics(*store, *service, r.id()));
    ASSERT_TRUE(topics.ok()) << topics.errorMessage().toStdString();
    EXPECT_EQ(topics->size(), 1);
    auto after = *store->recording(r.id());
    EXPECT_EQ(after.status(), QStringLiteral("completed"));
    EXPECT_EQ(after.processingPhase(), QStringLiteral("completed"));
    EXPECT_FALSE(after.processingModel().has_value());
    EXPECT_EQ(LibraryStore::decodeMarkerTopicsJSON(*after.markerTopicsJSON())->first().topic, QStringLiteral("Budget"));

    answer(QStringLiteral("[]"));
    auto failed = run(llm::evaluateMarkerTopics(*store, *service, r.id()));
    ASSERT_FALSE(failed.ok());
    after = *store->recording(r.id());
    EXPECT_EQ(after.markerTopicsError(), QStringLiteral("Das Sprachmodell hat keine gültigen Marker-Daten geliefert."));
    EXPECT_EQ(LibraryStore::decodeMarkerTopicsJSON(*after.markerTopicsJSON())->first().topic, QStringLiteral("Budget"))
        << "the last topics stay";
    EXPECT_EQ(after.status(), QStringLiteral("completed"));
}

// ---- Summary inputs ---------------------------------------------------------------------------------

TEST_F(StoreParts, InstructionTextGathersRulesKindsLanguagesNotesAndSpeakers) {
    auto a = add(QStringLiteral("  "));
    a.setSummaryInstructions(QStringLiteral("  Bitte knapp.  "));
    a.setSummaryOutputLanguage(QStringLiteral("en"));
    a.setNotes(QStringLiteral(" Notiz "));
    a.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON({{QStringLiteral("Speaker 1"), QStringLiteral("Anna")},
                                                                   {QStringLiteral("Speaker 2"), QStringLiteral("  ")}}));
    auto b = add(QStringLiteral("B"));
    b.setRecordingKindRawValue(QStringLiteral("unbekannt-id"));
    b.setSummaryOutputLanguage(QStringLiteral("DE"));
    b.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON({{QStringLiteral("Speaker 1"), QStringLiteral("Anna")}}));
    save();
    const QString text = llm::summaryInstructions(*store, {a, b}, false);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Bitte knapp.\n\nAufnahmetyp (")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nAufnahmetyp (unbekannt-id): \n\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Sprache der Zusammenfassung: Verfasse die Zusammenfassung durchgehend auf Englisch, unabhängig von der "
                                             "Sprache des Transkripts.\n\nNotizen der Nutzerin/des Nutzers zu Aufnahme (als zusätzlicher Kontext "
                                             "berücksichtigen, nicht als Transkript ausgeben):\nNotiz")));
    EXPECT_FALSE(text.contains(QStringLiteral("Deutsch,")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n\nSprechernamen und Zuordnungen (unsichere Zuordnungen nicht als sicher darstellen):\n"
                                             "Mac – Speaker 1 = Anna")));
    const QString withRules = llm::summaryInstructions(*store, {a}, true);
    EXPECT_TRUE(withRules.startsWith(store->systemSummaryRules().instructions));
}

TEST_F(StoreParts, AChatExchangeThatCannotBeSavedIsAnError) {
    auto r = add(QStringLiteral("A"));
    r.setTranscript(QStringLiteral("Wir sprechen über das Budget."));
    save();
    answer(QStringLiteral(R"({"answer":"Um das Budget."})"));
    refuseRecordingUpdates(true);
    auto chat = run(llm::askChat(*store, *service, r.id(), QStringLiteral("Worum geht es?"), std::nullopt, std::nullopt));
    refuseRecordingUpdates(false);
    ASSERT_FALSE(chat.ok()) << "never an empty chat passed off as success";
    EXPECT_EQ(chat.errorMessage(), QStringLiteral("Die Chat-Antwort konnte nicht gespeichert werden."));
}
