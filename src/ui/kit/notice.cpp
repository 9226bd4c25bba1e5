/*
 * Lays a small frame over the anchor's window as a direct child of that window. showUnder()
 * removes the anchor's earlier notice, builds the new one, places it and only then shows it. From
 * then on an event filter on the window runs place() again when the window's size or layout
 * changes. The timer and the close button both end the notice through close(), which also deletes
 * it.
 */
#include "ui/kit/notice.h"

#include "ui/kit/clock.h"
#include "ui/kit/layout_check.h"
#include "ui/kit/symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

namespace ui::kit {

namespace {
constexpr int kGap = 4;
constexpr int kWidest = 360;
}  // namespace

Notice* Notice::showUnder(QWidget* anchor, const QString& accessibleName, const QString& text) {
    if (!anchor || !anchor->window()) return nullptr;
    if (Notice* before = of(anchor)) {
        // deleteLater() takes effect only when control is back in the event loop; hiding first
        // makes of() pass over the old notice at once.
        before->hide();
        before->deleteLater();
    }
    auto* notice = new Notice(anchor, accessibleName, text);
    notice->place();
    notice->show();
    notice->raise();
    return notice;
}

Notice* Notice::of(const QWidget* anchor) {
    if (!anchor || !anchor->window()) return nullptr;
    for (Notice* notice : anchor->window()->findChildren<Notice*>(Qt::FindDirectChildrenOnly))
        if (notice->anchor() == anchor && notice->isVisible()) return notice;
    return nullptr;
}

Notice::Notice(QWidget* anchor, const QString& accessibleName, const QString& text)
    : QFrame(anchor->window()), m_anchor(anchor), m_timer(Clock::shared().makeTimer()) {
    setObjectName(QStringLiteral("notice"));
    setAccessibleName(accessibleName);
    setAccessibleDescription(text);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAttribute(Qt::WA_DeleteOnClose);
    markAsOverlay(this);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(10, 8, 6, 8);
    h->setSpacing(6);
    m_text = new QLabel(text, this);
    // Markup in the text shows as typed instead of being formatted.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAccessibleName(text);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* closeButton = new QToolButton(this);
    closeButton->setAutoRaise(true);
    closeButton->setIcon(textIcon(QStringLiteral("xmark"), palette(), 12));
    closeButton->setAccessibleName(QStringLiteral("Hinweis schließen"));
    closeButton->setToolTip(QStringLiteral("Hinweis schließen"));
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
    h->addWidget(m_text, 1);
    h->addWidget(closeButton, 0, Qt::AlignTop);
    m_timer->setSingleShot(true);
    m_timer->setCallback([this] { close(); });
    m_timer->start(kShownFor);
    // It follows its control when the window changes its size.
    parentWidget()->installEventFilter(this);
}

Notice::~Notice() = default;

QString Notice::text() const { return m_text->text(); }

void Notice::place() {
    QWidget* window = parentWidget();
    // Once the anchor is gone, the notice keeps its last place until it closes.
    if (!m_anchor || !window) return;
    const QRect anchor(m_anchor->mapTo(window, QPoint(0, 0)), m_anchor->size());
    // The max() around the upper bound keeps clamp's bounds in order in a tiny window: one 300
    // wide allows up to 284, one 100 wide still gives 120.
    const int width = std::clamp(std::max(anchor.width(), sizeHint().width()), 120, std::max(120, std::min(kWidest, window->width() - 16)));
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    int x = std::clamp(anchor.left(), 8, std::max(8, window->width() - 8 - width));
    int y = anchor.bottom() + 1 + kGap;
    // An anchor at 100 and 30 high puts the notice at 134. Where that leaves less than 8 pixels at
    // the bottom, it goes above the anchor, but never higher than 8.
    if (y + height > window->height() - 8) y = std::max(8, anchor.top() - kGap - height);
    setGeometry(x, y, width, height);
}

bool Notice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) place();
    return QFrame::eventFilter(watched, event);
}

}  // namespace ui::kit
