// Session archives with a real store and recordings folder: export, import as fresh copies,
// refused manifests, and an import whose third track cannot be stored.

#include "library/library_fixture.h"
#include "library/context_documents.h"
#include "library/recordings_folder.h"

#include "backup/session/export.h"
#include "backup/session/import.h"
#include "common/raw_zip.h"
#include "platform/coding.h"
#include "platform/paths.h"
#include "platform/zip/zip_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using store::LibraryStore;
using store::RecordingEntity;

using records::ChatMessagePayload;
using records::ContextDocumentPayload;
using records::RecordingListPayload;

using namespace backup::session;
using namespace library_testing;

namespace {

// Hidden names count too, so comparing this list from before and after a call also catches working
// files whose name starts with a dot. The list has a fixed name order and can be compared as it
// is.
QStringList temporaryItems() {
    return QDir(platform::paths::privateTempFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The entries of a ZIP file: path -> bytes.
QMap<QString, QByteArray> zipContents(const QString& path) {
    QMap<QString, QByteArray> out;
    // A name that occurs twice in the ZIP ends up as one key holding the later bytes, so the key
    // list cannot show duplicates. The map also hands its keys back sorted, which the comparison
    // with an expected list relies on.
    for (const auto& e : testing_support::readZipEntries(path)) out.insert(e.name, e.data);
    return out;
}

// A ZIP file of these entries, stored, written into `folder`.
QString zipOf(const QString& folder, const QMap<QString, QByteArray>& entries) {
    QList<testing_support::RawZipEntry> raw;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        testing_support::RawZipEntry e;
        e.name = it.key().toUtf8();
        e.data = it.value();
        raw << e;
    }
    // The counter lives across calls because the refused-manifest test builds its whole table of
    // archives before it imports the first one. With a fixed name, each archive would overwrite
    // the one before it.
    static int count = 0;
    const QString path = folder + QStringLiteral("/made-%1.zip").arg(++count);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a path.
    EXPECT_TRUE(platform::files::writeAtomically(path, testing_support::rawZip(raw)).ok());
    return path;
}

// The detail record as JSON with every identifier replaced by one placeholder, without the
// fields an import changes on purpose.
QJsonValue withoutIdentifiers(const QJsonValue& v) {
    // A string value that parses as an identifier becomes "<id>", so two records that differ just
    // in their identifiers compare equal. Object keys are kept as they are, and so are numbers,
    // booleans and null.
    if (v.isString()) return platform::uuid::parse(v.toString()) ? QJsonValue(QStringLiteral("<id>")) : v;
    if (v.isArray()) {
        QJsonArray out;
        for (const auto& e : v.toArray()) out.append(withoutIdentifiers(e));
        return out;
    }
    if (v.isObject()) {
        QJsonObject out;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) out.insert(it.key(), withoutIdentifiers(it.value()));
        return out;
    }
    return v;
}
// Reduces a detail record to what has to survive an import unchanged. The dropped fields are
// removed at the top level only, and the first test checks the inbox list, the opened date, the
// lifecycle state and the context documents separately.
QJsonObject content(const records::RecordingDetailPayload& detail) {
    QJsonObject o = coding::encode(detail)->toObject();
    for (const char* key : {"listIDs", "sessionRecordings", "contextDocuments", "opened_at", "lifecycleState"}) o.remove(QLatin1String(key));
    return withoutIdentifiers(o).toObject();
}

// Every identifier text anywhere in a detail record.
QSet<QString> identifiers(const QJsonValue& v) {
    // Collected in upper case, so the same identifier written in two cases counts as one when sets
    // are intersected. Arrays and objects are walked recursively; object keys are not looked at.
    QSet<QString> out;
    if (v.isString() && platform::uuid::parse(v.toString())) out.insert(v.toString().toUpper());
    if (v.isArray()) for (const auto& e : v.toArray()) out.unite(identifiers(e));
    if (v.isObject()) for (const auto& e : v.toObject()) out.unite(identifiers(e));
    return out;
}

// Drives a coroutine to its end and hands back the result, so the tests can call the asynchronous
// export and import like plain functions.
template <class T>
T finish(QCoro::Task<T>&& task) {
    return testing_support::run(std::move(task));
}

}  // namespace

