/*
 * Every action here that does something changes m_state and then emits changed, so a view draws
 * itself from state(). The two requests to the language model, generateSummaryAction and
 * sendChatQuestion, mark themselves as running, emit, and finish in a kit::whenDone callback that
 * takes the mark back before it records a draft or an error text. What was written to the store
 * reaches the view through raiseDetailRevision on the shared DetailState. Store, recording and
 * selected track are read from that DetailState at the time of the call.
 */
#include "ui/detail/section_actions.h"

#include "library/context_documents.h"
#include "llm/llm_service.h"
#include "llm/store_chat.h"
#include "llm/store_summary_actions.h"
#include "llm/summary_sources.h"
#include "platform/logging.h"
#include "ui/kit/guard.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QJsonValue>

using llm::LlmService;

using records::ActionItemPayload;
using records::ChatMessagePayload;
using records::SummarySourceReference;

namespace ui::detail {

namespace {

// An absent date becomes an explicit JSON null, so its key stays among the changes and the stored
// date can be removed. A present one is written in UTC to the second: 10:00 at UTC+2 gives a text
// ending in T08:00:00Z.
QJsonValue isoDate(const std::optional<QDateTime>& date) {
    if (!date) return QJsonValue(QJsonValue::Null);
    return date->toUTC().toString(Qt::ISODate);
}

}  // namespace

SectionActions::SectionActions(DetailState& detail, LlmService* service, QObject* parent)
    : QObject(parent), m_detail(detail), m_service(service) {
    // openSourceReference calls this without testing it, so a replacement has to be a callable
    // function: an empty std::function throws when called.
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

// Looked up on each call, so setService takes effect from the next request on. The pointer is not
// owned and is never deleted here.
LlmService& SectionActions::service() const { return m_service ? *m_service : LlmService::shared(); }

void SectionActions::showSummaryContext(const QString& text, const QList<SummarySourceReference>& sources) {
    SourcesRequest request{QUuid::createUuid(), text, sources, false};
    // Only an empty list leads to inference. isInferred is then true even if the resolver finds
    // nothing.
    if (sources.isEmpty()) {
        request.sources = ::resolveSummarySources(text, m_detail.state().loadedDetail);
        request.isInferred = true;
    }
    m_state.sourcesRequest = request;
    Q_EMIT changed();
}

void SectionActions::closeSources() {
    // Without an open request nothing changes, so no signal goes out.
    if (!m_state.sourcesRequest) return;
    m_state.sourcesRequest.reset();
    Q_EMIT changed();
}

void SectionActions::openSourceReference(const SummarySourceReference& reference) {
    if (reference.kind == QStringLiteral("transcript") && reference.startSeconds) {
        // The section is switched before the signal because directly connected slots run inside
        // the emit and expect the transcript to be selected.
        m_detail.selectSection(section::transcript);
        Q_EMIT transcriptSourceOpened(*reference.startSeconds);
    } else if (reference.kind == QStringLiteral("document") && reference.documentID) {
        // Without a file for the document nothing is opened, yet the sheet still closes below.
        if (const auto path = library::contextDocumentFile(m_detail.store(), m_detail.recording().id, *reference.documentID))
            openUrl(QUrl::fromLocalFile(*path));
    }
    // The reference passed in may be an element of this very request, so the request is dropped
    // only after its last use.
    m_state.sourcesRequest.reset();
    Q_EMIT changed();
}

void SectionActions::generateSummaryAction(const QString& text, const QString& itemType, const std::optional<QUuid>& versionID,
                                           const QList<SummarySourceReference>& sources) {
    if (m_state.isGeneratingSummaryAction) return;  // one suggestion at a time
    // Set before the signal and the call, so a slot that asks again from within changed is turned
    // away by the check above.
    m_state.isGeneratingSummaryAction = true;
    m_state.actionMessage.reset();
    const QList<SummarySourceReference> used = sources.isEmpty() ? ::resolveSummarySources(text, m_detail.state().loadedDetail) : sources;
    Q_EMIT changed();
    kit::whenDone(this, llm::createSummaryAction(m_detail.store(), service(), m_detail.recording().id, itemType, text, versionID, used),
                  [this](platform::Expected<ActionItemPayload> result) {
                      // Cleared on success and failure alike; left set, it would block every later
                      // suggestion.
                      m_state.isGeneratingSummaryAction = false;
                      if (result.ok()) {
                          // This is the field editActionItem fills too, so a new suggestion and an
                          // existing item are edited the same way.
                          m_state.summaryActionDraft = *result;
                          m_detail.selectSection(section::versions);
                          m_detail.raiseDetailRevision();
                      } else {
                          m_state.actionMessage = result.errorMessage();
                      }
                      Q_EMIT changed();
                  });
}

void SectionActions::editActionItem(const ActionItemPayload& item) {
    m_state.summaryActionDraft = item;
    Q_EMIT changed();
}

void SectionActions::closeActionEditor() {
    if (!m_state.summaryActionDraft) return;
    m_state.summaryActionDraft.reset();
    Q_EMIT changed();
}

bool SectionActions::saveActionItem(const ActionItemPayload& item) {
    // Confirmed without a change: nothing to write (and nothing the phone changed meanwhile is
    // overwritten with the copy the editor was opened with).
    if (m_state.summaryActionDraft && *m_state.summaryActionDraft == item) {
        m_state.summaryActionDraft.reset();
        Q_EMIT changed();
        // Counts as saved, but the revision stays as it is because the store was not touched.
        return true;
    }
    // All the editable fields are sent, not just the altered ones.
    QJsonObject changes;
    changes.insert(QStringLiteral("itemType"), item.itemType);
    changes.insert(QStringLiteral("title"), item.title);
    changes.insert(QStringLiteral("notes"), item.notes);
    changes.insert(QStringLiteral("startAt"), isoDate(item.startAt));
    changes.insert(QStringLiteral("endAt"), isoDate(item.endAt));
    changes.insert(QStringLiteral("allDay"), item.allDay);
    changes.insert(QStringLiteral("priority"), qint64(item.priority));
    changes.insert(QStringLiteral("needsReview"), item.needsReview);
    changes.insert(QStringLiteral("status"), item.status);
    const auto saved = llm::saveSummarySuggestion(m_detail.store(), m_detail.recording().id, item.id, changes);
    // The draft goes whether or not the store accepted the changes; a refusal shows in
    // actionMessage and in the returned false.
    m_state.summaryActionDraft.reset();
    if (!saved) m_state.actionMessage = QStringLiteral("Die Aufgabe konnte nicht gespeichert werden.");
    m_detail.raiseDetailRevision();
    Q_EMIT changed();
    return saved.has_value();
}

void SectionActions::clearActionMessage() {
    if (!m_state.actionMessage) return;
    m_state.actionMessage.reset();
    Q_EMIT changed();
}

void SectionActions::sendChatQuestion() {
    const QString question = m_detail.state().question.trimmed();
    if (question.isEmpty()) return;
    if (!m_detail.store().recording(m_detail.recording().id)) return;  // the field keeps its text
    // The question was copied above, so clearing the field does not lose it.
    m_detail.setQuestion(QString());
    const QUuid target = m_detail.state().selectedTrackID.value_or(m_detail.recording().id);
    const auto& s = m_detail.state();
    // For both model and effort, nullopt stands for the global default; the drafts are passed on
    // only when the chat has its own settings.
    const std::optional<QString> model = s.chatUsesGlobalDefault ? std::nullopt : std::optional<QString>(s.chatModelDraft);
    const std::optional<QString> effort = s.chatUsesGlobalDefault ? std::nullopt : std::optional<QString>(s.chatReasoningDraft);
    // A counter rather than a flag, since questions may overlap: two sent make 2, and the first
    // answer leaves 1.
    ++m_state.pendingQuestions;
    m_state.chatFailure.reset();
    ChatMessagePayload asked;
    // This id finds the shown question again when its answer arrives, so two questions with the
    // same text stay apart.
    asked.id = QUuid::createUuid();
    asked.recordingID = target;
    asked.role = ChatMessagePayload::userRole;
    asked.content = question;
    m_state.askedQuestions.append(asked);
    Q_EMIT changed();
    kit::whenDone(this, llm::askChat(m_detail.store(), service(), target, question, model, effort),
                  [this, question, askedID = asked.id](platform::Expected<QList<ChatMessagePayload>> result) {
                      --m_state.pendingQuestions;
                      m_state.askedQuestions.removeIf([&](const ChatMessagePayload& m) { return m.id == askedID; });
                      if (!result.ok()) {
                          // A failed question is not dropped without a word.
                          qCWarning(lcApp) << "chat question failed:" << result.errorMessage();
                          // The two-argument arg fills both places in one pass, so a "%2" typed in
                          // the question is not replaced by the error text.
                          m_state.chatFailure = QStringLiteral("Die Frage „%1“ konnte nicht beantwortet werden: %2").arg(question, result.errorMessage());
                      } else {
                          // The stored question and answer come with the detail's load, queued
                          // before anything is drawn again.
                          m_detail.raiseDetailRevision();
                      }
                      Q_EMIT changed();
                  });
}

}  // namespace ui::detail
