#pragma once
// The log categories of the speaker functions.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSpeakerProfiles)
Q_DECLARE_LOGGING_CATEGORY(lcSpeakerDiarization)