// Gives each test its own session identifier and a scratch folder for hand-made archives.
// Recordings added with `session` belong together, which is what makes one export cover several
// tracks.
class SessionArchives : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        session = QUuid::createUuid();
    }

    // A finished recording of the session with transcripts, summary, chat, a version, markers
    // and the given context documents (written into its folder when `files` holds them).
    RecordingEntity finished(const QString& title, const QList<ContextDocumentPayload>& documents, const QMap<QUuid, QByteArray>& files,
                             const QByteArray& audio = QByteArrayLiteral("RIFF audio")) {
        RecordingEntity r = add(QStringLiteral("completed"), session, audio);
        const QString idText = platform::uuid::toText(r.id());
        // A null array means a track without audio, while an empty but non-null one would still be
        // treated as audio. The first test passes QByteArray() for its second track to get the
        // missing-audio warning.
        if (!audio.isNull()) {
            // Stored as WAV, so the archive keeps that extension.
            QFile::rename(path(r.audioFilename()), path(idText + QStringLiteral(".wav")));
            // The record has to follow the rename, otherwise it would name a file that is no
            // longer there and the track would export without audio.
            r.setAudioFilename(idText + QStringLiteral(".wav"));
        }
        r.setTitle(title);
        r.setSummary(QStringLiteral("Kurzfassung von ") + title);
        r.setDetailedSummary(QStringLiteral("## Ausführlich\n") + title);
        r.setNotes(QStringLiteral("Notiz"));
        r.setTagsJSON(QStringLiteral("[\"Projekt\"]"));
        r.setTranscriptsJSON(QStringLiteral("[{\"model\":\"whisper:base\",\"text\":\"Hallo zusammen\"}]"));
        r.setSegmentsJSON(QStringLiteral("[{\"start\":0,\"end\":1.5,\"text\":\"Hallo zusammen\",\"speaker\":\"A\"}]"));
        r.setPrimaryTranscriptionModel(QStringLiteral("whisper:base"));
        r.setSpeakerNamesJSON(QStringLiteral("{\"A\":\"Anna\"}"));
        ChatMessagePayload chat;
        chat.id = QUuid::createUuid();
        chat.sessionID = session;
        chat.recordingID = r.id();
        chat.role = ChatMessagePayload::userRole;
        chat.content = QStringLiteral("Worum ging es?");
        chat.status = ChatMessagePayload::completedStatus;
        chat.createdAt = at(500);
        r.setChatMessagesJSON(*LibraryStore::encodeChatMessagesJSON({chat}));
        r.setContextDocumentsJSON(*LibraryStore::encodeContextDocumentsJSON(documents));
        const QString markers = idText + QStringLiteral(".markers.txt");
        writeFile(markers, QByteArrayLiteral("00:00:01.000\t2024-01-01T00:00:01Z"));
        r.setMarkerFilename(markers);
        // One saved version with the short summary "Stand 1", so that the import test can check
        // that versions travel with the track and not just the current summary.
        EXPECT_TRUE(store->storeVersions(r, {summaryVersion(QStringLiteral("Stand 1"), 600)}).ok());
        save();
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            // Each key of `files` has to be the id of an entry in `documents`, because the name on
            // disk is built from that entry. A document left out of `files` stays listed in the
            // record with no file behind it, which is how the tests get a missing document.
            const auto doc = std::find_if(documents.cbegin(), documents.cend(), [&](const ContextDocumentPayload& d) { return d.id == it.key(); });
            writeFile(idText + QStringLiteral("-context/") + library::documentFileName(doc->id, doc->originalName), it.value());
        }
        return r;
    }
    static ContextDocumentPayload document(const QString& name) {
        ContextDocumentPayload d = contextDocument(name);
        // Six is the length of "agenda", the content most tests write for a document. An import
        // that finds no file is expected to set the size to 0, so a value other than zero is
        // needed here.
        d.byteSize = 6;
        d.extractedText = QStringLiteral("Inhalt");
        return d;
    }

    // Export and import work on the same store, so an archive comes back into the library that
    // still holds its source. Reused identifiers would therefore collide at once.
    platform::Expected<QString> exported(const QUuid& id) { return finish(exportSessionArchive(*store, id)); }
    platform::Expected<ArchiveImportResult> imported(const QString& zip) { return finish(importSessionArchive(*store, zip)); }

    QUuid session;
    testing_support::TempFolder temp;
};

