// Recordings that arrive from a session archive: the archive import has unpacked the files and
// prepared both records of every track; here one track becomes a stored recording.

#include "library/archived_recordings.h"

#include "library/audio_files.h"
#include "library/recordings_folder.h"
#include "library/uploads.h"

#include "store/library_store.h"
#include "store/string_lists.h"

#include "records/text_limits.h"
#include "records/youtube_link.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "platform/failures.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using store::LibraryStore;

using records::ContextDocumentPayload;
using records::RecordingDetailPayload;
using records::RecordingPayload;

using Rec = store::RecordingEntity;

namespace {

constexpr QLatin1StringView kAudioMissing{"Die Audiodatei fehlt im importierten Datensatz."};

template <class T>
std::optional<T> either(const std::optional<T>& first, const std::optional<T>& second) {
    return first ? first : second;
}

// The text of the primary model's transcript, else of the first one.
std::optional<QString> transcriptText(const RecordingDetailPayload& d) {
    if (d.transcripts.isEmpty()) return std::nullopt;
    if (d.primary_transcription_model) {
        for (const auto& t : d.transcripts) {
            if (t.model == *d.primary_transcription_model) return t.text;
        }
    }
    return d.transcripts.first().text;
}

// The archived documents with the imported records put in place of theirs, new ones appended.
QList<ContextDocumentPayload> mergedDocuments(const RecordingDetailPayload& d, const QList<library::ImportedDocument>& imported) {
    QList<ContextDocumentPayload> merged = d.contextDocuments;
    for (const auto& doc : imported) {
        auto it = std::find_if(merged.begin(), merged.end(), [&](const ContextDocumentPayload& m) { return m.id == doc.metadata.id; });
        if (it != merged.end()) *it = doc.metadata;
        else merged.append(doc.metadata);
    }
    return merged;
}

// Sets the stored properties in the order the import defines (the list memberships are derived
// while the status is already the archived one but the lifecycle state not yet).
platform::Status takeOverProperties(LibraryStore& store, Rec& r, const library::RemoteRecordingImport& import, const QString& audioName,
                                    const std::optional<QString>& markerName, const QList<ContextDocumentPayload>& documents) {
    const RecordingPayload& item = import.listItem;
    const RecordingDetailPayload& d = import.detail;
    r.setSessionID(either(d.session_id, item.sessionID));
    r.setCreatedAt(item.createdAt);
    if (const auto started = either(d.started_at, item.startedAt)) r.setStartedAt(*started);
    r.setEndedAt(either(d.ended_at, item.endedAt));
    r.setAudioFilename(audioName);
    r.setDeleteAudioAfterProcessing(d.deleteAudioAfterProcessing.value_or(false) || d.audioPermanentlyDeleted.value_or(false));
    r.setAudioPermanentlyDeleted(false);
    r.setMarkerFilename(markerName);
    r.setStatus(d.status);
    r.setProcessingPhase(d.processing_phase);
    r.setProcessingCurrent(d.processing_current);
    r.setProcessingTotal(d.processing_total);
    r.setProcessingModel(d.processing_model);
    r.setErrorMessage(d.error_message);
    r.setInterruptionReason(d.interruption_reason);
    r.setCodexModel(d.codex_model);
    r.setCodexReasoningEffort(d.codex_reasoning_effort);
    r.setSummaryModelOverride(either(d.summary_model_override, d.codex_model));
    r.setSummaryReasoningEffortOverride(either(d.summary_reasoning_effort_override, d.codex_reasoning_effort));
    r.setSummaryConfigurationMigrated(true);
    r.setDeviceStartedAt(d.device_started_at);
    r.setTransferID(d.transfer_id);
    r.setTitle(either(d.title, item.title));
    r.setSummary(either(d.summary, item.summary));
    r.setDetailedSummary(either(d.detailed_summary, item.detailedSummary));

    const auto column = [&r](auto setter, const platform::Expected<QString>& text) { return LibraryStore::writeJSONColumn(r, setter, text); };
    if (auto s = column(&Rec::setSummaryBlockSourcesJSON,
                        LibraryStore::encodeSummaryBlockSourcesJSON(d.summaryBlockSources.value_or(QList<records::SummaryBlockProvenance>{})));
        !s) {
        return s;
    }
    r.setSummaryInstructions(d.summary_instructions);
    r.setRecordingKindRawValue(d.recording_kind.value_or(store::RecordingKind::defaultKind().id));
    r.setTranscript(transcriptText(d));
    r.setSource(d.source);
    r.setSourceURL(library::firstNonBlank(d.sourceURL, item.sourceURL));
    const auto notes = either(d.notes, item.notes);
    r.setNotes(notes ? std::optional<QString>(platform::text::graphemePrefix(*notes, records::kMaxNotesCharacters)) : std::nullopt);
    r.setIncludeNotesInSummary(either(d.includeNotesInSummary, item.includeNotesInSummary).value_or(true));
    QStringList linkTags;
    if (const auto link = r.sourceURL(); link && validateYouTubeURL(*link)) linkTags = {QStringLiteral("youtube"), QStringLiteral("video")};
    r.setTagsJSON(LibraryStore::encodeStringArrayJSON(normalizedStringList(linkTags, d.tags)));
    r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships(d.listIDs, r)));
    r.setLatitude(d.latitude);
    r.setLongitude(d.longitude);
    r.setLocationName(d.location_name);
    r.setLocationCapturedAt(d.location_captured_at);
    r.setOpenedAt(d.opened_at);
    r.setLifecycleState(d.lifecycleState);
    r.setArchivedAt(either(d.archivedAt, item.archivedAt));
    r.setDeletedAt(either(d.deletedAt, item.deletedAt));
    r.setPurgeAt(either(d.purgeAt, item.purgeAt));
    r.setPreviousListIDsJSON(LibraryStore::encodeUUIDArrayJSON(d.previousListIDs.value_or(QList<QUuid>{})));
    r.setMarkerTopicsError(d.marker_topics_error);
    for (auto s : {column(&Rec::setMarkerTopicsJSON, LibraryStore::encodeMarkerTopicsJSON(d.markerTopics)),
                   column(&Rec::setTranscriptsJSON, LibraryStore::encodeTranscriptsJSON(d.transcripts)),
                   column(&Rec::setSegmentsJSON, LibraryStore::encodeSegmentsJSON(d.segments.value_or(QList<records::TranscriptSegmentPayload>{})))}) {
        if (!s) return s;
    }
    r.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(d.speaker_names.value_or(QMap<QString, QString>{})));
    if (auto s = column(&Rec::setTranscriptionModelsJSON,
                        LibraryStore::encodeTranscriptionModelsJSON(d.transcription_models.value_or(QList<records::TranscriptionModelSelectionPayload>{})));
        !s) {
        return s;
    }
    r.setPrimaryTranscriptionModel(d.primary_transcription_model);
    for (auto s : {column(&Rec::setActionItemsJSON, LibraryStore::encodeActionItemsJSON(d.action_items)),
                   column(&Rec::setContextDocumentsJSON, LibraryStore::encodeContextDocumentsJSON(documents))}) {
        if (!s) return s;
    }
    r.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON(d.summaryContextRecordingIDs.value_or(QList<QUuid>{})));
    if (auto s = store.storeVersions(r, d.versions.value_or(QList<records::VersionPayload>{})); !s) return s;
    if (auto s = column(&Rec::setChatMessagesJSON, LibraryStore::encodeChatMessagesJSON(d.chatMessages.value_or(QList<records::ChatMessagePayload>{})));
        !s) {
        return s;
    }
    r.setAudioSizeBytes(std::nullopt);
    return {};
}

}  // namespace

