// Model downloads against a fake model hub on 127.0.0.1: full downloads of both engines'
// models, failures that must leave the installed model alone, progress, one download per model.

#include "common/testing.h"
#include "platform/errors.h"
#include "transcription/model_download.h"
#include "transcription/model_install.h"
#include "transcription/transcription_service.h"
#include "transcription/verification.h"
#include "transcription_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <gtest/gtest.h>

using transcription::ModelDownloadDelegate;

namespace svc = transcription;
using namespace transcription_testing;
using testing_support::run;

namespace {


// Runs real downloads against a hub owned by the fixture. SetUp clears the catalogue's model
// folders and leftover staging folders, then points the sources at the hub. A test breaks a served
// file or installs an altered copy of the sources, runs a download to its end, and compares the
// message, the model folder and the hub's request counts. The models folder and the installed
// sources outlive a single test, so SetUp cleans the first and TearDown resets the second.
class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(svc::prepareModelsFolder());
        // Cleaning happens before each test rather than after it, so files left by an aborted run
        // can't make a model look installed or a staging check fail.
        for (const auto& option : svc::catalogueOptions()) svc::removeItemQuietly(svc::modelFolder(option.id));
        for (const QString& s : stagingFolders()) svc::removeItemQuietly(svc::modelsFolder() + QLatin1Char('/') + s);
        m_sources = serveGeneratedModels(m_hub);
    }
    void TearDown() override { transcription::resetModelSources(); }

    // An older installation that no longer verifies (its marker names another revision), so a
    // download runs over it.
    QString installOldModel(const QString& id) {
        // These two files are the whole old installation; expectOldModelIntact counts on exactly
        // two entries, so a file added here must be added there too.
        const QString folder = svc::modelFolder(id);
        writeFile(folder + QStringLiteral("/old.bin"), "old weights");
        writeFile(folder + QStringLiteral("/.quillbergcast-verified"), "old marker\n");
        return folder;
    }
    void expectOldModelIntact(const QString& folder) {
        EXPECT_EQ(readFile(folder + QStringLiteral("/old.bin")), QByteArray("old weights"));
        EXPECT_EQ(readFile(folder + QStringLiteral("/.quillbergcast-verified")), QByteArray("old marker\n"));
        // The marker's name starts with a dot, so without QDir::Hidden it would not be counted on
        // Unix. The count catches new files that a failed download put beside the untouched old
        // ones.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
        EXPECT_TRUE(stagingFolders().isEmpty());
    }

    FakeModelHub m_hub;
    // Tests copy this, change one field and install the copy, so the rest of the configuration
    // keeps pointing at the fixture's hub.
    transcription::ModelSources m_sources;
};

}  // namespace

TEST_F(Downloads, WhisperModelDownloadsVerifiesAndInstalls) {
    QList<double> progress;
    // The short name "whisper" has to resolve to kLarge: the checks below look for the marker and
    // the file under that id.
    auto s = run(svc::downloadModel(QStringLiteral("whisper"), [&](double f) { progress.append(f); }));
    ASSERT_TRUE(s) << s.errorMessage().toStdString();
    EXPECT_TRUE(svc::isModelVerified(kLarge));
    // Both Whisper models are served as ggml-test.bin here, so this shows that verification
    // belongs to the model's own folder and not to the file name.
    EXPECT_FALSE(svc::isModelVerified(kTurbo));
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(readFile(svc::modelFolder(kLarge) + QStringLiteral("/ggml-test.bin")), readFile(QStringLiteral(QBC_TEST_WHISPER_MODEL)));
    EXPECT_EQ(m_hub.storageRequests(QStringLiteral("ggml-test.bin")), 1);  // reached through the hub's redirect
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);
    // is_sorted accepts equal neighbours, so progress may repeat a value but may not fall back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Verified now: reports 1 at once and fetches nothing.
    progress.clear();
    ASSERT_TRUE(run(svc::downloadModel(kLarge, [&](double f) { progress.append(f); })));
    // Comparing the whole list also rules out a leading 0 or a second 1.0 when nothing has to be
    // fetched.
    EXPECT_EQ(progress, QList<double>{1.0});
    EXPECT_EQ(m_hub.storageRequests(QStringLiteral("ggml-test.bin")), 1);
}