// Covers the whole round trip with a session of three tracks: one complete, one failed without
// audio and one still processing. It checks the ZIP entry by entry, then the imported copies, then
// a second import of the same file.
TEST_F(SessionArchives, ExportThenImportGivesFreshIdentifiersAndTheSameContent) {
    // Both finished tracks list this document and hold a file for it, so the archive has a chance
    // to store it twice. The other document is listed by the first track alone and never gets a
    // file.
    const ContextDocumentPayload shared = document(QStringLiteral("agenda.txt"));
    const ContextDocumentPayload lost = document(QStringLiteral("fehlt.pdf"));
    const RecordingEntity a = finished(QStringLiteral("Erste Spur"), {shared, lost}, {{shared.id, "agenda"}});
    RecordingEntity b = finished(QStringLiteral("Zweite Spur"), {shared}, {{shared.id, "agenda"}}, QByteArray());
    // A failed track counts as finished for the export: the manifest below must hold two tracks,
    // this one and the completed one.
    b.setStatus(QStringLiteral("failed"));
    save();
    const RecordingEntity c = add(QStringLiteral("processing"), session);  // not finished: not exported
    // Taken once the fixture is complete, so a difference after the export can come from the
    // export alone.
    const QStringList libraryBefore = folderContents();
    // A copy of the record from before the export. It later serves as the reference for both the
    // content and the identifiers of the imported copy.
    const auto detailA = *store->recordingDetail(a.id());

    // Export from any track of the session gives the whole session.
    auto zip = exported(b.id());
    ASSERT_TRUE(zip.ok()) << zip.errorMessage().toStdString();
    EXPECT_EQ(QFileInfo(*zip).fileName(), "session.zip");
    EXPECT_TRUE(QFileInfo(*zip).absolutePath().contains("/macclient-session-export-"));
    EXPECT_TRUE(temporaryItems().filter("rec-archive-").isEmpty());
    const QString idA = platform::uuid::toText(a.id());
    const auto entries = zipContents(*zip);
    QStringList expected{"assets/audio-" + idA + ".wav", "assets/document-" + platform::uuid::toText(shared.id) + ".txt",
                         "assets/markers-" + idA + ".txt", "assets/markers-" + platform::uuid::toText(b.id()) + ".txt", "manifest.json"};
    // The asset names contain random identifiers, so their order changes from run to run. Sorting
    // brings the list into the order in which the map returns its keys.
    expected.sort();
    EXPECT_EQ(entries.keys(), expected);  // the shared document once
    EXPECT_EQ(entries.value("assets/audio-" + idA + ".wav"), "RIFF audio");
    const auto manifest = coding::decodeBytes<RecordingArchiveManifest>(entries.value("manifest.json"));
    ASSERT_TRUE(manifest.ok()) << manifest.errorMessage().toStdString();
    EXPECT_EQ(manifest->format, "org.quillbergcast.session-archive");
    EXPECT_EQ(manifest->version, 1);
    EXPECT_EQ(manifest->originApp, "macclient");
    EXPECT_EQ(manifest->originSessionID, session);
    ASSERT_EQ(manifest->tracks.size(), 2);
    EXPECT_EQ(QSet<QString>(manifest->warnings.cbegin(), manifest->warnings.cend()),
              (QSet<QString>{"Kontextdokument fehlt: fehlt.pdf", "Audiodatei fehlt: Zweite Spur"}));
    // The comparison as sets ignores the order but would also hide a repeated warning; the count
    // rules that out.
    EXPECT_EQ(manifest->warnings.size(), 2);
    for (const auto& t : manifest->tracks) EXPECT_EQ(t.documentPaths.value(platform::uuid::toText(shared.id)), "assets/document-" + platform::uuid::toText(shared.id) + ".txt");
    EXPECT_EQ(folderContents(), libraryBefore);  // exporting changes nothing

    auto first = imported(*zip);
    ASSERT_TRUE(first.ok()) << first.errorMessage().toStdString();
    EXPECT_NE(first->sessionID, session);
    ASSERT_EQ(first->recordingIDs.size(), 2);
    EXPECT_EQ(QSet<QString>(first->warnings.cbegin(), first->warnings.cend()), (QSet<QString>{"Kontextdokument fehlt: fehlt.pdf", "Audiodatei fehlt: Zweite Spur"}));
    EXPECT_TRUE(temporaryItems().filter("rec-import-").isEmpty());

    // The new identifiers cannot be known beforehand and the order of the returned ids is not
    // assumed, so copies are found by title. If none matches, the test is marked as failed and an
    // empty entity is returned.
    const auto copyOf = [&](const QList<QUuid>& ids, const QString& title) {
        for (const QUuid& id : ids) {
            if (store->recording(id)->title() == title) return *store->recording(id);
        }
        ADD_FAILURE() << "no copy of " << title.toStdString();
        return RecordingEntity();
    };
    const RecordingEntity copyA = copyOf(first->recordingIDs, "Erste Spur");
    const RecordingEntity copyB = copyOf(first->recordingIDs, "Zweite Spur");
    EXPECT_EQ(copyA.sessionID(), first->sessionID);
    EXPECT_EQ(copyB.sessionID(), first->sessionID);
    EXPECT_EQ(readFile(copyA.audioFilename()), "RIFF audio");
    // The file is renamed after the new recording, so the copy does not share a file with its
    // source although both lie in the same library.
    EXPECT_EQ(copyA.audioFilename(), platform::uuid::toText(copyA.id()) + ".wav");
    EXPECT_EQ(readFile(*copyA.markerFilename()), readFile(*a.markerFilename()));
    EXPECT_EQ(copyA.lifecycleState(), "active");
    EXPECT_FALSE(copyA.openedAt().has_value());
    EXPECT_TRUE(LibraryStore::decodeUUIDArrayJSON(*copyA.listIDsJSON())->contains(RecordingListPayload::inboxListID));
    // The second track came without audio: failed, with the import's mark in both records.
    EXPECT_EQ(copyB.status(), "failed");
    EXPECT_EQ(copyB.processingPhase(), "failed");
    // This track was already failed before the export, so its status alone proves little. The
    // message is what shows that the import noticed the missing audio.
    EXPECT_EQ(copyB.errorMessage(), "Importiert ohne Audiodatei.");

    const auto detailCopy = *store->recordingDetail(copyA.id());
    // Compares everything but identifiers and the fields removed in content(), which covers texts,
    // notes, tags, segments, speaker names and chat in one step.
    EXPECT_EQ(content(detailCopy), content(detailA));
    EXPECT_EQ(store->versionsWithSnapshots(copyA.id()).first().snapshot->summary.shortSummary, "Stand 1");
    ASSERT_EQ(detailCopy.contextDocuments.size(), 2);
    // The documents have new ids in the copy, so they are looked up by their original name.
    const auto copied = std::find_if(detailCopy.contextDocuments.cbegin(), detailCopy.contextDocuments.cend(),
                                     [](const ContextDocumentPayload& d) { return d.originalName == "agenda.txt"; });
    const auto missing = std::find_if(detailCopy.contextDocuments.cbegin(), detailCopy.contextDocuments.cend(),
                                      [](const ContextDocumentPayload& d) { return d.originalName == "fehlt.pdf"; });
    EXPECT_EQ(copied->status, "ready");
    EXPECT_EQ(*platform::files::readAll(*library::contextDocumentFile(*store, copyA.id(), copied->id)), "agenda");
    EXPECT_EQ(missing->status, "failed");
    EXPECT_EQ(missing->errorMessage, "Datei fehlt im ZIP-Archiv.");
    // The record in the archive said 6 bytes. Without a file the import keeps the entry and its
    // name but has to correct the size.
    EXPECT_EQ(missing->byteSize, 0);

    // No identifier of the archive survives; a second import shares none with the first.
    const QSet<QString> original = identifiers(*coding::encode(detailA));
    const QSet<QString> firstIDs = identifiers(*coding::encode(detailCopy));
    auto second = imported(*zip);
    ASSERT_TRUE(second.ok()) << second.errorMessage().toStdString();
    const QSet<QString> secondIDs = identifiers(*coding::encode(*store->recordingDetail(copyOf(second->recordingIDs, "Erste Spur").id())));
    // The inbox and unopened lists have fixed identifiers shared by every import, so they may
    // appear on both sides and are subtracted from the overlap.
    const QSet<QString> system{platform::uuid::toText(RecordingListPayload::inboxListID), platform::uuid::toText(RecordingListPayload::unopenedListID)};
    // intersect() changes the set it is called on. Working on a temporary copy keeps `firstIDs`
    // complete for the comparison with the second import.
    EXPECT_EQ(QSet<QString>(firstIDs).intersect(original) - system, QSet<QString>());
    EXPECT_EQ(QSet<QString>(firstIDs).intersect(secondIDs) - system, QSet<QString>());
    EXPECT_NE(second->sessionID, first->sessionID);
    // Two imports with two tracks each, under two different sessions, make four recordings.
    EXPECT_EQ(store->recordingPayloads(first->sessionID).size() + store->recordingPayloads(second->sessionID).size(), 4);
    EXPECT_EQ(*coding::encode(*store->recordingDetail(copyA.id())), *coding::encode(detailCopy));  // the first import is untouched
    EXPECT_EQ(store->recording(c.id())->status(), "processing");
}

