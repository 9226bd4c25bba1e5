/*
 * Draws a row of section buttons inside a capsule and moves the trailing ones that do not fit into
 * a menu. The constructor makes one button per section in the same order, so one index serves the
 * sections, the buttons and their widths. Each resize runs relayout, which decides how many
 * buttons show and calls refreshLook when that number changed; refreshLook rebuilds the menu and
 * marks the selection. Clicks and menu entries only emit `activated`; the highlight moves once
 * setSelectedSection is called.
 */
#include "ui/detail/section_tab_bar.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/menu_button.h"
#include "ui/kit/symbols.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>

namespace ui::detail {

namespace {
constexpr int kGap = 2;
constexpr int kPadding = 2;
// The button height plus the padding above and below it, 40 + 2 * 2 = 44; change the three
// together.
constexpr int kHeight = 44;
constexpr int kMenuWidth = 44;
constexpr int kButtonHeight = 40;
// A section button: 12 on each side, the symbol in a frame 20 wide, 8 between it and the name.
constexpr int kButtonMargin = 12;
constexpr int kSymbolFrame = 20;
constexpr int kSymbolGap = 8;
constexpr int kSymbolSize = 18;

// A section's capsule button, drawn by itself: its width is the sum of its parts and nothing of
// the platform's button frame, so the bar fits as many sections as their names allow.
class SectionButton : public QToolButton {
public:
    SectionButton(const DetailSection& section, QWidget* parent) : QToolButton(parent), m_section(section) {}

    // 52 plus the name's width in the button's current font, so a name 60 wide gives 112. The font
    // must be set before the bar is laid out.
    int naturalWidth() const { return kButtonMargin + kSymbolFrame + kSymbolGap + fontMetrics().horizontalAdvance(m_section.name) + kButtonMargin; }
    QSize sizeHint() const override { return {naturalWidth(), kButtonHeight}; }
    // A button never shrinks below its whole name; a section without room for it goes into the
    // menu instead.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Does not call the base class, so the platform's frame, hover and pressed looks are not
    // drawn. The selection is read from the dynamic property that refreshLook sets; while unset it
    // reads as false.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor text = palette().color(QPalette::WindowText);
        if (property("selectedSection").toBool()) {
            QColor fill = text;
            fill.setAlphaF(0.1);
            QPainterPath path;
            path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            p.fillPath(path, fill);
        }
        if (hasFocus()) {
            QColor ring = palette().color(QPalette::Highlight);
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::NoBrush);
            // A pen 2 wide reaches 1 to either side of its path, so the path moves in by 1 to keep
            // the ring inside the capsule.
            const QRectF r = capsule.adjusted(1, 1, -1, -1);
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        const QRect frame(kButtonMargin, 0, kSymbolFrame, height());
        // The frame covers 12 to 31, and QRect's integer centre rounds 21.5 down to 21. The + 1
        // makes up for that: the symbol starts at 21 - 9 + 1 = 13, leaving 1 free on both sides.
        const QRect symbol(frame.center().x() - kSymbolSize / 2 + 1, (height() - kSymbolSize) / 2, kSymbolSize, kSymbolSize);
        p.drawPixmap(symbol, kit::tintedPixmap(m_section.icon, text, kSymbolSize));
        p.setPen(text);
        p.setFont(font());
        // QRect::right() is the last column inside the frame (31), hence the + 1. The label starts
        // at 31 + 1 + 8 = 40 and runs to the button's edge, over the right margin.
        const QRect label(frame.right() + 1 + kSymbolGap, 0, width() - frame.right() - 1 - kSymbolGap, height());
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_section.name);
    }

private:
    DetailSection m_section;
};

}  // namespace

