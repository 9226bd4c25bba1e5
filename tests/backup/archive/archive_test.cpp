#include "data_set.h"

#include "backup/archive/export.h"
#include "backup/archive/restore.h"
#include "backup/archive/speaker_profiles.h"
#include "backup/archive/verify.h"
#include "backup/protection/alerts.h"
#include "backup/protection/locations.h"
#include "common/testing.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/zip/zip_reader.h"
#include "store/entities.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace backup::archive;
using namespace archive_test;
using testing_support::TempFolder;

namespace {

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

QStringList tempFolderNames() { return QDir(platform::paths::privateTempFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

}  // namespace

// Data set A goes through export, verification and scheduling, and is installed at B's next
// launch: B then has A's recordings, a byte-identical recordings folder and A's speaker state,
// and B's own data set waits in the quarantine folder.
TEST(DatabaseArchive, ExportVerifyScheduleAndInstallAtTheNextLaunch) {
    TempFolder root;
    useDataFolder(root.file("A"));
    populate({4, "A", 5 * 1024 * 1024});
    const Picture a = picture();
    ASSERT_EQ(a.recordings, 4);

    QStringList texts;
    const QString archive = root.file("Sicherung.zip");
    auto exported = exportArchive(archive, kPassphrase, [&](const QString& t) { texts << t; });
    ASSERT_TRUE(exported.ok()) << qPrintable(exported.error().description());
    EXPECT_EQ(exported->recordingCount, 4);
    EXPECT_EQ(exported->archiveBytes, QFileInfo(archive).size());
    EXPECT_EQ(modeOf(archive), 0600);
    EXPECT_EQ(texts.first(), QStringLiteral("Erstelle konsistenten Datenbank-Snapshot …"));
    EXPECT_TRUE(texts.contains(QStringLiteral("Verschlüssele Archiv … 100 %")));
    EXPECT_EQ(texts.last(), QStringLiteral("Verschlüssele Archiv … 100 %"));
    EXPECT_TRUE(tempFolderNames().filter(QStringLiteral("tavlo-db-export-")).isEmpty());
    EXPECT_EQ(picture(), a);  // exporting changes nothing
    {
        auto outer = platform::zip::ZipReader::open(archive);
        ASSERT_TRUE(outer.ok());
        ASSERT_EQ((*outer)->entries().size(), 2u);
        EXPECT_EQ((*outer)->entries()[0].path, QStringLiteral("manifest.json"));
        EXPECT_EQ((*outer)->entries()[1].path, QStringLiteral("payload.enc"));
    }

    useDataFolder(root.file("B"));
    populate({2, "B", 0});
    const Picture b = picture();
    texts.clear();
    auto staged = importArchive(archive, kPassphrase, [&](const QString& t) { texts << t; });
    ASSERT_TRUE(staged.ok()) << qPrintable(staged.error().description());
    EXPECT_EQ(staged->summary.recordingCount, 4);
    EXPECT_EQ(texts.first(), QStringLiteral("Prüfe ZIP-Archiv …"));
    EXPECT_FALSE(texts.filter(QRegularExpression(QStringLiteral("^Prüfe Archivdateien … 1 von \\d+$"))).isEmpty()) << qPrintable(texts.join('|'));
    EXPECT_EQ(picture(), b);  // verification touches nothing live
    ASSERT_TRUE(schedulePendingRestore(staged->stagingID).ok());
    EXPECT_EQ(modeOf(archivesFolder() + "/pending-database-archive.json"), 0600);

    backup::RecordingAlertPresenter presenter;
    auto installed = applyPendingRestore(presenter);
    ASSERT_TRUE(installed.ok()) << qPrintable(installed.error().description());
    ASSERT_TRUE(installed->has_value());
    EXPECT_EQ((*installed)->recordingCount, 4);
    Picture now = picture();
    // The hidden file of A's folder comes along; the placeholder of an empty folder does not exist.
    EXPECT_EQ(now, a);
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].title, QStringLiteral("Datenbank wiederhergestellt"));
    EXPECT_TRUE(presenter.alerts()[0].informativeText.startsWith(QStringLiteral("4 Aufnahmen wurden aus dem Sicherungsarchiv übernommen.")));
    EXPECT_FALSE(hasStagingFolder());
    const QStringList quarantines = QDir(archivesFolder()).entryList({QStringLiteral("Quarantine-*")}, QDir::Dirs);
    ASSERT_EQ(quarantines.size(), 1);
    const QString q = archivesFolder() + "/" + quarantines[0];
    EXPECT_EQ(fileBytes(q + "/speaker-profiles/rudore-macclient/model-a.profiles"), QByteArray("voice vectors B"));
    EXPECT_TRUE(QFile::exists(q + "/store") && QFile::exists(q + "/speaker-settings.json"));

