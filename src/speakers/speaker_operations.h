#pragma once
// Speakers across the whole library: the totals per person, renaming and deleting a person in
// every recording, resetting every assignment, enrolling a confirmed segment, and analysing
// chosen recordings or all of them again. Outcomes are counts and a refused flag. Main thread.

#include "platform/async.h"
#include "records/requests.h"
#include "records/versions.h"
#include "speakers/reconciliation.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}

namespace speakers {

// Starts the background analysis of one recording (the program's scheduler, which keeps its
// own conditions and task table).
using AnalysisScheduler = std::function<void(store::LibraryStore& store, const QUuid& recordingID)>;

struct SpeakerOperationOutcome {
    qint64 count = 0;
    bool refused = false;
    // The storage error when the final save failed (then refused is set too).
    std::optional<QString> saveError;
};

// A copy of the version whose snapshot no longer carries the person (manual speakers and
// speaker names of that name key, and the segments' label when it is that unnamed label).
records::VersionPayload versionWithoutSpeaker(records::VersionPayload version, const QString& nameKey);

// Per person (by name key) over completed recordings outside the trash, sorted by name.
QList<records::SpeakerDirectoryPayload> speakerTotals(store::LibraryStore& store);
// The recordings whose names or manual speakers changed; 0 for a blank name. `saveError` holds
// the storage error when the save failed (count 0 then).
SpeakerOperationOutcome renameSpeaker(store::LibraryStore& store, const QString& oldName, const QString& newName);
// Removes the person's names and manual assignments everywhere; a label nobody has named
// ("Speaker 2", listed under the label itself) is taken off the segments that carry it. The count
// is that of the recordings changed. Refused while processing is pending or when the save fails.
SpeakerOperationOutcome deleteSpeaker(store::LibraryStore& store, const QString& name);
SpeakerOperationOutcome resetAllSpeakerAssignments(store::LibraryStore& store);
// Schedules the analysis of up to 50 of the recordings that have named speech; their number.
qint64 enrollSpeakerRecordings(store::LibraryStore& store, const QList<QUuid>& recordingIDs, const AnalysisScheduler& schedule);

struct ClientSegment {
    QString model;
    double start = 0;
    std::optional<double> end;
    QString text;
    std::optional<QString> speaker;
};
// True when the one stored segment that matches was enrolled for the person.
QCoro::Task<bool> enrollConfirmedSpeakerSample(store::LibraryStore& store, QUuid recordingID, ClientSegment segment, QString name,
                                               VoiceEmbedder embed = {});
// With profiling on: resets the profiles first when asked (on the profile service; the analyses
// are scheduled once the reset is done, so none of them starts from the old profiles), then
// schedules every completed recording that keeps its audio. The store must outlive the task.
QCoro::Task<void> startSpeakerProfileTask(store::LibraryStore& store, bool rebuildProfiles, AnalysisScheduler schedule);

}  // namespace speakers
