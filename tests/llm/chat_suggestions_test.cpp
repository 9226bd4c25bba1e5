// Chat answers with sources, marker topics, recording-kind instructions and suggestions.

#include "llm/fake_provider.h"
#include "llm/llm_fixture.h"
#include "platform/uuid.h"

#include <QJsonArray>
#include <QTimeZone>

using llm::LlmService;

using records::ChatMessagePayload;

using llm_testing::FakeProvider;
using llm_testing::LlmTest;
using testing_support::FakeHttpServer;
using testing_support::run;

namespace {

// Gives each message a fresh id and defaults to "completed", so a call passes a status only when
// the turn should be left out of the prompt history.
ChatMessagePayload message(const QString& role, const QString& content, const char* status = "completed") {
    ChatMessagePayload m;
    m.id = platform::uuid::make();
    m.role = role;
    m.content = content;
    m.status = QString::fromLatin1(status);
    return m;
}

}  // namespace

// Wires an LlmService to a fake HTTP provider. A test scripts a reply with answer(), runs one
// generator and then inspects both the parsed result and the prompt that was sent. The service is
// built from the fake's configuration and declared after it, so it is destroyed first.
class Generators : public LlmTest {
protected:
    void SetUp() override {
        LlmTest::SetUp();
        fake.useForLocalProviders();
        service = std::make_unique<LlmService>(fake.configuration(), nullptr);
        settings().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
    }
    // Sets the reply for the chat completions route. A later call replaces the earlier reply,
    // which is how one test steps through several model answers. The text is captured by value
    // because the handler runs after this method has returned.
    void answer(const QString& text) {
        fake.on("POST", "/v1/chat/completions", [text](const FakeHttpServer::Request&) { return FakeProvider::chatCompletion(text); });
    }
    // Reads the first message of the most recent request. Qt's JSON accessors turn a missing key
    // or element into an empty string, so a negative check on the prompt proves something only
    // beside a positive one.
    QString sentPrompt() const {
        return fake.lastBody().value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString();
    }
    FakeProvider fake;
    std::unique_ptr<LlmService> service;
};

