// The structured and the Markdown-only summary: prompts, the answer parser with its source
// checks, the Markdown passages and the inference of sources for older summaries.

#include "llm/fake_provider.h"
#include "llm/llm_fixture.h"
#include "llm/summary_markdown.h"
#include "platform/coding.h"
#include "platform/uuid.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

using llm::GeneratedSummary;
using llm::LlmService;
using llm::MarkdownBlock;
using llm::MarkdownDocument;

using records::TranscriptSegmentPayload;

using llm_testing::FakeProvider;
using llm_testing::LlmTest;
using testing_support::FakeHttpServer;
using testing_support::run;

namespace {

// EXPECT_TRUE does not stop the test: if the file cannot be opened, the failure is recorded with
// its name and the caller goes on with an empty string, so the first message in the log is the one
// to read.
QString fixture(const char* name) {
    QFile f(testing_support::sourcePath(QStringLiteral("tests/llm/fixtures/") + QLatin1String(name)));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(f.readAll());
}

// Used in two roles: as the id of the context document that the fixture answer must cite, and as
// the recording id printed in the context block. Changing it means changing the fixture answer and
// the id spelled out in the prompt test.
const QUuid kDocument = *platform::uuid::parse(QStringLiteral("11111111-2222-3333-4444-555555555555"));

QList<llm::DocumentContext> documents() {
    return {{kDocument, QStringLiteral("Angebote.pdf"), QStringLiteral("Seite 2: drei Angebote liegen vor.")}};
}

// The seconds are what the tests compare: 31.0 and 65.5 come back as topic keys and as prompt
// lines. 65.5 has a fraction on purpose-relevant ground: both values are exact in binary, so
// comparing them with == works.
QList<records::MarkerPayload> markers() {
    return {{31.0, QDateTime(QDate(2025, 2, 3), QTime(9, 0, 31), Qt::UTC)}, {65.5, QDateTime(QDate(2025, 2, 3), QTime(9, 1, 5), Qt::UTC)}};
}

}  // namespace

// ---- Markdown passages ---------------------------------------------------------------------------------

TEST(SummaryMarkdown, BlocksHeadingsAndIdentifiers) {
    using B = MarkdownBlock;
    // The text is a plain UTF-8 literal and an empty block list means that nothing at all is
    // produced, not even an empty paragraph.
    struct Case {
        const char* text;
        QList<MarkdownBlock> blocks;
    };
    // Headings are numbered on their own, while block-N carries the position in the whole
    // document: "Absatz, # Titel, Mehr" gives block-0, heading-0, block-2. A heading takes one to
    // six hashes, white space and some text; closing hashes go only after a space and only if a
    // title remains, so "# ##" keeps "##". List numbers are not stored: "3." and "7." leave just a
    // and b.
    const QList<Case> cases = {
        {"", {}},
        {"\n  \n\t\n", {}},
        {"# Titel", {{"heading-0", B::Heading{1, "Titel"}}}},
        {"Absatz\n# Titel\nMehr", {{"block-0", B::Paragraph{"Absatz"}}, {"heading-0", B::Heading{1, "Titel"}}, {"block-2", B::Paragraph{"Mehr"}}}},
        {"####### Wort", {{"block-0", B::Paragraph{"####### Wort"}}}},
        {"#Titel", {{"block-0", B::Paragraph{"#Titel"}}}},
        {"#\tTitel", {{"block-0", B::Paragraph{"#\tTitel"}}}},
        {"##   ", {{"block-0", B::Paragraph{"##   "}}}},
        {"## Titel ##", {{"heading-0", B::Heading{2, "Titel"}}}},
        {"## Titel#", {{"heading-0", B::Heading{2, "Titel#"}}}},
        {"# ##", {{"heading-0", B::Heading{1, "##"}}}},
        {"- a\n- b\n\n1. c\n2) d", {{"block-0", B::UnorderedList{{"a", "b"}}}, {"block-1", B::OrderedList{{"c", "d"}}}}},
        {"- a\n- b\nText", {{"block-0", B::Paragraph{"- a\n- b\nText"}}}},
        {"- a\n1. b", {{"block-0", B::Paragraph{"- a\n1. b"}}}},
        {"  - eingerückt", {{"block-0", B::UnorderedList{{"eingerückt"}}}}},
        {"-Punkt", {{"block-0", B::Paragraph{"-Punkt"}}}},
        {"- ", {{"block-0", B::Paragraph{"- "}}}},
        {"1.5 Liter", {{"block-0", B::Paragraph{"1.5 Liter"}}}},
        {"• Punkt", {{"block-0", B::Paragraph{"• Punkt"}}}},
        {"**Fett** am Anfang", {{"block-0", B::Paragraph{"**Fett** am Anfang"}}}},
        {"-   ", {{"block-0", B::UnorderedList{{""}}}}},
        {"3. a\n7. b", {{"block-0", B::OrderedList{{"a", "b"}}}}},
        {"* * *", {{"block-0", B::UnorderedList{{"* *"}}}}},
        {"---", {{"block-0", B::Paragraph{"---"}}}},
        {"- a\r\n- b", {{"block-0", B::UnorderedList{{"a"}}}, {"block-1", B::UnorderedList{{"b"}}}}},
        {"# Kopf\n- Punkt direkt darunter", {{"heading-0", B::Heading{1, "Kopf"}}, {"block-1", B::UnorderedList{{"Punkt direkt darunter"}}}}},
    };
    for (const Case& c : cases) {
        // The literals hold umlauts and a bullet sign, so they must be read as UTF-8; reading them
        // as Latin-1 would change the text under test.
        const MarkdownDocument doc = MarkdownDocument::parse(QString::fromUtf8(c.text));
        // Compares identifier, kind and text of the blocks at once, so a shift in numbering fails
        // as surely as a wrong kind.
        EXPECT_EQ(doc.blocks, c.blocks) << c.text;
    }
    // The same title exists in two forms: the headings list has the inline marks removed, the
    // block keeps them for display. The removal does not look at word borders, which is why
    // snake_case becomes snakecase.
    const MarkdownDocument doc = MarkdownDocument::parse(QStringLiteral("## **Wichtig** heute\n# snake_case"));
    ASSERT_EQ(doc.headings.size(), 2);
    EXPECT_EQ(doc.headings[0], (llm::MarkdownHeading{QStringLiteral("heading-0"), 2, QStringLiteral("Wichtig heute")}));
    EXPECT_EQ(std::get<MarkdownBlock::Heading>(doc.blocks[0].kind).title, QStringLiteral("**Wichtig** heute"));
    EXPECT_EQ(doc.headings[1].title, QStringLiteral("snakecase"));
}

