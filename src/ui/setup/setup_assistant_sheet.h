#pragma once
// The setup assistant as a window-modal sheet of 760 × 590: the header, the step picker
// "Einrichtungsschritt", the step shown, and the footer with "Später" and "Weiter" (on the last
// step "Fertig"). Both buttons of the footer finish the assistant.

#include "ui/kit/alert.h"
#include "ui/kit/sheet.h"
#include "ui/setup/setup_assistant.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ui::kit {
class SegmentedPicker;
}

namespace ui::setup {

class SetupAssistantSheet : public kit::Sheet {
    Q_OBJECT
public:
    SetupAssistantSheet(QWidget* parent, RuntimeLink& runtime, std::function<void()> onFinish);

    SetupAssistant& assistant() { return m_assistant; }

private:
    QWidget* buildPairingStep();
    QWidget* buildRecordingsStep();
    QWidget* buildTranscriptionStep();
    QWidget* buildLanguageModelStep();
    void refresh();
    void refreshPairing();
    void refreshModels();
    void refreshLanguageModels();

    SetupAssistant m_assistant;
    kit::SegmentedPicker* m_steps = nullptr;
    QStackedWidget* m_pages = nullptr;
    QPushButton* m_later = nullptr;
    QPushButton* m_next = nullptr;
    // Pairing
    QWidget* m_pairedSummary = nullptr;
    QWidget* m_pairingForm = nullptr;
    kit::SegmentedPicker* m_mode = nullptr;
    QLabel* m_qrPanel = nullptr;
    QLabel* m_modeText = nullptr;
    QLineEdit* m_relayField = nullptr;
    QWidget* m_relayCheckRow = nullptr;
    QPushButton* m_relayCheck = nullptr;
    QLabel* m_relayReachable = nullptr;
    QWidget* m_relayConnected = nullptr;
    QWidget* m_browserBlock = nullptr;
    QPushButton* m_browserButton = nullptr;
    QLabel* m_userCode = nullptr;
    QLabel* m_authorizationMessage = nullptr;
    kit::AlertPresenter m_relayAlert{this};
    QLabel* m_status = nullptr;
    QLabel* m_expiry = nullptr;
    QPushButton* m_qrButton = nullptr;
    // Recordings
    QCheckBox* m_waveforms = nullptr;
    // Speech models
    QWidget* m_modelRows = nullptr;
    QVBoxLayout* m_modelLayout = nullptr;
    QLabel* m_modelsWaiting = nullptr;
    QWidget* m_primaryBox = nullptr;
    QComboBox* m_primary = nullptr;
    QPushButton* m_load = nullptr;
    QWidget* m_processingLock = nullptr;
    QString m_modelSignature;
    // Language model
    QWidget* m_pickers = nullptr;
    QComboBox* m_provider = nullptr;
    QComboBox* m_model = nullptr;
    QWidget* m_effortRow = nullptr;
    QComboBox* m_effort = nullptr;
    QLabel* m_noEffort = nullptr;
    QLabel* m_modelDescription = nullptr;
    QWidget* m_noModels = nullptr;
};

// The one way to show the assistant: over `parent`, window-modal. `onFinish` runs after "Fertig"
// or "Später" has stored the chosen models; `onClosed` whenever the sheet has closed, by those
// buttons or otherwise. The sheet deletes itself once closed.
SetupAssistantSheet* presentSetupAssistant(QWidget* parent, RuntimeLink& runtime, std::function<void()> onFinish,
                                           std::function<void()> onClosed);

}  // namespace ui::setup
