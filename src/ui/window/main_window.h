#pragma once
// The main window: the sidebar, the recordings column and the detail column side by side, the
// sheets and confirmations the window's state asks for, and the work tied to the window's life
// (waiting for the pairing to be restored, the start list, the poll of the recordings' statuses
// and the activity count every 3 s while work is pending and every 30 s otherwise, and the poll
// of the video-link imports every second). The window owns the computer's recorder: each time it
// appears it hands the recorder to the server for the phone's capture commands, and from then on
// the runtime's `localRecordingActive` says whether the recorder starts, records or stops. A click
// on a desktop notice of a processed recording selects that recording.
// The whole content takes no input while an archive operation holds the library.

#include "ui/detail/recording_detail_view.h"
#include "ui/kit/alert.h"
#include "ui/window/main_window_state.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

class QAction;
class QLabel;
namespace capture {
class RecordingController;
}
namespace library::merge {
class JointSummaryWriter;
}
class QSplitter;
class QStackedWidget;

namespace ui::places {
class PinListView;
class RecordingsMapView;
}  // namespace ui::places

namespace ui {

class CaptureBar;
class CaptureDesk;
class CapturePresentations;
class ImportDesk;
class MergeDesk;
class ListEditorSheet;
class RecordingsColumn;
class Sidebar;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(store::LibraryStore& store, RuntimeLink& runtime, server::ApiServer* server, pairing::DirectPairingController* pairing,
               QWidget* parent = nullptr);
    // A window made before its library (while the start judges the store): its menu, columns and
    // controls, showing nothing of a library. It may be shown before attach() (nothing paints it
    // before the event loop runs); it appears (its start list, its tasks) once attached.
    explicit MainWindow(QWidget* parent = nullptr);
    // The library, the runtime, the server and the pairing it shows, once.
    void attach(store::LibraryStore& store, RuntimeLink& runtime, server::ApiServer* server, pairing::DirectPairingController* pairing);
    bool attached() const { return m_store != nullptr; }
    ~MainWindow() override;

    MainWindowState& state() { return *m_windowState; }
    // The window's own recorder, made with the window (it takes up a capture an earlier run left).
    capture::RecordingController& recorder() const { return *m_recorder; }
    Sidebar* sidebar() const { return m_sidebar; }
    // The detail view of the selected recording, if one is selected.
    detail::RecordingDetailView* detailView() const { return m_detailView; }
    RecordingsColumn* recordingsColumn() const { return m_column; }
    // The map mode's two columns, made when the map is first shown (null until then).
    places::PinListView* pinList() const { return m_pinList; }
    places::RecordingsMapView* recordingsMap() const { return m_recordingsMap; }
    // Capturing, importing and merging from the window, and what they show.
    CaptureDesk& captureDesk() const { return *m_captureDesk; }
    ImportDesk& importDesk() const { return *m_importDesk; }
    MergeDesk& mergeDesk() const { return *m_mergeDesk; }
    CapturePresentations& capturePresentations() const { return *m_capturePresentations; }

    // The pause of the status poll for these "<id>|<status>" texts: 3 s while any recording is
    // queued, uploaded or processing, else 30 s.
    static int activityLoopIntervalMs(const QStringList& signatures);
    // The status of one such text: its last non-empty piece after "|".
    static QString signatureStatus(const QString& signature);

    // The pause of the video-link watcher.
    static constexpr int kImportWatchMs = 1000;

    // A link of the program's scheme: opens a recording or hands the relay sign-in's state on;
    // anything else is ignored.
    void handleOpenUrl(const QString& link);

    // The setup assistant's sheet while it is shown.
    QDialog* setupAssistantSheet() const { return m_setupAssistant; }

    // Shows the window at once, where the window manager puts it: at the size it had last time,
    // else at four fifths of its screen's free area (ui/window/window_size.h), its frame within
    // the free area; maximised on a screen smaller than the window likes (ui/kit/window_placement.h).
    void showCentred();
    // Shows the window again in front of the others: un-minimised, raised and active (a closed
    // window is only hidden; a second start or a notice brings it back).
    void bringToFront();

