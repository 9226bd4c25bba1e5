#pragma once
// The encrypted database backup of the settings window, apart from any widget: whether an export
// or a restore may start now, the lock notice, and the two runs. An export writes the whole data
// set into a passphrase-encrypted archive; a restore checks an archive into a staging folder,
// asks, and schedules it for the next start of the program, then quits.
//
// While a run goes on the runtime's archive flag is set (the main window locks itself by it) and
// the local server is stopped. An export ends by starting the server again when it had been
// running, and only then shows its result. A scheduled restore keeps the flag set until the
// process ends: whatever happened in the library meanwhile would be replaced at the next start.
//
// Bound to the main thread; the archive work itself runs on the work pool.

#include "backup/archive/format.h"
#include "backup/archive/verify.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace store {
class LibraryStore;
}
class QWidget;

namespace ui {
class RuntimeLink;
}

namespace ui::settings {

// What the backup needs of the rest of the program; a test puts fakes in its place.
struct DatabaseServices {
    // The save panel for a new archive (`suggestedName` proposed) and the open panel for one;
    // `done` gets the chosen path, or none for a cancel.
    std::function<void(QWidget* parent, QString suggestedName, std::function<void(std::optional<QString>)> done)> chooseExportFile;
    std::function<void(QWidget* parent, std::function<void(std::optional<QString>)> done)> chooseArchive;
    // The passphrase prompt: a new one typed twice (`confirming`) or an existing one typed once.
    // `done` gets the passphrase exactly as typed, or none (cancelled or refused; a refusal has
    // been told by the prompt itself).
    std::function<void(QWidget* parent, bool confirming, std::function<void(std::optional<QString>)> done)> promptPassphrase;
    // The archive service, called on a worker thread.
    std::function<backup::archive::Result<backup::archive::ArchiveSummary>(QString destination, QString passphrase,
                                                                           backup::archive::Progress progress)>
        exportArchive;
    std::function<backup::archive::Result<backup::archive::StagedArchive>(QString archive, QString passphrase,
                                                                          backup::archive::Progress progress)>
        importArchive;
    std::function<backup::archive::Status(QUuid stagingID)> schedulePendingRestore;
    std::function<void(QUuid stagingID)> discardStaging;
    // How many video-link imports are waiting or running.
    std::function<int(store::LibraryStore& store)> activeImportJobs;
    // Asks the program to quit (it may defer or refuse) and, once it has quit, to start again.
    std::function<void()> requestRestart;
    // Today, for the proposed file name.
    std::function<QDate()> today;

    // The program's own: the real panels, the passphrase dialog, the archive service, the quit
    // controller (set by the program through `requestRestart`).
    static DatabaseServices program();
};

// Why a passphrase is refused: the alert's title and message. None: it is accepted. The length
// counts UTF-8 bytes and comes before the comparison; nothing is trimmed.
struct PassphraseRefusal {
    QString title;
    QString message;
};
std::optional<PassphraseRefusal> checkPassphrase(const QString& first, const std::optional<QString>& repeated);

class DatabaseState : public QObject {
    Q_OBJECT
public:
    // A message box the page shows: a result, a failure, or the restore's confirmation.
    struct Alert {
        enum class Kind { information, critical, warning, restoreConfirmation };
        Kind kind = Kind::information;
        QString title;
        QString message;
    };

    DatabaseState(store::LibraryStore& store, RuntimeLink& runtime, DatabaseServices services, QObject* parent = nullptr);
    ~DatabaseState() override;

    // Every recording of the store, trash included.
    int recordingCount() const;
    // No run, no capture, no pending processing and no video-link import: a run may start.
    bool canStart() const;
    // The orange line under the buttons, when something locks them: (text, symbol).
    std::optional<std::pair<QString, QString>> lockNote() const;
    // The progress line while a run goes on.
    QString progressText() const;
    bool operationActive() const;
    // The outcome of the last run.
    const std::optional<QString>& status() const { return m_status; }
    // The alert waiting to be shown (cleared by the page when it shows it).
    const std::optional<Alert>& pendingAlert() const { return m_alert; }
    std::optional<Alert> takeAlert();
    // Whether a restore has been scheduled in this process (the program is quitting).
    bool restoreScheduled() const { return m_restoreScheduled; }

    // "Quillbergcast-Datenbank-yyyy-MM-dd.zip" for today.
    QString suggestedFileName() const;

    // The buttons' actions: check, panel, passphrase, then the run.
    void startExport(QWidget* parent);
    void startRestore(QWidget* parent);
    // The runs themselves, with the file and passphrase chosen.
    void runExport(const QString& destination, const QString& passphrase);
    void runRestore(const QString& archive, const QString& passphrase);
    // The restore's confirmation answered.
    void confirmRestore();
    void cancelRestore();

    // Whether a run is waiting for its worker (a test waits for the end by it).
    bool isWorking() const { return m_working; }

Q_SIGNALS:
    void changed();

private:
    // Sets the flag and the first message, stops the server; remembers whether it was running.
    void begin();
    // The end of a run: the server again if it had been running, the flag and message cleared.
    void finish();
    void setStatus(const QString& text);
    void showAlert(Alert::Kind kind, const QString& title, const QString& message);
    // A progress text from the worker, delivered on the main thread.
    backup::archive::Progress progressRelay();

    store::LibraryStore& m_store;
    RuntimeLink& m_runtime;
    DatabaseServices m_services;
    std::optional<QString> m_status;
    std::optional<Alert> m_alert;
    std::optional<QUuid> m_staged;
    bool m_wasServerRunning = false;
    bool m_restoreScheduled = false;
    bool m_working = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace ui::settings
