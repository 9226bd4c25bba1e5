// How much space the library takes, and which files of the recordings folder no recording names.
//
// The orphan clean-up is the one place that deletes files nobody asked for by name, so it is
// careful: it stops when the recordings cannot be read (never "everything is an orphan"), a
// recording whose audio-version list does not decode protects every file whose name begins with
// its id, nothing is deleted while the store has unsaved changes (a pending recording may name a
// file that the stored state does not), links are never followed and only regular files go.

#include "library/storage_audit.h"

#include "library/audio_files.h"
#include "library/processing_queue.h"
#include "library/recordings_folder.h"

#include "store/json_columns.h"
#include "store/library_store.h"

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using store::LibraryStore;

using records::ContextDocumentPayload;
using records::RecordingStatus;
using records::RecordingStorageBreakdown;
using records::StorageAuditResult;

using Rec = store::RecordingEntity;

namespace {

// Every visible entry below `folder`, depth first; links are neither followed nor descended
// into, and hidden files and folders (a leading ".") are skipped.
void walk(const QString& folder, const std::function<void(const QString& path, const struct stat&)>& visit) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const QString path = folder + QLatin1Char('/') + QFile::decodeName(e->d_name);
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        visit(path, st);
        if (S_ISDIR(st.st_mode)) walk(path, visit);
    }
    ::closedir(dir);
}

QList<ContextDocumentPayload> documentsOf(const Rec& r) {
    return store::json::decodeColumn<QList<ContextDocumentPayload>>(r.contextDocumentsJSON()).value_or(QList<ContextDocumentPayload>{});
}

// The size of a document's file: the exact name, else the first entry that begins with its id.
qint64 documentBytes(const QString& folder, const ContextDocumentPayload& doc) {
    const QString exact = folder + QLatin1Char('/') + library::documentFileName(doc.id, doc.originalName);
    if (platform::files::isRegularFileNoFollow(exact)) return library::fileSize(exact);
    if (auto match = library::documentPrefixMatch(folder, doc.id)) return library::fileSize(*match);
    return 0;
}

qint64 markerBytes(const QString& folder, const Rec& r) {
    const auto name = r.markerFilename();
    if (!name) return 0;
    const auto path = platform::files::safeJoin(folder, *name);
    return path ? library::fileSize(*path) : 0;
}

QString standardized(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

}  // namespace