TEST_F(Downloads, AWhisperFilePutIntoTheModelFolderByHandIsVerifiedAndTakenWithoutDownloading) {
    const QByteArray whisper = readFile(QStringLiteral(QBC_TEST_WHISPER_MODEL));
    const QString placed = svc::modelFolder(kLarge) + QStringLiteral("/ggml-test.bin");
    // Only the weights are written, no marker. The download call has to hash this file itself and
    // then write the marker.
    writeFile(placed, whisper);
    EXPECT_FALSE(svc::isModelVerified(kLarge)) << "a file alone is not yet a verified model";
    ASSERT_TRUE(run(svc::downloadModel(kLarge, {})));
    EXPECT_TRUE(svc::isModelVerified(kLarge));
    EXPECT_EQ(readFile(placed), whisper);
    EXPECT_EQ(m_hub.storageRequests(QStringLiteral("ggml-test.bin")), 0) << "nothing was fetched";
    EXPECT_TRUE(stagingFolders().isEmpty());

    // A file of the right size but other content is not taken: the model is downloaded.
    QByteArray wrong = whisper;
    // XOR with a non-zero value is bound to change the byte, and the size stays the same, so only
    // the digest can tell this file from the real one.
    wrong[wrong.size() / 2] = char(wrong[wrong.size() / 2] ^ 0x5a);
    svc::removeItemQuietly(svc::modelFolder(kTurbo));
    writeFile(svc::modelFolder(kTurbo) + QStringLiteral("/ggml-test.bin"), wrong);
    ASSERT_TRUE(run(svc::downloadModel(kTurbo, {})));
    EXPECT_TRUE(svc::isModelVerified(kTurbo));
    EXPECT_EQ(readFile(svc::modelFolder(kTurbo) + QStringLiteral("/ggml-test.bin")), whisper);
    // The hub's count runs through the whole test. It was 0 after the kLarge half, so the one
    // request belongs to kTurbo.
    EXPECT_EQ(m_hub.storageRequests(QStringLiteral("ggml-test.bin")), 1);
}

TEST_F(Downloads, ParakeetModelDownloadsFromTheListing) {
    QList<double> progress;
    auto s = run(svc::downloadModel(kMulti, [&](double f) { progress.append(f); }));
    ASSERT_TRUE(s) << s.errorMessage().toStdString();
    EXPECT_TRUE(svc::isModelVerified(kMulti));
    EXPECT_FALSE(svc::isModelVerified(kGerman));
    EXPECT_TRUE(stagingFolders().isEmpty());
    const QString folder = svc::modelFolder(kMulti);
    // Only the required file; the repository's README stays on the hub.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral(".quillbergcast-verified"), QStringLiteral("ggml-parakeet-test.bin")}));
    const QByteArray model = readFile(QStringLiteral(QBC_TEST_PARAKEET_MODEL));
    // The marker is compared byte for byte: a line with the model id, a line with
    // repository@revision, then the file's name, size and SHA-256 separated by tabs. A change to
    // this layout makes the comparison fail.
    EXPECT_EQ(readFile(folder + QStringLiteral("/.quillbergcast-verified")),
              (kMulti + QStringLiteral("\ntest/parakeet@") + kParakeetRev + QStringLiteral("\nggml-parakeet-test.bin\t") +
               QString::number(model.size()) + QLatin1Char('\t') + sha256Hex(model) + QLatin1Char('\n'))
                  .toUtf8());
    // Stops the test before mid() below would be given a negative start.
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.mid(progress.size() - 2), (QList<double>{1.0, 1.0}));  // a finished installation reports 1 once more
    // The required file lies at the top level of the repository, so one listing is enough; files
    // in folders cost one more per folder, as ManifestFiltersListedEntries shows.
    EXPECT_EQ(m_hub.listingRequests(), 1);
}

