#pragma once
// A store held still for a backup run and read in place instead of copied first.
//
// A read transaction on a store in write-ahead-log mode that reads the store file alone (its
// log empty, or every frame of it copied back into the file) keeps the file itself unchanged for
// as long as it lasts: commits only add frames to the log, and no checkpoint copies a frame back
// into the file while a reader of the file alone holds its place. The file's first pages are
// then exactly the state that transaction sees, and stay so whatever is committed meanwhile, so
// the store may be opened and written while the run reads them. The state is given byte for
// byte as a snapshot's copy (snapshot() in inspection.h) of it would be: the pages as they are,
// and the file header as SQLite's online backup into a new file and the switch to a rollback
// journal leave it (no side files needed; a few counters of the header set anew), so a held
// run and a copying one back up the same state in the same bytes.
//
// Nothing is held when the store is not in that state (frames of its log still to be copied
// back, a rollback journal, a file that cannot be read): the run then copies it with SQLite's
// online backup.

#include "backup/protection/errors.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/state_reader.h"

#include <QString>
#include <memory>

struct sqlite3;

namespace backup {

class HeldStore final : public StateReader {
public:
    static std::unique_ptr<HeldStore> hold(const QString& database);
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
    void showAsSnapshot(char* into, qint64 bytes, qint64 offset) const;
    static constexpr qint64 kHeaderBytes = 100;

    QString m_path;
    sqlite3* m_db = nullptr;
    fileops::Fd m_fd;
    qint64 m_pageSize = 0;
    qint64 m_pageCount = 0;
    unsigned char m_header[kHeaderBytes] = {};  // the state's header, as a snapshot's copy has it
};

}  // namespace backup