TEST(SummaryMarkdown, ListLinesAreWhatTheListPatternsSay) {
    // The lines of a list are told apart by hand; they must be exactly the lines these patterns
    // take (Unicode white space and digits), with the item's text after the marker's spaces.
    const auto pattern = [](const char* p) { return QRegularExpression(QString::fromLatin1(p), QRegularExpression::UseUnicodePropertiesOption); };
    // Two patterns are needed because they split the spaces differently. For "-" with two spaces
    // the full pattern gives one space to the gap and one to the text and so matches, while the
    // marker pattern takes both, which leaves an empty item. With one space nothing remains for
    // the text and the line is no item.
    const QRegularExpression bullet = pattern(R"(^\s*[-*+]\s+.+$)"), bulletMarker = pattern(R"(^\s*[-*+]\s+)");
    // With Unicode properties \d takes any decimal digit, such as the Arabic-Indic ones, but
    // neither a superscript two nor a Roman numeral sign, which belong to other number classes.
    const QRegularExpression number = pattern(R"(^\s*\d+[.)]\s+.+$)"), numberMarker = pattern(R"(^\s*\d+[.)]\s+)");
    // Near misses sit beside hits. The mathematical digit lies outside the basic plane and takes
    // two QChars, so a scanner that looks at single QChars would miss it; the zero-width space
    // looks like a gap but is not white space.
    const QStringList lines = {
        QStringLiteral("- a"), QStringLiteral("-  "), QStringLiteral("-   "), QStringLiteral("- "), QStringLiteral("-"), QStringLiteral("-a"),
        QStringLiteral("  * x"), QStringLiteral("\t+\tx"), QStringLiteral("+ - y"), QStringLiteral("a - b"), QStringLiteral("--- "),
        QStringLiteral("1. a"), QStringLiteral("12) b"), QStringLiteral("1."), QStringLiteral("1. "), QStringLiteral("1.  "), QStringLiteral("1.a"),
        QStringLiteral(". a"), QStringLiteral("1: a"), QStringLiteral("1 . a"), QStringLiteral("-1. a"),
        QStringLiteral("\u0661\u0662. arabisch-indische Ziffern"), QStringLiteral("\U0001D7CF. mathematische Ziffer"),
        QStringLiteral("\u00B2. hochgestellt"), QStringLiteral("\u2167. römisch"),
        QStringLiteral("\u3000- ideografisches Leerzeichen"), QStringLiteral("-\u00A0geschützt"), QStringLiteral("-\u2003\u2003"),
        QStringLiteral("\u180E- mongolisch"), QStringLiteral("-\u200Bnullbreit"), QStringLiteral("- \U0001F600"), QStringLiteral("1)\u202Fx"),
    };
    for (const QString& line : lines) {
        // The expected result is computed from the patterns rather than written out, so for
        // doubtful characters the regular expression engine decides. A line that is no item must
        // come back whole, with its leading and trailing spaces.
        MarkdownBlock::Kind expected = MarkdownBlock::Paragraph{line};
        // For "  * x" the marker match ends at 4, and the text from there on is "x".
        if (bullet.match(line).hasMatch()) expected = MarkdownBlock::UnorderedList{{line.mid(bulletMarker.match(line).capturedEnd())}};
        else if (number.match(line).hasMatch()) expected = MarkdownBlock::OrderedList{{line.mid(numberMarker.match(line).capturedEnd())}};
        const MarkdownDocument doc = MarkdownDocument::parse(line);
        // Must be an ASSERT, because the next check indexes the first block.
        ASSERT_EQ(doc.blocks.size(), 1) << line.toStdString();
        EXPECT_EQ(doc.blocks[0].kind, expected) << line.toStdString();
    }
    // A group is a list only when every line is an item of the same kind.
    EXPECT_TRUE(std::holds_alternative<MarkdownBlock::Paragraph>(MarkdownDocument::parse(QStringLiteral("- a\n1. b")).blocks[0].kind));
    // The second line is a marker with a single space and no text, so it is no item, and that one
    // line turns the whole group into a paragraph.
    EXPECT_TRUE(std::holds_alternative<MarkdownBlock::Paragraph>(MarkdownDocument::parse(QStringLiteral("1. a\n- ")).blocks[0].kind));
}

