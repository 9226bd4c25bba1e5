#pragma once
// "Mitteilungen": the desktop notices about finished or failed processing with the check for a
// notification service, and the test message to the paired phones with the push line.

#include "ui/settings/notifications_state.h"
#include "ui/settings/settings_page.h"

class QLabel;
class QPushButton;

namespace ui::settings {

class NotificationsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit NotificationsPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;
    NotificationsState& notifications() { return m_notifications; }

private:
    void redraw();

    NotificationsState m_notifications;
    QLabel* m_serviceMessage = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_pushLine = nullptr;
};

}  // namespace ui::settings
