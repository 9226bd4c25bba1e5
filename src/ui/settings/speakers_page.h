/*
 * Declares the settings page "Sprecherprofile": an on/off switch, tuning sliders, status lines and
 * two action buttons, with `refresh` as the override that updates it.
 */
#pragma once

#include "ui/settings/settings_page.h"

#include <QList>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace ui::kit {
class DisclosureGroup;
}  // namespace ui::kit

namespace ui::settings {

// "Sprecherprofile".
class SpeakersPage : public SettingsPage {
    Q_OBJECT
public:
    explicit SpeakersPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;

private:
    struct SliderRow {
        // A pointer to member names which `double` of the configuration the row edits, and yields
        // a value only together with a configuration object. It has no default, so set it when
        // building a row.
        double speakers::SpeakerProfilerConfiguration::*field;
        double minimum;
        double maximum;
        QString unit;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    QCheckBox* m_enabled = nullptr;
    kit::DisclosureGroup* m_tuning = nullptr;
    QList<SliderRow> m_sliders;
    QLabel* m_statusIcon = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_calibrated = nullptr;
    QLabel* m_lastRun = nullptr;
    QLabel* m_message = nullptr;
    QVBoxLayout* m_names = nullptr;
    QStringList m_shownNames;
    QPushButton* m_analyse = nullptr;
    QPushButton* m_rebuild = nullptr;
    QLabel* m_saved = nullptr;
};

}  // namespace ui::settings
