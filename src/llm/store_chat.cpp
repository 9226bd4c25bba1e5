// The chat of a recording: the session's messages, asking with everything known about the
// session, storing the exchange on the asked recording, and the search over all chats.

#include "llm/store_chat.h"

#include "llm/llm_service.h"
#include "llm/store_summary_inputs.h"
#include "platform/dates.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/library_store.h"

#include <QSet>
#include <algorithm>

using store::LibraryStore;
using store::RecordingEntity;

using records::ChatMessagePayload;
using records::ChatSearchHit;

namespace {

struct ChatChoice {
    std::optional<QString> model;
    std::optional<QString> reasoningEffort;
};

// The model and reasoning effort of a chat answer: those asked for, else the recording's chat
// choice, else the selected default.
ChatChoice chatChoice(const RecordingEntity& recording, const std::optional<QString>& model,
                      const std::optional<QString>& reasoningEffort) {
    // The default effort is taken only together with a default model. After that, model and effort
    // are chosen separately: with a requested model and no requested effort, the effort still
    // comes from the recording, or else from the default.
    const std::optional<QString> defaultModel = llm::LlmService::selectedCodexModel();
    const std::optional<QString> defaultEffort = defaultModel ? llm::LlmService::selectedReasoningEffort() : std::nullopt;
    ChatChoice choice;
    choice.model = model ? model : (recording.chatCodexModel() ? recording.chatCodexModel() : defaultModel);
    choice.reasoningEffort =
        reasoningEffort ? reasoningEffort : (recording.chatCodexReasoningEffort() ? recording.chatCodexReasoningEffort() : defaultEffort);
    return choice;
}

}  // namespace

