#include "app/settings_scene.h"

#include <QApplication>

#include "store/library_store.h"
#include "ui/audio/waveform_preparation_section.h"
#include "ui/settings/database_state.h"
#include "ui/settings/settings_window.h"
#include "ui/setup/setup_assistant_sheet.h"
#include "ui/window/list_editor.h"

namespace app {

SettingsScene::SettingsScene(store::LibraryStore& store, ui::RuntimeLink& runtime) : m_store(store), m_runtime(runtime) {}

SettingsScene::~SettingsScene() = default;

ui::settings::SettingsServices SettingsScene::services() {
    auto services = ui::settings::SettingsServices::program();
    services.openListEditor = [](store::LibraryStore& store, std::optional<records::RecordingListPayload> existing, QString kind, QWidget* parent,
                                 std::function<void(std::optional<records::RecordingListPayload>, bool)> done) -> QDialog* {
        auto* sheet = new ui::ListEditorSheet(store, std::move(existing), kind, parent);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(sheet, &QDialog::finished, sheet, [sheet, done] { done(sheet->savedList(), sheet->didSave()); });
        sheet->present();
        return sheet;
    };
    return services;
}

void SettingsScene::open() {
    if (!m_window) {
        auto withAssistant = services();
        // The pairing page's "Einrichtung erneut anzeigen" opens the program's one setup assistant.
        ui::RuntimeLink* runtime = &m_runtime;
        withAssistant.openSetupAssistant = [runtime](QWidget* parent, std::function<void()> closed) -> QDialog* {
            return ui::setup::presentSetupAssistant(parent, *runtime, {}, std::move(closed));
        };
        withAssistant.updates = m_updates;
        withAssistant.database = std::make_shared<ui::settings::DatabaseServices>(ui::settings::DatabaseServices::program());
        withAssistant.database->requestRestart = m_restart;
        m_window = std::make_unique<ui::settings::SettingsWindow>(m_store, m_runtime, std::move(withAssistant));
        m_window->setWaveformSection(new ui::audio::WaveformPreparationSection(m_runtime));
    }
    // A first opening stands over the window it was opened from, not in the screen's corner;
    // later ones where the person left it, on the screen with its title bar.
    m_window->showOver(QApplication::activeWindow());
    m_window->raise();
    m_window->activateWindow();
}

}  // namespace app
