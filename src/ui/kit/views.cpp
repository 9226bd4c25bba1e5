#include "ui/kit/views.h"

#include "ui/kit/clock.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ui::kit {

EmptyStateView::EmptyStateView(const QString& symbol, const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent), m_symbol(new QLabel(this)), m_title(new QLabel(this)), m_text(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    for (QLabel* label : {m_symbol, m_title, m_text}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    column->addStretch(1);
    QFont font = m_title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    m_title->setFont(font);
    setContent(symbol, title, text);
}

void EmptyStateView::setContent(const QString& symbol, const QString& title, const QString& text) {
    m_symbol->setPixmap(symbolIcon(symbol).pixmap(QSize(40, 40)));
    m_symbol->setAccessibleName(title);
    m_symbol->setVisible(!symbol.isEmpty());
    m_title->setText(title);
    m_text->setText(text);
    m_text->setVisible(!text.isEmpty());
    setAccessibleName(title);
    setAccessibleDescription(text);
}

QString EmptyStateView::title() const { return m_title->text(); }
QString EmptyStateView::text() const { return m_text->text(); }

StatusLine::StatusLine(const QString& accessibleName, QWidget* parent)
    : QLabel(parent), m_timer(Clock::shared().makeTimer()) {
    setAccessibleName(accessibleName);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { clearStatus(); });
}

StatusLine::~StatusLine() = default;

void StatusLine::showStatus(const QString& text, std::chrono::milliseconds duration) {
    m_timer->stop();
    setText(text);
    setAccessibleDescription(text);
    if (duration.count() > 0 && !text.isEmpty()) m_timer->start(duration);
    emit statusChanged(text);
}

void StatusLine::clearStatus() {
    m_timer->stop();
    if (text().isEmpty()) return;
    clear();
    setAccessibleDescription(QString());
    emit statusChanged(QString());
}

FormRow::FormRow(const QString& label, QWidget* field, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(literalControlText(label), this)), m_field(field) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setBuddy(field);
    row->addWidget(m_label);
    if (field) {
        field->setParent(this);
        if (field->accessibleName().isEmpty()) field->setAccessibleName(label);
        row->addWidget(field, 1);
    }
}

}  // namespace ui::kit
