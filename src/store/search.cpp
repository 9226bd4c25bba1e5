// Library search: the searchable text of a recording and the search hit shown under a listed one
// (the index built ahead of the first search is in search_build.cpp).
//
// The searchable text is made of the decoded texts of the recording, never of raw JSON: key names
// ("text", "speaker") and escapes would otherwise match or hide text.

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/search_hit.h"
#include "store/search_index.h"
#include "store/search_internal.h"
#include "store/search_text.h"
#include "store/search_tokens.h"

#include "platform/async.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <sqlite3.h>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>

using store::LibraryStore;
using store::RecordingEntity;

using records::ContextDocumentPayload;
#endif

using Rec = RecordingEntity;
using persistence::Predicate;
using store::addSessionDocuments;
using store::indexEntryOf;
using store::SearchSource;
using store::searchAttributes;
using store::sourceOf;

const std::vector<int>& store::searchAttributes() {
    static const std::vector<int> a{Rec::A::title,           Rec::A::summary,          Rec::A::detailedSummary, Rec::A::summaryInstructions,
                                    Rec::A::transcript,      Rec::A::transcriptsJSON,  Rec::A::segmentsJSON,    Rec::A::tagsJSON,
                                    Rec::A::chatMessagesJSON, Rec::A::actionItemsJSON, Rec::A::markerTopicsJSON, Rec::A::speakerNamesJSON};
    return a;
}

namespace {

// Of those, the ones the list entries do not need: let go of again once the text is built.
const std::vector<int>& heavyAttributes() {
    static const std::vector<int> heavy = [] {
        std::vector<int> out;
        const auto& listed = store::listEntryAttributes();
        for (int a : searchAttributes()) {
            if (std::find(listed.begin(), listed.end(), a) == listed.end()) out.push_back(a);
        }
        return out;
    }();
    return heavy;
}

}  // namespace

namespace store {

QByteArray lowerUtf8(const QString& text) {
    // Lowered and encoded in one pass. Characters below U+0080, nearly all of a text, go byte for
    // byte; the others are lowered with QChar::toLower and encoded as QString::toUtf8 does (a
    // surrogate without its other half as it encodes one alone).
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    QByteArray out(n * 3, Qt::Uninitialized);  // at most three bytes for each UTF-16 unit
    auto* d = reinterpret_cast<unsigned char*>(out.data());
    // In as few bytes as UTF-8 takes: a character whose lower case is ASCII (the Kelvin sign's is
    // "k") takes one.
    const auto put = [&](char32_t cp) { d = putUtf8(cp, d); };
    for (qsizetype i = 0; i < n; ++i) {
#ifdef __SSE2__
        // Eight units at a time while they are all below U+0080.
        while (i + 8 <= n) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128())) != 0xFFFF) break;
            const __m128i upper = _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16('A' - 1)), _mm_cmplt_epi16(units, _mm_set1_epi16('Z' + 1)));
            const __m128i lowered = _mm_add_epi16(units, _mm_and_si128(upper, _mm_set1_epi16(32)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(lowered, lowered));
            d += 8;
            i += 8;
        }
        if (i >= n) break;
#endif
        const char16_t c = s[i];
        if (c < 0x80) {
            *d++ = static_cast<unsigned char>((c >= u'A' && c <= u'Z') ? c + 32 : c);
        } else if (!QChar::isSurrogate(c)) {
            put(QChar::toLower(c));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            put(QChar::toLower(QChar::surrogateToUcs4(c, s[i + 1])));
            ++i;
        } else {
            const QByteArray alone = QString(QChar(c)).toUtf8();
            std::memcpy(d, alone.constData(), static_cast<size_t>(alone.size()));
            d += alone.size();
        }
    }
    out.truncate(reinterpret_cast<char*>(d) - out.data());
    out.squeeze();
    return out;
}