namespace library {

std::optional<QString> firstNonBlank(const std::optional<QString>& primary, const std::optional<QString>& fallback) {
    if (primary && !platform::text::isBlank(*primary)) return primary;
    if (fallback && !platform::text::isBlank(*fallback)) return fallback;
    return std::nullopt;
}

PendingFiles::~PendingFiles() { discard(); }

platform::Status PendingFiles::add(const QString& to, const std::function<bool(int fd)>& fill, const QString& what) {
    auto temporary = platform::files::createTemporaryBeside(to, 0600);
    if (!temporary) return temporary.error();
    if (!fill(temporary->fd)) {
        const QString message = QStringLiteral("%1 %2: %3").arg(what, to, platform::failures::systemText(errno));
        platform::files::discardTemporary(*temporary);
        return platform::fail(message);
    }
    const QString path = temporary->path;
    // Flushed now: once renamed, the file must be whole whatever happens next.
    if (auto s = platform::files::syncTemporary(*temporary); !s) return s;
    ::close(temporary->fd);
    m_files.append({path, to, platform::files::existsNoFollow(to), false});
    return {};
}

platform::Status PendingFiles::copy(const QString& from, const QString& to) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return platform::fail(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2").arg(from, platform::failures::systemText(errno)));
    auto status = add(
        to,
        [in](int out) {
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            for (;;) {
                const ssize_t n = ::read(in, buffer.data(), static_cast<size_t>(buffer.size()));
                if (n == 0) return true;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                if (!platform::files::writeAll(out, buffer.constData(), n)) return false;
            }
        },
        QStringLiteral("Datei nicht kopiert"));
    ::close(in);
    return status;
}

platform::Status PendingFiles::write(const QString& to, const QByteArray& data) {
    return add(to, [&data](int out) { return platform::files::writeAll(out, data.constData(), data.size()); },
               QStringLiteral("Datei nicht geschrieben"));
}

void PendingFiles::madeFolder(const QString& path, bool existedBefore) {
    if (!existedBefore) m_folders << path;
}

platform::Status PendingFiles::place() {
    QStringList folders;
    for (Entry& e : m_files) {
        if (e.placed) continue;
        if (::rename(QFile::encodeName(e.temporary).constData(), QFile::encodeName(e.target).constData()) != 0) {
            return platform::fail(QStringLiteral("Die Datei %1 konnte nicht angelegt werden: %2").arg(e.target, platform::failures::systemText(errno)));
        }
        e.placed = true;
        const QString folder = QFileInfo(e.target).absolutePath();
        if (!folders.contains(folder)) folders << folder;
    }
    for (const QString& folder : folders) {
        if (auto s = platform::files::syncFolder(folder); !s) return s;
    }
    return {};
}

void PendingFiles::keep() {
    m_files.clear();
    m_folders.clear();
}

void PendingFiles::discard() {
    for (const Entry& e : std::as_const(m_files)) {
        if (!e.placed) (void)platform::files::removeFile(e.temporary);
        else if (!e.existed) (void)platform::files::removeFile(e.target);
    }
    for (const QString& folder : std::as_const(m_folders)) (void)platform::files::removeTree(folder);
    keep();
}

platform::Status addArchivedRecording(LibraryStore& store, const RemoteRecordingImport& import, PendingFiles& files) {
    const RecordingPayload& item = import.listItem;
    const RecordingDetailPayload& d = import.detail;
    const QUuid id = item.id;
    const QString idText = platform::uuid::toText(id);
    const QString folder = store::recordingsDirectory();

    // The extension is taken as written; one that cannot be part of a file name gives the default.
    const QString extension = QFileInfo(import.audioFilename).suffix();
    QString audioName = idText + QLatin1Char('.') + (extension.isEmpty() ? QStringLiteral("m4a") : extension);
    if (!isUsableFileName(audioName)) audioName = idText + QStringLiteral(".m4a");
    const QString audioPath = folder + QLatin1Char('/') + audioName;
    const std::optional<QString> markerName = import.markerData ? std::optional<QString>(defaultMarkersFileName(id)) : std::nullopt;
    const QList<ContextDocumentPayload> documents = mergedDocuments(d, import.documents);

    auto existing = store.recording(id);
    Rec r;
    if (existing) {
        r = *existing;
    } else {
        const QDateTime started = item.startedAt ? *item.startedAt : (d.started_at ? *d.started_at : platform::dates::now());
        r = Rec(id, d.session_id, started, either(item.endedAt, d.ended_at), audioName, markerName, d.source, either(d.title, item.title));
        if (auto s = store.context().insert(r); !s) return s;
    }
    const std::optional<QString> previousMarker = r.markerFilename();
    const QString snapshots = store.versionSnapshotsDirectory() + QLatin1Char('/') + idText;
    files.madeFolder(snapshots, platform::files::existsNoFollow(snapshots));
    if (auto s = takeOverProperties(store, r, import, audioName, markerName, documents); !s) return s;

    if (auto s = platform::files::makeFolder(folder); !s) return s;

    // Audio: a staged regular file replaces whatever has that name; without one the audio counts
    // as deleted (when the archive says so) or as missing.
    const bool permanentlyDeleted = d.audioPermanentlyDeleted.value_or(false);
    if (!permanentlyDeleted && import.audioFilePath && platform::files::isRegularFileNoFollow(*import.audioFilePath)) {
        if (auto s = files.copy(*import.audioFilePath, audioPath); !s) return s;
        r.setAudioSizeBytes(platform::files::fileSize(*import.audioFilePath));
    } else if (permanentlyDeleted) {
        if (auto s = deleteAudioFiles(store, r); !s) return s;
    } else if (r.errorMessage().value_or(QString()).isEmpty()) {
        r.setErrorMessage(kAudioMissing);
    }

    if (markerName) {
        if (auto s = files.write(folder + QLatin1Char('/') + *markerName, *import.markerData); !s) return s;
    } else if (previousMarker) {
        if (const auto path = platform::files::safeJoin(folder, *previousMarker)) (void)platform::files::removeFile(*path);
        r.setMarkerFilename(std::nullopt);
    }

    const QString contextFolder = folder + QLatin1Char('/') + contextFolderName(r.id());
    (void)platform::files::removeTree(contextFolder);
    if (!documents.isEmpty()) {
        if (auto s = platform::files::makeFolder(contextFolder); !s) return s;
        files.madeFolder(contextFolder, false);
        for (const auto& doc : import.documents) {
            if (!doc.filePath || !platform::files::isRegularFileNoFollow(*doc.filePath)) continue;
            // A name that would not lie directly in the folder is not used; the record stays.
            const QString& original = doc.metadata.originalName;
            if (original.contains(QLatin1Char('/')) || original.contains(QLatin1Char('\\')) || original.contains(QChar(0))) continue;
            const QString target = contextFolder + QLatin1Char('/') + documentFileName(doc.metadata.id, original);
            if (auto s = files.copy(*doc.filePath, target); !s) return s;
        }
    }
    return {};
}

platform::Expected<RecordingPayload> importArchivedRecording(LibraryStore& store, const RemoteRecordingImport& import) {
    PendingFiles files;
    const auto failed = [&](const platform::Error& error) -> platform::Error {
        store.context().rollback();
        files.discard();
        return error;
    };
    if (auto s = addArchivedRecording(store, import, files); !s) return failed(s.error());
    if (auto s = files.place(); !s) return failed(s.error());
    if (auto s = store.save(); !s) {
        files.discard();
        return s.error();
    }
    files.keep();
    store.ensureSystemLists();
    const auto saved = store.recording(import.listItem.id);
    if (!saved) return platform::fail(QStringLiteral("Aufnahme nicht gefunden."));
    return recordingPayload(*saved);
}

}  // namespace library
