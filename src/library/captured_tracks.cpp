// Tracks of captures that the phone started and stopped on this computer: each finished track
// becomes a recording of its own, queued for processing.

#include "library/captured_tracks.h"

#include "library/markers.h"
#include "library/processing_queue.h"
#include "library/recordings_folder.h"
#include "library/uploads.h"

#include "store/library_store.h"
#include "store/string_lists.h"

#include "platform/files.h"
#include "platform/logging.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "records/text_limits.h"
#include "records/transcript.h"
#include "records/model_choice.h"
#include "records/youtube_link.h"

#include <QFile>
#include <sys/stat.h>

using store::LibraryStore;
using store::RecordingKind;

using Rec = store::RecordingEntity;

namespace {

// Turns one finished track, whose audio already lies in the recordings folder, into a stored
// recording. The function checks the audio file and hands back an existing recording unchanged;
// otherwise it fills a new entity from the track, saves it, writes the markers file and queues the
// recording, in that order. The track's ID ties the steps together: it names the audio file,
// identifies the row and is what the queue is given. A kind that is not among the active ones
// gives way to the default kind instead of failing the save.
bool isActiveKind(const QList<RecordingKind>& activeKinds, const QString& id) {
    return std::any_of(activeKinds.cbegin(), activeKinds.cend(), [&](const RecordingKind& k) { return k.id == id; });
}

}  // namespace

namespace library {

std::optional<records::RecordingPayload> saveCapturedTrack(LibraryStore& store, const CapturedTrack& t) {
    const QString idText = platform::uuid::toText(t.trackID);
    const QString audioName = idText + QStringLiteral(".m4a");
    const QString folder = store::recordingsDirectory();
    const QString audioPath = folder + QLatin1Char('/') + audioName;
    // The audio must already be in place under the track's ID; a symbolic link there does not
    // count.
    if (!platform::files::isRegularFileNoFollow(audioPath)) return std::nullopt;
    // A repeated call for the same track ends here, so it neither inserts a second row nor queues
    // the recording again.
    if (const auto existing = store.recording(t.trackID)) return recordingPayload(*existing);

    // A marker that cannot be written as a line that reads back is left out of the file.
    QList<records::MarkerPayload> markers;
    for (const auto& m : t.markers) {
        if (library::isStorable(m)) markers << m;
    }
    const std::optional<QString> markerName = markers.isEmpty() ? std::nullopt : std::optional<QString>(library::defaultMarkersFileName(t.trackID));
    // A track without a session ID starts a session of its own, which then carries the track's ID.
    Rec r(t.trackID, t.sessionID.value_or(t.trackID), t.startedAt, t.endedAt, audioName, markerName, t.source, t.title);
    r.setAudioTrackLabel(t.label);
    r.setRecordingKindRawValue(isActiveKind(store.recordingKinds(false), t.recordingKind) ? t.recordingKind
                                                                                          : RecordingKind::defaultKind().id);
    r.setSummaryOutputLanguage(t.summaryLanguage && !t.summaryLanguage->isEmpty() ? t.summaryLanguage : std::nullopt);
    r.setSummaryModelOverride(t.summaryModelOverride);
    r.setSummaryReasoningEffortOverride(t.summaryReasoningEffortOverride);
    r.setSourceURL(t.sourceURL);
    // Notes are cut by graphemes, so a character made of several code units is not split at the
    // limit.
    r.setNotes(t.notes ? std::optional<QString>(platform::text::graphemePrefix(*t.notes, records::kMaxNotesCharacters)) : std::nullopt);
    const bool videoLink = t.sourceURL && validateYouTubeURL(*t.sourceURL);
    const QStringList extra = videoLink ? QStringList{QStringLiteral("youtube"), QStringLiteral("video")} : QStringList{};
    r.setTagsJSON(LibraryStore::encodeStringArrayJSON(normalizedStringList(extra, t.tags)));
    // A recording from a video link keeps its audio after processing.
    if (videoLink) r.setDeleteAudioAfterProcessing(false);
    QList<records::TranscriptionModelSelectionPayload> models = records::models::effectiveTranscriptionModels(t.transcriptionModels);
    // The track's one language replaces whatever language each model selection carried, and an
    // absent one clears it. This has to come before the list is encoded.
    for (auto& m : models) m.language = t.audioLanguage;
    LibraryStore::writeJSONColumn(r, &Rec::setTranscriptionModelsJSON, LibraryStore::encodeTranscriptionModelsJSON(models));
    r.setPrimaryTranscriptionModel(records::models::resolvePrimaryModel(models, t.primaryTranscriptionModel));
    r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({records::RecordingListPayload::inboxListID, records::RecordingListPayload::unopenedListID}));
    r.setAudioSizeBytes(library::fileSize(audioPath));
    if (!store.context().insert(r)) return std::nullopt;
    if (auto s = store.save(); !s) {
        qCWarning(lcLibrary) << "captured track not saved:" << s.errorMessage();
        return std::nullopt;
    }
    // The markers file follows the saved recording: the captured audio must never be left without
    // a recording because its markers could not be written. A failed write loses the markers only.
    if (markerName) {
        const QString markersPath = folder + QLatin1Char('/') + *markerName;
        const auto text = records::markersFileText(markers);
        // Building the text can fail as well as writing it; both failures end in the same warning
        // and the recording stays.
        if (auto s = text ? platform::files::writeAtomically(markersPath, text->toUtf8()) : platform::Status(text.error()); !s) {
            qCWarning(lcLibrary) << "markers of a captured track not written:" << s.errorMessage();
        }
    }
    library::enqueueForProcessing(store, t.trackID);
    // The row is read again so that the entry shows what the store holds after queueing; the local
    // entity stands in when that read finds nothing.
    const auto saved = store.recording(t.trackID);
    return recordingPayload(saved ? *saved : r);
}

}  // namespace library