// Runs each way of failing over an old installation and expects the same end: the right error, the
// two old files unchanged, no staging folder and no verified model. Whisper and Parakeet get
// separate rows because their messages differ.
TEST_F(Downloads, FailuresLeaveTheInstalledModelIntact) {
    const QByteArray whisper = readFile(QStringLiteral(QBC_TEST_WHISPER_MODEL));
    const QByteArray parakeet = readFile(QStringLiteral(QBC_TEST_PARAKEET_MODEL));
    struct Case {
        const char* what;
        QString id;
        QString repo, rev, path;
        // Changes the hub's entry just before the download. Setting served swaps only the body
        // that is sent; the expected size and hash stay those of the real content, which is what
        // creates the mismatch.
        std::function<void(FakeModelHub::File&)> breakIt;
        QString message;  // empty: the cancellation error
        bool cancelMidFile = false;
    };
    // Same length as the real model, so the size check passes and the digest check has to refuse
    // it. The truncated row covers the other case: 1000 bytes end in the size message.
    const QByteArray otherWhisper = QByteArray(whisper.size(), 'x');
    const QByteArray otherParakeet = QByteArray(parakeet.size(), 'x');
    const QList<Case> cases{
        {"whisper 404", kLarge, kWhisperRepo, kWhisperRev, QStringLiteral("ggml-test.bin"), [](auto& f) { f.status = 404; },
         QStringLiteral("Whisper-Modell-Datei konnte nicht geladen werden: ggml-test.bin")},
        {"parakeet 404", kMulti, kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"), [](auto& f) { f.status = 404; },
         QStringLiteral("Ripplevox-Datei konnte nicht geladen werden: ggml-parakeet-test.bin (HTTP 404).")},
        {"whisper digest", kLarge, kWhisperRepo, kWhisperRev, QStringLiteral("ggml-test.bin"), [&](auto& f) { f.served = otherWhisper; },
         QStringLiteral("ggml-test.bin: SHA-256 stimmt nicht. Der Download wird verworfen.")},
        {"parakeet digest", kMulti, kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"),
         [&](auto& f) { f.served = otherParakeet; }, QStringLiteral("ggml-parakeet-test.bin: SHA-256 stimmt nicht. Der Download wird verworfen.")},
        {"whisper truncated", kLarge, kWhisperRepo, kWhisperRev, QStringLiteral("ggml-test.bin"), [&](auto& f) { f.served = whisper.left(1000); },
         QStringLiteral("ggml-test.bin: erwartete %1 Bytes, erhalten 1000. Der Download wird verworfen.").arg(whisper.size())},
        {"whisper cancelled mid-file", kLarge, kWhisperRepo, kWhisperRev, QStringLiteral("ggml-test.bin"),
         [](auto& f) { f.pieces = 8; f.pieceDelayMs = 250; }, QString(), true},
        {"parakeet cancelled mid-file", kMulti, kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"),
         [](auto& f) { f.pieces = 8; f.pieceDelayMs = 250; }, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Registers the generated models again for each row, so no row depends on what the one
        // before did to the hub. The reference to the file is taken afterwards and then altered in
        // place.
        serveGeneratedModels(m_hub);
        FakeModelHub::File& file = m_hub.file(c.repo, c.rev, c.path);
        c.breakIt(file);
        const QString folder = installOldModel(c.id);
        platform::CancellationSource cancel;
        bool cancelled = false;
        auto s = run(svc::downloadModel(c.id, [&](double f) {
            // Eight pieces 250 ms apart stretch the transfer to well over a second, longer than
            // the 0.2 s between progress reports, so a value strictly between 0 and 1 turns up.
            // The flag keeps later reports from scheduling a second cancel.
            if (c.cancelMidFile && f > 0 && f < 1 && !cancelled) {
                cancelled = true;
                // Cancels from the event loop and not from inside the progress callback, so the
                // download isn't torn down while it is still calling us. The locals captured by
                // reference stay alive because run() returns only once the download has ended.
                QTimer::singleShot(0, [&] { cancel.cancel(); });
            }
        }, cancel.token()));
        ASSERT_FALSE(s.ok());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(platform::isCancellation(s.error())) << s.errorMessage().toStdString();
        } else {
            EXPECT_EQ(s.errorMessage(), c.message);
        }
        expectOldModelIntact(folder);
        EXPECT_FALSE(svc::isModelVerified(c.id));
        file = FakeModelHub::File{c.repo == kWhisperRepo ? whisper : parakeet};
        // Several rows use the same model id; the next one must start from a folder holding
        // nothing but its own old files.
        svc::removeItemQuietly(folder);
    }
}

