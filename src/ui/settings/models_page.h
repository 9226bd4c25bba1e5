#pragma once
// "Transkription & Sprachmodelle": the local speech models with their downloads, the default
// models of new recordings, the default language model and the providers' access. Rows are kept
// per model and only updated, so a download's progress does not rebuild the page; the provider
// editor's fields live as long as the page.

#include "ui/settings/models_state.h"
#include "ui/settings/settings_page.h"

#include <QHash>
#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ui::shared {
class ProviderEditor;
}

namespace ui::settings {

class ProcessingPage : public SettingsPage {
    Q_OBJECT
public:
    explicit ProcessingPage(SettingsState& state, QWidget* parent = nullptr);
    void refresh() override;
    ModelsState& models() { return m_models; }
    shared::ProviderEditor* providerEditor() const { return m_providers; }

private:
    struct ModelRow {
        QString id;
        QWidget* box = nullptr;
        QLabel* name = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* text = nullptr;
        QPushButton* load = nullptr;
        QPushButton* replace = nullptr;
        QPushButton* remove = nullptr;
        QLabel* error = nullptr;
    };
    struct DefaultRow {
        QString id;
        QCheckBox* toggle = nullptr;
        QLabel* detail = nullptr;
    };
    void rebuildRows();
    void redraw();

    ModelsState m_models;
    QStringList m_shownIDs;
    QVBoxLayout* m_modelRows = nullptr;
    QList<ModelRow> m_rows;
    QLabel* m_modelsLock = nullptr;
    QPushButton* m_refreshStatuses = nullptr;
    QVBoxLayout* m_defaultRows = nullptr;
    QList<DefaultRow> m_defaults;
    QWidget* m_primaryRow = nullptr;
    QComboBox* m_primary = nullptr;
    QLabel* m_defaultsLock = nullptr;

    QWidget* m_modelChoiceRow = nullptr;
    QComboBox* m_languageModel = nullptr;
    QWidget* m_reasoningRow = nullptr;
    QComboBox* m_reasoning = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_loading = nullptr;
    QLabel* m_languageError = nullptr;
    QPushButton* m_refreshLanguageModels = nullptr;
    shared::ProviderEditor* m_providers = nullptr;
};

}  // namespace ui::settings
