// The search index file (see search_index.h).

#include "store/search_index.h"

#include "platform/async.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "store/search_text.h"
#include "store/search_tokens.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

namespace store {

namespace {

// Raised whenever the compact text, its stored form or the trigrams change: an index of another
// format is started anew.
constexpr const char* kFormat = "5";
constexpr const char* kTokenizer = "search_grams";

// ---- The tokenizer of the trigram table ---------------------------------------------------------

// The stored and the searched texts are already made of trigrams (searchGrams): each run of
// three code points is one token.
int gramCreate(void*, const char**, int, Fts5Tokenizer** out) {
    static char instance;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}
void gramDelete(Fts5Tokenizer*) {}
int gramTokenize(Fts5Tokenizer*, void* context, int, const char* text, int size,
                 int (*token)(void*, int, const char*, int, int, int)) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text);
    const auto* end = begin + size;
    const auto* p = begin;
    while (p < end) {
        const auto* start = p;
        for (int i = 0; i < 3 && p < end; ++i) {
            char32_t cp;
            p += decodeCodePoint(p, end, &cp);
        }
        const int s = static_cast<int>(start - begin), e = static_cast<int>(p - begin);
        if (const int rc = token(context, 0, text + s, e - s, s, e); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

bool registerTokenizer(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(s);
    sqlite3_finalize(s);
    if (!api) return false;
    static fts5_tokenizer tokenizer{gramCreate, gramDelete, gramTokenize};
    return api->xCreateTokenizer(api, kTokenizer, nullptr, &tokenizer, nullptr) == SQLITE_OK;
}

// ---- Small SQLite helpers ---------------------------------------------------------------------

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(m_s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return m_ok; }
    sqlite3_stmt* get() const { return m_s; }
    operator sqlite3_stmt*() const { return m_s; }
    void reset() {
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
    }

private:
    sqlite3_stmt* m_s = nullptr;
    bool m_ok = false;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

QByteArray blob(sqlite3_stmt* s, int column) {
    const void* p = sqlite3_column_blob(s, column);
    return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(s, column));
}

QUuid uuidAt(sqlite3_stmt* s, int column) {
    if (sqlite3_column_bytes(s, column) != 16) return {};
    return QUuid::fromRfc4122(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(s, column)), 16));
}