TEST_F(Downloads, ProgressOfTwoFilesOf100And300Bytes) {
    // Progress counts bytes over all files of the model, 400 in total. After the first file it is
    // 100/400 = 0.25; with half of the second it is (100 + 150)/400 = 0.625. Counting files
    // instead would give 0.5 after the first.
    const QByteArray first(100, 'a'), second(300, 'b');
    m_hub.setFile(kWhisperRepo, kWhisperRev, QStringLiteral("first.bin"), FakeModelHub::File{first});
    FakeModelHub::File slow{second};
    slow.pieces = 2;  // 150 bytes, then the rest after a pause the throttle lets through
    slow.pieceDelayMs = 400;
    m_hub.setFile(kWhisperRepo, kWhisperRev, QStringLiteral("second.bin"), slow);
    // Replaces the sources from SetUp, so kLarge now consists of these two files. Their sizes and
    // digests must match what the hub serves or the download would be thrown away.
    transcription::installModelSources(
        sourcesFor(m_hub, {svc::ModelArtifact{QStringLiteral("first.bin"), sha256Hex(first), 100},
                           svc::ModelArtifact{QStringLiteral("second.bin"), sha256Hex(second), 300}}));
    QList<double> progress;
    ASSERT_TRUE(run(svc::downloadModel(kLarge, [&](double f) { progress.append(f); })));
    EXPECT_TRUE(progress.contains(0.25));
    EXPECT_TRUE(progress.contains(0.625)) << ::testing::PrintToString(std::vector<double>(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), 1.0);
    // indexOf returns -1 for a missing value, which would pass this comparison for 0.25; the
    // contains checks above rule that out.
    EXPECT_LT(progress.indexOf(0.25), progress.indexOf(0.625));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(Downloads, OneDownloadPerModelIsShared) {
    FakeModelHub::File& f = m_hub.file(kWhisperRepo, kWhisperRev, QStringLiteral("ggml-test.bin"));
    // The pauses keep the transfer going long enough for the second caller to join it while it is
    // under way.
    f.pieces = 4;
    f.pieceDelayMs = 100;
    QList<double> a, b;
    auto first = svc::downloadModel(kLarge, [&](double x) { a.append(x); });
    // Holds before run() has been called: the download is registered as soon as downloadModel
    // returns, which lets the next call find and join it.
    EXPECT_TRUE(svc::isDownloadRunning(kLarge));
    // Asks by the short name on purpose. Sharing has to work on the resolved id, or the two names
    // would start two downloads into the same model folder.
    auto second = svc::downloadModel(QStringLiteral("whisper"), [&](double x) { b.append(x); });
    auto r1 = run(std::move(first));
    auto r2 = run(std::move(second));
    EXPECT_TRUE(r1);
    EXPECT_TRUE(r2);
    EXPECT_EQ(m_hub.storageRequests(QStringLiteral("ggml-test.bin")), 1);
    // The joining caller gets progress through its own callback, not just the final result.
    EXPECT_FALSE(b.isEmpty());
    EXPECT_EQ(a.last(), 1.0);
    EXPECT_EQ(b.last(), 1.0);
    EXPECT_FALSE(svc::isDownloadRunning(kLarge));
}

TEST_F(Downloads, ACallerThatGivesUpDoesNotStopTheOthers) {
    FakeModelHub::File& f = m_hub.file(kParakeetRepo, kParakeetRev, QStringLiteral("ggml-parakeet-test.bin"));
    f.pieces = 4;
    f.pieceDelayMs = 100;
    platform::CancellationSource leaving;
    auto first = svc::downloadParakeetModel(kMulti, {}, leaving.token());
    auto second = svc::downloadParakeetModel(kMulti);
    // Four pieces 100 ms apart need at least 300 ms, so a cancel at 50 ms falls while the shared
    // transfer is still running. The timer can fire only once run() turns the event loop.
    QTimer::singleShot(50, [&] { leaving.cancel(); });
    auto r1 = run(std::move(first));
    auto r2 = run(std::move(second));
    EXPECT_TRUE(platform::isCancellation(r1.error()));
    EXPECT_TRUE(r2) << r2.errorMessage().toStdString();
    // The caller that left was the one that began the download, so its token must end only its own
    // wait and not the transfer itself.
    EXPECT_TRUE(svc::isModelVerified(kMulti));
}

TEST_F(Downloads, RefusedIdsAndSources) {
    EXPECT_EQ(run(svc::downloadModel(QStringLiteral("foo"))).errorMessage(), QStringLiteral("Unbekanntes lokales Transkriptionsmodell: foo"));
    EXPECT_EQ(run(svc::downloadParakeetModel(QStringLiteral("parakeet-pro:nvidia_parakeet-v3"))).errorMessage(),
              QStringLiteral("Unbekanntes Ripplevox-Modell: parakeet-pro:nvidia_parakeet-v3"));

    // A source without a pinned revision (no build for this engine) stops before any request,
    // with a sentence that says so; a recording that selects the model fails with the same one.
    auto sources = m_sources;
    sources.parakeetGerman.revision.clear();
    transcription::installModelSources(sources);
    const QString unavailable = QStringLiteral("Das Modell „Parakeet v3 · Deutsch (Primeline-Fine-Tune)“ ist für diesen Computer noch nicht verfügbar.");
    EXPECT_EQ(svc::unavailableModelMessage(kGerman), unavailable);
    EXPECT_EQ(svc::unavailableModelMessage(kMulti), std::nullopt);
    EXPECT_EQ(run(svc::downloadModel(kGerman)).errorMessage(), unavailable);
    // The recording doesn't exist either, yet the error is about the model: its availability is
    // reported ahead of any problem with the audio file.
    EXPECT_EQ(run(svc::transcribe(QStringLiteral("/nonexistent.wav"), kGerman, std::nullopt)).errorMessage(), unavailable);
    EXPECT_EQ(m_hub.listingRequests(), 0);

    // Plain http is accepted for the loopback test hub only.
    sources = m_sources;
    // Same server and same port as before; only the host is written as a name instead of
    // 127.0.0.1. The refusal therefore comes from the URL check and not from a failed connection.
    sources.hubBaseURL = QUrl(QStringLiteral("http://localhost:%1/").arg(m_hub.server().port()));
    transcription::installModelSources(sources);
    EXPECT_EQ(run(svc::downloadModel(kLarge)).errorMessage(), QStringLiteral("Ungültige URL für Whisper-Modell-Datei ggml-test.bin."));
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(Downloads, FilesOutsideLargeFileStorageAreCheckedByBlobID) {
    auto sources = m_sources;
    sources.parakeetMultilingual.requiredFiles = {QStringLiteral("ggml-parakeet-test.bin"), QStringLiteral("config.json")};
    transcription::installModelSources(sources);
    // The false marks a file outside large file storage. Its listing entry carries a Git blob ID
    // and no SHA-256, so the download has to be checked by the blob ID.
    FakeModelHub::File config{R"({"a":1})", false};
    config.served = QByteArray(R"({"a":2})");  // same size, other content
    m_hub.setFile(kParakeetRepo, kParakeetRev, QStringLiteral("config.json"), config);
    auto s = run(svc::downloadModel(kMulti));
    EXPECT_EQ(s.errorMessage(), QStringLiteral("config.json: Git-Prüfsumme stimmt nicht. Der Download wird verworfen."));
    // No old model was installed here, so a failed download must not leave a new folder behind,
    // not even with the Parakeet file that was in order.
    EXPECT_FALSE(QFileInfo::exists(svc::modelFolder(kMulti)));

    // Without a replacement body the hub sends the real content again, and the same download now
    // succeeds.
    m_hub.file(kParakeetRepo, kParakeetRev, QStringLiteral("config.json")).served.reset();
    ASSERT_TRUE(run(svc::downloadModel(kMulti)));
    // For a file without a SHA-256 the marker holds "pinned-revision" in place of the digest. The
    // 7 is the length of {"a":1}.
    EXPECT_TRUE(readFile(svc::modelFolder(kMulti) + QStringLiteral("/.quillbergcast-verified")).contains("config.json\t7\tpinned-revision\n"));
}

TEST_F(Downloads, ManifestFiltersListedEntries) {
    auto sources = m_sources;
    sources.parakeetMultilingual.requiredFiles = {QStringLiteral("Encoder.mlmodelc/weights/weight.bin"), QStringLiteral("Decoder.mlmodelc/model.mil"),
                                                  QStringLiteral("vocab.json")};
    transcription::installModelSources(sources);
    auto file = [](const char* content) { return FakeModelHub::File{content}; };
    m_hub.setFile(kParakeetRepo, kParakeetRev, QStringLiteral("Encoder.mlmodelc/weights/weight.bin"), file("weights"));
    m_hub.setFile(kParakeetRepo, kParakeetRev, QStringLiteral("Encoder.mlmodelc/extra.json"), FakeModelHub::File{"{}", false});
    m_hub.setFile(kParakeetRepo, kParakeetRev, QStringLiteral("Decoder.mlmodelc/model.mil"), file("mil"));
    m_hub.setFile(kParakeetRepo, kParakeetRev, QStringLiteral("vocab.json"), file("{}"));
    // The size is a double so that entries can carry values no valid file has, such as 2.5, and
    // values beyond 32 bits.
    auto raw = [](const char* type, const QString& path, double size) {
        return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)}, {QStringLiteral("path"), path}, {QStringLiteral("size"), size}};
    };
    // Each raw entry breaks one rule: a directory, a ".." step, a backslash, a leading slash, a
    // NUL character, a path outside the folder being listed, size 0, size 3000000000 and a
    // fractional size. The exception is biggest.bin: at 2999999999 bytes it lies one below the
    // refused size and must be kept, which fixes the limit from both sides.
    m_hub.addListingEntries(kParakeetRepo, QStringLiteral("Encoder.mlmodelc"),
                            QJsonArray{raw("directory", QStringLiteral("Encoder.mlmodelc/weights"), 0),
                                       raw("file", QStringLiteral("Encoder.mlmodelc/../escape.bin"), 5),
                                       raw("file", QStringLiteral("Encoder.mlmodelc/a\\b.bin"), 5),
                                       raw("file", QStringLiteral("/Encoder.mlmodelc/abs.bin"), 5),
                                       raw("file", QStringLiteral("Encoder.mlmodelc/nul") + QChar(0) + QStringLiteral(".bin"), 5),
                                       raw("file", QStringLiteral("Decoder.mlmodelc/stray.bin"), 5),
                                       raw("file", QStringLiteral("Encoder.mlmodelc/empty.bin"), 0),
                                       raw("file", QStringLiteral("Encoder.mlmodelc/huge.bin"), 3000000000.0),
                                       raw("file", QStringLiteral("Encoder.mlmodelc/biggest.bin"), 2999999999.0),
                                       raw("file", QStringLiteral("Encoder.mlmodelc/half.bin"), 2.5)});
    auto manifest = run(svc::fetchParakeetManifest(kMulti));
    ASSERT_TRUE(manifest) << manifest.errorMessage().toStdString();
    QStringList paths;
    for (const auto& e : *manifest) paths.append(e.path);
    // The manifest is sorted by path, not kept in request order: Decoder comes before Encoder
    // although Encoder was listed first. extra.json is included although it isn't required,
    // because the whole of a required file's folder is taken.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("Decoder.mlmodelc/model.mil"), QStringLiteral("Encoder.mlmodelc/biggest.bin"),
                                  QStringLiteral("Encoder.mlmodelc/extra.json"), QStringLiteral("Encoder.mlmodelc/weights/weight.bin"),
                                  QStringLiteral("vocab.json")}));
    for (const auto& e : *manifest) {
        if (e.path == QLatin1String("Encoder.mlmodelc/extra.json")) {
            EXPECT_FALSE(e.sha256.has_value());
            EXPECT_TRUE(e.gitBlobID.has_value());
        }
        if (e.path == QLatin1String("vocab.json")) {
            EXPECT_EQ(e.sha256, sha256Hex("{}"));
        }
        // The raw entry gave no hash at all. It stays in the manifest with both fields empty, so
        // code that reads an entry can't assume that one of them is set.
        if (e.path == QLatin1String("Encoder.mlmodelc/biggest.bin")) {
            EXPECT_FALSE(e.sha256.has_value() || e.gitBlobID.has_value());
        }
    }
    EXPECT_EQ(m_hub.listingRequests(), 3);  // two folders, then the top level
    const auto requests = m_hub.server().requests();
    // The folder is listed recursively, which is how weights/weight.bin is found without a request
    // of its own. The top level is asked for without that option, so its answer need not repeat
    // the folders' contents.
    EXPECT_EQ(requests.first().target, QByteArray("/api/models/test/parakeet/tree/") + kParakeetRev.toLatin1() +
                                           "/Encoder.mlmodelc?recursive=true&expand=true");
    EXPECT_EQ(requests.last().target, QByteArray("/api/models/test/parakeet/tree/") + kParakeetRev.toLatin1());

    // A failed folder listing names the folder and stops before the top level.
    m_hub.server().clearRequests();
    m_hub.failListing(kParakeetRepo, QStringLiteral("Decoder.mlmodelc"), 404);
    EXPECT_EQ(run(svc::fetchParakeetManifest(kMulti)).errorMessage(),
              QStringLiteral("Die Ripplevox-Modellmanifest-Datei konnte nicht geladen werden (Decoder.mlmodelc)."));
    EXPECT_EQ(m_hub.listingRequests(), 2);
}

