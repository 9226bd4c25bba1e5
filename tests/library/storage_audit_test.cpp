/*
 * Checks how the library sorts the files in its folder into protected ones and orphans, what the
 * clean-up may remove, and how storage is added up. The tests save recordings, place files beside
 * them and compare the audit with the names that the stored rows contain. The clean-up has to
 * leave everything alone when those rows can't be relied on, be it for unsaved changes or a failed
 * read. Usage covers the whole folder, while the breakdown covers one recording together with its
 * session.
 */
#include "library_fixture.h"
#include "library/storage_audit.h"

#include <unistd.h>

using store::RecordingEntity;

using records::ContextDocumentPayload;

using namespace library_testing;

namespace {

// Cuts the folder and the slash after it from each path: with the folder "/tmp/lib", 8 characters
// long, "/tmp/lib/a.m4a" is cut at 9 and gives "a.m4a". Sorting makes comparisons independent of
// the order in which the folder was read.
QStringList names(const QList<records::StorageAuditResult::Candidate>& candidates, const QString& folder) {
    QStringList out;
    for (const auto& c : candidates) out << c.url.toLocalFile().mid(folder.size() + 1);
    out.sort();
    return out;
}

ContextDocumentPayload document(const QString& name) {
    ContextDocumentPayload d;
    d.id = QUuid::createUuid();
    d.originalName = name;
    // Takes the part after the last dot, so "Agenda.pdf" gives "pdf". A name without a dot would
    // come back whole.
    d.extensionName = name.section(QLatin1Char('.'), -1);
    d.status = QStringLiteral("ready");
    d.createdAt = at(0);
    return d;
}

}  // namespace

class StorageAudit : public library_testing::LibraryTest {
protected:
    // Draws a new id on every call, so a name that is needed again has to be kept in a variable.
    QString uuidName(const QString& suffix) { return platform::uuid::toText(QUuid::createUuid()) + suffix; }
    // The save() writes all pending changes, not just the documents; tests set markers and texts
    // first and rely on this.
    void withDocuments(RecordingEntity& r, const QList<ContextDocumentPayload>& docs) {
        r.setContextDocumentsJSON(*store::LibraryStore::encodeContextDocumentsJSON(docs));
        save();
    }
    QString documentFile(const RecordingEntity& r, const ContextDocumentPayload& d, const QString& name = QString()) {
        return platform::uuid::toText(r.id()) + QStringLiteral("-context/") + platform::uuid::toText(d.id) + QLatin1Char('-') +
               (name.isNull() ? d.originalName : name);
    }
};

TEST_F(StorageAudit, AnEmptyLibrary) {
    const auto usage = library::storageUsage(*store);
    // One sum checks five numbers: as sizes are not negative, a sum of 0 means that each of them
    // is 0.
    EXPECT_EQ(usage.totalBytes + usage.audioBytes + usage.documentBytes + usage.markerBytes + usage.otherBytes, 0);
    const auto audit = library::storageAudit(*store);
    ASSERT_TRUE(audit.ok());
    EXPECT_TRUE(audit->protectedFiles.isEmpty());
    EXPECT_TRUE(audit->orphanFiles.isEmpty());
    EXPECT_EQ(audit->recordingCount + audit->pendingJobs + audit->runningJobs + audit->staleJobs + audit->inconsistentRecordings, 0);
}

