#include "backup/protection/inspection.h"

#include "backup/protection/file_ops.h"
#include "backup/protection/gathered_writes.h"
#include "backup/protection/held_store.h"
#include "platform/failures.h"
#include "platform/logging.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <sqlite3.h>

namespace backup {

namespace {
constexpr int kReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;                          // 0x10001
constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;  // 0x10006

// These connections read through SQLite's own file reads, page by page, never a memory map (no
// mmap_size is set): a read error of the disk reaches the guard as a damaged store it can report,
// where through a map it would arrive as a bus error and end the program at every start.
constexpr int kInspectionBusyTimeoutMs = 5000;

// SQLite's own words are English: they go to the log, and the reason a person may read is German.
QString messageOf(sqlite3* db) {
    const int code = sqlite3_extended_errcode(db);
    qCWarning(lcBackup, "SQLite error %d: %s", code, sqlite3_errmsg(db));
    return platform::failures::sqliteText(code, sqlite3_system_errno(db));
}

// Has the disk write a copy's pages while SQLite is still making it, so the sync that follows
// finds little left to do. Nothing is waited for here; a file that cannot be opened is simply
// written at the sync.
class WritingAhead {
public:
    explicit WritingAhead(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd < 0) return;
        try {
            m_thread = std::thread([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                while (!m_stopped.wait_for(lock, std::chrono::milliseconds(25), [this] { return m_stop; })) {
                    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
                }
            });
        } catch (const std::system_error&) {
        }
    }
    ~WritingAhead() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    WritingAhead(const WritingAhead&) = delete;
    WritingAhead& operator=(const WritingAhead&) = delete;

private:
    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_thread;
};

// Closes a connection on every way out.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close(db);
    }
};
}  // namespace

std::optional<QString> queryText(const char* sql, sqlite3* connection) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(connection, sql, -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    std::optional<QString> result;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        if (const unsigned char* text = sqlite3_column_text(stmt, 0)) {
            result = QString::fromUtf8(reinterpret_cast<const char*>(text));
        }
    }
    sqlite3_finalize(stmt);
    return result;
}

std::optional<qint64> queryInteger(const char* sql, sqlite3* connection) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(connection, sql, -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    std::optional<qint64> result;
    if (sqlite3_step(stmt) == SQLITE_ROW) result = static_cast<qint64>(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return result;
}

namespace {

// A read the disk refused. A short read is a file that ends early: what it holds is damaged.
bool isReadError(int code) {
    return (code & 0xff) == SQLITE_IOERR && code != SQLITE_IOERR_NOMEM && code != SQLITE_IOERR_SHORT_READ;
}

// The verdict on a file the disk cannot read: said as such, with the system's reason (a read
// error of the disk when SQLite kept none). `findings`: what the integrity check said, if it was
// what found the error.
StoreState unreadable(sqlite3* db, const QString& findings = {}) {
    const int code = sqlite3_extended_errcode(db);
    const int systemError = sqlite3_system_errno(db);
    qCWarning(lcBackup, "SQLite error %d (system error %d) reading the database: %s", code, systemError,
              qUtf8Printable(findings.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(db)) : findings.left(300)));
    return StoreState::invalid(QStringLiteral("Die Datenbankdatei kann nicht gelesen werden: ") + platform::failures::systemText(systemError != 0 ? systemError : EIO),
                               StoreState::Cause::unreadable);
}

// Whether the integrity check's findings are pages it could not read ("… error code=266"): the
// disk's failure, not damage in what it holds.
bool reportsReadError(const QString& findings) {
    static const QRegularExpression code(QStringLiteral("error code=(\\d+)"));
    for (auto it = code.globalMatch(findings); it.hasNext();) {
        if (isReadError(it.next().captured(1).toInt())) return true;
    }
    return false;
}

}  // namespace

StoreState inspect(const QString& path) {
    if (!fileops::exists(path)) return StoreState::missing();
    // A folder is opened by SQLite without complaint and fails only at the first read.
    if (QFileInfo(path).isDir()) {
        return StoreState::invalid(platform::failures::systemText(EISDIR), StoreState::Cause::folder);
    }
    Connection c;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &c.db, kReadOnly, nullptr);
    if (rc != SQLITE_OK || !c.db) {
        if (c.db && isReadError(sqlite3_extended_errcode(c.db))) return unreadable(c.db);
        if (c.db) return StoreState::invalid(messageOf(c.db));
        return StoreState::invalid(QStringLiteral("SQLite konnte die Datei nicht öffnen."));
    }
    // Inspections of one file run side by side (the launch guard's, a backup run's beside its
    // snapshot); a connection that meets another one just opening the store's log is told the
    // store is busy for a moment, which is no verdict on the store: it waits for it.
    sqlite3_busy_timeout(c.db, kInspectionBusyTimeoutMs);
    return checkedState(c.db);
}

