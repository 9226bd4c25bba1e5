// Copies of source recordings for a merged session, and undoing what a failed merge made.

#include "library/merge/merge.h"
#include "library/merge/merge_internal.h"

#include "library/context_documents.h"
#include "library/recordings_folder.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "platform/failures.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using store::LibraryStore;
using store::RecordingEntity;

using records::ContextDocumentPayload;

namespace library::merge {

namespace {
// Copies a recording with its markers file and context documents for a merged session, and removes
// again what a failed merge made. copyMergeSources builds the new entity and has the detail
// helpers create files; each helper calls the hook, creates its one path and then registers it in
// the caller's MergeUndo. After an error the things made so far stay in that object until undo is
// called. The copied entity is returned without a save here, and its audio file is named but not
// copied.
std::function<void(const QString&)>& hook() {
    static std::function<void(const QString&)> h;
    return h;
}
}  // namespace

// One hook serves the whole process: a new one replaces the last, and an empty function switches
// it off.
void setBeforeCreatingHook(std::function<void(const QString& path)> h) { hook() = std::move(h); }

namespace detail {

void beforeCreating(const QString& path) {
    if (hook()) hook()(path);
}

platform::Expected<QString> recordingsPath(const QString& name) {
    auto path = library::safeAppendingPath(name);
    if (!path) return platform::fail(QStringLiteral("unusable file name %1").arg(name));
    return *path;
}

// The path is registered only after the copy succeeded, so undo does not delete a target that this
// call failed to create.
platform::Status copyNewFile(const QString& from, const QString& to, MergeUndo& undo) {
    beforeCreating(to);
    if (auto copied = library::copyFile(from, to); !copied) return copied;
    undo.addPath(to);
    return {};
}

platform::Status makeFolder(const QString& path, MergeUndo& undo) {
    beforeCreating(path);
    // mkdir fails when the path already exists, so a folder from elsewhere is never registered;
    // undo would remove it with everything inside. The mode gives access to the owner alone.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        return platform::fail(QStringLiteral("%1: %2").arg(path, platform::failures::systemText(errno)));
    }
    undo.addPath(path);
    return {};
}

platform::Status writeNewFile(const QString& path, const QByteArray& bytes, MergeUndo& undo) {
    beforeCreating(path);
    // exists() follows links and is false for a dangling one, hence the second test. Anything
    // already at the path must be refused, because once registered it would be deleted by undo.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return platform::fail(QStringLiteral("%1 exists already").arg(path));
    if (auto written = platform::files::writeAtomically(path, bytes); !written) return written;
    undo.addPath(path);
    return {};
}

// Goes through the owners in the given order and returns only documents whose file was really
// copied: failed ones and those without a file are left out. The folder must exist already. An
// error midway leaves the earlier copies registered in undo.
platform::Expected<QList<ContextDocumentPayload>> copyDocuments(LibraryStore& store, const QList<RecordingEntity>& owners,
                                                                const QString& folder, MergeUndo& undo) {
    QList<ContextDocumentPayload> copied;
    for (const RecordingEntity& owner : owners) {
        for (const ContextDocumentPayload& d : store.contextDocuments(owner.id())) {
            if (d.status == QLatin1String("failed")) continue;
            const auto file = library::contextDocumentFile(store, owner.id(), d.id);
            if (!file) continue;
            ContextDocumentPayload copy = d;
            // A new id keeps the copy distinct from its source, and the file name is built from
            // it, so two documents with the same original name are still named from different ids.
            copy.id = platform::uuid::make();
            // The name on disk is made safe; the record keeps the original name.
            const auto target = platform::files::safeJoin(folder, library::documentFileName(copy.id, d.originalName));
            if (!target) return platform::fail(QStringLiteral("unusable document name %1").arg(d.originalName));
            if (auto c = copyNewFile(*file, *target, undo); !c) return c.error();
            copied << copy;
        }
    }
    return copied;
}

}  // namespace detail

// Takes back the registered recordings first, with one save, and then the files. It does its best:
// a failure is logged and the remaining steps still run.
void MergeUndo::undo(LibraryStore& store) {
    if (!m_entities.isEmpty()) {
        for (const auto& r : m_entities) store.context().remove(r);
        if (auto saved = store.save(); !saved) {
            qCWarning(lcLibrary).noquote() << "the recordings of a failed merge could not be removed:" << saved.errorMessage();
        }
    }
    // Newest first: files inside a folder go before the folder.
    for (auto it = m_paths.crbegin(); it != m_paths.crend(); ++it) {
        // isDir() follows links, so a link to a folder is sorted out here and removed as a link,
        // not as the tree it points to.
        const QFileInfo info(*it);
        const auto removed = info.isDir() && !info.isSymLink() ? platform::files::removeTree(*it) : platform::files::removeFile(*it);
        if (!removed) qCWarning(lcLibrary).noquote() << "a file of a failed merge stays:" << *it << removed.errorMessage();
    }
    // Emptying both lists makes a second call do nothing.
    m_entities.clear();
    m_paths.clear();
}