namespace llm {

// A missing recording, a recording without a chat and a chat that cannot be decoded all give an
// empty list, so callers cannot tell them apart.
QList<ChatMessagePayload> storedChatMessages(LibraryStore& store, const QUuid& recordingID) {
    const auto r = store.recording(recordingID);
    if (!r || !r->chatMessagesJSON()) return {};
    return LibraryStore::decodeChatMessagesJSON(*r->chatMessagesJSON()).value_or(QList<ChatMessagePayload>());
}

// Each track stores its own messages; the session's conversation exists only as this merge and is
// built anew on each call.
QList<ChatMessagePayload> chatMessages(LibraryStore& store, const QUuid& recordingID) {
    QList<QList<ChatMessagePayload>> perTrack;
    for (const auto& track : store.sessionRecordings(recordingID)) perTrack.append(storedChatMessages(store, track.id()));
    return records::mergeSessionChat(perTrack);
}

std::optional<QList<ChatMessagePayload>> appendChatExchange(LibraryStore& store, const QUuid& recordingID, const QString& question,
                                                            const QString& answer, const QList<records::ChatSourceReferencePayload>& sources,
                                                            const std::optional<QString>& model,
                                                            const std::optional<QString>& reasoningEffort) {
    auto r = store.recording(recordingID);
    if (!r) return std::nullopt;
    // Only the asked recording's own messages are extended and written back. Using the merged
    // session chat here would copy the messages of the other tracks onto this one.
    QList<ChatMessagePayload> chat = storedChatMessages(store, recordingID);
    const ChatChoice choice = chatChoice(*r, model, reasoningEffort);
    // Fills everything but the time, which differs between question and answer and is set below.
    // It captures by reference and is used only within this function.
    auto message = [&](const QString& role, const QString& content, const QList<records::ChatSourceReferencePayload>& cited) {
        ChatMessagePayload m;
        m.id = platform::uuid::make();
        m.sessionID = r->sessionKey();
        m.recordingID = r->id();
        m.role = role;
        m.content = content;
        m.status = ChatMessagePayload::completedStatus;
        m.model = choice.model;
        m.reasoningEffort = choice.reasoningEffort;
        m.sources = cited;
        return m;
    };
    // The conversation is ordered by these times, and they are stored in whole seconds: the
    // question is dated after every message the session has, and the answer a second after its
    // question, so that quick exchanges keep their order (at worst a few seconds ahead).
    QDateTime askedAt = QDateTime::fromSecsSinceEpoch(platform::dates::now().toSecsSinceEpoch(), Qt::UTC);
    // Looks at the whole session, not only this recording. With the clock at 10:00:00 and a last
    // message at 10:00:05, the question gets 10:00:06 and the answer 10:00:07. Messages without a
    // valid time are ignored.
    for (const ChatMessagePayload& m : chatMessages(store, recordingID))
        if (m.createdAt.isValid() && m.createdAt >= askedAt) askedAt = QDateTime::fromSecsSinceEpoch(m.createdAt.toSecsSinceEpoch() + 1, Qt::UTC);
    ChatMessagePayload asked = message(ChatMessagePayload::userRole, question, {});
    asked.createdAt = askedAt;
    ChatMessagePayload answered = message(ChatMessagePayload::assistantRole, answer, sources);
    answered.createdAt = askedAt.addSecs(1);
    chat.append(asked);
    chat.append(answered);
    // Nothing is saved when the column cannot be written; the caller gets no list in that case,
    // nor when the save itself fails.
    if (!LibraryStore::writeJSONColumn(*r, &RecordingEntity::setChatMessagesJSON, LibraryStore::encodeChatMessagesJSON(chat)))
        return std::nullopt;
    if (!store.save()) return std::nullopt;
    return chat;
}

// Collects the session's context, asks the service and stores question and answer together once
// the answer is there, so a failed request leaves the chat untouched. `store` and `service` are
// references and must outlive the coroutine; the other arguments are copies that survive its
// suspensions.
QCoro::Task<platform::Expected<QList<ChatMessagePayload>>> askChat(LibraryStore& store, LlmService& service, QUuid recordingID,
                                                                   QString question, std::optional<QString> model,
                                                                   std::optional<QString> reasoningEffort) {
    const auto asked = store.recording(recordingID);
    if (!asked) co_return platform::invalidUpload(QStringLiteral("Aufnahme nicht gefunden."));

    QList<RecordingEntity> session = store.sessionRecordings(recordingID);
    // Makes sure that at least the asked recording is used.
    if (session.isEmpty()) session.append(*asked);
    // Puts the transcripts in the order in which the tracks were started; tracks with the same
    // start keep the store's order.
    std::stable_sort(session.begin(), session.end(), [](const auto& a, const auto& b) { return a.startedAt() < b.startedAt(); });

    QStringList sections;
    QList<records::ActionItemPayload> actionItems;
    for (const auto& track : session) {
        // A track without text gets no section, but its action items are still collected below.
        const QString text = platform::text::trimmed(promptTranscriptText(track));
        if (!text.isEmpty()) sections.append(trackTranscriptSection(track, text));
        actionItems += LibraryStore::decodeActionItemsJSON(track.actionItemsJSON().value_or(QStringLiteral("[]")))
                           .value_or(QList<records::ActionItemPayload>());
    }
    // Without a usable section from any track, the asked recording's own transcript is passed on,
    // and an empty string if it has none.
    const QString transcript = sections.isEmpty() ? asked->transcript().value_or(QString()) : sections.join(QStringLiteral("\n\n"));
    // Title and summaries come from the asked recording alone, unlike transcript and action items,
    // which cover the session.
    const std::optional<QString> title = asked->title();
    const std::optional<QString> shortSummary = asked->summary();
    const std::optional<QString> detailedSummary = asked->detailedSummary();
    const QString instructions = summaryInstructions(store, session, true);
    // The coroutine may be suspended here, and the store can change in the meantime. The history
    // is therefore read afterwards.
    const QList<DocumentContext> documents = co_await documentContexts(store, recordingID);
    const QList<ChatMessagePayload> history = chatMessages(store, recordingID);
    // The recording may have changed while the documents were read: its choice is read now.
    const auto current = store.recording(recordingID);
    // If the recording is gone by now, the copy read at the start still supplies the choice.
    const ChatChoice choice = chatChoice(current ? *current : *asked, model, reasoningEffort);

    auto answer = co_await service.answerChat(question, title, transcript, shortSummary, detailedSummary, instructions, documents,
                                              actionItems, history, choice.model, choice.reasoningEffort);
    if (!answer) co_return answer.error();
    // The stored chat is read again inside this call, so messages added while the answer was
    // awaited are kept.
    auto stored = appendChatExchange(store, recordingID, question, answer->answer, answer->sources, model, reasoningEffort);
    // An exchange that could not be kept is reported, never passed off as an empty chat.
    if (!stored) {
        // A missing result does not say why, so a second lookup tells a recording deleted in the
        // meantime from a failed write.
        if (!store.recording(recordingID)) co_return platform::invalidUpload(QStringLiteral("Aufnahme nicht gefunden."));
        co_return platform::commandFailed(QStringLiteral("Die Chat-Antwort konnte nicht gespeichert werden."));
    }
    // These are the asked recording's messages, not the merged chat of the session.
    co_return *stored;
}

QList<ChatSearchHit> searchChats(LibraryStore& store, const QString& query) {
    // Needle and content are both lower-cased and brought to NFC, so an "ä" typed as one character
    // also finds one stored as "a" plus a combining mark.
    const QString needle = platform::text::nfc(platform::text::trimmed(query).toLower());
    // An empty needle is contained in every text and would return all messages.
    if (needle.isEmpty()) return {};
    QList<ChatSearchHit> hits;
    QSet<QUuid> reported;
    for (const auto& r : store.allRecordings()) {
        if (!r.chatMessagesJSON()) continue;
        const auto chat = LibraryStore::decodeChatMessagesJSON(*r.chatMessagesJSON());
        // A chat that cannot be decoded is skipped, and the search goes on with the others.
        if (!chat) continue;
        for (const auto& m : *chat) {
            // A message id found on several recordings gives one hit, credited to the first
            // recording that the store lists with it.
            if (reported.contains(m.id) || !platform::text::nfc(m.content.toLower()).contains(needle)) continue;
            reported.insert(m.id);
            ChatSearchHit hit;
            hit.messageID = m.id;
            hit.recordingID = r.id();
            hit.sessionID = m.sessionID;
            hit.role = m.role;
            hit.content = m.content;
            hit.createdAt = m.createdAt;
            const QString title = r.title().value_or(QString());
            // Only a missing title is replaced; one that is set but empty stays empty.
            hit.title = r.title() ? title : QStringLiteral("Aufnahme");
            hit.snippet = m.content;
            hits.append(hit);
        }
    }
    // Hits were collected recording by recording; sorting puts them into one conversation order
    // across all chats.
    std::stable_sort(hits.begin(), hits.end(), [](const ChatSearchHit& a, const ChatSearchHit& b) { return records::chatOrder(a, b); });
    return hits;
}

}  // namespace llm
