/*
 * Runs the encrypted backup and restore behind the settings page and reports back through a status
 * text, one pending alert and the changed signal. A button handler checks canStart, collects a
 * file and a passphrase through callbacks, checks again and hands over to a run, which calls
 * begin, does the archive work off the main thread and takes the result back here. An export then
 * ends in finish; a checked restore pauses with its staging id in m_staged until confirmRestore or
 * cancelRestore answers. m_working covers only the worker's part, while the runtime's archive flag
 * also covers that pause.
 */
#include "ui/settings/database_state.h"

#include "backup/archive/export.h"
#include "import/youtube_imports.h"
#include "platform/async.h"
#include "store/library_store.h"
#include "ui/kit/guard.h"
#include "ui/shared/runtime_link.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

namespace ui::settings {

namespace {
QString preparingText() { return QStringLiteral("Datenbankzugriffe werden kurz angehalten …"); }
QString quittingText() { return QStringLiteral("Die App wird beendet …"); }
constexpr QLatin1StringView kRestoreFailed{"Wiederherstellung fehlgeschlagen"};
}  // namespace

std::optional<PassphraseRefusal> checkPassphrase(const QString& first, const std::optional<QString>& repeated) {
    // Umlauts count more than once here: six "ü" are 6 characters but 12 bytes, so the length is
    // taken after the conversion.
    const qsizetype bytes = first.toUtf8().size();
    if (bytes < backup::archive::kMinPassphraseBytes || bytes > backup::archive::kMaxPassphraseBytes)
        return PassphraseRefusal{QStringLiteral("Passwort ungültig"), QStringLiteral("Das Passwort muss zwischen 12 und 4096 UTF-8-Bytes lang sein.")};
    // An existing passphrase is typed once and arrives without a repetition, which skips this
    // comparison.
    if (repeated && *repeated != first)
        return PassphraseRefusal{QStringLiteral("Passwörter stimmen nicht überein"),
                                 QStringLiteral("Bitte starte den Export erneut und gib dasselbe Passwort zweimal ein.")};
    return std::nullopt;
}

// The store and the runtime are held by reference and must outlive this object; the services are
// moved in and owned here.
DatabaseState::DatabaseState(store::LibraryStore& store, RuntimeLink& runtime, DatabaseServices services, QObject* parent)
    : QObject(parent), m_store(store), m_runtime(runtime), m_services(std::move(services)) {
    // The page follows the flag, the message and the capture as the runtime changes them.
    connect(&m_runtime, &RuntimeLink::changed, this, &DatabaseState::changed);
    connect(&m_runtime, &RuntimeLink::pairingChanged, this, &DatabaseState::changed);
}

DatabaseState::~DatabaseState() { *m_alive = false; }

// Counts by fetching the payloads of all recordings, so each call costs as much as reading the
// whole list.
int DatabaseState::recordingCount() const { return int(m_store.allRecordingPayloads().size()); }

bool DatabaseState::canStart() const {
    // The scheduled restore is tested apart from the runtime's flag, so a new run stays barred
    // even if that flag were cleared before the process ends.
    if (m_runtime.databaseArchiveOperationActive() || m_restoreScheduled) return false;
    if (m_runtime.localRecordingActive()) return false;
    if (m_store.hasPendingProcessing()) return false;
    // A video link that finishes while the archive is written would add a recording after the
    // store's snapshot; the backup waits for the imports as it waits for the transcriptions.
    if (m_services.activeImportJobs && m_services.activeImportJobs(m_store) > 0) return false;
    return true;
}

// Tests the same outside locks as canStart, in the same order, so the note names the first one
// that applies. A running archive operation gives no note: an empty result does not mean that a
// run may start.
std::optional<std::pair<QString, QString>> DatabaseState::lockNote() const {
    if (m_runtime.localRecordingActive())
        return std::pair{QStringLiteral("Während einer laufenden Aufnahme ist die Sicherung gesperrt."), QStringLiteral("record.circle")};
    if (m_store.hasPendingProcessing())
        return std::pair{QStringLiteral("Warte, bis alle Transkriptionen abgeschlossen sind."), QStringLiteral("hourglass")};
    if (m_services.activeImportJobs && m_services.activeImportJobs(m_store) > 0)
        return std::pair{QStringLiteral("Warte, bis alle Video-Importe abgeschlossen sind."), QStringLiteral("hourglass")};
    return std::nullopt;
}

QString DatabaseState::progressText() const {
    return m_runtime.databaseArchiveOperationMessage().value_or(QStringLiteral("Datenbank wird vorbereitet …"));
}

bool DatabaseState::operationActive() const { return m_runtime.databaseArchiveOperationActive(); }

std::optional<DatabaseState::Alert> DatabaseState::takeAlert() {
    // A moved-from optional still holds a value, so the reset is what really empties the slot;
    // without it the page would be offered a blank alert next time.
    auto a = std::move(m_alert);
    m_alert.reset();
    return a;
}

QString DatabaseState::suggestedFileName() const {
    // The injected clock wins, and the system date is the fallback. With year, month and day in
    // that order, the files sort by age in a folder listing, while two exports on one day propose
    // the same name.
    const QDate day = m_services.today ? m_services.today() : QDate::currentDate();
    return QStringLiteral("Quillbergcast-Datenbank-") + day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".zip");
}