TEST_F(Downloads, IncompleteManifest) {
    auto sources = m_sources;
    // The hub has no missing.bin, so its listing can't name it. The required names are compared
    // with the manifest before the first file is fetched, hence no storage request even for the
    // file that does exist.
    sources.parakeetMultilingual.requiredFiles = {QStringLiteral("ggml-parakeet-test.bin"), QStringLiteral("missing.bin")};
    transcription::installModelSources(sources);
    EXPECT_EQ(run(svc::downloadModel(kMulti)).errorMessage(),
              QStringLiteral("Das Ripplevox-Manifest ist unvollständig; erforderliche Modelldateien fehlen."));
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(m_hub.storageRequests(QStringLiteral("ggml-parakeet-test.bin")), 0);
}

TEST_F(Downloads, DeletingModels) {
    ASSERT_TRUE(run(svc::downloadModel(kMulti)));
    // The short name "parakeet" stands for kMulti, as "whisper" does for kLarge.
    ASSERT_TRUE(run(svc::deleteModel(QStringLiteral("parakeet"))));
    EXPECT_FALSE(QFileInfo::exists(svc::modelFolder(kMulti)));
    EXPECT_TRUE(run(svc::deleteModel(kTurbo)));  // nothing installed: nothing touched
    EXPECT_EQ(run(svc::deleteModel(QStringLiteral("foo"))).errorMessage(), QStringLiteral("Unbekanntes lokales Transkriptionsmodell: foo"));
}

