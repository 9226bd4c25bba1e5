#pragma once
// The page "Updates": the section "App-Updates" with the update address, the two automatic
// options, the check on request and the note. The checker itself belongs to the program; the
// page reaches it through `UpdatesLink`.

#include "ui/settings/settings_page.h"

#include <QString>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace ui::settings {

// What the page needs of the update checker: its three settings and a check the person asked
// for (which shows its own outcome over `parent`). The menu command calls the same check.
class UpdatesLink {
public:
    virtual ~UpdatesLink() = default;
    virtual QString feedURL() const = 0;
    virtual void setFeedURL(const QString& url) = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    virtual bool automaticallyDownloads() const = 0;
    virtual void setAutomaticallyDownloads(bool on) = 0;
    virtual void checkForUpdates(QWidget* parent) = 0;
};

class UpdatesPage : public SettingsPage {
    Q_OBJECT
public:
    // Without a link (a window on its own) the page offers nothing to change.
    UpdatesPage(SettingsState& state, std::shared_ptr<UpdatesLink> link, QWidget* parent = nullptr);
    // Reads the checker's settings again: each visit starts from them.
    void refresh() override;
    // The page's own toggles stay as they are while it is shown.
    void stateChanged() override {}

private:
    void applyEnabled();

    std::shared_ptr<UpdatesLink> m_link;
    QLineEdit* m_address = nullptr;
    QLabel* m_noAddress = nullptr;
    QCheckBox* m_check = nullptr;
    QCheckBox* m_download = nullptr;
    QPushButton* m_checkNow = nullptr;
    // What the checker does and how an update is checked; its first sentence follows the settings.
    QLabel* m_note = nullptr;
};

}  // namespace ui::settings
