// The ZIP container of session archives: test-made archives that no well-behaved writer makes,
// each refused with its own text and leaving no folder behind, and the path rules.

#include "backup/session/container.h"

#include "common/raw_zip.h"
#include "common/testing.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/zip/zip_reader.h"
#include "store/store_testing.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace backup::session;
using testing_support::RawZipEntry;
using testing_support::rawZip;
using testing_support::TempFolder;

namespace {

RawZipEntry file(const QByteArray& name, const QByteArray& data = "x") {
    RawZipEntry e;
    e.name = name;
    e.data = data;
    return e;
}

QStringList temporaryItems() {
    return QDir(platform::paths::privateTempFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

class Container : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        const QString path = dir.file(QStringLiteral("in-%1.zip").arg(++count));
        EXPECT_TRUE(platform::files::writeAtomically(path, bytes).ok());
        return path;
    }
    // Stages the file and expects a refusal with `text`; nothing may be left in the temporary folder.
    void expectRefused(const QString& path, const QString& text, const char* name) {
        const QStringList before = temporaryItems();
        auto staged = stageRecordingArchive(path);
        ASSERT_FALSE(staged.ok()) << name;
        EXPECT_EQ(staged.errorMessage(), text) << name;
        EXPECT_EQ(temporaryItems(), before) << name;
    }

    TempFolder dir;
    int count = 0;
};

}  // namespace

TEST_F(Container, HostileArchivesAreRefusedWithTheirTextsBeforeAnythingStays) {
    RawZipEntry encrypted = file("assets/zweite.txt");
    encrypted.flags |= 0x0001;
    RawZipEntry lyingLong = file("assets/lang.txt", QByteArray(4096, 'l'));
    lyingLong.declaredSize = 10;
    RawZipEntry lyingDeflated = file("assets/gepackt.txt", QByteArray(100000, 'g'));
    lyingDeflated.deflate = true;
    lyingDeflated.declaredSize = 100;
    RawZipEntry lyingShort = file("assets/kurz.txt", "kurz");
    lyingShort.declaredSize = 40;
    RawZipEntry huge = file("assets/riesig.bin");
    huge.declaredSize = 536'870'913;
    const auto quarter = [](const QByteArray& name) {
        RawZipEntry e = file(name);
        e.declaredSize = 536'870'912;
        return e;
    };
    RawZipEntry slashFile = file("docs/");  // a regular file's mode under a folder's name

    QList<RawZipEntry> many;
    for (int i = 0; i <= 20'000; ++i) many << file("assets/f" + QByteArray::number(i), {});

    const auto deep = [](int levels, bool folder) {
        QByteArray path;
        for (int i = 1; i < levels; ++i) path += "d/";
        return folder ? testing_support::rawFolder(path + "d/") : file(path + "f.txt");
    };

    const struct {
        const char* name;
        QByteArray zip;
        QString text;
    } cases[] = {
        {"3,000-level path", rawZip({file("manifest.json"), deep(3000, false)}), message::pathTooDeep},
        {"3,000-level folder entry", rawZip({file("manifest.json"), deep(3000, true)}), message::pathTooDeep},
        {"17 levels", rawZip({file("manifest.json"), deep(17, false)}), message::pathTooDeep},
        {"not a ZIP", "kein ZIP-Archiv", message::notAZip},
        {"no entries", rawZip({}), message::unsafePaths},
        {"zip-slip", rawZip({file("manifest.json"), file("../../ausgebrochen.txt")}), message::unsafePaths},
        {"slip inside a path", rawZip({file("assets/../../ausgebrochen.txt")}), message::unsafePaths},
        {"absolute path", rawZip({file("/tmp/absolut.txt")}), message::unsafePaths},
        {"backslash path", rawZip({file("assets\\..\\win.txt")}), message::unsafePaths},
        {"empty part", rawZip({file("assets//doppelt.txt")}), message::unsafePaths},
        {"single dot part", rawZip({file("./manifest.json")}), message::unsafePaths},
        {"file named like a folder", rawZip({slashFile}), message::unsafePaths},
        {"link entry", rawZip({file("manifest.json"), testing_support::rawLink("assets/link", "/etc/passwd")}), message::unsafePaths},
        {"duplicate names", rawZip({file("manifest.json", "a"), file("manifest.json", "b")}), message::unsafePaths},
        {"folder and file of one name", rawZip({testing_support::rawFolder("assets/"), file("assets")}), message::unsafePaths},
        {"20,001 entries", rawZip(many), message::unsafePaths},
        {"encryption bit on the last record", rawZip({file("manifest.json"), file("assets/erste.txt"), encrypted}), message::encrypted},
        {"entry over 512 MiB", rawZip({huge}), message::declaredTooLarge},
        {"declared total over 2 GB", rawZip({quarter("a"), quarter("b"), quarter("c"), quarter("d")}), message::declaredTooLarge},
        {"stored entry longer than declared", rawZip({file("manifest.json"), lyingLong}),
         QStringLiteral("Der Eintrag assets/lang.txt des ZIP-Archivs ist größer als angegeben.")},
        {"deflated entry longer than declared", rawZip({lyingDeflated}),
         QStringLiteral("Der Eintrag assets/gepackt.txt des ZIP-Archivs ist größer als angegeben.")},
        {"entry shorter than declared", rawZip({lyingShort}),
         QStringLiteral("Der Eintrag assets/kurz.txt des ZIP-Archivs ist beschädigt: Zip archive inconsistent")},
    };
    for (const auto& c : cases) expectRefused(write(c.zip), c.text, c.name);
}

TEST_F(Container, TooLargeInputsAreRefusedBeforeAFolderIsMade) {
    // A sparse file one byte over the limit: refused by its size alone.
    const QString sparse = dir.file(QStringLiteral("gross.zip"));
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(::ftruncate(f.handle(), kMaxInputBytes + 1), 0);
    }
    expectRefused(sparse, message::inputTooLarge, "input over 1,000,000,000 bytes");

    // Exactly the limit is no refusal of size: it is read (and is no ZIP).
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), kMaxInputBytes), 0);
    expectRefused(sparse, message::notAZip, "input of exactly 1,000,000,000 bytes");
}

