#include "backup/protection/backups.h"

#include "backup/protection/delta.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/held_store.h"
#include "backup/protection/inspection.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThread>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace backup {

namespace {

std::mutex& backupLock() {
    static std::mutex* lock = new std::mutex;  // lives until the process ends
    return *lock;
}

QString joined(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// The deletion of one working copy on a thread of its own. The process's end joins it.
class WorkingCopyRemover {
public:
    ~WorkingCopyRemover() { wait(); }
    void start(const QString& file) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable()) m_thread.join();
        try {
            m_thread = std::thread([file] { removeDatabaseFile(file); });
        } catch (const std::system_error&) {
            removeDatabaseFile(file);  // no thread to be had: deleted here and now
        }
    }
    void wait() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::thread m_thread;
};

WorkingCopyRemover& workingCopyRemover() {
    static WorkingCopyRemover remover;
    return remover;
}

// A run's working copy of the store, removed when the run ends, or on a thread of its own when
// the caller asked for that.
QString workingCopyName(const QString& folder) {
    return joined(folder, QStringLiteral(".current-") + fileops::newUuidText() + QStringLiteral(".sqlite"));
}
void removeWorkingCopy(const QString& file, WorkingCopyRemoval removal) {
    if (removal == WorkingCopyRemoval::afterwards) workingCopyRemover().start(file);
    else removeDatabaseFile(file);
}

template <class F>
struct ScopeExit {
    F f;
    ~ScopeExit() { f(); }
};
template <class F>
ScopeExit(F) -> ScopeExit<F>;

// A name for a new base that does not exist yet: two bases made within one millisecond would
// otherwise share a name.
QString freshBaseFile(const QString& folder) {
    for (;;) {
        const QString path = joined(folder, QLatin1String(kBasePrefix) + backupTimestamp() + QStringLiteral(".sqlite"));
        if (!fileops::exists(path)) return path;
        QThread::msleep(1);
    }
}

std::optional<QString> todaysBase(const QString& folder) {
    const QString today = backupTimestamp().left(8);
    for (const QString& base : listBackupFiles(folder, QLatin1String(kBasePrefix), QStringLiteral(".sqlite"))) {
        const auto day = backupDay(fileops::fileName(base), QLatin1String(kBasePrefix));
        if (day && *day == today) return base;
    }
    return std::nullopt;
}

// What a database looks like from outside, without opening it (a plain open and close of the
// file in this process would drop the locks SQLite holds on it): the identity, size and
// modification time of the file and of its log. A commit writes the file (rollback journal) or
// the log (write-ahead log), a checkpoint writes the file, a restore puts another file in its
// place. The file system keeps times in coarse steps, so a look is only taken of files that
// were last written a while ago: equal looks then mean that nothing was written in between.
struct FileLook {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileLook& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
};

constexpr qint64 kSettledNs = 200'000'000;  // well above the file system's time step