TEST(SummarySources, NormalFormOfQuotes) {
    // Covers the steps together: case folded, emphasis marks removed, runs of white space
    // including line breaks reduced to one space, ends trimmed.
    EXPECT_EQ(normalizeQuoteText(QStringLiteral("  Ein **fettes**   Wort:\n_unterstrichen_ ")), QStringLiteral("ein fettes wort: unterstrichen"));
    // The marks have to go before the spaces are collapsed; the other way round two spaces would
    // be left between a and b.
    EXPECT_EQ(normalizeQuoteText(QStringLiteral("A * b")), QStringLiteral("a b"));
    // A mark is deleted, not replaced by a space, so the letters on both sides join.
    EXPECT_EQ(normalizeQuoteText(QStringLiteral("A*b")), QStringLiteral("ab"));
    EXPECT_EQ(normalizeQuoteText(QStringLiteral("Ärger `Code` ~weg~")), QStringLiteral("ärger code weg"));
    // The second entry differs from the text looked up below in case, spacing and emphasis, so it
    // can be found only if both sides are brought to normal form.
    const QList<records::SummaryBlockProvenance> provenance{
        {QStringLiteral("Erster Absatz."), {{QStringLiteral("transcript")}}, false},
        {QStringLiteral("Zweiter  **Absatz**."), {{QStringLiteral("document")}}, false},
    };
    EXPECT_EQ(sourcesForBlockText(QStringLiteral("zweiter absatz."), provenance).first().kind, QStringLiteral("document"));
    // No match gives an empty list; a neighbouring entry is not offered in its place.
    EXPECT_TRUE(sourcesForBlockText(QStringLiteral("Dritter"), provenance).isEmpty());
}

