#pragma once

#include "ui/settings/settings_page.h"

class QLabel;
class QVBoxLayout;

namespace ui::kit {
class DisclosureGroup;
}  // namespace ui::kit

namespace ui::settings {

// "Aufnahmetypen": the active kinds, the historic ones, adding and the error line.
class RecordingKindsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit RecordingKindsPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;

private:
    QVBoxLayout* m_rows = nullptr;
    kit::DisclosureGroup* m_historic = nullptr;
    QLabel* m_error = nullptr;
};

}  // namespace ui::settings
