/*
 * Defines the two log categories that the header declares for speaker code.
 */
#include "speakers/speaker_logging.h"

Q_LOGGING_CATEGORY(lcSpeakerProfiles, "org.quillbergcast.app.SpeakerProfiles")
Q_LOGGING_CATEGORY(lcSpeakerDiarization, "org.quillbergcast.app.Diarization")
