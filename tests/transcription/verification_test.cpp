// Model verification: the two marker forms, the per-file check and the swap into place.

#include "common/testing.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "transcription/verification.h"
#include "transcription_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace svc = transcription;
using namespace transcription_testing;

namespace {


// Every test starts with fixed sources and no model folders, so what isModelVerified answers
// depends on the files the test itself puts there. The two helpers below build a complete folder
// by hand; a test then changes one thing and asks again.
class Verification : public ::testing::Test {
protected:
    void SetUp() override {
        transcription::ModelSources s;
        s.hubBaseURL = QUrl(QStringLiteral("https://hub.invalid/"));
        s.whisperRepository = kWhisperRepo;
        s.whisperRevision = kWhisperRev;
        // The sizes are the byte lengths of the texts hashed beside them: "model" has 5 bytes,
        // "{}" has 2. installLargeByHand writes the same texts, so the two places must change
        // together.
        s.whisperLargeV3Files = {svc::ModelArtifact{QStringLiteral("a/model.bin"), sha256Hex("model"), 5},
                                 svc::ModelArtifact{QStringLiteral("config.json"), sha256Hex("{}"), 2}};
        s.whisperTurboFiles = {svc::ModelArtifact{QStringLiteral("turbo.bin"), sha256Hex("t"), 1}};
        // This source names required paths but no sizes or digests. Those are stated by the marker
        // in the model folder, which is why installParakeetByHand takes the marker as an argument.
        s.parakeetMultilingual = transcription::ParakeetSource{kParakeetRepo, kParakeetRev, {QStringLiteral("model.bin"), QStringLiteral("dir/vocab.json")}};
        s.parakeetGerman = transcription::ParakeetSource{kGermanRepo, QString(), {QStringLiteral("model.bin")}};
        transcription::installModelSources(s);
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without a
        // models folder.
        ASSERT_TRUE(svc::prepareModelsFolder());
        // The folders outlive a test, so they are cleared before the next one.
        // InstallRefusesAStagedFileThatChanged relies on this when it expects no folder for the
        // large model.
        for (const auto& option : svc::catalogueOptions()) svc::removeItemQuietly(svc::modelFolder(option.id));
    }
    // The sources are shared by the whole process; without the reset, later tests would see the
    // ones set here.
    void TearDown() override { transcription::resetModelSources(); }

    // A Whisper model folder with its files and the expected marker.
    QString installLargeByHand() {
        const QString folder = svc::modelFolder(kLarge);
        writeFile(folder + QStringLiteral("/a/model.bin"), "model");
        writeFile(folder + QStringLiteral("/config.json"), "{}");
        // This marker comes from the code under test, so a changed text format would go unnoticed
        // here. WhisperMarkerText pins the literal text for that reason.
        writeFile(folder + QStringLiteral("/.quillbergcast-verified"), svc::expectedManifest(kLarge).toUtf8());
        return folder;
    }
    // The files are the same for any marker: "weights" is 7 bytes and "{}" is 2, the sizes a
    // matching marker has to state.
    QString installParakeetByHand(const QString& marker) {
        const QString folder = svc::modelFolder(kMulti);
        writeFile(folder + QStringLiteral("/model.bin"), "weights");
        writeFile(folder + QStringLiteral("/dir/vocab.json"), "{}");
        writeFile(folder + QStringLiteral("/.quillbergcast-verified"), marker.toUtf8());
        return folder;
    }
};

}  // namespace

// The marker has the id, then repository@revision, then one path:size:digest line per file, and
// ends with a line feed. The short name "whisper" gives the text of the large model.
TEST_F(Verification, WhisperMarkerText) {
    EXPECT_EQ(svc::expectedManifest(QStringLiteral("whisper")),
              kLarge + QStringLiteral("\ntest/whisper@") + kWhisperRev + QStringLiteral("\na/model.bin:5:") + sha256Hex("model") +
                  QStringLiteral("\nconfig.json:2:") + sha256Hex("{}") + QStringLiteral("\n"));
    // An unknown name is kept as the first line and has no files. The empty file list still gets
    // its closing line feed, hence two at the end.
    EXPECT_EQ(svc::expectedManifest(QStringLiteral("foo")), QStringLiteral("foo\ntest/whisper@") + kWhisperRev + QStringLiteral("\n\n"));
}

TEST_F(Verification, WhisperModelIsVerifiedBySizesAndExactMarker) {
    const QString folder = installLargeByHand();
    EXPECT_TRUE(svc::isModelVerified(QStringLiteral("whisper")));

    // Same size, other bytes: still verified (contents are hashed only when downloaded).
    writeFile(folder + QStringLiteral("/a/model.bin"), "MODEL");
    EXPECT_TRUE(svc::isModelVerified(kLarge));

    // One byte shorter: no longer verified.
    writeFile(folder + QStringLiteral("/a/model.bin"), "mode");
    EXPECT_FALSE(svc::isModelVerified(kLarge));
    // The right size is restored so that the failures below can come from the marker alone.
    writeFile(folder + QStringLiteral("/a/model.bin"), "model");

    const QString marker = folder + QStringLiteral("/.quillbergcast-verified");
    const QString expected = svc::expectedManifest(kLarge);
    writeFile(marker, expected.chopped(1).toUtf8());  // no final line feed
    EXPECT_FALSE(svc::isModelVerified(kLarge));
    // The replacement also has 40 characters, so the marker is refused for its text and not for
    // its length.
    writeFile(marker, QString(expected).replace(kWhisperRev, QString(40, QLatin1Char('f'))).toUtf8());  // other revision
    EXPECT_FALSE(svc::isModelVerified(kLarge));
    // Complete files without a marker do not count as a verified model.
    QFile::remove(marker);
    EXPECT_FALSE(svc::isModelVerified(kLarge));
    EXPECT_FALSE(svc::isModelVerified(QStringLiteral("foo:bar")));
}

