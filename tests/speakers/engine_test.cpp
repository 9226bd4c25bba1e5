// The speaker engine as its callers see it: models installed by the downloader the program
// puts in place (here one that copies them from files at hand), checked and loaded; damaged or
// foreign files; diarization and chunk embeddings on random-weight models of the real
// dimensions (they prove the wiring, shapes, times and progress, not recognition). The download
// through the speech models' machinery is tested with the program's wiring, in tests/app.

#include "common/testing.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "speakers/engine/model_files.h"
#include "speakers/engine/network_weights.h"
#include "speakers/engine/onnx_reader.h"
#include "speakers/engine/speaker_engine.h"
#include "speakers/speaker_test_models.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

using speakers::SpeakerTurn;
using testing_support::run;
namespace eng = speakers::engine;

// Small test models are put where the engine looks for them, the engine is prepared, and its turns
// and embeddings are checked for order, range and matching numbers. The downloader, the model
// sources and the application data folder are process-wide settings, so the fixture sets them
// before each test and restores them afterwards. Preparation must come first: it fetches what is
// missing and loads it, and the other calls fail without it. The last tests skip the engine and
// hand damaged or mismatched graphs directly to the parser and to the functions that bind a graph
// to a network.
const QString kData = QStringLiteral(QBC_SPEAKER_TEST_DATA);

using speakers_testing::readTestFile;
QByteArray readFile(const QString& path) { return readTestFile(path); }

// The file is raw 32-bit floats in the machine's byte order, and bytes left over after the last
// whole float are ignored. A negative limit takes the whole file; a limit beyond the end changes
// nothing.
QVector<float> samplesOf(const QString& path, qsizetype limit = -1) {
    const QByteArray bytes = readFile(path);
    QVector<float> v(bytes.size() / static_cast<qsizetype>(sizeof(float)));
    std::memcpy(v.data(), bytes.constData(), static_cast<size_t>(v.size()) * sizeof(float));
    if (limit >= 0 && v.size() > limit) v.resize(limit);
    return v;
}

// A downloader that installs the model files from bytes at hand: a file counts as installed when
// it has its size; downloads are counted and can be made to fail.
class ShelfDownloader {
public:
    QHash<QString, QByteArray> files;  // by path in the repository
    // While set, each download that would have written a file returns this error instead.
    std::optional<platform::Error> failure;

    // Gives 0 for a path that was never requested.
    int downloads(const QString& path) const { return m_downloads.value(path); }

    // The returned functions are plain callbacks, and download keeps a pointer to this object, so
    // the shelf must live as long as the downloader is installed.
    eng::ModelFileDownloader downloader() {
        eng::ModelFileDownloader d;
        // Looks at the size only; a missing file has size 0. The test with damaged files depends
        // on this, since it swaps the content and keeps the size.
        d.isInstalled = [](const eng::SpeakerModelFile& f) { return QFileInfo(eng::modelPath(f)).size() == f.byteCount; };
        d.download = [this](eng::SpeakerModelFile f, std::function<void(double)> onProgress,
                            platform::CancellationToken cancel) -> QCoro::Task<platform::Status> {
            // Cancellation is looked at first, then whether the file is already there, so neither
            // case adds to the count.
            if (cancel.isCancelled()) co_return platform::cancelled();
            if (QFileInfo(eng::modelPath(f)).size() == f.byteCount) co_return platform::Status{};
            // Counted before the failure check, so failed attempts count as well.
            m_downloads[f.path] += 1;
            if (failure) co_return *failure;
            const QString path = eng::modelPath(f);
            // QFile does not create folders, and the data folder starts out empty.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile out(path);
            // A short write is an error too, not only a file that cannot be opened.
            if (!out.open(QIODevice::WriteOnly) || out.write(files.value(f.path)) != files.value(f.path).size()) {
                co_return platform::fail(QStringLiteral("cannot write ") + path);
            }
            if (onProgress) onProgress(1.0);
            co_return platform::Status{};
        };
        return d;
    }

private:
    QHash<QString, int> m_downloads;
};