namespace {

// The lower case of every code point of two bytes or fewer in UTF-8 (umlauts and the other
// letters of European languages), looked up instead of asked of QChar each time.
const std::array<char16_t, 0x800>& lowerOfShortCodePoints() {
    static const std::array<char16_t, 0x800> table = [] {
        std::array<char16_t, 0x800> t{};
        for (char32_t c = 0; c < 0x800; ++c) t[c] = static_cast<char16_t>(QChar::toLower(c));
        return t;
    }();
    return table;
}

}  // namespace

char32_t lowerCodePoint(char32_t cp) { return cp < 0x800 ? char32_t(lowerOfShortCodePoints()[cp]) : QChar::toLower(cp); }

bool appendLoweredUtf8(QByteArrayView utf8, QByteArray& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const qsizetype n = utf8.size();
    if (n == 0) return true;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return false;
    const auto& shortLower = lowerOfShortCodePoints();
    const qsizetype before = out.size();
    // A lowered code point takes at most half as many bytes again (two bytes can become three);
    // sixteen more for the vector store past the end of what is written.
    out.resize(before + n + n / 2 + 16);
    auto* d = reinterpret_cast<unsigned char*>(out.data()) + before;
    qsizetype i = 0;
    while (i < n) {
#ifdef __SSE2__
        // Sixteen bytes lowered at a time; where one is not ASCII, those before it are kept.
        if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lowerAsciiBytes(v));
            const int mask = _mm_movemask_epi8(v);
            if (mask == 0) {
                d += 16;
                i += 16;
                continue;
            }
            const int ascii = __builtin_ctz(static_cast<unsigned>(mask));
            d += ascii;
            i += ascii;
        }
#endif
        const unsigned char c = p[i];
        if (c < 0x80) {
            *d++ = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
            ++i;
            continue;
        }
        char32_t cp;
        const int length = decodeStrictUtf8(p + i, p + n, &cp);
        if (length == 0) {
            out.truncate(before);
            return false;
        }
        i += length;
        d = putUtf8(cp < 0x800 ? char32_t(shortLower[cp]) : QChar::toLower(cp), d);
    }
    out.truncate(reinterpret_cast<char*>(d) - out.constData());
    return true;
}

}  // namespace store

namespace {

class Parts {
public:
    void add(const QString& s) {
        if (s.isEmpty()) return;
        if (!m_text.isEmpty()) m_text += QLatin1Char('\n');
        m_text += s;
    }
    void add(const std::optional<QString>& s) {
        if (s) add(*s);
    }
    void addTexts(const QString& json, store::json::TextShape shape, std::initializer_list<QStringView> keys) {
        store::json::appendTexts(json, shape, keys, m_text);
    }
    QByteArray lowerUtf8() const { return store::lowerUtf8(m_text); }
    void reserve(qsizetype n) { m_text.reserve(n); }

private:
    QString m_text;
};

template <class T>
std::optional<T> column(const std::optional<QString>& text) {
    return store::json::decodeColumn<T>(text);
}

// ---- Finding a search text while ignoring case and diacritics -------------------------------

// The text folded for comparison, with the source position of every folded code unit.
struct Folded {
    QString text;
    QList<qsizetype> source;
};

Folded fold(const QString& s) {
    Folded f;
    f.text.reserve(s.size());
    f.source.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        const QChar c = s.at(i);
        if (c.unicode() < 0x80) {
            f.text.append(QChar(c.unicode() >= 'A' && c.unicode() <= 'Z' ? c.unicode() + 32 : c.unicode()));
            f.source.append(i);
            ++i;
            continue;
        }
        const qsizetype width = (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
        const QString folded = platform::text::foldForSearch(s.mid(i, width));
        for (QChar fc : folded) {
            f.text.append(fc);
            f.source.append(i);
        }
        i += width;
    }
    return f;
}

// Code-unit range [start, end) of the first occurrence of `needle` (folded) in `haystack`.
std::optional<std::pair<qsizetype, qsizetype>> findFolded(const QString& haystack, const QString& foldedNeedle) {
    if (foldedNeedle.isEmpty()) return std::nullopt;
    const Folded f = fold(haystack);
    const qsizetype at = f.text.indexOf(foldedNeedle);
    if (at < 0) return std::nullopt;
    const qsizetype start = f.source[at];
    qsizetype end = f.source[at + foldedNeedle.size() - 1] + 1;
    if (end < haystack.size() && haystack.at(end - 1).isHighSurrogate()) ++end;
    return std::make_pair(start, end);
}

qsizetype moveByGraphemes(const QString& s, qsizetype from, int count, bool forward) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.setPosition(from);
    if (!finder.isAtBoundary()) forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
    for (int i = 0; i < count; ++i) {
        const qsizetype p = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (p < 0) return forward ? s.size() : 0;
    }
    return finder.position();
}

}  // namespace