StoreState checkedState(sqlite3* db) {
    const auto check = queryText("PRAGMA integrity_check", db);
    if (!check && isReadError(sqlite3_extended_errcode(db))) return unreadable(db);
    if (check && *check != QLatin1String("ok") && reportsReadError(*check)) return unreadable(db, *check);
    const auto count = check && *check == QLatin1String("ok") ? queryInteger("SELECT COUNT(*) FROM ZMACBACKENDRECORDING", db) : std::nullopt;
    if (!check || *check != QLatin1String("ok")) {
        return StoreState::invalid(QStringLiteral("SQLite integrity_check meldet einen Fehler."));
    }
    if (!count && isReadError(sqlite3_extended_errcode(db))) return unreadable(db);
    if (!count) return StoreState::invalid(QStringLiteral("Die Tabelle für Aufnahmen fehlt oder ist nicht lesbar."));
    return StoreState::healthy(Inspection{*count});
}

std::unique_ptr<SideBySideReaders> SideBySideReaders::open(const QString& database) {
    if (!fileops::isRegularFile(database)) return nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, kReadOnly, nullptr) != SQLITE_OK || !db) {
        if (db) sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kInspectionBusyTimeoutMs);
    // One read builds the log's index (a reader creates the log and its index when they are
    // missing); the connection holds it for the readers that follow. A store in rollback-journal
    // mode has no index: its readers share their locks.
    const auto mode = queryText("PRAGMA journal_mode", db);
    const bool wal = mode && mode->toLower() == QLatin1String("wal");
    if (!mode || !queryInteger("PRAGMA schema_version", db) ||
        (wal && (!fileops::isRegularFile(database + QStringLiteral("-wal")) || !fileops::isRegularFile(database + QStringLiteral("-shm"))))) {
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<SideBySideReaders>(new SideBySideReaders(db));
}

SideBySideReaders::~SideBySideReaders() { sqlite3_close(m_db); }

Status snapshot(const QString& source, const QString& destination, std::chrono::milliseconds busyTimeout) {
    return snapshot(source, destination, SnapshotDurability::synced, busyTimeout);
}

namespace {

// The copy of a store held still: the kernel copies the file's bytes, the pages a write-ahead log
// holds for the state are laid over them, and the header is the one SQLite's online backup into
// a new file would give; no page goes through SQLite. The copy replaces whatever was at
// `destination`, whose side files go first (a journal left beside it would be taken for the
// copy's own when it is opened). Its failures are the snapshot's.
Status copyHeld(const HeldStore& held, const QString& destination, SnapshotDurability durability) {
    removeSidecarFiles(destination);
    if (fileops::exists(destination)) {
        if (auto s = fileops::removeItem(destination); !s) return ProtectionError::sqlite(s.error().description());
    }
    const auto failed = [&](const ProtectionError& e) -> Status {
        (void)fileops::removeItem(destination);
        return e.kind == ProtectionError::Kind::sqlite ? e : ProtectionError::sqlite(e.description());
    };
    if (auto s = held.copyTo(destination, durability != SnapshotDurability::temporary); !s) return failed(s.error());
    if (durability == SnapshotDurability::synced) {
        if (auto s = fileops::syncFile(destination); !s) return failed(s.error());
    }
    return {};
}

}  // namespace

Status snapshot(const QString& source, const QString& destination, SnapshotDurability durability,
                std::chrono::milliseconds busyTimeout) {
    // Held still, the store is copied by the kernel: a read transaction whose shared lock keeps
    // every writer out of the file (a rollback journal), or that keeps the frames of the log it
    // sees from being overwritten and every other page of the file from being changed (a
    // write-ahead log; see held_store.h). A commit just as the hold begins makes it give up;
    // it is tried again, and only a store that cannot be held at all goes through SQLite's online
    // backup below. A store that stays busy for `busyTimeout` is given up on at once.
    bool stayedBusy = false;
    const int waitMs = static_cast<int>(std::clamp<qint64>(busyTimeout.count(), 0, std::numeric_limits<int>::max()));
    for (int attempt = 0; attempt < 3 && !stayedBusy; ++attempt) {
        if (const auto held = HeldStore::hold(source, HeldStore::HoldOptions{true, waitMs, &stayedBusy})) {
            return copyHeld(*held, destination, durability);
        }
        if (!fileops::isRegularFile(source)) break;
    }
    if (stayedBusy) return ProtectionError::snapshotTimedOut();
    // The copy is written through a layer that gathers its pages into large writes.
    return onlineSnapshot(source, destination, durability, busyTimeout, gatheredWritesVfs());
}