// The random-weight models, installed by a shelf downloader, with every model location in a
// fresh folder.
class ServedModels : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before anything asks for a model path, or the files would land in the real
        // data folder.
        platform::paths::overrideAppDataFolder(folder.path());
        models = speakers_testing::testSpeakerModels(kData);
        // Stops here when the models could not be made; the test body is then skipped, but
        // TearDown still runs.
        ASSERT_TRUE(models.complete());
        segmentation = models.segmentation;
        embedding = models.embedding;
        sources = models.sources;
        // Stored under the same path that the sources name, because the downloader looks the bytes
        // up by it.
        shelf.files.insert(sources.segmentation.path, segmentation);
        shelf.files.insert(sources.embedding.path, embedding);
        eng::installModelFileDownloader(shelf.downloader());
        eng::installSpeakerModelSources(sources);
    }
    void TearDown() override {
        // The downloader points into the shelf, which is destroyed together with this fixture.
        eng::installModelFileDownloader({});
        eng::resetSpeakerModelSources();
        platform::paths::overrideAppDataFolder(QString());
    }

    std::unique_ptr<speakers::SpeakerEngine> preparedEngine() {
        auto engine = speakers::createSpeakerEngine(speakers::SpeakerEngineOptions{2});
        auto ready = run(engine->prepare());
        // A fatal check is not possible in a function that returns a value, so a failed
        // preparation is recorded and the engine is returned anyway.
        EXPECT_TRUE(ready) << ready.errorMessage().toStdString();
        return engine;
    }

    testing_support::TempFolder folder;
    ShelfDownloader shelf;
    speakers_testing::TestSpeakerModels models;
    QByteArray segmentation, embedding;
    eng::SpeakerModelSources sources;
};

TEST_F(ServedModels, PrepareInstallsBothModelsIntoTheirFoldersOnceAndLoadsThem) {
    auto engine = preparedEngine();
    const QString root = folder.path() + QStringLiteral("/Models/diarization-models");
    EXPECT_EQ(readFile(root + QStringLiteral("/segmentation-3.0/onnx/model.onnx")), segmentation);
    EXPECT_EQ(readFile(root + QStringLiteral("/speaker-profiles-community1/embedding.onnx")), embedding);
    EXPECT_TRUE(eng::speakerModelsInstalled());

    // A second engine (each diarization makes its own) finds the files and fetches nothing.
    auto second = preparedEngine();
    // Counted after both engines were prepared: 1 means the first fetched the file and the second
    // did not.
    EXPECT_EQ(shelf.downloads(QStringLiteral("onnx/model.onnx")), 1);
    EXPECT_EQ(shelf.downloads(QStringLiteral("embedding.onnx")), 1);
}

// The download's error reaches the caller of prepare word for word, while a later diarize on the
// same engine reports the general code for missing models.
TEST_F(ServedModels, AFailedDownloadOrNoDownloaderLeavesTheEngineWithoutModels) {
    const QString message = QStringLiteral("Modelldatei konnte nicht geladen werden: embedding.onnx (HTTP 503).");
    shelf.failure = platform::fail(message);
    auto engine = speakers::createSpeakerEngine();
    auto ready = run(engine->prepare());
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.errorMessage(), message);  // the download's own error
    auto turns = run(engine->diarize(samplesOf(kData + QStringLiteral("/speech.f32"))));
    ASSERT_FALSE(turns);
    EXPECT_EQ(turns.error().code, QLatin1String(speakers::kModelUnavailable));

    // Without a downloader nothing counts as installed and nothing can come down.
    eng::installModelFileDownloader({});
    // The files' presence is judged by the downloader, so removing it also removes the answer.
    EXPECT_FALSE(eng::speakerModelsInstalled());
    auto none = run(speakers::createSpeakerEngine()->prepare());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, QLatin1String(speakers::kModelUnavailable));
}

