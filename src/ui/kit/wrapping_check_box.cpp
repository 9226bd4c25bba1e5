/*
 * Measures and paints a check box and a push button whose labels wrap to the width they are given.
 * In both, textRect() lays the text out for a width, heightForWidth() turns that into a height and
 * paintEvent() draws into the same rectangle, so what the layout reserves is what the text fills.
 * A change to an indent, a padding or the text flags must therefore reach measuring and painting
 * alike. The check box takes its metrics from the style, the button from fixed paddings.
 */
#include "ui/kit/wrapping_check_box.h"

#include "ui/kit/layout_marks.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace ui::kit {

namespace {
// Shared by boundingRect() and drawText() in both classes: with different flags the lines could
// break elsewhere when painted than when measured.
constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextShowMnemonic;
}

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    markAsMeasuringItself(this);
}

int WrappingCheckBox::textIndent() const {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this) + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
}

QRect WrappingCheckBox::textRect(int width) const {
    const int indent = textIndent();
    // At least 1 pixel, for a width below the indent: 10 less an indent of 22 would be -12.
    const int available = std::max(1, width - indent);
    // The great height leaves the text free to grow downwards, so only the width breaks lines and
    // the result is the height of all of them.
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, available, 100000), kFlags, text());
    return QRect(indent, 0, available, r.height());
}

QSize WrappingCheckBox::sizeHint() const {
    const int indent = textIndent();
    const int line = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
    // The 2 spare pixels keep the text on one line at its own hint: indent 22 and text 100 give
    // 124, which leaves 102 for the text.
    const int width = indent + line + 2;
    return {width, heightForWidth(width)};
}

QSize WrappingCheckBox::minimumSizeHint() const {
    int word = 0;
    for (const QString& w : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) word = std::max(word, fontMetrics().size(Qt::TextShowMnemonic, w).width());
    // No less high than one line of text and the margin heightForWidth() gives it: a layout
    // squeezed for height (a sheet made lower by the window manager) must not cut the line.
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const int box = style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this);
    return {textIndent() + word + 2, std::max(box, fontMetrics().height()) + 2};
}

int WrappingCheckBox::heightForWidth(int width) const {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const int box = style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this);
    // One pixel above and one below; paintEvent() moves the text down by the upper one. A box of
    // 16 beside two lines of 18 gives 36 + 2 = 38.
    return std::max(box, textRect(width).height()) + 2;
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The box beside the first line.
    const int box = style()->pixelMetric(QStyle::PM_IndicatorHeight, &opt, this);
    const int boxWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this);
    const int firstLine = fontMetrics().height();
    QStyleOptionButton indicator = opt;
    // Centred on the first line however many follow: a line of 20 and a box of 14 put it at 1 + 3
    // = 4. A box taller than the line stays at 1.
    indicator.rect = QRect(0, 1 + std::max(0, (firstLine - box) / 2), boxWidth, box);
    p.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);
    const QRect r = textRect(width()).translated(0, 1);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(r, kFlags, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = r.adjusted(-1, 0, 1, 0);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// The whole widget toggles the box, wrapped lines included, not just the area the style would
// reckon for a one-line label.
bool WrappingCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

}  // namespace ui::kit

namespace ui::kit {

namespace {
constexpr int kButtonPadding = 10;
constexpr int kButtonLinePadding = 6;
}  // namespace

WrappingPushButton::WrappingPushButton(const QIcon& icon, const QString& text, QWidget* parent) : QPushButton(icon, text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    markAsMeasuringItself(this);
}

int WrappingPushButton::textIndent() const { return kButtonPadding + (icon().isNull() ? 0 : iconSize().width() + 6); }

QRect WrappingPushButton::textRect(int width) const {
    const int indent = textIndent();
    // The indent holds the left padding already, so only the right one is taken off: 200 wide with
    // a 16 pixel icon leaves 200 - 32 - 10 = 158.
    const int available = std::max(1, width - indent - kButtonPadding);
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, available, 100000), kFlags, text());
    return QRect(indent, kButtonLinePadding, available, r.height());
}

QSize WrappingPushButton::sizeHint() const {
    const int width = textIndent() + fontMetrics().size(Qt::TextShowMnemonic, text()).width() + kButtonPadding + 2;
    return {width, heightForWidth(width)};
}

QSize WrappingPushButton::minimumSizeHint() const {
    int word = 0;
    for (const QString& w : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) word = std::max(word, fontMetrics().size(Qt::TextShowMnemonic, w).width());
    const int width = textIndent() + word + kButtonPadding + 2;
    // Unlike the check box, the button asks for the height of all lines at its least width.
    return {width, heightForWidth(width)};
}

int WrappingPushButton::heightForWidth(int width) const {
    return std::max(iconSize().height(), textRect(width).height()) + 2 * kButtonLinePadding;
}

void WrappingPushButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The style draws the bare button; icon and wrapped text are painted below, so neither may
    // stay in the option.
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButtonBevel, opt);
    const QRect r = textRect(width());
    if (!icon().isNull()) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        // The icon is centred on the first line, not on the button: text top 6 and line height 18
        // give a middle of 15, so a 16 pixel icon starts at 7.
        const int lineMiddle = r.top() + fontMetrics().height() / 2;
        p.drawPixmap(QRect(QPoint(kButtonPadding, lineMiddle - iconSize().height() / 2), iconSize()), icon().pixmap(iconSize(), devicePixelRatioF(), mode));
    }
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(r, kFlags, text());
}

}  // namespace ui::kit
