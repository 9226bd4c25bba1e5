/*
 * Paints a list of headings in a single widget and handles hover, press, keyboard and
 * accessibility for the entries itself. entryRect() is the common source of geometry: painting,
 * hit testing, partial repaints and the accessible rectangles all use it. Mouse clicks, keys and
 * the accessible press end in activate(), which makes the entry current before it emits. An index
 * of -1 stands for no entry; entryRect() answers it with an empty rectangle, so an update for it
 * repaints nothing. Replacing the entries drops the cached text widths and the accessible
 * interfaces, both of which are made again on demand.
 */
#include "ui/detail/contents_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>

namespace ui::detail {

namespace {

constexpr int kSpacing = 8;       // between two entries, as the column of buttons had
constexpr int kMarginY = 3;       // above and below an entry's text
constexpr int kMarginX = 5;       // before and after an entry's text

// One entry for assistive technology: a button named by its heading.
class EntryInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    EntryInterface(ContentsList* list, int index) : m_list(list), m_index(index) {}
    // An interface can still be asked after the list is gone or has become shorter. The QPointer
    // and the size check cover both cases, and the methods that read or press an entry test this
    // first.
    bool isValid() const override { return m_list && m_index < m_list->entries().size(); }
    // An entry is no QObject of its own; Qt knows it by the ID it is registered under.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        return t == QAccessible::Name ? m_list->entries().at(m_index).title : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Accessibility works in screen coordinates, so the rectangle is mapped out of the widget.
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = m_list->entryRect(m_index);
        return QRect(m_list->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.focused = m_list->hasFocus() && m_list->currentIndex() == m_index;
        s.invisible = !m_list->isVisible();
        return s;
    }
    // Qt reaches actionNames and doAction through this cast; without it the entry would be
    // announced as a button that cannot be pressed.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) m_list->activate(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<ContentsList> m_list;
    int m_index;
};

// The list itself: its children are the entries.
class ListInterface : public QAccessibleWidget {
public:
    explicit ListInterface(ContentsList* list) : QAccessibleWidget(list, QAccessible::List) {}
    int childCount() const override { return int(list()->entries().size()); }
    QAccessibleInterface* child(int index) const override { return list()->accessibleEntry(index); }
    // Comparing pointers works because accessibleEntry returns the same interface for an index
    // until the entries are dropped.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (list()->accessibleEntry(i) == child) return i;
        return -1;
    }
    // The point arrives in screen coordinates. One in the gap between two entries, or beside a
    // short one, yields no child.
    QAccessibleInterface* childAt(int x, int y) const override {
        const int index = list()->entryAt(list()->mapFromGlobal(QPoint(x, y)));
        return index >= 0 ? child(index) : nullptr;
    }

private:
    ContentsList* list() const { return static_cast<ContentsList*>(widget()); }
};

// Qt offers the factory an object's class name, and null means that it is not responsible. The
// name must equal the meta-object's, namespace included: after a rename the comparison would fail
// and the entries would vanish from accessibility. It is also what justifies the cast.
QAccessibleInterface* contentsListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ui::detail::ContentsList") && object && object->isWidgetType())
        return new ListInterface(static_cast<ContentsList*>(object));
    return nullptr;
}

}  // namespace

ContentsList::ContentsList(QWidget* parent) : QWidget(parent) {
    // A static local runs its initialiser once, so the factory is installed with the first list
    // and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(contentsListFactory);
        return true;
    }();
    (void)installed;
    // Without tracking, move events come only while a button is held, and no entry would show as
    // hovered.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Qt holds the entries' interfaces in its own registry, so they do not go away with the widget by
// themselves.
ContentsList::~ContentsList() { dropAccessibleEntries(); }