TEST_F(SessionArchives, ASessionWhoseDocumentTextsRepeatPerTrackIsExportedAndImportedAgain) {
    // Two tracks that list the same three documents of 18 MiB of text each: written per track the
    // texts alone would be 108 MiB, more than an archive's manifest may hold.
    QList<ContextDocumentPayload> documents;
    QMap<QUuid, QByteArray> files;
    for (const char* name : {"protokoll.txt", "vertrag.txt", "anhang.txt"}) {
        ContextDocumentPayload d = document(QString::fromLatin1(name));
        // Each text repeats the first letter of its file name: p, v or a. That makes a text
        // attached to the wrong document visible later by looking at one character, and each
        // character takes one byte in the manifest.
        d.extractedText = QString(18 * 1024 * 1024, QLatin1Char(name[0]));
        documents << d;
        files.insert(d.id, name);
    }
    const RecordingEntity a = finished(QStringLiteral("Erste Spur"), documents, files);
    finished(QStringLiteral("Zweite Spur"), documents, files);

    auto zip = exported(a.id());
    ASSERT_TRUE(zip.ok()) << zip.errorMessage().toStdString();
    // Reads the size the ZIP declares for the manifest, without unpacking tens of megabytes. An
    // unreadable archive or a missing entry gives -1, which fails the lower bound below.
    const auto manifestSize = [&] {
        auto reader = platform::zip::ZipReader::open(*zip);
        if (!reader) return qint64(-1);
        for (const auto& e : (*reader)->entries()) {
            if (e.path == QLatin1String("manifest.json")) return static_cast<qint64>(e.declaredSize);
        }
        return qint64(-1);
    }();
    // Three texts of 18 MiB are 54 MiB, so a smaller manifest would have lost a text. The upper
    // bound then shows that the two tracks did not each bring their own 54 MiB.
    EXPECT_GT(manifestSize, 3 * 18 * 1024 * 1024);
    EXPECT_LE(manifestSize, kMaxManifestBytes);

    auto back = imported(*zip);
    ASSERT_TRUE(back.ok()) << back.errorMessage().toStdString();
    ASSERT_EQ(back->recordingIDs.size(), 2);
    // Both tracks must come back with full texts although the archive holds each text once, so the
    // import has to fill in the track that was written without them.
    for (const QUuid& id : back->recordingIDs) {
        const auto detail = store->recordingDetail(id);
        ASSERT_TRUE(detail.has_value());
        ASSERT_EQ(detail->contextDocuments.size(), 3);
        for (const auto& d : detail->contextDocuments) {
            EXPECT_EQ(d.status, "ready");
            ASSERT_TRUE(d.extractedText.has_value()) << d.originalName.toStdString();
            EXPECT_EQ(d.extractedText->size(), 18 * 1024 * 1024) << d.originalName.toStdString();
            EXPECT_EQ(d.extractedText->front(), d.originalName.front());
        }
    }
}