    // The launch after that starts normally.
    auto again = applyPendingRestore(presenter);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(picture(), a);
}

TEST(DatabaseArchive, ExportRefusalsWriteNothingAndKeepTheDestination) {
    TempFolder root;
    useDataFolder(root.file("data"));
    populate({1, "P", 0});
    const QString destination = root.file("ziel.zip");
    ASSERT_TRUE(platform::files::writeAtomically(destination, "old archive").ok());

    struct Case {
        QString passphrase;
        bool accepted;
    };
    const Case cases[] = {
        {QString(11, 'x'), false},
        {QString(12, 'x'), true},
        {QString(6, QChar(0x00e4)), true},  // six two-byte letters are twelve bytes
        {QString(4096, 'x'), true},
        {QString(4097, 'x'), false},
    };
    for (const Case& c : cases) {
        auto r = exportArchive(destination, c.passphrase);
        EXPECT_EQ(r.ok(), c.accepted) << c.passphrase.size();
        if (!c.accepted) {
            EXPECT_EQ(r.error().description(), QStringLiteral("Das Sicherungspasswort muss mindestens 12 Zeichen lang sein."));
        }
    }
    const QByteArray good = fileBytes(destination);
    ASSERT_NE(good, QByteArray("old archive"));

    // A link anywhere below the recordings folder, and a name with a backslash.
    const QString recordings = backup::appDataDirectory("Recordings");
    ASSERT_EQ(::symlink("marker.markers.txt", QFile::encodeName(recordings + "/Unterordner/link").constData()), 0);
    auto linked = exportArchive(destination, kPassphrase);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().kind, ArchiveError::Kind::symbolicLink);
    ASSERT_TRUE(platform::files::removeFile(recordings + "/Unterordner/link").ok());
    ASSERT_TRUE(platform::files::writeAtomically(recordings + "/back\\slash", "x").ok());
    auto slashed = exportArchive(destination, kPassphrase);
    ASSERT_FALSE(slashed.ok());
    EXPECT_EQ(slashed.error().description(), QStringLiteral("Das Archiv enthält einen ungültigen Dateipfad."));
    EXPECT_EQ(fileBytes(destination), good);
    EXPECT_TRUE(tempFolderNames().filter(QStringLiteral("tavlo-db-export-")).isEmpty());
    EXPECT_TRUE(QDir(root.path()).entryList({QStringLiteral(".ziel.zip.*")}, QDir::Hidden | QDir::Files).isEmpty());
}

