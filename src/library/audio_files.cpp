// The audio files of recordings: the active file, all files of the library, and their removal
// (at once, when a recording is destroyed, and after processing).

#include "library/audio_files.h"

#include "library/recordings_folder.h"

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/recording_columns.h"

#include "platform/files.h"
#include "platform/logging.h"
#include "platform/text.h"
#include "records/youtube_link.h"

#include <QSet>
#include <algorithm>

using store::LibraryStore;
using store::RecordingEntity;

using Rec = RecordingEntity;

namespace {

std::optional<QStringList> versionFileNames(const std::optional<QString>& column) {
    auto versions = store::json::decodeColumn<QList<records::StoredAudioVersion>>(column);
    if (!versions) return std::nullopt;
    QStringList names;
    for (const auto& v : std::as_const(*versions)) names << v.audioFilename;
    return names;
}

// The audio file names that recordings other than `except` name; nothing when the recordings
// cannot be read, in which case no name may be taken as unused.
std::optional<QSet<QString>> audioNamesInUse(LibraryStore& store, const QSet<QUuid>& except) {
    static const std::vector<int> attributes{Rec::A::id, Rec::A::audioFilename, Rec::A::audioVersionsJSON, Rec::A::audioPermanentlyDeleted};
    auto rows = store.context().fetch<Rec>({persistence::Predicate::all(), {}, {}, attributes});
    if (!rows) return std::nullopt;
    QSet<QString> names;
    for (const Rec& r : std::as_const(*rows)) {
        if (except.contains(r.id())) continue;
        for (const QString& n : library::recordingAudioFileNames(r)) names.insert(n);
    }
    return names;
}

}  // namespace

