// Building many entries of the search index at once (see search_build.h), and the index built
// ahead of the first search with it.

#include "store/search_build.h"
#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/search_internal.h"
#include "store/search_text.h"

#include "platform/logging.h"
#include "platform/persistence/sqlite_values.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <sqlite3.h>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using store::LibraryStore;

using records::ContextDocumentPayload;

namespace store {

namespace {

struct Batch {
    std::vector<EntryJob> jobs;
    std::vector<SearchIndex::Entry> entries;
    bool done = false;  // under Shared::mutex
    bool failed = false;  // a job could not read its recording: the entries end at it
};

// What the three stages share.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Batch>> queue;  // in the order read, made or not yet
    size_t making = 0;  // batches read and not yet made
    bool readingEnded = false;
    bool writeFailed = false;
    bool readFailed = false;  // by a job of the pool
};

}  // namespace

void markAsBackgroundWork() {
    // Work nobody waits for never takes the main thread's turn: a batch thread gives way when a
    // thread wakes up, and its niceness makes the kernel split the program's share of a busy
    // machine in the main thread's favour while that works (docs/performance.md, "The search
    // index and the searches", has the figures).
    sched_param none{};
    (void)sched_setscheduler(0, SCHED_BATCH, &none);
    // Only ever made nicer: a program started nicer than this stays so.
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && now < kBackgroundNiceness) (void)setpriority(PRIO_PROCESS, thread, kBackgroundNiceness);
}

bool runEntryPipeline(const EntryPipeline& p, size_t count, const std::atomic<bool>& stop) {
    if (count == 0) return true;
    const int threads = p.threads > 0 ? p.threads : std::max(1, QThread::idealThreadCount());
    const size_t batchSize = std::max<size_t>(1, p.batch);
    // Enough batches ahead to keep every thread of the pool busy, and no more: each holds the long
    // texts of its recordings. Made ones wait for the writer: up to two transactions of them, so
    // that the pool goes on while a transaction is written.
    const size_t making = static_cast<size_t>(threads) + 4;
    const size_t queued = making + 2 * (std::max<size_t>(1, p.transaction) + batchSize - 1) / batchSize;
    Shared shared;

    std::thread writer([&] {
        if (p.background) markAsBackgroundWork();
        std::vector<SearchIndex::Entry> pending;
        pending.reserve(p.transaction);
        bool ok = true;
        const auto flush = [&] {
            if (ok && !pending.empty()) ok = p.write(pending);
            pending.clear();
            if (!ok) {
                std::lock_guard lock(shared.mutex);
                shared.writeFailed = true;
                shared.changed.notify_all();
            }
        };
        // Written a transaction's worth at a time; or, when the next batch is not made yet, what
        // is there once it is an eighth of that: the writer would only wait, and the entries
        // held back until then are what the end of the build waits for.
        const size_t enough = std::max<size_t>(1, p.transaction / 8);
        bool ended = false;  // a batch ended at a failed read: nothing after it is written
        for (;;) {
            std::shared_ptr<Batch> next;
            bool moreReady = false;
            {
                std::unique_lock lock(shared.mutex);
                shared.changed.wait(lock, [&] { return (!shared.queue.empty() && shared.queue.front()->done) || (shared.queue.empty() && shared.readingEnded); });
                if (shared.queue.empty()) break;
                next = std::move(shared.queue.front());
                shared.queue.pop_front();
                moreReady = !shared.queue.empty() && shared.queue.front()->done;
                shared.changed.notify_all();  // room for the reader
            }
            if (!ok || ended) continue;  // drained without writing, so that no job is left waiting
            for (auto& e : next->entries) pending.push_back(std::move(e));
            ended = next->failed;
            if (pending.size() >= p.transaction || (!moreReady && pending.size() >= enough)) flush();
        }
        flush();
    });

    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    bool complete = true;
    const auto submit = [&](std::shared_ptr<Batch> batch) {
        {
            std::lock_guard lock(shared.mutex);
            shared.queue.push_back(batch);
            ++shared.making;
        }
        pool.start([batch, &shared, background = p.background] {
            if (background) markAsBackgroundWork();
            std::vector<SearchIndex::Entry> entries;
            entries.reserve(batch->jobs.size());
            bool failed = false;
            for (const EntryJob& job : batch->jobs) {
                MadeEntry made = job();
                if (made.outcome == MadeEntry::Outcome::failed) {
                    failed = true;
                    break;
                }
                if (made.outcome == MadeEntry::Outcome::made) entries.push_back(std::move(made.entry));
            }
            batch->jobs.clear();  // the texts read are let go of before the writer takes the entries
            std::lock_guard lock(shared.mutex);
            batch->entries = std::move(entries);
            batch->failed = failed;
            batch->done = true;
            shared.readFailed = shared.readFailed || failed;
            --shared.making;
            shared.changed.notify_all();
        });
    };
    auto batch = std::make_shared<Batch>();
    for (size_t i = 0; i < count; ++i) {
        if (stop.load()) {
            complete = false;
            break;
        }
        {
            // Waits while the pool and the writer are far enough behind.
            std::unique_lock lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.writeFailed || shared.readFailed || (shared.making < making && shared.queue.size() < queued); });
            if (shared.writeFailed || shared.readFailed) {
                complete = false;
                break;
            }
        }
        auto job = p.read(i);
        if (!job) {
            complete = false;
            break;
        }
        batch->jobs.push_back(std::move(*job));
        if (batch->jobs.size() >= batchSize) {
            submit(std::move(batch));
            batch = std::make_shared<Batch>();
        }
    }
    if (!batch->jobs.empty()) submit(std::move(batch));
    {
        std::lock_guard lock(shared.mutex);
        shared.readingEnded = true;
        shared.changed.notify_all();
    }
    writer.join();
    pool.waitForDone();
    return complete && !shared.writeFailed && !shared.readFailed;
}

}  // namespace store