TEST_F(Generators, ChatPromptCarriesTheLastCompletedTurns) {
    QList<ChatMessagePayload> history;
    // Even numbers become user turns and odd ones assistant turns, so a turn's number also tells
    // which label it must carry in the prompt.
    for (int i = 0; i < 30; ++i) history.append(message(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), QStringLiteral("Nachricht %1").arg(i)));
    // The unfinished turns show that filtering comes before the cut to the last 24. Of 30
    // completed turns, 6 to 29 remain. Cutting the 32 entries first would keep indexes 8 to 31 and
    // start at "Nachricht 8".
    history.insert(10, message(QStringLiteral("user"), QStringLiteral("wartet noch"), "pending"));
    history.append(message(QStringLiteral("assistant"), QStringLiteral("fehlgeschlagen"), "failed"));
    records::ActionItemPayload task;
    task.title = QStringLiteral("Angebote");
    task.notes = QStringLiteral("bis Freitag");
    answer(QStringLiteral(R"({"answer":"Am ersten März.","sources":[{"kind":"transcript","startSeconds":12,"quote":"ersten März"}]})"));
    auto reply = run(service->answerChat(QStringLiteral("Wann ist der Einzug?"), std::nullopt, QStringLiteral("Transkripttext"), std::nullopt,
                                         QStringLiteral("Details"), QString(), {{std::nullopt, QStringLiteral("Plan.pdf"), QStringLiteral("Inhalt")}},
                                         {task}, history));
    ASSERT_TRUE(reply.ok()) << reply.errorMessage().toStdString();
    EXPECT_EQ(reply->answer, QStringLiteral("Am ersten März."));
    ASSERT_EQ(reply->sources.size(), 1);
    EXPECT_EQ(reply->sources[0].startSeconds, 12.0);

    const QString prompt = sentPrompt();
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Answer the question in German, using only the supplied recording information.")));
    // One long literal pins the order of the sections as well as the fallbacks: a missing title
    // becomes "Aufnahme", empty instructions become "(keine)", a missing short summary leaves its
    // line blank and a document without an id is marked "unbekannt". It ends with the first two
    // history turns, which fixes where the window starts.
    EXPECT_TRUE(prompt.contains(QStringLiteral("\nTitel: Aufnahme\nAufnahmespezifische Instruktionen: (keine)\nKurzfassung: \n"
                                               "Ausführliche Zusammenfassung: Details\nAufgaben:\n- Angebote: bis Freitag\n"
                                               "Kontextdokumente:\n=== Plan.pdf ===\nDOCUMENT_ID: unbekannt\nInhalt\nBisheriger Chatverlauf:\n"
                                               "FRAGE: Nachricht 6\n\nANTWORT: Nachricht 7")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Nachricht 5\n")));
    // The newest turn runs straight into the transcript, and the question comes after all the
    // context.
    EXPECT_TRUE(prompt.contains(QStringLiteral("ANTWORT: Nachricht 29\nTranskript: Transkripttext\n\nFrage: Wann ist der Einzug?")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("wartet noch")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("fehlgeschlagen")));

    // A history holding nothing but a pending turn counts as empty once filtered, so the
    // placeholder appears instead of a bare heading.
    const QString empty = LlmService::chatPrompt(QStringLiteral("F"), QStringLiteral("T"), QString(), std::nullopt, std::nullopt, QString(), {},
                                                    {}, {message(QStringLiteral("user"), QStringLiteral("x"), "pending")});
    EXPECT_TRUE(empty.contains(QStringLiteral("Bisheriger Chatverlauf:\n(noch kein vorheriger Verlauf)\n")));
    // The language is set through a static call rather than on one service object, so the German
    // expectations have to come before it.
    LlmService::setPreferredLocalizations({QStringLiteral("en")});
    const QString english = LlmService::chatPrompt(QStringLiteral("F"), std::nullopt, QString(), std::nullopt, std::nullopt, QString(), {}, {}, {});
    EXPECT_TRUE(english.contains(QStringLiteral("Previous chat history:\n(no previous conversation)\n")));
    EXPECT_TRUE(english.contains(QStringLiteral("Title: Recording\n")));
}

TEST(ChatAnswer, ProseAndJsonAnswers) {
    // Text that is not JSON is a valid answer: it is trimmed and returned without sources.
    auto plain = LlmService::parseChatAnswer(QStringLiteral("\n  Das steht nicht im Transkript.  \n"));
    EXPECT_EQ(plain.answer, QStringLiteral("Das steht nicht im Transkript."));
    EXPECT_TRUE(plain.sources.isEmpty());
    // Only the outer fence is removed. The backticks inside the answer must not be taken for its
    // end, and the spaces around a JSON answer stay, unlike those around prose.
    auto fenced = LlmService::parseChatAnswer(QStringLiteral("```json\n{\"answer\":\" Ja, mit ```Code```. \"}\n```"));
    EXPECT_EQ(fenced.answer, QStringLiteral(" Ja, mit ```Code```. ")) << "taken as given, fences in the text kept";
    // A JSON answer with nothing but spaces falls back to the raw reply, so the caller gets the
    // whole JSON text rather than a blank message.
    const QString blank = QStringLiteral("{\"answer\":\"   \",\"sources\":[]}");
    EXPECT_EQ(LlmService::parseChatAnswer(blank).answer, blank);
    // Five sources go in and three come out. "Transcript" is dropped because the kind is matched
    // case-sensitively, and "note" because it is not an accepted kind. A bad field inside an
    // accepted source costs only that field, so the document with the malformed id stays in the
    // list.
    auto sourced = LlmService::parseChatAnswer(QStringLiteral(
        R"({"answer":"A","sources":[{"kind":"Transcript"},{"kind":"note"},{"kind":"summary"},)"
        R"({"kind":"document","documentID":"kein-uuid","page":3.7,"quote":7},{"kind":"document","documentID":"11111111-2222-3333-4444-555555555555"}]})"));
    ASSERT_EQ(sourced.sources.size(), 3);
    EXPECT_EQ(sourced.sources[0], (records::ChatSourceReferencePayload{QStringLiteral("summary")}));
    EXPECT_FALSE(sourced.sources[1].documentID.has_value());
    // The page is truncated, not rounded: 3.7 gives 3.
    EXPECT_EQ(sourced.sources[1].page, 3);
    EXPECT_FALSE(sourced.sources[1].quote.has_value());
    EXPECT_TRUE(sourced.sources[2].documentID.has_value());
}

TEST_F(Generators, MarkerTopics) {
    // This runs before any reply is scripted or request sent, so the empty request list below can
    // only come from the early return.
    auto none = run(service->generateMarkerTopics(QStringLiteral("T"), QString(), {}));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->isEmpty());
    EXPECT_TRUE(fake.requests().isEmpty()) << "no markers, no request";

    // The zone is 3600 seconds ahead of UTC, so 14:03:07 local time must appear in the prompt as
    // 13:03:07Z.
    const QDateTime local(QDate(2025, 3, 4), QTime(14, 3, 7), QTimeZone(3600));
    answer(QStringLiteral("```json\n{\"markerTopics\":[{\"markerSeconds\":12.5,\"topic\":\"Budget\",\"context\":\"Kosten\"},{\"markerSeconds\":99}]}\n```"));
    auto topics = run(service->generateMarkerTopics(QStringLiteral("Transkript"), QString(), {{12.5, local}}));
    ASSERT_TRUE(topics.ok()) << topics.errorMessage().toStdString();
    // The reply is not matched against the markers asked for: 99 was never sent and is still
    // returned. Its missing topic and context become empty strings.
    EXPECT_EQ(*topics, (QList<records::MarkerTopicPayload>{{12.5, QStringLiteral("Budget"), QStringLiteral("Kosten")}, {99.0, QString(), QString()}}));
    EXPECT_TRUE(sentPrompt().endsWith(QStringLiteral("write topic/context in German.\nInstructions: (keine)\n"
                                                     "Markers: [{\"markerSeconds\":12.5,\"absoluteDate\":\"2025-03-04T13:03:07Z\"}]\n"
                                                     "Transcript:\nTranskript")));

    // An object without the expected key means no topics and succeeds, while a top-level array is
    // refused as invalid data.
    answer(QStringLiteral(R"({"other":1})"));
    auto empty = run(service->generateMarkerTopics(QStringLiteral("T"), QStringLiteral("I"), {{1, local}}));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());
    answer(QStringLiteral("[]"));
    auto list = run(service->generateMarkerTopics(QStringLiteral("T"), QString(), {{1, local}}));
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.errorMessage(), QStringLiteral("Das Sprachmodell hat keine gültigen Marker-Daten geliefert."));
}

