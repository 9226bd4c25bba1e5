#pragma once
// The main window: the sidebar, the recordings column and the detail column side by side, the
// sheets and confirmations the window's state asks for, and the work tied to the window's life
// (waiting for the pairing to be restored, the start list, and the poll of the recordings'
// statuses and the activity count every 3 s while work is pending and every 30 s otherwise).
// The whole content takes no input while an archive operation holds the library.

#include "ui/window/dashboard.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <memory>

class QLabel;
class QMessageBox;
class QSplitter;
class QStackedWidget;

namespace ui {

class ListEditorSheet;
class RecordingsColumn;
class Sidebar;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(LibraryStore& store, RuntimeLink& runtime, ApiServer* server, pairing::DirectPairingController* pairing,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    Dashboard& dashboard() { return *m_dashboard; }
    Sidebar* sidebar() const { return m_sidebar; }
    RecordingsColumn* recordingsColumn() const { return m_column; }

    // The pause of the status poll for these "<id>|<status>" texts: 3 s while any recording is
    // queued, uploaded or processing, else 30 s.
    static int activityLoopIntervalMs(const QStringList& signatures);
    // The status of one such text: its last non-empty piece after "|".
    static QString signatureStatus(const QString& signature);

    // A link of the program's scheme: opens a recording or hands the relay sign-in's state on;
    // anything else is ignored.
    void handleOpenUrl(const QString& link);

    // Shows the window centred on its screen at its minimum size or larger.
    void showCentred();

signals:
    // A link of the relay sign-in came back, with its "state".
    void relayBrowserAuthorizationReturned(const QString& state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void redraw();
    void presentSheets();
    void refreshDetail();
    void scheduleLibraryRefresh();
    void startLifeTasks();
    void stopLifeTasks();
    void waitForPairingRestore();
    void startupStep();
    void activityStep();
    int countActivities() const;
    void applyArchiveLock();

    LibraryStore& m_store;
    RuntimeLink& m_runtime;
    QPointer<ApiServer> m_server;
    QPointer<pairing::DirectPairingController> m_pairing;
    std::unique_ptr<Dashboard> m_dashboard;
    QSplitter* m_split = nullptr;
    Sidebar* m_sidebar = nullptr;
    RecordingsColumn* m_column = nullptr;
    QStackedWidget* m_detail = nullptr;
    QWidget* m_placeholder = nullptr;
    QWidget* m_detailPanel = nullptr;
    QLabel* m_detailTitle = nullptr;
    QLabel* m_detailSubtitle = nullptr;
    QLabel* m_detailBody = nullptr;
    QPointer<ListEditorSheet> m_listEditor;
    QPointer<QMessageBox> m_trashAlert;
    QPointer<QMessageBox> m_listAlert;
    QTimer m_loop;
    QTimer m_libraryRefresh;
    QStringList m_signatures;
    bool m_waitingForRestore = false;
    bool m_tasksRunning = false;
};

}  // namespace ui