TEST(SummarySources, InferredSourcesForOlderSummaries) {
    // A null model leaves the field unset, which is a different case from an empty or a named
    // model.
    auto segment = [](const char* model, double start, const char* text) {
        TranscriptSegmentPayload s;
        if (model) s.model = QString::fromLatin1(model);
        s.start = start;
        s.end = start + 5;
        s.text = QString::fromUtf8(text);
        return s;
    };
    // The text is optional: without it a document can still be offered by name, but never with a
    // quote.
    auto document = [](const char* id, const char* name, std::optional<QString> text) {
        records::ContextDocumentPayload d;
        d.id = *platform::uuid::parse(QString::fromLatin1(id));
        d.originalName = QString::fromLatin1(name);
        d.extractedText = text;
        return d;
    };
    records::RecordingDetailPayload detail;
    // The transcript headers decide which segments count. There is one for whisper and one named
    // unknown, but none for parakeet, so the third segment has no transcript to belong to.
    detail.transcripts = {{QStringLiteral("whisper"), QString(), std::nullopt}, {QStringLiteral("unknown"), QString(), std::nullopt}};
    detail.segments = QList<TranscriptSegmentPayload>{segment("whisper", 0, "Die Spedition liefert am Montag"),
                                                         segment(nullptr, 10, "Spedition ohne Modell"),
                                                         segment("parakeet", 20, "Spedition eines dritten Modells")};
    detail.contextDocuments = {document("11111111-1111-1111-1111-111111111111", "a.pdf", QStringLiteral("Kopf\n  Spedition und Lager  \n\nRest")),
                               document("22222222-2222-2222-2222-222222222222", "b.txt", std::nullopt)};

    EXPECT_TRUE(resolveSummarySources(QStringLiteral("Ab in da zu"), detail).isEmpty()) << "only short words: nothing, not even documents";
    // Without recording details there is nothing to search, which gives an empty list and no
    // error.
    EXPECT_TRUE(resolveSummarySources(QStringLiteral("Spedition"), std::nullopt).isEmpty());

    const auto sources = resolveSummarySources(QStringLiteral("Die Spedition kommt."), detail);
    // Five entries: a segment from each of the two transcripts, both documents without a quote,
    // and the matching line of a.pdf as a quote.
    ASSERT_EQ(sources.size(), 5);
    EXPECT_EQ(sources[0].kind, QStringLiteral("transcript"));
    EXPECT_EQ(sources[0].model, QStringLiteral("whisper"));
    EXPECT_EQ(sources[0].quote, QStringLiteral("Die Spedition liefert am Montag"));
    EXPECT_EQ(sources[1].model, QStringLiteral("unknown")) << "segments without a model belong to the transcript named unknown";
    EXPECT_EQ(sources[2].kind, QStringLiteral("document"));
    // The entry for the document as a whole has no quote; the quoted line is a separate entry at
    // the end.
    EXPECT_FALSE(sources[2].quote.has_value());
    // b.txt has no extracted text and is offered all the same.
    EXPECT_EQ(sources[3].documentName, QStringLiteral("b.txt"));
    EXPECT_EQ(sources[4].quote, QStringLiteral("Spedition und Lager")) << "the best line, trimmed";
    // The parakeet segment contains the searched word, so its absence shows that the missing
    // transcript header, not the wording, kept it out.
    for (const auto& s : sources) EXPECT_NE(s.quote, QStringLiteral("Spedition eines dritten Modells"));

    // The 16 percent line: 25 distinct long words, a segment sharing four of them is offered, three not.
    QStringList words;
    // The inserted letter runs from a to y, which makes 25 different words, from "wortax" to
    // "wortyx".
    for (int i = 0; i < 25; ++i) words << QStringLiteral("wort%1x").arg(QChar(QLatin1Char(static_cast<char>('a' + i))));
    const QString block = words.join(QLatin1Char(' '));
    // The share is measured against the words of the block, as both segments consist wholly of
    // block words. Four of 25 is 0.16 and just reaches the limit; three of 25 is 0.12 and falls
    // short. The two segments use different words, so neither can profit from the other.
    const QList<llm::SummaryTranscriptCandidate> transcripts{
        {QStringLiteral("m"), {{0, 1.0, words.mid(0, 4).join(QLatin1Char(' '))}, {2, 3.0, words.mid(4, 3).join(QLatin1Char(' '))}}}};
    const auto ranked = rankSourceCandidates(block, transcripts, {});
    ASSERT_EQ(ranked.size(), 1);
    // The start time tells which segment was kept: 0 belongs to the one with four words.
    EXPECT_EQ(ranked[0].startSeconds, 0.0);
}