namespace library {

qint64 directorySize(const QString& folder) {
    qint64 total = 0;
    walk(folder, [&total](const QString&, const struct stat& st) {
        if (S_ISREG(st.st_mode)) total += static_cast<qint64>(st.st_size);
    });
    return total;
}

QStringList textColumnValues(const store::RecordingEntity& r) {
    QStringList values;
    for (const auto& v : {r.transcript(), r.transcriptsJSON(), r.segmentsJSON(), r.speakerNamesJSON(), r.summary(), r.detailedSummary(),
                          r.actionItemsJSON(), r.markerTopicsJSON(), r.chatMessagesJSON(), r.summaryInstructions()}) {
        if (v) values << *v;
    }
    return values;
}

StorageUsage storageUsage(LibraryStore& store) {
    StorageUsage usage;
    const QString folder = store::recordingsDirectory();
    for (const Rec& r : store.allRecordings()) {
        for (const QString& path : library::existingRecordingAudioFiles(recordingAudioFileNames(r))) usage.audioBytes += library::fileSize(path);
        usage.markerBytes += markerBytes(folder, r);
        const QString documents = folder + QLatin1Char('/') + library::contextFolderName(r.id());
        for (const auto& doc : documentsOf(r)) usage.documentBytes += documentBytes(documents, doc);
    }
    usage.totalBytes = directorySize(folder);
    const qint64 other = usage.totalBytes - usage.audioBytes - usage.documentBytes - usage.markerBytes;
    usage.otherBytes = other < 1 ? 0 : other;
    return usage;
}

std::optional<RecordingStorageBreakdown> storageBreakdown(LibraryStore& store, const QUuid& recordingID) {
    const auto plan = storagePlan(store, recordingID);
    if (!plan) return std::nullopt;
    return measureStorage(*plan);
}

std::optional<StoragePlan> storagePlan(LibraryStore& store, const QUuid& recordingID) {
    if (!store.recording(recordingID)) return std::nullopt;
    const QList<Rec> session = store.sessionRecordings(recordingID);
    const QString folder = store::recordingsDirectory();
    StoragePlan plan;
    QSet<QString> audio;
    for (const Rec& r : session) {
        for (const QString& name : recordingAudioFileNames(r)) {
            const auto path = platform::files::safeJoin(folder, name);
            if (!path || audio.contains(*path)) continue;
            audio.insert(*path);
            plan.audioFiles << *path;
        }
        if (const auto name = r.markerFilename())
            if (const auto path = platform::files::safeJoin(folder, *name)) plan.markerFiles << *path;
    }
    QSet<QUuid> counted;
    for (const Rec& r : session) {
        const QString documents = folder + QLatin1Char('/') + library::contextFolderName(r.id());
        for (const auto& doc : documentsOf(r)) {
            if (counted.contains(doc.id)) continue;
            counted.insert(doc.id);
            plan.documents.append({documents, doc.id, doc.originalName});
        }
        for (const QString& t : textColumnValues(r)) plan.textBytes += t.toUtf8().size();
    }
    return plan;
}

RecordingStorageBreakdown measureStorage(const StoragePlan& plan) {
    RecordingStorageBreakdown b;
    for (const QString& path : plan.audioFiles)
        if (platform::files::isRegularFileNoFollow(path)) b.audioBytes += library::fileSize(path);
    for (const QString& path : plan.markerFiles) b.markerBytes += library::fileSize(path);
    for (const auto& doc : plan.documents) {
        ContextDocumentPayload payload;
        payload.id = doc.id;
        payload.originalName = doc.originalName;
        b.documentBytes += documentBytes(doc.folder, payload);
    }
    b.textBytes = plan.textBytes;
    b.totalBytes = b.audioBytes + b.markerBytes + b.documentBytes + b.textBytes;
    return b;
}

platform::Expected<StorageAuditResult> storageAudit(LibraryStore& store) {
    auto rows = store.context().fetch<Rec>();
    // Without the recordings every file would look unnamed: stop instead of guessing.
    if (!rows) {
        store.noteFetchFailure(rows.error());
        return rows.error();
    }
    const QString folder = store::recordingsDirectory();
    QSet<QString> referenced;
    QStringList protectedPrefixes;  // ids of recordings whose version list cannot be read
    for (const Rec& r : std::as_const(*rows)) {
        for (const QString& path : library::existingRecordingAudioFiles(recordingAudioFileNames(r))) referenced.insert(standardized(path));
        if (!r.audioPermanentlyDeleted().value_or(false) && !store::json::decodeColumn<QList<records::StoredAudioVersion>>(r.audioVersionsJSON()))
            protectedPrefixes << platform::uuid::toText(r.id());
        if (const auto marker = r.markerFilename()) {
            if (const auto path = platform::files::safeJoin(folder, *marker)) referenced.insert(standardized(*path));
        }
        const QString documents = folder + QLatin1Char('/') + library::contextFolderName(r.id());
        for (const auto& doc : documentsOf(r)) {
            if (const auto match = library::documentPrefixMatch(documents, doc.id)) referenced.insert(standardized(*match));
        }
    }
    const QString snapshots = standardized(store.versionSnapshotsDirectory()) + QLatin1Char('/');

    StorageAuditResult result;
    walk(folder, [&](const QString& path, const struct stat& st) {
        if (!S_ISREG(st.st_mode)) return;
        const StorageAuditResult::Candidate candidate{QUrl::fromLocalFile(path), static_cast<qint64>(st.st_size)};
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        const QString stem = dot < 0 ? name : name.left(dot);
        const QString clean = standardized(path);
        const bool looksOwn = platform::uuid::parse(stem).has_value() || name.startsWith(QLatin1String("context-"));
        bool isProtected = referenced.contains(clean) || clean.startsWith(snapshots) || !looksOwn;
        const QString upper = name.toUpper();
        for (const QString& id : std::as_const(protectedPrefixes)) {
            if (isProtected) break;
            isProtected = upper.startsWith(id);
        }
        (isProtected ? result.protectedFiles : result.orphanFiles).append(candidate);
    });
    result.recordingCount = rows->size();
    const auto* queue = library::processingQueue(store);
    const bool jobRunning = queue && queue->isRunning();
    for (const Rec& r : std::as_const(*rows)) {
        const QString status = r.status();
        if (status == RecordingStatus::uploaded || status == RecordingStatus::queued) ++result.pendingJobs;
        if (status == RecordingStatus::processing) {
            ++result.runningJobs;
            if (!jobRunning) ++result.inconsistentRecordings;
        }
    }
    result.staleJobs = 0;
    result.generatedAt = platform::dates::now();
    return result;
}

platform::Expected<OrphanRemoval> removeOrphanFiles(LibraryStore& store) {
    // A pending change may name a file the stored rows do not: never clean up under it.
    if (store.context().hasChanges())
        return platform::fail(QStringLiteral("Verwaiste Dateien werden erst entfernt, wenn alle Änderungen gespeichert sind."));
    auto audit = storageAudit(store);
    if (!audit) return audit.error();
    const QString folder = store::recordingsDirectory();
    OrphanRemoval removed;
    for (const auto& orphan : std::as_const(audit->orphanFiles)) {
        const QString path = orphan.url.toLocalFile();
        // Only a regular file inside the recordings folder, looked at again right before removal.
        if (!platform::files::isInside(folder, path) || !platform::files::isRegularFileNoFollow(path)) continue;
        if (::unlink(QFile::encodeName(path).constData()) != 0) continue;
        ++removed.count;
        removed.bytes += orphan.bytes;
    }
    return removed;
}

}  // namespace library
