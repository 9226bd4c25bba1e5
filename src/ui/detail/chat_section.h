#pragma once
// The section "Chat": the search "Chat durchsuchen", the session's messages as bubbles ("Du" on
// the trailing side, "Assistent" on the leading side) or "Noch keine Chatnachrichten", and the
// question field with its send button. A question leaves the field as it is sent and shows at once;
// the stored question and answer replace it when the answer has come; a question that fails says so
// above the field.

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

class ChatSection : public QWidget {
    Q_OBJECT
public:
    ChatSection(DetailState& state, SectionActions& actions, QWidget* parent = nullptr);
    void refresh();
    QPlainTextEdit* questionField() const { return m_question; }
    QToolButton* sendButton() const { return m_send; }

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
    QList<ChatMessagePayload> m_shownMessages;
    QString m_shownSearch;
    std::optional<QUuid> m_lastID;
    bool m_built = false;
};

}  // namespace ui::detail
