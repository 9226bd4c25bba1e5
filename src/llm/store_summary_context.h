#pragma once
// Earlier recordings chosen as context of a recording's summary: the candidates, the choice and
// the snapshots of what was chosen.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace llm {

records::SummaryContextCandidatesPayload summaryContextCandidates(store::LibraryStore& store, const QUuid& recordingID, const QString& query, qint64 offset,
                                                         qint64 limit);
QList<QUuid> selectedSummaryContextIDs(store::LibraryStore& store, const QUuid& recordingID);
// Stores the choice on every track of the session; false when refused or not saved.
bool setSummaryContextReferences(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& ids);
// The same with the store's reason: false for a choice refused as above, the error when the
// library could not be read or the choice not saved (nothing changed then).
platform::Expected<bool> saveSummaryContextReferences(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& ids);
QList<records::SummaryContextReferenceSnapshot> summaryContextSnapshots(store::LibraryStore& store, const QUuid& recordingID);
std::optional<records::SummaryContextCandidatePayload> summaryContextCandidate(const store::RecordingEntity& recording, const QSet<QUuid>& excluded,
                                                                      const QSet<QUuid>& selected, const QString& query);
std::optional<records::SummaryContextReferenceSnapshot> summaryContextSnapshot(store::LibraryStore& store, const QUuid& recordingID);

}  // namespace llm