SearchSource store::sourceOf(const RecordingEntity& r, QList<ContextDocumentPayload> documents) {
    return SearchSource{r.id(),
                        r.title(),
                        r.summary(),
                        r.detailedSummary(),
                        r.summaryInstructions(),
                        r.transcript(),
                        r.transcriptsJSON(),
                        r.segmentsJSON(),
                        r.chatMessagesJSON(),
                        r.actionItemsJSON(),
                        r.markerTopicsJSON(),
                        r.speakerNamesJSON(),
                        r.tagsJSON(),
                        std::move(documents)};
}

namespace {

QByteArray build(const SearchSource& r) {
    using store::json::TextShape;
    Parts p;
    p.reserve(r.transcriptsJSON.value_or(QString()).size() + r.segmentsJSON.value_or(QString()).size());
    p.add(r.title);
    p.add(r.summary);
    p.add(r.detailedSummary);
    p.add(r.summaryInstructions);
    p.add(r.transcript);
    // The texts of the JSON columns are taken from their string values directly: a column that is
    // not well-formed contributes nothing.
    const auto texts = [&](const std::optional<QString>& column, TextShape shape, std::initializer_list<QStringView> keys = {}) {
        if (column) p.addTexts(*column, shape, keys);
    };
    texts(r.transcriptsJSON, TextShape::ElementFields, {u"text"});
    texts(r.segmentsJSON, TextShape::ElementFields, {u"text", u"manualSpeakerName"});
    texts(r.tagsJSON, TextShape::Strings);
    texts(r.chatMessagesJSON, TextShape::ElementFields, {u"content"});
    texts(r.actionItemsJSON, TextShape::ElementFields, {u"title", u"notes", u"evidence"});
    texts(r.markerTopicsJSON, TextShape::ElementFields, {u"topic", u"context"});
    texts(r.speakerNamesJSON, TextShape::ObjectValues);
    for (const auto& d : r.documents) {
        p.add(d.originalName);
        p.add(d.extractedText);
    }
    return p.lowerUtf8();
}

}  // namespace

void store::addSessionDocuments(const RecordingEntity& r, QHash<QUuid, QList<ContextDocumentPayload>>& bySession, QHash<QUuid, QSet<QUuid>>& seen) {
    if (!r.contextDocumentsJSON()) return;
    const auto docs = column<QList<ContextDocumentPayload>>(r.contextDocumentsJSON());
    if (!docs) return;
    const QUuid key = r.sessionKey();
    auto& list = bySession[key];
    auto& ids = seen[key];
    for (const auto& d : *docs) {
        if (ids.contains(d.id)) continue;
        ids.insert(d.id);
        list.append(d);
    }
}

store::SearchIndex::Entry store::indexEntryOf(const QByteArray& text, const QUuid& id) {
    store::SearchIndex::Entry e;
    e.id = id;
    // The compact text is only a step to what is stored of it, and is not kept: the entry may wait
    // for the writer among hundreds of others.
    e.body = store::storedSearchText(store::compactSearchText(text), &e.grams, &e.shortGrams);
    return e;
}

