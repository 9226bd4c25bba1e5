// The library search's own index beside SQLite's FTS5 `trigram` tokenizer over the same lowered
// texts, on the library bench_store builds (run `bench_store N folder --build-only` first).
//
// Built, in rounds whose order alternates, each beside the same anchor as the index built ahead
// (the texts read once, nothing made of them, the smaller of a read before and one after):
// - "own": the index built ahead as the program builds it (buildIndexAhead);
// - "fts whole": an FTS5 table (tokenize='trigram case_sensitive 1', detail=none) of each
//   recording's whole lower-cased searchable text, written as the own index is: a file of its
//   own, one transaction without a journal, synced once at the end;
// - "fts compact": the same of the compact texts (each distinct line once), what the own index
//   keeps in place of the whole text.
// A search is body GLOB '*needle*' (its wildcards bracketed): the tokenizer keeps the code points
// as they are and GLOB compares them so, which on the lowered texts is the program's rule, a
// byte-wise substring of the lowered UTF-8. (LIKE folds ASCII only, but a LIKE with ESCAPE is not
// handed to a virtual table, and one without cannot take a needle with % or _.)
//
// Then the 50 search texts of bench_store, lowered as the program lowers them: the own index's
// lookup (SearchIndex::find, on the work pool) beside the FTS5 tables' GLOB, on one connection and
// on one connection per processor each taking a part of the rows, in five rounds, each search
// text's median; the hits must be the same every way.
//
// Last, the substring search alone that confirms the candidates: the own vector search (with the
// wider vectors where the processor has them, and with SSE2 alone) beside glibc's
// memmem, std::boyer_moore_horspool_searcher and QByteArrayMatcher, over the compact texts of the
// first 1,000 recordings held in memory.
//
// And the JSON columns that hold most of the texts (transcripts and segments) made into lowered
// search text on one thread: the own scanner of their UTF-8 beside QJsonDocument and lowerUtf8.
//
// Usage: bench_search_fts recordings folder [--rounds N] [--own-only]
// With --own-only it builds and searches the own index alone (for changes of the own index).

#include "search_texts.h"

#include "platform/async.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/search_build.h"
#include "store/search_index.h"
#include "store/search_internal.h"
#include "store/search_text.h"
#include "../common/figures.h"

#include <QByteArrayMatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}


double fileMiB(const QString& path) { return static_cast<double>(QFileInfo(path).size()) / (1 << 20); }

void removeFiles(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", "-new"}) QFile::remove(path + QLatin1String(suffix));
}

bool exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "SQLite: %s (%s)\n", error ? error : "?", sql);
    sqlite3_free(error);
    return ok;
}

struct Timed {
    double ms = 0, cpu = 0;
};

// An FTS5 trigram table of the texts `make` gives, built as the own index is built anew.
Timed buildFts(const QString& storePath, const QString& file, bool compact) {
    removeFiles(file);
    QElapsedTimer t;
    t.start();
    const double cpu = cpuMs();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        !exec(db, "PRAGMA page_size=16384") || !exec(db, "PRAGMA journal_mode=OFF") || !exec(db, "PRAGMA synchronous=OFF") ||
        !exec(db, "CREATE VIRTUAL TABLE texts USING fts5(id UNINDEXED, body, tokenize='trigram case_sensitive 1', detail=none)") || !exec(db, "BEGIN")) {
        std::fprintf(stderr, "the FTS5 table could not be made\n");
        std::exit(1);
    }
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO texts(id, body) VALUES(?1, ?2)", -1, &insert, nullptr);
    const bool ok = store::buildFromSearchTexts(
        storePath,
        [compact](QByteArray text, const QUuid& id) {
            store::SearchIndex::Entry e;
            e.id = id;
            e.body = compact ? store::compactSearchText(text) : std::move(text);
            return e;
        },
        [&](std::vector<store::SearchIndex::Entry>& entries) {
            for (const auto& e : entries) {
                const QByteArray key = e.id.toRfc4122();
                sqlite3_bind_blob(insert, 1, key.constData(), 16, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, e.body.constData(), static_cast<int>(e.body.size()), SQLITE_STATIC);
                if (sqlite3_step(insert) != SQLITE_DONE) return false;
                sqlite3_reset(insert);
            }
            return true;
        });
    sqlite3_finalize(insert);
    if (!ok || !exec(db, "COMMIT") || sqlite3_close(db) != SQLITE_OK || ::fdatasync(fd) != 0) {
        std::fprintf(stderr, "the FTS5 table could not be written\n");
        std::exit(1);
    }
    ::close(fd);
    return {static_cast<double>(t.nsecsElapsed()) / 1e6, cpuMs() - cpu};
}

