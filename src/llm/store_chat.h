#pragma once
// The chat of a recording: the session's messages, asking with everything known about the
// session, storing the exchange on the asked recording, and the search over all chats.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QCoroTask>
#include <QList>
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

// The chats of all tracks of the recording's session, each message once, in time order.
QList<records::ChatMessagePayload> chatMessages(store::LibraryStore& store, const QUuid& recordingID);
// Answers a question with the session's transcripts, summaries, tasks, documents and chat,
// stores question and answer on the asked recording and gives its chat.
QCoro::Task<platform::Expected<QList<records::ChatMessagePayload>>> askChat(store::LibraryStore& store, LlmService& service, QUuid recordingID,
                                                                   QString question, std::optional<QString> model,
                                                                   std::optional<QString> reasoningEffort);
// Messages of every recording's chat that contain the query (case-insensitive).
QList<records::ChatSearchHit> searchChats(store::LibraryStore& store, const QString& query);
QList<records::ChatMessagePayload> storedChatMessages(store::LibraryStore& store, const QUuid& recordingID);
// Appends one question and its answer to the recording's own chat and saves; none when the
// recording is gone or the save failed.
std::optional<QList<records::ChatMessagePayload>> appendChatExchange(store::LibraryStore& store, const QUuid& recordingID, const QString& question,
                                                            const QString& answer, const QList<records::ChatSourceReferencePayload>& sources,
                                                            const std::optional<QString>& model,
                                                            const std::optional<QString>& reasoningEffort);

}  // namespace llm