// This marker is parsed line by line instead of being compared as one text, so blank lines do no
// harm. The header must match the id and source, the required files must be listed, and listed
// sizes must fit the files on disk.
TEST_F(Verification, ParakeetMarkerRules) {
    const auto source = transcription::parakeetSource(kMulti);
    const QList<svc::ParakeetModelArtifact> files{svc::ParakeetModelArtifact{QStringLiteral("dir/vocab.json"), 2, std::nullopt, std::nullopt},
                                                svc::ParakeetModelArtifact{QStringLiteral("model.bin"), 7, sha256Hex("weights"), std::nullopt}};
    // A file without a digest gets the words "pinned-revision" in its third field; a file with one
    // gets the SHA-256 there.
    const QString good = svc::rippleManifestText(kMulti, source, files);
    EXPECT_EQ(good, kMulti + QStringLiteral("\ntest/parakeet@") + kParakeetRev + QStringLiteral("\ndir/vocab.json\t2\tpinned-revision\nmodel.bin\t7\t") +
                        sha256Hex("weights") + QStringLiteral("\n"));
    const QString header = kMulti + QStringLiteral("\ntest/parakeet@") + kParakeetRev + QStringLiteral("\n");
    // Rows that start from the good marker and add a line still list both required files, so the
    // added line is the cause of the refusal. In "wrong size" the marker says 3 bytes for a file
    // of 2.
    const struct {
        const char* what;
        QString marker;
        bool verified;
    } cases[] = {
        {"as written", good, true},
        {"blank lines are ignored", QString(good).replace(QStringLiteral("\n"), QStringLiteral("\n\n")), true},
        {"four fields", header + QStringLiteral("dir/vocab.json\t2\tx\ty\nmodel.bin\t7\tz\n"), false},
        {"dot-dot component", header + QStringLiteral("dir/../vocab.json\t2\tx\nmodel.bin\t7\tz\n"), false},
        // Extra lines whose paths would reach existing files if they were joined unchecked.
        {"extra absolute path", good + svc::modelFolder(kMulti) + QStringLiteral("/model.bin\t7\tz\n"), false},
        {"extra dot-dot path", good + QStringLiteral("dir/../model.bin\t7\tz\n"), false},
        {"extra path with NUL", good + QStringLiteral("model.bin") + QChar(0) + QStringLiteral("x\t7\tz\n"), false},
        {"extra path with backslash", good + QStringLiteral("dir\\vocab.json\t2\tx\n"), false},
        {"size not a number", header + QStringLiteral("dir/vocab.json\ttwo\tx\nmodel.bin\t7\tz\n"), false},
        {"required file left out", header + QStringLiteral("model.bin\t7\tz\n"), false},
        {"wrong size", header + QStringLiteral("dir/vocab.json\t3\tx\nmodel.bin\t7\tz\n"), false},
        {"other id", QString(good).replace(kMulti, QString::fromLatin1(svc::kParakeetGerman)), false},
        {"other source", QString(good).replace(QStringLiteral("test/parakeet@"), QStringLiteral("evil/parakeet@")), false},
        {"header only", header, false},
    };
    for (const auto& c : cases) {
        installParakeetByHand(c.marker);
        EXPECT_EQ(svc::isModelVerified(kMulti), c.verified) << c.what;
    }
}

