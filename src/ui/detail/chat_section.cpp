/*
 * Shows the chat held by DetailState and SectionActions, and passes typing, searching and sending
 * back to them. The constructor builds the fixed widgets once; refresh() then brings them in line
 * with the state and rebuilds the message rows only when messages, search or waiting state differ
 * from what is shown. The m_shown members are copies kept for that comparison. Scrolling is shared
 * between refresh(), which turns following on, the scroll bar's range changes, which act on it,
 * and the person's scrolling, which turns it off.
 */
#include "ui/detail/chat_section.h"

#include "ui/detail/section_rules.h"
#include "ui/kit/search_field.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using records::ChatMessagePayload;

namespace ui::detail {

ChatSection::ChatSection(DetailState& state, SectionActions& actions, QWidget* parent)
    : QWidget(parent), m_state(state), m_actions(actions) {
    setAccessibleName(QStringLiteral("Chat"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* searchRow = new QWidget(this);
    auto* sv = new QVBoxLayout(searchRow);
    sv->setContentsMargins(16, 16, 16, 0);
    m_search = new kit::SearchField(QStringLiteral("Chat durchsuchen"), searchRow);
    connect(m_search, &kit::SearchField::textChanged, this, [this](const QString& t) { m_state.setChatSearch(t); });
    sv->addWidget(m_search);
    v->addWidget(searchRow);

    m_stack = new QStackedWidget(this);
    auto* emptyPage = new QWidget(m_stack);
    auto* ev = new QVBoxLayout(emptyPage);
    auto* empty = new kit::EmptyStateView(QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("Noch keine Chatnachrichten"),
                                          QStringLiteral("Stelle unten eine Frage zu dieser Aufnahme."), emptyPage);
    empty->setAccessibleName(QStringLiteral("Noch keine Chatnachrichten"));
    ev->addStretch(1);
    ev->addWidget(empty);
    ev->addStretch(1);
    m_scroll = new QScrollArea(m_stack);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent, as setWidget below makes the scroll area its owner.
    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(18, 18, 18, 18);
    // The rows have a layout of their own, so refresh() can empty it without touching the stretch
    // after it, which keeps a short conversation at the top.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(14);
    lv->addLayout(m_rows);
    lv->addStretch(1);
    m_scroll->setWidget(list);
    // The newest message stays in view: the end is kept in view as the rows are laid out, however
    // many steps that takes, until the person scrolls away themselves.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_followsEnd) m_scroll->verticalScrollBar()->setValue(maximum);
    });
    // Qt emits actionTriggered for actions on the slider and not for setValue, so the section's
    // own jumps to the end do not switch the following off.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_followsEnd = false; });
    // The order counts: refresh() picks the page by number, 0 for the empty state and 1 for the
    // messages.
    m_stack->addWidget(emptyPage);
    m_stack->addWidget(m_scroll);
    v->addWidget(m_stack, 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);
    m_failure = new QLabel(this);
    m_failure->setWordWrap(true);
    m_failure->setAccessibleName(QStringLiteral("Chatfehler"));
    {
        QPalette p = m_failure->palette();
        p.setColor(QPalette::WindowText, QColor(215, 0, 21));
        m_failure->setPalette(p);
    }
    m_failure->setContentsMargins(14, 8, 14, 0);
    v->addWidget(m_failure);
    auto* composer = new QWidget(this);
    auto* ch = new QHBoxLayout(composer);
    ch->setContentsMargins(14, 14, 14, 14);
    ch->setSpacing(10);
    m_question = new QPlainTextEdit(composer);
    m_question->setPlaceholderText(QStringLiteral("Frage zu dieser Aufnahme …"));
    m_question->setAccessibleName(QStringLiteral("Frage zu dieser Aufnahme …"));
    // The field is held between one and five lines of text plus 20 pixels: with a line spacing of
    // 16 that is 36 to 100 pixels.
    const int lineHeight = m_question->fontMetrics().lineSpacing();
    m_question->setMinimumHeight(lineHeight + 20);
    m_question->setMaximumHeight(lineHeight * 5 + 20);
    // Lets eventFilter see key presses before the field turns them into text.
    m_question->installEventFilter(this);
    connect(m_question, &QPlainTextEdit::textChanged, this, [this] { m_state.setQuestion(m_question->toPlainText()); });
    m_send = new QToolButton(composer);
    m_send->setAutoRaise(true);
    m_send->setIcon(kit::symbolIcon(QStringLiteral("arrow.up.circle.fill")));
    m_send->setIconSize(QSize(26, 26));
    m_send->setAccessibleName(QStringLiteral("Frage senden"));
    m_send->setToolTip(QStringLiteral("Frage senden"));
    connect(m_send, &QToolButton::clicked, this, [this] { m_actions.sendChatQuestion(); });
    ch->addWidget(m_question, 1);
    ch->addWidget(m_send, 0, Qt::AlignBottom);
    v->addWidget(composer);
    // Fills the widgets from the state. As m_built is still false, this call goes through to the
    // row building even when there are no messages.
    refresh();
}

// Return and Enter send the question, and returning true keeps the key from also breaking the
// line. With Shift held the key goes on to the field, which inserts the line break.
bool ChatSection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_question && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            m_actions.sendChatQuestion();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatSection::refresh() {
    const auto& s = m_state.state();
    // Written only when different, and with signals blocked, so that the text set here does not
    // come back as a search typed by the person.
    if (m_search->text() != s.chatSearch) {
        const QSignalBlocker block(m_search);
        m_search->setText(s.chatSearch);
    }
    // setPlainText puts the cursor back to the start, so writing an equal text on a refresh would
    // disturb the person typing. The blocker keeps textChanged from calling setQuestion in turn.
    if (m_question->toPlainText() != s.question) {
        const QSignalBlocker block(m_question);
        m_question->setPlainText(s.question);
    }
    // A question of nothing but spaces or line breaks leaves the button off.
    m_send->setEnabled(!s.question.trimmed().isEmpty());
    const auto& failure = m_actions.state().chatFailure;
    m_failure->setText(failure.value_or(QString()));
    m_failure->setVisible(failure.has_value());

    // The stored conversation, then the questions still waiting for their answer.
    QList<ChatMessagePayload> messages =
        s.loadedDetail && s.loadedDetail->chatMessages ? *s.loadedDetail->chatMessages : QList<ChatMessagePayload>();
    messages += m_actions.state().askedQuestions;
    const bool waiting = m_actions.state().pendingQuestions > 0;
    // Decided before the search is applied: a search without a match shows an empty message page,
    // not the text that there are no messages yet.
    m_stack->setCurrentIndex(messages.isEmpty() ? 0 : 1);
    // Returning here keeps the existing rows, and with them a text selection and the scroll
    // position, when the refresh was caused by something else.
    if (m_built && messages == m_shownMessages && s.chatSearch == m_shownSearch && waiting == m_shownWaiting) return;
    // Both marks compare with the previous showing, so they must be read before the members below
    // are overwritten.
    const bool first = !m_built;
    const bool answerAwaited = waiting && !m_shownWaiting;
    m_built = true;
    m_shownMessages = messages;
    m_shownSearch = s.chatSearch;
    m_shownWaiting = waiting;
    // The old line is among the rows deleted next; waitingRow() must not hand it out any longer.
    m_waitingRow = nullptr;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // Out of sight at once: the rows go with the next turn of the event loop.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt leaves the layout item to the caller. Deleting it does not delete the widget it
        // held, which is why that is scheduled separately.
        delete item;
    }
    auto* list = m_rows->parentWidget();
    for (const ChatMessagePayload& message : messages) {
        if (!chatMessageMatches(message, s.chatSearch)) continue;
        const bool own = isOwnChatMessage(message);
        auto* row = new QWidget(list);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // The 60 pixels stand before the person's own bubble and after one of the assistant's,
        // which moves each towards its side.
        if (own) h->addSpacing(60);
        auto* bubble = new QFrame(row);
        bubble->setObjectName(QStringLiteral("bubble"));
        bubble->setAccessibleName(chatRoleLabel(message) + QStringLiteral(": ") + message.content);
        QColor fill = own ? palette().color(QPalette::Highlight) : palette().color(QPalette::Base);
        if (own) fill.setAlphaF(0.16);
        // QLabel is a QFrame too, so the selector carries the object name; without it the
        // background and the round corners would also apply to the labels inside the bubble.
        bubble->setStyleSheet(QStringLiteral("QFrame#bubble { background: rgba(%1,%2,%3,%4); border-radius: 16px; }")
                                  .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(fill.alphaF()));
        auto* bv = new QVBoxLayout(bubble);
        bv->setContentsMargins(14, 14, 14, 14);
        bv->setSpacing(6);
        auto* role = new QLabel(chatRoleLabel(message), bubble);
        QFont rf = role->font();
        rf.setWeight(QFont::DemiBold);
        rf.setPointSizeF(rf.pointSizeF() * 0.85);
        role->setFont(rf);
        auto* text = new QLabel(message.content, bubble);
        // Shows the content literally. With QLabel's automatic detection, a message that looks
        // like HTML would be rendered as markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bv->addWidget(role);
        bv->addWidget(text);
        h->addWidget(bubble, 1);
        if (!own) h->addSpacing(60);
        row->setProperty("leading", !own);
        m_rows->addWidget(row);
    }
    if (waiting) {
        // An answer on its way: a line on the assistant's side until it comes (or its failure).
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("chatWaiting"));
        row->setAccessibleName(QString::fromUtf8(kChatWaitingText));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(14, 4, 14, 4);
        h->setSpacing(10);
        auto* busy = new QProgressBar(row);
        // A range from 0 to 0 makes the bar a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(56, 8);
        busy->setAccessibleName(QString::fromUtf8(kChatWaitingText));
        auto* text = new QLabel(QString::fromUtf8(kChatWaitingText), row);
        kit::setTextColour(text, kit::secondaryTextColour(text->palette()));
        h->addWidget(busy, 0, Qt::AlignVCenter);
        h->addWidget(text, 1);
        m_rows->addWidget(row);
        m_waitingRow = row;
    }
    // A new message, or an answer now awaited, brings the end into view; so does the first
    // showing. The newest row is then wholly in view once the rows are laid out.
    const std::optional<QUuid> last = messages.isEmpty() ? std::nullopt : std::optional<QUuid>(messages.last().id);
    // The newest message is recognised by its ID. A rebuild for a changed search alone meets none
    // of the three conditions, so m_followsEnd stays as it was.
    if (first || answerAwaited || (last && last != m_lastID)) {
        m_followsEnd = true;
        // Laying out now gives the scroll bar a maximum that already counts the new rows; growth
        // in later layout steps is caught by the rangeChanged handler.
        list->layout()->activate();
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    }
    m_lastID = last;
}

}  // namespace ui::detail