TEST_F(SessionArchives, AnArchiveThatRepeatsEveryTextPerTrackIsReadAsBefore) {
    // An archive written before the texts were written once: every track carries every text, and
    // its import reads them as they are.
    const ContextDocumentPayload d = document(QStringLiteral("agenda.txt"));
    const RecordingEntity a = finished(QStringLiteral("Erste Spur"), {d}, {{d.id, "agenda"}});
    finished(QStringLiteral("Zweite Spur"), {d}, {{d.id, "agenda"}});
    auto zip = exported(a.id());
    ASSERT_TRUE(zip.ok()) << zip.errorMessage().toStdString();
    QMap<QString, QByteArray> entries = zipContents(*zip);
    QJsonObject manifest = QJsonDocument::fromJson(entries.value("manifest.json")).object();
    QJsonArray tracks = manifest.value("tracks").toArray();
    // Counts the tracks whose document came without text, before the text is put back. With two
    // tracks sharing one document the answer has to be 1: one track carries the text and the other
    // does not.
    int withoutText = 0;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        QJsonObject track = tracks[i].toObject();
        QJsonObject detail = track.value("detail").toObject();
        QJsonArray docs = detail.value("contextDocuments").toArray();
        QJsonObject doc = docs[0].toObject();
        if (!doc.value("extractedText").isString()) ++withoutText;
        doc.insert("extractedText", "Inhalt");
        // JSON values are copies, so a change has to be written back level by level: document into
        // list, list into detail, detail into track, track into tracks. Leaving out one step would
        // silently drop the edit.
        docs[0] = doc;
        detail.insert("contextDocuments", docs);
        track.insert("detail", detail);
        tracks[i] = track;
    }
    EXPECT_EQ(withoutText, 1);  // the text is written once
    manifest.insert("tracks", tracks);
    // Only the manifest is replaced; the asset entries keep their bytes, and the paths in the
    // tracks still fit them.
    entries.insert("manifest.json", QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    auto back = imported(zipOf(temp.path(), entries));
    ASSERT_TRUE(back.ok()) << back.errorMessage().toStdString();
    for (const QUuid& id : back->recordingIDs) {
        const auto detail = store->recordingDetail(id);
        ASSERT_EQ(detail->contextDocuments.size(), 1);
        EXPECT_EQ(detail->contextDocuments[0].extractedText, "Inhalt");
    }
}