void DatabaseState::startExport(QWidget* parent) {
    if (!canStart() || !m_services.chooseExportFile || !m_services.promptPassphrase) return;
    // The panels answer through callbacks that may come after this object is gone, so each step
    // holds a guarded pointer and tests it before touching a member.
    QPointer<DatabaseState> self(this);
    m_services.chooseExportFile(parent, suggestedFileName(), [self, parent](std::optional<QString> path) {
        if (!self || !path || path->isEmpty()) return;
        // True asks for a new passphrase with its repetition; the restore passes false, because
        // the archive already fixes what it must be.
        self->m_services.promptPassphrase(parent, true, [self, destination = *path](std::optional<QString> passphrase) {
            // The state may have changed while the panels were open.
            if (!self || !passphrase || !self->canStart()) return;
            self->runExport(destination, *passphrase);
        });
    });
}

void DatabaseState::startRestore(QWidget* parent) {
    if (!canStart() || !m_services.chooseArchive || !m_services.promptPassphrase) return;
    QPointer<DatabaseState> self(this);
    m_services.chooseArchive(parent, [self, parent](std::optional<QString> path) {
        if (!self || !path || path->isEmpty()) return;
        self->m_services.promptPassphrase(parent, false, [self, archive = *path](std::optional<QString> passphrase) {
            // Minutes may pass between the click and this answer, and a recording or an import may
            // have begun meanwhile, so the first check no longer counts.
            if (!self || !passphrase || !self->canStart()) return;
            self->runRestore(archive, *passphrase);
        });
    });
}

void DatabaseState::begin() {
    // Must be read before the server is stopped below; afterwards it would always read as stopped
    // and finish would never bring the server back.
    m_wasServerRunning = m_runtime.pairing().serverRunning;
    m_runtime.setDatabaseArchiveOperationActive(true);
    m_runtime.setDatabaseArchiveOperationMessage(preparingText());
    // No request may reach the database while the archive is written or checked.
    m_runtime.setServerRunning(false);
    m_working = true;
    Q_EMIT changed();
}

void DatabaseState::finish() {
    // Cleared first, so that progress texts still queued for the main thread are dropped and
    // cannot reappear after the message is reset below.
    m_working = false;
    // A server that was already off before the run stays off.
    if (m_wasServerRunning) m_runtime.setServerRunning(true);
    m_runtime.setDatabaseArchiveOperationActive(false);
    m_runtime.setDatabaseArchiveOperationMessage(std::nullopt);
    Q_EMIT changed();
}

void DatabaseState::setStatus(const QString& text) {
    m_status = text;
    Q_EMIT changed();
}

// There is one slot: a second alert replaces one that the page has not taken yet.
void DatabaseState::showAlert(Alert::Kind kind, const QString& title, const QString& message) {
    m_alert = Alert{kind, title, message};
    Q_EMIT changed();
}

backup::archive::Progress DatabaseState::progressRelay() {
    // Called on the worker; each text reaches the runtime on the main thread, and only while the
    // run that sent it is still going (a late text must not come back after the end).
    QPointer<DatabaseState> self(this);
    return [self](const QString& text) {
        // The receiver is the application object, not this one, so the worker can queue a text
        // without touching the state; self is looked at only inside the queued call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text] {
                // After a restore is scheduled the quitting text must stay, so late texts are
                // dropped then too.
                if (self && self->m_working && !self->m_restoreScheduled) self->m_runtime.setDatabaseArchiveOperationMessage(text);
            },
            Qt::QueuedConnection);
    };
}

