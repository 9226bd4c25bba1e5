#pragma once
// The store file: an SQLite database in WAL mode that holds one table per entity of a schema and
// records the schema's version.

#include "platform/persistence/log_flush.h"
#include "platform/persistence/schema.h"
#include "platform/result.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace persistence {

class Container {
public:
    // Opens (creating when missing) the file at `path` for `schema`. Missing tables are created and
    // missing columns added; a file of one of the schema's inline-large versions has its large
    // values moved into their value tables, in the one transaction of the opening, and then records
    // the schema's version. A file that records another schema version, or that is not a
    // database, is refused with an error and left untouched.
    static platform::Expected<std::shared_ptr<Container>> open(const QString& path, const Schema& schema);

    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    const Schema& schema() const { return m_schema; }
    const QString& path() const { return m_path; }
    sqlite3* handle() const { return m_db; }

    // The schema version the file records.
    platform::Expected<QString> recordedVersion() const;

    // A prepared statement for `sql`, reset and with its bindings cleared; owned by the container.
    platform::Expected<sqlite3_stmt*> statement(const QByteArray& sql);
    // Runs SQL without results.
    platform::Status execute(const QByteArray& sql);
    // The last error of the connection in a sentence.
    QString lastError() const;

    // Commits return before the disk has them; their flush follows on a thread of its own (see
    // LogFlusher). A commit made through statement() or execute() is announced with committed().
    LogFlusher& logFlusher() { return *m_flusher; }
    void committed() { m_flusher->committed(); }

private:
    Container(QString path, Schema schema, sqlite3* db);
    platform::Status prepareSchema();
    platform::Status moveLargeValuesApart();

    QString m_path;
    Schema m_schema;
    sqlite3* m_db = nullptr;
    QHash<QByteArray, sqlite3_stmt*> m_statements;
    std::unique_ptr<LogFlusher> m_flusher;
    static constexpr qsizetype kMaxStatements = 256;
};

}  // namespace persistence