// Each round starts with a good installed file, overwrites it, and prepares twice: the first call
// fails and deletes the file, the second fetches it. The second round can reuse the file that the
// first one restored.
TEST_F(ServedModels, AnInstalledFileThatIsDamagedIsUnavailableRemovedAndFetchedAgain) {
    // Same size, so the downloader calls it installed and only loading can tell.
    struct Case {
        const char* name;
        std::function<QByteArray(const QByteArray& original)> content;
    };
    const Case cases[] = {
        {"garbage", [](const QByteArray& o) { return QByteArray(o.size(), '\x7f'); }},
        {"cut off", [](const QByteArray& o) -> QByteArray { return o.left(o.size() / 2) + QByteArray(o.size() - o.size() / 2, '\0'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        { auto engine = preparedEngine(); }
        const QString path = eng::modelPath(sources.segmentation);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content(segmentation));
        // Writes out buffered bytes before the engine reads the file.
        f.close();
        // Makes sure the damage stays unnoticed by the size check, so that the failure below comes
        // from loading.
        ASSERT_TRUE(eng::speakerModelsInstalled());

        auto broken = speakers::createSpeakerEngine();
        // Taken as a starting value because the count carries over between rounds: it is 1 in the
        // first round and 2 in the second.
        const int before = shelf.downloads(QStringLiteral("onnx/model.onnx"));
        // Loading fails, the file goes, and the same call does not fetch it again.
        auto ready = run(broken->prepare());
        ASSERT_FALSE(ready);
        EXPECT_EQ(ready.error().code, QLatin1String(speakers::kModelUnavailable));
        // Deleting is what makes a retry possible; a damaged file of the right size would
        // otherwise count as installed for good.
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(shelf.downloads(QStringLiteral("onnx/model.onnx")), before);
        // The next preparation downloads it afresh and succeeds.
        auto again = run(broken->prepare());
        EXPECT_TRUE(again) << again.errorMessage().toStdString();
        EXPECT_EQ(shelf.downloads(QStringLiteral("onnx/model.onnx")), before + 1);
    }
}

// Collects reports under a lock, so they may come from another thread. The callback points to this
// object, which has to outlive the call it is passed to; the tests read the values only after that
// call has ended.
struct Progress {
    QMutex mutex;
    QList<double> values;
    speakers::FractionProgress callback() {
        return [this](double f) {
            QMutexLocker lock(&mutex);
            values.append(f);
        };
    }
};

TEST_F(ServedModels, DiarizationGivesOrderedTurnsInsideTheAudioWithProgressToTheEnd) {
    auto engine = preparedEngine();
    const QVector<float> audio = samplesOf(kData + QStringLiteral("/speech.f32"));
    // The sample file holds 16000 samples per second.
    const double duration = audio.size() / 16000.0;
    Progress progress;
    auto turns = run(engine->diarize(audio, progress.callback()));
    ASSERT_TRUE(turns) << turns.errorMessage().toStdString();
    ASSERT_FALSE(turns->isEmpty());
    // The lowest speaker number not heard so far. The sequence 0, 0, 1, 0, 2 passes; 0, 2 fails,
    // because 2 is greater than the expected 1.
    int nextSpeaker = 0;
    for (qsizetype i = 0; i < turns->size(); ++i) {
        const SpeakerTurn& t = turns->at(i);
        EXPECT_GE(t.start, 0.0f);
        EXPECT_LT(t.start, t.end);
        EXPECT_LE(t.end, duration + 1e-3);
        if (i > 0) {
            // Only the starts are ordered. Turns may overlap, as two people can speak at once.
            EXPECT_LE(turns->at(i - 1).start, t.start);
        }
        // Speakers are numbered in the order they first speak.
        EXPECT_LE(t.speaker, nextSpeaker);
        if (t.speaker == nextSpeaker) ++nextSpeaker;
    }
    // Fatal when empty, because the last value is read below.
    ASSERT_FALSE(progress.values.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_DOUBLE_EQ(progress.values.last(), 1.0);

    // The same audio gives the same answer; no audio gives none.
    auto again = run(engine->diarize(audio));
    ASSERT_TRUE(again);
    // Exact equality without a tolerance: a repeated run on the same engine must not carry
    // anything over from the first.
    EXPECT_EQ(*again, *turns);
    auto none = run(engine->diarize({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}

// The audio is cut to 160000 samples, which is 10 s, so the embeddings come from chunk 0 alone.
// Their speaker IDs are compared with a separate diarization of the same audio, which ties the two
// calls to one numbering.
TEST_F(ServedModels, ChunkEmbeddingsOfTenSecondsCarryTheirWindowSpeakerAndTimes) {
    auto engine = preparedEngine();
    const QVector<float> audio = samplesOf(kData + QStringLiteral("/speech.f32"), 160000);
    auto chunks = run(engine->chunkEmbeddings(audio));
    ASSERT_TRUE(chunks) << chunks.errorMessage().toStdString();
    ASSERT_FALSE(chunks->isEmpty());
    auto turns = run(engine->diarize(audio));
    ASSERT_TRUE(turns);
    QSet<int> speakers;
    for (const SpeakerTurn& t : *turns) speakers.insert(t.speaker);
    QSet<int> locals;
    for (const auto& c : *chunks) {
        EXPECT_EQ(c.chunkIndex, 0);
        EXPECT_EQ(c.embedding.size(), speakers::kEmbeddingSize);
        EXPECT_TRUE(std::all_of(c.embedding.begin(), c.embedding.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_GE(c.start, 0.0);
        EXPECT_LT(c.start, c.end);
        EXPECT_LE(c.end, 10.0 + 1e-9);
        bool ok = false;
        // toInt gives 0 for text that is not a number, and 0 may well be a real speaker, so ok is
        // checked separately.
        EXPECT_TRUE(speakers.contains(c.speakerID.toInt(&ok))) << c.speakerID.toStdString();
        EXPECT_TRUE(ok);
        EXPECT_FALSE(locals.contains(c.speakerIndex));  // one vector per local speaker
        locals.insert(c.speakerIndex);
    }
}

// Covers three moments: before preparation, with a token cancelled before the call, and with one
// cancelled from inside the progress callback.
TEST_F(ServedModels, CallsBeforePreparationOrWhenCancelledFailWithTheirErrors) {
    const QVector<float> audio = samplesOf(kData + QStringLiteral("/speech.f32"));
    auto cold = speakers::createSpeakerEngine();
    auto early = run(cold->diarize(audio));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().code, QLatin1String(speakers::kModelUnavailable));
    EXPECT_EQ(early.error().message, QStringLiteral("Das lokale Sprechererkennungsmodell konnte nicht geladen werden."));
    // Must be checked before the prepared engine below, which does download.
    EXPECT_EQ(shelf.downloads(QStringLiteral("onnx/model.onnx")), 0);  // nothing downloads without prepare

    auto engine = preparedEngine();
    platform::CancellationSource source;
    source.cancel();
    auto cancelled = run(engine->diarize(audio, {}, source.token()));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
    auto cancelledChunks = run(engine->chunkEmbeddings(audio, source.token()));
    ASSERT_FALSE(cancelledChunks);
    EXPECT_TRUE(platform::isCancellation(cancelledChunks.error()));

    // Cancelled while running: the next step sees it.
    platform::CancellationSource later;
    // Cancels at the first report above 0.1. The run therefore starts normally and has to notice
    // the token between its steps.
    auto stopAtHalf = [&later](double f) {
        if (f > 0.1) later.cancel();
    };
    auto stopped = run(engine->diarize(audio, stopAtHalf, later.token()));
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(platform::isCancellation(stopped.error()));
}

// ---- Model files that are not what they claim ---------------------------------------------------

std::string bytesOf(const QString& path) {
    const QByteArray b = readFile(path);
    // The explicit length keeps zero bytes, which model files contain; a plain C string would end
    // at the first one.
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Each input may fail in one of two places: the parser rejects it with a message, or it yields a
// graph that does not bind as the segmentation network. Both count as refused; a crash or a
// successful binding does not.
TEST(ModelFiles, DamagedOrHostileBytesGiveAnErrorNotACrash) {
    const std::string real = bytesOf(kData + QStringLiteral("/models/segmentation.onnx"));
    std::string flipped = real;
    // Changes one byte in 997 from offset 64 on. XOR with a value other than zero alters each byte
    // it touches, so the damage is spread over the file while the length stays the same.
    for (size_t i = 64; i < flipped.size(); i += 997) flipped[i] = static_cast<char>(flipped[i] ^ 0xa5);
    // A graph with one initializer that claims 2^40 floats, and one whose data lives elsewhere.
    const std::string huge = std::string("\x3a\x0e\x2a\x0c\x08\x80\x80\x80\x80\x80\x20\x10\x01\x42\x01\x77", 16);
    const std::string external = std::string("\x3a\x0b\x2a\x09\x08\x01\x10\x01\x42\x01\x77\x70\x01", 13);
    const std::string overlong = std::string("\x3a\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11);
    // The length argument matters here: the literal contains a zero byte, and without the argument
    // the string would end after nine bytes.
    const std::string emptyRun = std::string("\x3a\x0b\x2a\x09\x08\x01\x10\x01\x22\x00\x42\x01\x77", 13);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"text", "this is not a model"},
        {"cut after the header", real.substr(0, 16)},
        {"cut in the middle", real.substr(0, real.size() / 2)},
        {"cut one byte short", real.substr(0, real.size() - 1)},
        {"bytes flipped", flipped},
        {"a tensor of 2^40 values", huge},
        {"external tensor data", external},
        {"a varint longer than 64 bits", overlong},
        {"an empty run of floats for one value", emptyRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto graph = speakers::onnx::parseModel(c.bytes);
        if (graph) {
            // Whatever survived parsing must not bind as the architecture.
            EXPECT_FALSE(eng::bindSegmentation(*graph));
        } else {
            EXPECT_FALSE(graph.errorMessage().isEmpty());
        }
    }
}

// Both graphs first bind to their own network, so the later refusals come from the mismatch and
// not from a broken file. The errors name the network that was asked for, not the one the file
// belongs to.
TEST(ModelFiles, EachNetworkRefusesTheOthersGraphAndNamesTheMismatch) {
    auto seg = speakers::onnx::readModel(QString(kData + QStringLiteral("/models/segmentation.onnx")).toStdString());
    auto emb = speakers::onnx::readModel(QString(kData + QStringLiteral("/models/embedding.onnx")).toStdString());
    ASSERT_TRUE(seg);
    ASSERT_TRUE(emb);
    EXPECT_TRUE(eng::bindSegmentation(*seg));
    EXPECT_TRUE(eng::bindEmbedding(*emb));
    auto wrongSeg = eng::bindSegmentation(*emb);
    auto wrongEmb = eng::bindEmbedding(*seg);
    ASSERT_FALSE(wrongSeg);
    ASSERT_FALSE(wrongEmb);
    EXPECT_TRUE(wrongSeg.errorMessage().contains(QStringLiteral("segmentation graph")));
    EXPECT_TRUE(wrongEmb.errorMessage().contains(QStringLiteral("embedding graph")));

    // One tensor of another shape is named in the error.
    speakers::onnx::Graph changed = *seg;
    // Alters the first tensor with this shape and stops. If none had it, the unchanged graph would
    // bind and the check after the loop would fail.
    for (auto& [name, tensor] : changed.constants) {
        if (tensor.dims == std::vector<int64_t>{2, 512, 128}) {
            tensor.dims = {2, 512, 64};
            // The number of values shrinks from 131072 to 65536 along with the dimensions, so the
            // tensor agrees with itself and only its shape is wrong for the network.
            tensor.floats.resize(2 * 512 * 64);
            break;
        }
    }
    auto mismatch = eng::bindSegmentation(changed);
    ASSERT_FALSE(mismatch);
    // The message has to show both the shape found and the shape expected.
    EXPECT_TRUE(mismatch.errorMessage().contains(QStringLiteral("[2,512,64], expected [2,512,128]"))) << mismatch.errorMessage().toStdString();
}

}  // namespace