TEST_F(Container, TheManifestIsLimitedTo100MiB) {
    RawZipEntry manifest = file("manifest.json", QByteArray(kMaxManifestBytes + 1, ' '));
    manifest.deflate = true;
    expectRefused(write(rawZip({manifest})), message::manifestTooLarge, "manifest over 100 MiB");

    manifest.data.chop(1);
    auto staged = stageRecordingArchive(write(rawZip({manifest})));
    ASSERT_TRUE(staged.ok()) << staged.errorMessage().toStdString();
    EXPECT_EQ(QFileInfo(staged->extractedDirectory + "/manifest.json").size(), kMaxManifestBytes);
    platform::files::removeTree(staged->stagingDirectory);
}

TEST_F(Container, AnExportIsRefusedWhereItsImportWouldRefuseIt) {
    // The manifest the import would not read, and a file over the import's limit for one entry
    // (a sparse file): refused with the reason before any folder is made.
    TempFolder work;
    const QStringList before = temporaryItems();
    auto refused = writeRecordingArchive(QByteArray(kMaxManifestBytes + 1, ' '), {}, work.path());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorMessage(), message::manifestTooLargeToExport);
    const QString large = dir.file(QStringLiteral("lang.wav"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(::ftruncate(f.handle(), kMaxEntryBytes + 1), 0);
    }
    refused = writeRecordingArchive("{}", {{large, QStringLiteral("assets/audio-a.wav")}}, work.path());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorMessage(), message::fileTooLargeToExport);
    EXPECT_EQ(temporaryItems(), before);

    // At the limits both are written, and read back.
    ASSERT_EQ(::truncate(QFile::encodeName(large).constData(), 1000), 0);
    auto written = writeRecordingArchive(QByteArray(kMaxManifestBytes, ' '), {{large, QStringLiteral("assets/audio-a.wav")}}, work.path());
    ASSERT_TRUE(written.ok()) << written.errorMessage().toStdString();
    auto staged = stageRecordingArchive(*written);
    ASSERT_TRUE(staged.ok()) << staged.errorMessage().toStdString();
    platform::files::removeTree(staged->stagingDirectory);
    platform::files::removeTree(QFileInfo(*written).absolutePath());
}