// Makes interfaces only when asked for. The ID list is as long as the entries, with 0 for one not
// made yet: of three entries with only the last one queried, the first two stay 0. Registering
// hands the new interface over to Qt, and deleteAccessibleInterface releases it again.
QAccessibleInterface* ContentsList::accessibleEntry(int index) const {
    if (index < 0 || index >= m_entries.size()) return nullptr;
    if (m_accessibleIDs.size() != m_entries.size()) m_accessibleIDs.resize(m_entries.size(), 0);
    QAccessible::Id& id = m_accessibleIDs[index];
    if (id == 0) id = QAccessible::registerAccessibleInterface(new EntryInterface(const_cast<ContentsList*>(this), index));
    return QAccessible::accessibleInterface(id);
}

void ContentsList::dropAccessibleEntries() {
    for (QAccessible::Id id : std::as_const(m_accessibleIDs))
        if (id != 0) QAccessible::deleteAccessibleInterface(id);
    m_accessibleIDs.clear();
}

void ContentsList::setEntries(const QList<Entry>& entries) {
    m_entries = entries;
    m_widths.clear();
    m_hovered = m_pressed = -1;
    // Keeps the current position as far as the new list allows: 3 becomes 1 when only two entries
    // are left, -1 becomes 0, and an empty list gives -1. currentChanged is not emitted for this.
    m_current = m_entries.isEmpty() ? -1 : std::min(std::max(m_current, 0), int(m_entries.size()) - 1);
    dropAccessibleEntries();
    updateGeometry();
    update();
}

int ContentsList::rowHeight() const { return fontMetrics().height() + 2 * kMarginY; }

// Measures all titles at once and keeps the widths, as painting and hit testing ask for them
// often. A list of a different length than the entries counts as stale; setEntries and changeEvent
// clear it for that reason.
int ContentsList::textWidth(int index) const {
    if (m_widths.size() != m_entries.size()) {
        m_widths.clear();
        m_widths.reserve(m_entries.size());
        const QFontMetrics fm = fontMetrics();
        // A pixel to spare either way: the eliding below measures in fractions.
        for (const Entry& e : m_entries) m_widths.append(fm.horizontalAdvance(e.title) + 2);
    }
    return m_widths.value(index);
}

// With a font height of 16 a row is 22 high and the next starts 30 further down, so entry 2 begins
// at 60. The width follows the text but ends at the widget's edge: 200 wide with an indent of 20
// leaves at most 180, and paintEvent elides the title to fit.
QRect ContentsList::entryRect(int index) const {
    if (index < 0 || index >= m_entries.size()) return {};
    const int h = rowHeight();
    const int width = std::min(textWidth(index) + 2 * kMarginX, std::max(0, this->width() - m_entries[index].indent));
    return QRect(m_entries[index].indent, index * (h + kSpacing), width, h);
}

// The division finds the row, and the rectangle then rules out gap and sides. With rows of 22 and
// a step of 30, y = 55 gives row 1, which covers 30 to 51, so the result is -1.
int ContentsList::entryAt(const QPoint& point) const {
    const int step = rowHeight() + kSpacing;
    if (point.y() < 0 || step <= 0) return -1;
    const int index = point.y() / step;
    return entryRect(index).contains(point) ? index : -1;
}

void ContentsList::activate(int index) {
    if (index < 0 || index >= m_entries.size()) return;
    setCurrent(index);
    Q_EMIT activated(m_entries[index].id);
}

QSize ContentsList::sizeHint() const {
    int width = 0;
    for (int i = 0; i < m_entries.size(); ++i) width = std::max(width, m_entries[i].indent + textWidth(i) + 2 * kMarginX);
    const int n = int(m_entries.size());
    // There is one gap fewer than rows: three rows of 22 need 66 + 16 = 82. The empty list is
    // handled apart, as the formula would give a negative height.
    return QSize(width, n == 0 ? 0 : n * rowHeight() + (n - 1) * kSpacing);
}

