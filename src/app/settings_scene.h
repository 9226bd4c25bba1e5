#pragma once
// The program's settings scene: the one settings window of the process, made on first use with
// the runtime's store and link, with the main window's list editor for its list sheets. Opening
// it again raises the window that exists.

#include "ui/settings/settings_state.h"

#include <QPointer>
#include <memory>

namespace store {
class LibraryStore;
}

namespace ui {
class RuntimeLink;
namespace settings {
class SettingsWindow;
}
}  // namespace ui

namespace app {

class SettingsScene {
public:
    SettingsScene(store::LibraryStore& store, ui::RuntimeLink& runtime);
    ~SettingsScene();

    // Shows the settings window (made the first time) and brings it to the front.
    void open();
    ui::settings::SettingsWindow* window() const { return m_window.get(); }
    // The update checker the updates page shows, and the quit and new start a scheduled restore
    // asks for; set before the window is first opened.
    void setUpdates(std::shared_ptr<ui::settings::UpdatesLink> updates) { m_updates = std::move(updates); }
    void setRestart(std::function<void()> restart) { m_restart = std::move(restart); }

    // The program's services with the main window's list editor.
    static ui::settings::SettingsServices services();

private:
    store::LibraryStore& m_store;
    ui::RuntimeLink& m_runtime;
    std::unique_ptr<ui::settings::SettingsWindow> m_window;
    std::shared_ptr<ui::settings::UpdatesLink> m_updates;
    std::function<void()> m_restart;
};

}  // namespace app
