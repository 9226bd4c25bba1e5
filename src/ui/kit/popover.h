#pragma once
// A popover: a small frame that opens next to the control it belongs to (below it, or above it
// when there is no room below, kept inside the screen) and closes on a click outside or Escape.

#include <QFrame>
#include <QPointer>
#include <QVBoxLayout>

namespace ui::kit {

class Popover : public QFrame {
    Q_OBJECT
public:
    // `accessibleName` names it for screen readers and tests.
    Popover(QWidget* anchor, const QString& accessibleName);
    QVBoxLayout* contentLayout() const { return m_layout; }
    // Places the popover at its anchor and shows it.
    void present();
    // Where the popover goes for a popover of `size` at `anchorRect` (global coordinates) on a
    // screen of `available` geometry: below and left-aligned, else above, then moved inside.
    static QPoint placement(const QRect& anchorRect, const QSize& size, const QRect& available);

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    QVBoxLayout* m_layout;
};

}  // namespace ui::kit