std::optional<FileLook> lookAt(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT) return FileLook{};
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileLook{true, st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A log or journal that is absent or empty holds nothing: a connection that opens the store
// creates an empty log, and a commit makes it longer or, checkpointed, writes the file itself.
bool sameSideFile(const FileLook& a, const FileLook& b) {
    const auto empty = [](const FileLook& f) { return !f.exists || f.size == 0; };
    return a == b || (empty(a) && empty(b));
}

struct DatabaseLook {
    FileLook file, log, journal;
    bool operator==(const DatabaseLook& o) const {
        return file == o.file && sameSideFile(log, o.log) && sameSideFile(journal, o.journal);
    }
};

// Nothing for a database written within the last moments (or dated ahead of the clock).
std::optional<DatabaseLook> lookAtDatabase(const QString& database) {
    auto file = lookAt(database);
    auto log = lookAt(database + QStringLiteral("-wal"));
    auto journal = lookAt(database + QStringLiteral("-journal"));
    if (!file || !file->exists || !log || !journal) return std::nullopt;
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
    // An empty log or journal holds nothing, however new (readers create an empty log).
    for (const FileLook* f : {&*file, &*log, &*journal}) {
        if (f->exists && (f == &*file || f->size > 0) && now - f->modifiedNs < kSettledNs) return std::nullopt;
    }
    return DatabaseLook{*file, *log, *journal};
}

// The newest state of a chain that a run of this process left: the database as it looked
// before its snapshot, and the backup (base or delta) whose chain holds that snapshot. Guarded
// by the backup lock.
struct LastRun {
    QString database;
    QString folder;
    std::optional<DatabaseLook> look;  // none: taken too soon after a write, never trusted
    QString newest;
    FileLook newestLook;
    // The recordings the run's own inspection found in that state, when it passed; only ever
    // known to the process that made the run (an account read from the folder has none).
    std::optional<qint64> recordings;
    // The digests of that state's pages, taken as the run compared the chain with it, when the
    // run was asked to keep them (a process that goes on running); never in the account.
    std::shared_ptr<const PageDigests> digests;
};

std::optional<LastRun>& lastRun() {
    static std::optional<LastRun>* last = new std::optional<LastRun>;  // lives until the process ends
    return *last;
}

// The same account in the backups folder, for the next process: a start after a quit (or a run
// of another process) that left the store as its run found it. It is only ever a reason to trust
// what is looked at again: an account that is missing, unreadable, or of another store, folder
// or look makes the run compare in full. Its name begins with a dot, so no listing of backups
// ever picks it up.
QString accountFile(const QString& folder) { return joined(folder, QStringLiteral(".last-run")); }

QByteArray lookText(const FileLook& f) {
    return QByteArray::number(f.exists ? 1 : 0) + ' ' + QByteArray::number(quint64(f.device)) + ' ' + QByteArray::number(quint64(f.inode)) +
           ' ' + QByteArray::number(qint64(f.size)) + ' ' + QByteArray::number(f.modifiedNs);
}

std::optional<FileLook> lookFromText(const QByteArray& text) {
    const QList<QByteArray> parts = text.split(' ');
    if (parts.size() != 5) return std::nullopt;
    bool ok[5] = {};
    FileLook f;
    f.exists = parts[0].toInt(&ok[0]) == 1;
    f.device = static_cast<dev_t>(parts[1].toULongLong(&ok[1]));
    f.inode = static_cast<ino_t>(parts[2].toULongLong(&ok[2]));
    f.size = static_cast<off_t>(parts[3].toLongLong(&ok[3]));
    f.modifiedNs = parts[4].toLongLong(&ok[4]);
    for (bool b : ok) {
        if (!b) return std::nullopt;
    }
    return f;
}

void saveAccount(const LastRun& run) {
    if (!run.look) {
        fileops::removeItem(accountFile(run.folder));
        return;
    }
    const DatabaseLook& look = *run.look;
    const QByteArray text = "database " + run.database.toUtf8().toBase64() + "\nnewest " + run.newest.toUtf8().toBase64() + "\nfile " +
                            lookText(look.file) + "\nlog " + lookText(look.log) + "\njournal " + lookText(look.journal) +
                            "\nnewestLook " + lookText(run.newestLook) + "\n";
    if (auto s = platform::files::writeAtomically(accountFile(run.folder), text, 0600); !s) {
        fileops::removeItem(accountFile(run.folder));  // never an older account in its place
    }
}

std::optional<LastRun> loadAccount(const QString& database, const QString& folder) {
    QFile f(accountFile(folder));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray all = f.read(64 * 1024);
    QHash<QByteArray, QByteArray> fields;
    for (const QByteArray& line : all.split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0) fields.insert(line.left(blank), line.mid(blank + 1));
    }
    const QString db = QString::fromUtf8(QByteArray::fromBase64(fields.value("database")));
    const QString newest = QString::fromUtf8(QByteArray::fromBase64(fields.value("newest")));
    const auto file = lookFromText(fields.value("file"));
    const auto log = lookFromText(fields.value("log"));
    const auto journal = lookFromText(fields.value("journal"));
    const auto newestLook = lookFromText(fields.value("newestLook"));
    if (db != database || newest.isEmpty() || !file || !log || !journal || !newestLook) return std::nullopt;
    if (fileops::parentFolder(newest) != folder) return std::nullopt;
    return LastRun{database, folder, DatabaseLook{*file, *log, *journal}, newest, *newestLook};
}

