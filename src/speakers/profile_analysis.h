#pragma once
// The background analysis of one recording's speakers against the voice profiles: a matching run
// whose recognised names go into the recording's speaker names where it still has none.

#include "platform/async.h"
#include "speakers/reconciliation.h"

#include <QUuid>

namespace store {
class LibraryStore;
}

namespace speakers {

class ProfileTasks;

// Starts the analysis and returns at once. Nothing happens while the program quits, while one
// runs for this recording, or when the recording is gone, has (or will have) no audio, or no
// segments. A failure is kept as the model's last analysis message.
// `embed` replaces the shared runtime's vectors (tests).
void scheduleSpeakerProfileAnalysis(store::LibraryStore& store, const QUuid& recordingID, ProfileTasks& tasks, VoiceEmbedder embed = {});

}  // namespace speakers
