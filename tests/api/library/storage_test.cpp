// Storage usage, the audit and the clean-up of orphan files.

#include "api/library/harness.h"

#include "platform/uuid.h"

#include <QDir>
#include <QFile>

using namespace testing_support;

namespace {

// Drives the storage routes against a library that is first empty and then holds two files no
// recording owns. A test can stop the program, change the recordings folder on disk and start it
// again, so that the next run has to report what it finds there. The usage, audit and clean-up
// replies are then held against the same byte counts, so a file missed by one of them shows up as
// a difference.
class Storage : public HarnessTest {};

// ASSERT_TRUE leaves just this helper: a failed open fails the test, but the caller goes on. The
// bytes are flushed when the QFile goes out of scope.
void writeFile(const QString& path, qsizetype bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'o'));
}

}  // namespace

TEST_F(Storage, EmptyLibrary) {
    start();
    const QJsonObject usage = get("/api/v1/storage-usage").object();
    EXPECT_EQ(usage.value("recordingCount"), 0);
    EXPECT_EQ(usage.value("audioBytes"), 0);
    // Whatever an empty library occupies has to count as other bytes, so the two are compared and
    // no size is fixed.
    EXPECT_EQ(usage.value("otherBytes").toInteger(), usage.value("totalBytes").toInteger());
    EXPECT_EQ(usage.value("generatedBytes"), 0);
    EXPECT_EQ(usage.value("temporaryBytes"), 0);
    // An absent key would give an undefined value, for which isNull() is false, so the key must be
    // present with a JSON null.
    EXPECT_TRUE(usage.value("availableBytes").isNull());

    const Reply cleanup = send("POST", "/api/v1/maintenance/storage-cleanup");
    EXPECT_EQ(cleanup.status, 200);
    const QJsonObject result = cleanup.object();
    EXPECT_EQ(result.value("deletedPersistentFiles"), 0);
    EXPECT_EQ(result.value("deletedPersistentBytes"), 0);
    EXPECT_EQ(result.value("freedBytes"), 0);
    EXPECT_EQ(result.value("audit").toObject().value("totalCandidateCount"), 0);
    EXPECT_EQ(result.value("audit").toObject().value("remoteProcessingStorage").toObject(),
              (QJsonObject{{"available", false}, {"errorMessage", "Lokaler Server auf diesem Computer"}, {"candidateCount", 0},
                           {"candidateBytes", 0}, {"protectedCount", 0}, {"protectedBytes", 0}}));
    // Methods that the storage routes do not use.
    EXPECT_EQ(get("/api/v1/maintenance/storage-cleanup").object(), (QJsonObject{{"error", "not_found"}}));
    EXPECT_EQ(send("POST", "/api/v1/maintenance/storage-audit").status, 404);
}

TEST_F(Storage, OrphanFilesAreFoundAndRemovedOnce) {
    start();
    const QUuid id = platform::uuid::make();
    ASSERT_EQ(upload(id, "?process=false").status, 202);
    ASSERT_EQ(stop(), 0);
    const QString orphanAudio = recordingsFolder() + "/" + text(platform::uuid::make()) + ".m4a";
    writeFile(orphanAudio, 3000);
    writeFile(recordingsFolder() + "/" + text(platform::uuid::make()) + ".markers.txt", 200);
    start();

    const QJsonObject usage = get("/api/v1/storage-usage").object();
    EXPECT_EQ(usage.value("recordingCount"), 1);
    // Exactly the uploaded bytes: the 3000 of the orphan .m4a must not count as audio.
    EXPECT_EQ(usage.value("audioBytes").toInteger(), wavBytes().size());
    // 3000 + 200 = 3200 bytes of orphans on top of the audio; a lower bound, since other files
    // count too.
    EXPECT_GE(usage.value("totalBytes").toInteger(), wavBytes().size() + 3200);
    EXPECT_GE(usage.value("otherBytes").toInteger(), 0);

    const QJsonObject audit = get("/api/v1/maintenance/storage-audit").object();
    EXPECT_EQ(audit.value("totalCandidateCount"), 2);
    EXPECT_EQ(audit.value("totalCandidateBytes"), 3200);
    EXPECT_EQ(audit.value("persistentStorage").toObject().value("candidateBytes"), 3200);
    EXPECT_EQ(audit.value("database").toObject().value("recordingCount"), 1);
    EXPECT_TRUE(audit.value("generatedAt").toString().endsWith('Z'));

    const QJsonObject cleaned = send("POST", "/api/v1/maintenance/storage-cleanup").object();
    EXPECT_EQ(cleaned.value("deletedPersistentFiles"), 2);
    EXPECT_EQ(cleaned.value("deletedPersistentBytes"), 3200);
    EXPECT_EQ(cleaned.value("freedBytes"), 3200);
    EXPECT_EQ(cleaned.value("deletedRemoteDirectories"), 0);
    // The audit in the reply describes the state after the removal, so it shows 0 and no longer 2.
    EXPECT_EQ(cleaned.value("audit").toObject().value("totalCandidateCount"), 0);
    EXPECT_FALSE(QFile::exists(orphanAudio));
    // The recording's own audio stays; a second clean-up finds nothing.
    EXPECT_EQ(get("/api/v1/recordings/" + text(id) + "/audio").body, wavBytes());
    EXPECT_EQ(send("POST", "/api/v1/maintenance/storage-cleanup").object().value("deletedPersistentFiles"), 0);
}