// The width may shrink to nothing, since titles are elided; the height may not, since the rows
// have a fixed one.
QSize ContentsList::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void ContentsList::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const int step = rowHeight() + kSpacing;
    // Only rows in the area to repaint are drawn: with a step of 30, an area from y = 35 to 95
    // needs rows 1 to 3.
    const int first = std::max(0, event->rect().top() / std::max(1, step));
    const int last = std::min(int(m_entries.size()) - 1, event->rect().bottom() / std::max(1, step));
    const QPalette& pal = palette();
    for (int i = first; i <= last; ++i) {
        const QRect r = entryRect(i);
        if (i == m_hovered || i == m_pressed) {
            // The raised panel of a hovered entry, pressed a shade darker.
            QColor panel = pal.color(i == m_pressed ? QPalette::Mid : QPalette::Midlight);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p.fillPath(path, panel);
            p.setRenderHint(QPainter::Antialiasing, false);
        }
        p.setPen(isEnabled() ? m_entries[i].color : pal.color(QPalette::Disabled, QPalette::ButtonText));
        const QRect text = r.adjusted(kMarginX, 0, -kMarginX, 0);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   fontMetrics().elidedText(m_entries[i].title, Qt::ElideRight, text.width()));
        if (hasFocus() && i == m_current) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = r;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
        }
    }
}

void ContentsList::mouseMoveEvent(QMouseEvent* event) {
    const int index = entryAt(event->position().toPoint());
    // Moving within one entry does nothing. On a change both the entry left and the one entered
    // are repainted, so the index is switched between the two updates.
    if (index != m_hovered) {
        update(entryRect(m_hovered));
        m_hovered = index;
        update(entryRect(m_hovered));
        if (index >= 0) setCursor(Qt::PointingHandCursor);
        else unsetCursor();
    }
}

void ContentsList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = entryAt(event->position().toPoint());
    update(entryRect(m_pressed));
}

void ContentsList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // The press is cleared before activate(), whose signal can run code that replaces the entries.
    // Releasing elsewhere thus ends the press without activating anything.
    const int pressed = m_pressed;
    m_pressed = -1;
    update(entryRect(pressed));
    // A click is a press and a release on the same entry, as on a button.
    if (pressed >= 0 && entryAt(event->position().toPoint()) == pressed) activate(pressed);
}

void ContentsList::leaveEvent(QEvent* event) {
    update(entryRect(m_hovered));
    m_hovered = -1;
    unsetCursor();
    QWidget::leaveEvent(event);
}

void ContentsList::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up: setCurrent(std::max(0, m_current - 1)); return;
    case Qt::Key_Down: setCurrent(std::min(int(m_entries.size()) - 1, m_current + 1)); return;
    case Qt::Key_Home: setCurrent(m_entries.isEmpty() ? -1 : 0); return;
    case Qt::Key_End: setCurrent(int(m_entries.size()) - 1); return;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: activate(m_current); return;
    // Keys not used here go to the base class, which leaves them to the parent widget.
    default: QWidget::keyPressEvent(event);
    }
}

// Repaints the old and the new entry and reports the move. The widget's own focus does not change
// when the current entry does, so assistive technology is told by a focus event for the entry,
// sent only while the list has the focus.
void ContentsList::setCurrent(int index) {
    if (index == m_current) return;
    update(entryRect(m_current));
    m_current = index;
    update(entryRect(m_current));
    Q_EMIT currentChanged(m_current);
    if (hasFocus() && index >= 0 && QAccessible::isActive()) {
        if (auto* iface = QAccessible::queryAccessibleInterface(this)) {
            if (QAccessibleInterface* entry = iface->child(index)) {
                QAccessibleEvent focus(entry, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
        }
    }
}

void ContentsList::focusInEvent(QFocusEvent* event) {
    // The first entry becomes current when the list gets the focus without one, so there is a
    // place for the focus frame. currentChanged goes out below even if the entry is the same as
    // before.
    if (m_current < 0 && !m_entries.isEmpty()) m_current = 0;
    update(entryRect(m_current));
    QWidget::focusInEvent(event);
    Q_EMIT currentChanged(m_current);
}

void ContentsList::focusOutEvent(QFocusEvent* event) {
    update(entryRect(m_current));
    QWidget::focusOutEvent(event);
}

void ContentsList::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // Widths and row height come from the font: the cache is measured anew at the next use,
        // and the layout is told to ask for the size again.
        m_widths.clear();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

}  // namespace ui::detail