TEST_F(Downloads, OneFileTransfer) {
    testing_support::TempFolder dir;
    // An error page arrives as the file, with its status.
    {
        ModelDownloadDelegate d(dir.path(), {});
        auto r = run(d.download(QUrl(m_hub.base().toString() + QStringLiteral("storage/none/resolve/x/y"))));
        ASSERT_TRUE(r) << r.errorMessage().toStdString();
        // An HTTP error status counts as a finished transfer: the delegate returns the status and
        // the body, and its caller has to look at statusCode before using the file.
        EXPECT_EQ(r->statusCode, 404);
        EXPECT_EQ(readFile(r->file), QByteArray("Entry not found"));
        EXPECT_TRUE(QFileInfo(r->file).fileName().startsWith(QStringLiteral(".download-")));
    }
    // Cancelled before the transfer starts: no request at all.
    {
        m_hub.server().clearRequests();
        platform::CancellationSource cancel;
        // The token is already cancelled when it is handed over, so the delegate must look at it
        // before it opens a connection and can't rely on being told later.
        cancel.cancel();
        ModelDownloadDelegate d(dir.path(), {});
        auto r = run(d.download(QUrl(m_hub.base().toString() + QStringLiteral("test/whisper/resolve/x/ggml-test.bin")), cancel.token()));
        EXPECT_TRUE(platform::isCancellation(r.error()));
        EXPECT_TRUE(m_hub.server().requests().isEmpty());
    }
    // Without a length, progress still arrives: every 0.2 s, and when the transfer completes.
    {
        FakeModelHub::File& f = m_hub.file(kWhisperRepo, kWhisperRev, QStringLiteral("ggml-test.bin"));
        f.pieces = 3;
        // Longer than the 0.2 s interval, so the throttle doesn't swallow the report for a piece.
        // With three pieces that gives the three or more reports expected below.
        f.pieceDelayMs = 300;
        QList<qint64> written;
        ModelDownloadDelegate d(dir.path(), [&](qint64 bytes, qint64) { written.append(bytes); });
        auto r = run(d.download(QUrl(m_hub.base().toString() + QStringLiteral("test/whisper/resolve/") + kWhisperRev + QStringLiteral("/ggml-test.bin"))));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->statusCode, 200);
        const QByteArray model = readFile(QStringLiteral(QBC_TEST_WHISPER_MODEL));
        EXPECT_GE(written.size(), 3);
        // The last report has to carry the full size, even if the throttle held back the one
        // before it.
        EXPECT_EQ(written.last(), model.size());
        EXPECT_EQ(readFile(r->file), model);
    }
    // A dropped connection is a transfer error, not a short file.
    {
        m_hub.server().route("GET", "/drop", [](const auto&) {
            testing_support::FakeHttpServer::Response r;
            r.dropConnection = true;
            return r;
        });
        ModelDownloadDelegate d(dir.path(), {});
        auto r = run(d.download(QUrl(m_hub.base().toString() + QStringLiteral("drop"))));
        EXPECT_FALSE(r.ok());
        // Callers tell a user's cancel from a failure by this check, so a lost connection must not
        // be reported as a cancellation.
        EXPECT_FALSE(platform::isCancellation(r.error()));
    }
}