void bindBlob(sqlite3_stmt* s, int index, QByteArrayView bytes) {
    sqlite3_bind_blob64(s, index, bytes.data() ? bytes.data() : "", static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
}

platform::Error sqlError(sqlite3* db, const char* what) {
    const int code = sqlite3_extended_errcode(db);
    qCWarning(lcStore, "search index: SQLite error %d: %s", code, sqlite3_errmsg(db));
    return platform::fail(QStringLiteral("Der Suchindex konnte nicht %1 werden: %2")
                              .arg(QString::fromUtf8(what), platform::failures::sqliteText(code, sqlite3_system_errno(db))),
                          QStringLiteral("search_index"));
}

// Reads the stored texts of the entries through incremental blob handles.
class BodyReader {
public:
    explicit BodyReader(sqlite3* db) : m_db(db) {}
    ~BodyReader() {
        if (m_body) sqlite3_blob_close(m_body);
        if (m_id) sqlite3_blob_close(m_id);
    }
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // Whether the text of the entry in `row` contains `needle`; nothing when it cannot be read
    // this way.
    std::optional<bool> contains(qint64 row, const TokenNeedle& needle) {
        if (!point(&m_body, "body", row) || !point(&m_id, "id", row)) return std::nullopt;
        const int size = sqlite3_blob_bytes(m_body);
        constexpr int kPiece = 16 * 1024;
        // Every byte read is copied out of the file's pages, which is most of what confirming a
        // candidate costs: no more than the search needs.
        TokenSearch search(needle, size);
        const int first = static_cast<int>(search.wanted());
        m_buffer.resize(static_cast<size_t>(kPiece + needle.text().size()));
        if (first > 0 && sqlite3_blob_read(m_body, m_buffer.data(), first, 0) != SQLITE_OK) return std::nullopt;
        if (isTokenForm(QByteArrayView(m_buffer.data(), first))) {
            // As much of the token form as the search needs: what was read tells how much more.
            if (m_buffer.size() < static_cast<size_t>(size)) m_buffer.resize(static_cast<size_t>(size));
            for (int have = first;;) {
                if (const auto found = search.feed(QByteArrayView(m_buffer.data(), have))) return found;
                const int want = static_cast<int>(search.wanted());
                if (want <= have) return std::nullopt;
                if (sqlite3_blob_read(m_body, m_buffer.data() + have, want - have, have) != SQLITE_OK) return std::nullopt;
                have = want;
            }
        }
        // The text itself: read piece by piece and no further than its first occurrence.
        const QByteArray& text = needle.text();
        const int n = static_cast<int>(text.size());
        if (size < n) return false;
        int carry = 0;
        for (int offset = 0, length = first; offset < size; length = std::min(kPiece, size - offset)) {
            if (offset > 0 && sqlite3_blob_read(m_body, m_buffer.data() + carry, length, offset) != SQLITE_OK) return std::nullopt;
            const int have = carry + length;
            if (containsBytes(QByteArrayView(m_buffer.data(), have), text)) return true;
            offset += length;
            // The end of this piece, where an occurrence may begin that the next one completes.
            carry = std::min(n - 1, have);
            std::memmove(m_buffer.data(), m_buffer.data() + have - carry, static_cast<size_t>(carry));
        }
        return false;
    }
    // The recording id of the entry last read.
    QUuid id() {
        char bytes[16];
        if (sqlite3_blob_bytes(m_id) != 16 || sqlite3_blob_read(m_id, bytes, 16, 0) != SQLITE_OK) return {};
        return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
    }

private:
    bool point(sqlite3_blob** blob, const char* column, qint64 row) {
        if (*blob) {
            if (sqlite3_blob_reopen(*blob, row) == SQLITE_OK) return true;
            sqlite3_blob_close(*blob);  // a failed reopen leaves the handle unusable
            *blob = nullptr;
            return false;
        }
        if (sqlite3_blob_open(m_db, "main", "entries", column, row, 0, blob) == SQLITE_OK) return true;
        if (*blob) sqlite3_blob_close(*blob);
        *blob = nullptr;
        return false;
    }

    sqlite3* m_db;
    sqlite3_blob* m_body = nullptr;
    sqlite3_blob* m_id = nullptr;
    std::vector<char> m_buffer;
};

// The FTS5 query that requires each of these trigrams.
QByteArray matchQuery(QByteArrayView grams, qsizetype maxGrams) {
    QByteArray q;
    const auto* begin = reinterpret_cast<const unsigned char*>(grams.data());
    const auto* end = begin + grams.size();
    const auto* p = begin;
    qsizetype n = 0;
    while (p < end && n < maxGrams) {
        const auto* start = p;
        for (int i = 0; i < 3 && p < end; ++i) {
            char32_t cp;
            p += decodeCodePoint(p, end, &cp);
        }
        if (n++) q += " AND ";
        q += '"';
        for (const auto* c = start; c < p; ++c) {
            if (*c == '"') q += '"';
            q += static_cast<char>(*c);
        }
        q += '"';
    }
    return q;
}

}  // namespace

// ---- The file ---------------------------------------------------------------------------------

namespace {

const QStringList& fileSuffixes() {
    // The file itself and what SQLite keeps beside it.
    static const QStringList suffixes{QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};
    return suffixes;
}

void removeFiles(const QString& path) {
    for (const QString& suffix : fileSuffixes()) QFile::remove(path + suffix);
}

// Makes the folder of `path` durable, so that a file renamed into it stays so.
bool syncFolderOf(const QString& path) {
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The index holds titles and transcripts in clear: its folder, and the cache folder above it when
// it is ours, are the user's alone.
void makeFolderFor(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    const QString cache = platform::paths::cacheFolder();
    if (folder.startsWith(cache + QLatin1Char('/'))) (void)platform::files::makeFolder(cache, 0700, true);
    (void)platform::files::makeFolder(folder, 0700, true);
}

// The tables of an index, in a file just opened; its format noted when the file is new.
platform::Status createTables(sqlite3* db) {
    if (!exec(db, "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)") ||
        !exec(db, "CREATE TABLE IF NOT EXISTS entries(rowid INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE, stamp BLOB NOT NULL, body BLOB NOT NULL)") ||
        !exec(db, "CREATE VIRTUAL TABLE IF NOT EXISTS trigrams USING fts5(grams, tokenize='search_grams', detail=none, columnsize=0, content='')")) {
        return sqlError(db, "eingerichtet");
    }
    Statement format(db, "SELECT value FROM meta WHERE key = 'format'");
    if (!format.ok()) return sqlError(db, "gelesen");
    const int rc = sqlite3_step(format);
    if (rc == SQLITE_ROW) {
        if (std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(format, 0)), kFormat) != 0) {
            return platform::fail(QStringLiteral("Der Suchindex hat ein anderes Format."), QStringLiteral("search_index"));
        }
        return {};
    }
    if (rc != SQLITE_DONE) return sqlError(db, "gelesen");
    Statement set(db, "INSERT INTO meta(key, value) VALUES('format', ?1)");
    sqlite3_bind_text(set, 1, kFormat, -1, SQLITE_STATIC);
    if (!set.ok() || sqlite3_step(set) != SQLITE_DONE) return sqlError(db, "eingerichtet");
    return {};
}

}  // namespace