Status onlineSnapshot(const QString& source, const QString& destination, SnapshotDurability durability,
                      std::chrono::milliseconds busyTimeout, const char* vfs) {
    Connection src;
    if (sqlite3_open_v2(QFile::encodeName(source).constData(), &src.db, kReadOnly, nullptr) != SQLITE_OK || !src.db) {
        return ProtectionError::sqlite(src.db ? messageOf(src.db) : QStringLiteral("Quelle konnte nicht geöffnet werden."));
    }
    // A copy of the store is as private as the store: the file is made 0600 before SQLite opens
    // it (SQLite would make it 0644), and its journal takes the file's mode.
    if (const int made = ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); made >= 0) {
        ::close(made);
    }
    Connection dst;
    if (sqlite3_open_v2(QFile::encodeName(destination).constData(), &dst.db, kReadWriteCreate, vfs) != SQLITE_OK ||
        !dst.db) {
        return ProtectionError::sqlite(dst.db ? messageOf(dst.db) : QStringLiteral("Ziel konnte nicht geöffnet werden."));
    }
    // Every caller copies into a temporary file of its own and removes it when the copy fails:
    // SQLite need not sync it at each commit. A copy that must outlive a crash is synced once
    // at the end.
    sqlite3_exec(dst.db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    std::optional<WritingAhead> ahead;
    if (durability != SnapshotDurability::temporary) ahead.emplace(destination);
    sqlite3_backup* backup = sqlite3_backup_init(dst.db, "main", src.db, "main");
    if (!backup) return ProtectionError::sqlite(messageOf(dst.db));

    int step = sqlite3_backup_step(backup, -1);
    QElapsedTimer sinceFirstStep;
    sinceFirstStep.start();
    // The step may answer with an extended code of either (another connection opening the log
    // of a store nobody had open answers SQLITE_BUSY_RECOVERY); each is worth a retry.
    const auto busy = [](int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; };
    while (busy(step)) {
        if (sinceFirstStep.elapsed() >= busyTimeout.count()) {
            sqlite3_backup_finish(backup);
            return ProtectionError::snapshotTimedOut();
        }
        QThread::msleep(50);
        step = sqlite3_backup_step(backup, -1);
    }
    const int finish = sqlite3_backup_finish(backup);
    if (finish != SQLITE_OK || step != SQLITE_DONE) return ProtectionError::sqlite(messageOf(dst.db));

    const auto mode = queryText("PRAGMA journal_mode=DELETE", dst.db);
    if (!mode || mode->toLower() != QLatin1String("delete")) return ProtectionError::sqlite(messageOf(dst.db));
    if (const int rc = finishGatheredWrites(dst.db); rc != SQLITE_OK) return ProtectionError::sqlite(platform::failures::sqliteText(rc));
    if (durability == SnapshotDurability::synced) return fileops::syncFile(destination);
    return {};
}

void removeSidecarFiles(const QString& path) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString side = path + QLatin1String(suffix);
        if (!fileops::exists(side)) continue;
        if (auto s = fileops::removeItem(side); !s) {
            qCWarning(lcBackup, "Temporary database snapshot file could not be removed: %s (%s)",
                      qUtf8Printable(fileops::fileName(side)), qUtf8Printable(s.error().description()));
        }
    }
}

Result<qint64> verifiedSnapshot(const QString& source, const QString& destination) {
    const StoreState before = inspect(source);
    if (!before.isHealthy()) return ProtectionError::snapshotVerificationFailed();
    const qint64 count = before.recordingCount();
    if (auto s = fileops::makePrivateFolder(fileops::parentFolder(destination), 0700, false); !s) return s.error();
    if (auto s = snapshot(source, destination); !s) return s.error();
    removeSidecarFiles(destination);
    if (!inspect(destination).isHealthyWithExactly(count)) return ProtectionError::snapshotVerificationFailed();
    if (auto s = fileops::setPermissions(destination, 0600); !s) return s.error();
    return count;
}

}  // namespace backup
