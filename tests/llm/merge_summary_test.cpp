// The joint summary of merged recordings, on a real store with real audio and the fake provider:
// the structured summary applied with its version, the detailed-summary prompt of the default
// merge when the structured one fails (checked to the byte in both languages), and a merge that
// goes through when the model fails twice.

#include "common/wav_writer.h"
#include "llm/store_fixture.h"
#include "library/markers.h"
#include "library/merge/merge.h"
#include "llm/answer_text.h"
#include "llm/merge_summary.h"
#include "llm/store_summary_inputs.h"
#include "platform/audio/audio_file.h"
#include "store/library_store.h"

#include <QJsonArray>

using store::RecordingEntity;

using llm_testing::at;
using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;
using testing_support::run;

// GoogleTest finds this printer through QString's own namespace, the global one, so failed
// comparisons show readable text. Inside the unnamed namespace below it would not be found that
// way.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Builds the model's answer as compact JSON. Without a title the key is left out altogether, not
// sent as null or an empty string, and that is the case in which the merge has to name the
// recording itself. The tests compare against the two fixed texts, so a change here needs the same
// change there.
QString structuredAnswer(const std::optional<QString>& title) {
    QJsonObject o{{QStringLiteral("shortSummary"), QStringLiteral("Kurz gesagt.")},
                  {QStringLiteral("detailedSummary"), QStringLiteral("## Ergebnis\n\n- steht")}};
    if (title) o.insert(QStringLiteral("title"), *title);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

class MergeSummary : public llm_testing::StoreLlmTest {
protected:
    void SetUp() override {
        // The base fixture comes first because the writer is built on the service it provides.
        StoreLlmTest::SetUp();
        writer = std::make_unique<llm::MergeSummaryWriter>(*service);
    }
    // A recording with `seconds` of quiet audio and a transcript, saved.
    store::RecordingEntity source(const QString& title, qint64 start, double seconds, const QString& transcript,
                           std::optional<QUuid> session = std::nullopt, const QString& device = QStringLiteral("mac")) {
        // The recording is entered first, then completed field by field and saved at the end.
        // merge() passes nothing but ids, so whatever the merge should see has to be in the store
        // by then.
        store::RecordingEntity r = add(title, start, session, device);
        // The cast drops fractions of a second from the end time, while the audio length below
        // keeps them; whole numbers make both agree.
        r.setEndedAt(at(start + static_cast<qint64>(seconds)));
        r.setTranscript(transcript);
        r.setStatus(QStringLiteral("completed"));
        r.setProcessingPhase(QStringLiteral("completed"));
        // One channel at 8000 samples a second: 3 seconds give 24,000 samples, 60 seconds give
        // 480,000. The file goes where the store expects this recording's audio, under the name
        // the entity already carries.
        std::vector<float> samples(static_cast<size_t>(seconds * 8000), 0.05f);
        EXPECT_TRUE(testing_support::writeWav(store::recordingsDirectory() + QLatin1Char('/') + r.audioFilename(), samples, 8000, 1).ok());
        save();
        return r;
    }
    // Without a mode this is the default merge, the one that falls back to a second request. The
    // writer stays owned by the fixture and is lent as a plain pointer, so it has to outlive the
    // run.
    platform::Expected<store::RecordingEntity> merge(const QList<QUuid>& ids, std::optional<QString> mode = std::nullopt) {
        return run(library::merge::mergeRecordings(*store, ids, false, std::move(mode), false, writer.get()));
    }
    // Answers the structured request with `first` and every later one with `later`.
    void answers(FakeHttpServer::Response first, FakeHttpServer::Response later) {
        // The choice depends on the shared counter: the request that finds it at 0 gets the first
        // answer, and each one after that the later answer. A test that runs several merges
        // therefore resets the counter before each, or its structured request would be treated as
        // a later one.
        fake.on("POST", "/v1/chat/completions", [this, first, later](const FakeHttpServer::Request&) { return calls++ == 0 ? first : later; });
    }
    // The prompt of this merge's request `index` (the requests of earlier cases come before it).
    QString prompt(int index) const {
        // The server's list covers the whole test, so the index counts from the start of the
        // latest merge. With two requests from an earlier case and two from this one, prompt(1)
        // reads entry 4 - 2 + 1 = 3, the last. This holds only while the counter was reset before
        // the merge and the index is below it; a larger index runs past the end of the list.
        const auto requests = fake.requestsTo("/v1/chat/completions");
        return QJsonDocument::fromJson(requests.at(requests.size() - calls + index).body)
            .object()
            .value(QStringLiteral("messages"))
            .toArray()
            .at(0)
            .toObject()
            .value(QStringLiteral("content"))
            .toString();
    }
    static FakeHttpServer::Response failure() { return FakeHttpServer::Response{500, {}, QByteArrayLiteral("{\"error\":\"down\"}")}; }

    std::unique_ptr<llm::MergeSummaryWriter> writer;
    // Requests answered since the last reset. It selects the answer in answers() and locates the
    // merge's requests in prompt().
    int calls = 0;
};

TEST_F(MergeSummary, TheStructuredSummaryIsAppliedAndRecordedAsTheMergeVersion) {
    const struct {
        const char* what;
        std::optional<QString> title;
        const char* expectedTitle;
    } cases[] = {
        {"with a title", QStringLiteral("Gemeinsamer Titel"), "Gemeinsamer Titel"},
        {"without a title", std::nullopt, "Zusammenführung: Erste"},
    };
    for (const auto& c : cases) {
        calls = 0;
        // The later answer is a failure on purpose: a needless second request would raise the
        // counter to 2 and be noticed below.
        answers(FakeProvider::chatCompletion(structuredAnswer(c.title)), failure());
        const store::RecordingEntity a = source(QStringLiteral("Erste"), 0, 3, QStringLiteral("Hallo"));
        const store::RecordingEntity b = source(QStringLiteral("Zweite"), 100, 2, QStringLiteral("Tschüss"));
        auto merged = merge({a.id(), b.id()});
        ASSERT_TRUE(merged.ok()) << c.what << ": " << merged.errorMessage().toStdString();
        // Read back from the store by id, so the checks cover what was saved and not just what the
        // merge returned.
        const store::RecordingEntity m = *store->recording(merged->id());
        EXPECT_EQ(calls, 1) << c.what;
        // A title from the model wins; without one the name is built from the first recording,
        // here "Zusammenführung: " plus "Erste".
        EXPECT_EQ(m.title(), QString::fromUtf8(c.expectedTitle)) << c.what;
        EXPECT_EQ(m.summary(), QStringLiteral("Kurz gesagt.")) << c.what;
        EXPECT_EQ(m.detailedSummary(), QStringLiteral("## Ergebnis\n\n- steht")) << c.what;
        EXPECT_EQ(m.codexModel(), QStringLiteral("lmstudio::m")) << c.what;
        // Each transcript stands under its recording's title in square brackets, with an empty
        // line between recordings. The structured request gets the same joined text as the
        // fall-back prompt.
        EXPECT_TRUE(prompt(0).contains(QStringLiteral("[Erste]\nHallo\n\n[Zweite]\nTschüss"))) << c.what;
        // The summary has to exist twice: on the recording and as the one current version, whose
        // snapshot names the same model.
        const auto versions = store->versionsWithSnapshots(m.id());
        ASSERT_EQ(versions.size(), 1) << c.what;
        EXPECT_EQ(versions[0].versionType, QStringLiteral("merge"));
        EXPECT_TRUE(versions[0].isCurrent);
        ASSERT_TRUE(versions[0].snapshot);
        EXPECT_EQ(versions[0].snapshot->summaryModel, QStringLiteral("lmstudio::m"));
        EXPECT_EQ(versions[0].snapshot->summary.shortSummary, QStringLiteral("Kurz gesagt."));
    }
}

// A failed structured summary: the prompt for the detailed summary alone, to the byte.
TEST_F(MergeSummary, TheDefaultMergeFallsBackToTheDetailedSummaryPrompt) {
    // The whole text is compared, so a changed word, line break or section order in the prompt
    // fails here. The frame follows the summary's language, while title and transcripts stay as
    // they are. "EN" in capitals shows that the language code is matched without regard to case.
    const struct {
        const char* language;
        const char* prompt;  // %1 instructions, %2 marker date
    } cases[] = {
        {"de",
         "Gib ausschließlich die ausführliche Zusammenfassung als Markdown zurück. Schreibe den gesamten Inhalt durchgehend auf Deutsch. "
         "Alle Überschriften, Unterüberschriften, Tabellen- und Listenbezeichnungen müssen Deutsch sein. Erzeuge kein Inhaltsverzeichnis; "
         "die App erstellt es automatisch. Diese Sprachvorgabe hat Vorrang vor allen anderen Instruktionen."
         "\nTitel: Zusammenführung: Erste"
         "\n\nSystemweite Regeln sowie Aufnahmetyp- und aufnahmebezogene Instruktionen:\n%1"
         "\n\nKontextdokumente:\n(keine)"
         "\n\nZusammenfassungen anderer Aufnahmen als Hintergrundkontext:\n(keine)"
         "\n\nMarkierungen:\n- 65.0 s: %2"
         "\n\nTranskription:\n[Erste]\nHallo\n\n[Zweite]\nTschüss"},
        {"EN",
         "Return only the detailed summary as Markdown. Write the entire content consistently in English. All headings, subheadings, "
         "and table or list labels must be English. Do not create a table of contents; the app builds it automatically. This language "
         "requirement overrides all other instructions."
         "\nTitle: Zusammenführung: Erste"
         "\n\nSystem-wide, recording type, and recording-specific instructions:\n%1"
         "\n\nContext documents:\n(none)"
         "\n\nSummaries of other recordings as background context:\n(none)"
         "\n\nMarkers:\n- 65.0 s: %2"
         "\n\nTranscript:\n[Erste]\nHallo\n\n[Zweite]\nTschüss"},
    };
    for (const auto& c : cases) {
        calls = 0;
        answers(failure(), FakeProvider::chatCompletion(QStringLiteral("# Nur ausführlich")));
        // The length of 60 seconds matters: the marker lies 5 seconds into the second recording
        // and so must appear at 60 + 5 = 65.0 seconds in the merged one. The gap between the start
        // times, 100 seconds, plays no part in that.
        store::RecordingEntity a = source(QStringLiteral("Erste"), 0, 60, QStringLiteral("Hallo"));
        a.setSummaryOutputLanguage(QString::fromLatin1(c.language));
        store::RecordingEntity b = source(QStringLiteral("Zweite"), 100, 2, QStringLiteral("Tschüss"));
        // source() has already saved once; the language was set after that and needs a save of its
        // own to reach the merge.
        save();
        const QDateTime markedAt = at(105);
        ASSERT_TRUE(library::setMarkers(*store, b.id(), {records::MarkerPayload{5, markedAt}}));
        // The expected instructions come from the same function that the service offers, read from
        // the stored recordings before the merge. The test thus fixes where they stand in the
        // prompt and leaves their wording open.
        const QString instructions = llm::summaryInstructions(*store, {*store->recording(a.id()), *store->recording(b.id())}, true);

        // The ids are passed in reverse. The title and the transcript must still begin with
        // "Erste", so the order of the ids does not decide the order of the parts.
        auto merged = merge({b.id(), a.id()});
        ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
        // This has to stop the test: with one request only, prompt(1) would read past the end of
        // the request list.
        ASSERT_EQ(calls, 2) << c.language;
        // Both values go into one arg() call, which fills the places in a single pass. Chained
        // calls would also replace a "%2" that happened to stand in the instructions. Empty
        // instructions appear as the empty mark of the prompt's language, picked here by the first
        // letter of the code.
        EXPECT_EQ(prompt(1), QString::fromUtf8(c.prompt).arg(instructions.isEmpty() ? QString::fromUtf8(c.language[0] == 'd' ? "(keine)" : "(none)") : instructions,
                                                               llm::localDateTime(markedAt)))
            << c.language;
        const store::RecordingEntity m = *store->recording(merged->id());
        EXPECT_EQ(m.detailedSummary(), QStringLiteral("# Nur ausführlich"));
        EXPECT_EQ(m.title(), QStringLiteral("Zusammenführung: Erste"));
        // The second request asks for the detailed text alone, so the short summary stays unset
        // and is not filled with an empty string. The title is the built one for the same reason.
        EXPECT_FALSE(m.summary().has_value());
        const auto versions = store->versionsWithSnapshots(m.id());
        ASSERT_EQ(versions.size(), 1);
        EXPECT_EQ(versions[0].versionType, QStringLiteral("merge"));
        // The model is recorded for the fall-back too, since a summary did come from it.
        EXPECT_EQ(versions[0].snapshot->summaryModel, QStringLiteral("lmstudio::m"));
    }
}

// A failed summary must not cost the user the merge. The default mode still records its version,
// but model and start time stay unset, so it does not look like the result of a summary run.
TEST_F(MergeSummary, AModelThatFailsTwiceStillMergesWithAVersionWithoutRun) {
    answers(failure(), failure());
    const store::RecordingEntity a = source(QStringLiteral("Erste"), 0, 3, QStringLiteral("Hallo"));
    const store::RecordingEntity b = source(QStringLiteral("Zweite"), 100, 2, QStringLiteral("Tschüss"));
    auto merged = merge({a.id(), b.id()});
    ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
    EXPECT_EQ(calls, 2);
    const store::RecordingEntity m = *store->recording(merged->id());
    EXPECT_FALSE(m.summary().has_value());
    EXPECT_FALSE(m.detailedSummary().has_value());
    const auto versions = store->versionsWithSnapshots(m.id());
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions[0].versionType, QStringLiteral("merge"));
    EXPECT_FALSE(versions[0].snapshot->summaryModel.has_value());
    EXPECT_FALSE(versions[0].snapshot->summaryStartedAt.has_value());
    // An absent list and an empty one are both accepted.
    EXPECT_TRUE(versions[0].snapshot->summaryContextReferences.value_or(QList<records::SummaryContextReferenceSnapshot>()).isEmpty());
}