    // What the menu command "Einstellungen …" runs: the program's settings scene opens its one
    // settings window, or raises it when it is open.
    void setSettingsOpener(std::function<void()> open) { m_openSettings = std::move(open); }
    QAction* settingsAction() const { return m_settingsAction; }
    // What the menu command "Nach Updates suchen …" runs: the program's update check, the same
    // the settings page's button starts.
    void setUpdateChecker(std::function<void()> check) { m_checkForUpdates = std::move(check); }
    QAction* updateCheckAction() const { return m_updateCheckAction; }

Q_SIGNALS:
    // "Beenden" (Ctrl+Q): the program's quit, which the application runs (closing the window
    // only hides it, and the program goes on serving the phone).
    void quitRequested();
    // A link of the relay sign-in came back, with its "state".
    void relayBrowserAuthorizationReturned(const QString& state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Sets the three columns for the window's width (see ui/window/column_widths.h).
    void fitColumns();
    void redraw();
    void presentSheets();
    void refreshDetail();
    void makeMapColumns();
    void ensureMapColumns();
    void refreshMap();
    void replaceDetailView(detail::RecordingDetailView* view);
    void orderFocusChain();
    // The list sheet for a new manual list that the recording goes into once it is made.
    void newListFor(const QUuid& recordingID);
    void scheduleLibraryRefresh();
    void startLifeTasks();
    void stopLifeTasks();
    void waitForPairingRestore();
    void startupStep();
    void activityStep();
    int countActivities() const;
    // "<ID>|<status>" of every recording, in ascending order: what the status poll compares.
    QStringList recordingStatuses() const;
    void applyArchiveLock();
    void appear();
    void syncCaptureActivity();
    void recorderChanged();
    void watchImports();

    store::LibraryStore* m_store = nullptr;
    RuntimeLink* m_runtime = nullptr;
    QPointer<server::ApiServer> m_server;
    QPointer<pairing::DirectPairingController> m_pairing;
    std::unique_ptr<MainWindowState> m_windowState;
    std::unique_ptr<capture::RecordingController> m_recorder;
    std::unique_ptr<library::merge::JointSummaryWriter> m_mergeSummaries;
    std::unique_ptr<CaptureDesk> m_captureDesk;
    std::unique_ptr<ImportDesk> m_importDesk;
    std::unique_ptr<MergeDesk> m_mergeDesk;
    CapturePresentations* m_capturePresentations = nullptr;
    struct CaptureFlags {
        bool recording = false, starting = false, stopping = false;
        bool operator==(const CaptureFlags&) const = default;
    };
    CaptureFlags m_captureFlags;
    QSplitter* m_split = nullptr;
    bool m_columnsFitted = false;
    // The person gave the columns their widths (now or at an earlier start): they stay as the
    // window changes its size; until then the columns are fitted to each width it takes.
    bool m_columnsChosen = false;
    Sidebar* m_sidebar = nullptr;
    RecordingsColumn* m_column = nullptr;
    QStackedWidget* m_detail = nullptr;
    QWidget* m_placeholder = nullptr;
    QPointer<detail::RecordingDetailView> m_detailView;
    int m_searchHandOver = 0;  // the window state's row clicks the detail column has seen
    QWidget* m_middle = nullptr;  // the recordings column, and the pin list beside it
    places::PinListView* m_pinList = nullptr;
    places::RecordingsMapView* m_recordingsMap = nullptr;
    bool m_drawingMap = false;
    QPointer<ListEditorSheet> m_listEditor;
    QPointer<QDialog> m_setupAssistant;
    // One question each while the state asks for it.
    kit::AlertPresenter m_trashAlert{this};
    kit::AlertPresenter m_listAlert{this};
    QTimer m_loop;
    QTimer m_libraryRefresh;
    QStringList m_signatures;
    QTimer m_importWatch;
    QList<records::YouTubeImportJob> m_importJobs;
    bool m_waitingForRestore = false;
    bool m_tasksRunning = false;
    std::function<void()> m_openSettings;
    std::function<void()> m_checkForUpdates;
    QAction* m_updateCheckAction = nullptr;
    QAction* m_settingsAction = nullptr;
};

}  // namespace ui
