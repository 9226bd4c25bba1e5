#pragma once
// The section "Chat": the search "Chat durchsuchen", the session's messages as bubbles ("Du" on
// the trailing side, "Assistent" on the leading side) or "Noch keine Chatnachrichten", and the
// question field with its send button. A question leaves the field as it is sent and shows at once;
// the stored question and answer replace it when the answer has come, and until then a line with a
// busy indicator says that the answer is on its way; a question that fails says so above the
// field. The newest message is kept wholly in view as messages come, until the person scrolls
// away.

#include "ui/detail/section_actions.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ui::kit {
class SearchField;
}

namespace ui::detail {

// The line under the newest question while its answer is on its way.
inline constexpr const char* kChatWaitingText = "Antwort wird erstellt …";

class ChatSection : public QWidget {
    Q_OBJECT
public:
    ChatSection(DetailState& state, SectionActions& actions, QWidget* parent = nullptr);
    void refresh();
    QPlainTextEdit* questionField() const { return m_question; }
    QToolButton* sendButton() const { return m_send; }
    QScrollArea* messageArea() const { return m_scroll; }
    // The line of an answer on its way, while it shows.
    QWidget* waitingRow() const { return m_waitingRow; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DetailState& m_state;
    SectionActions& m_actions;
    kit::SearchField* m_search = nullptr;
    QStackedWidget* m_stack = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_failure = nullptr;
    QPlainTextEdit* m_question = nullptr;
    QToolButton* m_send = nullptr;
    QList<records::ChatMessagePayload> m_shownMessages;
    QString m_shownSearch;
    std::optional<QUuid> m_lastID;
    bool m_built = false;
    bool m_shownWaiting = false;
    bool m_followsEnd = false;
    QWidget* m_waitingRow = nullptr;
};

}  // namespace ui::detail