namespace {

constexpr qsizetype kSearchBatch = 64;
// Entries written to the index in one transaction.
constexpr size_t kIndexBatch = 256;

store::SearchIndex::Entry indexEntry(const SearchSource& r) { return indexEntryOf(build(r), r.id); }

}  // namespace

QByteArray LibraryStore::searchableText(const RecordingEntity& recording) {
    const QUuid id = recording.id();
    if (auto it = searchableTextCache.constFind(id); it != searchableTextCache.constEnd()) return *it;
    const qint64 failuresBefore = m_fetchFailures;
    QByteArray text = build(sourceOf(recording, contextDocuments(id)));
    if (m_fetchFailures == failuresBefore) searchableTextCache.insert(id, text);
    return text;
}

template <class Built, class Take>
bool LibraryStore::buildSearchSources(const QList<RecordingEntity>& recordings, Built (*make)(const SearchSource&), Take take) {
    // The documents of every session, gathered in one pass (each document id once per session).
    static const std::vector<int> documentAttributes{Rec::A::id, Rec::A::sessionID, Rec::A::contextDocumentsJSON};
    static const std::vector<int> documentColumn{Rec::A::contextDocumentsJSON};
    const qint64 failuresBefore = m_fetchFailures;
    QHash<QUuid, QList<ContextDocumentPayload>> documentsBySession;
    QHash<QUuid, QSet<QUuid>> seen;
    // For a few recordings the rows of their sessions, else every row; in row order either way.
    QList<Rec> documentRows;
    if (recordings.size() <= kSearchBatch) {
        QSet<QUuid> sessions;
        for (const Rec& r : recordings) sessions.insert(r.sessionKey());
        for (const QUuid& key : std::as_const(sessions)) {
            auto rows = m_context->fetch<Rec>({Predicate::eitherEquals(Rec::A::id, key, Rec::A::sessionID, key), {}, {}, documentAttributes});
            if (!rows) {
                noteFetchFailure(rows.error());
                break;
            }
            for (const Rec& r : std::as_const(*rows)) {
                if (r.sessionKey() == key) documentRows.append(r);
            }
        }
    } else {
        documentRows = allRecordings(&documentAttributes);
    }
    for (const Rec& r : std::as_const(documentRows)) {
        addSessionDocuments(r, documentsBySession, seen);
        m_context->unload(r, documentColumn);
    }
    const bool complete = m_fetchFailures == failuresBefore;
    // In batches: the rows are read here while the work pool builds from the batch before, and
    // the results are handed over while it builds the next one; at most two batches of long texts
    // are held at a time.
    struct Running {
        std::vector<SearchSource> sources;
        QFuture<Built> built;
    };
    std::optional<Running> running;
    const auto handOver = [&] {
        if (!running) return;
        running->built.waitForFinished();
        if (complete) {
            QList<Built> results = running->built.results();
            for (size_t i = 0; i < running->sources.size(); ++i) take(running->sources[i].id, std::move(results[static_cast<qsizetype>(i)]));
        }
        running.reset();
    };
    for (qsizetype from = 0; from < recordings.size(); from += kSearchBatch) {
        std::vector<SearchSource> batch;
        const qsizetype to = std::min(recordings.size(), from + kSearchBatch);
        batch.reserve(static_cast<size_t>(to - from));
        for (qsizetype i = from; i < to; ++i) {
            const Rec& r = recordings[i];
            // What is read here only for the text is let go of again (the long texts always).
            std::vector<int> readHere = heavyAttributes();
            for (int a : searchAttributes()) {
                if (!r.data()->isLoaded(a)) readHere.push_back(a);
            }
            m_context->load(r, searchAttributes());
            batch.push_back(sourceOf(r, documentsBySession.value(r.sessionKey())));
            m_context->unload(r, readHere);
        }
        std::optional<Running> previous = std::move(running);
        running.emplace();
        running->sources = std::move(batch);
        running->built = QtConcurrent::mapped(platform::workPool(), running->sources.cbegin(), running->sources.cend(), make);
        std::swap(previous, running);
        handOver();  // the batch before, while this one is being built
        running = std::move(previous);
    }
    handOver();
    return complete;
}

