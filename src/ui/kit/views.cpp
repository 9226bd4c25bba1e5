/*
 * Supplies small building blocks for screens: a placeholder for empty areas, a labelled form row,
 * a wrapping text, and helpers for colours, fonts, tab order and screen reader texts. WrappedText
 * measures and paints through the same layOut(), so the height it asks for matches the lines it
 * draws; leavesTextOver() then tells the painting whether the last line must be cut. The colour
 * helpers all end in setTextColour(), which changes the widget's own palette.
 */
#include "ui/kit/views.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QSplitter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ui::kit {

EmptyStateView::EmptyStateView(const QString& symbol, const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent), m_symbol(new QLabel(this)), m_title(new QLabel(this)), m_text(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    // This stretch and its twin below the labels share the spare height, which keeps the labels in
    // the middle.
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

// Replaces all three parts at once. Empty symbols and texts are hidden, not just blank, so the
// layout leaves no room for them. The symbol appears in its icon's own colours, without tinting.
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

FormRow::FormRow(const QString& label, QWidget* field, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(literalControlText(label), this)), m_field(field) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setBuddy(field);
    row->addWidget(m_label);
    if (field) {
        // The row becomes the field's parent and so deletes it with itself. A name the caller gave
        // the field for screen readers is kept; otherwise it gets the label's text as passed in.
        // Without a field the row is just the label.
        field->setParent(this);
        if (field->accessibleName().isEmpty()) field->setAccessibleName(label);
        row->addWidget(field, 1);
    }
}

namespace {

// The text laid out in lines of at most `width` pixels, no more than `maximumLines` of them
// (0: all); returns the height it takes.
qreal layOut(QTextLayout& layout, qreal width, int maximumLines = 0) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    while (maximumLines <= 0 || layout.lineCount() < maximumLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A width of 0 or less is raised to 1, so a widget that has no size yet can still be laid
        // out.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// Whether the lines laid out leave text over.
bool leavesTextOver(const QTextLayout& layout) {
    // With 50 characters and a last line that starts at 30 and holds 12, the lines end at 42, so
    // text is left over.
    if (layout.lineCount() == 0) return !layout.text().isEmpty();
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    return last.textStart() + last.textLength() < layout.text().size();
}

}  // namespace

QColor errorTextColour() { return QColor(0xd7, 0x26, 0x1e); }

QColor warningTextColour() { return QColor(0xc9, 0x6a, 0x00); }

// The opacity is set, not multiplied, so applying it to an already faded colour does not fade it
// further. The text lets its background through and so suits light and dark palettes alike.
QColor secondaryTextColour(const QPalette& palette, QPalette::ColorRole role) {
    QColor c = palette.color(role);
    c.setAlphaF(0.62);
    return c;
}

void setTextColour(QWidget* widget, const QColor& colour, QPalette::ColorRole role) {
    QPalette p = widget->palette();
    if (p.color(role) == colour) return;
    // Without a colour group this sets the active, inactive and disabled colour together.
    p.setColor(role, colour);
    widget->setPalette(p);
}

void markDestructive(QWidget* button) { setTextColour(button, errorTextColour(), QPalette::ButtonText); }

// Works from the present size, so calls add up: 10 points scaled twice by 1.2 become 14.4. The
// font has to be sized in points, as pointSizeF() is -1 for one sized in pixels.
void scaleFont(QWidget* widget, double factor) {
    QFont f = widget->font();
    f.setPointSizeF(f.pointSizeF() * factor);
    widget->setFont(f);
}

QLabel* textLabel(const QString& text, QWidget* parent, bool secondary, bool selectable) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAccessibleName(text);
    if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary) setTextColour(l, secondaryTextColour(l->palette()));
    return l;
}

