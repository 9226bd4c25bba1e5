#pragma once

#include "ui/settings/settings_page.h"

#include <QList>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ui::settings {

// "Waveforms", "Markdown-Export" and "Startansicht".
class RecordingsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit RecordingsPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;
    // Puts the waveform preparation's section body in place of the placeholder.
    void setWaveformSection(QWidget* body);

private:
    QVBoxLayout* m_waveforms = nullptr;
    QWidget* m_waveformPlaceholder = nullptr;
    QLabel* m_folder = nullptr;
    QPushButton* m_remove = nullptr;
    QLabel* m_exportStatus = nullptr;
    QComboBox* m_startList = nullptr;
    QList<SettingsState::StartListOption> m_startOptions;
};

}  // namespace ui::settings