void LibraryStore::ensureSearchableTexts(const QList<RecordingEntity>& recordings) {
    QList<Rec> missing;
    for (const Rec& r : recordings) {
        if (!searchableTextCache.contains(r.id())) missing.append(r);
    }
    if (missing.isEmpty()) return;
    buildSearchSources(missing, build, [this](const QUuid& id, QByteArray text) { searchableTextCache.insert(id, std::move(text)); });
}

void LibraryStore::setSearchIndexEnabled(bool enabled) {
    stopBuildingSearchIndexAhead();
    m_searchIndexEnabled = enabled;
    searchableTextCache.clear();
    m_searchIndexCurrent = false;
    m_indexedSearchTexts.clear();
}

QString LibraryStore::searchIndexPath() const {
    // One index per store file, named after its path.
    const QByteArray path = QFileInfo(m_container->path()).absoluteFilePath().toUtf8();
    const QByteArray name = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16);
    return platform::paths::cacheFolder() + QStringLiteral("/SearchIndex/") + QString::fromLatin1(name) + QStringLiteral(".sqlite");
}

QHash<QUuid, QByteArray> store::searchStamps(const std::vector<StoredRow>& stored) {
    // A recording's text is made of its own row and the context documents of its whole session:
    // its stamp names every row of the session with the version of that row.
    struct Row {
        QUuid id;
        qint64 pk, version;
    };
    QHash<QUuid, QList<Row>> sessions;
    for (const StoredRow& s : stored) {
        if (!s.id) continue;
        sessions[s.sessionID.value_or(*s.id)].append(Row{*s.id, s.row, s.version});
    }
    QHash<QUuid, QByteArray> out;
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        auto& rows = *it;
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.pk < b.pk; });
        QByteArray members;
        for (const Row& r : rows) {
            members.append(reinterpret_cast<const char*>(&r.pk), sizeof r.pk);
            members.append(reinterpret_cast<const char*>(&r.version), sizeof r.version);
        }
        for (const Row& r : rows) out.insert(r.id, r.id.toRfc4122() + members);
    }
    return out;
}

std::optional<std::vector<store::StoredRow>> LibraryStore::storedRows() {
    const auto& e = Rec::entitySpec();
    auto s = m_container->statement("SELECT Z_PK, Z_OPT, " + e.column(Rec::A::id) + ", " + e.column(Rec::A::sessionID) + " FROM " + e.table() +
                                    " ORDER BY Z_PK");
    if (!s) {
        noteFetchFailure(s.error());
        return std::nullopt;
    }
    std::vector<store::StoredRow> rows;
    int rc;
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int64(*s, 0), sqlite3_column_int64(*s, 1), store::uuidColumn(*s, 2), store::uuidColumn(*s, 3)});
    }
    if (rc != SQLITE_DONE) {
        noteFetchFailure(platform::fail(m_container->lastError()));
        return std::nullopt;
    }
    return rows;
}