// The limit of six is tested with more candidates than places, so that the order of preference
// becomes visible as well.
TEST(SummarySources, SixAtMostWithFiveSegmentsAndTwoDocuments) {
    records::RecordingDetailPayload detail;
    detail.transcripts = {{QStringLiteral("m"), QString(), std::nullopt}};
    QList<TranscriptSegmentPayload> segments;
    for (int i = 0; i < 5; ++i) {
        TranscriptSegmentPayload s;
        s.model = QStringLiteral("m");
        s.start = i;
        // Each segment repeats both words of the block; the number only makes the texts differ.
        s.text = QStringLiteral("Lager Umzug %1").arg(i);
        segments.append(s);
    }
    detail.segments = segments;
    for (const char* id : {"11111111-1111-1111-1111-111111111111", "22222222-2222-2222-2222-222222222222"}) {
        records::ContextDocumentPayload d;
        d.id = *platform::uuid::parse(QString::fromLatin1(id));
        // The name is the first four characters of the id, so the result shows which of the two
        // documents got the last place.
        d.originalName = QString::fromLatin1(id).left(4);
        // The wording is close to the block but not the same, "Lagers" for "Lager", whereas the
        // segments repeat the block's words exactly.
        d.extractedText = QStringLiteral("Der Umzug des Lagers");
        detail.contextDocuments.append(d);
    }
    const auto sources = resolveSummarySources(QStringLiteral("Lager Umzug"), detail);
    ASSERT_EQ(sources.size(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sources[i].kind, QStringLiteral("transcript"));
    // Five segments leave one place. It goes to the first document, with a quote, and the second
    // document is left out.
    EXPECT_EQ(sources[5].documentName, QStringLiteral("1111"));
    EXPECT_TRUE(sources[5].quote.has_value());
}

TEST(SummarySources, ActionRequestCoding) {
    // The version id is missing from the input. It must decode as unset, and encoding must leave
    // the key out again instead of writing null, so the bytes match the input.
    auto request = coding::decode<llm::SummaryActionGenerationRequest>(
        testing_support::json(R"({"itemType":"event","selectedText":"Termin","sources":[{"kind":"transcript","quote":"q"}]})"));
    ASSERT_TRUE(request.ok());
    EXPECT_FALSE(request->versionID.has_value());
    EXPECT_EQ(coding::serialize(*coding::encode(*request)),
              QByteArray(R"({"itemType":"event","selectedText":"Termin","sources":[{"kind":"transcript","quote":"q"}]})"));
    // Unlike the version id, the list of sources is required: leaving it out makes decoding fail.
    EXPECT_FALSE(coding::decode<llm::SummaryActionGenerationRequest>(testing_support::json(R"({"itemType":"event","selectedText":"x"})")).ok());
}

// ---- Structured summary through the fake provider -----------------------------------------------

class Summaries : public LlmTest {
protected:
    // The fake provider is set up before its configuration is handed to the service.
    void SetUp() override {
        LlmTest::SetUp();
        fake.useForLocalProviders();
        service = std::make_unique<LlmService>(fake.configuration(), nullptr);
        // The part before the double colon selects the provider; only "summary-model" is sent as
        // the model name, which the fixture test checks in the request.
        settings().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::summary-model"));
    }
    // The text is captured by value because the handler runs later, when the request arrives and
    // the argument is gone. Tests call this again to change the answer for the next request.
    void answer(const QString& text) {
        fake.on("POST", "/v1/chat/completions", [text](const FakeHttpServer::Request&) { return FakeProvider::chatCompletion(text); });
    }
    // Reads the first message of the latest request. A missing field yields an empty string, so a
    // changed request shape appears as a failed text comparison and not as a crash.
    QString sentPrompt() const {
        return fake.lastBody().value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString();
    }
    FakeProvider fake;
    // Declared after the fake provider and therefore destroyed before it, so the service does not
    // outlive the server it talks to.
    std::unique_ptr<LlmService> service;
};

TEST_F(Summaries, FixtureTranscriptGivesEveryPartOfTheSummary) {
    const QString transcript = fixture("meeting_transcript.txt");
    answer(fixture("meeting_summary_answer.txt"));
    auto summary = run(service->generateSummary(transcript, QStringLiteral("Teammeeting"), QStringLiteral("Kurz halten."), documents(), {},
                                                markers(), std::nullopt, std::nullopt, QStringLiteral("de")));
    ASSERT_TRUE(summary.ok()) << summary.errorMessage().toStdString();

    // The transcript must close the prompt word for word; a shortened or trimmed one would fail
    // here.
    EXPECT_TRUE(sentPrompt().endsWith(QStringLiteral("Vollständiges Transkript:\n") + transcript));
    EXPECT_EQ(fake.lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("summary-model"));

    // The title in the answer wins over "Teammeeting", which was passed in; the given title serves
    // as a fallback when the answer has none.
    EXPECT_EQ(summary->title, QStringLiteral("Lagerumzug nach Wiesbaden"));
    EXPECT_EQ(summary->shortSummary, QStringLiteral("Umzug des Lagers zum 1. März; Angebote der Spedition bis Freitag."));
    EXPECT_TRUE(summary->detailedSummary->contains(QStringLiteral("```bash\necho inventur\n```"))) << "fences inside the text stay";

    // Two markers went in but one topic is expected: once the answer brings a usable topic,
    // markers without one are not filled up with empty entries.
    ASSERT_EQ(summary->markerTopics.size(), 1);
    EXPECT_EQ(summary->markerTopics[0], (records::MarkerTopicPayload{31.0, QStringLiteral("Spedition"), QStringLiteral("Ben holt Angebote ein")}));

    ASSERT_EQ(summary->actionItems.size(), 2);
    const auto& task = summary->actionItems[0];
    EXPECT_EQ(task.itemType, QStringLiteral("todo"));
    EXPECT_EQ(task.title, QStringLiteral("Drei Speditionsangebote einholen"));
    EXPECT_FALSE(task.startAt.has_value());
    EXPECT_EQ(task.endAt, QDateTime(QDate(2025, 2, 7), QTime(17, 0), Qt::UTC));
    EXPECT_EQ(task.priority, 2);
    EXPECT_EQ(task.sourceStartSeconds, 31.0);
    EXPECT_EQ(task.status, QStringLiteral("open"));
    EXPECT_FALSE(task.id.isNull());
    const auto& appointment = summary->actionItems[1];
    EXPECT_EQ(appointment.itemType, QStringLiteral("event"));
    EXPECT_EQ(appointment.startAt, QDateTime(QDate(2025, 2, 14), QTime(9, 0), Qt::UTC));
    EXPECT_FALSE(appointment.endAt.has_value()) << "a date without a time of day is no start or end";
    EXPECT_TRUE(appointment.needsReview);
    // The items need different ids, or one could not be told from the other later on.
    EXPECT_NE(task.id, appointment.id);

    ASSERT_EQ(summary->summaryBlockSources.size(), 2);
    const auto& first = summary->summaryBlockSources[0];
    // The run of three spaces is kept: normal form serves for comparing, while the stored text
    // stays unnormalized.
    EXPECT_EQ(first.text, QStringLiteral("Der Mietvertrag für die neue Halle ist unterschrieben;   Einzug ist am ersten März."));
    ASSERT_EQ(first.sources.size(), 1) << "a quote that is not in the transcript is dropped";
    EXPECT_EQ(first.sources[0].kind, QStringLiteral("transcript"));
    EXPECT_EQ(first.sources[0].startSeconds, 12.0);
    EXPECT_EQ(first.sources[0].endSeconds, 30.5);
    // These sources came with the answer; the flag is for those worked out afterwards by comparing
    // words.
    EXPECT_FALSE(first.isInferred);
    const auto& second = summary->summaryBlockSources[1];
    ASSERT_EQ(second.sources.size(), 1) << "unknown document and misspelt kind are dropped";
    EXPECT_EQ(second.sources[0].documentID, kDocument);
    EXPECT_EQ(second.sources[0].documentName, QStringLiteral("Angebote.pdf"));
    EXPECT_EQ(second.sources[0].page, 2);
    // The model names a transcript's origin and stays unset for a document source.
    EXPECT_FALSE(second.sources[0].model.has_value());
}

TEST_F(Summaries, AnInvalidAnswerFailsAndTheMarkdownSummaryStandsIn) {
    // generateSummary only reports the failure. The Markdown summary is a separate call, which the
    // caller, here the test, has to make.
    answer(QStringLiteral("Leider kann ich das nicht als JSON liefern."));
    auto summary = run(service->generateSummary(QStringLiteral("Text"), std::nullopt, QString(), {}, {}, {}));
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error().code, QStringLiteral("commandFailed"));
    // Valid JSON is not enough: the top level must be an object, so an array fails too.
    answer(QStringLiteral("[1, 2]"));
    summary = run(service->generateSummary(QStringLiteral("Text"), std::nullopt, QString(), {}, {}, {}));
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.errorMessage(), QStringLiteral("Das Sprachmodell hat keine gültigen Zusammenfassungsdaten geliefert."));

    // The structured parser strips a code fence around its JSON, but the Markdown path leaves the
    // fence in place.
    answer(QStringLiteral("```markdown\n## Überblick\n\nText\n```"));
    auto markdown = run(service->generateDetailedSummary(QStringLiteral("Text"), std::nullopt, QString(), {}, {}, {}));
    ASSERT_TRUE(markdown.ok());
    EXPECT_EQ(*markdown, QStringLiteral("```markdown\n## Überblick\n\nText\n```")) << "returned exactly as received";
}