TEST_F(StorageAudit, WhichFilesAreOrphans) {
    RecordingEntity r = add(QStringLiteral("completed"), std::nullopt, QByteArrayLiteral("1234"));
    r.setMarkerFilename(platform::uuid::toText(r.id()) + QStringLiteral(".markers.txt"));  // named but missing
    const auto doc = document(QStringLiteral("Agenda.pdf"));
    withDocuments(r, {doc});
    writeFile(documentFile(r, doc), "pdf");
    RecordingEntity removed = add();
    // The row still holds the file name, but with this flag set it no longer protects the file,
    // which therefore turns up among the orphans.
    removed.setAudioPermanentlyDeleted(true);
    save();

    const QString unnamedAudio = uuidName(QStringLiteral(".m4a"));
    // Lies in the context folder of an existing recording but is missing from its document list.
    // Such a file is protected, not treated as an orphan.
    const QString unlistedDocument = platform::uuid::toText(r.id()) + QStringLiteral("-context/") + uuidName(QStringLiteral("-Alt.pdf"));
    writeFile(unnamedAudio, "x");
    // A name that doesn't look like one of the library's own. It is protected although no
    // recording mentions it, so a user's own file in the folder survives the clean-up.
    writeFile(QStringLiteral("Urlaubsfoto.jpg"), "jpeg");
    writeFile(QStringLiteral("context-abc.txt"), "x");
    writeFile(unlistedDocument, "x");
    writeFile(QStringLiteral("VersionSnapshots/") + uuidName(QStringLiteral("/")) + uuidName(QStringLiteral(".json")), "{}");
    writeFile(QStringLiteral(".active-mac-capture.json"), "{}");
    // The file name alone would make this an orphan like the unnamed audio above; being in a
    // hidden folder keeps it out of both lists.
    writeFile(QStringLiteral(".hidden/") + uuidName(QStringLiteral(".m4a")), "x");

    const auto audit = library::storageAudit(*store);
    ASSERT_TRUE(audit.ok());
    QStringList orphans{unnamedAudio, QStringLiteral("context-abc.txt"), removed.audioFilename()};
    orphans.sort();
    EXPECT_EQ(names(audit->orphanFiles, folder), orphans);
    const QStringList kept = names(audit->protectedFiles, folder);
    EXPECT_TRUE(kept.contains(r.audioFilename()));
    EXPECT_TRUE(kept.contains(documentFile(r, doc)));
    EXPECT_TRUE(kept.contains(unlistedDocument));
    EXPECT_TRUE(kept.contains(QStringLiteral("Urlaubsfoto.jpg")));
    EXPECT_EQ(kept.size(), 5);  // with the snapshot file; hidden files are not listed at all
    EXPECT_EQ(audit->recordingCount, 2);

    const auto removal = library::removeOrphanFiles(*store);
    ASSERT_TRUE(removal.ok());
    EXPECT_EQ(removal->count, 3);
    // One byte each for the unnamed audio and the context text, and five for the audio that add()
    // wrote for the removed recording.
    EXPECT_EQ(removal->bytes, 1 + 1 + 5);
    EXPECT_FALSE(exists(unnamedAudio));
    EXPECT_TRUE(exists(r.audioFilename()));
    EXPECT_TRUE(exists(QStringLiteral(".active-mac-capture.json")));
    EXPECT_TRUE(library::storageAudit(*store)->orphanFiles.isEmpty());
}

TEST_F(StorageAudit, AnUnreadableVersionListProtectsEveryFileOfThatRecording) {
    RecordingEntity r = add();
    // Cut off in the middle, so the list can't be parsed and nobody can tell which version files
    // it names. Every file that starts with this recording's id then has to count as in use, or an
    // earlier version could be lost.
    r.setAudioVersionsJSON(QStringLiteral("[{\"kaputt\""));
    save();
    const QString versionFile = platform::uuid::toText(r.id()) + QStringLiteral("-audio-") + uuidName(QStringLiteral(".m4a"));
    writeFile(versionFile, "an earlier version");
    EXPECT_TRUE(library::storageAudit(*store)->orphanFiles.isEmpty());
    EXPECT_EQ(library::removeOrphanFiles(*store)->count, 0);
    EXPECT_TRUE(exists(versionFile));
}

TEST_F(StorageAudit, NothingIsRemovedWhileChangesArePending) {
    // A new recording that is not saved yet names a file the stored rows do not.
    writeFile(uuidName(QStringLiteral(".m4a")), "x");
    RecordingEntity pending(QUuid::createUuid(), std::nullopt, at(0), std::nullopt, uuidName(QStringLiteral(".m4a")), std::nullopt,
                                QStringLiteral("mac"), std::nullopt);
    // Inserted but not saved: the context knows the recording, the database does not. An audit of
    // the stored rows alone would take its audio for an orphan.
    ASSERT_TRUE(store->context().insert(pending));
    writeFile(pending.audioFilename(), "pending audio");
    const QStringList before = folderContents();
    EXPECT_FALSE(library::removeOrphanFiles(*store).ok());
    EXPECT_EQ(folderContents(), before);
    save();
    // After saving, the clean-up runs again and takes the one file that no recording names,
    // leaving the new recording's audio.
    EXPECT_EQ(library::removeOrphanFiles(*store)->count, 1);
    EXPECT_TRUE(exists(pending.audioFilename()));
}

TEST_F(StorageAudit, AFailedFetchStopsTheCleanUp) {
    add();
    writeFile(uuidName(QStringLiteral(".m4a")), "x");
    const QStringList before = folderContents();
    // Makes reading the recordings fail. If that were taken for an empty library, every audio file
    // would look like an orphan, so the failure must reach the caller and stop the removal.
    sql("ALTER TABLE ZMACBACKENDRECORDING RENAME TO ZBROKEN");
    EXPECT_FALSE(library::storageAudit(*store).ok());
    EXPECT_FALSE(library::removeOrphanFiles(*store).ok());
    EXPECT_EQ(folderContents(), before);
}