// The other modes ask once, with no fall-back; a version only when the summary came.
TEST_F(MergeSummary, AppendAndTracksAskOnceAndRecordAVersionOnlyOnSuccess) {
    // Each mode runs once with a usable answer and once with a failure. In the failing runs a
    // fall-back would show as a second request, which the counter check rules out.
    const struct {
        const char* mode;
        bool succeeds;
    } cases[] = {{"append", true}, {"append", false}, {"tracks", true}, {"tracks", false}};
    for (const auto& c : cases) {
        calls = 0;
        answers(c.succeeds ? FakeProvider::chatCompletion(structuredAnswer(std::nullopt)) : failure(), failure());
        const store::RecordingEntity a = source(QStringLiteral("Erste"), 0, 3, QStringLiteral("Hallo"), std::nullopt, QStringLiteral("iPhone"));
        const store::RecordingEntity b = source(QStringLiteral("Zweite"), 100, 2, QStringLiteral("Tschüss"));
        auto merged = merge({a.id(), b.id()}, QString::fromLatin1(c.mode));
        ASSERT_TRUE(merged.ok()) << c.mode << ": " << merged.errorMessage().toStdString();
        EXPECT_EQ(calls, 1) << c.mode;
        const store::RecordingEntity m = *store->recording(merged->id());
        EXPECT_EQ(m.summary().has_value(), c.succeeds) << c.mode;
        // Without a generated title the recording keeps its own.
        EXPECT_EQ(m.title(), QString::fromUtf8(c.mode[0] == 'a' ? "Zusammenführung: Erste" : "Erste")) << c.mode;
        // The prompt carries the built title in both modes, even for tracks, where the recording
        // itself does not take it over.
        EXPECT_TRUE(prompt(0).contains(QStringLiteral("Zusammenführung: Erste"))) << c.mode;
        // In contrast to the default merge, a failed summary leaves no version at all: 1 on
        // success, 0 otherwise.
        EXPECT_EQ(store->versionsWithSnapshots(m.id()).size(), c.succeeds ? 1 : 0) << c.mode;
    }
}