TEST_F(Generators, RecordingKindInstructions) {
    answer(QStringLiteral("  Priorisiere Entscheidungen.  "));
    // The title limit counts characters, not encoded bytes: 100 umlauts take 200 bytes in UTF-8
    // and still pass, while 101 plain letters are refused below.
    auto ok = run(service->generateRecordingKindInstructions(QString(100, QChar(0x00E4))));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, QStringLiteral("Priorisiere Entscheidungen."));
    const int requests = fake.requests().size();
    for (const QString& bad : {QString(101, QLatin1Char('a')), QStringLiteral("   \n ")}) {
        auto refused = run(service->generateRecordingKindInstructions(bad));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.errorMessage(), QStringLiteral("Ungültiger Titel für den Aufnahmetyp."));
    }
    EXPECT_EQ(fake.requests().size(), requests) << "an invalid title never reaches the provider";

    // A line break in the title becomes a space, which keeps the quoted title on one line of the
    // prompt.
    ASSERT_TRUE(run(service->generateRecordingKindInstructions(QStringLiteral("Arzt\ngespräch"))).ok());
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("des folgenden Typs: „Arzt gespräch“.\n")));

    // The limit on the reply is inclusive: 12000 characters pass, and one more is an error rather
    // than a shortened text.
    answer(QString(12000, QLatin1Char('x')));
    EXPECT_TRUE(run(service->generateRecordingKindInstructions(QStringLiteral("Typ"))).ok());
    answer(QString(12001, QLatin1Char('x')));
    auto tooLong = run(service->generateRecordingKindInstructions(QStringLiteral("Typ")));
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.errorMessage(), QStringLiteral("Es wurden keine gültigen Instruktionen erstellt."));
}