TEST_F(Container, ASoundArchiveIsUnpackedIntoAPrivateFolder) {
    QList<RawZipEntry> entries{testing_support::rawFolder("docs/"), file("manifest.json", "{}"), file("assets/audio-a.m4a", "audio"),
                               file("assets/unter/tief.txt", "tief"), file(".versteckt", "h")};
    RawZipEntry deflated = file("assets/gepackt.txt", QByteArray(5000, 'z'));
    deflated.deflate = true;
    entries << deflated;
    auto staged = stageRecordingArchive(write(rawZip(entries)));
    ASSERT_TRUE(staged.ok()) << staged.errorMessage().toStdString();
    const QString root = staged->extractedDirectory;
    EXPECT_EQ(root, staged->stagingDirectory + "/extracted");
    EXPECT_TRUE(QFileInfo(staged->stagingDirectory).fileName().startsWith("rec-import-"));
    EXPECT_EQ(QFileInfo(staged->stagingDirectory).permissions() & 0x0077, 0);  // nobody else may look in
    EXPECT_TRUE(QFileInfo(root + "/docs").isDir());
    EXPECT_EQ(*platform::files::readAll(root + "/assets/unter/tief.txt"), "tief");
    EXPECT_EQ(*platform::files::readAll(root + "/assets/gepackt.txt"), QByteArray(5000, 'z'));
    platform::files::removeTree(staged->stagingDirectory);

    // 20,000 entries are the most that pass; without a manifest the staging still succeeds.
    QList<RawZipEntry> many;
    for (int i = 0; i < 20'000; ++i) many << file("assets/f" + QByteArray::number(i), {});
    staged = stageRecordingArchive(write(rawZip(many)));
    ASSERT_TRUE(staged.ok()) << staged.errorMessage().toStdString();
    EXPECT_FALSE(QFileInfo::exists(staged->extractedDirectory + "/manifest.json"));
    platform::files::removeTree(staged->stagingDirectory);
}

TEST(ContainerScan, TheCentralDirectoryIsReadFromTheEndRecord) {
    TempFolder dir;
    const auto scan = [&](const QByteArray& bytes) {
        const QString path = dir.file("scan.zip");
        EXPECT_TRUE(platform::files::writeAtomically(path, bytes).ok());
        return containsEncryptedZipEntries(path);
    };
    RawZipEntry locked = file("b");
    locked.flags |= 1;
    EXPECT_FALSE(*scan(rawZip({file("a"), file("b")})));
    EXPECT_TRUE(*scan(rawZip({file("a"), locked})));
    EXPECT_FALSE(*scan(rawZip({})));

    EXPECT_EQ(scan(QByteArray(70000, 'x')).errorMessage(), message::badEnd);
    QByteArray cut = rawZip({file("a")});
    cut.chop(1);
    EXPECT_EQ(scan(cut).errorMessage(), message::badEnd);
    // The end record names a directory beyond the end of the file.
    QByteArray beyond = rawZip({file("a")});
    beyond[beyond.size() - 6] = '\x7f';
    EXPECT_EQ(scan(beyond).errorMessage(), message::badDirectory);
    // A record without its signature.
    QByteArray unsigned_ = rawZip({file("a")});
    unsigned_.replace(QByteArrayLiteral("PK\x01\x02"), QByteArrayLiteral("PK\x09\x09"));
    EXPECT_EQ(scan(unsigned_).errorMessage(), message::badDirectory);
}

TEST(ArchivePaths, AssetAndEntryRules) {
    for (const char* valid : {"assets/a", "assets//doppelt", "assets/a/.b", "assets/..b"}) EXPECT_TRUE(isValidArchiveAssetPath(valid)) << valid;
    for (const char* invalid : {"manifest.json", "/assets/a", "assets/../a", "assets/./a", "assets\\a", "assets", "a/assets/b"}) {
        EXPECT_FALSE(isValidArchiveAssetPath(invalid)) << invalid;
    }
    EXPECT_TRUE(isSafeArchiveEntryPath("docs/", true));
    EXPECT_FALSE(isSafeArchiveEntryPath("docs/", false));
    EXPECT_TRUE(isSafeArchiveEntryPath("a/.b", false));
    for (const char* unsafe : {"", "a//b", "/a", "./a", "a/..", "a\\b", "a/./b"}) EXPECT_FALSE(isSafeArchiveEntryPath(unsafe, false)) << unsafe;
    EXPECT_EQ(assetFilePath("/x", "assets//a/b"), QStringLiteral("/x/assets/a/b"));
    EXPECT_FALSE(assetFilePath("/x", "assets/../a").has_value());
}

TEST_F(Container, SixteenLevelsAreTheDeepestPathUnpacked) {
    QByteArray path;
    for (int i = 1; i < 16; ++i) path += "d/";
    auto staged = stageRecordingArchive(write(rawZip({file("manifest.json"), file(path + "f.txt", "tief")})));
    ASSERT_TRUE(staged.ok()) << staged.errorMessage().toStdString();
    EXPECT_EQ(*platform::files::readAll(staged->extractedDirectory + "/" + QString::fromLatin1(path) + "f.txt"), QByteArray("tief"));
    (void)platform::files::removeTree(staged->stagingDirectory);
}
