#pragma once
// Tasks and appointments asked for from a passage of a summary, with their verified sources,
// and changes to the suggestions.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}
namespace llm {
class LlmService;
}

namespace llm {

struct SourceText {
    QString model;
    QString text;
};
struct DocumentText {
    QUuid id;
    QString name;
    QString text;
};
// A task or appointment asked for from a summary passage, stored as a suggestion.
QCoro::Task<platform::Expected<records::ActionItemPayload>> createSummaryAction(store::LibraryStore& store, LlmService& service, QUuid recordingID,
                                                                       QString itemType, QString selectedText,
                                                                       std::optional<QUuid> versionID,
                                                                       QList<records::SummarySourceReference> sources);
// The transcript texts of a version's snapshot: model and plain text per entry.
QList<SourceText> versionTranscriptTexts(const QMap<QString, records::VersionTranscriptPayload>& transcripts);
std::optional<records::SummarySourceReference> verifiedSourceReference(const records::SummarySourceReference& reference, const QList<SourceText>& transcripts,
                                                              const QList<DocumentText>& documents);
// Applies a change to an action item in every track of the session that holds it. A key that is
// absent keeps the stored value; "startAt" or "endAt" set to JSON null removes that date. The
// changed item; nothing when no track holds it or it could not be stored.
std::optional<records::ActionItemPayload> saveSummarySuggestion(store::LibraryStore& store, const QUuid& recordingID, const QUuid& itemID,
                                                       const QJsonObject& changes);
// As saveSummarySuggestion, telling no such item (nothing) from a store that could not be read or
// refused the save (its error; nothing changed).
platform::Expected<std::optional<records::ActionItemPayload>> updateSummarySuggestion(store::LibraryStore& store, const QUuid& recordingID, const QUuid& itemID,
                                                                            const QJsonObject& changes);

}  // namespace llm