namespace library {

QStringList recordingAudioFileNames(const RecordingEntity& recording, bool ignoringRemoval) {
    return library::recordingAudioFileNames(recording.audioFilename(), versionFileNames(recording.audioVersionsJSON()),
                                            !ignoringRemoval && recording.audioPermanentlyDeleted().value_or(false));
}

std::optional<QString> audioFilePath(LibraryStore& store, const QUuid& recordingID) {
    // Asked for each track on every open of a recording: two small columns, not the whole row.
    auto r = store::recordingColumns(store, recordingID, {Rec::A::id, Rec::A::audioPermanentlyDeleted, Rec::A::audioFilename});
    if (!r || r->audioPermanentlyDeleted().value_or(false)) return std::nullopt;
    auto path = library::safeAppendingPath(r->audioFilename());
    // Only a regular file counts: a link could lead out of the recordings folder.
    if (!path || !platform::files::isRegularFileNoFollow(*path)) return std::nullopt;
    return path;
}

std::optional<QUuid> activeAudioVersionID(LibraryStore& store, const QUuid& recordingID) {
    auto r = store.recording(recordingID);
    if (!r) return std::nullopt;
    return r->activeAudioVersionID();
}

QStringList allAudioFiles(LibraryStore& store) {
    QSet<QString> seen;
    QStringList paths;
    for (const Rec& r : store.allRecordings()) {
        for (const QString& path : library::existingRecordingAudioFiles(recordingAudioFileNames(r))) {
            if (seen.contains(path)) continue;
            seen.insert(path);
            paths << path;
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

platform::Status deleteAudioFiles(LibraryStore& store, RecordingEntity& recording) {
    if (recording.audioPermanentlyDeleted().value_or(false)) return {};
    // A file that another recording still names (after an archive import or a merge) is that
    // recording's audio too and stays.
    const auto inUse = audioNamesInUse(store, {recording.id()});
    if (!inUse) return platform::fail(QStringLiteral("Die Audiodateien konnten nicht gelöscht werden, weil die Bibliothek nicht lesbar ist."));
    const QString folder = store::recordingsDirectory();
    for (const QString& name : recordingAudioFileNames(recording, true)) {
        if (inUse->contains(name)) continue;
        const auto path = platform::files::safeJoin(folder, name);
        if (!path) continue;
        if (platform::Status removed = platform::files::removeFile(*path); !removed) return removed;
    }
    recording.setAudioVersionsJSON(QStringLiteral("[]"));
    recording.setActiveAudioVersionID(std::nullopt);
    recording.setAudioSizeBytes(std::nullopt);
    recording.setAudioPermanentlyDeleted(true);
    return {};
}

bool hasTranscriptText(const RecordingEntity& recording) {
    if (!platform::text::isBlank(recording.transcript().value_or(QString()))) return true;
    const auto transcripts = store::json::decodeColumn<QList<records::TranscriptPayload>>(recording.transcriptsJSON());
    if (!transcripts) return false;
    return std::any_of(transcripts->cbegin(), transcripts->cend(), [](const records::TranscriptPayload& t) { return !platform::text::isBlank(t.text); });
}

namespace {

// A recording whose audio is marked removed but whose files are still there until the mark is
// saved, with the audio columns as they were before the mark.
struct PendingRemoval {
    QUuid id;
    QStringList paths;
    std::optional<QString> audioVersionsJSON;
    std::optional<QUuid> activeAudioVersionID;
    std::optional<qint64> audioSizeBytes;
    std::optional<bool> audioPermanentlyDeleted;
};

// Marks the recording's audio removed without touching a file (does not save); the files to
// remove once the mark is saved are those no other recording names.
platform::Expected<PendingRemoval> markAudioRemoved(LibraryStore& store, Rec& recording) {
    const auto inUse = audioNamesInUse(store, {recording.id()});
    if (!inUse) return platform::fail(QStringLiteral("Die Audiodateien konnten nicht gelöscht werden, weil die Bibliothek nicht lesbar ist."));
    PendingRemoval pending{recording.id(), {}, recording.audioVersionsJSON(), recording.activeAudioVersionID(),
                           recording.audioSizeBytes(), recording.audioPermanentlyDeleted()};
    const QString folder = store::recordingsDirectory();
    for (const QString& name : library::recordingAudioFileNames(recording, true)) {
        if (inUse->contains(name)) continue;
        if (const auto path = platform::files::safeJoin(folder, name)) pending.paths << *path;
    }
    recording.setAudioVersionsJSON(QStringLiteral("[]"));
    recording.setActiveAudioVersionID(std::nullopt);
    recording.setAudioSizeBytes(std::nullopt);
    recording.setAudioPermanentlyDeleted(true);
    return pending;
}

// After the marks were saved: removes the files. A recording none of whose files could be
// removed gets its audio columns back (its flag stays, so the removal is tried again later); one
// that lost some of them keeps the mark, and what is left is found by the storage audit.
platform::Status removeMarkedAudio(LibraryStore& store, const QList<PendingRemoval>& pending) {
    std::optional<platform::Error> failure;
    bool restored = false;
    for (const PendingRemoval& p : pending) {
        qsizetype removed = 0;
        for (const QString& path : p.paths) {
            platform::Status s = platform::files::removeFile(path);
            if (!s) {
                qCWarning(lcLibrary) << "audio not removed:" << s.errorMessage();
                if (!failure) failure = s.error();
                break;
            }
            ++removed;
        }
        if (removed == p.paths.size() || removed > 0) continue;
        if (auto r = store.recording(p.id)) {
            r->setAudioVersionsJSON(p.audioVersionsJSON);
            r->setActiveAudioVersionID(p.activeAudioVersionID);
            r->setAudioSizeBytes(p.audioSizeBytes);
            r->setAudioPermanentlyDeleted(p.audioPermanentlyDeleted);
            restored = true;
        }
    }
    if (restored) {
        if (auto s = store.save(); !s) qCWarning(lcLibrary) << "audio of a failed removal not restored:" << s.errorMessage();
    }
    if (failure) return *failure;
    return {};
}

}  // namespace

// Both clean-ups save the marks first and remove the files after: a save that fails removes
// nothing, so no recording goes on naming audio files that are gone.
platform::Status cleanUpAudio(LibraryStore& store, const QUuid& recordingID) {
    auto r = store.recording(recordingID);
    if (!r) return platform::fail(QStringLiteral("Aufnahme nicht gefunden."), QStringLiteral("not_found"));
    if (r->audioPermanentlyDeleted().value_or(false)) return {};
    r->setDeleteAudioAfterProcessing(true);
    QList<PendingRemoval> pending;
    if (r->status() == records::RecordingStatus::completed && hasTranscriptText(*r)) {
        auto marked = markAudioRemoved(store, *r);
        if (!marked) {
            // The flag is kept, so the removal is tried again after the next processing.
            qCWarning(lcLibrary) << "audio not removed:" << marked.errorMessage();
            store.save();
            return marked.error();
        }
        pending << *marked;
    }
    if (auto s = store.save(); !s) return s.error();
    return removeMarkedAudio(store, pending);
}

platform::Expected<qint64> cleanUpAudioOfCompletedRecordings(LibraryStore& store) {
    auto rows = store.context().fetch<Rec>();
    if (!rows) {
        store.noteFetchFailure(rows.error());
        return rows.error();
    }
    qint64 marked = 0;
    QList<PendingRemoval> pending;
    std::optional<platform::Error> failure;
    for (Rec& r : *rows) {
        if (r.audioPermanentlyDeleted().value_or(false)) continue;
        if (auto link = r.sourceURL(); link && validateYouTubeURL(*link)) continue;
        r.setDeleteAudioAfterProcessing(true);
        ++marked;
        if (r.status() == records::RecordingStatus::completed && hasTranscriptText(r)) {
            auto removal = markAudioRemoved(store, r);
            if (!removal) {
                // What was marked so far is stored and carried out before the error is reported.
                failure = removal.error();
                break;
            }
            pending << *removal;
        }
    }
    if (auto s = store.save(); !s) return s.error();
    if (auto removed = removeMarkedAudio(store, pending); !removed && !failure) failure = removed.error();
    if (failure) return *failure;
    return marked;
}

}  // namespace library