void remember(const QString& database, const QString& folder, const std::optional<DatabaseLook>& look, const QString& newest,
              std::shared_ptr<const PageDigests> digests = {}) {
    auto newestLook = lookAt(newest);
    // A look taken too soon after a write stands for nothing, but the digests of what the run
    // compared still stand for the state of `newest`.
    if (!newestLook || !newestLook->exists || (!look && !digests)) {
        lastRun().reset();
        fileops::removeItem(accountFile(folder));
        return;
    }
    lastRun() = LastRun{database, folder, look, newest, *newestLook, std::nullopt, std::move(digests)};
    saveAccount(*lastRun());
}

// Whether nothing was committed to `database` since the run that left `newest` as its chain's
// newest backup, and that backup is still the very file it wrote.
bool unchangedSinceLastRun(const std::optional<LastRun>& last, const QString& database, const QString& folder,
                           const std::optional<DatabaseLook>& look, const QString& newest) {
    if (!last || !look || last->database != database || last->folder != folder || last->newest != newest) return false;
    if (!last->look || !(*last->look == *look)) return false;
    const auto newestLook = lookAt(newest);
    return newestLook && *newestLook == last->newestLook;
}

// The times of a run's stages, in the debug log (a large store makes them noticeable).
class RunStages {
public:
    RunStages() { m_timer.start(); }
    void mark(const char* stage) {
        if (!lcBackup().isDebugEnabled()) return;
        const qint64 now = m_timer.elapsed();
        m_text += QStringLiteral(" %1 %2 ms,").arg(QLatin1String(stage)).arg(now - m_last);
        m_last = now;
    }
    ~RunStages() {
        if (!m_text.isEmpty()) qCDebug(lcBackup, "Backup run stages:%s total %lld ms", qUtf8Printable(m_text), static_cast<long long>(m_timer.elapsed()));
    }

private:
    QElapsedTimer m_timer;
    qint64 m_last = 0;
    QString m_text;
};

RunStages*& currentStages() {
    thread_local RunStages* stages = nullptr;
    return stages;
}
void markStage(const char* stage) {
    if (RunStages* s = currentStages()) s->mark(stage);
}

ProtectionError wrapped(const char* prefix, const ProtectionError& e) {
    return ProtectionError::sqlite(QLatin1String(prefix) + e.description());
}

// The digests of a base just published, for this process's next run: read back from the file
// (the page cache still holds it). None when it cannot be read; the next run then reads the chain.
std::shared_ptr<const PageDigests> digestsOfBase(const QString& file, qint64 pageSize) {
    auto state = FileState::open(file);
    if (!state) return nullptr;
    auto digests = pageDigestsOf(*state, pageSize);
    if (!digests) return nullptr;
    markStage("digests taken");
    return std::make_shared<const PageDigests>(std::move(*digests));
}

Result<BackupOutcome> newBase(const QString& snapshotFile, const QString& folder, qint64 count) {
    const QString finalFile = freshBaseFile(folder);
    if (auto s = publishBaseSnapshot(snapshotFile, finalFile, count); !s) return s.error();
    pruneBackups(folder);
    return BackupOutcome{BackupOutcome::Kind::base, finalFile, 0};
}

// The newest backup of `base`'s chain: its newest readable delta, or the base itself.
QString newestOfChain(const QString& base, const QString& folder) {
    const QString baseName = fileops::fileName(base);
    for (const QString& delta : listBackupFiles(folder, QLatin1String(kDeltaPrefix), QStringLiteral(".delta"))) {
        auto header = readDeltaHeader(delta);
        if (header && header->baseName == baseName) return delta;
    }
    return base;
}

// The checks a delta waits for once it is written: nothing to go on, or the outcome the run ends
// with (the snapshot or the store found unsound, the caller's check failed).
using DeltaChecks = std::function<std::optional<Result<BackupOutcome>>()>;