using Rec = store::RecordingEntity;
using store::addSessionDocuments;
using store::indexEntryOf;
using store::SearchSource;
using store::searchAttributes;
using store::sourceOf;

// ---- The index built ahead -------------------------------------------------------------------

namespace {

// A row's values as SQLite gave them, read from the statement's current row for as long as it
// stays there, undecoded.
class RawRecording {
public:
    RawRecording(sqlite3_stmt* row, const std::vector<int>& attributes) : m_attributes(attributes), m_row(row) {}
    RawRecording(const RawRecording&) = delete;
    RawRecording& operator=(const RawRecording&) = delete;

    // The recording with every attribute read (those not selected absent); `only` decodes just
    // the first that many attributes.
    Rec decode(size_t only = SIZE_MAX) const {
        const auto& e = Rec::entitySpec();
        auto data = std::make_shared<persistence::ObjectData>(e, true);
        for (size_t i = 0; i < m_attributes.size() && i < only; ++i) {
            const auto a = static_cast<size_t>(m_attributes[i]);
            data->values[a] = persistence::detail::readValue(m_row, static_cast<int>(i), e.attribute(m_attributes[i]).type);
        }
        return Rec(persistence::Materialize{}, std::move(data));
    }

    // The UTF-8 of a text attribute as the store reads it: nothing where the store reads none
    // (no value, or a blob), a number in its text form.
    std::optional<QByteArrayView> text(int attribute) const {
        const auto at = std::find(m_attributes.begin(), m_attributes.end(), attribute);
        if (at == m_attributes.end()) return std::nullopt;
        const auto i = static_cast<int>(at - m_attributes.begin());
        const int storage = sqlite3_column_type(m_row, i);
        if (storage == SQLITE_NULL || storage == SQLITE_BLOB) return std::nullopt;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_row, i));
        if (!bytes) return QByteArrayView();
        return QByteArrayView(bytes, sqlite3_column_bytes(m_row, i));
    }

private:
    const std::vector<int>& m_attributes;
    sqlite3_stmt* m_row;
};