Timed buildOwn(const QString& storePath, const QString& indexPath) {
    removeFiles(indexPath);
    QElapsedTimer t;
    t.start();
    const double cpu = cpuMs();
    const std::atomic<bool> never{false};
    store::buildIndexAhead(storePath, indexPath, never, true);
    return {static_cast<double>(t.nsecsElapsed()) / 1e6, cpuMs() - cpu};
}

Timed readOnce(const QString& storePath) {
    QElapsedTimer t;
    t.start();
    const double cpu = cpuMs();
    if (!store::readSearchTextsOnce(storePath)) std::fprintf(stderr, "the texts could not be read\n");
    return {static_cast<double>(t.nsecsElapsed()) / 1e6, cpuMs() - cpu};
}

// GLOB's pattern for a substring: the needle with its wildcards each in brackets of its own.
// (LIKE with an ESCAPE is not handed to a virtual table, and one without cannot take a needle
// with % or _ in it.)
QByteArray globPattern(const QByteArray& needle) {
    QByteArray p = "*";
    for (char c : needle) {
        if (c == '*' || c == '?' || c == '[') {
            p += '[';
            p += c;
            p += ']';
        } else {
            p += c;
        }
    }
    return p + '*';
}

// Readers of an FTS5 table: one for the whole table and one per part of its rows.
class FtsReaders {
public:
    FtsReaders(const QString& file, int parts) : m_parts(static_cast<size_t>(parts)) {
        sqlite3* db = open(file);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT max(rowid) FROM texts", -1, &s, nullptr);
        if (sqlite3_step(s) == SQLITE_ROW) m_lastRow = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        m_whole = db;
        for (auto& p : m_parts) p = open(file);
    }
    ~FtsReaders() {
        sqlite3_close_v2(m_whole);
        for (sqlite3* p : m_parts) sqlite3_close_v2(p);
    }
    FtsReaders(const FtsReaders&) = delete;
    FtsReaders& operator=(const FtsReaders&) = delete;

    QSet<QUuid> find(const QByteArray& needle, bool parallel) {
        const QByteArray pattern = globPattern(needle);
        if (!parallel) return findIn(m_whole, pattern, 0, m_lastRow);
        std::vector<size_t> parts(m_parts.size());
        for (size_t i = 0; i < parts.size(); ++i) parts[i] = i;
        std::mutex mutex;
        QSet<QUuid> out;
        const auto n = static_cast<qint64>(m_parts.size());
        QtConcurrent::blockingMap(platform::workPool(), parts, [&](size_t i) {
            const qint64 from = m_lastRow * static_cast<qint64>(i) / n + 1, to = m_lastRow * static_cast<qint64>(i + 1) / n;
            const QSet<QUuid> found = findIn(m_parts[i], pattern, from, to);
            std::lock_guard lock(mutex);
            out.unite(found);
        });
        return out;
    }

private:
    static sqlite3* open(const QString& file) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        return db;
    }
    static QSet<QUuid> findIn(sqlite3* db, const QByteArray& pattern, qint64 from, qint64 to) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM texts WHERE body GLOB ?1 AND rowid BETWEEN ?2 AND ?3", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, pattern.constData(), static_cast<int>(pattern.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, from);
        sqlite3_bind_int64(s, 3, to);
        QSet<QUuid> out;
        while (sqlite3_step(s) == SQLITE_ROW) {
            out.insert(QUuid::fromRfc4122(QByteArrayView(static_cast<const char*>(sqlite3_column_blob(s, 0)), 16)));
        }
        sqlite3_finalize(s);
        return out;
    }

    sqlite3* m_whole = nullptr;
    std::vector<sqlite3*> m_parts;
    qint64 m_lastRow = 0;
};

