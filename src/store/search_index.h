#pragma once
// The library search's index: a file of its own under the cache folder, derived from the store
// and never part of it (the store file's schema is what backups and archives rely on). Losing it
// costs one rebuild; a file that cannot be read as an index is replaced.
//
// One entry per recording: its compact text (in the token form of search_tokens.h where that is
// much smaller), the distinct trigrams of the compact text and its distinct single code points and
// pairs (search_text.h) as tokens of an SQLite FTS5 table, and a stamp of the stored rows the text
// was built from, so that the entries are mended one by one when they are missing, older or from
// another store.
//
// A search takes the entries that have every trigram of the search text (every single
// code point and pair of it when it is shorter than a trigram) and confirms each against its
// compact text with the exact rule, a byte-wise substring of the lower-cased UTF-8 text, on the
// work pool, reading the text's token form where it has one.
//
// The index is a cache: entries are mended in place in small transactions under SQLite's
// write-ahead log, and an index built anew is written into a file of its own, synced once and
// renamed over the old one (openFresh, replaceOld), so that an end of the process or of the
// system at any moment leaves either the old index or the new one, whole.
//
// Bound to the thread that opened it; the confirmation reads over connections of its own.

#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;

namespace store {

class SearchIndex {
public:
    struct Entry {
        QUuid id;
        QByteArray stamp;
        QByteArray compactText;  // compactSearchText of the searchable text; read only where body is empty
        QByteArray grams;        // searchGrams of the compact text
        QByteArray shortGrams;   // shortSearchGrams of the compact text
        QByteArray body;         // what is stored of the text (search_tokens.h); made of compactText when empty
    };

    // Opens the index file at `path`, creating it (and its folder) when missing and starting anew
    // when it is damaged or of another format. Nothing when no index can be had there.
    static std::unique_ptr<SearchIndex> open(const QString& path);
    // A new, empty index for `path`, in a file of its own beside it (what an earlier build left
    // there is removed first), while the index at `path` stays as it is. Its updates go into one
    // transaction, without a journal and without waiting for the disk: nothing reads the file
    // before replaceOld has put it in place. Nothing when the file cannot be made.
    static std::unique_ptr<SearchIndex> openFresh(const QString& path);
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Where the index is (for a fresh one: where it goes).
    const QString& path() const { return m_path; }
    // Made by openFresh and not yet put in place.
    bool isFresh() const { return m_fresh; }

    // The stamp of every entry by recording id; nothing when the file cannot be read.
    std::optional<QHash<QUuid, QByteArray>> stamps();
    // Adds or replaces these entries and removes those of `removed`, in one transaction.
    platform::Status update(const std::vector<Entry>& entries, const QList<QUuid>& removed);
    // Removes every entry.
    platform::Status clear();
    // Of a fresh index: commits its updates, makes the file durable and renames it over the index
    // at path(), then makes the folder durable. Afterwards this object is closed; open(path())
    // opens the new index. On a failure the new file is removed and the old index stays.
    platform::Status replaceOld();

    // The recordings whose text contains `needle` (lower-cased UTF-8 without a line feed).
    std::optional<QSet<QUuid>> find(const QByteArray& needle);
    // The recordings that may contain `needle` (any lower-cased UTF-8): those that have every
    // trigram of the needle that holds no line feed (every single code point and pair of one too
    // short for a trigram); all when it has none.
    std::optional<QSet<QUuid>> candidates(const QByteArray& needle);

    // The file of a fresh index for `path`, before it replaces the index there.
    static QString freshPath(const QString& path);

private:
    SearchIndex(QString path, QString file);
    platform::Status prepare();
    platform::Status prepareFresh();
    void discardFresh();
    std::optional<std::vector<qint64>> candidateRows(const QByteArray& needle, qsizetype maxGrams);
    sqlite3* openReader() const;

    QString m_path;
    QString m_file;  // m_path, or the file of a fresh index
    sqlite3* m_db = nullptr;
    bool m_fresh = false;  // a fresh index, with its one transaction open
    int m_writeback = -1;  // the fresh file, whose pages are handed to the disk as they are written
    struct Readers;
    std::unique_ptr<Readers> m_readers;
};

}  // namespace store
