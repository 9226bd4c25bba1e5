#include "ui/detail/section_tab_bar.h"

#include "ui/kit/literal_text.h"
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
constexpr int kHeight = 44;
constexpr int kMenuWidth = 44;
}  // namespace

SectionTabBar::SectionTabBar(QList<DetailSection> sections, QWidget* parent) : QWidget(parent), m_sections(std::move(sections)) {
    setAccessibleName(QStringLiteral("Aufnahmebereiche"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    f.setWeight(QFont::DemiBold);
    for (const auto& section : m_sections) {
        auto* b = new QToolButton(this);
        b->setText(kit::literalControlText(section.name));
        b->setIcon(kit::symbolIcon(section.icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setFont(f);
        b->setIconSize(QSize(18, 18));
        b->setFixedHeight(kHeight - 2 * kPadding);
        b->setToolTip(section.name);
        b->setAccessibleName(section.name);
        const QString name = section.name;
        connect(b, &QToolButton::clicked, this, [this, name] { emit activated(name); });
        m_buttons << b;
    }
    m_more = new QToolButton(this);
    m_more->setIcon(kit::symbolIcon(QStringLiteral("ellipsis")));
    m_more->setAutoRaise(true);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setFixedSize(kMenuWidth, kHeight - 2 * kPadding);
    m_menu = new QMenu(m_more);
    m_more->setMenu(m_menu);
    refreshLook();
    relayout();
}

QList<int> SectionTabBar::buttonWidths() const {
    QList<int> out;
    for (auto* b : m_buttons) out << b->sizeHint().width() + 16;
    return out;
}

int SectionTabBar::rowWidth(int visible) const { return sectionRowWidth(buttonWidths(), kMenuWidth, visible, kGap, kPadding); }

QSize SectionTabBar::sizeHint() const { return QSize(rowWidth(int(m_buttons.size())), kHeight); }
QSize SectionTabBar::minimumSizeHint() const { return QSize(rowWidth(0), kHeight); }

void SectionTabBar::setSelectedSection(const QString& name) {
    if (name == m_selected) return;
    m_selected = name;
    refreshLook();
}

void SectionTabBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void SectionTabBar::relayout() {
    const QList<int> widths = buttonWidths();
    const int n = visibleSectionCount(widths, kMenuWidth, width(), kGap, kPadding);
    const bool changedCount = n != m_visible;
    m_visible = n;
    int x = kPadding;
    for (int i = 0; i < m_buttons.size(); ++i) {
        QToolButton* b = m_buttons[i];
        if (i < n) {
            b->setGeometry(x, kPadding, widths[i], kHeight - 2 * kPadding);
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
    if (changedCount) refreshLook();
}

void SectionTabBar::refreshLook() {
    bool selectedHidden = false;
    m_menu->clear();
    for (int i = 0; i < m_sections.size(); ++i) {
        const auto& section = m_sections[i];
        const bool selected = section.name == m_selected;
        QToolButton* b = m_buttons[i];
        // The highlight says which section is shown; it is drawn from the selection only.
        b->setProperty("selectedSection", selected);
        b->setStyleSheet(selected ? QStringLiteral("QToolButton { background: palette(midlight); border-radius: 19px; padding: 0 12px; }")
                                  : QStringLiteral("QToolButton { padding: 0 12px; border-radius: 19px; }"));
        b->setAccessibleDescription(selected ? QStringLiteral("ausgewählt") : QString());
        if (i >= m_visible) {
            if (selected) selectedHidden = true;
            QAction* a = m_menu->addAction(kit::symbolIcon(selected ? QStringLiteral("checkmark") : section.icon),
                                           kit::literalControlText(section.name));
            const QString name = section.name;
            connect(a, &QAction::triggered, this, [this, name] { emit activated(name); });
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
        p.drawEllipse(QRectF(g.right() - 8 - 7 + 8, g.top() + 8 - 4, 7, 7));
    }
}

}  // namespace ui::detail