// A delta against `base` of the current state (the snapshot, or the store held still); nothing
// when the chain of today's base cannot be rebuilt, so the caller starts a new base instead of
// failing every run until the next day. `checked` runs beside the delta's writing and the new
// chain's comparison (the inspection of the state); nothing is published before it has passed. With
// `keepDigests` the run leaves the digests of the state's pages for the next run of this process.
std::optional<Result<BackupOutcome>> deltaRun(const QString& database, const std::optional<DatabaseLook>& look,
                                              const std::optional<LastRun>& previous,
                                              const StateReader& current, const QString& base, const QString& folder,
                                              const DeltaChecks& checked, bool keepDigests) {
    const QString baseName = fileops::fileName(base);
    const QString parent = newestOfChain(base, folder);
    const QString parentName = fileops::fileName(parent);

    // Nothing committed since this process's last run left `parent` as the newest backup: the
    // snapshot (checked like every other) is the parent's state, and the delta would be empty.
    if (unchangedSinceLastRun(previous, database, folder, look, parent)) {
        if (auto end = checked()) return *end;
        lastRun() = previous;
        return Result<BackupOutcome>(BackupOutcome{BackupOutcome::Kind::unchanged, {}, 0});
    }

    // The parent's state and the new chain's state are read page by page from the backups
    // themselves; neither is rebuilt into a file.
    const QString work = joined(folder, QStringLiteral(".delta-") + fileops::newUuidText() + QStringLiteral(".delta"));
    bool published = false;
    ScopeExit cleanup{[&] { removeTemporaryBackupFiles({}, {}, published, work); }};
    const auto fromChain = [&]() -> std::optional<Result<quint64>> {
        auto parentChain = ChainReader::open(parent, folder);
        if (!parentChain) {
            qCWarning(lcBackup, "Incremental backup chain of %s cannot be rebuilt, starting a new base: %s",
                      qUtf8Printable(baseName), qUtf8Printable(parentChain.error().description()));
            return std::nullopt;
        }
        return writeDelta(**parentChain, current, baseName, parentName, work);
    };

    // This process's last run left `parent`, the very file it wrote, with the digests of its
    // state's pages: the delta is written from the current state alone, without reading the
    // parent's chain. Where the digests find nothing changed, or the writing fails, the chain
    // decides, as it does for every other run.
    const PageDigests* digests = nullptr;
    if (previous && previous->digests && previous->folder == folder && previous->newest == parent) {
        if (const auto newestLook = lookAt(parent); newestLook && *newestLook == previous->newestLook) digests = previous->digests.get();
    }
    const QString finalFile = joined(folder, QLatin1String(kDeltaPrefix) + backupTimestamp() + QLatin1Char('-') +
                                                 fileops::newUuidText() + QStringLiteral(".delta"));
    std::optional<Result<quint64>> changed;
    bool fromDigests = false;
    if (digests) {
        changed = writeDelta(*digests, current, baseName, parentName, work);
        fromDigests = *changed && **changed > 0;
        if (!fromDigests) changed.reset();
    }
    if (!changed) {
        changed = fromChain();
        if (!changed) return std::nullopt;
    }
    markStage(fromDigests ? "delta written from the digests" : "delta written");

    // The chain ending in the new delta, read back from the disk, must be the state byte for byte.
    // The state passes its inspection with its recordings before anything is published, so
    // identical bytes pass it too. The comparison reads beside the inspection as the writing did:
    // a delta written from the digests is soon done, and a run that waited for the inspection
    // before it compared (the final backup at quit) would wait for the two one after the other.
    // Whatever the comparison found, the inspection's verdict comes first.
    PageDigests taken;
    const auto compared = [&]() -> Result<bool> {
        auto newChain = ChainReader::open(work, folder);
        if (!newChain) return wrapped("Could not verify incremental backup: ", newChain.error());
        return chainEquals(**newChain, current, keepDigests ? &taken : nullptr);
    };
    std::optional<Result<bool>> equal;
    if (*changed && **changed > 0) {
        equal = compared();
        markStage("chain compared");
    }
    if (auto end = checked()) return *end;
    markStage("snapshot checked");
    // The state is the parent's: the parent's digests, when there were any, still stand for it.
    const auto unchanged = [&] {
        remember(database, folder, look, parent, digests ? previous->digests : nullptr);
        return Result<BackupOutcome>(BackupOutcome{BackupOutcome::Kind::unchanged, {}, 0});
    };
    if (!*changed) return Result<BackupOutcome>(wrapped("Could not write incremental backup: ", changed->error()));
    if (**changed == 0) return unchanged();
    if (fromDigests && (!*equal || !**equal)) {
        // A page whose digest matched its parent's and yet changed, or a chain that is no longer
        // the one the digests were taken of: written again from the chain itself.
        qCWarning(lcBackup, "An incremental backup written from the digests of the last run did not match the store; it is written again");
        changed = fromChain();
        if (!changed) return std::nullopt;
        if (!*changed) return Result<BackupOutcome>(wrapped("Could not write incremental backup: ", changed->error()));
        if (**changed == 0) return unchanged();
        equal = compared();
        markStage("chain compared");
    }
    if (!*equal) return Result<BackupOutcome>(equal->error());
    if (!**equal) return Result<BackupOutcome>(ProtectionError::snapshotVerificationFailed());

    if (auto s = fileops::setPermissions(work, 0600); !s) {
        return Result<BackupOutcome>(wrapped("Could not publish incremental backup: ", s.error()));
    }
    if (auto s = fileops::moveItem(work, finalFile); !s) {
        return Result<BackupOutcome>(wrapped("Could not publish incremental backup: ", s.error()));
    }
    published = true;
    remember(database, folder, look, finalFile, taken.pages.empty() ? nullptr : std::make_shared<const PageDigests>(std::move(taken)));
    pruneBackups(folder);
    markStage("published");
    return Result<BackupOutcome>(BackupOutcome{BackupOutcome::Kind::delta, finalFile, **changed});
}