TEST_F(Generators, SuggestionsFromAPassage) {
    // Wrongly typed optional fields do not spoil the suggestion. The unreadable start is left out
    // and the string "ja" does not count as true for allDay, while the valid title and priority
    // are kept.
    answer(QStringLiteral(R"({"title":"Abstimmungstermin","startAt":"morgen früh","allDay":"ja","priority":1})"));
    auto item = run(service->suggestSummaryAction(QStringLiteral("Wir treffen uns am 14. Februar."), QStringLiteral("event"), {}));
    ASSERT_TRUE(item.ok()) << item.errorMessage().toStdString();
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("Erstelle genau einen Terminvorschlag auf Deutsch")));
    EXPECT_TRUE(sentPrompt().endsWith(QStringLiteral(
        "Ausgewählter Abschnitt:\nWir treffen uns am 14. Februar.\n\nVerifizierte Quellen:\n(keine; kennzeichne Unsicherheit und verwende nur den "
        "ausgewählten Abschnitt)")));
    EXPECT_EQ(item->itemType, QStringLiteral("event"));
    EXPECT_EQ(item->title, QStringLiteral("Abstimmungstermin"));
    EXPECT_FALSE(item->startAt.has_value()) << "not a date-time: no start, no error";
    EXPECT_FALSE(item->allDay);
    EXPECT_EQ(item->priority, 1);
    // The reply names neither a review flag nor evidence, so the defaults apply: review is needed
    // and the selected passage itself serves as evidence.
    EXPECT_TRUE(item->needsReview);
    EXPECT_EQ(item->evidence, QStringLiteral("Wir treffen uns am 14. Februar."));
    EXPECT_EQ(item->status, QStringLiteral("suggested"));
    EXPECT_FALSE(item->externalIdentifier.has_value());

    records::SummarySourceReference transcript{QStringLiteral("transcript")};
    transcript.model = QStringLiteral("whisper");
    transcript.startSeconds = 12;
    transcript.endSeconds = 30.5;
    transcript.quote = QStringLiteral("Zitat");
    records::SummarySourceReference document{QStringLiteral("document")};
    document.documentName = QStringLiteral("Plan.pdf");
    // Times are printed with one decimal, so 12 becomes "12.0". A source without a quote still
    // yields its heading line, followed by nothing.
    EXPECT_EQ(LlmService::sourcePromptBlock(transcript), QStringLiteral("=== Transkript whisper 12.0–30.5s ===\nZitat"));
    EXPECT_EQ(LlmService::sourcePromptBlock(document), QStringLiteral("=== Dokument Plan.pdf ===\n"));
    answer(QStringLiteral(R"({"title":"Angebote einholen","needsReview":false,"evidence":"Beleg"})"));
    auto task = run(service->suggestSummaryAction(QStringLiteral("Angebote"), QStringLiteral("todo"), {transcript, document}));
    ASSERT_TRUE(task.ok());
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("Aufgabenvorschlag")));
    // Source blocks are separated by a blank line, in the order they were passed.
    EXPECT_TRUE(sentPrompt().endsWith(QStringLiteral("Verifizierte Quellen:\n=== Transkript whisper 12.0–30.5s ===\nZitat\n\n=== Dokument Plan.pdf ===\n")));
    // Values given by the model win over the defaults checked for the event above.
    EXPECT_FALSE(task->needsReview);
    EXPECT_EQ(task->evidence, QStringLiteral("Beleg"));

    // The title is the one field a suggestion cannot do without. A blank title, a reply that is
    // not an object and a missing title all end in the same message.
    for (const char* bad : {R"({"title":"   "})", R"(["title"])", R"({"notes":"x"})"}) {
        answer(QString::fromLatin1(bad));
        auto refused = run(service->suggestSummaryAction(QStringLiteral("x"), QStringLiteral("todo"), {}));
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.errorMessage(), QStringLiteral("Aus dieser Textstelle ließ sich kein Vorschlag erzeugen.")) << bad;
    }
    LlmService::setPreferredLocalizations({QStringLiteral("en")});
    EXPECT_TRUE(LlmService::suggestionPrompt(QStringLiteral("p"), QStringLiteral("event"), {})
                    .endsWith(QStringLiteral("Verified sources:\n(none; mark uncertainty and use only the selected passage)")));
    EXPECT_TRUE(LlmService::suggestionPrompt(QStringLiteral("p"), QStringLiteral("todo"), {}).contains(QStringLiteral("exactly one task suggestion")));
}