TEST_F(StorageAudit, LinksAreNeitherFollowedNorRemoved) {
    testing_support::TempFolder outside;
    // The target has the kind of name that would be an orphan inside the library folder. Following
    // either link would bring it into the audit.
    const QString target = outside.file(uuidName(QStringLiteral(".m4a")));
    ASSERT_TRUE(platform::files::writeAtomically(target, "outside").ok());
    const QString link = uuidName(QStringLiteral(".m4a"));
    // symlink() takes the target first and the new link second. The encoded names are temporaries
    // that live until the end of the statement, long enough for the call.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(link)).constData()), 0);
    const QString linkedFolder = uuidName(QString());
    ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(path(linkedFolder)).constData()), 0);
    const auto audit = library::storageAudit(*store);
    EXPECT_TRUE(audit->orphanFiles.isEmpty());
    EXPECT_TRUE(audit->protectedFiles.isEmpty());
    EXPECT_EQ(library::removeOrphanFiles(*store)->count, 0);
    // exists() follows links and isSymLink() looks at the link itself, so the two checks cover the
    // file outside and the link inside separately.
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(QFileInfo(path(link)).isSymLink());
}

TEST_F(StorageAudit, UsageAndBreakdown) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity first = add(QStringLiteral("completed"), session, QByteArrayLiteral("1234567890"));
    RecordingEntity second = add(QStringLiteral("completed"), session, QByteArray());
    second.setAudioFilename(first.audioFilename());  // both tracks name one file
    first.setMarkerFilename(QStringLiteral("m.txt"));
    writeFile(QStringLiteral("m.txt"), "123");
    first.setSummary(QStringLiteral("ä"));
    second.setTranscript(QStringLiteral("ab"));
    const auto doc = document(QStringLiteral("Plan.pdf"));
    withDocuments(first, {doc});
    withDocuments(second, {doc});  // listed by both tracks under one id
    // The exact name is gone; another file with the document's id counts.
    writeFile(documentFile(first, doc, QStringLiteral("umbenannt.pdf")), "12345");
    writeFile(QStringLiteral("notizen.txt"), "1234567");
    RecordingEntity processing = add(QStringLiteral("processing"), std::nullopt, QByteArray());
    add(QStringLiteral("uploaded"), std::nullopt, QByteArray());

    const auto usage = library::storageUsage(*store);
    // Both tracks name the same 10-byte file, and the sum per track counts it twice, whereas the
    // total below counts the bytes on disk once.
    EXPECT_EQ(usage.audioBytes, 20);  // once per track
    EXPECT_EQ(usage.markerBytes, 3);
    EXPECT_EQ(usage.documentBytes, 5);
    EXPECT_EQ(usage.totalBytes, 10 + 3 + 5 + 7);
    // The total is 25 and the named kinds come to 20 + 3 + 5 = 28, so the remainder would be -3
    // and is held at 0. The 7 bytes of notizen.txt are in the total but can't show up here.
    EXPECT_EQ(usage.otherBytes, 0);  // never negative although audio counted twice

    // Asked for the second track, yet it includes the markers and the summary of the first,
    // because the breakdown covers the session. Here the shared audio file counts once.
    const auto breakdown = library::storageBreakdown(*store, second.id());
    ASSERT_TRUE(breakdown.has_value());
    EXPECT_EQ(breakdown->audioBytes, 10);
    EXPECT_EQ(breakdown->markerBytes, 3);
    EXPECT_EQ(breakdown->documentBytes, 5);
    // Text is measured in UTF-8 bytes: "ä" takes two and "ab" takes two.
    EXPECT_EQ(breakdown->textBytes, 2 + 2);
    EXPECT_EQ(breakdown->totalBytes, 10 + 3 + 5 + 4);
    EXPECT_FALSE(library::storageBreakdown(*store, QUuid::createUuid()).has_value());

    const auto audit = library::storageAudit(*store);
    EXPECT_EQ(audit->recordingCount, 4);
    // The uploaded recording counts as pending and the processing one as running.
    EXPECT_EQ(audit->pendingJobs, 1);
    EXPECT_EQ(audit->runningJobs, 1);
    EXPECT_EQ(audit->inconsistentRecordings, 1);
    EXPECT_EQ(audit->staleJobs, 0);
    (void)processing;
}