TEST(SummaryPrompt, SectionsInBothLanguages) {
    // A title that is not set becomes "Aufnahme", and empty sections are filled with "(keine)" so
    // that their labels never stand alone. The transcript is the exception: when empty, nothing
    // follows its label.
    const QString de = LlmService::summaryPrompt(QString(), std::nullopt, QString(), {}, {}, {}, QStringLiteral("de"));
    EXPECT_TRUE(de.contains(QStringLiteral("Write every human-readable field in German.")));
    EXPECT_TRUE(de.contains(QStringLiteral("\n\nTitel: Aufnahme\nSystemweite Regeln sowie Aufnahmetyp- und aufnahmebezogene Instruktionen:\n(keine)\n\n"
                                           "Markierungen:\n(keine)\n\nKontextdokumente:\n(keine)\n\n"
                                           "Zusammenfassungen anderer Aufnahmen als Hintergrundkontext:\n(keine)\n\nVollständiges Transkript:\n")));
    EXPECT_TRUE(de.endsWith(QStringLiteral("Vollständiges Transkript:\n")));
    // Here the title is set but empty, and it stays empty instead of being replaced by the
    // default. The language code is in capitals and must still select the English labels.
    const QString en = LlmService::summaryPrompt(QStringLiteral("T"), QString(), QStringLiteral("Rules"),
                                                    {{std::nullopt, QStringLiteral("n.txt"), QStringLiteral("body")}}, {}, markers(),
                                                    QStringLiteral("EN"));
    EXPECT_TRUE(en.contains(QStringLiteral("Title: \nSystem-wide, recording type, and recording-specific instructions:\nRules\n\n")));
    EXPECT_TRUE(en.contains(QStringLiteral("Markers:\n- 31.0 Sekunden: ")));
    EXPECT_TRUE(en.contains(QStringLiteral("\n- 65.5 Sekunden: ")));
    // A document without an id is still listed, with a word in the prompt's language in place of
    // the id.
    EXPECT_TRUE(en.contains(QStringLiteral("Context documents:\n=== n.txt ===\nDOCUMENT_ID: unknown\nbody\n\n")));
    EXPECT_TRUE(en.endsWith(QStringLiteral("Complete transcript:\nT")));

    records::SummaryContextReferenceSnapshot other;
    other.recordingID = kDocument;
    other.title = QStringLiteral("Vorwoche");
    other.startedAt = QDateTime(QDate(2025, 1, 27), QTime(9, 0), Qt::UTC);
    // Set but empty, which is not the same as unset: the heading "Kurzfassung:" is still written,
    // with nothing after it.
    other.shortSummary = QString();
    const QString block = LlmService::contextSummaryBlock(other, QStringLiteral("de"));
    // Only the start and the end of the heading are compared; the part between title and id is
    // left open.
    EXPECT_TRUE(block.startsWith(QStringLiteral("=== Vorwoche · ")));
    EXPECT_TRUE(block.endsWith(QStringLiteral(" (11111111-2222-3333-4444-555555555555) ===\n\nKurzfassung:\n"))) << block.toStdString();
}

