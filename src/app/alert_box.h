#pragma once
// The application's modal alerts: a message box before any window exists. Without a screen
// (the offscreen platform of a headless start) nobody could answer it, so the alert goes to the
// log and is answered with its last button, which in every start-up alert is the one that quits
// without touching the library. An alert that only tells something is shown without waiting:
// it stands beside the starting program until it is closed.

#include "backup/protection/alerts.h"

#include <QPointer>
#include <vector>

class QMessageBox;
class QWidget;

namespace app {

class MessageBoxPresenter : public backup::AlertPresenter {
public:
    int present(const backup::Alert& alert) override;
    void show(const backup::Alert& alert) override;
    // The alerts still standing are kept in front of `window` (their transient parent), which is
    // shown after them.
    void keepInFrontOf(QWidget* window);
    // How many shown alerts still stand.
    int standing() const;

private:
    std::vector<QPointer<QMessageBox>> m_standing;
};

}  // namespace app
