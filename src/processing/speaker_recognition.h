#pragma once
// How processing asks who speaks when. The speaker subsystem installs the real recogniser at
// start-up; until one is installed, diarization hands the segments back unchanged (a re-recognition,
// which needs a result, fails) and profile analysis is not scheduled.

#include "records/transcript.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

namespace store {
class LibraryStore;
}

namespace processing {

class SpeakerRecognition {
public:
    virtual ~SpeakerRecognition() = default;
    // The segments in their input order, each with the label ("Speaker 1", …) of the speaker who
    // talks longest within it, or none. With throwsOnFailure clear a failed run returns the segments
    // unchanged; with it set the failure is thrown as std::runtime_error with a German message.
    // progress, when set, receives whole percents and is called on the main thread.
    virtual QCoro::Task<QList<records::TranscriptSegmentPayload>> diarize(QString audioPath, QList<records::TranscriptSegmentPayload> segments,
                                                                 std::function<void(int percent)> progress, bool throwsOnFailure) = 0;
    // Starts the background analysis of a recording's speakers against the voice profiles.
    virtual void scheduleProfileAnalysis(store::LibraryStore& store, const QUuid& recordingID) = 0;
};

// The recogniser processing uses; never null (the built-in fallback described above).
SpeakerRecognition& speakerRecognition();
// Installs a recogniser for the rest of the run (nullptr restores the fallback).
void installSpeakerRecognition(std::shared_ptr<SpeakerRecognition> recognition);

}  // namespace processing