// The compact texts of the first `count` rows of an FTS5 table of them.
std::vector<QByteArray> textsOf(const QString& file, int count) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT body FROM texts ORDER BY rowid LIMIT ?1", -1, &s, nullptr);
    sqlite3_bind_int(s, 1, count);
    std::vector<QByteArray> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        out.emplace_back(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// The lowered texts of these keys of the objects of a JSON array, through QJsonDocument: what
// appendLoweredTexts makes of a well-formed column.
void appendWithQJson(QByteArrayView json, std::initializer_list<QLatin1StringView> keys, QByteArray& out) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), json.size()));
    for (const QJsonValue& element : doc.array()) {
        const QJsonObject o = element.toObject();
        for (const QLatin1StringView& key : keys) {
            const QJsonValue v = o.value(key);
            if (!v.isString()) continue;
            const QString text = v.toString();
            if (text.isEmpty()) continue;
            if (!out.isEmpty()) out += '\n';
            out += store::lowerUtf8(text);
        }
    }
}

// The JSON columns of transcripts and segments of every row, made into lowered text both ways.
void measureJson(const QString& storePath) {
    using Rec = store::RecordingEntity;
    const auto& e = Rec::entitySpec();
    const QByteArray sql = "SELECT " + e.valueExpression(Rec::A::transcriptsJSON) + ", " + e.valueExpression(Rec::A::segmentsJSON) + " FROM " + e.table();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr);
    std::vector<double> ownRounds, qjsonRounds, decodedRounds, decodedQjsonRounds;
    qint64 bytes = 0;
    int differing = 0;
    for (int round = 0; round < 3; ++round) {
        double ownMs = 0, qjsonMs = 0, decodedMs = 0, decodedQjsonMs = 0;
        bytes = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            QByteArray a, b, c, d;
            for (int column = 0; column < 2; ++column) {
                const QByteArrayView json(reinterpret_cast<const char*>(sqlite3_column_text(s, column)), sqlite3_column_bytes(s, column));
                bytes += json.size();
                // The column as the store holds it once decoded, for the ways that start from it.
                const QString text = QString::fromUtf8(json);
                const auto own = [&](QByteArray& out) {
                    if (column == 0) return store::json::appendLoweredTexts(json, store::json::TextShape::ElementFields, {"text"}, out);
                    return store::json::appendLoweredTexts(json, store::json::TextShape::ElementFields, {"text", "manualSpeakerName"}, out);
                };
                const auto plain = [&](QByteArrayView bytes, QByteArray& out) {
                    if (column == 0) return appendWithQJson(bytes, {QLatin1StringView("text")}, out);
                    appendWithQJson(bytes, {QLatin1StringView("text"), QLatin1StringView("manualSpeakerName")}, out);
                };
                const auto decoded = [&](QByteArray& out) {
                    QString found;
                    if (column == 0) store::json::appendTexts(text, store::json::TextShape::ElementFields, {u"text"}, found);
                    else store::json::appendTexts(text, store::json::TextShape::ElementFields, {u"text", u"manualSpeakerName"}, found);
                    if (found.isEmpty()) return;
                    if (!out.isEmpty()) out += '\n';
                    out += store::lowerUtf8(found);
                };
                for (int k = 0; k < 4; ++k) {
                    QElapsedTimer t;
                    t.start();
                    switch ((k + round) % 4) {
                    case 0:
                        own(a);
                        ownMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
                        break;
                    case 1:
                        plain(json, b);
                        qjsonMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
                        break;
                    case 2:
                        decoded(c);
                        decodedMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
                        break;
                    default:
                        plain(text.toUtf8(), d);
                        decodedQjsonMs += static_cast<double>(t.nsecsElapsed()) / 1e6;
                        break;
                    }
                }
            }
            differing += a != b || a != c || a != d;
        }
        sqlite3_reset(s);
        ownRounds.push_back(ownMs);
        qjsonRounds.push_back(qjsonMs);
        decodedRounds.push_back(decodedMs);
        decodedQjsonRounds.push_back(decodedQjsonMs);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    std::printf("\nJSON of transcripts and segments (%.0f MB) made into lowered text, one thread, median of three rounds\n", static_cast<double>(bytes) / 1e6);
    std::printf("  from the stored UTF-8 (the index built ahead):\n");
    std::printf("  %-44s %9.0f ms\n  %-44s %9.0f ms (%.2f x own)\n", "own scanner, lowering as it copies", median(ownRounds),
                "QJsonDocument + lowerUtf8", median(qjsonRounds), median(qjsonRounds) / median(ownRounds));
    std::printf("  from the decoded QString (the texts built on the main thread):\n");
    std::printf("  %-44s %9.0f ms\n  %-44s %9.0f ms (%.2f x own)\n", "own scanner + lowerUtf8", median(decodedRounds),
                "QJsonDocument (of toUtf8) + lowerUtf8", median(decodedQjsonRounds), median(decodedQjsonRounds) / median(decodedRounds));
    std::printf("  texts: %s\n", differing ? "DIFFERENT" : "the same every way");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is made, also into a file
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_search_fts recordings folder [--rounds N]\n");
        return 1;
    }
    const int count = std::max(1, std::atoi(argv[1]));
    const QString folder = QString::fromLocal8Bit(argv[2]);
    int rounds = 3;
    bool ownOnly = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--own-only") == 0) ownOnly = true;
    }
    platform::paths::overrideAppDataFolder(folder);
    platform::Settings::useFile(folder + QStringLiteral("/settings.ini"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder + QStringLiteral("/cache")));
    const QString storePath = store::defaultStorePath();
    QString indexPath;
    {
        auto c = store::openContainer();
        if (!c) {
            std::fprintf(stderr, "%s\n", qPrintable(c.errorMessage()));
            return 1;
        }
        store::LibraryStore store(*c);
        if (store.allRecordingPayloads().size() < count) {
            std::fprintf(stderr, "no library of %d recordings in %s: run bench_store %d %s --build-only first\n", count, qPrintable(folder), count,
                         qPrintable(folder));
            return 1;
        }
        indexPath = store.searchIndexPath();
    }
    const QString whole = folder + QStringLiteral("/fts-whole.sqlite"), compact = folder + QStringLiteral("/fts-compact.sqlite");
    std::printf("SQLite %s, %d recordings, store file %.0f MiB, load average %s\n", sqlite3_libversion(), count, fileMiB(storePath),
                qPrintable([] {
                    QFile f(QStringLiteral("/proc/loadavg"));
                    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
                }()));

    // ---- Building ---------------------------------------------------------------------------
    std::vector<double> own, ftsWhole, ftsCompact, anchor, ownCpu, wholeCpu, compactCpu, anchorCpu;
    for (int round = 0; round < rounds; ++round) {
        const Timed before = readOnce(storePath);
        const std::function<void()> steps[] = {
            [&] {
                const Timed t = buildOwn(storePath, indexPath);
                own.push_back(t.ms);
                ownCpu.push_back(t.cpu);
            },
            [&] {
                const Timed t = buildFts(storePath, whole, false);
                ftsWhole.push_back(t.ms);
                wholeCpu.push_back(t.cpu);
            },
            [&] {
                const Timed t = buildFts(storePath, compact, true);
                ftsCompact.push_back(t.ms);
                compactCpu.push_back(t.cpu);
            },
        };
        // Alternated: each build comes first in one round and last in another.
        for (int k = 0; k < 3; ++k) {
            const int step = round % 2 ? 2 - k : k;
            if (ownOnly && step > 0) {
                (step == 1 ? ftsWhole : ftsCompact).push_back(0);
                (step == 1 ? wholeCpu : compactCpu).push_back(0);
                continue;
            }
            steps[step]();
        }
        const Timed after = readOnce(storePath);
        anchor.push_back(std::min(before.ms, after.ms));
        anchorCpu.push_back(std::min(before.cpu, after.cpu));
        std::printf("round %d: read once %.0f ms; own %.0f ms (%.2f x); fts whole %.0f ms (%.2f x); fts compact %.0f ms (%.2f x)\n", round + 1,
                    anchor.back(), own.back(), own.back() / anchor.back(), ftsWhole.back(), ftsWhole.back() / anchor.back(), ftsCompact.back(),
                    ftsCompact.back() / anchor.back());
    }
    std::printf("\nbuilding, %d recordings, medians of %d rounds  %12s %12s %12s %12s\n", count, rounds, "read once", "own", "fts whole", "fts compact");
    std::printf("  %-44s %9.0f ms %9.0f ms %9.0f ms %9.0f ms\n", "time", median(anchor), median(own), median(ftsWhole), median(ftsCompact));
    std::printf("  %-44s %12s %10.2f x %10.2f x %10.2f x\n", "time / read once (goal at most 2)", "", median(own) / median(anchor),
                median(ftsWhole) / median(anchor), median(ftsCompact) / median(anchor));
    std::printf("  %-44s %9.0f ms %9.0f ms %9.0f ms %9.0f ms\n", "processor time", median(anchorCpu), median(ownCpu), median(wholeCpu), median(compactCpu));
    std::printf("  %-44s %12s %9.0f MB %9.0f MB %9.0f MB\n", "file size", "", fileMiB(indexPath), fileMiB(whole), fileMiB(compact));

    // ---- Searching --------------------------------------------------------------------------
    const QStringList texts = searchTexts();
    auto index = store::SearchIndex::open(indexPath);
    const int threads = std::max(1, platform::workPool()->maxThreadCount());
    FtsReaders wholeReaders(ownOnly ? QString() : whole, threads), compactReaders(ownOnly ? QString() : compact, threads);
    enum Way { ownWay, wholeOne, wholeParts, compactOne, compactParts, ways };
    const char* const names[ways] = {"own", "fts whole", "fts whole, parts", "fts compact", "fts compact, parts"};
    std::vector<std::vector<std::vector<double>>> times(ways, std::vector<std::vector<double>>(static_cast<size_t>(texts.size())));
    std::vector<qsizetype> hits(static_cast<size_t>(texts.size()));
    std::vector<double> cpu(ways, 0.0);
    int differing = 0;
    for (int round = 0; round < 5; ++round) {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QByteArray needle = store::lowerUtf8(texts[i]);
            if (needle.contains('\n')) continue;
            QSet<QUuid> found[ways];
            for (int k = 0; k < ways; ++k) {
                const int way = (round % 2) ? ways - 1 - k : k;
                if (ownOnly && way != ownWay) {
                    times[static_cast<size_t>(way)][static_cast<size_t>(i)].push_back(0);
                    continue;
                }
                QElapsedTimer t;
                t.start();
                const double c = cpuMs();
                switch (way) {
                case ownWay: found[way] = index->find(needle).value_or(QSet<QUuid>{}); break;
                case wholeOne: found[way] = wholeReaders.find(needle, false); break;
                case wholeParts: found[way] = wholeReaders.find(needle, true); break;
                case compactOne: found[way] = compactReaders.find(needle, false); break;
                case compactParts: found[way] = compactReaders.find(needle, true); break;
                default: break;
                }
                times[static_cast<size_t>(way)][static_cast<size_t>(i)].push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
                cpu[static_cast<size_t>(way)] += cpuMs() - c;
            }
            hits[static_cast<size_t>(i)] = found[ownWay].size();
            for (int way = 1; way < ways; ++way) {
                if (!ownOnly && found[way] != found[ownWay]) {
                    ++differing;
                    if (round == 0)
                        std::printf("  DIFFERENT HITS for \"%s\": own %lld, %s %lld\n", qPrintable(texts[i]), static_cast<long long>(found[ownWay].size()),
                                    names[way], static_cast<long long>(found[way].size()));
                }
            }
        }
    }
    std::printf("\nlookups, %d recordings, each search text's median of five rounds (ms)\n  %-26s %6s", count, "search text", "hits");
    for (const char* n : names) std::printf(" %18s", n);
    std::printf("\n");
    std::vector<std::vector<double>> medians(ways);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (times[0][static_cast<size_t>(i)].empty()) continue;
        std::printf("  %-26s %6lld", qPrintable(QLatin1Char('"') + texts[i] + QLatin1Char('"')), static_cast<long long>(hits[static_cast<size_t>(i)]));
        for (int way = 0; way < ways; ++way) {
            medians[static_cast<size_t>(way)].push_back(median(times[static_cast<size_t>(way)][static_cast<size_t>(i)]));
            std::printf(" %18.1f", medians[static_cast<size_t>(way)].back());
        }
        std::printf("\n");
    }
    std::printf("  %-33s", "median of the medians");
    for (int way = 0; way < ways; ++way) std::printf(" %18.1f", median(medians[static_cast<size_t>(way)]));
    std::printf("\n  %-33s", "slowest median");
    for (int way = 0; way < ways; ++way) std::printf(" %18.1f", *std::max_element(medians[static_cast<size_t>(way)].begin(), medians[static_cast<size_t>(way)].end()));
    std::printf("\n  %-33s", "processor time, five rounds");
    for (int way = 0; way < ways; ++way) std::printf(" %15.0f ms", cpu[static_cast<size_t>(way)]);
    std::printf("\n  hit lists: %s\n", differing ? "DIFFERENT" : "the same every way for every search text");
    index.reset();
    if (ownOnly) return differing ? 3 : 0;

    // ---- The substring search alone ---------------------------------------------------------
    const std::vector<QByteArray> held = textsOf(compact, 1000);
    qsizetype heldBytes = 0;
    for (const QByteArray& t : held) heldBytes += t.size();
    enum Search { own_, narrow_, memmem_, horspool_, matcher_, searches };
    const char* const searchNames[searches] = {"own (AVX2 where there is)", "own, SSE2 alone", "memmem", "boyer_moore_horspool", "QByteArrayMatcher"};
    std::vector<std::vector<double>> searchMs(searches);
    int searchDiffering = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<double> sum(searches, 0.0);
        for (const QString& text : texts) {
            const QByteArray needle = store::lowerUtf8(text);
            int found[searches] = {};
            for (int k = 0; k < searches; ++k) {
                const int way = (round % 2) ? searches - 1 - k : k;
                QElapsedTimer t;
                t.start();
                int n = 0;
                switch (way) {
                case own_:
                    for (const QByteArray& h : held) n += store::containsBytes(h, needle);
                    break;
                case narrow_:
                    for (const QByteArray& h : held) n += store::containsBytesNarrow(h, needle);
                    break;
                case memmem_:
                    for (const QByteArray& h : held) n += ::memmem(h.constData(), static_cast<size_t>(h.size()), needle.constData(), static_cast<size_t>(needle.size())) != nullptr;
                    break;
                case horspool_: {
                    const std::boyer_moore_horspool_searcher searcher(needle.cbegin(), needle.cend());
                    for (const QByteArray& h : held) n += std::search(h.cbegin(), h.cend(), searcher) != h.cend();
                    break;
                }
                case matcher_: {
                    const QByteArrayMatcher matcher(needle);
                    for (const QByteArray& h : held) n += matcher.indexIn(h) >= 0;
                    break;
                }
                default: break;
                }
                sum[static_cast<size_t>(way)] += static_cast<double>(t.nsecsElapsed()) / 1e6;
                found[way] = n;
            }
            for (int way = 1; way < searches; ++way) searchDiffering += found[way] != found[own_];
        }
        for (int way = 0; way < searches; ++way) searchMs[static_cast<size_t>(way)].push_back(sum[static_cast<size_t>(way)]);
    }
    std::printf("\nsubstring search alone: the 50 search texts in %zu compact texts (%.0f MB), median of three rounds\n", held.size(),
                static_cast<double>(heldBytes) / 1e6);
    for (int way = 0; way < searches; ++way) {
        std::printf("  %-28s %9.1f ms (%.2f x own)\n", searchNames[way], median(searchMs[static_cast<size_t>(way)]),
                    median(searchMs[static_cast<size_t>(way)]) / median(searchMs[own_]));
    }
    std::printf("  texts found: %s\n", searchDiffering ? "DIFFERENT" : "the same every way");
    measureJson(storePath);
    return differing || searchDiffering ? 3 : 0;
}
