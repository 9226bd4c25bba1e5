#pragma once
// Names the user gives to speakers: the map from diarized label to person of a recording, the
// manual speaker of one transcript segment, and the transcription settings written to a whole
// session before it is transcribed again. Each edit ends with a save and reports only whether it
// was stored. After a speaker edit the voices may be matched against the voice profiles, so that
// speakers still without a name get one; the matching itself belongs to the speaker profiles.
//
// Main thread, like the store.

#include "platform/result.h"
#include "records/transcription_models.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}

namespace processing {

// Stores the map on the recording; unless its audio is to be or has been deleted, the names join
// the known people; with automatic speaker naming on, the matching is asked for. False when the
// recording does not exist or the save fails.
bool updateSpeakerNames(store::LibraryStore& store, const QUuid& recordingID, const QMap<QString, QString>& names);
// As updateSpeakerNames, telling an unknown recording (false) from a store that could not be read
// or refused the save (its error; nothing changed).
platform::Expected<bool> saveSpeakerNames(store::LibraryStore& store, const QUuid& recordingID, const QMap<QString, QString>& names);

// Sets the manual speaker of the one segment that has this model, start and end (within a
// millisecond; a missing end matches only a missing end), text and label; a name of blanks only
// clears it. Then asks for the matching, whatever the setting. False unless exactly one segment
// matched and the change was saved.
bool updateSpeakerSegment(store::LibraryStore& store, const QUuid& recordingID, const QString& model, double start,
                          const std::optional<double>& end, const QString& text, const std::optional<QString>& speaker,
                          const std::optional<QString>& manualSpeakerName);
// As updateSpeakerSegment, telling no such segment (false) from a store that could not be read or
// refused the save (its error; nothing changed).
platform::Expected<bool> saveSpeakerSegment(store::LibraryStore& store, const QUuid& recordingID, const QString& model, double start,
                                            const std::optional<double>& end, const QString& text, const std::optional<QString>& speaker,
                                            const std::optional<QString>& manualSpeakerName);

// Writes the given values to every recording of the session: the speaker names, the model
// selection and, when not empty, the primary model; absent values leave their field alone. False
// when the recording does not exist or the save fails.
bool applyTranscriptionSettings(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QMap<QString, QString>>& speakerNames,
                                const std::optional<QList<records::TranscriptionModelSelectionPayload>>& models,
                                const std::optional<QString>& primaryModel);

// Who matches a recording's voices against the voice profiles when an edit asks for it. Until
// the speaker profiles install one, nothing is matched.
using SpeakerProfileAnalysisScheduler = std::function<void(store::LibraryStore& store, const QUuid& recordingID)>;
void setSpeakerProfileAnalysisScheduler(SpeakerProfileAnalysisScheduler scheduler);
// Asks the installed scheduler for the matching of the recording; returns at once.
void scheduleSpeakerProfileAnalysis(store::LibraryStore& store, const QUuid& recordingID);

}  // namespace processing
