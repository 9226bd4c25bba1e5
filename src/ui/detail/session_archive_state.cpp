/*
 * Runs the export or import of a session archive as a coroutine and turns its result into a
 * notice. Both public calls follow one path: set m_running, announce the work, start the task
 * through kit::whenDone, and in its callback clear the flag, store the notice and signal the end.
 * The flag falls before the signals go out, so a listener can already start the next run.
 */
#include "ui/detail/session_archive_state.h"

#include "backup/session/export.h"
#include "backup/session/import.h"
#include "platform/async.h"
#include "ui/detail/detail_state.h"
#include "ui/kit/guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

namespace ui::detail {

namespace {

// The ID and the path are taken by value because the coroutine outlives the caller's arguments
// once it suspends. The store is only referenced and must last until the end.
QCoro::Task<QString> runExport(store::LibraryStore& store, QUuid recordingID, QString destination) {
    auto archive = co_await backup::session::exportSessionArchive(store, recordingID);
    if (!archive) co_return QStringLiteral("Export fehlgeschlagen: ") + archive.error().message;
    const QString source = *archive;
    // The copy runs off the main thread; it goes through a file beside the destination and a
    // rename, so an existing file is replaced whole or not at all. The export's folder is removed
    // either way.
    auto copy = [source, destination]() -> QString {
        // This whole folder is deleted below, so the archive has to lie in a folder that holds
        // nothing else of value.
        const QString folder = QFileInfo(source).absolutePath();
        const QString partial = destination + QStringLiteral(".part");
        // QFile::copy refuses to write over an existing file, so a partial file left by an
        // interrupted run would make each later export fail.
        QFile::remove(partial);
        QString error;
        if (!QFile::copy(source, partial)) error = QStringLiteral("Die Datei konnte nicht geschrieben werden.");
        else {
            std::error_code ec;
            // Unlike QFile::rename, this replaces an existing destination on POSIX systems. The
            // error_code overload reports a failure without throwing, and the old file then stays.
            std::filesystem::rename(QFile::encodeName(partial).toStdString(), QFile::encodeName(destination).toStdString(), ec);
            if (ec) {
                QFile::remove(partial);
                error = QString::fromStdString(ec.message());
            }
        }
        QDir(folder).removeRecursively();
        return error;
    };
    const QString error = co_await platform::runBlocking(copy);
    if (!error.isEmpty()) co_return QStringLiteral("Export fehlgeschlagen: ") + error;
    co_return QStringLiteral("Sitzung als ZIP exportiert.");
}

// A notice is set on success and failure alike, so the flag tells the callback whether the library
// gained anything.
struct ImportOutcome {
    QString notice;
    bool imported = false;
};

QCoro::Task<ImportOutcome> runImport(store::LibraryStore& store, QString zipPath) {
    auto result = co_await backup::session::importSessionArchive(store, zipPath);
    if (!result) co_return ImportOutcome{QStringLiteral("Import fehlgeschlagen: ") + result.error().message, false};
    co_return ImportOutcome{archiveImportNotice(result->recordingIDs.size(), result->warnings), true};
}

}  // namespace

SessionArchiveState::SessionArchiveState(DetailState& detail, Values& values) : m_detail(detail), m_values(values) {}

void SessionArchiveState::exportSessionArchive(const QString& destination) {
    if (m_running) return;
    m_running = true;
    Q_EMIT m_detail.archiveWorkChanged(true);
    // Bound to the detail state: the export finishes when the view goes, only its notice is dropped.
    kit::whenDone(&m_detail, runExport(m_detail.store(), m_detail.recording().id, destination), [this](QString notice) {
        m_running = false;
        m_values.archiveNotice = notice;
        Q_EMIT m_detail.archiveWorkChanged(false);
        m_detail.emitChanged();
    });
}

void SessionArchiveState::importSessionArchive(const QString& zipPath) {
    // A call during a running export or import is dropped without a notice.
    if (m_running) return;
    m_running = true;
    Q_EMIT m_detail.archiveWorkChanged(true);
    kit::whenDone(&m_detail, runImport(m_detail.store(), zipPath), [this](ImportOutcome outcome) {
        m_running = false;
        m_values.archiveNotice = outcome.notice;
        // Raised before the signals so that their listeners already see the new revision; a failed
        // import leaves it as it was.
        if (outcome.imported) m_detail.raiseDetailRevision();
        Q_EMIT m_detail.archiveWorkChanged(false);
        m_detail.emitChanged();
    });
}

void SessionArchiveState::clearArchiveNotice() {
    // With no notice to clear, no change is signalled.
    if (!m_values.archiveNotice) return;
    m_values.archiveNotice.reset();
    m_detail.emitChanged();
}

}  // namespace ui::detail
