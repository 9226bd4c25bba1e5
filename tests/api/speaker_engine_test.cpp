// The real speaker engine in the api-harness program: its two models come down from a fake model
// hub on 127.0.0.1 (named in the model sources file with their sizes and digests, beside the
// generated Whisper model), and the processing job diarizes an uploaded recording with them.

#include "api/library/harness.h"
#include "llm/fake_provider.h"
#include "records/model_choice.h"
#include "speakers/speaker_test_models.h"
#include "store/library_store.h"
#include "transcription/transcription_test_support.h"

#include "platform/files.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using records::TranscriptSegmentPayload;

using namespace testing_support;
using llm_testing::FakeProvider;

namespace {

// The digest and size come from the description, never from the bytes the hub serves. That lets a
// test serve changed bytes while the program still expects the described ones.
QJsonObject modelFile(const speakers::engine::SpeakerModelFile& f) {
    return QJsonObject{{QStringLiteral("repository"), f.repository}, {QStringLiteral("revision"), f.revision}, {QStringLiteral("path"), f.path},
                       {QStringLiteral("sha256"), f.sha256}, {QStringLiteral("byteCount"), f.byteCount}};
}

}  // namespace

// The hub and the language-model provider run in this process; the program learns of them from the
// sources file and from the endpoint argument. A test calls startWithRealEngine(sourcesFile()) and
// then processedSegments(), which also stops the program, so files and store are looked at after
// it has ended. Changes to what the hub serves belong before the start.
class SpeakerEngineThroughTheApi : public HarnessTest {
protected:
    void SetUp() override {
        HarnessTest::SetUp();
        // Fills the Whisper part of the sources, which sourcesFile() later writes out, and puts
        // the matching files on the hub.
        speech = transcription_testing::serveGeneratedModels(hub);
        models = speakers_testing::testSpeakerModels(QStringLiteral(QBC_SPEAKER_TEST_DATA));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with half a set
        // of models.
        ASSERT_TRUE(models.complete());
        const auto& seg = models.sources.segmentation;
        const auto& emb = models.sources.embedding;
        // Repository, revision and path are taken from the same description that sourcesFile()
        // writes, so the program asks for exactly what is registered here.
        hub.setFile(seg.repository, seg.revision, seg.path, transcription_testing::FakeModelHub::File{models.segmentation});
        hub.setFile(emb.repository, emb.revision, emb.path, transcription_testing::FakeModelHub::File{models.embedding});

        auto& settings = platform::Settings::shared();
        settings.setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
        fake.useForLocalProviders();
        records::models::saveDefaultTranscriptionModels(
            {{QString::fromLatin1(transcription::kWhisperLargeV3), QStringLiteral("de"), true}}, std::nullopt);
        settings.sync();
        const QString answer = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("title"), QStringLiteral("Gespräch")},
                                                                          {QStringLiteral("shortSummary"), QStringLiteral("Kurz.")},
                                                                          {QStringLiteral("detailedSummary"), QStringLiteral("Lang.")}})
                                                     .toJson(QJsonDocument::Compact));
        // The answer is captured by value because the handler is called long after SetUp has
        // returned. Every completion request gets this same summary.
        fake.on("POST", "/v1/chat/completions", [answer](const FakeHttpServer::Request&) { return FakeProvider::chatCompletion(answer); });
    }

    // The sources file the program reads: the hub, the Whisper files and the speaker models.
    QString sourcesFile() {
        QJsonArray files;
        for (const auto& f : speech.whisperLargeV3Files) {
            files.append(QJsonObject{{QStringLiteral("path"), f.path}, {QStringLiteral("sha256"), f.sha256}, {QStringLiteral("byteCount"), f.byteCount}});
        }
        QJsonObject o{{QStringLiteral("hubBaseURL"), speech.hubBaseURL.toString()},
                      {QStringLiteral("whisperRepository"), speech.whisperRepository},
                      {QStringLiteral("whisperRevision"), speech.whisperRevision},
                      {QStringLiteral("whisperFiles"), files}};
        o.insert(QStringLiteral("speakerModels"), QJsonObject{{QStringLiteral("segmentation"), modelFile(models.sources.segmentation)},
                                                              {QStringLiteral("embedding"), modelFile(models.sources.embedding)}});
        const QString path = temp.file(QStringLiteral("sources.json"));
        // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions
        // that return void. The path is returned even when the write failed.
        EXPECT_TRUE(platform::files::writeAtomically(path, QJsonDocument(o).toJson()).ok());
        return path;
    }

    void startWithRealEngine(const QString& sources) {
        // The arguments have to be set before start().
        extraArguments = {QStringLiteral("--process"),      QStringLiteral("--speaker-engine"), QStringLiteral("--model-sources"), sources,
                          QStringLiteral("--llm-endpoint"), fake.baseUrl().toString(),         QStringLiteral("--memory-keychain")};
        start();
    }

    // Uploads the test speech and waits until its job has ended; the recording's segments.
    QList<TranscriptSegmentPayload> processedSegments() {
        // The client picks the recording's id and sends it as a form field, so the upload's reply
        // need not be parsed to follow the job.
        const QUuid id = QUuid::createUuid();
        const QByteArray audio = transcription_testing::readFile(QStringLiteral(QBC_TEST_SPEECH));
        EXPECT_EQ(form("POST", QStringLiteral("/api/v1/recordings"),
                       {FormPart::field(QStringLiteral("id"), text(id)), FormPart::field(QStringLiteral("startedAt"), QStringLiteral("2025-03-01T09:30:00Z")),
                        FormPart::file(QStringLiteral("audio"), QStringLiteral("gespräch.wav"), audio, QStringLiteral("audio/wav"))})
                      .status,
                  202);
        // A failed job ends the wait too. It then shows up as a wrong status in the check below
        // instead of using up the whole waiting time.
        const bool ended = pumpUntil(
            [&] {
                const QString status = detail(id).value(QStringLiteral("status")).toString();
                return status == QLatin1String("completed") || status == QLatin1String("failed");
            },
            240000);
        EXPECT_TRUE(ended);
        EXPECT_EQ(detail(id).value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
        // The store is opened by this process only after the program has ended with exit code 0.
        EXPECT_EQ(stop(), 0);
        QList<TranscriptSegmentPayload> segments;
        withStore([&](store::LibraryStore& store) {
            auto r = store.recording(id);
            // A fatal failure here leaves only the lambda. The list then stays empty, and the
            // tests stop at their own check for an empty list.
            ASSERT_TRUE(r.has_value());
            ASSERT_TRUE(r->segmentsJSON().has_value());
            segments = *store::LibraryStore::decodeSegmentsJSON(*r->segmentsJSON());
        });
        return segments;
    }

    transcription_testing::FakeModelHub hub;
    transcription::ModelSources speech;
    // Holds the model bytes as well as their description; the tests compare the installed files
    // with these bytes.
    speakers_testing::TestSpeakerModels models;
    FakeProvider fake;
    TempFolder temp;
};

