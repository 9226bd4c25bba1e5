#pragma once
// The program's side of the update checker: its three settings, the daily check while automatic
// checking is on, and the check a person asks for from the menu or the settings page, whose
// outcome it shows in a message box. A downloaded update is only offered: the box opens its
// folder, and the person installs it.
//
// Bound to the main thread.

#include "app/updates/update_checker.h"
#include "ui/settings/updates_page.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>

namespace app::updates {

class UpdateController : public QObject, public ui::settings::UpdatesLink {
    Q_OBJECT
public:
    explicit UpdateController(CheckerOptions options = {}, QObject* parent = nullptr);
    ~UpdateController() override;

    QString feedURL() const override;
    void setFeedURL(const QString& url) override;
    bool automaticallyChecks() const override;
    void setAutomaticallyChecks(bool on) override;
    bool automaticallyDownloads() const override;
    void setAutomaticallyDownloads(bool on) override;
    // A check the person asked for: always shows its outcome, and downloads a newer version.
    void checkForUpdates(QWidget* parent) override;

    // The automatic check: says something only when a newer version is there; downloads it when
    // automatic loading is on. Runs once a day while automatic checking is on.
    void checkAutomatically(QWidget* parent);

    // How a folder is opened (the desktop's file manager by default); tests look instead.
    void setFolderOpener(std::function<void(const QUrl&)> open) { m_openFolder = std::move(open); }
    // The window over which the automatic check's offer is shown.
    void setOfferParent(QWidget* parent) { m_offerParent = parent; }

    UpdateChecker& checker() { return m_checker; }
    // The box of the last outcome while it is open.
    QMessageBox* outcomeBox() const { return m_box; }

Q_SIGNALS:
    // A check the person asked for has ended and its box is open.
    void outcomeShown(const app::updates::CheckOutcome& outcome);

private:
    void run(QPointer<QWidget> parent, bool asked, bool download);
    void show(QWidget* parent, const CheckOutcome& outcome);
    void scheduleDaily();

    UpdateChecker m_checker;
    QTimer m_daily;
    QTimer m_first;
    QPointer<QWidget> m_offerParent;
    QPointer<QMessageBox> m_box;
    std::function<void(const QUrl&)> m_openFolder;
};

}  // namespace app::updates