// The connections a search confirms its candidates over, one for each part of the entries (by
// row), each reading its part's pages through a map of the file of its own: reads would have the
// kernel copy every page of the texts into a cache too small to keep them, at every search. Each
// part stays with its connection, so the maps together hold each page of the file once, however
// many searches there are (pages of the file, shared with the system's cache, not memory of the
// program's own). The index is a cache of our own in the user's own folder, which nothing cuts
// short under a reader.
struct SearchIndex::Readers {
    std::vector<sqlite3*> parts;
    qint64 lastRow = -1;  // the largest row when the parts were cut
    ~Readers() { closeAll(); }
    void closeAll() {
        for (sqlite3* db : parts) sqlite3_close_v2(db);
        parts.clear();
    }
};

SearchIndex::SearchIndex(QString path, QString file)
    : m_path(std::move(path)), m_file(std::move(file)), m_readers(std::make_unique<Readers>()) {}

SearchIndex::~SearchIndex() {
    m_readers.reset();
    if (m_fresh) {
        discardFresh();
        return;
    }
    if (m_db) sqlite3_close_v2(m_db);
}

QString SearchIndex::freshPath(const QString& path) { return path + QStringLiteral("-new"); }

std::unique_ptr<SearchIndex> SearchIndex::open(const QString& path) {
    makeFolderFor(path);
    // Left by earlier versions of the program, which committed an index built anew without
    // waiting for the disk and synced it afterwards: the file may hold half of those writes.
    if (const QString marker = path + QStringLiteral("-unsynced"); QFileInfo::exists(marker)) {
        qCWarning(lcStore) << "the search index may have lost writes that were not on the disk yet; it is started anew";
        removeFiles(path);
        QFile::remove(marker);
    }
    // What a build that ended before it was through left beside the index.
    if (QFileInfo::exists(freshPath(path))) removeFiles(freshPath(path));
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<SearchIndex> index(new SearchIndex(path, path));
        const platform::Status s = index->prepare();
        if (s) return index;
        qCWarning(lcStore) << "the search index is started anew:" << s.errorMessage();
        index.reset();
        removeFiles(path);
    }
    return nullptr;
}

platform::Status SearchIndex::prepare() {
    const QByteArray native = QFile::encodeName(m_file);
    platform::files::makeDatabaseFilesPrivate(m_file);
    if (sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        return sqlError(m_db, "geöffnet");
    }
    sqlite3_busy_timeout(m_db, 5000);
    if (!registerTokenizer(m_db)) return sqlError(m_db, "eingerichtet");
    // Pages of 16 KiB for a new file: an entry's compact text is tens of KiB, which pages of 4 KiB
    // split into long chains of overflow pages (the page size of an existing file stays as it is).
    exec(m_db, "PRAGMA page_size=16384");
    // In the log each commit costs no sync; what the end of the system takes back of the last
    // ones is mended like any stale entry, since the stamps are written with the entries.
    if (!exec(m_db, "PRAGMA journal_mode=WAL") || !exec(m_db, "PRAGMA synchronous=NORMAL")) return sqlError(m_db, "eingerichtet");
    return createTables(m_db);
}

std::unique_ptr<SearchIndex> SearchIndex::openFresh(const QString& path) {
    makeFolderFor(path);
    const QString file = freshPath(path);
    removeFiles(file);
    std::unique_ptr<SearchIndex> index(new SearchIndex(path, file));
    if (const platform::Status s = index->prepareFresh(); !s) {
        qCWarning(lcStore) << "the search index cannot be built anew:" << s.errorMessage();
        return nullptr;
    }
    return index;
}

