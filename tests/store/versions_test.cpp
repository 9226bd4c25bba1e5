#include "store_fixture.h"

#include "platform/files.h"

#include <QDir>

using store::RecordingEntity;

using records::VersionPayload;

using namespace store_testing;

namespace {

VersionPayload version(int number, bool current, const QString& summaryTitle, bool withSnapshot = true) {
    VersionPayload v;
    v.id = QUuid::createUuid();
    v.versionNumber = number;
    v.versionType = QStringLiteral("summary");
    v.createdAt = at(number * 60).addMSecs(750);
    v.isCurrent = current;
    v.title = QStringLiteral("Version %1").arg(number);
    if (withSnapshot) {
        records::VersionSnapshotPayload s;
        records::VersionTranscriptPayload whisper, parakeet;
        whisper.plainText = QStringLiteral("Text %1").arg(number);
        records::VersionTranscriptSegmentPayload seg;
        seg.startSeconds = 1;
        seg.endSeconds = 2;
        seg.text = QStringLiteral("Satz");
        seg.speaker = QStringLiteral("S1");
        whisper.segments = QList<records::VersionTranscriptSegmentPayload>{seg};
        parakeet.plainText = QString();
        s.transcripts.insert(QStringLiteral("whisper:b"), whisper);
        s.transcripts.insert(QStringLiteral("parakeet:a"), parakeet);
        if (!summaryTitle.isNull()) s.summary.title = summaryTitle;
        s.summary.detailedSummary = QStringLiteral("Details %1").arg(number);
        s.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Anna")}};
        v.snapshot = s;
    }
    return v;
}

QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files);
    names.sort();
    return names;
}

}  // namespace

class Versions : public StoreTest {
protected:
    QString folderOf(const RecordingEntity& r) { return store->versionSnapshotsDirectory() + QLatin1Char('/') + platform::uuid::toText(r.id()); }
};

TEST_F(Versions, SnapshotsLiveInFilesAndTheColumnHoldsTheVersionsWithoutThem) {
    RecordingEntity r = add(QStringLiteral("R"), 0);
    const QList<VersionPayload> list{version(1, false, QStringLiteral("Eins")), version(2, false, QStringLiteral("Zwei")), version(3, true, QString())};
    ASSERT_TRUE(store->storeVersions(r, list));
    save();
    EXPECT_FALSE(r.versionsJSON()->contains(QStringLiteral("\"snapshot\"")));
    EXPECT_EQ(filesIn(folderOf(r)).size(), 3);
    EXPECT_TRUE(store->versions(r.id()).first().title.has_value());
    EXPECT_FALSE(store->versions(r.id()).first().snapshot.has_value());

    const auto loaded = store->versionsWithSnapshots(r.id());
    ASSERT_EQ(loaded.size(), 3);
    EXPECT_EQ(loaded[0].snapshot->summary.title, QStringLiteral("Eins"));
    // Whole seconds once written and read back.
    EXPECT_EQ(loaded[0].createdAt, at(60));

    // Dropping the second version removes its file only once the save succeeded.
    ASSERT_TRUE(store->storeVersions(r, {list[0], list[2]}));
    EXPECT_EQ(filesIn(folderOf(r)).size(), 3);
    save();
    QStringList remaining{platform::uuid::toText(list[0].id) + ".json", platform::uuid::toText(list[2].id) + ".json"};
    remaining.sort();
    EXPECT_EQ(filesIn(folderOf(r)), remaining);
    EXPECT_EQ(store->versions(r.id()).size(), 2);

    // A version stored without its snapshot keeps its existing file.
    VersionPayload bare = list[0];
    bare.snapshot.reset();
    ASSERT_TRUE(store->storeVersions(r, {bare, list[2]}));
    save();
    EXPECT_EQ(store->version(r.id(), list[0].id)->snapshot->summary.title, QStringLiteral("Eins"));

    // A file whose title differs does not change the returned title; a removed file gives the
    // version without its snapshot, in its place.
    QFile::remove(folderOf(r) + QLatin1Char('/') + platform::uuid::toText(list[2].id) + ".json");
    const auto again = store->versionsWithSnapshots(r.id());
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0].title, QStringLiteral("Version 1"));
    EXPECT_FALSE(again[1].snapshot.has_value());
    EXPECT_TRUE(store->versions(QUuid::createUuid()).isEmpty());
}