TEST_F(SessionArchives, ExportRefusalsLeaveNoFolder) {
    // The session starts with a processing and a queued track, neither of which counts as
    // finished. It therefore exists but has nothing to export, which must give a different message
    // than an unknown recording.
    const RecordingEntity busy = add(QStringLiteral("processing"), session);
    add(QStringLiteral("queued"), session);
    const QStringList before = temporaryItems();
    EXPECT_EQ(exported(QUuid::createUuid()).errorMessage(), "Aufnahme nicht gefunden.");
    EXPECT_EQ(exported(busy.id()).errorMessage(), "Für diese Sitzung gibt es noch keine abgeschlossene Aufnahme.");
    EXPECT_EQ(temporaryItems(), before);

    // Audio deleted for good exports without audio and without a warning.
    RecordingEntity gone = finished(QStringLiteral("Gelöscht"), {}, {});
    // Sets just the flag; this test does not remove the audio file itself. The flag is what
    // separates a deliberate deletion, which is silent, from a file that has gone missing, which
    // the first test expects to be reported.
    gone.setAudioPermanentlyDeleted(true);
    save();
    auto zip = exported(gone.id());
    ASSERT_TRUE(zip.ok()) << zip.errorMessage().toStdString();
    const auto manifest = coding::decodeBytes<RecordingArchiveManifest>(zipContents(*zip).value("manifest.json"));
    ASSERT_EQ(manifest->tracks.size(), 1);
    EXPECT_FALSE(manifest->tracks[0].audioPath.has_value());
    EXPECT_TRUE(manifest->warnings.isEmpty());
}

