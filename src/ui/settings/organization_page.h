/*
 * Declares the page for lists and tags, which remembers what it last drew so that a state change
 * redraws no more than needed.
 */
#pragma once

#include "ui/settings/settings_page.h"

#include <QList>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ui::kit {
class FlowLayout;
}  // namespace ui::kit

namespace ui::settings {

// "Listen" and "Tags".
class OrganizationPage : public SettingsPage {
    Q_OBJECT
public:
    explicit OrganizationPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;
    void stateChanged() override;

private:
    void refreshForm();
    // Compared with the state's revision and message in stateChanged() to choose between a full
    // refresh and the form alone.
    int m_drawnRevision = -1;
    std::optional<QString> m_drawnMessage;
    QVBoxLayout* m_listRows = nullptr;
    QWidget* m_chips = nullptr;
    kit::FlowLayout* m_chipLayout = nullptr;
    QLabel* m_noTags = nullptr;
    QLineEdit* m_tagName = nullptr;
    QComboBox* m_target = nullptr;
    QPushButton* m_assign = nullptr;
    // In the order of the picker's model, one row behind it because of the prompt.
    QList<SettingsState::TagTarget> m_targets;
    QStringList m_shownTags;
};

}  // namespace ui::settings