// Today's base, when the run writes a delta against it for a state of `pageSize`: nothing when a
// new base is asked for, when there is none of today, or when its pages are of another size. An
// unreadable base is logged; the run then starts a new one.
std::optional<QString> deltaBase(const QString& folder, bool forceBase, qint64 pageSize) {
    if (forceBase) return std::nullopt;
    auto base = todaysBase(folder);
    if (!base) return std::nullopt;
    auto basePageSize = sqlitePageSize(*base);
    if (!basePageSize) {
        qCWarning(lcBackup, "Today's base backup %s is unreadable, starting a new base: %s", qUtf8Printable(fileops::fileName(*base)),
                  qUtf8Printable(basePageSize.error().description()));
        return std::nullopt;
    }
    if (*basePageSize != pageSize) return std::nullopt;
    return base;
}

// The store's inspection, then the caller's check: nothing when both passed, else the outcome
// the run ends with (declined, or the store found unsound).
template <class StoreStateOf, class CallerPassed>
std::optional<Result<BackupOutcome>> storeAndCallerPassed(StoreStateOf& storeState, CallerPassed& callerPassed) {
    const StoreState& state = storeState();
    markStage("inspection");
    if (!callerPassed()) return Result<BackupOutcome>(BackupOutcome{BackupOutcome::Kind::declined, {}, 0});
    markStage("caller's check");
    if (!state.isHealthyWithAtLeast(1)) return Result<BackupOutcome>(ProtectionError::snapshotVerificationFailed());
    return std::nullopt;
}

}  // namespace

void finishWorkingCopyRemoval() { workingCopyRemover().wait(); }

Result<BackupOutcome> writeBackup(const QString& database, const QString& folder, bool forceBase) {
    return writeBackup(database, folder, forceBase, WorkingCopyRemoval::withinRun);
}

Result<BackupOutcome> writeBackup(const QString& database, const QString& folder, bool forceBase, WorkingCopyRemoval removal) {
    return writeBackup(database, folder, forceBase, BackupRun{removal, {}});
}

