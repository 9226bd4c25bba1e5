/*
 * Measures and paints a capsule of symbol, title and chevron without the style's help.
 * contentWidth() adds up the parts for either form, and the size hints, the tooltip and
 * paintEvent() all build on it, so a size or gap changed there must change in the painting too.
 * setCompact() switches the form; symbol, widths and tooltip are then worked out from m_compact.
 */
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
// A compact capsule keeps less room around its symbol.
constexpr int kCompactPadding = 8;
constexpr int kCompactGap = 2;
// A compact menu's chevron is smaller: it marks the menu beside the symbol, which says the rest.
constexpr int kCompactChevron = 9;

QColor accentOf(const QPalette& palette) { return palette.color(QPalette::Highlight); }
}  // namespace

PillButton::PillButton(const QString& symbol, const QString& title, QWidget* parent, Scheme scheme)
    : MenuButton(parent), m_symbol(symbol), m_scheme(scheme) {
    setTitle(title);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
    markAsMeasuringItself(this);
}

void PillButton::setCompactSymbol(const QString& symbol) {
    m_compactSymbol = symbol;
    updateGeometry();
    update();
}

void PillButton::setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    setAccessibleName(title);
    updateToolTip();
    updateGeometry();
    update();
}

void PillButton::setHelp(const QString& help) {
    m_help = help;
    updateToolTip();
}

void PillButton::setPillMenu(QMenu* menu) {
    setMenu(menu);
    setPopupMode(QToolButton::InstantPopup);
    updateGeometry();
}

void PillButton::setCompact(bool compact) {
    if (compact == m_compact) return;
    m_compact = compact;
    updateToolTip();
    update();
}

QString PillButton::shownSymbol(bool compact) const {
    // Without a compact symbol of its own, the compact form shows the usual one.
    if (compact && !m_compactSymbol.isEmpty()) return m_compactSymbol;
    return m_symbol;
}

void PillButton::updateToolTip() {
    // The whole title wherever it is not shown whole, and the help text after it.
    const bool titleShown = !m_compact && width() >= wholeWidth();
    // The tip starts with the title only when the capsule is compact or narrower than
    // wholeWidth().
    QString tip = titleShown ? QString() : text();
    // A help text that equals the title already in the tip is not repeated; any other follows on
    // its own line.
    if (!m_help.isEmpty() && m_help != tip) tip = tip.isEmpty() ? m_help : tip + QLatin1Char('\n') + m_help;
    setToolTip(tip);
}

// The width without the outer padding. A title 100 wide with symbol and menu takes 100 + 16 + 8 +
// 8 + 12 = 144, and compact 16 + 2 + 9 = 27. The gap before the chevron counts only when something
// stands before it.
int PillButton::contentWidth(bool compact) const {
    int w = 0;
    if (!compact) w = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
    if (!shownSymbol(compact).isEmpty()) w += kSymbol + (compact ? 0 : kGap);
    if (menu()) w += (w > 0 ? (compact ? kCompactGap : kGap) : 0) + (compact ? kCompactChevron : kChevron);
    return w;
}

int PillButton::wholeWidth() const { return contentWidth(false) + 2 * kPadding; }
// Never narrower than high: a symbol alone would need 16 + 16 = 32 and gets 34, which makes the
// capsule a circle. With a chevron it is 27 + 16 = 43.
int PillButton::compactWidth() const { return std::max(kHeight, contentWidth(true) + 2 * kCompactPadding); }

QSize PillButton::sizeHint() const { return {m_compact ? compactWidth() : wholeWidth(), kHeight}; }
// The smallest size is the wanted one, so both follow the current form.
QSize PillButton::minimumSizeHint() const { return sizeHint(); }

void PillButton::changeEvent(QEvent* event) {
    MenuButton::changeEvent(event);
    // Another font or style can change the title's width, so the layout has to ask for the hints
    // again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
}

void PillButton::resizeEvent(QResizeEvent* event) {
    MenuButton::resizeEvent(event);
    // The width decides whether the title is shown whole, and with it what the tooltip says.
    updateToolTip();
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const bool prominent = m_scheme == Scheme::prominent;
    // A switched-on toggle ("Auswahl aktiv") wears the accent as a prominent one does.
    const bool accented = prominent || (isCheckable() && isChecked());
    // Half a pixel inwards, the outline one pixel wide lies wholly inside the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    QColor fill = accented ? accentOf(pal) : pal.color(QPalette::Button);
    // A disabled capsule shows neither the pressed nor the hover shade, and pressed goes before
    // hover.
    if (!isEnabled()) fill = accented ? pal.color(QPalette::Mid) : fill;
    else if (isDown()) fill = fill.darker(112);
    else if (underMouse()) fill = fill.lighter(106);
    p.setPen(accented ? Qt::NoPen : QPen(pal.color(QPalette::Mid), 1));
    p.setBrush(fill);
    p.drawRoundedRect(capsule, radius, radius);
    if (hasFocus()) {
        // On an accent fill a ring in the accent colour would not stand out, so it is white there.
        p.setPen(QPen(accented ? QColor(Qt::white) : accentOf(pal), 2));
        p.setBrush(Qt::NoBrush);
        // The radius shrinks by as much as the ring moves inwards, which keeps the two curves
        // parallel.
        p.drawRoundedRect(capsule.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
    }

    const QColor ink = accented ? QColor(Qt::white) : pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // Symbol, title and chevron as one group in the middle; where the whole title does not fit,
    // it ends in "…".
    const QString symbol = shownSymbol(m_compact);
    const int padding = m_compact ? kCompactPadding : kPadding;
    // All but the title: symbol, chevron and gaps, 44 in the example at contentWidth().
    const int fixed = contentWidth(m_compact) - (m_compact ? 0 : fontMetrics().size(Qt::TextShowMnemonic, text()).width());
    // With that title of 100, a capsule 150 wide leaves 150 - 28 - 44 = 78, so the title is
    // shortened; at 172 it just fits.
    const int textRoom = m_compact ? 0 : std::max(0, width() - 2 * padding - fixed);
    QString title;
    if (!m_compact) {
        title = text();
        if (fontMetrics().size(Qt::TextShowMnemonic, title).width() > textRoom)
            title = fontMetrics().elidedText(QString(title).remove(QLatin1Char('&')), Qt::ElideRight, textRoom);
    }
    const int textWidth = title.isEmpty() ? 0 : fontMetrics().size(Qt::TextShowMnemonic, title).width();
    // At 200 wide the group starts at (200 - 44 - 100) / 2 = 28. The padding is the lower bound,
    // so a group too wide for the capsule runs over on the right, not on the left.
    int x = std::max(padding, (width() - fixed - textWidth) / 2);
    const int mid = height() / 2;
    if (!symbol.isEmpty()) {
        p.drawPixmap(QRect(x, mid - kSymbol / 2, kSymbol, kSymbol), tintedPixmap(symbol, ink, kSymbol * 2));
        x += kSymbol + (m_compact ? 0 : kGap);
    }
    if (!title.isEmpty()) {
        p.setPen(ink);
        p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, title);
        x += textWidth;
    }
    if (menu()) {
        // The same gap that contentWidth() counted; a chevron standing alone has none before it.
        if (!symbol.isEmpty() || !title.isEmpty()) x += m_compact ? kCompactGap : kGap;
        const int chevron = m_compact ? kCompactChevron : kChevron;
        p.drawPixmap(QRect(x, mid - chevron / 2, chevron, chevron), tintedPixmap(QStringLiteral("chevron.down"), ink, chevron * 2));
    }
}

}  // namespace ui::kit
