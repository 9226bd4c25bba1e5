#pragma once
// A store held still for a backup run and read in place instead of copied first.
//
// A read transaction on a store in write-ahead-log mode sees the store file with the pages of
// the log's first frames laid over it, and while it lasts those frames stay in the log (the log
// is begun anew only once no reader needs it) and the file changes only where the log has a
// page the transaction reads from the log: a checkpoint copies back no frame past a reader's
// last one, commits only add frames. The file and those frames are then exactly the state the
// transaction sees, and stay so whatever is committed meanwhile, so the store may be opened and
// written while the run reads them, and nothing of it need be copied first. Which frames the
// transaction sees comes from the log's index, read before and after its first read: only an
// index that did not change in between is trusted. The state is given byte for
// byte as a snapshot's copy (snapshot() in inspection.h) of it would be: the pages as they are,
// and the file header as SQLite's online backup into a new file and the switch to a rollback
// journal leave it (no side files needed; a few counters of the header set anew), so a held
// run and a copying one back up the same state in the same bytes.
//
// A store in rollback-journal mode can be held too, for a copy only (`forCopy`): a read
// transaction there holds a shared lock, which keeps every writer out of the file until it ends
// (a writer changes the file only once no reader is left), so the file alone is the state; but it
// also holds off the store's own writes for as long, so a run that reads the store while the
// program writes it never holds one.
//
// Nothing is held when that cannot be made sure of (a commit while the transaction began, a
// log or file that cannot be read, a store busy beyond the wait): the run then copies the store
// (snapshot() in inspection.h).

#include "backup/protection/errors.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/state_reader.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

struct sqlite3;

namespace backup {

class HeldStore final : public StateReader {
public:
    struct HoldOptions {
        bool forCopy = false;       // a rollback journal is held too (see above)
        int busyTimeoutMs = 5000;   // how long a busy store is waited for
        bool* busy = nullptr;       // set when the store stayed busy that long
    };
    static std::unique_ptr<HeldStore> hold(const QString& database);
    static std::unique_ptr<HeldStore> hold(const QString& database, const HoldOptions& options);
    ~HeldStore() override;
    HeldStore(const HeldStore&) = delete;
    HeldStore& operator=(const HeldStore&) = delete;

    // The integrity check and the recordings' count of the held state, as inspect() gives them
    // for a file. One caller at a time; reads by read() may go on beside it.
    StoreState inspect();

    qint64 pageSize() const { return m_pageSize; }
    qint64 size() const override { return m_pageSize * m_pageCount; }
    Status read(char* into, qint64 bytes, qint64 offset) const override;
    QString path() const override { return m_path; }

    // Writes the held state into `destination`, a new file (0600), with the kernel's copy.
    // `writtenAhead`: the disk writes its pages while it is copied, for a copy that is synced
    // before it gets a lasting name.
    Status copyTo(const QString& destination, bool writtenAhead) const;

private:
    HeldStore() = default;
    // A rollback-journal store: the file alone, under the read transaction's shared lock.
    bool holdFileAlone(const QString& database, const std::function<void()>& busyNow);
    // Reads the state's header (its format bytes `formatBytes`: 2 in a write-ahead log, else 1)
    // and sets it as a snapshot's copy has it.
    bool takeHeader(unsigned char formatBytes);
    // The pages of the log's first `lastFrame` frames, the later frame of a page standing for it.
    bool readLog(const QString& log, quint32 lastFrame);
    // The state's bytes: the file's, with the pages the log holds laid over them.
    bool readState(char* into, qint64 bytes, qint64 offset) const;
    void showAsSnapshot(char* into, qint64 bytes, qint64 offset) const;
    static constexpr qint64 kHeaderBytes = 100;

    QString m_path;
    sqlite3* m_db = nullptr;
    int m_fd = -1;  // the process's lasting descriptor of the store file, never closed here
    qint64 m_pageSize = 0;
    qint64 m_pageCount = 0;
    qint64 m_fileSize = 0;
    fileops::Fd m_log;                  // the log, when the state has pages in it (it holds no locks)
    QHash<quint32, qint64> m_logPages;  // page number -> where its bytes are in the log
    unsigned char m_header[kHeaderBytes] = {};  // the state's header, as a snapshot's copy has it
};

}  // namespace backup