// The lower-cased searchable text of a row read undecoded: the bytes build() gives for the
// recording it decodes to, made from the stored UTF-8 without decoding it where that gives the
// same (appendLoweredUtf8, appendLoweredTexts), and through QString where it might not.
QByteArray buildFromRaw(const RawRecording& r, const QList<ContextDocumentPayload>& documents) {
    using store::json::TextShape;
    QByteArray out;
    const auto plain = [&](int attribute) {
        const auto bytes = r.text(attribute);
        if (!bytes || bytes->isEmpty()) return;
        if (!out.isEmpty()) out += '\n';
        if (!store::appendLoweredUtf8(*bytes, out)) out += store::lowerUtf8(QString::fromUtf8(*bytes));
    };
    const auto decoded = [&](const QString& text) {
        if (text.isEmpty()) return;
        if (!out.isEmpty()) out += '\n';
        out += store::lowerUtf8(text);
    };
    const auto texts = [&](int attribute, TextShape shape, std::initializer_list<QByteArrayView> keys, std::initializer_list<QStringView> keyTexts) {
        const auto bytes = r.text(attribute);
        if (!bytes) return;
        if (store::json::appendLoweredTexts(*bytes, shape, keys, out) != store::json::LoweredTexts::unsure) return;
        QString found;
        store::json::appendTexts(QString::fromUtf8(*bytes), shape, keyTexts, found);
        decoded(found);
    };
    qsizetype expected = 0;
    for (int attribute : {Rec::A::transcriptsJSON, Rec::A::segmentsJSON}) {
        if (const auto bytes = r.text(attribute)) expected += bytes->size();
    }
    out.reserve(expected);
    plain(Rec::A::title);
    plain(Rec::A::summary);
    plain(Rec::A::detailedSummary);
    plain(Rec::A::summaryInstructions);
    plain(Rec::A::transcript);
    texts(Rec::A::transcriptsJSON, TextShape::ElementFields, {"text"}, {u"text"});
    texts(Rec::A::segmentsJSON, TextShape::ElementFields, {"text", "manualSpeakerName"}, {u"text", u"manualSpeakerName"});
    texts(Rec::A::tagsJSON, TextShape::Strings, {}, {});
    texts(Rec::A::chatMessagesJSON, TextShape::ElementFields, {"content"}, {u"content"});
    texts(Rec::A::actionItemsJSON, TextShape::ElementFields, {"title", "notes", "evidence"}, {u"title", u"notes", u"evidence"});
    texts(Rec::A::markerTopicsJSON, TextShape::ElementFields, {"topic", "context"}, {u"topic", u"context"});
    texts(Rec::A::speakerNamesJSON, TextShape::ObjectValues, {}, {});
    for (const auto& d : documents) {
        decoded(d.originalName);
        if (d.extractedText) decoded(*d.extractedText);
    }
    return out;
}

// The store file as the index built ahead reads it: a read-only connection of its own in one read
// transaction (so that what one reader reads belongs to one state of the file), the recordings
// as entities outside any context with the read attributes set as a fetch sets them.
class AheadReader {
public:
    explicit AheadReader(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            return;
        }
        sqlite3_busy_timeout(m_db, 5000);
        m_ok = sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~AheadReader() {
        for (sqlite3_stmt* s : {m_rows, m_documents, m_recording}) sqlite3_finalize(s);
        if (m_db) {
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close_v2(m_db);
        }
    }
    AheadReader(const AheadReader&) = delete;
    AheadReader& operator=(const AheadReader&) = delete;
    bool ok() const { return m_ok; }

    std::optional<std::vector<store::StoredRow>> rows() {
        const auto& e = Rec::entitySpec();
        if (!prepare(m_rows, "SELECT Z_PK, Z_OPT, " + e.column(Rec::A::id) + ", " + e.column(Rec::A::sessionID) + " FROM " + e.table() + " ORDER BY Z_PK")) {
            return std::nullopt;
        }
        std::vector<store::StoredRow> out;
        int rc;
        while ((rc = sqlite3_step(m_rows)) == SQLITE_ROW) {
            out.push_back({sqlite3_column_int64(m_rows, 0), sqlite3_column_int64(m_rows, 1), store::uuidColumn(m_rows, 2), store::uuidColumn(m_rows, 3)});
        }
        if (rc != SQLITE_DONE) return std::nullopt;
        return out;
    }

    // The context documents of every session, gathered over all rows as the store does.
    std::optional<QHash<QUuid, QList<ContextDocumentPayload>>> documents() {
        static const std::vector<int> attributes{Rec::A::id, Rec::A::sessionID, Rec::A::contextDocumentsJSON};
        if (!prepare(m_documents, select(attributes) + " ORDER BY Z_PK")) return std::nullopt;
        QHash<QUuid, QList<ContextDocumentPayload>> bySession;
        QHash<QUuid, QSet<QUuid>> seen;
        int rc;
        while ((rc = sqlite3_step(m_documents)) == SQLITE_ROW) addSessionDocuments(entity(m_documents, attributes), bySession, seen);
        if (rc != SQLITE_DONE) return std::nullopt;
        return bySession;
    }