Result<BackupOutcome> writeBackup(const QString& database, const QString& folder, bool forceBase, const BackupRun& run) {
    std::lock_guard<std::mutex> lock(backupLock());
    RunStages stages;
    currentStages() = &stages;
    ScopeExit forget{[] { currentStages() = nullptr; }};
    finishWorkingCopyRemoval();
    const auto callerPassed = [&run] { return !run.callersCheck.valid() || run.callersCheck.get(); };

    // The inspection of the store and its snapshot read the same file side by side; nothing below
    // the snapshot starts before both the inspection and the caller's check have passed. Without
    // a thread to be had the inspection runs where its verdict is first asked for.
    // Taken before the store is held or copied: a commit after this look changes the next run's
    // look, whether or not the held state or the snapshot has it.
    const std::optional<DatabaseLook> look = lookAtDatabase(database);

    // Nothing written to the store since a run of this very process inspected it in the state it
    // has now and left today's chain as it still is: that inspection read these very bytes, so its
    // verdict stands, and there is nothing to back up; for a caller that asks for it, nothing is
    // read again. (An account left by another process never stands for an inspection: a start
    // always reads the store.)
    if (const std::optional<LastRun>& last = lastRun(); run.trustsItsOwnLastRun && !forceBase && last && last->recordings) {
        if (const auto base = todaysBase(folder); base && unchangedSinceLastRun(last, database, folder, look, newestOfChain(*base, folder))) {
            markStage("unchanged since this process's last run");
            if (run.verdict) run.verdict(StoreState::healthy(Inspection{*last->recordings}));
            if (run.storeRead) run.storeRead();
            if (!callerPassed()) return BackupOutcome{BackupOutcome::Kind::declined, {}, 0};
            return BackupOutcome{BackupOutcome::Kind::unchanged, {}, 0};
        }
    }

    std::unique_ptr<SideBySideReaders> held = SideBySideReaders::open(database);
    // A store that can be held still (see held_store.h) is read in place: its inspection is that
    // of the held state, which is also the state the backup holds, so one check stands for both,
    // and a delta needs no copy of the store at all.
    std::unique_ptr<HeldStore> still = held ? HeldStore::hold(database) : nullptr;
    // Told once, at the latest when the run ends (this is destroyed before the lock is let go).
    struct StoreRead {
        std::function<void()> tell;
        std::unique_ptr<SideBySideReaders>* held;
        void operator()() {
            held->reset();
            if (tell) std::exchange(tell, nullptr)();
        }
        ~StoreRead() { (*this)(); }
    } storeRead{run.storeRead, &held};
    const std::launch sideBySide = held ? std::launch::async | std::launch::deferred : std::launch::deferred;
    std::future<StoreState> storeChecking = std::async(sideBySide, [database, heldStore = still.get(), &verdict = run.verdict, &begun = run.inspectionBegun] {
        if (begun) begun();
        StoreState state = heldStore ? heldStore->inspect() : inspect(database);
        if (verdict) verdict(state);
        return state;
    });
    std::optional<StoreState> storeChecked;
    const auto storeState = [&]() -> const StoreState& {
        if (!storeChecked) storeChecked = storeChecking.get();
        return *storeChecked;
    };
    // Every way out has the inspection decided (and its verdict told), whatever the run did.
    ScopeExit decided{[&] { storeState(); }};
    // A folder that does not exist yet is made only for a store that passed: a run that writes
    // nothing leaves nothing behind. A store that cannot be read side by side is inspected first.
    if (sideBySide == std::launch::deferred || !fileops::isFolder(folder)) {
        if (!callerPassed()) return BackupOutcome{BackupOutcome::Kind::declined, {}, 0};
        if (!storeState().isHealthyWithAtLeast(1)) return ProtectionError::snapshotVerificationFailed();
    }
    if (auto s = fileops::makePrivateFolder(folder, 0700, true); !s) {
        storeState();
        return s.error();
    }

    std::optional<LastRun> previous = std::exchange(lastRun(), std::nullopt);  // until this run leaves one again
    if (!previous) previous = loadAccount(database, folder);
    // What this run leaves stands for its inspection once that passed (and the caller's check).
    ScopeExit inspected{[&] {
        if (!lastRun()) return;
        lastRun()->recordings.reset();
        if (storeChecked && storeChecked->isHealthyWithAtLeast(1) && callerPassed()) lastRun()->recordings = storeChecked->recordingCount();
    }};

    // Nothing committed since this process's last run left today's chain as it still is: the
    // store is the state of the chain's newest backup, which that run compared byte for byte
    // with its snapshot, so the run ends once the store has passed its inspection, without a
    // snapshot. Any doubt (another file, a write, a log that holds frames, a look taken too soon
    // after a write, another newest backup) takes the whole run below.
    if (!forceBase && previous) {
        if (const auto base = todaysBase(folder); base && unchangedSinceLastRun(previous, database, folder, look, newestOfChain(*base, folder))) {
            const StoreState& state = storeState();
            markStage("inspection");
            if (!callerPassed()) return BackupOutcome{BackupOutcome::Kind::declined, {}, 0};
            if (!state.isHealthyWithAtLeast(1)) return ProtectionError::snapshotVerificationFailed();
            lastRun() = previous;
            return BackupOutcome{BackupOutcome::Kind::unchanged, {}, 0};
        }
    }

    if (still) {
        // What a held run waits for before its state counts: the inspection of the held state
        // and the caller's check. Once both passed, the store may be opened and written while the
        // run goes on reading the held state.
        const DeltaChecks checked = [&]() -> std::optional<Result<BackupOutcome>> {
            if (auto end = storeAndCallerPassed(storeState, callerPassed)) return end;
            storeRead();
            return std::nullopt;
        };
        if (const auto base = deltaBase(folder, forceBase, still->pageSize())) {
            // A caller waiting to use the store (the launch) gets it once the checks passed,
            // while the delta is written from the held state; otherwise the delta is written
            // beside the inspection.
            if (run.storeRead) {
                if (auto end = checked()) return *end;
            }
            if (auto outcome = deltaRun(database, look, previous, *still, *base, folder, checked, run.keepsPageDigests)) return *outcome;
        }
        // A new base: the held state copied by the kernel, its pages going to the disk meanwhile
        // (the base's publication syncs it before its move). As for a delta, a caller waiting to
        // use the store gets it once the checks passed, while the copy is made of the held state.
        if (run.storeRead) {
            if (auto end = checked()) return *end;
        }
        const QString copy = workingCopyName(folder);
        ScopeExit cleanupCopy{[&] { removeWorkingCopy(copy, run.removal); }};
        const Status copied = still->copyTo(copy, true);
        markStage("snapshot");
        if (auto end = checked()) return *end;
        if (!copied) return copied.error();
        const qint64 count = storeState().recordingCount();
        const qint64 pageSize = still->pageSize();
        still.reset();  // the copy is made: checkpoints of the store may go on
        auto outcome = newBase(copy, folder, count);
        markStage("base published");
        if (outcome && !forceBase) {
            remember(database, folder, look, outcome->file, run.keepsPageDigests ? digestsOfBase(outcome->file, pageSize) : nullptr);
        }
        return outcome;
    }

    const QString current = workingCopyName(folder);
    ScopeExit cleanup{[&] { removeWorkingCopy(current, run.removal); }};
    // A base is synced by its publication before its move, so its pages go to the disk while it
    // is made; a copy that only the delta reads is never forced to the disk.
    const bool becomesBase = forceBase || !todaysBase(folder);
    const Status copied = snapshot(database, current, becomesBase ? SnapshotDurability::writtenAhead : SnapshotDurability::temporary);
    markStage("snapshot");
    if (auto end = storeAndCallerPassed(storeState, callerPassed)) return *end;
    if (!copied) return copied.error();
    const qint64 count = storeState().recordingCount();
    storeRead();  // what follows reads the snapshot and the backups
    removeSidecarFiles(current);
    // The snapshot's inspection reads it beside the delta's writing, which reads it too; every
    // way out below waits for it (the future's end), and its verdict comes before anything else.
    // Without a thread to be had it runs where its verdict is first asked for.
    const std::shared_future<bool> snapshotChecked =
        std::async(std::launch::async | std::launch::deferred, [current, count] { return inspect(current).isHealthyWithExactly(count); }).share();
    auto pageSize = sqlitePageSize(current);
    if (!pageSize) {
        if (!snapshotChecked.get()) return ProtectionError::snapshotVerificationFailed();
        return pageSize.error();
    }

    if (const auto base = deltaBase(folder, forceBase, *pageSize)) {
        auto state = FileState::open(current);
        if (!state) {
            if (!snapshotChecked.get()) return ProtectionError::snapshotVerificationFailed();
            return state.error();
        }
        const DeltaChecks checked = [&]() -> std::optional<Result<BackupOutcome>> {
            if (!snapshotChecked.get()) return Result<BackupOutcome>(ProtectionError::snapshotVerificationFailed());
            return std::nullopt;
        };
        if (auto outcome = deltaRun(database, look, previous, *state, *base, folder, checked, run.keepsPageDigests)) return *outcome;
    }
    if (!snapshotChecked.get()) return ProtectionError::snapshotVerificationFailed();
    markStage("snapshot checked");
    auto outcome = newBase(current, folder, count);
    markStage("base published");
    // A legacy store's base (the one forced) starts no chain that later runs continue.
    if (outcome && !forceBase) {
        remember(database, folder, look, outcome->file, run.keepsPageDigests ? digestsOfBase(outcome->file, *pageSize) : nullptr);
    }
    return outcome;
}