platform::Status SearchIndex::prepareFresh() {
    platform::files::makeDatabaseFilesPrivate(m_file);
    if (sqlite3_open_v2(QFile::encodeName(m_file).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const platform::Error e = sqlError(m_db, "geöffnet");
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        removeFiles(m_file);
        return e;
    }
    m_fresh = true;  // from here on the file goes when this object does, unless it replaced the old one
    if (!registerTokenizer(m_db)) return sqlError(m_db, "eingerichtet");
    // No journal and no syncs: a file that nobody reads until it is whole and synced needs
    // neither, and every page is written once. The pages are handed to the disk while the build
    // goes on, so that the one sync at its end has little left to wait for.
    if (!exec(m_db, "PRAGMA page_size=16384") || !exec(m_db, "PRAGMA journal_mode=OFF") || !exec(m_db, "PRAGMA synchronous=OFF"))
        return sqlError(m_db, "eingerichtet");
    if (const platform::Status s = createTables(m_db); !s) return s;
    if (!exec(m_db, "BEGIN IMMEDIATE")) return sqlError(m_db, "geschrieben");
    m_writeback = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC);
    if (m_writeback < 0) return platform::fail(QStringLiteral("Der Suchindex konnte nicht angelegt werden."), QStringLiteral("search_index"));
    return {};
}

void SearchIndex::discardFresh() {
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
    if (m_writeback >= 0) ::close(m_writeback);
    m_writeback = -1;
    m_fresh = false;
    removeFiles(m_file);
}

platform::Status SearchIndex::replaceOld() {
    if (!m_fresh || !m_db) return platform::fail(QStringLiteral("Der Suchindex konnte nicht geschrieben werden."), QStringLiteral("search_index"));
    const auto failed = [this](const platform::Error& e) {
        discardFresh();
        return platform::Status(e);
    };
    if (!exec(m_db, "COMMIT")) return failed(sqlError(m_db, "geschrieben"));
    {
        // Put in the log's mode, as every index is opened.
        Statement mode(m_db, "PRAGMA journal_mode=WAL");
        const char* now = mode.ok() && sqlite3_step(mode) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)) : nullptr;
        if (!now || std::strcmp(now, "wal") != 0) return failed(sqlError(m_db, "geschrieben"));
    }
    if (sqlite3_close(m_db) != SQLITE_OK) return failed(sqlError(m_db, "geschrieben"));
    m_db = nullptr;
    // The one wait for the disk: the whole file, before it takes the old one's place.
    if (::fdatasync(m_writeback) != 0) return failed(platform::fail(QStringLiteral("Der Suchindex konnte nicht gesichert werden."), QStringLiteral("search_index")));
    ::close(m_writeback);
    m_writeback = -1;
    // A log or journal of the old index would be applied to the new file by the next open: the
    // old index is closed by now, which folds them back into it, so one found here is of another
    // connection, and the old index goes with it.
    if (QFileInfo::exists(m_path + QStringLiteral("-wal")) || QFileInfo::exists(m_path + QStringLiteral("-journal"))) removeFiles(m_path);
    QFile::remove(m_path + QStringLiteral("-shm"));
    if (::rename(QFile::encodeName(m_file).constData(), QFile::encodeName(m_path).constData()) != 0)
        return failed(platform::fail(QStringLiteral("Der Suchindex konnte nicht ersetzt werden."), QStringLiteral("search_index")));
    m_fresh = false;
    // The rename itself made durable; when that fails, the next start finds the old index or
    // the new one, either of them whole.
    (void)syncFolderOf(m_path);
    return {};
}

std::optional<QHash<QUuid, QByteArray>> SearchIndex::stamps() {
    Statement s(m_db, "SELECT id, stamp FROM entries");
    if (!s.ok()) return std::nullopt;
    QHash<QUuid, QByteArray> out;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.insert(uuidAt(s, 0), blob(s, 1));
    if (rc != SQLITE_DONE) return std::nullopt;
    return out;
}

