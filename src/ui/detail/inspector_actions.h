#pragma once
// The actions of the inspector's cards beside the summary, apart from any widget: the recording's
// manual lists, its context documents (added off the main thread after a size check, opened,
// deleted), the summaries chosen as context, making the summary anew (never twice at once) and the
// Markdown export of the summary or of the note (a pending note save is written first). It works
// on the view's DetailState and says `changed` after every step.

#include "records/lists.h"
#include "records/summary_context.h"
#include "ui/detail/detail_state.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>

namespace llm {
class LlmService;
}

namespace ui::detail {

// A context document is refused above this size before any of it is read.
inline constexpr qint64 kContextDocumentLimit = 26'214'400;  // 25 MiB

QString contextDocumentStatusLabel(const QString& status);
// The lists a recording can be put in by hand: manual, unprotected ones, in the store's order.
QList<records::RecordingListPayload> manualListsOffered(const QList<records::RecordingListPayload>& lists);
// The membership after a toggle: appended at the end, or every occurrence removed.
QList<QUuid> toggledMembership(QList<QUuid> current, const QUuid& listID, bool adding);

class InspectorActions : public QObject {
    Q_OBJECT
public:
    InspectorActions(DetailState& detail, llm::LlmService* service = nullptr, QObject* parent = nullptr);
    void setService(llm::LlmService* service) { m_service = service; }

    struct State {
        std::optional<QString> summaryMessage, exportMessage;
        bool isRegenerating = false;
        std::optional<QString> contextDocumentMessage;
        bool isAddingDocument = false;
        std::optional<QString> listMessage;
    };
    const State& state() const { return m_state; }

    // ---- Lists ----
    QList<records::RecordingListPayload> offeredLists() const;
    bool hasSmartLists() const;
    bool isMember(const QUuid& listID) const;
    // Sets the recording's manual lists to exactly the new membership.
    void toggleListMembership(const QUuid& listID, bool adding);

    // ---- Context documents ----
    void addContextDocument(const QString& path);
    void openContextDocument(const records::ContextDocumentPayload& document);
    // The document's file, when it is there.
    std::optional<QString> contextDocumentPath(const records::ContextDocumentPayload& document) const;
    void deleteContextDocument(const records::ContextDocumentPayload& document);
    QList<records::ContextDocumentPayload> filteredDocuments() const;
    void clearContextDocumentMessage();
    std::function<bool(const QUrl&)> openUrl;

    // ---- Summaries as context ----
    // For the selected track, else the recording.
    QUuid contextTarget() const;
    QList<records::SummaryContextReferenceSnapshot> contextSnapshots() const;

    // ---- Summary ----
    void regenerateSummary();
    // The summary or the note as a Markdown file in the export folder.
    void exportMarkdown(bool notes);

Q_SIGNALS:
    void changed();

private:
    llm::LlmService& service() const;
    DetailState& m_detail;
    llm::LlmService* m_service;
    State m_state;
};

}  // namespace ui::detail