TEST(SummaryPrompt, DetailedSummaryLabels) {
    const QString de = LlmService::detailedSummaryPrompt(QStringLiteral("Text"), std::nullopt, QString(),
                                                            {{std::nullopt, QStringLiteral("d"), QStringLiteral("x")}}, {}, markers(),
                                                            QStringLiteral("de"));
    EXPECT_TRUE(de.startsWith(QStringLiteral("Gib ausschließlich die ausführliche Zusammenfassung als Markdown zurück.")));
    EXPECT_TRUE(de.contains(QStringLiteral("\nTitel: Aufnahme\n\n")));
    EXPECT_TRUE(de.contains(QStringLiteral("DOCUMENT_ID: unbekannt")));
    // This prompt shortens the unit to "s", where the structured prompt writes "Sekunden", so the
    // two marker formats cannot share one expected string.
    EXPECT_TRUE(de.contains(QStringLiteral("Markierungen:\n- 31.0 s: ")));
    EXPECT_TRUE(de.endsWith(QStringLiteral("\n\nTranskription:\nText")));
    // "xx" is no known language, so the labels follow the application language, which is German at
    // this point.
    const QString en = LlmService::detailedSummaryPrompt(QString(), std::nullopt, QString(), {}, {}, {}, QStringLiteral("xx"));
    EXPECT_TRUE(en.startsWith(QStringLiteral("Gib ausschließlich"))) << "an unknown language is the application language";
    // The setting is static and outlives this test. With no language passed, the next prompt must
    // take English from it.
    LlmService::setPreferredLocalizations({QStringLiteral("en")});
    const QString english = LlmService::detailedSummaryPrompt(QString(), std::nullopt, QString(), {}, {}, {}, std::nullopt);
    // The markers come after the documents and the other summaries here, while the structured
    // prompt puts them first.
    EXPECT_TRUE(english.contains(QStringLiteral("Context documents:\n(none)\n\nSummaries of other recordings as background context:\n(none)\n\n"
                                                "Markers:\n(none)\n\nTranscript:\n")));
    // Sets German again for the tests that follow. The checks above are EXPECTs, which do not
    // leave the function, so this line is reached even if one fails; an ASSERT before it could
    // skip it.
    LlmService::setPreferredLocalizations({QStringLiteral("de")});
}