TEST_F(Versions, StaleFilesStayWhenTheSaveFails) {
    RecordingEntity r = add(QStringLiteral("R"), 0);
    const QList<VersionPayload> list{version(1, false, QStringLiteral("Eins")), version(2, true, QStringLiteral("Zwei"))};
    ASSERT_TRUE(store->storeVersions(r, list));
    save();
    ASSERT_TRUE(store->storeVersions(r, {list[1]}));
    ASSERT_FALSE(failingSave(r.id()).ok());
    // The column is back at two versions, and both files are still there for it.
    EXPECT_EQ(store->versionsWithSnapshots(r.id()).size(), 2);
    EXPECT_EQ(filesIn(folderOf(r)).size(), 2);
    EXPECT_EQ(store->version(r.id(), list[0].id)->snapshot->summary.title, QStringLiteral("Eins"));
}

TEST_F(Versions, OnlyStaleUuidNamedJsonFilesAreRemoved) {
    RecordingEntity r = add(QStringLiteral("R"), 0);
    const VersionPayload kept = version(1, true, QStringLiteral("Eins"));
    ASSERT_TRUE(store->storeVersions(r, {kept}));
    save();
    const QString folder = folderOf(r);
    for (const QString& name : QStringList{QStringLiteral("notes.txt"), QStringLiteral("not-a-uuid.json"),
                                platform::uuid::toText(QUuid::createUuid()) + QStringLiteral(".JSON")}) {
        ASSERT_TRUE(platform::files::writeAtomically(folder + QLatin1Char('/') + name, "{}"));
    }
    ASSERT_TRUE(store->storeVersions(r, {kept}));
    save();
    EXPECT_EQ(filesIn(folder), (QStringList{platform::uuid::toText(kept.id) + ".json", "not-a-uuid.json", "notes.txt"}));
    // Asking for a location makes the recording's folder.
    const QUuid other = QUuid::createUuid();
    store->versionSnapshotPath(other, QUuid::createUuid());
    EXPECT_TRUE(QDir(store->versionSnapshotsDirectory() + QLatin1Char('/') + platform::uuid::toText(other)).exists());
}

TEST_F(Versions, SnapshotThatCannotBeWrittenStaysInline) {
    RecordingEntity r = add(QStringLiteral("R"), 0);
    const VersionPayload v = version(1, true, QStringLiteral("Eins"));
    // A folder in the file's place: the file cannot be written, whoever runs the test.
    const QString blocker = folderOf(r) + QLatin1Char('/') + platform::uuid::toText(v.id) + QStringLiteral(".json");
    ASSERT_TRUE(QDir().mkpath(blocker));
    ASSERT_TRUE(store->storeVersions(r, {v}));
    save();
    EXPECT_TRUE(r.versionsJSON()->contains(QStringLiteral("\"snapshot\"")));
    EXPECT_EQ(store->version(r.id(), v.id)->snapshot->summary.title, QStringLiteral("Eins"));
    // Once the file can be written, the next start moves it there.
    ASSERT_TRUE(QDir().rmdir(blocker));
    reopen();
    auto moved = store->recording(r.id());
    EXPECT_FALSE(moved->versionsJSON()->contains(QStringLiteral("\"snapshot\"")));
    EXPECT_EQ(filesIn(folderOf(r)).size(), 1);
    EXPECT_EQ(store->version(r.id(), v.id)->snapshot->summary.title, QStringLiteral("Eins"));
}

