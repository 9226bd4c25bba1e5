#pragma once
// The actions of the detail view's sections that reach past the store into the language model,
// apart from any widget: the sources of a summary passage and following one of them, the task or
// appointment asked for from a passage and the save of an edited one, and the chat's questions.
// It works on the view's DetailState (the loaded detail, the selected track, the revision) and
// says `changed` after every step; work that outlives it still ends in the store, but its result
// is dropped.

#include "records/action_items.h"
#include "records/summary_sources.h"
#include "ui/detail/detail_state.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

namespace llm {
class LlmService;
}

namespace ui::detail {

// The sources of one passage, as the sources sheet shows them.
struct SourcesRequest {
    QUuid id;
    QString text;
    QList<records::SummarySourceReference> sources;
    bool isInferred = false;
};

class SectionActions : public QObject {
    Q_OBJECT
public:
    // `service` may be null: the program's shared service is taken then.
    SectionActions(DetailState& detail, llm::LlmService* service = nullptr, QObject* parent = nullptr);

    struct State {
        std::optional<SourcesRequest> sourcesRequest;
        bool isGeneratingSummaryAction = false;
        std::optional<records::ActionItemPayload> summaryActionDraft;
        std::optional<QString> actionMessage;
        // The chat: questions on their way (shown after the stored messages until their answer is
        // stored) and the last failure, shown in the section.
        int pendingQuestions = 0;
        QList<records::ChatMessagePayload> askedQuestions;
        std::optional<QString> chatFailure;
    };
    const State& state() const { return m_state; }
    llm::LlmService& service() const;
    void setService(llm::LlmService* service) { m_service = service; }

    // ---- Sources ----
    // Stored sources when there are any, else the inferred ones.
    void showSummaryContext(const QString& text, const QList<records::SummarySourceReference>& sources);
    void closeSources();
    // A transcript source with a start goes to the transcript and says where
    // (transcriptSourceOpened); a document source opens the session's document; anything else
    // does nothing. Closes the sheet.
    void openSourceReference(const records::SummarySourceReference& reference);
    // Opens files and links; tests put their own in place of the desktop's.
    std::function<bool(const QUrl&)> openUrl;

    // ---- Tasks and appointments ----
    void generateSummaryAction(const QString& text, const QString& itemType, const std::optional<QUuid>& versionID,
                               const QList<records::SummarySourceReference>& sources);
    void editActionItem(const records::ActionItemPayload& item);
    void closeActionEditor();
    // Stores the edited item (an absent date is removed); says so when the store refuses.
    bool saveActionItem(const records::ActionItemPayload& item);
    void clearActionMessage();

    // ---- Chat ----
    // Sends the trimmed question to the shown track's chat; the question shows at once, the stored
    // exchange when the answer has come.
    void sendChatQuestion();

Q_SIGNALS:
    void changed();
    // A transcript source was followed: the view's player goes to its start, and the transcript
    // shows the segment there (its section is the selected one by now).
    void transcriptSourceOpened(double startSeconds);

private:
    DetailState& m_detail;
    llm::LlmService* m_service;
    State m_state;
};

}  // namespace ui::detail