void DatabaseState::runExport(const QString& destination, const QString& passphrase) {
    begin();
    // The worker gets its own copies of the service, the paths and the passphrase, so the work
    // does not reach into this object from another thread.
    auto exportArchive = m_services.exportArchive;
    auto progress = progressRelay();
    auto work = [exportArchive, destination, passphrase, progress] { return exportArchive(destination, passphrase, progress); };
    kit::whenDone(this, platform::runBlocking(work),
                  [this, destination](backup::archive::Result<backup::archive::ArchiveSummary> result) {
                      // The phone's API comes back as soon as the archive is written, not when
                      // the result alert is closed.
                      finish();
                      if (result.ok()) {
                          const bool one = result->recordingCount == 1;
                          // The size uses powers of 1000 with one decimal: 1500000 bytes read as
                          // 1.5 MB, with the decimal sign of the current locale.
                          setStatus(QStringLiteral("Sicherung erstellt: %1 %2 · %3")
                                        .arg(QString::number(result->recordingCount),
                                             one ? QStringLiteral("Aufnahme") : QStringLiteral("Aufnahmen"),
                                             QLocale().formattedDataSize(result->archiveBytes, 1, QLocale::DataSizeSIFormat)));
                          // The path is filled in last: a chained arg would otherwise replace a
                          // marker such as %1 that happens to be part of the folder's name.
                          showAlert(Alert::Kind::information, QStringLiteral("Sicherung erstellt"),
                                    (one ? QStringLiteral("%1 Aufnahme wurde verschlüsselt exportiert nach:\n%2")
                                         : QStringLiteral("%1 Aufnahmen wurden verschlüsselt exportiert nach:\n%2"))
                                        .arg(result->recordingCount)
                                        .arg(destination));
                      } else {
                          const QString text = result.error().description();
                          setStatus(text);
                          showAlert(Alert::Kind::critical, QStringLiteral("Export fehlgeschlagen"), text);
                      }
                  });
}

void DatabaseState::runRestore(const QString& archive, const QString& passphrase) {
    begin();
    auto importArchive = m_services.importArchive;
    auto progress = progressRelay();
    auto work = [importArchive, archive, passphrase, progress] { return importArchive(archive, passphrase, progress); };
    kit::whenDone(this, platform::runBlocking(work),
                  [this](backup::archive::Result<backup::archive::StagedArchive> result) {
                      // The worker is done on both paths. Clearing this now also keeps late
                      // progress texts out while the confirmation is open.
                      m_working = false;
                      if (!result.ok()) {
                          const QString text = result.error().description();
                          setStatus(text);
                          finish();
                          showAlert(Alert::Kind::critical, kRestoreFailed, text);
                          return;
                      }
                      // The run stays active (server stopped) while the confirmation is open.
                      m_staged = result->stagingID;
                      // Nothing has been replaced yet. The archive lies in staging under the id
                      // kept in m_staged, and either answer takes that id out again.
                      showAlert(Alert::Kind::restoreConfirmation, QStringLiteral("Gesamte Datenbank ersetzen?"),
                                QStringLiteral("Das Archiv enthält %1 Aufnahmen. Der aktuelle Bestand auf diesem Computer wird vollständig ersetzt, "
                                               "einschließlich Medien und Sprecherprofile. Eine Quarantänekopie des bisherigen Bestands "
                                               "bleibt für eine spätere manuelle Rücksicherung erhalten.\n\nDie App muss dafür beendet und "
                                               "neu gestartet werden.")
                                    .arg(result->summary.recordingCount));
                  });
}

void DatabaseState::confirmRestore() {
    if (!m_staged) return;
    // Emptying m_staged before anything else makes a second answer to the same question return at
    // the check above.
    const QUuid staged = *std::exchange(m_staged, std::nullopt);
    const auto scheduled = m_services.schedulePendingRestore(staged);
    if (!scheduled.ok()) {
        // A restore that could not be scheduled leaves nothing to wait for, so the staged copy is
        // given up and finish reopens the library.
        if (m_services.discardStaging) m_services.discardStaging(staged);
        const QString text = scheduled.error().description();
        setStatus(text);
        finish();
        showAlert(Alert::Kind::critical, kRestoreFailed, text);
        return;
    }
    // From here on the library stays locked and the server stopped until the process ends, also
    // when the quit is deferred or refused: anything done meanwhile would be replaced by the
    // staged archive at the next start.
    m_restoreScheduled = true;
    m_runtime.setDatabaseArchiveOperationActive(true);
    m_runtime.setDatabaseArchiveOperationMessage(quittingText());
    Q_EMIT changed();
    // Comes last, so the lock and the quitting text are already in place if the quit begins inside
    // this call.
    if (m_services.requestRestart) m_services.requestRestart();
}

void DatabaseState::cancelRestore() {
    if (!m_staged) return;
    const QUuid staged = *std::exchange(m_staged, std::nullopt);
    if (m_services.discardStaging) m_services.discardStaging(staged);
    setStatus(QStringLiteral("Wiederherstellung abgebrochen; der aktuelle Bestand ist unverändert."));
    // The server and the flag were held since begin; declining is one of the places that must
    // release them.
    finish();
}

}  // namespace ui::settings