Status publishBaseSnapshot(const QString& snapshotFile, const QString& finalFile, qint64 expectedCount) {
    // Its pages reach the disk before the name makes it visible; the disk writes them while the
    // inspection reads them.
    std::future<Status> synced = std::async(std::launch::async | std::launch::deferred,
                                            [snapshotFile] { return fileops::syncFile(snapshotFile); });
    const bool healthy = inspect(snapshotFile).isHealthyWithExactly(expectedCount);
    const Status sync = synced.get();
    if (!healthy) return ProtectionError::snapshotVerificationFailed();
    if (auto s = fileops::setPermissions(snapshotFile, 0600); !s) return s;
    if (!sync) return sync;
    if (auto s = fileops::moveItem(snapshotFile, finalFile); !s) return s;
    if (!inspect(finalFile).isHealthyWithExactly(expectedCount)) return ProtectionError::snapshotVerificationFailed();
    return {};
}

namespace {
// Removes a working file of a run; a failure is logged. True when it is gone.
bool removeWorkingFile(const QString& file) {
    if (auto s = fileops::removeItem(file); !s) {
        qCWarning(lcBackup, "Temporary incremental backup could not be removed: %s (%s)", qUtf8Printable(fileops::fileName(file)),
                  qUtf8Printable(s.error().description()));
        return false;
    }
    return true;
}
}  // namespace

