#include "platform/persistence/container.h"

#include "platform/failures.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/persistence/sqlite_values.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace persistence {

namespace {

// SQLite counts every allocation of every connection under one process-wide lock unless told not
// to, and the program reads with many connections at once (the search's readers, the index's
// build, the store's lists): nothing here asks SQLite for those counts, and with fifteen readers
// the lock took a third of a search's processor time. It has to be said before SQLite is first
// used, which is why it is said while the program loads, before `main`; this file is part of
// every program that opens a store.
const bool sqliteCountsNoMemory = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();

const char* columnType(AttributeType t) {
    switch (t) {
    case AttributeType::Uuid: return "BLOB";
    case AttributeType::String: return "VARCHAR";
    case AttributeType::Date: return "TIMESTAMP";
    case AttributeType::Integer: return "INTEGER";
    case AttributeType::Double: return "FLOAT";
    case AttributeType::Boolean: return "INTEGER";
    }
    return "BLOB";
}

// SQLite's own text is English: the person reads the German sentence of the result code, the log
// keeps SQLite's words (which name the table or the statement). A trigger that refuses a change
// says why in words of the schema's author, not SQLite's: those are passed on.
QString sqliteMessage(sqlite3* db) {
    const int code = sqlite3_extended_errcode(db);
    // Asked for ahead of knowing whether there was a failure, too: a row or the end is none.
    const int primary = code & 0xff;
    if (primary != SQLITE_OK && primary != SQLITE_ROW && primary != SQLITE_DONE) qCWarning(lcStore, "SQLite error %d: %s", code, sqlite3_errmsg(db));
    if (code == SQLITE_CONSTRAINT_TRIGGER) return QString::fromUtf8(sqlite3_errmsg(db));
    return platform::failures::sqliteText(code, sqlite3_system_errno(db));
}

// The schema description kept in the file beside its version.
QByteArray describe(const Schema& schema) {
    QJsonArray entities;
    for (const EntitySpec* e : schema.entities) {
        QJsonArray attributes;
        for (int i = 0; i < e->attributeCount(); ++i) attributes.append(QString::fromLatin1(e->attribute(i).name));
        QJsonArray large;
        for (int i : e->largeAttributes()) large.append(QString::fromLatin1(e->attribute(i).name));
        entities.append(QJsonObject{{QStringLiteral("name"), e->name()},
                                    {QStringLiteral("table"), QString::fromLatin1(e->table())},
                                    {QStringLiteral("attributes"), attributes},
                                    {QStringLiteral("largeAttributesApart"), large}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("schemaVersion"), schema.version}, {QStringLiteral("entities"), entities}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

Container::Container(QString path, Schema schema, sqlite3* db)
    : m_path(std::move(path)), m_schema(std::move(schema)), m_db(db), m_flusher(std::make_unique<LogFlusher>(m_path, db)) {}

Container::~Container() {
    for (sqlite3_stmt* s : std::as_const(m_statements)) sqlite3_finalize(s);
    m_statements.clear();
    if (m_db) sqlite3_wal_hook(m_db, nullptr, nullptr);
    m_flusher.reset();
    if (m_db) sqlite3_close_v2(m_db);
}

platform::Expected<std::shared_ptr<Container>> Container::open(const QString& path, const Schema& schema) {
    sqlite3* db = nullptr;
    const QByteArray native = QFile::encodeName(path);
    // The store and its side files are private to the user: a missing store file is created 0600
    // before SQLite opens it (SQLite gives its side files the store file's mode), and files an
    // older build left at the umask's mode are narrowed, without a descriptor of an existing file
    // opened and closed (that would drop the locks a connection of this process holds on it, as
    // a backup run reading the store beside the start does).
    if (path != QLatin1String(":memory:") && !path.isEmpty()) platform::files::makeDatabaseFilesPrivate(path);
    const int rc = sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString why = db ? sqliteMessage(db) : platform::failures::sqliteText(rc);
        if (db) sqlite3_close_v2(db);
        return platform::fail(QStringLiteral("Die Datenbank %1 konnte nicht geöffnet werden: %2").arg(path, why), QStringLiteral("open_failed"));
    }
    sqlite3_extended_result_codes(db, 1);
    std::shared_ptr<Container> c(new Container(path, schema, db));
    if (auto s = c->prepareSchema(); !s) return s.error();
    // From here on a commit waits only for the page cache: the flusher makes it durable.
    if (auto s = c->execute("PRAGMA synchronous=NORMAL"); !s) return s.error();
    return c;
}

QString Container::lastError() const { return sqliteMessage(m_db); }

platform::Status Container::execute(const QByteArray& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message SQLite writes is its own English text of the same error; the log has it.
        sqlite3_free(message);
        return platform::fail(lastError(), QStringLiteral("sqlite"));
    }
    return {};
}

platform::Expected<sqlite3_stmt*> Container::statement(const QByteArray& sql) {
    auto it = m_statements.constFind(sql);
    if (it != m_statements.constEnd()) {
        sqlite3_reset(*it);
        sqlite3_clear_bindings(*it);
        return *it;
    }
    // The statements differ by the attributes a save or a read touches; keep their number bounded
    // (statements being stepped stay).
    if (m_statements.size() >= kMaxStatements) {
        for (auto it = m_statements.begin(); it != m_statements.end();) {
            if (sqlite3_stmt_busy(*it)) {
                ++it;
                continue;
            }
            sqlite3_finalize(*it);
            it = m_statements.erase(it);
        }
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.constData(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
        return platform::fail(lastError(), QStringLiteral("sqlite"));
    }
    m_statements.insert(sql, s);
    return s;
}

platform::Expected<QString> Container::recordedVersion() const {
    sqlite3_stmt* s = nullptr;
    const char* sql = "SELECT Z_PLIST FROM Z_METADATA WHERE Z_VERSION = 1";
    if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) return platform::fail(lastError(), QStringLiteral("sqlite"));
    QString version;
    if (sqlite3_step(s) == SQLITE_ROW) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(s, 0));
        const QByteArray plist(p, sqlite3_column_bytes(s, 0));
        version = QJsonDocument::fromJson(plist).object().value(QStringLiteral("schemaVersion")).toString();
    }
    sqlite3_finalize(s);
    return version;
}

