#pragma once
// Store files for the protection tests: SQLite databases with the tables of the recording
// library, in write-ahead-log mode like the real store, grown and shrunk at will.

#include "common/testing.h"

#include <QByteArray>
#include <QString>
#include <ostream>
#include <random>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

struct sqlite3;

namespace backup_test {

// An open connection to a store file; closing it checkpoints the log as SQLite does.
class StoreFile {
public:
    struct Options {
        bool wal = true;
        int pageSize = 4096;
    };
    StoreFile(const QString& path, Options options);
    explicit StoreFile(const QString& path) : StoreFile(path, Options{}) {}
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    void exec(const QString& sql);
    void addRecordings(int count, int textBytes = 200);
    // Removes up to `count` recordings, the oldest first.
    void removeRecordings(int count);
    void addNotes(int count, int textBytes);
    qint64 recordingCount();
    void close();
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
    QString m_path;
    int m_serial = 0;
};

// Creates a closed store file with `recordings` rows.
void makeStore(const QString& path, int recordings, StoreFile::Options options = {});

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& data);
int permissionsOf(const QString& path);  // the mode's permission bits
// Sets a file's modification time to now + `secondsFromNow`.
void setModificationTime(const QString& path, qint64 secondsFromNow);
QStringList visibleNames(const QString& folder);  // names not beginning with a dot, sorted
// The files a run works in before it publishes them: those beginning with a dot, less the run's
// account (".last-run"), which a run leaves where the store was written a while before it and
// which a slow machine can make of any test's store.
QStringList temporaries(const QString& folder);

// Points the XDG data folder at a fresh temporary folder for one test, so the application data
// folder, the legacy locations and the reset marker are the test's own.
class IsolatedData {
public:
    IsolatedData();
    ~IsolatedData();
    QString root() const { return m_folder.path(); }

private:
    testing_support::TempFolder m_folder;
    QByteArray m_previous;
};

}  // namespace backup_test
