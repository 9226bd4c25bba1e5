/*
 * Shows the loaded recording's action items as rows below a search field. Typing goes one way,
 * into the detail state; the rows follow when refresh() reads that state again, and nothing here
 * connects refresh() to state changes. refresh() keeps the items and search text it last built
 * from, so a call with neither changed leaves the rows as they are. The rows themselves hold no
 * state: each edit button carries its own copy of the item.
 */
#include "ui/detail/tasks_section.h"

#include "ui/detail/section_rules.h"
#include "ui/kit/search_field.h"
#include "ui/kit/symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using records::ActionItemPayload;

namespace ui::detail {

namespace {

// Titles and notes are user text, so the label is fixed to plain text: "<b>x</b>" appears with its
// tags instead of in bold.
QLabel* textLabel(const QString& text, QWidget* parent, qreal alpha = 1.0) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAccessibleName(text);
    // A value below 1.0 fades only this label's text, so 0.62 draws it at 62 percent opacity; 1.0
    // leaves the inherited palette untouched.
    if (alpha < 1.0) {
        QPalette p = l->palette();
        QColor c = p.color(QPalette::WindowText);
        c.setAlphaF(alpha);
        p.setColor(QPalette::WindowText, c);
        l->setPalette(p);
    }
    return l;
}

}  // namespace

TasksSection::TasksSection(DetailState& state, SectionActions& actions, QWidget* parent)
    : QWidget(parent), m_state(state), m_actions(actions) {
    setAccessibleName(QStringLiteral("Aufgaben"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_search = new kit::SearchField(QStringLiteral("Aufgaben durchsuchen"), this);
    connect(m_search, &kit::SearchField::textChanged, this, [this](const QString& t) { m_state.setTaskSearchText(t); });
    auto* searchRow = new QWidget(this);
    auto* sh = new QVBoxLayout(searchRow);
    sh->setContentsMargins(12, 12, 12, 12);
    sh->addWidget(m_search);
    v->addWidget(searchRow);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(16, 4, 16, 12);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    // Nesting m_rows in the list's layout is what makes m_rows->parentWidget() return the list,
    // which refresh() needs as parent for new rows.
    lv->addLayout(m_rows);
    // The stretch takes the spare height, so a few rows stay at the top.
    lv->addStretch(1);
    scroll->setWidget(list);
    v->addWidget(scroll, 1);
    // Comes last because refresh() uses both m_search and m_rows.
    refresh();
}

void TasksSection::refresh() {
    const auto& s = m_state.state();
    if (m_search->text() != s.taskSearchText) {
        // Without the blocker, taking over the state's text would emit textChanged and write it
        // straight back into the state.
        const QSignalBlocker block(m_search);
        m_search->setText(s.taskSearchText);
    }
    const QList<ActionItemPayload> items = s.loadedDetail ? s.loadedDetail->action_items : QList<ActionItemPayload>();
    // m_built lets the first call through even when there are no items and no search, which would
    // equal the members' initial values.
    if (m_built && items == m_shownItems && s.taskSearchText == m_shownSearch) return;
    m_built = true;
    m_shownItems = items;
    m_shownSearch = s.taskSearchText;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        // deleteLater keeps a row alive until control is back in the event loop, in case its own
        // button is still handling a click.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    auto* list = m_rows->parentWidget();
    for (const ActionItemPayload& item : items) {
        if (!taskMatches(item, s.taskSearchText)) continue;
        auto* row = new QWidget(list);
        row->setAccessibleName(taskKindLabel(item) + QStringLiteral(": ") + item.title);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 5, 0, 5);
        h->setSpacing(12);
        auto* icon = new QLabel(row);
        const QString symbol = taskIconName(item);
        // Done in green, open tasks and appointments in the accent colour.
        const QColor tint = symbol == QStringLiteral("checkmark.circle.fill") ? QColor(52, 199, 89) : palette().color(QPalette::Highlight);
        icon->setPixmap(kit::tintedPixmap(symbol, tint, 18));
        icon->setAccessibleName(symbol);
        icon->setToolTip(symbol == QStringLiteral("checkmark.circle.fill") ? QStringLiteral("Erledigt") : taskKindLabel(item));
        h->addWidget(icon, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* title = textLabel(item.title, row);
        QFont f = title->font();
        f.setWeight(QFont::DemiBold);
        title->setFont(f);
        column->addWidget(title);
        if (!item.notes.isEmpty()) column->addWidget(textLabel(item.notes, row, 0.62));
        // An appointment's time, a task's due date.
        if (const QString when = taskTimeText(item); !when.isEmpty()) column->addWidget(textLabel(when, row, 0.62));
        auto* kind = textLabel(taskKindLabel(item), row, 0.45);
        QFont kf = kind->font();
        kf.setPointSizeF(kf.pointSizeF() * 0.85);
        kind->setFont(kf);
        column->addWidget(kind);
        h->addLayout(column, 1);
        auto* edit = new QPushButton(QStringLiteral("Bearbeiten"), row);
        edit->setFlat(true);
        edit->setAccessibleName(QStringLiteral("Bearbeiten: ") + item.title);
        // The item is captured by value, since the list it comes from is local to this call.
        connect(edit, &QPushButton::clicked, this, [this, item] { m_actions.editActionItem(item); });
        h->addWidget(edit, 0, Qt::AlignTop);
        m_rows->addWidget(row);
    }
}

}  // namespace ui::detail
