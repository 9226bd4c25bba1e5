// Lifecycle of recording sessions (active, archived, trashed), one track into the trash, and the
// opened state.

#include "library/lifecycle.h"

#include "library/audio_files.h"
#include "library/processing_queue.h"

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/logging.h"
#include "platform/uuid.h"

#include <QSet>
#include <algorithm>

using store::LibraryStore;

using records::RecordingListPayload;
using records::RecordingStatus;

using Rec = store::RecordingEntity;

namespace {

// 30 days of 86,400 seconds give 2,592,000. The value is added to the moment of trashing to get
// the purge date.
constexpr double kTrashRetentionSeconds = 2'592'000;

bool isCancellable(const QString& status) {
    return RecordingStatus::isPending(status);
}

// Built on the first call and shared afterwards. It keeps built-in lists out of the user lists
// remembered for a later restore.
const QSet<QUuid>& systemListIDs() {
    static const QSet<QUuid> ids{RecordingListPayload::allListID,      RecordingListPayload::inboxListID,
                                 RecordingListPayload::unopenedListID, RecordingListPayload::archiveListID,
                                 RecordingListPayload::trashListID,    RecordingListPayload::processingListID};
    return ids;
}

// A column that yields no value becomes an empty list, so callers cannot tell an undecodable
// membership from an empty one.
QList<QUuid> decodedIDs(const std::optional<QString>& column) {
    return store::json::decodeColumn<QList<QUuid>>(column).value_or(QList<QUuid>{});
}

// Duplicates go first, then the rest is ordered by text form, so the stored JSON does not depend
// on track order: [b, a, b] becomes [a, b].
QList<QUuid> sortedUnique(const QList<QUuid>& ids) {
    QList<QUuid> out;
    QSet<QUuid> seen;
    for (const QUuid& id : ids) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        out << id;
    }
    std::sort(out.begin(), out.end(), [](const QUuid& a, const QUuid& b) { return platform::uuid::toText(a) < platform::uuid::toText(b); });
    return out;
}

// Stops the recording's processing state where the trash leaves it: waiting, phase "cancelled".
void markProcessingCancelled(Rec& r, const QString& message) {
    // One timestamp serves both the end of processing and the log entry. Nothing is saved here;
    // the caller's save writes these marks.
    const QDateTime now = platform::dates::now();
    r.setProcessingEndedAt(now);
    store::resetProcessing(r, RecordingStatus::queued, records::ProcessingPhase::cancelled);
    store::appendProcessingLogEntry(r, store::processingLogEntry(now, records::ProcessingPhase::cancelled, message, QStringLiteral("warning")));
}

QSet<QUuid> idsOf(const QList<Rec>& recordings) {
    QSet<QUuid> ids;
    for (const Rec& r : recordings) ids.insert(r.id());
    return ids;
}

}  // namespace

