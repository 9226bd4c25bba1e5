// The speaker engine's models as the program fetches them: from the model hub at their pinned
// revisions, through the speech models' staging folder, checks, marker and swap.

#include "app/speaker_models.h"
#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/paths.h"
#include "speakers/engine/model_files.h"
#include "speakers/engine/speaker_engine.h"
#include "speakers/speaker_test_models.h"
#include "platform/audio/audio_file.h"
#include "speakers/diarization.h"
#include "transcription/transcription_test_support.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using records::TranscriptSegmentPayload;

namespace {

using testing_support::run;
using transcription_testing::FakeModelHub;
using transcription_testing::readFile;
namespace eng = speakers::engine;

const QString kData = QStringLiteral(QBC_SPEAKER_TEST_DATA);

class SpeakerModelDownloads : public ::testing::Test {
protected:
    // The app data folder is redirected before anything else, so every model path the code derives
    // later lies in the test's temporary folder. The hub then serves each file under the same
    // repository, revision and path that the installed sources name; if one of the three differed,
    // the engine would ask for a file the hub does not have.
    void SetUp() override {
        platform::paths::overrideAppDataFolder(folder.path());
        const speakers_testing::TestSpeakerModels models = speakers_testing::testSpeakerModels(kData);
        ASSERT_TRUE(models.complete());
        segmentation = models.segmentation;
        embedding = models.embedding;
        sources = models.sources;
        const eng::SpeakerModelFile& seg = sources.segmentation;
        const eng::SpeakerModelFile& emb = sources.embedding;
        hub.setFile(seg.repository, seg.revision, seg.path, FakeModelHub::File{segmentation});
        hub.setFile(emb.repository, emb.revision, emb.path, FakeModelHub::File{embedding});
        transcription::installModelSources(transcription_testing::sourcesFor(hub));
        eng::installSpeakerModelSources(sources);
        app::installSpeakerModelDownloads();
    }
    // What SetUp installs outlives the fixture object, so each piece is taken back here: the
    // downloader, both sets of sources and the folder override. Otherwise a later test would still
    // point at this test's hub and folder, which are destroyed with the fixture.
    void TearDown() override {
        eng::installModelFileDownloader({});
        eng::resetSpeakerModelSources();
        transcription::resetModelSources();
        platform::paths::overrideAppDataFolder(QString());
    }

    // Returns a reference into the hub, so assigning to it or changing it alters what the next
    // download receives.
    FakeModelHub::File& servedEmbedding() { return hub.file(sources.embedding.repository, sources.embedding.revision, sources.embedding.path); }

    testing_support::TempFolder folder;
    FakeModelHub hub;
    QByteArray segmentation, embedding;
    eng::SpeakerModelSources sources;
};

TEST_F(SpeakerModelDownloads, BothModelsComeDownOnceIntoTheirFoldersWithTheirMarker) {
    auto engine = speakers::createSpeakerEngine();
    auto ready = run(engine->prepare());
    // Preparing the engine is what fetches the models; the paths below are read only after it has
    // succeeded.
    ASSERT_TRUE(ready) << ready.errorMessage().toStdString();
    const QString root = folder.path() + QStringLiteral("/Models/diarization-models");
    EXPECT_EQ(readFile(root + QStringLiteral("/segmentation-3.0/onnx/model.onnx")), segmentation);
    EXPECT_EQ(readFile(root + QStringLiteral("/speaker-profiles-community1/embedding.onnx")), embedding);
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/segmentation-3.0/.quillbergcast-verified")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/speaker-profiles-community1/.quillbergcast-verified")));
    EXPECT_TRUE(eng::speakerModelsInstalled());
    EXPECT_TRUE(transcription_testing::stagingFolders().isEmpty());

    // A new engine object, so nothing it holds itself can spare the download; it has to find the
    // installed files.
    auto second = speakers::createSpeakerEngine();
    ASSERT_TRUE(run(second->prepare()));
    // The counts cover both engines: 1 means the first fetched the file once and the second did
    // not fetch it at all.
    EXPECT_EQ(hub.storageRequests(QStringLiteral("onnx/model.onnx")), 1);
    EXPECT_EQ(hub.storageRequests(QStringLiteral("embedding.onnx")), 1);
}

