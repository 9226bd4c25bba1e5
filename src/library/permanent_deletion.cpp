// Recordings leaving the library for good: emptying the trash, deleting one session, and the
// purge of expired trash at start-up.
//
// Files go only after the deletion has been saved. A failed save leaves the recordings and every
// one of their files in place, so nothing the store still lists ever loses its audio, markers or
// documents.

#include "library/permanent_deletion.h"

#include "library/audio_files.h"
#include "library/processing_queue.h"
#include "library/recordings_folder.h"
#include "library/summary_context.h"

#include "store/library_store.h"

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/logging.h"

#include <QSet>

using store::LibraryStore;

using Rec = store::RecordingEntity;

namespace {

// What to remove once a recording's deletion is stored; read while its row still exists.
struct FilesOfRecording {
    QUuid id;
    QStringList audioNames;
    std::optional<QString> markerFilename;
};

QList<Rec> trashed(persistence::Context& context, platform::Error* error) {
    auto rows = context.fetch<Rec>({persistence::Predicate::equals(Rec::A::lifecycleState, QStringLiteral("trashed")), {}, {}, {}});
    if (!rows) {
        *error = rows.error();
        return {};
    }
    return *rows;
}

}  // namespace

namespace {

// Deletes the recordings, saves, and then removes their files. An audio file that a recording
// which stays still names is kept; when the remaining recordings cannot be read, every audio file
// is kept (the storage audit finds them later) rather than risk removing one still in use.
platform::Status destroyRecordings(LibraryStore& store, const QList<Rec>& recordings) {
    QSet<QUuid> ids;
    QList<FilesOfRecording> files;
    for (const Rec& r : recordings) {
        ids.insert(r.id());
        files.append({r.id(), library::recordingAudioFileNames(r, true), r.markerFilename()});
    }
    library::cancelProcessing(store, ids);
    library::removeSummaryContextReferences(store, ids);
    for (const Rec& r : recordings) store.context().remove(r);
    if (auto s = store.save(); !s) return s;

    std::optional<QSet<QString>> stillNamed;
    static const std::vector<int> attributes{Rec::A::id, Rec::A::audioFilename, Rec::A::audioVersionsJSON, Rec::A::audioPermanentlyDeleted};
    if (auto rows = store.context().fetch<Rec>({persistence::Predicate::all(), {}, {}, attributes})) {
        stillNamed.emplace();
        for (const Rec& r : std::as_const(*rows)) {
            for (const QString& n : library::recordingAudioFileNames(r)) stillNamed->insert(n);
        }
    } else {
        qCWarning(lcLibrary) << "remaining recordings not readable; audio files of deleted recordings stay:" << rows.errorMessage();
    }
    const QString folder = store::recordingsDirectory();
    for (const FilesOfRecording& f : std::as_const(files)) {
        if (stillNamed) {
            for (const QString& name : f.audioNames) {
                if (stillNamed->contains(name)) continue;
                if (auto path = platform::files::safeJoin(folder, name)) platform::files::removeFile(*path);
            }
        }
        if (f.markerFilename) {
            if (auto path = platform::files::safeJoin(folder, *f.markerFilename)) platform::files::removeFile(*path);
        }
        platform::files::removeTree(folder + QLatin1Char('/') + library::contextFolderName(f.id));
    }
    return {};
}

}  // namespace

namespace library {

platform::Expected<qint64> emptyTrash(LibraryStore& store) {
    platform::Error error;
    const QList<Rec> recordings = trashed(store.context(), &error);
    if (!error.message.isEmpty()) {
        store.noteFetchFailure(error);
        return error;
    }
    if (recordings.isEmpty()) return qint64(0);
    if (auto s = destroyRecordings(store, recordings); !s) return s.error();
    return static_cast<qint64>(recordings.size());
}

bool deletePermanently(LibraryStore& store, const QUuid& recordingID) {
    const auto deleted = saveDeletion(store, recordingID);
    return deleted && *deleted;
}

platform::Expected<bool> saveDeletion(LibraryStore& store, const QUuid& recordingID) {
    const auto session = store.session(recordingID);
    if (!session) return session.found();
    if (auto s = destroyRecordings(store, *session); !s) return s.error();
    return true;
}

qint64 purgeExpiredTrash(LibraryStore& store) { return purgeExpiredTrash(store, platform::dates::now()); }

qint64 purgeExpiredTrash(LibraryStore& store, const QDateTime& now) {
    platform::Error error;
    const QList<Rec> recordings = trashed(store.context(), &error);
    if (!error.message.isEmpty()) {
        store.noteFetchFailure(error);
        return 0;
    }
    QList<Rec> expired;
    for (const Rec& r : recordings) {
        const auto purgeAt = r.purgeAt();
        if (purgeAt && *purgeAt <= now) expired << r;
    }
    if (expired.isEmpty()) return 0;
    if (auto s = destroyRecordings(store, expired); !s) qCWarning(lcLibrary) << "expired trash not purged:" << s.errorMessage();
    return static_cast<qint64>(expired.size());
}

}  // namespace library
