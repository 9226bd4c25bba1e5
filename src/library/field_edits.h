#pragma once
// Single-field edits of a recording or of its whole session. Each checks before it writes and
// saves once.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

struct TranscriptionSettingsChange {
    std::optional<QString> recordingKind;
    std::optional<QString> audioLanguage;
    std::optional<QString> summaryLanguage;
    std::optional<QList<records::TranscriptionModelSelectionPayload>> transcriptionModels;
    std::optional<QString> primaryTranscriptionModel;
    std::optional<QString> summaryModelOverride;
    bool useGlobalSummaryModel = false;
    std::optional<QString> summaryReasoningEffortOverride;
    bool useGlobalSummaryReasoning = false;
};
// Each set* edit below that has a save* form gives true when it was stored, false for an unknown
// recording or a change that does not apply, and false too when the store could not be read or
// refused the save. The save* form tells those apart: false for an unknown recording or a change
// that does not apply, the store's error (a failed read, a refused save; nothing changed) else.
bool setTranscriptionSettings(store::LibraryStore& store, const QUuid& recordingID, const TranscriptionSettingsChange& change);
platform::Expected<bool> saveTranscriptionSettings(store::LibraryStore& store, const QUuid& recordingID, const TranscriptionSettingsChange& change);
bool setManualLists(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& listIDs);
platform::Expected<bool> saveManualLists(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& listIDs);
// Adds the manual lists to the memberships every track of the session already has.
bool addToManualLists(store::LibraryStore& store, const QUuid& recordingID, const QList<QUuid>& listIDs);
bool setTags(store::LibraryStore& store, const QUuid& recordingID, const QStringList& tags);
platform::Expected<bool> saveTags(store::LibraryStore& store, const QUuid& recordingID, const QStringList& tags);
bool setRecordingKind(store::LibraryStore& store, const QUuid& recordingID, const QString& kindID);
platform::Expected<bool> saveRecordingKind(store::LibraryStore& store, const QUuid& recordingID, const QString& kindID);
bool setTitle(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& title);
platform::Expected<bool> saveTitle(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& title);
platform::Expected<bool> saveNotes(store::LibraryStore& store, const QUuid& recordingID, const QString& notes);
bool setDates(store::LibraryStore& store, const QUuid& recordingID, const QDateTime& startedAt, const std::optional<QDateTime>& endedAt);
platform::Expected<bool> saveDates(store::LibraryStore& store, const QUuid& recordingID, const QDateTime& startedAt,
                                   const std::optional<QDateTime>& endedAt);
bool setNotes(store::LibraryStore& store, const QUuid& recordingID, const QString& notes);
bool setSummaryInstructions(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& instructions);
bool setSummaryModelOverride(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& model,
                             const std::optional<QString>& reasoningEffort, bool useGlobal);
platform::Expected<bool> saveSummaryModelOverride(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& model,
                                                  const std::optional<QString>& reasoningEffort, bool useGlobal);
bool setChatModel(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& model,
                  const std::optional<QString>& reasoningEffort);
platform::Expected<bool> saveChatModel(store::LibraryStore& store, const QUuid& recordingID, const std::optional<QString>& model,
                                       const std::optional<QString>& reasoningEffort);
bool clearChatModel(store::LibraryStore& store, const QUuid& recordingID);
platform::Expected<bool> saveChatModelCleared(store::LibraryStore& store, const QUuid& recordingID);

}  // namespace library