TEST_F(SpeakerModelDownloads, AFileThatFailsItsChecksIsNotInstalled) {
    // Each case receives the intact served file and spoils it in one way; the name appears in the
    // trace of a failing check.
    struct Case {
        const char* name;
        std::function<void(FakeModelHub::File&)> breakIt;
    };
    const Case cases[] = {
        {"other bytes of the same size", [this](FakeModelHub::File& f) {
             // Works on a copy, because the following cases and the reset in the loop need the
             // intact bytes. The XOR with a non-zero value is certain to change the byte while the
             // length stays the same, so comparing sizes alone could not notice it.
             QByteArray other = embedding;
             other[1000] = static_cast<char>(other[1000] ^ 0x55);
             f.served = other;
         }},
        {"truncated", [this](FakeModelHub::File& f) { f.served = embedding.left(4096); }},
        {"an error page", [](FakeModelHub::File& f) { f.status = 503; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the full answer first, so that damage from the case before, such as replaced
        // bytes, does not add to this one.
        servedEmbedding() = FakeModelHub::File{embedding};
        c.breakIt(servedEmbedding());
        auto engine = speakers::createSpeakerEngine();
        auto ready = run(engine->prepare());
        ASSERT_FALSE(ready);
        // The segmentation model is served intact in all cases, so this also shows that one good
        // model of the two does not count as installed.
        EXPECT_FALSE(eng::speakerModelsInstalled());
        EXPECT_FALSE(QFileInfo::exists(eng::modelFolder(sources.embedding)));
        EXPECT_TRUE(transcription_testing::stagingFolders().isEmpty());
        // One second of samples at 16 kHz. The file is still spoiled at this point, so diarizing
        // after a failed prepare has to end with the error code for a missing model instead of
        // returning turns.
        auto turns = run(engine->diarize(QVector<float>(16000, 0.1f)));
        ASSERT_FALSE(turns);
        EXPECT_EQ(turns.error().code, QLatin1String(speakers::kModelUnavailable));
    }
}

// The whole chain on the real networks: the models come down on first use, a recording of
// 272 seconds is diarized in two chunks, the chunks' speakers are joined with voice vectors of
// the same engine, and every segment gets a label (the random-weight models hear speech
// everywhere). The labels themselves mean nothing with random weights. One thread, so that the
// long run does not crowd out the tests beside it.
TEST_F(SpeakerModelDownloads, ARecordingIsDiarizedInChunksOnTheRealNetworks) {
    // The real engine once more: the shared runtime loads this test's networks, not an engine an
    // earlier test left loaded.
    speakers::installSpeakerEngineFactory({});
    std::vector<float> samples(static_cast<size_t>(272 * 16000));
    // The tone changes every second: 180 Hz for samples 0 to 15999, 260 Hz for 16000 to 31999,
    // then again from the start. Both frequencies complete whole cycles in a second, so the wave
    // passes through zero at each change and does not jump.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * (i % 32000 < 16000 ? 180.0 : 260.0) * double(i) / 16000.0));
    const QString audio = folder.path() + QStringLiteral("/long.wav");
    ASSERT_TRUE(testing_support::writeWav(audio, samples, 16000, 1));
    QList<records::TranscriptSegmentPayload> segments;
    // Nine segments of 20 seconds with gaps of 10: the first runs from 5 to 25, the last from 245
    // to 265, so all of them end before the audio does at 272.
    for (int i = 0; i < 9; ++i) {
        records::TranscriptSegmentPayload s;
        s.start = i * 30 + 5;
        s.end = i * 30 + 25;
        s.text = QStringLiteral("Satz");
        segments.append(s);
    }
    QList<int> progress;
    auto labelled = run(speakers::diarize(audio, segments, [&](int p) { progress.append(p); }, true, {}, 1));
    ASSERT_TRUE(labelled) << labelled.errorMessage().toStdString();
    ASSERT_EQ(labelled->size(), segments.size());
    // Only the prefix is compared, since the number after it depends on the random weights.
    for (const records::TranscriptSegmentPayload& s : *labelled) {
        ASSERT_TRUE(s.speaker);
        EXPECT_TRUE(s.speaker->startsWith(QStringLiteral("Speaker "))) << s.speaker->toStdString();
    }
    EXPECT_EQ(progress.first(), 84);
    EXPECT_EQ(progress.last(), 100);
    EXPECT_TRUE(progress.contains(99));
    // Equal neighbours pass as sorted, so a value may be reported twice, but progress must not go
    // back when the second chunk starts.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Both chunks and the joining of their speakers have to share the one downloaded embedding
    // model.
    EXPECT_EQ(hub.storageRequests(QStringLiteral("embedding.onnx")), 1);
}

}  // namespace