platform::Status SearchIndex::update(const std::vector<Entry>& entries, const QList<QUuid>& removed) {
    if (entries.empty() && removed.isEmpty()) return {};
    if (!m_db) return platform::fail(QStringLiteral("Der Suchindex konnte nicht geschrieben werden."), QStringLiteral("search_index"));
    // A fresh index has its one transaction open already, without a journal to take a failed
    // update back with: the file is given up.
    const bool nested = m_fresh;
    if (!nested && !exec(m_db, "BEGIN IMMEDIATE")) return sqlError(m_db, "geschrieben");
    const auto failed = [&](const char* what) {
        const platform::Error e = sqlError(m_db, what);
        if (nested) {
            discardFresh();
        } else {
            exec(m_db, "ROLLBACK");
        }
        return platform::Status(e);
    };
    Statement find(m_db, "SELECT rowid, body FROM entries WHERE id = ?1");
    Statement unindex(m_db, "INSERT INTO trigrams(trigrams, rowid, grams) VALUES('delete', ?1, ?2)");
    Statement index(m_db, "INSERT INTO trigrams(rowid, grams) VALUES(?1, ?2)");
    Statement drop(m_db, "DELETE FROM entries WHERE rowid = ?1");
    Statement change(m_db, "UPDATE entries SET stamp = ?2, body = ?3 WHERE rowid = ?1");
    Statement add(m_db, "INSERT INTO entries(id, stamp, body) VALUES(?1, ?2, ?3)");
    if (!find.ok() || !unindex.ok() || !index.ok() || !drop.ok() || !change.ok() || !add.ok()) return failed("geschrieben");

    // The row of an entry, after taking its trigrams out of the table (a contentless table is told
    // the tokens it had); 0 when there is none.
    const auto takeOut = [&](const QUuid& id, qint64* row) {
        *row = 0;
        find.reset();
        const QByteArray key = id.toRfc4122();
        bindBlob(find, 1, key);
        const int rc = sqlite3_step(find);
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) return false;
        *row = sqlite3_column_int64(find, 0);
        const QByteArray body = searchTextOfBody(blob(find, 1));
        const QByteArray grams = searchGrams(body) + shortSearchGrams(body);
        unindex.reset();
        sqlite3_bind_int64(unindex, 1, *row);
        bindBlob(unindex, 2, grams);
        return sqlite3_step(unindex) == SQLITE_DONE;
    };
    for (const QUuid& id : removed) {
        qint64 row;
        if (!takeOut(id, &row)) return failed("geschrieben");
        if (!row) continue;
        drop.reset();
        sqlite3_bind_int64(drop, 1, row);
        if (sqlite3_step(drop) != SQLITE_DONE) return failed("geschrieben");
    }
    for (const Entry& e : entries) {
        qint64 row;
        if (!takeOut(e.id, &row)) return failed("geschrieben");
        sqlite3_stmt* write = row ? change.get() : add.get();
        row ? change.reset() : add.reset();
        if (row) {
            sqlite3_bind_int64(write, 1, row);
        } else {
            bindBlob(write, 1, e.id.toRfc4122());
        }
        bindBlob(write, 2, e.stamp);
        bindBlob(write, 3, e.body.isEmpty() ? storedSearchText(e.compactText) : e.body);
        if (sqlite3_step(write) != SQLITE_DONE) return failed("geschrieben");
        if (!row) row = sqlite3_last_insert_rowid(m_db);
        index.reset();
        sqlite3_bind_int64(index, 1, row);
        bindBlob(index, 2, QByteArray(e.grams + e.shortGrams));
        if (sqlite3_step(index) != SQLITE_DONE) return failed("geschrieben");
    }
    if (!nested && !exec(m_db, "COMMIT")) return failed("geschrieben");
    if (nested) (void)::sync_file_range(m_writeback, 0, 0, SYNC_FILE_RANGE_WRITE);
    return {};
}

platform::Status SearchIndex::clear() {
    if (!exec(m_db, "BEGIN IMMEDIATE")) return sqlError(m_db, "geschrieben");
    if (!exec(m_db, "DELETE FROM entries") || !exec(m_db, "INSERT INTO trigrams(trigrams) VALUES('delete-all')") || !exec(m_db, "COMMIT")) {
        const platform::Error e = sqlError(m_db, "geschrieben");
        exec(m_db, "ROLLBACK");
        return e;
    }
    return {};
}

