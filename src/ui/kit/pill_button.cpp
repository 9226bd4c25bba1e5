#include "ui/kit/pill_button.h"

#include "ui/kit/layout_marks.h"
#include "ui/kit/symbols.h"

#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace ui::kit {

namespace {
constexpr int kSymbol = 16;
constexpr int kGap = 8;
constexpr int kChevron = 12;
constexpr int kPadding = 14;
constexpr int kHeight = 44;

QColor accentOf(const QPalette& palette) { return palette.color(QPalette::Highlight); }
}  // namespace

PillButton::PillButton(const QString& symbol, const QString& title, QWidget* parent, Scheme scheme)
    : MenuButton(parent), m_symbol(symbol), m_scheme(scheme) {
    setText(title);
    setAccessibleName(title);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    markAsMeasuringItself(this);
}

void PillButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    updateGeometry();
    update();
}

void PillButton::setPillMenu(QMenu* menu) {
    setMenu(menu);
    setPopupMode(QToolButton::InstantPopup);
    updateGeometry();
}

int PillButton::contentWidth() const {
    int w = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
    if (!m_symbol.isEmpty()) w += kSymbol + kGap;
    if (menu()) w += kGap + kChevron;
    return w;
}

QSize PillButton::sizeHint() const { return {contentWidth() + 2 * kPadding, kHeight}; }
QSize PillButton::minimumSizeHint() const { return sizeHint(); }

void PillButton::changeEvent(QEvent* event) {
    MenuButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const bool prominent = m_scheme == Scheme::prominent;
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    QColor fill = prominent ? accentOf(pal) : pal.color(QPalette::Button);
    if (!isEnabled()) fill = prominent ? pal.color(QPalette::Mid) : fill;
    else if (isDown()) fill = fill.darker(112);
    else if (underMouse()) fill = fill.lighter(106);
    p.setPen(prominent ? Qt::NoPen : QPen(pal.color(QPalette::Mid), 1));
    p.setBrush(fill);
    p.drawRoundedRect(capsule, radius, radius);
    if (hasFocus()) {
        p.setPen(QPen(accentOf(pal), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(capsule.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
    }

    const QColor ink = prominent ? QColor(Qt::white) : pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // Symbol, title and chevron as one group in the middle; a narrow button starts them at its
    // padding (the layout check sees to it that it is never that narrow).
    int x = std::max(kPadding, (width() - contentWidth()) / 2);
    const int mid = height() / 2;
    if (!m_symbol.isEmpty()) {
        p.drawPixmap(QRect(x, mid - kSymbol / 2, kSymbol, kSymbol), tintedPixmap(m_symbol, ink, kSymbol * 2));
        x += kSymbol + kGap;
    }
    const int textWidth = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
    p.setPen(ink);
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
    x += textWidth;
    if (menu()) {
        x += kGap;
        p.drawPixmap(QRect(x, mid - kChevron / 2, kChevron, kChevron), tintedPixmap(QStringLiteral("chevron.down"), ink, kChevron * 2));
    }
}

}  // namespace ui::kit