TEST_F(Versions, RestoringMakesAVersionCurrentAndPutsItsContentBack) {
    RecordingEntity r = add(QStringLiteral("Aktuell"), 0);
    r.setSummary(QStringLiteral("alte Kurzfassung"));
    VersionPayload untitled = version(1, false, QString());
    VersionPayload titled = version(2, true, QStringLiteral("Titel zwei"));
    ASSERT_TRUE(store->storeVersions(r, {untitled, titled}));
    save();

    ASSERT_TRUE(store->restoreVersion(r.id(), untitled.id));
    EXPECT_EQ(r.title(), QStringLiteral("Aktuell"));
    EXPECT_FALSE(r.summary().has_value());
    EXPECT_EQ(r.detailedSummary(), QStringLiteral("Details 1"));
    const auto transcripts = store::LibraryStore::decodeTranscriptsJSON(*r.transcriptsJSON());
    ASSERT_TRUE(transcripts);
    ASSERT_EQ(transcripts->size(), 2);
    EXPECT_EQ(transcripts->at(0).model, QStringLiteral("parakeet:a"));
    EXPECT_EQ(r.transcript(), QStringLiteral("Text 1"));
    const auto segments = store::LibraryStore::decodeSegmentsJSON(*r.segmentsJSON());
    ASSERT_EQ(segments->size(), 1);
    EXPECT_EQ(segments->at(0).model, QStringLiteral("whisper:b"));
    EXPECT_EQ(r.speakerNamesJSON(), QStringLiteral(R"({"S1":"Anna"})"));
    EXPECT_EQ(r.markerTopicsJSON(), QStringLiteral("[]"));
    const auto now = store->versions(r.id());
    EXPECT_TRUE(now[0].isCurrent);
    EXPECT_FALSE(now[1].isCurrent);

    ASSERT_TRUE(store->restoreVersion(r.id(), titled.id));
    EXPECT_EQ(r.title(), QStringLiteral("Titel zwei"));
    EXPECT_TRUE(store->restoreVersion(r.id(), titled.id));
    EXPECT_FALSE(store->restoreVersion(r.id(), QUuid::createUuid()));
    EXPECT_FALSE(store->restoreVersion(QUuid::createUuid(), titled.id));
}

TEST_F(Versions, DeletingRefusesTheCurrentVersionAndRemovesAnother) {
    RecordingEntity r = add(QStringLiteral("R"), 0);
    VersionPayload old = version(1, false, QStringLiteral("Alt"));
    VersionPayload current = version(2, true, QStringLiteral("Neu"));
    ASSERT_TRUE(store->storeVersions(r, {old, current}));
    save();
    EXPECT_FALSE(store->deleteVersion(r.id(), current.id));
    EXPECT_EQ(filesIn(folderOf(r)).size(), 2);
    EXPECT_FALSE(store->deleteVersion(r.id(), QUuid::createUuid()));
    ASSERT_TRUE(store->deleteVersion(r.id(), old.id));
    EXPECT_EQ(store->versions(r.id()).size(), 1);
    EXPECT_EQ(filesIn(folderOf(r)), QStringList{platform::uuid::toText(current.id) + ".json"});
}

// A save that fails inside restoring or deleting (another change pending in the context that
// cannot be stored) reports false and leaves the recording, its versions and their files as they
// were.
TEST_F(Versions, RestoringOrDeletingWhoseSaveFailsChangesNothing) {
    RecordingEntity r = add(QStringLiteral("Aktuell"), 0);
    RecordingEntity other = add(QStringLiteral("Andere"), 1);
    VersionPayload old = version(1, false, QStringLiteral("Alt"));
    VersionPayload current = version(2, true, QStringLiteral("Neu"));
    ASSERT_TRUE(store->storeVersions(r, {old, current}));
    save();
    const QString column = *r.versionsJSON();

    add(QStringLiteral("doppelt"), 2, std::nullopt, std::nullopt, other.id());
    EXPECT_FALSE(store->deleteVersion(r.id(), old.id));
    EXPECT_EQ(r.versionsJSON(), column);
    EXPECT_EQ(filesIn(folderOf(r)).size(), 2);
    EXPECT_EQ(store->version(r.id(), old.id)->snapshot->summary.title, QStringLiteral("Alt"));
    save();  // a later save does not remove the file the failed deletion had dropped
    EXPECT_EQ(filesIn(folderOf(r)).size(), 2);

    add(QStringLiteral("doppelt"), 2, std::nullopt, std::nullopt, other.id());
    EXPECT_FALSE(store->restoreVersion(r.id(), old.id));
    EXPECT_EQ(r.title(), QStringLiteral("Aktuell"));
    EXPECT_FALSE(r.detailedSummary().has_value());
    EXPECT_EQ(r.versionsJSON(), column);
    EXPECT_EQ(filesIn(folderOf(r)).size(), 2);

    // Nothing was left pending: the next operation succeeds on its own.
    ASSERT_TRUE(store->deleteVersion(r.id(), old.id));
    EXPECT_EQ(filesIn(folderOf(r)), QStringList{platform::uuid::toText(current.id) + ".json"});
}
