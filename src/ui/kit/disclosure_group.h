#pragma once
// A disclosure group: a header button with an arrow and a title that shows or hides the content
// below it. The expansion is a value the caller may keep (in the settings, for example).

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace ui::kit {

class DisclosureGroup : public QWidget {
    Q_OBJECT
public:
    DisclosureGroup(const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return m_layout; }
    QWidget* content() const { return m_content; }
    QToolButton* header() const { return m_header; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

Q_SIGNALS:
    // After a click on the header (not after setExpanded).
    void toggled(bool expanded);

private:
    QToolButton* m_header;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    bool m_expanded = true;
};

}  // namespace ui::kit