std::optional<std::vector<qint64>> SearchIndex::candidateRows(const QByteArray& needle, qsizetype maxGrams) {
    QByteArray grams = searchGrams(needle);
    // A needle too short for a trigram (one or two code points) takes the entries
    // that have its single code points and its pair.
    if (grams.isEmpty()) {
        grams = shortSearchGrams(needle);
    }
    std::vector<qint64> rows;
    const bool all = grams.isEmpty();
    Statement s(m_db, all ? "SELECT rowid FROM entries" : "SELECT rowid FROM trigrams WHERE trigrams MATCH ?1");
    if (!s.ok()) return std::nullopt;
    const QByteArray query = all ? QByteArray() : matchQuery(grams, maxGrams);
    if (!all) sqlite3_bind_text(s, 1, query.constData(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
}

sqlite3* SearchIndex::openReader() const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    exec(db, "PRAGMA mmap_size=2147418112");
    return db;
}

std::optional<QSet<QUuid>> SearchIndex::find(const QByteArray& needle) {
    const auto rows = candidateRows(needle, 32);
    if (!rows) return std::nullopt;
    // Confirmed on the work pool, a part of the entries a thread, each part over its own reader
    // connection. The parts are cut by row number up to the largest row, and cut anew (their maps
    // given up) only when that has changed: a part read by another connection would map its
    // pages twice.
    qint64 lastRow = 0;
    {
        Statement s(m_db, "SELECT max(rowid) FROM entries");
        if (!s.ok() || sqlite3_step(s) != SQLITE_ROW) return std::nullopt;
        lastRow = sqlite3_column_int64(s, 0);
    }
    const size_t parts = static_cast<size_t>(std::max(1, platform::workPool()->maxThreadCount()));
    if (lastRow != m_readers->lastRow || m_readers->parts.size() != parts) {
        m_readers->closeAll();
        m_readers->parts.assign(parts, nullptr);
        m_readers->lastRow = lastRow;
    }
    std::vector<qint64> sorted;
    const std::vector<qint64>* ordered = &*rows;
    if (!std::is_sorted(rows->begin(), rows->end())) {
        sorted = *rows;
        std::sort(sorted.begin(), sorted.end());
        ordered = &sorted;
    }
    struct Slice {
        size_t part;
        const qint64* begin;
        const qint64* end;
    };
    std::vector<Slice> slices;
    const qint64* at = ordered->data();
    const qint64* const end = at + ordered->size();
    for (size_t part = 0; part < parts && at < end; ++part) {
        // The rows up to this part's bound; the last part takes any beyond the largest row.
        const qint64 bound = part + 1 == parts ? std::numeric_limits<qint64>::max() : static_cast<qint64>((static_cast<double>(lastRow) + 1) * static_cast<double>(part + 1) / static_cast<double>(parts));
        const qint64* stop = std::lower_bound(at, end, bound);
        if (stop > at) slices.push_back({part, at, stop});
        at = stop;
    }
    struct Found {
        QList<QUuid> ids;
        bool ok = true;
    };
    const TokenNeedle matcher(needle);
    const auto confirm = [this, &matcher](const Slice& slice) {
        Found f;
        sqlite3*& db = m_readers->parts[slice.part];
        if (!db) db = openReader();
        if (!db) return Found{{}, false};
        {
            BodyReader bodies(db);
            Statement s(db, "SELECT id, body FROM entries WHERE rowid = ?1");
            f.ok = s.ok();
            for (const qint64* r = slice.begin; f.ok && r < slice.end; ++r) {
                if (const auto found = bodies.contains(*r, matcher)) {
                    if (*found) f.ids.append(bodies.id());
                    continue;
                }
                // Not to be read piece by piece (gone, or an error): read whole, errors told.
                s.reset();
                sqlite3_bind_int64(s, 1, *r);
                const int rc = sqlite3_step(s);
                if (rc == SQLITE_DONE) continue;
                if (rc != SQLITE_ROW) {
                    f.ok = false;
                    break;
                }
                const void* body = sqlite3_column_blob(s, 1);
                const size_t size = static_cast<size_t>(sqlite3_column_bytes(s, 1));
                if (body && matcher.foundIn(QByteArrayView(static_cast<const char*>(body), static_cast<qsizetype>(size)))) f.ids.append(uuidAt(s, 0));
            }
        }
        return f;
    };
    const QList<Found> found = QtConcurrent::blockingMapped<QList<Found>>(platform::workPool(), slices, std::function<Found(const Slice&)>(confirm));
    QSet<QUuid> out;
    for (const Found& f : found) {
        if (!f.ok) return std::nullopt;
        for (const QUuid& id : f.ids) out.insert(id);
    }
    return out;
}

std::optional<QSet<QUuid>> SearchIndex::candidates(const QByteArray& needle) {
    const auto rows = candidateRows(needle, 32);
    if (!rows) return std::nullopt;
    Statement s(m_db, "SELECT id FROM entries WHERE rowid = ?1");
    if (!s.ok()) return std::nullopt;
    QSet<QUuid> out;
    for (qint64 r : *rows) {
        s.reset();
        sqlite3_bind_int64(s, 1, r);
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            out.insert(uuidAt(s, 0));
        } else if (rc != SQLITE_DONE) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace store