namespace library {

// Finds the lists a session belongs to apart from the built-in ones. The first track whose
// remembered lists decode decides, and later tracks are not asked. If that track holds [], or no
// track has a decodable value, the result is the union of the current memberships of all tracks
// without the system lists.
QList<QUuid> sessionUserListIDs(const QList<store::RecordingEntity>& session, const QSet<QUuid>& systemIDs) {
    std::optional<QList<QUuid>> firstPrevious;
    for (const Rec& r : session) {
        if (auto ids = store::json::decodeColumn<QList<QUuid>>(r.previousListIDsJSON())) {
            firstPrevious = *ids;
            break;
        }
    }
    // Remembered lists come first because an archived or trashed track's current membership is
    // just the archive or trash list; the user's own lists survive only in the remembered column.
    // They are returned without the system filter.
    if (firstPrevious && !firstPrevious->isEmpty()) return sortedUnique(*firstPrevious);
    QList<QUuid> all;
    for (const Rec& r : session) {
        for (const QUuid& id : decodedIDs(r.listIDsJSON())) {
            if (!systemIDs.contains(id)) all << id;
        }
    }
    return sortedUnique(all);
}

bool setLifecycleState(LibraryStore& store, const QUuid& recordingID, const QString& target) {
    const auto saved = saveLifecycleState(store, recordingID, target);
    return saved && *saved;
}

// Moves all tracks of the session together with a single save. The order matters: refusals come
// before the first change, the user lists are read before they are overwritten, and the queue is
// touched only once the save has succeeded.
platform::Expected<bool> saveLifecycleState(LibraryStore& store, const QUuid& recordingID, const QString& target) {
    const bool toActive = target == QLatin1String("active");
    const bool toArchive = target == QLatin1String("archived");
    const bool toTrash = target == QLatin1String("trashed");
    auto found = store.session(recordingID);
    if (!found) return found.found();
    QList<Rec>& session = *found;
    // A trashed session has to become active before it can be archived. The first track's state
    // stands for the whole session here.
    if (toArchive && session.first().lifecycleState() == QLatin1String("trashed")) return false;
    if (!toActive && !toArchive && !toTrash) return false;

    // The cancellation marks are saved together with the move; the jobs are stopped only after
    // that save, so a failed save leaves the recordings exactly as they were, their jobs running.
    const bool cancelsJobs =
        toTrash && std::any_of(session.cbegin(), session.cend(), [](const Rec& r) { return r.lifecycleState() != QLatin1String("trashed"); });
    // Trashing a session whose tracks are all in the trash already skips this, so no second
    // cancellation entry is logged. Tracks that are not pending keep their status.
    if (cancelsJobs) {
        for (Rec& r : session) {
            if (!isCancellable(r.status())) continue;
            markProcessingCancelled(r, QStringLiteral("Verarbeitung beim Verschieben in den Papierkorb sofort abgebrochen."));
        }
    }

    // Must be read before the loop below, which replaces both membership columns. When an archived
    // session is trashed, this carries its remembered lists over.
    const QList<QUuid> userLists = sessionUserListIDs(session, systemListIDs());
    // A track trashed on its own remembers the session it was taken from. The first such value
    // found is where the restored tracks return.
    std::optional<QUuid> restoredSession;
    if (toActive) {
        for (const Rec& r : session) {
            if (auto from = r.deletedFromSessionID()) {
                restoredSession = from;
                break;
            }
        }
    }

    const QDateTime now = platform::dates::now();
    for (Rec& r : session) {
        if (toActive) {
            // The track's own remembered lists win, even when they are empty. The session-wide
            // lists step in only when the column is missing or does not decode.
            const auto previous = r.previousListIDsJSON() ? LibraryStore::decodeUUIDArrayJSON(*r.previousListIDsJSON()) : std::nullopt;
            r.setLifecycleState(QStringLiteral("active"));
            r.setArchivedAt(std::nullopt);
            r.setDeletedAt(std::nullopt);
            r.setPurgeAt(std::nullopt);
            // The memberships follow the state just set, so "Eingang" and "Ungeöffnet" come back
            // where they apply.
            r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships(previous.value_or(userLists), r)));
            // Cleared because sessionUserListIDs prefers this column: a leftover value would
            // override list changes made while active at the next archiving.
            r.setPreviousListIDsJSON(std::nullopt);
            if (restoredSession) {
                r.setSessionID(restoredSession);
                r.setDeletedFromSessionID(std::nullopt);
            }
        } else if (toArchive) {
            r.setLifecycleState(QStringLiteral("archived"));
            // Archiving an archived session again keeps the first date.
            if (!r.archivedAt()) r.setArchivedAt(now);
            r.setDeletedAt(std::nullopt);
            r.setPurgeAt(std::nullopt);
            r.setPreviousListIDsJSON(LibraryStore::encodeUUIDArrayJSON(userLists));
            r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({RecordingListPayload::archiveListID}));
        } else {
            r.setLifecycleState(QStringLiteral("trashed"));
            // Trashing again does not extend the retention: moved on day 0 and again on day 10,
            // the session still has its purge date on day 30.
            if (!r.deletedAt()) r.setDeletedAt(now);
            if (!r.purgeAt()) r.setPurgeAt(platform::dates::addSeconds(now, kTrashRetentionSeconds));
            r.setPreviousListIDsJSON(LibraryStore::encodeUUIDArrayJSON(userLists));
            r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({RecordingListPayload::trashListID}));
        }
    }
    if (toActive && restoredSession) {
        // The track is back in its session, whose summary no longer covers all of its tracks.
        for (Rec& r : store.sessionRecordings(session.first().id())) {
            // Done before the save, so the restored track and the outdated mark are stored
            // together. Tracks in another state are left alone.
            if (r.lifecycleState() == QLatin1String("active")) r.setSummaryOutdated(true);
        }
    }
    if (auto s = store.save(); !s) return s.error();
    if (cancelsJobs) library::cancelProcessing(store, idsOf(session));
    if (!toActive) return true;

    auto* queue = library::processingQueue(store);
    // The move is already saved, so a store without a queue still counts as success.
    if (!queue) return true;
    QList<QUuid> waiting;
    for (const Rec& r : std::as_const(session)) {
        const QString status = r.status();
        // Trashing resets pending tracks to queued, so a restore picks their processing up again.
        // Completed tracks are not processed a second time.
        if (status != RecordingStatus::uploaded && status != RecordingStatus::queued) continue;
        // Skips tracks the queue already holds and those without an audio file to process.
        if (queue->isScheduled(r.id()) || !audioFilePath(store, r.id())) continue;
        waiting.append(r.id());
    }
    queue->requeue(waiting);
    return true;
}