// The size is compared first, then whichever digest is given. The name passed as fourth argument
// is the label used in messages, not the path that is read.
TEST_F(Verification, VerifyFileChecksSizeThenDigest) {
    testing_support::TempFolder dir;
    const QString file = dir.file(QStringLiteral("download"));
    writeFile(file, "0123456789");

    EXPECT_TRUE(svc::verifyFile(file, sha256Hex("0123456789"), 10, QStringLiteral("x.bin")));
    EXPECT_TRUE(svc::verifyFile(file, std::nullopt, 10, QStringLiteral("x.bin")));  // size only

    // A missing file counts as 0 bytes, so it is reported as a wrong size.
    auto wrongSize = svc::verifyFile(dir.file(QStringLiteral("missing")), std::nullopt, 10, QStringLiteral("w/x.bin"));
    EXPECT_EQ(wrongSize.errorMessage(), QStringLiteral("w/x.bin: erwartete 10 Bytes, erhalten 0. Der Download wird verworfen."));

    // The file does have 10 bytes, so the size check passes and the digest decides.
    auto wrongDigest = svc::verifyFile(file, sha256Hex("9876543210"), 10, QStringLiteral("x.bin"));
    EXPECT_EQ(wrongDigest.errorMessage(), QStringLiteral("x.bin: SHA-256 stimmt nicht. Der Download wird verworfen."));
    // An empty expected digest is a digest check that always fails.
    EXPECT_FALSE(svc::verifyFile(file, QString(), 10, QStringLiteral("x.bin")));

    // Files kept in git itself are checked by their blob id.
    EXPECT_EQ(transcription::gitBlobID("hello\n"), QStringLiteral("ce013625030ba8dba906f756967f9e9ca394464a"));
    // Git hashes a short header with the content length before the bytes, so a blob id differs
    // from a plain hash of the file. The empty braces stand for the cancellation token, which
    // precedes the blob id.
    EXPECT_TRUE(svc::verifyFile(file, std::nullopt, 10, QStringLiteral("x.bin"), {}, transcription::gitBlobID("0123456789")));
    auto wrongBlob = svc::verifyFile(file, std::nullopt, 10, QStringLiteral("x.bin"), {}, transcription::gitBlobID("012345678X"));
    EXPECT_EQ(wrongBlob.errorMessage(), QStringLiteral("x.bin: Git-Prüfsumme stimmt nicht. Der Download wird verworfen."));

    platform::CancellationSource cancel;
    cancel.cancel();
    // Size and digest are right, so without the cancelled token this call would succeed. The error
    // has to be recognisable as a cancellation, not as a damaged download.
    auto cancelled = svc::verifyFile(file, sha256Hex("0123456789"), 10, QStringLiteral("x.bin"), cancel.token());
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
}

TEST_F(Verification, InstallOverExistingModelKeepsThePreviousOneAside) {
    const QString old = installLargeByHand();
    // This file exists in the old folder alone, which shows later whether the folder was replaced
    // whole or merged.
    writeFile(old + QStringLiteral("/old-only.txt"), "old");
    const QString staging = svc::modelsFolder() + QStringLiteral("/.staging-test");
    const QString prepared = staging + QStringLiteral("/prepared");
    // "MODEL" has the listed 5 bytes but not the listed digest. The installation accepts it, so it
    // goes by size; comparing digests is the job of verifyFile.
    writeFile(prepared + QStringLiteral("/a/model.bin"), "MODEL");
    writeFile(prepared + QStringLiteral("/config.json"), "{}");

    ASSERT_TRUE(svc::installWhisperModel(prepared, kLarge, transcription::whisperArtifacts(kLarge)));
    // The prepared folder held no marker, so the installation must have written it.
    EXPECT_TRUE(svc::isModelVerified(kLarge));
    EXPECT_EQ(readFile(old + QStringLiteral("/a/model.bin")), QByteArray("MODEL"));
    EXPECT_FALSE(QFileInfo::exists(old + QStringLiteral("/old-only.txt")));
    EXPECT_EQ(readFile(staging + QStringLiteral("/previous-model/old-only.txt")), QByteArray("old"));
    // SetUp clears model folders but not staging folders, so the test removes its own.
    svc::removeItemQuietly(staging);
}

TEST_F(Verification, InstallRefusesAStagedFileThatChanged) {
    const QString staging = svc::modelsFolder() + QStringLiteral("/.staging-test");
    const QString prepared = staging + QStringLiteral("/prepared");
    // "model+" has 6 bytes where the artifact list says 5.
    writeFile(prepared + QStringLiteral("/a/model.bin"), "model+");
    writeFile(prepared + QStringLiteral("/config.json"), "{}");
    auto s = svc::installWhisperModel(prepared, kLarge, transcription::whisperArtifacts(kLarge));
    EXPECT_EQ(s.errorMessage(), QStringLiteral("a/model.bin: Modell-Datei änderte sich vor der Installation."));
    // The refusal comes before anything reaches the model folder.
    EXPECT_FALSE(QFileInfo::exists(svc::modelFolder(kLarge)));
    svc::removeItemQuietly(staging);
}

TEST_F(Verification, FailedSwapPutsTheOldModelBack) {
    // The old marker need not be valid. Its text is there to be recognised after the failed swap.
    installParakeetByHand(QStringLiteral("old marker\n"));
    const QString target = svc::modelFolder(kMulti);
    // A "prepared" folder that cannot be moved to the target: the target's own parent (a folder
    // cannot become its own subfolder), so the second move fails after the first succeeded.
    const QString prepared = QFileInfo(target).absolutePath();
    auto s = svc::installStagedModel(prepared, kMulti, QStringLiteral("new marker\n"));
    EXPECT_FALSE(s.ok());
    // The old marker and weights are both back under the target path, and the new marker text has
    // not replaced the old one.
    EXPECT_EQ(readFile(target + QStringLiteral("/.quillbergcast-verified")), QByteArray("old marker\n"));
    EXPECT_EQ(readFile(target + QStringLiteral("/model.bin")), QByteArray("weights"));
    EXPECT_FALSE(QFileInfo::exists(svc::modelsFolder() + QStringLiteral("/previous-model")));
}