// The prompt's pieces: an empty part gets the empty mark, white space is text; two documents are
// an empty line apart; marker offsets in their shortest form.
TEST(MergedSummaryPrompt, EmptyPartsAndPresentParts) {
    const QString rule = QStringLiteral(
        "Gib ausschließlich die ausführliche Zusammenfassung als Markdown zurück. Schreibe den gesamten Inhalt durchgehend auf Deutsch. "
        "Alle Überschriften, Unterüberschriften, Tabellen- und Listenbezeichnungen müssen Deutsch sein. Erzeuge kein Inhaltsverzeichnis; "
        "die App erstellt es automatisch. Diese Sprachvorgabe hat Vorrang vor allen anderen Instruktionen.");
    // The function is static and gets all its parts as arguments, so neither store nor provider is
    // needed. Every part that can be missing is empty here, and each must keep its heading and
    // show the mark; a dropped heading would change the text.
    EXPECT_EQ(llm::MergeSummaryWriter::mergedSummaryPrompt(QStringLiteral("de"), QStringLiteral("T"), QString(), {}, {}, {}, QStringLiteral("X")),
              rule + QStringLiteral("\nTitel: T"
                                    "\n\nSystemweite Regeln sowie Aufnahmetyp- und aufnahmebezogene Instruktionen:\n(keine)"
                                    "\n\nKontextdokumente:\n(keine)"
                                    "\n\nZusammenfassungen anderer Aufnahmen als Hintergrundkontext:\n(keine)"
                                    "\n\nMarkierungen:\n(keine)"
                                    "\n\nTranskription:\nX"));

    const QUuid d1 = QUuid::createUuid();
    // One document has an id and one has none; the second must be labelled "unknown" and not lose
    // its DOCUMENT_ID line.
    const QList<llm::DocumentContext> documents = {{d1, QStringLiteral("a.txt"), QStringLiteral("Inhalt A")},
                                              {std::nullopt, QStringLiteral("b.txt"), QStringLiteral("Inhalt B")}};
    const QDateTime when = at(5);
    // The instructions are a single space, which has to survive as it is and not count as empty.
    // The offsets cover both forms: a whole 65 is written as 65.0, while 70.25 keeps its two
    // decimals. Both markers share one time, so their lines differ in the offset alone.
    const QString prompt = llm::MergeSummaryWriter::mergedSummaryPrompt(
        QStringLiteral("en"), QStringLiteral("T"), QStringLiteral(" "), documents, {}, {{65, when}, {70.25, when}}, QStringLiteral("X"));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n\nSystem-wide, recording type, and recording-specific instructions:\n \n\nContext documents:\n=== a.txt ===\nDOCUMENT_ID: ") +
                                platform::uuid::toText(d1) + QStringLiteral("\nInhalt A\n\n=== b.txt ===\nDOCUMENT_ID: unknown\nInhalt B\n\n")))
        << prompt.toStdString();
    // The marker list must end directly before the transcript heading, with one empty line between
    // them.
    EXPECT_TRUE(prompt.contains(QStringLiteral("\n\nMarkers:\n- 65.0 s: ") + llm::localDateTime(when) + QStringLiteral("\n- 70.25 s: ") +
                                llm::localDateTime(when) + QStringLiteral("\n\nTranscript:\nX")))
        << prompt.toStdString();
}
