#pragma once
// Finalisation: each track's surviving segment files joined back to back into its track file
// "<track id>.m4a" in the recordings folder. Also the recovery of a capture a crash left
// behind: segment files that are gone, or that hold no audio because the recorder died before
// writing its first fragment, are passed over; a track without any is left out; finalisation
// fails only when no track could be finished or when a track's segments hold data but no
// playable audio. The draft and the segment files are never changed, so it can always run again.

#include "capture/capture_draft.h"
#include "capture/local_recording_result.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace capture {

// "Keine Teilaufnahme konnte wiederhergestellt werden."
QString noTrackRecoveredText();
// The code of that failure when not one track holds audio (no segment file of any track exists
// or holds audio): there is nothing to restore.
inline constexpr const char* kNoAudioCode = "noAudio";
// "Die gespeicherten Teilaufnahmen enthalten keine abspielbare Audiospur."
QString noPlayableAudioText();

struct FinalizedTracks {
    QList<LocalAudioTrackResult> tracks;  // in the draft's order
    QList<QUuid> withoutAudio;            // tracks left out: no segment file with audio on disk
};

// Joins every track of `draft` whose segment files are in `folder`; the tracks one after the
// other on the work pool. Failures are platform::commandFailed with the texts above, or the
// file and encoder errors as they come.
QCoro::Task<platform::Expected<FinalizedTracks>> finalizeTracks(CaptureDraft draft, QString folder);

// Blocking: joins the segments into `outputPath` by way of its hidden ".finalizing.m4a" file,
// which then replaces the track file in one step. False (and nothing written) when not one
// segment holds audio. The messages name the track by `label` and its folder; a failed join
// removes what it wrote (on a full disk that is the room the person needs).
platform::Expected<bool> joinSegments(const QStringList& segmentPaths, const QString& outputPath, int channels, const QString& label);

}  // namespace capture
