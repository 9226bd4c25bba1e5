#pragma once
// Incremental backups of the store: the first backup of each UTC day is a base (a complete
// snapshot); later ones are page deltas against the previous backup of that base, published
// only after the chain ending in them has been rebuilt and compared byte for byte with a fresh
// snapshot. Every run holds one process-wide lock, so backups never overlap.

#include "backup/protection/backups_folder.h"
#include "backup/protection/errors.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <future>

namespace backup {

struct BackupOutcome {
    // `declined`: the caller's own check of the database (see BackupRun) did not pass, and the
    // run wrote nothing.
    enum class Kind { base, delta, unchanged, declined };
    Kind kind = Kind::unchanged;
    QString file;            // the published backup; empty when nothing changed
    quint64 changedPages = 0;
};

// Writes one backup of `database` into `folder`: a new base with `forceBase`, else a delta
// against today's base when there is one of the same page size.
Result<BackupOutcome> writeBackup(const QString& database, const QString& folder, bool forceBase);
// `afterwards`: the working copy (a snapshot as large as the store) is deleted by a thread of its
// own once the run is done, so the caller goes on at once; the launch backup uses it. The next
// run of the writer, and the end of the process, wait for that deletion.
enum class WorkingCopyRemoval { withinRun, afterwards };
Result<BackupOutcome> writeBackup(const QString& database, const QString& folder, bool forceBase, WorkingCopyRemoval removal);
// Waits for a working copy still being deleted (nothing when none is).
void finishWorkingCopyRemoval();

// How a run goes beside its caller. A caller that inspects the database before it asks for a
// backup hands its inspection over as `callersCheck`, started beside the run: the run reads the
// same file meanwhile (its own inspection and the snapshot side by side) but publishes nothing,
// and remembers nothing, unless that check passed; a check that fails ends the run with
// `declined` and no file left.
// `verdict`, when set, is called once, as soon as the run's own inspection of the database is
// decided (the inspection of the held state when the store is held still, which is the very
// state the run backs up), before anything is published, and in every run, also one that ends
// before it would back anything up; on whatever thread the inspection ran. A caller that needs
// the store's verdict and then a backup of a sound store (the launch guard, the quit) takes it
// from here instead of reading the whole store once more beside the run.
// `storeRead`, when set, is called once the store may be opened and written without changing
// what the run backs up: every check of the store decided and its snapshot made, or the store
// held still (held_store.h), whose state the run then reads in place while the store is used;
// or when the run has ended, whichever comes first; on whatever thread the run is on.
// `trustsItsOwnLastRun`: a store that nothing has written to since a run of this same process
// inspected it and left today's chain as it still is is not read again (its verdict is that
// run's); the run then ends at once with nothing to back up. Only for a caller that wants nothing
// of such a store but its backup, which there is none to write (the final backup at quit): every
// other run reads the store, so that damage behind an unchanged look is found.
struct BackupRun {
    WorkingCopyRemoval removal = WorkingCopyRemoval::withinRun;
    std::shared_future<bool> callersCheck;  // none: the run's own inspection alone decides
    std::function<void()> storeRead;
    std::function<void(const StoreState&)> verdict;
    bool trustsItsOwnLastRun = false;
    // The run keeps the digests of the pages it compared for the next run of this process, which
    // then writes its delta without reading the chain (a process that goes on running asks so).
    bool keepsPageDigests = false;
    // Told as the run's inspection of the store begins, on the thread that reads it (not at all
    // when the run reads nothing: whoever waits for it also waits for the run's end).
    std::function<void()> inspectionBegun;
};
Result<BackupOutcome> writeBackup(const QString& database, const QString& folder, bool forceBase, const BackupRun& run);


// Checks a snapshot, gives it its final name and checks it again.
Status publishBaseSnapshot(const QString& snapshotFile, const QString& finalFile, qint64 expectedCount);


void removeTemporaryBackupFiles(const QString& parentFile, const QString& verifyFile, bool published,
                                const QString& deltaFile);
// Removes a database file and its side files; every error is ignored.
void removeDatabaseFile(const QString& file);

// Removes what runs ended with their process left in the backups folder: the hidden working
// files of a run (".current-", ".parent-", ".verify-" and ".inspect-" + UUID + ".sqlite" with
// their side files, ".delta-" + UUID + ".delta") and unfinished atomic writes. Only at the start,
// before any run of this process and while no other process can be running one. Returns the
// names removed; failures are logged. The guard holds the folder's lock (BackupFolderLock) for it.
QStringList removeLeftoverWorkingFiles(const QString& folder);

}  // namespace backup