SectionTabBar::SectionTabBar(QList<DetailSection> sections, QWidget* parent) : QWidget(parent), m_sections(std::move(sections)) {
    setAccessibleName(QStringLiteral("Aufnahmebereiche"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setWeight(QFont::DemiBold);
    for (const auto& section : m_sections) {
        auto* b = new SectionButton(section, this);
        // Not the text that is painted: paintEvent draws the name from the section itself.
        b->setText(kit::literalControlText(section.name));
        b->setFont(f);
        // Focus comes by the Tab key and not by a click, so the mouse leaves no focus ring behind.
        b->setFocusPolicy(Qt::TabFocus);
        b->setFixedHeight(kButtonHeight);
        b->setToolTip(section.name);
        b->setAccessibleName(section.name);
        const QString name = section.name;
        connect(b, &QToolButton::clicked, this, [this, name] { Q_EMIT activated(name); });
        m_buttons << b;
    }
    m_more = new kit::MenuButton(this);
    m_more->setIcon(kit::symbolIcon(QStringLiteral("ellipsis")));
    m_more->setAutoRaise(true);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setIconSize(QSize(kSymbolSize, kSymbolSize));
    m_more->setFixedSize(kMenuWidth, kButtonHeight);
    // setMenu does not take ownership; the menu is deleted through its parent, the button.
    m_menu = new QMenu(m_more);
    // The menu keeps the plain name while the button's says which hidden section is selected.
    m_menu->setAccessibleName(QStringLiteral("Weitere Bereiche"));
    m_more->setMenu(m_menu);
    // m_visible is still 0 here, so this call puts every section into the menu. It is needed even
    // though relayout follows, because relayout refreshes only when the count differs from 0.
    refreshLook();
    relayout();
}

QList<int> SectionTabBar::buttonWidths() const {
    QList<int> out;
    for (auto* b : m_buttons) out << b->sizeHint().width();
    return out;
}

int SectionTabBar::rowWidth(int visible) const { return sectionRowWidth(buttonWidths(), kMenuWidth, visible, kGap, kPadding); }

QSize SectionTabBar::sizeHint() const { return QSize(rowWidth(int(m_buttons.size())), kHeight); }
// The width with no section button showing, so a layout may squeeze the bar until all sections are
// in the menu.
QSize SectionTabBar::minimumSizeHint() const { return QSize(rowWidth(0), kHeight); }

// Emits nothing, so it can be called in reply to `activated` without a loop. A name that matches
// no section leaves nothing highlighted.
void SectionTabBar::setSelectedSection(const QString& name) {
    if (name == m_selected) return;
    m_selected = name;
    refreshLook();
}

void SectionTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Places the buttons by hand, without a layout. With two visible buttons 100 and 120 wide, they
// start at 2 and 104 and the menu button at 226.
void SectionTabBar::relayout() {
    const QList<int> widths = buttonWidths();
    const int n = visibleSectionCount(widths, kMenuWidth, width(), kGap, kPadding);
    const bool changedCount = n != m_visible;
    m_visible = n;
    int x = kPadding;
    for (int i = 0; i < m_buttons.size(); ++i) {
        QToolButton* b = m_buttons[i];
        if (i < n) {
            b->setGeometry(x, kPadding, widths[i], kButtonHeight);
            b->show();
            x += widths[i] + kGap;
        } else {
            b->hide();
        }
    }
    if (n < m_buttons.size()) {
        m_more->move(x, kPadding);
        m_more->show();
    } else {
        m_more->hide();
    }
    // The menu lists the sections from m_visible on, so it is out of step once the count changes.
    // With the same count it is left alone, which spares a rebuild on most steps of a resize.
    if (changedCount) refreshLook();
}

void SectionTabBar::refreshLook() {
    bool selectedHidden = false;
    // Clearing deletes the menu's own actions and their connections with them, so repeated calls
    // add no second handler.
    m_menu->clear();
    for (int i = 0; i < m_sections.size(); ++i) {
        const auto& section = m_sections[i];
        const bool selected = section.name == m_selected;
        QToolButton* b = m_buttons[i];
        // The highlight says which section is shown; it is drawn from the selection only.
        b->setProperty("selectedSection", selected);
        // Setting a dynamic property does not repaint the button by itself.
        b->update();
        b->setAccessibleDescription(selected ? QStringLiteral("ausgewählt") : QString());
        if (i >= m_visible) {
            if (selected) selectedHidden = true;
            // The selected section shows a check mark in place of its own symbol.
            QAction* a = m_menu->addAction(kit::symbolIcon(selected ? QStringLiteral("checkmark") : section.icon),
                                           kit::literalControlText(section.name));
            const QString name = section.name;
            connect(a, &QAction::triggered, this, [this, name] { Q_EMIT activated(name); });
        }
    }
    m_more->setProperty("showsDot", selectedHidden);
    m_more->setAccessibleName(selectedHidden ? QStringLiteral("Weitere Bereiche, ausgewählt: ") + m_selected
                                             : QStringLiteral("Weitere Bereiche"));
    m_more->setToolTip(selectedHidden ? QStringLiteral("Weitere Bereiche · aktuell: ") + m_selected : QStringLiteral("Weitere Bereiche"));
    update();
}

void SectionTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The capsule ends with the row of buttons, also when the bar is given more width than the row
    // needs.
    const int w = std::min(width(), rowWidth(m_visible));
    QRectF capsule(0.5, 0.5, w - 1, kHeight - 1);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.fillPath(path, palette().color(QPalette::Base));
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.12);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
    if (m_more->isVisible() && m_more->property("showsDot").toBool()) {
        // A dot in the menu button's top trailing corner: the selected section hides in the menu.
        const QRect g = m_more->geometry();
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        // The offsets add up to right - 7 and top + 4. For a button at x 100, 44 wide, right is
        // 143 and the dot spans 136 to 143.
        p.drawEllipse(QRectF(g.right() - 8 - 7 + 8, g.top() + 8 - 4, 7, 7));
    }
}

}  // namespace ui::detail