platform::Status Container::prepareSchema() {
    const auto fail = [&](const QString& why) {
        return platform::fail(QStringLiteral("Die Datenbank %1 konnte nicht vorbereitet werden: %2").arg(m_path, why), QStringLiteral("schema_failed"));
    };
    // WAL lets the backup read a consistent snapshot while the application writes.
    sqlite3_busy_timeout(m_db, 5000);
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &s, nullptr) != SQLITE_OK) return fail(lastError());
        QByteArray mode;
        if (sqlite3_step(s) == SQLITE_ROW) mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        const QString why = lastError();
        sqlite3_finalize(s);
        if (mode.toLower() != "wal") return fail(mode.isEmpty() ? why : QStringLiteral("WAL-Modus nicht verfügbar (%1)").arg(QString::fromLatin1(mode)));
    }
    // The opening's own transaction (a schema made or moved) is durable before the store is used.
    if (auto s = execute("PRAGMA synchronous=FULL"); !s) return fail(s.errorMessage());

    if (auto s = execute("BEGIN IMMEDIATE"); !s) return fail(s.errorMessage());
    const auto abort = [&](const QString& why) {
        execute("ROLLBACK");
        return fail(why);
    };
    if (auto s = execute("CREATE TABLE IF NOT EXISTS Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB)"); !s) {
        return abort(s.errorMessage());
    }
    auto recorded = recordedVersion();
    if (!recorded) return abort(recorded.errorMessage());
    const bool inlineLarge = std::find(m_schema.inlineLargeVersions.begin(), m_schema.inlineLargeVersions.end(), *recorded) !=
                             m_schema.inlineLargeVersions.end();
    if (!recorded->isEmpty() && *recorded != m_schema.version && !inlineLarge) {
        return abort(QStringLiteral("die Datei hat das Schema %1, erwartet wird %2").arg(*recorded, m_schema.version));
    }
    for (const EntitySpec* e : m_schema.entities) {
        QByteArray sql = "CREATE TABLE IF NOT EXISTS " + e->table() + " (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER";
        for (int i : e->storageOrder()) {
            const auto& a = e->attribute(i);
            sql += ", " + e->column(i) + ' ' + columnType(a.type);
            // A large attribute's column in the row stays empty: its constraints are its value table's.
            if (e->isLarge(i)) continue;
            if (!a.optional) sql += " NOT NULL";
            if (a.unique) sql += " UNIQUE";
        }
        sql += ')';
        if (auto s = execute(sql); !s) return abort(s.errorMessage());
        for (int i : e->largeAttributes()) {
            const auto& a = e->attribute(i);
            QByteArray values = "CREATE TABLE IF NOT EXISTS " + e->valueTable(i) + " (Z_PK INTEGER PRIMARY KEY, " + e->column(i) + ' ' +
                                columnType(a.type) + " NOT NULL";
            if (a.unique) values += " UNIQUE";
            values += ')';
            if (auto s = execute(values); !s) return abort(s.errorMessage());
        }
        // Columns a file of the same schema version lacks are added (they read as absent).
        QSet<QByteArray> existing;
        sqlite3_stmt* info = nullptr;
        const QByteArray pragma = "PRAGMA table_info(" + e->table() + ")";
        if (sqlite3_prepare_v2(m_db, pragma.constData(), -1, &info, nullptr) != SQLITE_OK) return abort(lastError());
        while (sqlite3_step(info) == SQLITE_ROW) existing.insert(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(info, 1))).toUpper());
        sqlite3_finalize(info);
        for (int i = 0; i < e->attributeCount(); ++i) {
            if (existing.contains(e->column(i))) continue;
            const auto& a = e->attribute(i);
            QByteArray add = "ALTER TABLE " + e->table() + " ADD COLUMN " + e->column(i) + ' ' + columnType(a.type);
            if (auto s = execute(add); !s) return abort(s.errorMessage());
            if (a.unique && !e->isLarge(i)) {
                const QByteArray index = "CREATE UNIQUE INDEX IF NOT EXISTS " + e->table() + '_' + e->column(i) + " ON " + e->table() + '(' + e->column(i) + ')';
                if (auto s = execute(index); !s) return abort(s.errorMessage());
            }
            qCInfo(lcStore) << "added column" << e->column(i) << "to" << e->table();
        }
        for (int i : e->indexedAttributes()) {
            const QByteArray index = e->isLarge(i) ? QByteArray("CREATE INDEX IF NOT EXISTS " + e->valueTable(i) + "_INDEX ON " + e->valueTable(i) + '(' + e->column(i) + ')')
                                                   : "CREATE INDEX IF NOT EXISTS " + e->table() + "_" + e->column(i) + " ON " + e->table() + '(' + e->column(i) + ')';
            if (auto s = execute(index); !s) return abort(s.errorMessage());
        }
    }
    if (inlineLarge) {
        if (auto s = moveLargeValuesApart(); !s) return abort(s.errorMessage());
    }
    if (recorded->isEmpty() || inlineLarge) {
        sqlite3_stmt* s = nullptr;
        // A moved file keeps its id.
        const char* record = recorded->isEmpty() ? "INSERT OR REPLACE INTO Z_METADATA (Z_VERSION, Z_UUID, Z_PLIST) VALUES (1, ?, ?)"
                                                 : "UPDATE Z_METADATA SET Z_UUID = COALESCE(Z_UUID, ?), Z_PLIST = ? WHERE Z_VERSION = 1";
        if (sqlite3_prepare_v2(m_db, record, -1, &s, nullptr) != SQLITE_OK) return abort(lastError());
        const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
        const QByteArray plist = describe(m_schema);
        sqlite3_bind_text(s, 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(s, 2, plist.constData(), static_cast<int>(plist.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) return abort(lastError());
    }
    if (auto s = execute("COMMIT"); !s) return abort(s.errorMessage());
    if (inlineLarge) qCInfo(lcStore) << "moved the large values of" << m_path << "from schema" << *recorded << "to" << m_schema.version;
    return {};
}

platform::Status Container::moveLargeValuesApart() {
    // Inside the transaction of the opening: the file is either moved whole, with its new version
    // recorded, or left as it was. The values are copied first, then emptied in the rows; Z_OPT
    // stays, since no value changes.
    for (const EntitySpec* e : m_schema.entities) {
        if (e->largeAttributes().empty()) continue;
        QByteArray empty = "UPDATE " + e->table() + " SET ";
        QByteArray any;
        for (int i : e->largeAttributes()) {
            const QByteArray copy = "INSERT INTO " + e->valueTable(i) + " (Z_PK, " + e->column(i) + ") SELECT Z_PK, " + e->column(i) + " FROM " +
                                    e->table() + " WHERE " + e->column(i) + " IS NOT NULL";
            if (auto s = execute(copy); !s) return s;
            if (!any.isEmpty()) {
                empty += ", ";
                any += " OR ";
            }
            empty += e->column(i) + " = NULL";
            any += e->column(i) + " IS NOT NULL";
        }
        if (auto s = execute(empty + " WHERE " + any); !s) return s;
    }
    return {};
}

}  // namespace persistence