TEST_F(SpeakerEngineThroughTheApi, DownloadsTheSpeakerModelsFromTheHubAndDiarizesWithThem) {
    startWithRealEngine(sourcesFile());
    const QList<TranscriptSegmentPayload> segments = processedSegments();
    ASSERT_FALSE(segments.isEmpty());
    // Without a diarization the segments would keep the transcription's empty speakers.
    for (const auto& s : segments) EXPECT_TRUE(s.speaker.value_or(QString()).startsWith(QStringLiteral("Speaker "))) << s.speaker.value_or(QString()).toStdString();
    // One request each: the whole run, from start to finished job, fetches a model's bytes a
    // single time.
    EXPECT_EQ(hub.storageRequests(models.sources.segmentation.path), 1);
    EXPECT_EQ(hub.storageRequests(models.sources.embedding.path), 1);
    const QString root = dataFolder() + QStringLiteral("/Models/diarization-models/");
    // An installed file lies under a folder for its model, followed by the file's path in the
    // repository. Comparing all bytes also shows that the two models were not swapped.
    EXPECT_EQ(transcription_testing::readFile(root + QStringLiteral("segmentation-3.0/") + models.sources.segmentation.path), models.segmentation);
    EXPECT_EQ(transcription_testing::readFile(root + QStringLiteral("speaker-profiles-community1/") + models.sources.embedding.path), models.embedding);
}

TEST_F(SpeakerEngineThroughTheApi, AModelWhoseDigestDiffersIsNotInstalledAndTheRecordingKeepsItsSegments) {
    // The hub serves other bytes of the same size than the sources file names: the download is
    // refused, and the job completes without speakers (a local diarization failure is not fatal).
    QByteArray other = models.embedding;
    // XOR with a value other than zero always changes the byte and leaves the length alone, so a
    // check of the size alone would let this file through.
    other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 0x5a);
    // Only the served bytes are replaced. models.sources keeps the digest of the real model, and
    // that is what sourcesFile() writes on the next line.
    hub.file(models.sources.embedding.repository, models.sources.embedding.revision, models.sources.embedding.path).served = other;
    startWithRealEngine(sourcesFile());
    const QList<TranscriptSegmentPayload> segments = processedSegments();
    ASSERT_FALSE(segments.isEmpty());
    // A segment without any speaker passes as well, as value_or turns it into an empty text that
    // lacks the prefix.
    for (const auto& s : segments) EXPECT_FALSE(s.speaker.value_or(QString()).startsWith(QStringLiteral("Speaker "))) << s.speaker.value_or(QString()).toStdString();
    // Only the embedding model is looked for, because the segmentation model was served unchanged.
    EXPECT_FALSE(QFileInfo::exists(dataFolder() + QStringLiteral("/Models/diarization-models/speaker-profiles-community1/") +
                                   models.sources.embedding.path));
}