// Makes one new recording from one source, in the session and with the start time the caller
// gives. The caller must keep the undo object and run it if this or a later step fails, since
// nothing is taken back here.
platform::Expected<RecordingEntity> copyMergeSources(LibraryStore& store, const RecordingEntity& source, const QUuid& sessionID,
                                                     const QDateTime& startedAt, const std::optional<QDateTime>& endedAt,
                                                     bool /*confirmFailedDocuments: a failed document is never copied*/,
                                                     MergeUndo& undo) {
    const QUuid id = platform::uuid::make();
    const QString idText = platform::uuid::toText(id);
    std::optional<QString> markerName;
    if (source.markerFilename()) markerName = idText + QStringLiteral(".markers.txt");
    // Both file names come from the new id, so with id X the copy names X.m4a and X.markers.txt
    // and never shares a file with its source. Without a given end time the source's own is kept.
    RecordingEntity copy(id, sessionID, startedAt, endedAt ? endedAt : source.endedAt(), idText + QStringLiteral(".m4a"), markerName,
                         source.source(), source.title());
    copy.setCreatedAt(source.createdAt());
    copy.setStatus(source.status());
    copy.setProcessingPhase(source.processingPhase());
    copy.setProcessingCurrent(source.processingCurrent());
    copy.setProcessingTotal(source.processingTotal());
    copy.setProcessingModel(source.processingModel());
    copy.setTranscript(source.transcript());
    copy.setSummary(source.summary());
    copy.setDetailedSummary(source.detailedSummary());
    copy.setNotes(source.notes());
    copy.setIncludeNotesInSummary(source.includeNotesInSummary());
    copy.setSummaryBlockSourcesJSON(source.summaryBlockSourcesJSON());
    copy.setSummaryContextRecordingIDsJSON(source.summaryContextRecordingIDsJSON());
    copy.setTranscriptsJSON(source.transcriptsJSON());
    copy.setSegmentsJSON(source.segmentsJSON());
    copy.setSpeakerNamesJSON(source.speakerNamesJSON());
    copy.setTranscriptionModelsJSON(source.transcriptionModelsJSON());
    copy.setPrimaryTranscriptionModel(source.primaryTranscriptionModel());
    copy.setMarkerTopicsJSON(source.markerTopicsJSON());
    copy.setActionItemsJSON(source.actionItemsJSON());
    copy.setTagsJSON(source.tagsJSON());
    copy.setListIDsJSON(source.listIDsJSON());
    copy.setSummaryInstructions(source.summaryInstructions());
    copy.setCodexModel(source.codexModel());
    copy.setCodexReasoningEffort(source.codexReasoningEffort());
    copy.setSummaryModelOverride(source.summaryModelOverride());
    copy.setSummaryReasoningEffortOverride(source.summaryReasoningEffortOverride());
    copy.setChatCodexModel(source.chatCodexModel());
    copy.setChatCodexReasoningEffort(source.chatCodexReasoningEffort());
    copy.setAudioTrackLabel(source.audioTrackLabel());
    copy.setSourceURL(source.sourceURL());
    copy.setLatitude(source.latitude());
    copy.setLongitude(source.longitude());
    copy.setLocationName(source.locationName());
    copy.setLocationCapturedAt(source.locationCapturedAt());
    copy.setRecordingKindRawValue(source.recordingKindRawValue());
    copy.setDeleteAudioAfterProcessing(source.deleteAudioAfterProcessing());
    // Set outright and not taken from the source, so a source whose audio was deleted does not
    // pass that mark on.
    copy.setAudioPermanentlyDeleted(false);

    if (markerName) {
        const auto sourceMarkers = source.markerFilename() ? library::safeAppendingPath(*source.markerFilename()) : std::nullopt;
        // The marker name was set on the copy in advance. If the source's file is missing or is
        // not a regular file, the name is cleared again, so the copy does not point to a file that
        // was never made.
        if (sourceMarkers && platform::files::isRegularFileNoFollow(*sourceMarkers)) {
            auto target = detail::recordingsPath(*markerName);
            if (!target) return target.error();
            if (auto c = detail::copyNewFile(*sourceMarkers, *target, undo); !c) return c.error();
        } else {
            copy.setMarkerFilename(std::nullopt);
        }
    }
    // The folder is made even when the source has no documents, and before copyDocuments, whose
    // targets lie inside it.
    auto folder = detail::recordingsPath(library::contextFolderName(id));
    if (!folder) return folder.error();
    if (auto made = detail::makeFolder(*folder, undo); !made) return made.error();
    auto documents = detail::copyDocuments(store, {source}, *folder, undo);
    if (!documents) return documents.error();
    // The column is written from the copied list, not from the source's column, because the ids
    // are new and skipped documents must not appear.
    if (auto w = LibraryStore::writeJSONColumn(copy, &RecordingEntity::setContextDocumentsJSON,
                                               LibraryStore::encodeContextDocumentsJSON(*documents));
        !w) {
        return w.error();
    }
    return copy;
}

}  // namespace library::merge
