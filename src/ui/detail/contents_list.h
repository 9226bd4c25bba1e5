#pragma once
// The summary's table of contents as one widget: it lays out and paints its entries itself (a
// summary of a hundred headings would otherwise be a hundred buttons to make, polish and paint
// before its first picture), takes clicks and keys, and tells assistive technology about each
// entry as a button of its own with the heading's name and a press action.

#include <QAccessible>
#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace ui::detail {

class ContentsList : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString title;
        QString id;
        int indent = 0;
        QColor color;
    };

    explicit ContentsList(QWidget* parent = nullptr);
    ~ContentsList() override;

    void setEntries(const QList<Entry>& entries);
    const QList<Entry>& entries() const { return m_entries; }
    // The entry's rectangle in this widget's coordinates (empty for an index out of range).
    QRect entryRect(int index) const;
    int entryAt(const QPoint& point) const;
    int currentIndex() const { return m_current; }
    // As a click on the entry: says `activated` with its id.
    void activate(int index);
    // The entry's interface for assistive technology, made when first asked for and kept until
    // the entries change.
    QAccessibleInterface* accessibleEntry(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void activated(const QString& id);
    // The entry the keyboard is on changed, or the list took the focus.
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int rowHeight() const;
    int textWidth(int index) const;
    void setCurrent(int index);
    void dropAccessibleEntries();

    QList<Entry> m_entries;
    mutable QList<int> m_widths;  // the titles' widths, measured when first needed
    int m_hovered = -1;
    int m_pressed = -1;
    int m_current = -1;
    mutable QList<QAccessible::Id> m_accessibleIDs;
};

}  // namespace ui::detail
