#pragma once
// The strip of section buttons above the detail view's main area. Plain buttons whose highlight
// comes only from the selected section (the bar never writes the selection: the owner does, in
// reply to `activated`), and an overflow menu for the trailing sections that do not fit. The
// number of buttons shown is chosen on every resize from the buttons' own size hints.

#include "ui/detail/detail_rules.h"

#include <QList>
#include <QWidget>

class QMenu;
class QToolButton;

namespace ui::detail {

class SectionTabBar : public QWidget {
    Q_OBJECT
public:
    explicit SectionTabBar(QList<DetailSection> sections, QWidget* parent = nullptr);

    void setSelectedSection(const QString& name);
    QString selectedSection() const { return m_selected; }
    // How many leading sections show as buttons now.
    int visibleCount() const { return m_visible; }
    QToolButton* overflowButton() const { return m_more; }
    QList<QToolButton*> buttons() const { return m_buttons; }
    // The natural width of the row with the first `visible` buttons.
    int rowWidth(int visible) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The person chose a section (also the one already selected).
    void activated(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    void refreshLook();
    QList<int> buttonWidths() const;

    QList<DetailSection> m_sections;
    QList<QToolButton*> m_buttons;
    QToolButton* m_more = nullptr;
    QMenu* m_menu = nullptr;
    QString m_selected;
    int m_visible = 0;
};

}  // namespace ui::detail
