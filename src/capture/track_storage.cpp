/*
 * Saves every track of a finished recording as a library entry of its own, with the session id and
 * the recording's settings repeated in each, and returns the ids of the entries that were saved.
 */
#include "capture/track_storage.h"

#include "library/captured_tracks.h"

namespace capture {

QSet<QUuid> saveTracks(store::LibraryStore& store, const LocalRecordingResult& result, const QString& title, const QString& source) {
    QSet<QUuid> saved;
    const std::optional<QUuid> first = result.tracks.isEmpty() ? std::nullopt : std::optional<QUuid>(result.tracks.first().id);
    for (const LocalAudioTrackResult& track : result.tracks) {
        library::CapturedTrack t;
        t.trackID = track.id;
        t.startedAt = result.startedAt;
        t.endedAt = result.endedAt;
        // Markers belong to the recording as a whole, so one track carries them: of three tracks,
        // the first gets them all.
        if (track.id == first) t.markers = result.markers;
        t.title = title;
        t.source = source;
        t.transcriptionModels = result.transcriptionModels;
        t.primaryTranscriptionModel = result.primaryTranscriptionModel;
        t.sessionID = result.sessionID;
        t.label = track.label;
        t.recordingKind = result.recordingKind.value_or(QStringLiteral("general"));
        t.audioLanguage = result.audioLanguage;
        t.summaryLanguage = result.summaryLanguage;
        t.summaryModelOverride = result.summaryModelOverride;
        t.summaryReasoningEffortOverride = result.summaryReasoningEffortOverride;
        // A track that cannot be saved is left out of the result and the loop goes on with the
        // next.
        if (const auto recording = library::saveCapturedTrack(store, t)) saved.insert(recording->id);
    }
    return saved;
}

}  // namespace capture