    // The recording of the row with the attributes its searchable text is built from; nothing
    // when it cannot be read.
    std::optional<Rec> recording(qint64 row) {
        if (stepRecording(row) != Read::row) return std::nullopt;
        std::optional<Rec> out = entity(m_recording, recordingAttributes());
        sqlite3_reset(m_recording);
        return out;
    }

    // The same row with its values undecoded, borrowed for `use` without copying them; tells a row
    // that is not there from one that could not be read.
    enum class Read { row, none, failed };
    template <typename F>
    Read withRawRecording(qint64 row, F&& use) {
        const Read read = stepRecording(row);
        if (read == Read::row) {
            use(RawRecording(m_recording, recordingAttributes()));
            sqlite3_reset(m_recording);
        }
        return read;
    }

private:
    static const std::vector<int>& recordingAttributes() {
        static const std::vector<int> attributes = [] {
            std::vector<int> a{Rec::A::id, Rec::A::sessionID};
            a.insert(a.end(), searchAttributes().begin(), searchAttributes().end());
            return a;
        }();
        return attributes;
    }
    // Steps onto the row (the statement is reset by the caller once done with it) or tells why not.
    Read stepRecording(qint64 row) {
        if (!prepare(m_recording, select(recordingAttributes()) + " WHERE Z_PK = ?")) return Read::failed;
        sqlite3_bind_int64(m_recording, 1, row);
        const int rc = sqlite3_step(m_recording);
        if (rc == SQLITE_ROW) return Read::row;
        sqlite3_reset(m_recording);
        return rc == SQLITE_DONE ? Read::none : Read::failed;
    }
    static QByteArray select(const std::vector<int>& attributes) {
        const auto& e = Rec::entitySpec();
        QByteArray sql = "SELECT ";
        for (size_t i = 0; i < attributes.size(); ++i) sql += (i ? ", " : "") + e.valueExpression(attributes[i]);
        return sql + " FROM " + e.table();
    }
    bool prepare(sqlite3_stmt*& s, const QByteArray& sql) {
        if (s) return true;
        return m_ok && sqlite3_prepare_v2(m_db, sql.constData(), static_cast<int>(sql.size()), &s, nullptr) == SQLITE_OK;
    }
    static Rec entity(sqlite3_stmt* s, const std::vector<int>& attributes) {
        const auto& e = Rec::entitySpec();
        // Every attribute counts as read: those not selected are absent.
        auto data = std::make_shared<persistence::ObjectData>(e, true);
        for (size_t i = 0; i < attributes.size(); ++i) {
            const auto a = static_cast<size_t>(attributes[i]);
            data->values[a] = persistence::detail::readValue(s, static_cast<int>(i), e.attribute(attributes[i]).type);
        }
        return Rec(persistence::Materialize{}, std::move(data));
    }

    sqlite3* m_db = nullptr;
    bool m_ok = false;
    sqlite3_stmt* m_rows = nullptr;
    sqlite3_stmt* m_documents = nullptr;
    sqlite3_stmt* m_recording = nullptr;
};

// Readers of one store file for the threads of a pool, each taken by one thread at a time and
// each in a read transaction of its own from its first read until the end, so that the rows are
// read on as many threads as their entries are made on, where one thread reading them all held
// the build up. The transactions may begin at different times, so a reader can find a row changed
// or gone since the rows were listed.
class AheadReaders {
public:
    explicit AheadReaders(QString path) : m_path(std::move(path)) {}
    // A reader for the calling thread until it is given back; nothing when the file cannot be read.
    std::unique_ptr<AheadReader> take() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_free.empty()) {
                auto reader = std::move(m_free.back());
                m_free.pop_back();
                return reader;
            }
        }
        auto reader = std::make_unique<AheadReader>(m_path);
        return reader->ok() ? std::move(reader) : nullptr;
    }
    void giveBack(std::unique_ptr<AheadReader> reader) {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(reader));
    }

private:
    const QString m_path;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<AheadReader>> m_free;
};

}  // namespace