// A recording that changes once the archive is being written stops the export wherever the
// pipeline is: near the start, or with earlier records already sealed and written. The
// destination keeps its old bytes, and neither a hidden sibling nor the work folder remains.
TEST(DatabaseArchive, AFileChangedWhileTheArchiveIsWrittenStopsTheExport) {
    TempFolder root;
    useDataFolder(root.file("data"));
    populate({3, "W", 9 * 1024 * 1024});
    // Whichever file the walk gives last, several records' worth of bytes come before it.
    for (const char* name : {"eins.wav", "zwei.wav", "drei.wav"}) {
        ASSERT_TRUE(platform::files::writeAtomically(backup::appDataDirectory("Recordings") + "/" + name, QByteArray(5 << 20, name[0])).ok());
    }
    const QString destination = root.file("ziel.zip");
    ASSERT_TRUE(platform::files::writeAtomically(destination, "old archive").ok());
    auto files = collectRecordingFiles(backup::appDataDirectory("Recordings"));
    ASSERT_TRUE(files.ok());
    ASSERT_GE(files->size(), 2);

    for (const bool last : {false, true}) {
        const QString changed = last ? files->last().path : files->first().path;
        QStringList texts;
        auto r = exportArchive(destination, kPassphrase, [&](const QString& t) {
            texts << t;
            if (t == QStringLiteral("Schreibe ZIP-Datei …")) {
                QFile f(changed);
                ASSERT_TRUE(f.open(QIODevice::Append));
                f.write("grown while packed");
            }
        });
        ASSERT_FALSE(r.ok()) << "last " << last;
        EXPECT_TRUE(r.error().description().contains(QStringLiteral("verändert"))) << qPrintable(r.error().description());
        if (last) {
            EXPECT_FALSE(texts.filter(QStringLiteral("Prüfe Dateien … 1 von")).isEmpty()) << qPrintable(texts.join('|'));
        }
        EXPECT_EQ(fileBytes(destination), QByteArray("old archive"));
        EXPECT_TRUE(tempFolderNames().filter(QStringLiteral("tavlo-db-export-")).isEmpty());
        EXPECT_TRUE(QDir(root.path()).entryList({QStringLiteral(".ziel.zip.*")}, QDir::Hidden | QDir::Files).isEmpty());
    }
    // Unchanged from here on, the same data set exports.
    ASSERT_TRUE(exportArchive(destination, kPassphrase).ok());
    EXPECT_NE(fileBytes(destination), QByteArray("old archive"));
}

