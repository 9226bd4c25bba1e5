/*
 * Declares a settings page with text fields for a place's name, position, radius and tags, a group
 * of switches for lists, and further fields for map settings.
 */
#pragma once

#include "ui/settings/settings_page.h"

#include <QList>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ui::settings {

// "Standortautomatisierung".
class LocationRulesPage : public SettingsPage {
    Q_OBJECT
public:
    explicit LocationRulesPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;

private:
    QVBoxLayout* m_rows = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    QLineEdit* m_radius = nullptr;
    QLineEdit* m_tags = nullptr;
    QLabel* m_listsHeading = nullptr;
    QVBoxLayout* m_listSwitches = nullptr;
    QList<records::RecordingListPayload> m_shownCandidates;
    QPushButton* m_save = nullptr;
    QLabel* m_message = nullptr;
    // The map's tile address and attribution and the address search's service.
    struct MapField {
        QLineEdit* field = nullptr;
        const char* key = nullptr;
        // A plain function pointer, so a free function or a lambda without captures fits here; one
        // that captures the page does not compile.
        QString (*problem)(const QString&) = nullptr;
        QLabel* message = nullptr;
    };
    QList<MapField> m_mapFields;
};

}  // namespace ui::settings
