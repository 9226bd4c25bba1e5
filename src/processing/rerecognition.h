#pragma once
// Recognising the speakers of a transcribed recording again: the speaker recognition runs over
// the stored segments, each segment gets a new label and the names given to the old labels follow
// where that is unambiguous. Texts, times, summaries and versions stay. It holds the processing
// slot while it runs, so it never runs beside a job, and starts the next queued job at its end.

#include "platform/result.h"
#include "records/transcript.h"
#include "store/entities.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}

namespace processing {

// What a re-recognition needs and what it puts back when it fails.
struct SpeakerRerecognition {
    store::RecordingEntity recording;
    QString audioPath;
    QList<records::TranscriptSegmentPayload> oldSegments;
    QString previousStatus;
    QString previousPhase;
    qint64 previousCurrent = 0;
    qint64 previousTotal = 0;
    std::optional<QString> previousModel;
    std::optional<QString> previousError;
    std::optional<QString> previousSegmentsJSON;
    std::optional<QString> previousSpeakerNamesJSON;

    void restoreProcessingState();
    void restoreSpeakerData();
};

// Checks that the recording can be re-recognised now, takes the processing slot, marks the
// recording and saves. Fails with a German message when it is not available (slot taken, queue not
// empty, a voice-profile analysis of it running, gone, in the trash, pending, no audio) or has no
// segments, and with the save's error.
platform::Expected<SpeakerRerecognition> prepareSpeakerRerecognition(store::LibraryStore& store, const QUuid& recordingID);
// Runs a prepared re-recognition to its end: the number of distinct speakers found, or the error
// after the recording got back its state and segments. Frees the slot either way.
QCoro::Task<platform::Expected<int>> runSpeakerRerecognition(store::LibraryStore& store, SpeakerRerecognition job);
// Whether a voice-profile analysis of the recording runs now; the speaker profiles install it
// (until then none is known to run).
void setProfileAnalysisRunning(std::function<bool(const QUuid& recordingID)> running);
// Prepares and starts a re-recognition that runs on by itself; fails as the preparation does.
platform::Status startSpeakerRerecognition(store::LibraryStore& store, const QUuid& recordingID);

// The speaker names for the new labels: each new label takes the one name that the old labels at
// the same positions carried; a label with no name or with several gets none.
QMap<QString, QString> rerecognisedSpeakerNames(const QMap<QString, QString>& oldNames, const QList<records::TranscriptSegmentPayload>& oldSegments,
                                                const QList<records::TranscriptSegmentPayload>& newSegments);

}  // namespace processing
