#pragma once
// The page "Datenbank & Sicherung": the encrypted database backup, its lock and progress, and the
// passphrase prompt both runs use.

#include "ui/kit/alert.h"
#include "ui/settings/database_state.h"
#include "ui/settings/settings_page.h"

#include <QDialog>
#include <memory>

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ui::settings {

// The passphrase prompt: one password field to enter an archive's passphrase, or two to choose a
// new one. The typed text never leaves the dialog except through `passphrase()`.
class PassphraseDialog : public QDialog {
    Q_OBJECT
public:
    PassphraseDialog(bool confirming, QWidget* parent = nullptr);
    QString passphrase() const;
    std::optional<QString> repeated() const;

private:
    QLineEdit* m_first = nullptr;
    QLineEdit* m_second = nullptr;
};

// Opens the prompt over `parent` (window-modal, no nested loop); `done` gets the passphrase, or
// none when cancelled or refused (a refusal shows its own alert first).
void promptBackupPassphrase(QWidget* parent, bool confirming, std::function<void(std::optional<QString>)> done);

class DatabasePage : public SettingsPage {
    Q_OBJECT
public:
    // The backup's services: the program's own unless the window was given others.
    DatabasePage(SettingsState& state, DatabaseServices services, QWidget* parent = nullptr);
    // Counts the recordings again (the page is shown) and redraws.
    void refresh() override;
    // The window's state changed: only the derived rows follow.
    void stateChanged() override { redraw(); }

    DatabaseState& database() { return *m_database; }

private:
    // The buttons, the lock, the progress and the status, from the backup's state (no store read
    // beyond the lock's).
    void redraw();
    void presentAlert();

    std::unique_ptr<DatabaseState> m_database;
    QLabel* m_count = nullptr;
    QWidget* m_progressRow = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QWidget* m_buttonsRow = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_restore = nullptr;
    QWidget* m_lockRow = nullptr;
    QLabel* m_lockIcon = nullptr;
    QLabel* m_lockText = nullptr;
    QLabel* m_status = nullptr;
    kit::AlertPresenter m_alerts{this};
};

}  // namespace ui::settings