bool LibraryStore::prepareSearchIndex(const SearchedRecordings& searched) {
    if (!m_searchIndexEnabled) return false;
    if (m_searchIndexCurrent) return true;
    if (!m_searchIndex && !m_searchIndexOpenTried && (m_searchIndexAhead || m_searchIndexAheadRuns == 0)) {
        // The first search brings the index up to the stored rows as it is built ahead, on threads
        // of its own that read, make and write at once, and waits for that: a build ahead that
        // runs is let finish, else (none has run) one is run now, not yielding as it is waited
        // for. What is left (changes saved meanwhile) is mended below as after any save.
        if (m_searchIndexAhead) {
            if (m_searchIndexAhead->thread.joinable()) m_searchIndexAhead->thread.join();
            m_searchIndexAhead.reset();
        } else {
            const std::atomic<bool> never{false};
            std::thread now([&] { store::buildIndexAhead(m_container->path(), searchIndexPath(), never, false); });
            now.join();
        }
    }
    // The index built ahead stops here: what it has written is taken as it is.
    stopBuildingSearchIndexAhead();
    if (!m_searchIndex && !m_searchIndexOpenTried) {
        m_searchIndexOpenTried = true;
        m_searchIndex = store::SearchIndex::open(searchIndexPath());
    }
    if (!m_searchIndex) return false;
    std::optional<QHash<QUuid, QByteArray>> stored;
    if (searched.rows) {
        stored = store::searchStamps(*searched.rows);
    } else if (const auto rows = storedRows()) {
        stored = store::searchStamps(*rows);
    }
    if (!stored) return false;
    auto have = m_searchIndex->stamps();
    if (!have) return false;

    QList<QUuid> removed;
    for (auto it = have->cbegin(); it != have->cend(); ++it) {
        if (!stored->contains(it.key())) removed.append(it.key());
    }
    // Recordings with changes not saved yet are searched in their current texts, as before; the
    // index holds what is stored.
    QSet<QUuid> current, stale;
    for (const QUuid& id : searched.ids) {
        if (searched.changed.contains(id)) continue;
        const auto st = stored->constFind(id);
        if (st == stored->cend()) continue;
        if (have->value(id) == *st) {
            current.insert(id);
        } else {
            stale.insert(id);
        }
    }
    // Mostly out of date (another store in its place): cheaper to start over than to take every
    // entry out one by one.
    if (!have->isEmpty() && removed.size() + stale.size() > have->size() / 2) {
        if (auto s = m_searchIndex->clear(); !s) {
            qCWarning(lcStore) << s.errorMessage();
            return false;
        }
        removed.clear();
        stale.unite(current);
        current.clear();
    }

    std::vector<store::SearchIndex::Entry> pending;
    bool written = true;
    const auto flush = [&] {
        if (!written) return;
        if (auto s = m_searchIndex->update(pending, removed); !s) {
            qCWarning(lcStore) << s.errorMessage();
            written = false;
        } else {
            for (const auto& e : pending) current.insert(e.id);
        }
        pending.clear();
        removed.clear();
    };
    if (!stale.isEmpty()) {
        buildSearchSources(searched.entities(&stale), indexEntry, [&](const QUuid& id, store::SearchIndex::Entry entry) {
            entry.stamp = stored->value(id);
            pending.push_back(std::move(entry));
            if (pending.size() >= kIndexBatch) flush();
        });
    }
    flush();
    m_indexedSearchTexts = std::move(current);
    m_searchIndexCurrent = true;
    return true;
}

QSet<QUuid> LibraryStore::searchMatches(const SearchedRecordings& searched, const QByteArray& needle) {
    QSet<QUuid> out;
    // The recordings whose texts are searched as built in memory; all when the index cannot help.
    std::optional<QSet<QUuid>> scannedIDs;
    if (prepareSearchIndex(searched)) {
        // A search text without a line feed matches within one line, which the index answers
        // exactly; one with a line feed is confirmed on the whole text of each candidate.
        const bool multiline = needle.contains('\n');
        const auto found = multiline ? m_searchIndex->candidates(needle) : m_searchIndex->find(needle);
        if (found) {
            scannedIDs.emplace();
            out.reserve(found->size());
            for (const QUuid& id : searched.ids) {
                const bool indexed = m_indexedSearchTexts.contains(id);
                if (!indexed || (multiline && found->contains(id))) {
                    scannedIDs->insert(id);
                } else if (found->contains(id)) {
                    out.insert(id);
                }
            }
        } else {
            qCWarning(lcStore) << "the search index could not be read; searching the texts themselves";
        }
    }
    if (scannedIDs && scannedIDs->isEmpty()) return out;
    const QList<Rec> scanned = searched.entities(scannedIDs ? &*scannedIDs : nullptr);
    ensureSearchableTexts(scanned);
    for (const Rec& r : scanned) {
        if (store::containsBytes(searchableText(r), needle)) out.insert(r.id());
    }
    return out;
}