void store::buildIndexAhead(const QString& storePath, const QString& indexPath, const std::atomic<bool>& stop, bool background) {
    if (background) store::markAsBackgroundWork();
    AheadReader reader(storePath);
    if (!reader.ok()) return;
    const auto rows = reader.rows();
    if (!rows) return;
    const QHash<QUuid, QByteArray> stored = store::searchStamps(*rows);
    std::unique_ptr<store::SearchIndex> index;
    QHash<QUuid, QByteArray> have;
    if (QFileInfo::exists(indexPath)) {
        if (!(index = store::SearchIndex::open(indexPath))) return;
        auto stamps = index->stamps();
        if (!stamps) return;
        have = std::move(*stamps);
    }

    QList<QUuid> removed;
    for (auto it = have.cbegin(); it != have.cend(); ++it) {
        if (!stored.contains(it.key())) removed.append(it.key());
    }
    std::vector<qint64> stale;
    for (const store::StoredRow& r : *rows) {
        if (r.id && have.value(*r.id) != stored.value(*r.id)) stale.push_back(r.row);
    }
    if (have.isEmpty() || removed.size() + static_cast<qsizetype>(stale.size()) > have.size() / 2) {
        // Built anew: the old index is closed (its log folded back into it) and stays in use
        // until the new one replaces it.
        index.reset();
        if (!(index = store::SearchIndex::openFresh(indexPath))) return;
        removed.clear();
        stale.clear();
        for (const store::StoredRow& r : *rows) {
            if (r.id) stale.push_back(r.row);
        }
    }
    std::optional<QHash<QUuid, QList<ContextDocumentPayload>>> documents;
    if (!stale.empty() && !(documents = reader.documents())) return;

    // Taken in order here, read and made on a pool and written on a thread of their own, all at
    // once; the first transaction also takes the entries of the recordings that are gone. Each
    // entry is read where it is made. A row changed since it was listed is made with the stamp
    // listed, so that the next check makes it again; one gone is left out, as it would be at the
    // next check.
    // An index built anew that is stopped before it is whole is given up: from the stop on,
    // neither the entries waiting for the writer nor the batches not yet made are worth the time
    // the program's end would wait for them.
    const bool fresh = index->isFresh();
    AheadReaders readers(storePath);
    store::EntryPipeline pipeline;
    pipeline.background = background;
    pipeline.read = [&](size_t i) -> std::optional<store::EntryJob> {
        return [&readers, &documents, &stored, &stop, fresh, row = stale[i]]() -> store::MadeEntry {
            using Outcome = store::MadeEntry::Outcome;
            if (fresh && stop.load()) return Outcome::failed;
            auto reader = readers.take();
            if (!reader) return Outcome::failed;
            store::SearchIndex::Entry e;
            const AheadReader::Read read = reader->withRawRecording(row, [&](const RawRecording& raw) {
                const Rec keys = raw.decode(2);  // the id and the session, the first two attributes
                e = indexEntryOf(buildFromRaw(raw, std::as_const(*documents).value(keys.sessionKey())), keys.id());
                e.stamp = std::as_const(stored).value(keys.id());
            });
            readers.giveBack(std::move(reader));
            if (read != AheadReader::Read::row) return read == AheadReader::Read::none ? Outcome::gone : Outcome::failed;
            return e;
        };
    };
    pipeline.write = [&](std::vector<store::SearchIndex::Entry>& entries) {
        if (fresh && stop.load()) return false;
        const bool written = index->update(entries, removed).ok();
        removed.clear();
        return written;
    };
    const bool complete = store::runEntryPipeline(pipeline, stale.size(), stop);
    if (!removed.isEmpty()) (void)index->update({}, removed);
    // A fresh index takes the old one's place only when whole; otherwise its file goes with it.
    if (index->isFresh() && complete) {
        if (const platform::Status s = index->replaceOld(); !s) qCWarning(lcStore) << s.errorMessage();
    }
}