void removeTemporaryBackupFiles(const QString& parentFile, const QString& verifyFile, bool published,
                                const QString& deltaFile) {
    QStringList files{parentFile, verifyFile};
    if (!published) files.append(deltaFile);
    for (const QString& file : files) {
        if (file.isEmpty()) continue;
        removeSidecarFiles(file);
        if (fileops::exists(file)) removeWorkingFile(file);
    }
}

void removeDatabaseFile(const QString& file) {
    removeSidecarFiles(file);
    fileops::removeItem(file);
}

namespace {

// A working file of a backup run: ".current-", ".parent-", ".verify-" or ".inspect-" with a UUID
// and ".sqlite" (or its journal, log or shared-memory file), or ".delta-" with a UUID and
// ".delta".
bool isWorkingFileName(QStringView name) {
    const auto uuidAt = [name](qsizetype at) { return name.size() >= at + 36 && platform::uuid::parse(name.sliced(at, 36).toString()); };
    for (const QLatin1StringView prefix : {QLatin1StringView(".current-"), QLatin1StringView(".parent-"), QLatin1StringView(".verify-"),
                                           QLatin1StringView(".inspect-")}) {
        if (!name.startsWith(prefix) || !uuidAt(prefix.size())) continue;
        const QStringView rest = name.sliced(prefix.size() + 36);
        return rest == u".sqlite" || rest == u".sqlite-journal" || rest == u".sqlite-wal" || rest == u".sqlite-shm";
    }
    const QLatin1StringView delta(".delta-");
    return name.startsWith(delta) && uuidAt(delta.size()) && name.sliced(delta.size() + 36) == u".delta";
}

}  // namespace

QStringList removeLeftoverWorkingFiles(const QString& folder) {
    std::lock_guard<std::mutex> lock(backupLock());
    finishWorkingCopyRemoval();
    QStringList removed = platform::files::removeLeftoverTemporaries(folder);
    const auto entries = fileops::folderEntries(folder);
    if (!entries) return removed;
    for (const QString& name : *entries) {
        if (!isWorkingFileName(name)) continue;
        const QString file = joined(folder, name);
        // Only plain files: nothing else of that name is what a run left.
        if (!platform::files::isRegularFileNoFollow(file)) continue;
        if (removeWorkingFile(file)) removed.append(name);
    }
    return removed;
}

}  // namespace backup