std::optional<store::HitPlace> store::hitPlace(LibraryStore& library, const QUuid& recordingID, const QString& search) {
    auto r = library.recording(recordingID);
    if (!r) return std::nullopt;
    const QString trimmed = platform::text::trimmed(search);
    if (trimmed.isEmpty()) return std::nullopt;
    const QString needle = platform::text::foldForSearch(trimmed);

    std::optional<HitPlace> hit;
    const auto tryEntry = [&](const QString& label, const QString& text) {
        if (hit || text.isEmpty()) return;
        const auto range = findFolded(text, needle);
        if (!range) return;
        hit = HitPlace{label, text, platform::text::TextRange{range->first, range->second - range->first}};
    };
    const auto optional = [](const std::optional<QString>& s) { return s.value_or(QString()); };

    tryEntry(QStringLiteral("Titel"), optional(r->title()));
    tryEntry(QStringLiteral("Kurzfassung"), optional(r->summary()));
    tryEntry(QStringLiteral("Zusammenfassung"), optional(r->detailedSummary()));
    tryEntry(QStringLiteral("Transkript"), optional(r->transcript()));
    if (!hit) {
        for (const auto& t : LibraryStore::decodeTranscriptsJSON(r->transcriptsJSON().value_or(QStringLiteral("[]"))).value_or(QList<records::TranscriptPayload>{})) {
            tryEntry(QStringLiteral("Transkript · ") + t.model, t.text);
        }
    }
    if (!hit) {
        for (const auto& s :
             LibraryStore::decodeSegmentsJSON(r->segmentsJSON().value_or(QStringLiteral("[]"))).value_or(QList<records::TranscriptSegmentPayload>{})) {
            tryEntry(QStringLiteral("Transkript"), s.text);
        }
    }
    if (!hit) {
        for (const auto& m :
             LibraryStore::decodeChatMessagesJSON(r->chatMessagesJSON().value_or(QStringLiteral("[]"))).value_or(QList<records::ChatMessagePayload>{})) {
            tryEntry(QStringLiteral("Chat"), m.content);
        }
    }
    if (!hit) {
        for (const auto& a :
             LibraryStore::decodeActionItemsJSON(r->actionItemsJSON().value_or(QStringLiteral("[]"))).value_or(QList<records::ActionItemPayload>{})) {
            tryEntry(QStringLiteral("Aufgabe"), a.title + QLatin1Char(' ') + a.notes + QLatin1Char(' ') + a.evidence);
        }
    }
    if (!hit) {
        for (const auto& t : LibraryStore::decodeStringArrayJSON(r->tagsJSON()).value_or(QStringList{})) tryEntry(QStringLiteral("Tag"), t);
    }
    if (!hit) {
        for (const auto& d : library.contextDocuments(recordingID)) {
            const QString text = d.extractedText && !d.extractedText->isEmpty() ? *d.extractedText : d.originalName;
            tryEntry(QStringLiteral("Dokument · ") + d.originalName, text);
        }
    }
    return hit;
}

std::optional<LibraryStore::SearchHit> LibraryStore::searchHits(const QUuid& recordingID, const QString& search) {
    const auto place = store::hitPlace(*this, recordingID, search);
    if (!place) return std::nullopt;
    const QString& text = place->text;
    const qsizetype start = moveByGraphemes(text, place->match.start, 65, false);
    const qsizetype end = moveByGraphemes(text, place->match.end(), 65, true);
    QString snippet = text.mid(start, end - start);
    snippet.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (start > 0) snippet.prepend(QChar(0x2026));
    if (end < text.size()) snippet.append(QChar(0x2026));
    return SearchHit{place->label, snippet};
}