TEST_F(SessionArchives, ManifestsThatBreakTheRulesAreRefusedAndLeaveTheLibraryAsItWas) {
    const RecordingEntity a = finished(QStringLiteral("Spur"), {}, {});
    auto zip = exported(a.id());
    ASSERT_TRUE(zip.ok());
    const QMap<QString, QByteArray> good = zipContents(*zip);
    const QJsonObject manifest = QJsonDocument::fromJson(good.value("manifest.json")).object();
    const QJsonObject track = manifest.value("tracks").toArray().first().toObject();
    // Builds an archive that differs from a valid one in the manifest alone, so a refusal can be
    // traced to that one change. The change works on a copy, and `manifest` stays valid for the
    // next case.
    const auto changed = [&](const std::function<void(QJsonObject&)>& change) {
        QJsonObject m = manifest;
        change(m);
        QMap<QString, QByteArray> entries = good;
        entries.insert("manifest.json", QJsonDocument(m).toJson(QJsonDocument::Compact));
        return zipOf(temp.path(), entries);
    };
    // Puts the untouched track first and the changed one second. A broken later track must refuse
    // the whole archive, not leave the good first one imported.
    const auto withTrack = [&](const std::function<void(QJsonObject&)>& change) {
        return changed([&](QJsonObject& m) {
            QJsonObject t = track;
            change(t);
            m.insert("tracks", QJsonArray{track, t});
        });
    };
    // Repeats the same track n times, identifiers included. The accepted case of 100 below shows
    // that such repeats are no reason for a refusal, so the cases with 0 and 101 test the count
    // alone.
    const auto tracks = [&](int n) {
        return changed([&, n](QJsonObject& m) {
            QJsonArray list;
            for (int i = 0; i < n; ++i) list.append(track);
            m.insert("tracks", list);
        });
    };
    const QString unsupported = "Das ZIP-Archivformat oder der Aufnahmestatus wird nicht unterstützt.";
    const struct {
        const char* name;
        QString zip;
        QString text;  // empty: the platform's own text, not checked
    } cases[] = {
        {"other format", changed([](QJsonObject& m) { m.insert("format", "org.example.session-archive"); }), unsupported},
        {"version 2", changed([](QJsonObject& m) { m.insert("version", 2); }), unsupported},
        {"no origin", changed([](QJsonObject& m) { m.remove("originApp"); }), unsupported},
        {"other origin", changed([](QJsonObject& m) { m.insert("originApp", "iphone"); }), unsupported},
        {"no tracks", tracks(0), unsupported},
        {"101 tracks", tracks(101), unsupported},
        {"a track still processing", withTrack([](QJsonObject& t) {
             QJsonObject d = t.value("detail").toObject();
             d.insert("status", "processing");
             t.insert("detail", d);
         }), unsupported},
        {"audio path with two dots", withTrack([](QJsonObject& t) { t.insert("audioPath", "assets/../manifest.json"); }), unsupported},
        {"audio path from the root", withTrack([](QJsonObject& t) { t.insert("audioPath", "/assets/a.wav"); }), unsupported},
        {"audio path outside assets", withTrack([](QJsonObject& t) { t.insert("audioPath", "manifest.json"); }), unsupported},
        {"document path with a backslash", withTrack([](QJsonObject& t) { t.insert("documentPaths", QJsonObject{{"x", "assets\\d.txt"}}); }), unsupported},
        {"warnings missing", changed([](QJsonObject& m) { m.remove("warnings"); }), {}},
        {"not JSON", [&] {
             // This case and the next replace or remove the manifest entry as a whole, which
             // `changed` cannot do because it edits parsed JSON. The lambda is called on the spot
             // to give the path for the table.
             QMap<QString, QByteArray> entries = good;
             entries.insert("manifest.json", "{kein JSON");
             return zipOf(temp.path(), entries);
         }(), {}},
        {"no manifest", [&] {
             QMap<QString, QByteArray> entries = good;
             entries.remove("manifest.json");
             return zipOf(temp.path(), entries);
         }(), {}},
    };
    const QStringList before = folderContents();
    const auto recordings = store->allRecordings().size();
    // Taken after the table has built its archives and after the export, so what those leave
    // behind is part of the starting state and not mistaken for leftovers of an import.
    const QStringList temporary = temporaryItems();
    for (const auto& c : cases) {
        auto result = imported(c.zip);
        ASSERT_FALSE(result.ok()) << c.name;
        if (!c.text.isEmpty()) {
            EXPECT_EQ(result.errorMessage(), c.text) << c.name;
        } else {
            EXPECT_FALSE(result.errorMessage().isEmpty()) << c.name;
        }
        // Checked inside the loop so that a leftover is reported with the name of the case that
        // caused it.
        EXPECT_EQ(temporaryItems(), temporary) << c.name;
    }
    EXPECT_EQ(folderContents(), before);
    EXPECT_EQ(store->allRecordings().size(), recordings);

    // One and 100 tracks are accepted; a doubled slash inside an asset path is no refusal.
    EXPECT_TRUE(imported(tracks(1)).ok());
    EXPECT_TRUE(imported(tracks(100)).ok());
    auto doubled = imported(changed([&](QJsonObject& m) {
        QJsonObject t = track;
        // Turns "assets/audio-….wav" into "assets//audio-….wav", a spelling that no entry of the
        // ZIP has literally.
        t.insert("audioPath", t.value("audioPath").toString().replace("assets/", "assets//"));
        m.insert("tracks", QJsonArray{t});
    }));
    ASSERT_TRUE(doubled.ok()) << doubled.errorMessage().toStdString();
    // Being accepted is not enough: a track whose audio cannot be found is imported as failed.
    // "completed" shows that the path with two slashes still led to the audio entry.
    EXPECT_EQ(store->recording(doubled->recordingIDs[0])->status(), "completed");
}