// Takes one track out of an active session and trashes it as its own entry. Refusals come back as
// errors with a message, unlike the plain false of saveLifecycleState.
platform::Expected<QList<QUuid>> trashAudioTrack(LibraryStore& store, const QUuid& recordingID) {
    auto track = store.recording(recordingID);
    if (track.readFailed()) return track.readError();
    if (!track) return platform::invalidUpload(QStringLiteral("Die Audiospur wurde nicht gefunden."));
    // Read before the session ID is cleared below. It is stored as the way back that
    // saveLifecycleState follows on a restore.
    const QUuid oldSession = track->sessionKey();
    const auto members = store.session(recordingID);
    if (members.readFailed()) return members.readError();
    const QList<Rec> session = members.value_or(QList<Rec>());
    // With two tracks one may go; with one the move is refused, since the session would be left
    // empty. A session that was not found counts as empty and is refused here too.
    if (session.size() < 2)
        return platform::invalidUpload(QStringLiteral("Die letzte Audiospur einer Aufnahme kann nicht einzeln in den Papierkorb verschoben werden."));
    if (track->lifecycleState() != QLatin1String("active") ||
        std::any_of(session.cbegin(), session.cend(), [](const Rec& r) { return r.lifecycleState() != QLatin1String("active"); }))
        return platform::invalidUpload(QStringLiteral("Audiospuren können nur aus einer aktiven Aufnahme entfernt werden."));

    QList<Rec> remaining;
    for (const Rec& r : session) {
        if (r.id() != track->id()) remaining << r;
    }
    // Only this track's own lists are remembered, not the session's union, and they must be
    // collected before the trash list replaces them.
    QList<QUuid> trackLists;
    for (const QUuid& id : decodedIDs(track->listIDsJSON())) {
        if (!systemListIDs().contains(id)) trackLists << id;
    }
    // As for whole sessions: the cancellation is saved with the move, the job stops after it.
    const bool cancelsJob = isCancellable(track->status());
    if (cancelsJob) markProcessingCancelled(*track, QStringLiteral("Verarbeitung beim Verschieben der Audiospur in den Papierkorb abgebrochen."));

    const QDateTime now = platform::dates::now();
    track->setDeletedFromSessionID(oldSession);
    track->setSessionID(std::nullopt);
    track->setLifecycleState(QStringLiteral("trashed"));
    // Set without looking at older dates, because the check above let only an active track
    // through; the retention starts now.
    track->setDeletedAt(now);
    track->setPurgeAt(platform::dates::addSeconds(now, kTrashRetentionSeconds));
    track->setPreviousListIDsJSON(LibraryStore::encodeUUIDArrayJSON(sortedUnique(trackLists)));
    track->setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({RecordingListPayload::trashListID}));
    // The existing summary still covers the track that has just left.
    for (Rec& r : remaining) r.setSummaryOutdated(true);
    // A failed save puts every value back as it was stored.
    if (auto s = store.save(); !s) return s.error();
    if (cancelsJob) library::cancelProcessing(store, {track->id()});
    QList<QUuid> ids;
    for (const Rec& r : std::as_const(remaining)) ids << r.id();
    return ids;
}

bool markSessionOpened(LibraryStore& store, const QUuid& recordingID) {
    const auto saved = saveSessionOpened(store, recordingID);
    return saved && *saved;
}

// One unfinished track is enough to refuse the whole session; nothing has been changed at that
// point.
platform::Expected<bool> saveSessionOpened(LibraryStore& store, const QUuid& recordingID) {
    auto found = store.session(recordingID);
    if (!found) return found.found();
    QList<Rec>& session = *found;
    if (std::any_of(session.cbegin(), session.cend(), [](const Rec& r) { return r.status() != RecordingStatus::completed; })) return false;
    const QDateTime now = platform::dates::now();
    for (Rec& r : session) {
        // The first opening time stays when the session is opened again. It is set before the
        // memberships are worked out, because these depend on the track's state.
        if (!r.openedAt()) r.setOpenedAt(now);
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships(decodedIDs(r.listIDsJSON()), r)));
    }
    if (auto s = store.save(); !s) return s.error();
    return true;
}

// Opens the whole session of each completed entry, so an entry whose session has another
// unfinished track adds nothing. The result is true if at least one succeeded; store errors are
// folded into false by markSessionOpened.
bool markSessionRecordsOpened(LibraryStore& store, const QUuid& sessionKey) {
    bool any = false;
    for (const auto& entry : store.recordingPayloads(sessionKey)) {
        if (entry.status == RecordingStatus::completed && markSessionOpened(store, entry.id)) any = true;
    }
    return any;
}

}  // namespace library
