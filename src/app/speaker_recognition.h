#pragma once
// The speaker recognition processing uses: diarization of a recording's audio into its segments
// and the background matching against the voice profiles, installed at start-up.

namespace speakers {
class ProfileTasks;
}

namespace app {

// Installs the recogniser of processing and the scheduler of the speaker edits; both schedule
// analyses into `tasks`, which must outlive every later call.
void installSpeakerRecognition(speakers::ProfileTasks& tasks);

}  // namespace app
