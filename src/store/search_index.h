#pragma once
// The library search's index: a file of its own under the cache folder, derived from the store
// and never part of it (the store file's schema is what backups and archives rely on). Losing it
// costs one rebuild; a file that cannot be read as an index is replaced.
//
// One entry per recording:
// - the compact text: the recording's lower-cased searchable text with each distinct line once
//   and a line left out when a longer line just before it already contains it. A search text
//   without a line feed can only match within one line, so it is found in the compact text
//   exactly when it is found in the whole text;
// - the distinct trigrams of the compact text folded for case and diacritics (per code point,
//   so a text that contains the search text also contains every trigram of the folded search
//   text), in an SQLite FTS5 table;
// - a stamp of the stored rows the text was built from, so that the entries are mended one by
//   one when they are missing, older or from another store.
//
// - the distinct single code points and pairs of the folded compact text, as tokens of their own
//   in the same table, for search texts shorter than a trigram;
//
// A search takes the entries that have every trigram of the folded search text (every single
// code point and pair of it when it is shorter than a trigram) and confirms each against its compact text with the
// exact rule, a byte-wise substring of the lower-cased UTF-8 text, on the work pool.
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
        QByteArray compactText;  // compactSearchText of the searchable text
        QByteArray grams;        // searchGrams of the compact text
        QByteArray shortGrams;   // shortSearchGrams of the compact text
    };

    // Opens the index file at `path`, creating it (and its folder) when missing and starting anew
    // when it is damaged or of another format. Nothing when no index can be had there.
    static std::unique_ptr<SearchIndex> open(const QString& path);
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    const QString& path() const { return m_path; }

    // The stamp of every entry by recording id; nothing when the file cannot be read.
    std::optional<QHash<QUuid, QByteArray>> stamps();
    // Adds or replaces these entries and removes those of `removed`, in one transaction.
    platform::Status update(const std::vector<Entry>& entries, const QList<QUuid>& removed);
    // Removes every entry.
    platform::Status clear();
    // Many updates in a row: from beginWritingMany until endWritingMany they go into one
    // transaction; other connections see them from its end on. They are made durable after that
    // on a thread of their own, which nobody waits for (see search_index.cpp). An update that
    // fails takes back all of them, and the updates after it stand alone again.
    void beginWritingMany();
    platform::Status endWritingMany();

    // The recordings whose text contains `needle` (lower-cased UTF-8 without a line feed).
    std::optional<QSet<QUuid>> find(const QByteArray& needle);
    // The recordings that may contain `needle` (any lower-cased UTF-8): those that have every
    // trigram of the needle that holds no line feed (every single code point and pair of one too
    // short for a trigram); all when it has none.
    std::optional<QSet<QUuid>> candidates(const QByteArray& needle);

private:
    explicit SearchIndex(QString path);
    platform::Status prepare();
    std::optional<std::vector<qint64>> candidateRows(const QByteArray& needle, qsizetype maxGrams);
    sqlite3* reader();
    void giveBack(sqlite3* db);

    QString m_path;
    bool journalMode(const char* mode);
    sqlite3* m_db = nullptr;
    bool m_writingMany = false;
    bool m_journalSwitched = false;
    int m_writeback = -1;
    QByteArray m_marker;  // of the writes not synced yet, while they are made
    struct Readers;
    std::unique_ptr<Readers> m_readers;
};

// The compact form of a lower-cased searchable text (see above).
QByteArray compactSearchText(QByteArrayView text);
// The text folded for the index, code point by code point: lower-cased, diacritics removed,
// compatibility forms decomposed (as platform::text::foldForSearch does for one character).
QByteArray foldForIndex(QByteArrayView utf8);
// The distinct trigrams of the text folded with foldForIndex that hold no line feed, in a fixed
// order, each as the UTF-8 of three code points one after the other: the form the index's
// tokenizer reads.
QByteArray searchGrams(QByteArrayView utf8);
// The distinct single code points and pairs of the text folded with foldForIndex that hold no
// line feed, in a fixed order, each as a token of three code points: U+FFFF twice and the code
// point, or U+FFFF and the pair.
QByteArray shortSearchGrams(QByteArrayView utf8);
// Both of the above in one pass over the text: *grams = searchGrams(utf8), *shortGrams =
// shortSearchGrams(utf8).
void searchGramsAndShortGrams(QByteArrayView utf8, QByteArray* grams, QByteArray* shortGrams);

}  // namespace store