TEST(SummaryParser, TolerantBelowTheTopLevel) {
    struct Case {
        const char* name;
        QString answer;
        // An ASSERT inside one of these functions leaves only that function, so the loop still
        // goes on to the next case.
        std::function<void(const GeneratedSummary&)> check;
    };
    // All cases parse successfully; what differs is which faulty parts are dropped or replaced. In
    // the mixed list a single entry that is no object empties the whole list, including the valid
    // entry before it.
    const QList<Case> cases = {
        {"fence with white space around", QStringLiteral("  \n```json\n{\"title\":\"T\"}\n```  \n"),
         [](const GeneratedSummary& s) { EXPECT_EQ(s.title, QStringLiteral("T")); }},
        {"summary fills the short summary", QStringLiteral(R"({"summary":"kurz"})"),
         [](const GeneratedSummary& s) { EXPECT_EQ(s.shortSummary, QStringLiteral("kurz")); }},
        {"neither", QStringLiteral("{}"),
         [](const GeneratedSummary& s) {
             EXPECT_FALSE(s.shortSummary.has_value());
             EXPECT_EQ(s.title, QStringLiteral("Fallback"));
             // The detailed text becomes an empty string when missing, whereas the short summary
             // stays unset.
             EXPECT_EQ(s.detailedSummary, QString());
             ASSERT_EQ(s.markerTopics.size(), 2) << "one empty topic per marker";
             EXPECT_EQ(s.markerTopics[1], (records::MarkerTopicPayload{65.5, QString(), QString()}));
         }},
        {"empty title is kept", QStringLiteral(R"({"title":""})"), [](const GeneratedSummary& s) { EXPECT_EQ(s.title, QString()); }},
        {"topic seconds as text", QStringLiteral(R"({"markerTopics":[{"markerSeconds":"31","topic":"x"},{"markerSeconds":65.5,"topic":"y"}]})"),
         [](const GeneratedSummary& s) {
             // Seconds given as the text "31" are not converted; that topic is dropped, and marker
             // 31.0 gets no empty one instead.
             ASSERT_EQ(s.markerTopics.size(), 1);
             EXPECT_EQ(s.markerTopics[0].topic, QStringLiteral("y"));
         }},
        // The list an entry comes in says what it is, whatever type word the model wrote into it.
        {"the list decides the kind", QStringLiteral(R"({"appointments":[{"title":"Termin","priority":2.5,"startAt":"2027-01-04T08:00:00Z","endAt":"2027-01-04T09:00:00Z"},)"
                                                    R"({"title":"Treffen","itemType":"appointment"},{"title":"Anruf","type":"todo"}],)"
                                                    R"("actionItems":[{"title":"Aufgabe"},{"title":"Anders","itemType":"event"},{"title":"Frist","type":"task"}]})"),
         [](const GeneratedSummary& s) {
             ASSERT_EQ(s.actionItems.size(), 6);
             for (int i : {0, 1, 2}) EXPECT_EQ(s.actionItems[i].itemType, QStringLiteral("todo")) << s.actionItems[i].title.toStdString();
             for (int i : {3, 4, 5}) EXPECT_EQ(s.actionItems[i].itemType, QStringLiteral("event")) << s.actionItems[i].title.toStdString();
             EXPECT_EQ(s.actionItems[3].title, QStringLiteral("Termin")) << "the appointments come after the tasks";
             EXPECT_EQ(s.actionItems[2].endAt, std::nullopt);
             // 1,799,053,200 seconds is 2027-01-04 09:00 UTC, the end time given in the answer.
             EXPECT_EQ(s.actionItems[3].endAt, QDateTime::fromSecsSinceEpoch(1'799'053'200, Qt::UTC));
             // A priority of 2.5 is not a whole number; it becomes 0 and is not rounded to 2 or 3.
             EXPECT_EQ(s.actionItems[3].priority, 0);
             EXPECT_EQ(s.actionItems[3].confidence, QStringLiteral("medium"));
         }},
        {"task without type", QStringLiteral(R"({"actionItems":[{"title":"Aufgabe","priority":2.5}]})"),
         [](const GeneratedSummary& s) {
             ASSERT_EQ(s.actionItems.size(), 1);
             EXPECT_EQ(s.actionItems[0].itemType, QStringLiteral("todo"));
             EXPECT_EQ(s.actionItems[0].priority, 0);
             EXPECT_EQ(s.actionItems[0].confidence, QStringLiteral("medium"));
         }},
        {"list of mixed values counts as empty", QStringLiteral(R"({"actionItems":[{"title":"a"},"b"]})"),
         [](const GeneratedSummary& s) { EXPECT_TRUE(s.actionItems.isEmpty()); }},
        {"seven sources cut to five, heading match dropped",
         QStringLiteral(R"({"detailedSummary":"# Kopf\n\nAbsatz","summaryBlockSources":[{"text":"Kopf","sources":[{"kind":"transcript","quote":"a"}]},)"
                        R"({"text":"absatz","sources":[)"
                        R"({"kind":"transcript","quote":"a"},{"kind":"transcript","quote":"b"},{"kind":"transcript","quote":"c"},)"
                        R"({"kind":"transcript","quote":"d"},{"kind":"transcript","quote":"e"},{"kind":"transcript","quote":"f"},)"
                        R"({"kind":"transcript","quote":"g"}]}]})"),
         [](const GeneratedSummary& s) {
             // Sources are kept for passages of the text but not for headings, so "Kopf" goes.
             // "absatz" finds "Absatz" because case does not count in the comparison.
             ASSERT_EQ(s.summaryBlockSources.size(), 1);
             EXPECT_EQ(s.summaryBlockSources[0].text, QStringLiteral("absatz"));
             EXPECT_EQ(s.summaryBlockSources[0].sources.size(), 5);
             // The first five are kept in the order of the answer, so the last one is e, and f and
             // g are cut.
             EXPECT_EQ(s.summaryBlockSources[0].sources[4].quote, QStringLiteral("e"));
         }},
    };
    for (const Case& c : cases) {
        // The transcript contains every letter from a to g, so the quote check drops none of the
        // seven sources and the cut to five is the limit's doing alone.
        auto s = LlmService::parseSummary(c.answer, QStringLiteral("Fallback"), markers(), QStringLiteral("a b c d e f g"), {});
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.errorMessage().toStdString();
        c.check(*s);
    }
    // Broken JSON as a whole is an error; the tolerance applies to fields within a readable
    // object.
    EXPECT_FALSE(LlmService::parseSummary(QStringLiteral("{\"title\":"), std::nullopt, {}, {}, {}).ok());
    // With no markers there are no empty topics to create, and with no fallback the title stays
    // unset instead of becoming empty.
    auto noMarkers = LlmService::parseSummary(QStringLiteral("{}"), std::nullopt, {}, {}, {});
    ASSERT_TRUE(noMarkers.ok());
    EXPECT_TRUE(noMarkers->markerTopics.isEmpty());
    EXPECT_FALSE(noMarkers->title.has_value());
}