TEST_F(SessionArchives, AThirdOfFiveTracksFailingLeavesTheLibraryUnchanged) {
    // Recordings that exist before this test adds its own. The later numbers are relative to it,
    // so they hold whatever the fixture starts with.
    const auto count = store->allRecordings().size();
    for (int i = 0; i < 5; ++i) finished(QStringLiteral("Spur %1").arg(i), {document(QStringLiteral("d%1.txt").arg(i))}, {});
    auto zip = exported(store->recordingPayloads(session).first().id);
    ASSERT_TRUE(zip.ok());
    const QStringList before = folderContents();
    const QStringList temporary = temporaryItems();

    // The store file refuses the third new recording.
    const QByteArray trigger = "CREATE TRIGGER third BEFORE INSERT ON ZMACBACKENDRECORDING WHEN (SELECT COUNT(*) FROM ZMACBACKENDRECORDING) >= " +
                               QByteArray::number(count + 5 + 2) + " BEGIN SELECT RAISE(ABORT, 'refused'); END";
    // The trigger counts the rows present before each insert. If `count` is 0, the first three new
    // recordings see 5, 6 and 7 rows, and 7 reaches the limit 0 + 5 + 2, so the first two get in
    // and the third is aborted.
    sql(trigger.constData());
    auto result = imported(*zip);
    // Dropped before the first ASSERT and before the second attempt, which would otherwise run
    // into the same refusal.
    sql("DROP TRIGGER third");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.errorMessage().contains("refused")) << result.errorMessage().toStdString();
    // Just the five source tracks may remain. The two recordings inserted before the refusal have
    // to be gone again, and the folder comparison below demands the same of their files.
    EXPECT_EQ(store->allRecordings().size(), count + 5);
    EXPECT_EQ(folderContents(), before);
    EXPECT_EQ(temporaryItems(), temporary);

    // Tried again, the import creates each track once.
    auto again = imported(*zip);
    ASSERT_TRUE(again.ok()) << again.errorMessage().toStdString();
    // Five sources and five copies. A higher number would mean that remains of the failed attempt
    // had come back.
    EXPECT_EQ(store->allRecordings().size(), count + 10);
}

TEST_F(SessionArchives, UploadedBytesGoThroughAPrivateFileThatIsRemoved) {
    const RecordingEntity a = finished(QStringLiteral("Spur"), {}, {});
    auto zip = exported(a.id());
    ASSERT_TRUE(zip.ok());
    const QStringList temporary = temporaryItems();
    auto result = finish(importUploadedSessionArchive(*store, *platform::files::readAll(*zip)));
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(result->recordingIDs.size(), 1);
    // The exported ZIP is older than the snapshot and belongs to it, so equality means that the
    // file made for the uploaded bytes is gone after a successful import.
    EXPECT_EQ(temporaryItems(), temporary);

    // One byte over the limit is refused before anything is written (the memory is never touched).
    const QByteArray tooMuch(kMaxInputBytes + 1, Qt::Uninitialized);
    EXPECT_EQ(finish(importUploadedSessionArchive(*store, tooMuch)).errorMessage(), "Das ZIP-Archiv ist zu groß.");
    EXPECT_EQ(temporaryItems(), temporary);
    // Empty input has its own message and is not passed on as a damaged ZIP.
    EXPECT_EQ(finish(importUploadedSessionArchive(*store, QByteArray())).errorMessage(), "Das ZIP-Archiv ist ungültig oder leer.");
}

// Needs no library, since both functions work on plain JSON: the first collects a new identifier
// for each one found, the second writes them in.
TEST(SessionArchiveIdentifiers, EveryValueThatIsAnIdentifierIsRenewedConsistently) {
    const QString a = platform::uuid::toText(QUuid::createUuid());
    // In lower case on purpose: an identifier has to be recognised however it is written, and the
    // replacement is expected in the usual text form.
    const QString b = platform::uuid::toText(QUuid::createUuid()).toLower();
    // Holds `a` as a value twice, as a key once and inside a longer text once, next to `b` and
    // values that are no strings.
    const QJsonObject tree{{"id", a}, {a, "key stays"}, {"list", QJsonArray{b, a, 3, true, QJsonValue()}}, {"text", QString("kein " + a)}};
    QHash<QUuid, QUuid> map;
    collectUUIDMappings(tree, map);
    // Two entries for three matching values: the repeated `a` gets one new identifier, which keeps
    // references between parts of a record intact.
    EXPECT_EQ(map.size(), 2);
    const QJsonObject out = remapUUIDStrings(tree, map).toObject();
    const QString newA = platform::uuid::toText(map.value(*platform::uuid::parse(a)));
    EXPECT_EQ(out.value("id"), newA);
    EXPECT_EQ(out.value(a), "key stays");
    EXPECT_EQ(out.value("list").toArray()[0], platform::uuid::toText(map.value(*platform::uuid::parse(b))));
    EXPECT_EQ(out.value("list").toArray()[1], newA);
    EXPECT_EQ(out.value("list").toArray()[2], 3);
    EXPECT_EQ(out.value("text"), QString("kein " + a));
}