// Moves `widgets` directly before `next` in the Tab order: with stops A, B, C, D, moving D before
// B gives A, D, B, C. `next` must not be among `widgets`. Widgets that are not Tab stops inside
// the container are passed over, and nothing happens if `next` is not such a stop.
void placeInTabOrderBefore(QWidget* container, const QList<QWidget*>& widgets, QWidget* next) {
    const auto tabbed = [](QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) != 0; };
    // The container's stops in today's order (its part of its window's chain need not be in one
    // piece), then in the order wanted.
    QList<QWidget*> stops;
    QWidget* root = container->window();
    // The focus chain is a ring, so the walk ends when it is back at the window.
    for (QWidget* w = root->nextInFocusChain(); w != root; w = w->nextInFocusChain())
        if (container->isAncestorOf(w) && tabbed(w)) stops << w;
    if (!stops.contains(next)) return;
    QList<QWidget*> wanted;
    for (QWidget* w : stops)
        if (!widgets.contains(w)) wanted << w;
    qsizetype at = wanted.indexOf(next);
    for (QWidget* w : widgets)
        if (stops.contains(w)) wanted.insert(at++, w);
    // Chained in one piece after the window's last stop before the container's first, where there
    // is one; setTabOrder() moves its second widget behind its first.
    QWidget* before = stops.constFirst()->previousInFocusChain();
    while (before != root && (!tabbed(before) || container->isAncestorOf(before))) before = before->previousInFocusChain();
    if (before != root) QWidget::setTabOrder(before, wanted.constFirst());
    for (qsizetype i = 1; i < wanted.size(); ++i) QWidget::setTabOrder(wanted[i - 1], wanted[i]);
}

// Call it after the widgets have been added, since only handles that exist by then are named.
void nameSplitter(QSplitter* splitter, const QString& name, const QString& handleName) {
    splitter->setAccessibleName(name);
    for (int i = 0; i < splitter->count(); ++i) splitter->handle(i)->setAccessibleName(handleName);
}

WrappedText::WrappedText(const QString& text, QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
}

void WrappedText::setText(const QString& text) {
    // The second condition lets the first call through even when the text equals the initial empty
    // one.
    if (text == m_text && !accessibleName().isEmpty()) return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize WrappedText::sizeHint() const {
    // As wide as the text on one line, up to a reasonable width; the layout gives it less.
    const QFontMetrics metrics(font());
    // The spare pixel keeps rounding from wrapping a text that just fits. A text 250 pixels wide
    // asks for 251; one of 900 asks for 400 and the height of its wrapped lines.
    const int width = std::min(metrics.horizontalAdvance(m_text) + 1, 400);
    return {width, heightForWidth(width)};
}

QSize WrappedText::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.averageCharWidth() * 4, metrics.height()};
}

void WrappedText::setMaximumLines(int lines) {
    if (lines == m_maximumLines) return;
    m_maximumLines = lines;
    updateGeometry();
    update();
}

int WrappedText::heightForWidth(int width) const {
    if (m_text.isEmpty()) return 0;
    QTextLayout layout(m_text, font());
    // Rounded up, as a height of 33.6 cut to 33 would clip the last line.
    return int(std::ceil(layOut(layout, width, m_maximumLines)));
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    QTextLayout layout(m_text, font());
    layOut(layout, width(), m_maximumLines);
    if (!leavesTextOver(layout)) {
        layout.draw(&painter, QPointF(0, 0));
        return;
    }
    // Every line but the last as laid out; the last one takes the rest of the text, cut with "…".
    const int shown = layout.lineCount();
    for (int i = 0; i + 1 < shown; ++i) layout.lineAt(i).draw(&painter, QPointF(0, 0));
    const QTextLine last = layout.lineAt(shown - 1);
    // Takes everything from the start of the last line to the end of the text, so that
    // elidedText() has more than fits and cuts it at the widget's edge.
    QString rest = m_text.mid(last.textStart());
    rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString shownRest = fontMetrics().elidedText(rest, Qt::ElideRight, width());
    // A rest that fits as it stands comes back without "…"; one is added here, and the result is
    // shortened again if the extra character no longer fits.
    if (shownRest == rest) shownRest = fontMetrics().elidedText(rest + QStringLiteral("…"), Qt::ElideRight, width());
    // drawText() takes the baseline, not the top: a line at 32 with an ascent of 12 is drawn at
    // 44, where the layout would have put it.
    painter.drawText(QPointF(0, last.y() + last.ascent()), shownRest);
}

void WrappedText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both size hints and the height depend on the font, so the layout has to ask for them again.
    if (event->type() == QEvent::FontChange) updateGeometry();
}

void setLabelValue(QLabel* label, const QString& value, bool announce) {
    if (!label) return;
    // Compared before the text is replaced; afterwards the two would always be equal and nothing
    // would be announced. An unchanged or empty value stays silent.
    const bool changed = label->text() != value;
    label->setText(value);
    label->setAccessibleDescription(value);
    if (announce && changed && !value.isEmpty() && QAccessible::isActive()) {
        QAccessibleEvent event(label, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace ui::kit
