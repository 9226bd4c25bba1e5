#pragma once
// The settings window: the ten categories in a sidebar beside the page of the selected one, the
// sheets and alerts its state asks for, and the loading that runs each time it is shown. One
// window for the process: closing hides it, and the next showing loads again.

#include "ui/kit/alert.h"
#include "ui/settings/settings_state.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <memory>

class QLabel;
class QListWidget;
class QSplitter;
class QStackedWidget;
class QDialog;

namespace ui::settings {

class RecordingKindEditor;
class SettingsPage;
class RecordingsPage;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(store::LibraryStore& store, RuntimeLink& runtime, SettingsServices services, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsState& state() { return *m_state; }
    // The page of a category.
    SettingsPage* page(SettingsCategory category) const { return m_pages.value(category); }
    // The waveform preparation's section body, for the "Aufnahmen" page.
    void setWaveformSection(QWidget* body);
    // The recording-kind editor while it is open.
    RecordingKindEditor* recordingKindEditor() const;
    QDialog* listEditor() const { return m_listEditor; }
    // Whether a size from the last run was saved for the window.
    bool restoredGeometry() const { return m_restoredGeometry; }
    // Shows the window at once on the screen of `anchor` (the window it was opened from), where
    // the window manager puts it, at the size it had last (in this run or the last one): its frame
    // lies wholly on the free area, and on a screen smaller than the window likes it is maximised
    // (ui/kit/window_placement.h).
    void showOver(const QWidget* anchor);
    // The least size the window likes: 920 × 700.
    static constexpr QSize kLeast{920, 700};

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void redraw();
    void presentSheets();
    void presentAlerts();

    std::function<QDialog*(QWidget*, std::function<void()>)> m_openSetupAssistant;
    std::unique_ptr<SettingsState> m_state;
    QSplitter* m_split = nullptr;
    QListWidget* m_sidebar = nullptr;
    QLabel* m_title = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    QHash<SettingsCategory, SettingsPage*> m_pages;
    QHash<SettingsCategory, QWidget*> m_scrolls;
    std::optional<SettingsCategory> m_shownCategory;
    bool m_shownOnce = false;
    bool m_restoredGeometry = false;
    bool m_placed = false;

    QPointer<RecordingKindEditor> m_kindEditor;
    QUuid m_kindEditorDraft;
    QPointer<QDialog> m_listEditor;
    QPointer<QDialog> m_setupAssistant;
    kit::AlertPresenter m_listAlert{this};
    kit::AlertPresenter m_tagsAlert{this};
    kit::AlertPresenter m_profileAlert{this};
    kit::AlertPresenter m_speakerAlert{this};
    kit::AlertPresenter m_kindAlert{this};
    kit::AlertPresenter m_modelAlert{this};
};

}  // namespace ui::settings