std::optional<qint64> store::readSearchTextsOnce(const QString& path, bool decoded) {
    AheadReader reader(path);
    if (!reader.ok()) return std::nullopt;
    const auto rows = reader.rows();
    if (!rows) return std::nullopt;
    const auto documents = reader.documents();
    if (!documents) return std::nullopt;
    qint64 read = 0, bytes = 0;
    for (const store::StoredRow& row : *rows) {
        if (!row.id) continue;
        if (!decoded) {
            const auto found = reader.withRawRecording(row.row, [&](const RawRecording& raw) {
                for (int attribute : searchAttributes()) {
                    if (const auto text = raw.text(attribute)) bytes += text->size();
                }
            });
            if (found != AheadReader::Read::row) return std::nullopt;
            ++read;
            continue;
        }
        const auto r = reader.recording(row.row);
        if (!r) return std::nullopt;
        const SearchSource source = sourceOf(*r, documents->value(r->sessionKey()));
        bytes += source.transcriptsJSON.value_or(QString()).size() + source.segmentsJSON.value_or(QString()).size();
        ++read;
    }
    return read + (bytes & 0);
}

bool store::buildFromSearchTexts(const QString& path, const std::function<SearchIndex::Entry(QByteArray text, const QUuid& id)>& make,
                                 const std::function<bool(std::vector<SearchIndex::Entry>&)>& write) {
    AheadReader reader(path);
    if (!reader.ok()) return false;
    const auto rows = reader.rows();
    const auto documents = rows ? reader.documents() : std::nullopt;
    if (!documents) return false;
    std::vector<qint64> listed;
    for (const store::StoredRow& r : *rows) {
        if (r.id) listed.push_back(r.row);
    }
    AheadReaders readers(path);
    store::EntryPipeline pipeline;
    pipeline.background = false;
    pipeline.read = [&](size_t i) -> std::optional<store::EntryJob> {
        return [&readers, &documents, &make, row = listed[i]]() -> store::MadeEntry {
            using Outcome = store::MadeEntry::Outcome;
            auto reader = readers.take();
            if (!reader) return Outcome::failed;
            store::SearchIndex::Entry e;
            const AheadReader::Read read = reader->withRawRecording(row, [&](const RawRecording& raw) {
                const Rec keys = raw.decode(2);
                e = make(buildFromRaw(raw, documents->value(keys.sessionKey())), keys.id());
            });
            readers.giveBack(std::move(reader));
            if (read != AheadReader::Read::row) return read == AheadReader::Read::none ? Outcome::gone : Outcome::failed;
            return e;
        };
    };
    pipeline.write = write;
    const std::atomic<bool> never{false};
    return store::runEntryPipeline(pipeline, listed.size(), never);
}

void LibraryStore::buildSearchIndexAhead() {
    if (!m_searchIndexEnabled || m_searchIndex || m_searchIndexAhead) return;
    m_searchIndexAhead = std::make_unique<SearchIndexAhead>();
    const quint64 run = m_searchIndexAhead->run = ++m_searchIndexAheadRuns;
    const QString storePath = m_container->path(), indexPath = searchIndexPath();
    SearchIndexAhead* ahead = m_searchIndexAhead.get();
    ahead->thread = std::thread([this, ahead, run, storePath, indexPath] {
        store::buildIndexAhead(storePath, indexPath, ahead->stop, true);
        // Posted to this store's thread; dropped when the store is gone by then (its end waits
        // for this thread, so the store is whole while it is posted).
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (m_searchIndexAhead && m_searchIndexAhead->run == run) stopBuildingSearchIndexAhead();
                Q_EMIT searchIndexBuiltAhead();
            },
            Qt::QueuedConnection);
    });
}

bool LibraryStore::searchWaitsForIndex(const std::optional<QString>& search) const {
    if (!search || platform::text::isBlank(*search)) return false;
    // As prepareSearchIndex decides: a search waits while a build ahead runs and no index is open
    // here yet (once open, changes are mended on the spot, a few entries at a time).
    return m_searchIndexEnabled && !m_searchIndexCurrent && !m_searchIndex && !m_searchIndexOpenTried && m_searchIndexAhead != nullptr;
}

void LibraryStore::stopSearchIndexAheadSoon() {
    if (m_searchIndexAhead) m_searchIndexAhead->stop = true;
}

void LibraryStore::stopBuildingSearchIndexAhead() {
    if (!m_searchIndexAhead) return;
    m_searchIndexAhead->stop = true;
    if (m_searchIndexAhead->thread.joinable()) m_searchIndexAhead->thread.join();
    m_searchIndexAhead.reset();
}