// An empty recordings folder still gives the payload its "recordings/" level; 0 recordings
// install like any other count.
TEST(DatabaseArchive, AnEmptyDataSetRoundTrips) {
    TempFolder root;
    useDataFolder(root.file("A"));
    ASSERT_TRUE(platform::paths::ensureAppDataFolder().ok());
    { auto c = store::openContainer(backup::storePath()); ASSERT_TRUE(c.ok()); }
    const QString archive = root.file("leer.zip");
    ASSERT_TRUE(exportArchive(archive, kPassphrase).ok());
    useDataFolder(root.file("B"));
    populate({1, "B", 0});
    auto staged = importArchive(archive, kPassphrase);
    ASSERT_TRUE(staged.ok()) << qPrintable(staged.error().description());
    ASSERT_TRUE(schedulePendingRestore(staged->stagingID).ok());
    backup::RecordingAlertPresenter presenter;
    auto installed = applyPendingRestore(presenter);
    ASSERT_TRUE(installed.ok()) << qPrintable(installed.error().description());
    EXPECT_EQ((*installed)->recordingCount, 0);
    EXPECT_TRUE(presenter.alerts()[0].informativeText.startsWith("0 "));
    EXPECT_TRUE(QDir(backup::appDataDirectory("Recordings")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(DatabaseArchive, SharedChecks) {
    for (const char* ok : {"a/b", "a/.b", "a/..b"}) EXPECT_TRUE(validateRelativePath(QString::fromLatin1(ok))) << ok;
    for (const char* bad : {"", "/a", "a\\b", "a//b", "a/", "./a", "a/../b"}) EXPECT_FALSE(validateRelativePath(QString::fromLatin1(bad))) << bad;
    QByteArray buffer(kMaxManifestBytes - 1, 'x');
    EXPECT_TRUE(appendBounded("y", buffer, kMaxManifestBytes).ok());
    EXPECT_EQ(appendBounded("z", buffer, kMaxManifestBytes).error().kind, ArchiveError::Kind::manifestTooLarge);
    EXPECT_EQ(buffer.size(), kMaxManifestBytes);
    EXPECT_FALSE(requireUniquePaths({QString::fromUtf8("\xc3\xa4"), QString::fromUtf8("a\xcc\x88")}).ok());
    EXPECT_EQ(chunkAssociatedData(QUuid::fromString(QStringLiteral("{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0}")), 1, kChunkSize, 5).toHex(),
              QByteArray("30423143324433452d344635302d363137322d383339342d41354236433744384539463000000000000000010000000000400000"
                         "0000000000000005"));
    OuterManifest m;
    m.format = "x/y";
    m.createdAt = QDateTime::fromSecsSinceEpoch(1741944413, Qt::UTC);
    auto text = encodeJSON(m);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(text->startsWith("{\"archiveID\":")) << text->constData();
    EXPECT_TRUE(text->contains("\"format\":\"x\\/y\""));
    EXPECT_TRUE(text->contains("\"createdAt\":\"2025-03-14T09:26:53Z\"")) << text->constData();
}

TEST(DatabaseArchive, SchedulingWithoutAVerifiedStagingFolderAndDiscarding) {
    TempFolder root;
    useDataFolder(root.file("data"));
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(schedulePendingRestore(id).error().kind, ArchiveError::Kind::pendingRestoreMissing);
    discardStaging(id);  // quietly
    ASSERT_TRUE(createPrivateDirectory(archivesFolder() + "/" + stagingFolderName(id)).ok());
    discardStaging(id);
    EXPECT_FALSE(hasStagingFolder());
}

namespace {

// A provider whose export is a fixed document, as an older export or another writer made it.
class FixedSpeakerState final : public SpeakerProfileArchive {
public:
    explicit FixedSpeakerState(QByteArray document) : m_document(std::move(document)) {}
    platform::Expected<QByteArray> exportArchive() override { return m_document; }
    platform::Expected<QByteArray> exportSettings() override { return m_document; }
    platform::Status importSettings(const QByteArray&) override { return {}; }
    platform::Status verifyArchive(const QByteArray&) override { return {}; }
    platform::Status installArchive(const QByteArray&) override { return {}; }

private:
    QByteArray m_document;
};

}  // namespace

// Staging checks the speaker state with the decoder that installs it at the next start: a state
// that decodes as JSON but lacks what the installation needs is refused now, not at the start.
TEST(DatabaseArchive, AnIncompleteSpeakerStateIsRefusedAtStaging) {
    TempFolder root;
    useDataFolder(root.file("A"));
    populate({2, "A", 0});
    struct Case {
        const char* name;
        QByteArray state;
    };
    const Case cases[] = {
        {"empty configuration", R"({"configuration":{},"people":[],"profilesByModel":{},"thresholds":{}})"},
        {"no configuration", R"({"people":[],"profilesByModel":{},"thresholds":{}})"},
        {"a store that is no store JSON",
         R"({"configuration":{"enabled":true,"model":"ripplevox-community1-coreml-v1","minimumSampleSeconds":4,"maximumSegmentSeconds":18,)"
         R"("joinGapSeconds":0.4,"overlapToleranceSeconds":0.12,"calibrationImpostorOffset":0.05,"minimumMatchMargin":0.1,"cpuThreads":2},"people":[],)"
         R"("profilesByModel":{"campplus":"bm8gc3RvcmU="},"thresholds":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSpeakerProfiles(std::make_shared<FixedSpeakerState>(c.state));
        const QString archive = root.file(QStringLiteral("%1.zip").arg(QString::fromLatin1(c.name)));
        ASSERT_TRUE(exportArchive(archive, kPassphrase).ok());
        setSpeakerProfiles(nullptr);  // the speaker-profiling service's own document, as the program has it
        auto staged = importArchive(archive, kPassphrase);
        ASSERT_FALSE(staged.ok());
        EXPECT_TRUE(staged.error().description().startsWith(kSpeakerStateRefused)) << qPrintable(staged.error().description());
        EXPECT_GT(staged.error().description().size(), kSpeakerStateRefused.size()) << "says what is wrong";
        EXPECT_FALSE(hasStagingFolder());
    }
    // The service's own export of this (never written) speaker state is staged.
    const QString archive = root.file("vollständig.zip");
    ASSERT_TRUE(exportArchive(archive, kPassphrase).ok());
    auto staged = importArchive(archive, kPassphrase);
    ASSERT_TRUE(staged.ok()) << qPrintable(staged.error().description());
    discardStaging(staged->stagingID);
}
