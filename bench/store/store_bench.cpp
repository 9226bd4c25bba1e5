// The library store on a large library: 10,000 recordings with transcripts of about 50 KB each
// (the transcript text and its segments). Prints the time and peak memory of opening the store,
// the list entries cold and warm, a display list with a search text and one detail record.
// Target: the cold listing stays within 3 times a bare SQLite read of the same rows and columns,
// measured in the same run.
//
// The list entries are kept per recording across saves: also printed, the listing after one
// recording was changed and saved.
//
// Then the list search, the index file beside the old way that builds every searchable text and
// keeps it in memory, on this library and on one of a tenth of its size: 50 random search texts
// (words, umlauts, pieces across words, two letters, texts found nowhere) must give the same
// recordings both ways. Printed: the first search with the index missing (its building) and with
// the index current, the later searches, the memory growth of each way and the growth of every
// figure from the small library to the large one. Goals: first search with a current index at
// most 1 s, later ones at most 100 ms, memory growth at most 200 MiB (the program's own: the
// pages of the index file its readers map are printed beside it and not counted). The anchor of
// the later searches is the same call with a sort key and no search text, which orders the list
// entries of every recording: the part of a search that the index does not change. The index is also built
// ahead as at start-up, on a thread of its own: printed are the call, the time until it has ended,
// list calls on the main thread meanwhile and the first search after it. The anchor of the time
// until it has ended is reading the same texts once (the rows and columns the build reads, through
// its reading path, the recordings decoded as the store reads them, nothing folded or indexed),
// from the same store in the same run, the smaller of a read before and one after the build; goal:
// at most 2 times that. The build has ended when its new file is synced and in the place of the old
// one. Also printed: the processor time of the build (all its threads, the main thread's list calls
// left out) beside the anchor's; on a machine whose processors are all busy, the build's share of
// them is what one program gets, and the time ratio tends towards that ratio. With --ahead-only,
// also the processor time of reading only the texts' stored bytes, undecoded, which is how the
// build takes most of them; and each size is built twice a round: with the main thread at rest
// (the goal's line), and with it saving and listing every 50 ms, where the build gives way to it
// (its ratio printed beside, and the list calls' times).
// Last, the saves of single fields of one three-hour recording in a store of its own: its title,
// its processing progress, its segments.
//
// Usage: bench_store [recordings] [folder] [--build-only | --ahead-only | --lookups-only] [--load N]
// [--vocabulary N] (default 10000, a temporary folder). --vocabulary N builds the library's texts
// of N more words than the twenty (see search_texts.h); give it a folder of its own. With
// --build-only it stops once the library is there (the start-up benchmark uses it); with
// --ahead-only it measures the index built ahead and its anchor alone, in three rounds that
// alternate the two sizes, each build beside its own anchor. With
// --load N (or BUSY=N in the environment) N other programs keep a processor busy each while it
// measures, in sessions of their own; the load average is printed at the start and the end.
// With --lookups-only it runs the index's lookups alone (no list entries) on the index already
// there, in five rounds, then the whole searches with their list entries, and prints each search
// text's medians and the processor time of all of them: the later searches and the part of them
// that the index does, on their own for profiling.

#include "../common/busy_programs.h"
#include "search_texts.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/search_build.h"
#include "store/search_index.h"
#include "store/search_text.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <random>
#include <signal.h>
#include <sys/resource.h>
#include <sqlite3.h>

using store::LibraryStore;

using records::TranscriptSegmentPayload;

namespace {

using Rec = store::RecordingEntity;

// Peak resident memory since the last reset, in MiB (Linux: VmHWM, reset through clear_refs).
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}
// One of the process's memory figures in /proc/self/status (`key` with its colon), in MiB.
double statusMiB(QByteArrayView key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}
double peakMiB() { return statusMiB("VmHWM:"); }
double residentMiB() { return statusMiB("VmRSS:"); }
// The part of the resident memory that is pages of files mapped (the index file's among them).
double fileResidentMiB() { return statusMiB("RssFile:"); }

struct Step {
    QElapsedTimer timer;
    Step() {
        resetPeak();
        timer.start();
    }
    double ms() const { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }
};

void report(const char* what, double ms, double peak) { std::printf("%-44s %10.1f ms   peak %8.1f MiB\n", what, ms, peak); }

// The library as the program stores it: a manual list of its own, the system lists, and each
// recording's list ids in the store's normal form, so that a start finds nothing to rewrite.
void build(LibraryStore& store, int count) {
    std::mt19937 rng(42);
    const auto list = store.createList(QStringLiteral("Projekte"), QStringLiteral("manual"), records::ListRulesPayload::empty());
    if (!list) {
        std::fprintf(stderr, "the manual list could not be created\n");
        std::exit(1);
    }
    const QUuid manual = list->id;
    std::optional<QUuid> session;
    for (int i = 0; i < count; ++i) {
        const QUuid id = QUuid::createUuid();
        // Every fifth capture has a second track.
        const std::optional<QUuid> sessionID = (i % 5 == 1 && session) ? session : std::nullopt;
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'600'000'000 + qint64(i) * 3600, Qt::UTC);
        Rec r(id, sessionID, start, start.addSecs(1800 + i % 600), platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt,
              QStringLiteral("mac"), QStringLiteral("Besprechung %1").arg(i));
        session = (i % 5 == 0) ? std::optional<QUuid>(id) : std::nullopt;
        r.setStatus(QStringLiteral("completed"));
        r.setProcessingPhase(QStringLiteral("completed"));
        r.setSummary(sentence(rng, 80));
        r.setDetailedSummary(sentence(rng, 300));
        r.setTagsJSON(QStringLiteral("[\"kunde\",\"team\"]"));
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({manual}, r)));
        r.setSpeakerNamesJSON(QStringLiteral("{\"S1\":\"Anna\",\"S2\":\"Ben\"}"));
        QList<TranscriptSegmentPayload> segments;
        QString text;
        double t = 0;
        while (text.size() < 50'000) {
            TranscriptSegmentPayload s;
            s.model = QStringLiteral("whisper:large-v3");
            s.start = t;
            s.end = t + 4.5;
            s.text = sentence(rng, 12);
            s.speaker = (segments.size() % 2) ? QStringLiteral("S2") : QStringLiteral("S1");
            t += 5;
            text += s.text + QLatin1Char(' ');
            segments.append(s);
        }
        records::TranscriptPayload transcript;
        transcript.model = QStringLiteral("whisper:large-v3");
        transcript.text = text;
        r.setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON({transcript}));
        r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(segments));
        store.context().insert(r);
        if ((i + 1) % 500 == 0 || i + 1 == count) {
            if (auto s = store.save(); !s) {
                std::fprintf(stderr, "save failed: %s\n", qPrintable(s.errorMessage()));
                std::exit(1);
            }
        }
    }
}

// The same rows and columns as the list entries, read straight from SQLite, every value taken.
qint64 bareRead(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QByteArray sql = "SELECT Z_PK";
    const auto& e = Rec::entitySpec();
    for (int a : store::listEntryAttributes()) sql += ", " + e.column(a);
    sql += " FROM " + e.table() + " ORDER BY " + e.column(Rec::A::startedAt) + " DESC";
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr);
    const int columns = sqlite3_column_count(s);
    qint64 rows = 0, bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(s, c)) {
            case SQLITE_TEXT: bytes += sqlite3_column_bytes(s, c) + (sqlite3_column_text(s, c) ? 1 : 0); break;
            case SQLITE_BLOB: bytes += sqlite3_column_bytes(s, c) + (sqlite3_column_blob(s, c) ? 1 : 0); break;
            case SQLITE_INTEGER: bytes += sqlite3_column_int64(s, c) & 1; break;
            case SQLITE_FLOAT: bytes += sqlite3_column_double(s, c) > 0; break;
            default: break;
            }
        }
        ++rows;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows + (bytes & 0);
}


// ---- Search ------------------------------------------------------------------------------------

struct SearchFigures {
    double missingMs = 0, missingGrowth = 0;      // index: first search, index file missing
    double missingMapped = 0, laterMapped = 0;    // of the growth, the file pages mapped
    double aheadCallMs = 0, aheadMs = 0;          // index built ahead: the call, until it has ended
    double aheadListingMs = 0, aheadListingMaxMs = 0;  // list calls after a save while it builds
    double aheadFirstMs = 0;                      // the first search after it has ended
    double readOnceMs = 0;                        // its anchor: the same texts read once, nothing made of them
    std::vector<double> aheadRounds, readOnceRounds;  // in each round, alone
    double aheadCpuMs = 0, readOnceCpuMs = 0;     // processor time of the build (all its threads) and of its anchor
    std::vector<double> aheadCpuRounds, readOnceCpuRounds;
    std::vector<double> bytesOnceCpuRounds;       // processor time of reading the texts' stored bytes alone
    double firstMs = 0, firstGrowth = 0;          // index: first search of a new store object
    double laterMs = 0, laterMaxMs = 0, laterGrowth = 0;
    QString slowestText;                          // the search text of the slowest later search
    qsizetype slowestHits = 0;
    double afterSaveMs = 0;                       // index: a search after one recording was saved
    double lookupMs = 0, lookupMaxMs = 0;         // the index alone, without the list entries
    double shortLookupMs = 0, shortLookupMaxMs = 0;  // the same for search texts without a trigram
    double shortCandidates = 0, shortCandidatesMin = 0;  // their candidates: median and smallest share of all recordings in %
    double listingMs = 0;                         // the same call with a sort key and no search text
    double indexMiB = 0;
    double oldFirstMs = 0, oldFirstGrowth = 0, oldLaterMs = 0, oldLaterMaxMs = 0, oldKeptGrowth = 0;
    int differing = 0;
};

QSet<QUuid> ids(const QList<records::RecordingPayload>& entries) {
    QSet<QUuid> out;
    for (const auto& e : entries) out.insert(e.id);
    return out;
}

void useFolder(const QString& folder) {
    platform::paths::overrideAppDataFolder(folder);
    platform::Settings::useFile(folder + QStringLiteral("/settings.ini"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(folder + QStringLiteral("/cache")));
}

// Peak memory above the resident memory at the start, in MiB.
struct Growth {
    double before, fileBefore;
    Growth() {
        malloc_trim(0);
        resetPeak();
        before = residentMiB();
        fileBefore = fileResidentMiB();
    }
    double peak() const { return peakMiB() - before; }
    // Of the growth, the pages of files mapped since (the search's readers map the index file's
    // pages, which are the system's cache of that file, shared and given back when memory is
    // short, not memory of the program's own); they stay mapped while the index is open.
    double mapped() const { return std::max(0.0, fileResidentMiB() - fileBefore); }
};

// Rounds of the index built ahead when it is measured alone.
constexpr int kAheadRounds = 3;

// Processor time of the process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD), in ms.
double cpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void removeIndexFiles(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", "-new"}) QFile::remove(path + QLatin1String(suffix));
}

// `listMeanwhile`: the main thread saves and lists every 50 ms while the index is built ahead;
// without it the main thread rests meanwhile, as at a start where nobody uses the window yet.
SearchFigures measureSearch(const QString& folder, int count, bool aheadOnly = false, int aheadRounds = kAheadRounds, bool listMeanwhile = true) {
    useFolder(folder);
    {
        auto c = store::openContainer();
        LibraryStore store(*c);
        if (store.allRecordingPayloads().size() < count) {
            std::printf("building a library of %d recordings in %s ...\n", count, qPrintable(folder));
            build(store, count);
        }
    }
    const QStringList needles = searchTexts();
    SearchFigures f;
    std::vector<QSet<QUuid>> indexed, scanned;
    const auto search = [](LibraryStore& store, const QString& text) { return ids(store.sortedRecordingPayloads(text, std::nullopt, std::nullopt)); };

    QString indexPath;
    if (aheadOnly) {
        auto c = store::openContainer();
        indexPath = LibraryStore(*c).searchIndexPath();
    } else {
        auto c = store::openContainer();
        LibraryStore store(*c);
        indexPath = store.searchIndexPath();
        removeIndexFiles(indexPath);
        Growth g;
        Step s;
        indexed.push_back(search(store, needles.first()));
        f.missingMs = s.ms();
        f.missingGrowth = g.peak();
        f.missingMapped = g.mapped();
    }
    f.indexMiB = static_cast<double>(QFile(indexPath).size() + QFile(indexPath + QStringLiteral("-wal")).size()) / (1 << 20);
    // Built ahead, as at start-up: the index missing again, built on a thread of its own while
    // the main thread saves and lists (each list call after a save, so it is never cached). Alone,
    // it is measured in rounds, each beside its anchor.
    for (int round = 0; round < (aheadOnly ? aheadRounds : 1); ++round) {
        removeIndexFiles(indexPath);
        // The anchor, before and after the build (the smaller counts): the rows and columns it
        // reads, through its own reading path, the recordings decoded and nothing made of them.
        const auto readOnce = [&] {
            const double cpu = cpuMs(RUSAGE_SELF);
            Step s;
            if (store::readSearchTextsOnce(store::defaultStorePath()).value_or(-1) < count) std::fprintf(stderr, "the texts could not all be read\n");
            f.readOnceCpuMs = f.readOnceCpuMs > 0 ? std::min(f.readOnceCpuMs, cpuMs(RUSAGE_SELF) - cpu) : cpuMs(RUSAGE_SELF) - cpu;
            return s.ms();
        };
        f.readOnceCpuMs = 0;
        f.readOnceMs = readOnce();
        auto c = store::openContainer();
        LibraryStore store(*c);
        store.allRecordingPayloads();
        // The end is taken when its notice arrives, not at the next of the list calls made every
        // 50 ms meanwhile.
        QEventLoop waiting;
        Step whole;
        QObject::connect(&store, &LibraryStore::searchIndexBuiltAhead, &waiting, [&] {
            f.aheadMs = whole.ms();
            waiting.quit();
        });
        std::vector<double> listing;
        QTimer lists;
        lists.setInterval(50);
        QObject::connect(&lists, &QTimer::timeout, &waiting, [&] {
            Step s;
            store.save();
            store.sortedRecordingPayloads(std::nullopt, std::nullopt, QStringLiteral("newest"));
            listing.push_back(s.ms());
        });
        // The processor time of the build: that of the process meanwhile, less the main thread's.
        const double processCpu = cpuMs(RUSAGE_SELF), mainCpu = cpuMs(RUSAGE_THREAD);
        Step call;
        store.buildSearchIndexAhead();
        f.aheadCallMs = call.ms();
        if (listMeanwhile) lists.start();
        waiting.exec();
        lists.stop();
        f.aheadCpuMs = (cpuMs(RUSAGE_SELF) - processCpu) - (cpuMs(RUSAGE_THREAD) - mainCpu);
        f.readOnceMs = std::min(f.readOnceMs, readOnce());
        if (aheadOnly) {
            // Beside it, the stored bytes of the same texts read without decoding them, as the
            // build reads most of them.
            const double cpu = cpuMs(RUSAGE_SELF);
            if (store::readSearchTextsOnce(store::defaultStorePath(), false).value_or(-1) < count) std::fprintf(stderr, "the texts could not all be read\n");
            f.bytesOnceCpuRounds.push_back(cpuMs(RUSAGE_SELF) - cpu);
        }
        f.aheadRounds.push_back(f.aheadMs);
        f.aheadCpuRounds.push_back(f.aheadCpuMs);
        f.readOnceCpuRounds.push_back(f.readOnceCpuMs);
        f.readOnceRounds.push_back(f.readOnceMs);
        if (!listing.empty()) {
            f.aheadListingMs = median(listing);
            f.aheadListingMaxMs = std::max(f.aheadListingMaxMs, *std::max_element(listing.begin(), listing.end()));
        }
        Step first;
        const QSet<QUuid> hits = search(store, needles.first());
        if (!indexed.empty() && hits != indexed.front()) ++f.differing;
        f.aheadFirstMs = first.ms();
    }
    if (aheadOnly) return f;
    {
        auto c = store::openContainer();
        LibraryStore store(*c);
        store.allRecordingPayloads();
        Growth g;
        Step first;
        if (search(store, needles.first()) != indexed.front()) ++f.differing;
        f.firstMs = first.ms();
        std::vector<double> later;
        for (qsizetype i = 1; i < needles.size(); ++i) {
            Step s;
            indexed.push_back(search(store, needles[i]));
            later.push_back(s.ms());
        }
        f.laterGrowth = g.peak();
        f.laterMapped = g.mapped();
        f.firstGrowth = f.laterGrowth;
        f.laterMs = median(later);
        f.laterMaxMs = *std::max_element(later.begin(), later.end());
        const auto slowest = std::max_element(later.begin(), later.end()) - later.begin();
        f.slowestText = needles[slowest + 1];
        f.slowestHits = indexed[slowest + 1].size();
        // The anchor: the same call without a search text (a sort key makes it fetch and build
        // every entry instead of taking the cached list).
        std::vector<double> listing;
        for (int i = 0; i < 7; ++i) {
            Step s;
            store.sortedRecordingPayloads(std::nullopt, std::nullopt, QStringLiteral("newest"));
            listing.push_back(s.ms());
        }
        f.listingMs = median(listing);
        // One changed recording, saved: the next search brings its entry up to date.
        auto one = store.recording(store.allRecordingPayloads().at(count / 3).id);
        one->setTitle(one->title().value_or(QString()) + QStringLiteral(" geändert"));
        store.save();
        Step afterSave;
        search(store, QStringLiteral("geändert"));
        f.afterSaveMs = afterSave.ms();
        one->setTitle(one->title()->chopped(9));
        store.save();
    }
    {
        // The index alone: what the search adds to building the list entries of its hits.
        auto index = store::SearchIndex::open(indexPath);
        std::vector<double> lookups;
        for (const QString& text : needles) {
            const QByteArray needle = store::lowerUtf8(text);
            Step s;
            if (needle.contains('\n')) continue;
            index->find(needle);
            lookups.push_back(s.ms());
        }
        f.lookupMs = median(lookups);
        f.lookupMaxMs = *std::max_element(lookups.begin(), lookups.end());
        // Search texts of one or two letters, which no trigram narrows.
        std::vector<double> shortLookups, shares;
        for (const QString& text : needles) {
            const QByteArray needle = store::lowerUtf8(text);
            if (needle.contains('\n') || !store::searchGrams(needle).isEmpty()) continue;
            Step s;
            index->find(needle);
            shortLookups.push_back(s.ms());
            if (const auto c = index->candidates(needle)) shares.push_back(100.0 * static_cast<double>(c->size()) / count);
        }
        if (!shortLookups.empty()) {
            f.shortLookupMs = median(shortLookups);
            f.shortLookupMaxMs = *std::max_element(shortLookups.begin(), shortLookups.end());
        }
        if (!shares.empty()) {
            f.shortCandidates = median(shares);
            f.shortCandidatesMin = *std::min_element(shares.begin(), shares.end());
        }
    }
    {
        auto c = store::openContainer();
        LibraryStore store(*c);
        store.setSearchIndexEnabled(false);
        store.allRecordingPayloads();
        Growth g;
        Step first;
        scanned.push_back(search(store, needles.first()));
        f.oldFirstMs = first.ms();
        f.oldFirstGrowth = g.peak();
        std::vector<double> later;
        for (qsizetype i = 1; i < needles.size(); ++i) {
            Step s;
            scanned.push_back(search(store, needles[i]));
            later.push_back(s.ms());
        }
        f.oldLaterMs = median(later);
        f.oldLaterMaxMs = *std::max_element(later.begin(), later.end());
        f.oldKeptGrowth = residentMiB() - g.before;
    }
    for (qsizetype i = 0; i < needles.size(); ++i) {
        if (indexed[static_cast<size_t>(i)] != scanned[static_cast<size_t>(i)]) {
            ++f.differing;
            std::printf("  DIFFERENT HITS for \"%s\": index %lld, texts %lld\n", qPrintable(needles[i]),
                        static_cast<long long>(indexed[static_cast<size_t>(i)].size()), static_cast<long long>(scanned[static_cast<size_t>(i)].size()));
        }
    }
    return f;
}

int lookupsAlone(int load) {
    QString indexPath;
    {
        auto c = store::openContainer();
        LibraryStore store(*c);
        indexPath = store.searchIndexPath();
    }
    auto index = store::SearchIndex::open(indexPath);
    if (!index || !index->stamps() || index->stamps()->isEmpty()) {
        std::fprintf(stderr, "no index at %s: run the bench once without --lookups-only\n", qPrintable(indexPath));
        return 1;
    }
    const bench::BusyPrograms busy(load, true);
    std::printf("load average at the start: %s (%d busy programs of the bench)\n", qPrintable(bench::loadAverage()), busy.count());
    const QStringList needles = searchTexts();
    std::vector<std::vector<double>> times(static_cast<size_t>(needles.size()));
    std::vector<qsizetype> hits(static_cast<size_t>(needles.size()));
    const double cpu = cpuMs(RUSAGE_SELF);
    for (int round = 0; round < 5; ++round) {
        for (qsizetype i = 0; i < needles.size(); ++i) {
            const QByteArray needle = store::lowerUtf8(needles[i]);
            if (needle.contains('\n')) continue;
            Step s;
            const auto found = index->find(needle);
            times[static_cast<size_t>(i)].push_back(s.ms());
            hits[static_cast<size_t>(i)] = found ? found->size() : -1;
        }
    }
    const double cpuAll = cpuMs(RUSAGE_SELF) - cpu;
    index.reset();
    // The whole searches too, with the list entries of their hits, as the later searches of the
    // full run make them.
    std::vector<std::vector<double>> whole(static_cast<size_t>(needles.size()));
    double cpuWhole = 0;
    {
        auto c = store::openContainer();
        LibraryStore store(*c);
        store.allRecordingPayloads();
        store.sortedRecordingPayloads(needles.first(), std::nullopt, std::nullopt);
        const double before = cpuMs(RUSAGE_SELF);
        for (int round = 0; round < 5; ++round) {
            for (qsizetype i = 0; i < needles.size(); ++i) {
                Step s;
                store.sortedRecordingPayloads(needles[i], std::nullopt, std::nullopt);
                whole[static_cast<size_t>(i)].push_back(s.ms());
            }
        }
        cpuWhole = cpuMs(RUSAGE_SELF) - before;
    }
    std::printf("load average at the end: %s\n", qPrintable(bench::loadAverage()));
    std::vector<double> medians, wholeMedians;
    std::printf("  %-28s %11s %15s %15s\n", "search text", "hits", "lookup median", "search median");
    for (qsizetype i = 0; i < needles.size(); ++i) {
        const auto& w = whole[static_cast<size_t>(i)];
        wholeMedians.push_back(median(w));
        if (times[static_cast<size_t>(i)].empty()) continue;
        medians.push_back(median(times[static_cast<size_t>(i)]));
        std::printf("  %-28s %6lld hits %12.1f ms %12.1f ms\n", qPrintable(QLatin1Char('"') + needles[i] + QLatin1Char('"')),
                    static_cast<long long>(hits[static_cast<size_t>(i)]), medians.back(), wholeMedians.back());
    }
    std::printf("lookups: median %.1f ms, slowest median %.1f ms, processor time of all five rounds %.0f ms\n", median(medians),
                *std::max_element(medians.begin(), medians.end()), cpuAll);
    std::printf("searches: median %.1f ms, slowest median %.1f ms, processor time of all five rounds %.0f ms\n", median(wholeMedians),
                *std::max_element(wholeMedians.begin(), wholeMedians.end()), cpuWhole);
    return 0;
}

void printSearch(const SearchFigures& small, const SearchFigures& large, int smallCount, int largeCount) {
    std::printf("\nlist search, %d and %d recordings, 50 search texts            %10s %10s %8s\n", smallCount, largeCount, "small", "large", "growth");
    const auto line = [](const char* what, double a, double b, const char* unit) {
        std::printf("  %-58s %8.1f %s %8.1f %s %7.2fx\n", what, a, unit, b, unit, a > 0 ? b / a : 0.0);
    };
    line("index: first search, index missing (building it)", small.missingMs, large.missingMs, "ms");
    line("index: memory growth while building", small.missingGrowth, large.missingGrowth, "MB");
    line("index: of it, pages of the index file mapped", small.missingMapped, large.missingMapped, "MB");
    line("index built ahead: the call on the main thread", small.aheadCallMs, large.aheadCallMs, "ms");
    line("index built ahead: until it has ended", small.aheadMs, large.aheadMs, "ms");
    line("anchor: the same texts read once, nothing made of them", small.readOnceMs, large.readOnceMs, "ms");
    line("index built ahead / the same texts read once", small.aheadMs / small.readOnceMs, large.aheadMs / large.readOnceMs, "x ");
    line("index built ahead: list call after a save meanwhile, median", small.aheadListingMs, large.aheadListingMs, "ms");
    line("index built ahead: list call after a save meanwhile, slowest", small.aheadListingMaxMs, large.aheadListingMaxMs, "ms");
    line("index built ahead: the first search after it", small.aheadFirstMs, large.aheadFirstMs, "ms");
    line("index: first search, index current", small.firstMs, large.firstMs, "ms");
    line("index: later searches, median", small.laterMs, large.laterMs, "ms");
    line("index: later searches, slowest", small.laterMaxMs, large.laterMaxMs, "ms");
    std::printf("  the slowest at %d: \"%s\" (%lld hits)\n", largeCount, qPrintable(large.slowestText), static_cast<long long>(large.slowestHits));
    line("index: search after one recording was saved", small.afterSaveMs, large.afterSaveMs, "ms");
    line("anchor: the same call without a search text, median", small.listingMs, large.listingMs, "ms");
    line("index alone (no list entries): median", small.lookupMs, large.lookupMs, "ms");
    line("index alone (no list entries): slowest", small.lookupMaxMs, large.lookupMaxMs, "ms");
    line("index alone, one or two letters: median", small.shortLookupMs, large.shortLookupMs, "ms");
    line("index alone, one or two letters: slowest", small.shortLookupMaxMs, large.shortLookupMaxMs, "ms");
    line("index alone, one or two letters: candidates, median share", small.shortCandidates, large.shortCandidates, "% ");
    line("index alone, one or two letters: candidates, smallest share", small.shortCandidatesMin, large.shortCandidatesMin, "% ");
    line("index: memory growth over all searches (peak)", small.laterGrowth, large.laterGrowth, "MB");
    line("index: of it, pages of the index file mapped", small.laterMapped, large.laterMapped, "MB");
    line("index: file size", small.indexMiB, large.indexMiB, "MB");
    line("texts in memory: first search", small.oldFirstMs, large.oldFirstMs, "ms");
    line("texts in memory: memory growth (peak)", small.oldFirstGrowth, large.oldFirstGrowth, "MB");
    line("texts in memory: kept after the searches", small.oldKeptGrowth, large.oldKeptGrowth, "MB");
    line("texts in memory: later searches, median", small.oldLaterMs, large.oldLaterMs, "ms");
    line("texts in memory: later searches, slowest", small.oldLaterMaxMs, large.oldLaterMaxMs, "ms");
    std::printf("  index / texts in memory at %d: first search %.3f (current index), %.3f (index missing); later %.3f; memory %.3f\n", largeCount,
                large.firstMs / large.oldFirstMs, large.missingMs / large.oldFirstMs, large.laterMs / large.oldLaterMs,
                large.laterGrowth / std::max(1.0, large.oldFirstGrowth));
    std::printf("  later searches / the same call without a search text at %d: %.2f (index), %.2f (texts in memory)\n", largeCount,
                large.laterMs / large.listingMs, large.oldLaterMs / large.listingMs);
    const bool first = large.firstMs <= 1000, later = large.laterMaxMs <= 100, memory = large.laterGrowth - large.laterMapped <= 200 &&
                                                                             large.missingGrowth - large.missingMapped <= 200;
    std::printf("  first search at most 1 s: %s; later ones at most 100 ms: %s; memory growth at most 200 MB: %s\n", first ? "ok" : "TOO SLOW",
                later ? "ok" : "TOO SLOW", memory ? "ok" : "TOO MUCH");
    const double aheadRatio = std::max(small.aheadMs / small.readOnceMs, large.aheadMs / large.readOnceMs);
    std::printf("  index built ahead at most 2 x the same texts read once (%d and %d): %s\n", smallCount, largeCount,
                aheadRatio <= 2.0 ? "ok" : "TOO SLOW");
    std::printf("  hit lists: %s\n", small.differing + large.differing == 0 ? "the same both ways for every search text" : "DIFFERENT");
}

// One finished recording of three hours, in a store of its own: 3,000 segments, their transcript
// in both forms and 20 context documents with their texts (a few megabytes of long texts). Printed:
// the store's own save of a changed title, of a processing progress and of changed segments, each
// the median and the slowest of 7.
void measureLongRecordingSaves(const QString& folder) {
    useFolder(folder);
    auto c = store::openContainer();
    if (!c) {
        std::fprintf(stderr, "%s\n", qPrintable(c.errorMessage()));
        return;
    }
    LibraryStore store(*c);
    std::mt19937 rng(7);
    const QUuid id = QUuid::createUuid();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'735'725'600, Qt::UTC);
    Rec r(id, std::nullopt, at, at.addSecs(3 * 3600), platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt,
          QStringLiteral("mac"), QStringLiteral("Lange Besprechung"));
    r.setStatus(QStringLiteral("completed"));
    QList<TranscriptSegmentPayload> segments;
    QString text;
    for (int i = 0; i < 3000; ++i) {
        TranscriptSegmentPayload s;
        s.model = QStringLiteral("whisper:large-v3");
        s.start = i * 3.6;
        s.end = (i + 1) * 3.6;
        s.text = sentence(rng, 14);
        s.speaker = QStringLiteral("S%1").arg(i % 4 + 1);
        text += s.text + QLatin1Char(' ');
        segments.append(s);
    }
    r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(segments));
    r.setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON({{QStringLiteral("whisper:large-v3"), text, std::nullopt}}));
    r.setTranscript(text);
    QList<records::ContextDocumentPayload> docs;
    for (int d = 0; d < 20; ++d) {
        records::ContextDocumentPayload doc;
        doc.id = QUuid::createUuid();
        doc.originalName = QStringLiteral("Unterlage %1.pdf").arg(d + 1);
        doc.extensionName = QStringLiteral("pdf");
        doc.mimeType = QStringLiteral("application/pdf");
        doc.byteSize = 250'000;
        doc.contentHash = QString::number(d);
        doc.status = QStringLiteral("ready");
        doc.createdAt = at;
        doc.extractedText = sentence(rng, 16 * 300);
        docs << doc;
    }
    r.setContextDocumentsJSON(*LibraryStore::encodeJSONText(docs));
    store.context().insert(r);
    if (auto s = store.save(); !s) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(s.errorMessage()));
        return;
    }
    const auto measure = [&](const char* what, const std::function<void(int)>& change) {
        std::vector<double> times;
        for (int round = 0; round < 7; ++round) {
            change(round);
            Step s;
            store.save();
            times.push_back(s.ms());
        }
        std::printf("  %-58s %8.1f ms median %8.1f ms slowest\n", what, median(times), *std::max_element(times.begin(), times.end()));
    };
    std::printf("\nsaves of one recording of three hours (3,000 segments, 20 documents; store file %.0f MiB)\n",
                static_cast<double>(QFile(store::defaultStorePath()).size()) / (1 << 20));
    measure("its title", [&](int round) { store.recording(id)->setTitle(QStringLiteral("Titel %1").arg(round)); });
    measure("its processing progress", [&](int round) { store.recording(id)->setProcessingCurrent(round + 1); });
    measure("its segments (one text changed)", [&](int round) {
        auto changed = segments;
        changed[round].text += QStringLiteral(" neu");
        store.recording(id)->setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(changed));
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    useFolder(folder);
    const QString path = store::defaultStorePath();
    for (int i = 3; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--vocabulary") == 0) gVocabulary = std::max(0, std::atoi(argv[i + 1]));
    }

    {
        auto c = store::openContainer();
        if (!c) {
            std::fprintf(stderr, "%s\n", qPrintable(c.errorMessage()));
            return 1;
        }
        LibraryStore store(*c);
        if (store.allRecordingPayloads().size() < count) {
            std::printf("building a library of %d recordings in %s ...\n", count, qPrintable(folder));
            Step step;
            build(store, count);
            report("building the library", step.ms(), peakMiB());
        }
    }
    std::printf("store file: %.0f MiB\n\n", static_cast<double>(QFile(path).size()) / (1 << 20));
    bool buildOnly = false, aheadOnly = false, lookupsOnly = false;
    int load = bench::BusyPrograms::fromEnvironment();
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--build-only") == 0) buildOnly = true;
        else if (std::strcmp(argv[i], "--vocabulary") == 0 && i + 1 < argc) ++i;
        else if (std::strcmp(argv[i], "--ahead-only") == 0) aheadOnly = true;
        else if (std::strcmp(argv[i], "--lookups-only") == 0) lookupsOnly = true;
        else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) load = std::max(0, std::atoi(argv[++i]));
    }
    if (buildOnly) return 0;
    if (lookupsOnly) return lookupsAlone(load);
    if (aheadOnly) {
        // The index built ahead and its anchor alone, at both sizes, in alternated rounds; with
        // --load N while N other programs keep a processor busy each.
        const int smallCount = std::max(1, count / 10);
        // Both libraries there before any round.
        measureSearch(folder + QStringLiteral("/small"), smallCount, true, 0);
        const bench::BusyPrograms busy(load);
        std::printf("load average at the start: %s\n", qPrintable(bench::loadAverage()));
        SearchFigures large, small;
        // Each round builds each size twice: with the main thread at rest (the goal's line) and
        // with it saving and listing meanwhile, where the build gives way to it.
        std::vector<double> largeListing, smallListing;
        for (int round = 0; round < kAheadRounds; ++round) {
            const SearchFigures l = measureSearch(folder, count, true, 1, false);
            const SearchFigures s = measureSearch(folder + QStringLiteral("/small"), smallCount, true, 1, false);
            const SearchFigures ll = measureSearch(folder, count, true, 1, true);
            const SearchFigures sl = measureSearch(folder + QStringLiteral("/small"), smallCount, true, 1, true);
            largeListing.push_back(ll.aheadRounds.front() / ll.readOnceRounds.front());
            smallListing.push_back(sl.aheadRounds.front() / sl.readOnceRounds.front());
            large.aheadListingMaxMs = std::max(large.aheadListingMaxMs, ll.aheadListingMaxMs);
            small.aheadListingMaxMs = std::max(small.aheadListingMaxMs, sl.aheadListingMaxMs);
            large.aheadListingMs = std::max(large.aheadListingMs, ll.aheadListingMs);
            small.aheadListingMs = std::max(small.aheadListingMs, sl.aheadListingMs);
            large.differing += ll.differing;
            small.differing += sl.differing;
            large.aheadRounds.push_back(l.aheadRounds.front());
            large.readOnceRounds.push_back(l.readOnceRounds.front());
            small.aheadRounds.push_back(s.aheadRounds.front());
            small.readOnceRounds.push_back(s.readOnceRounds.front());
            large.aheadCpuRounds.push_back(l.aheadCpuRounds.front());
            large.readOnceCpuRounds.push_back(l.readOnceCpuRounds.front());
            small.aheadCpuRounds.push_back(s.aheadCpuRounds.front());
            small.readOnceCpuRounds.push_back(s.readOnceCpuRounds.front());
            large.bytesOnceCpuRounds.push_back(l.bytesOnceCpuRounds.front());
            small.bytesOnceCpuRounds.push_back(s.bytesOnceCpuRounds.front());
            large.differing += l.differing;
            small.differing += s.differing;
        }
        std::printf("load average at the end: %s (%d busy programs of the bench)\n", qPrintable(bench::loadAverage()), load);
        std::printf("index built ahead, %d and %d recordings, round by round       %10s %10s\n", smallCount, count, "small", "large");
        double worst = 0;
        for (size_t r = 0; r < large.aheadRounds.size(); ++r) {
            const double rs = small.aheadRounds[r] / small.readOnceRounds[r], rl = large.aheadRounds[r] / large.readOnceRounds[r];
            worst = std::max({worst, rs, rl});
            std::printf("  round %zu: %-43s %8.1f ms %8.1f ms\n", r + 1, "until it has ended", small.aheadRounds[r], large.aheadRounds[r]);
            std::printf("  round %zu: %-43s %8.1f ms %8.1f ms\n", r + 1, "anchor: the same texts read once", small.readOnceRounds[r], large.readOnceRounds[r]);
            std::printf("  round %zu: %-43s %8.2f x  %8.2f x\n", r + 1, "built ahead / read once (goal at most 2)", rs, rl);
            std::printf("  round %zu: %-43s %8.2f x  %8.2f x\n", r + 1, "processor time, built ahead / read once", small.aheadCpuRounds[r] / small.readOnceCpuRounds[r],
                        large.aheadCpuRounds[r] / large.readOnceCpuRounds[r]);
            std::printf("  round %zu: %-43s %8.0f ms %8.0f ms\n", r + 1, "processor time built ahead", small.aheadCpuRounds[r], large.aheadCpuRounds[r]);
            std::printf("  round %zu: %-43s %8.0f ms %8.0f ms\n", r + 1, "processor time read once", small.readOnceCpuRounds[r], large.readOnceCpuRounds[r]);
            std::printf("  round %zu: %-43s %8.0f ms %8.0f ms\n", r + 1, "the same, the stored bytes alone", small.bytesOnceCpuRounds[r], large.bytesOnceCpuRounds[r]);
            std::printf("  round %zu: %-43s %8.2f x  %8.2f x\n", r + 1, "the same, built with lists every 50 ms", smallListing[r], largeListing[r]);
        }
        std::printf("  %-52s %8.1f ms %8.1f ms\n", "list call after a save meanwhile, slowest round's median", small.aheadListingMs, large.aheadListingMs);
        std::printf("  %-52s %8.1f ms %8.1f ms\n", "list call after a save meanwhile, slowest", small.aheadListingMaxMs, large.aheadListingMaxMs);
        std::printf("  worst ratio of all rounds: %.2f %s\n", worst, worst <= 2.0 ? "ok" : "TOO SLOW");
        return small.differing + large.differing ? 3 : (worst <= 2.0 ? 0 : 2);
    }

    // Both libraries there before anything is measured, then the busy programs, if asked for.
    const int smallCount = std::max(1, count / 10);
    measureSearch(folder + QStringLiteral("/small"), smallCount, true, 0);
    useFolder(folder);
    const bench::BusyPrograms busy(load, true);
    std::printf("load average at the start: %s (%d busy programs of the bench)\n", qPrintable(bench::loadAverage()), busy.count());

    Step opening;
    auto container = store::openContainer();
    auto store = std::make_unique<LibraryStore>(*container);
    report("opening the store", opening.ms(), peakMiB());

    // Cold listings (after a save, which empties the caches) alternate with bare reads.
    std::vector<double> cold, bare;
    double coldPeak = 0;
    qsizetype entries = 0;
    for (int round = 0; round < 5; ++round) {
        Step b;
        const qint64 rows = bareRead(path);
        bare.push_back(b.ms());
        store->save();
        Step s;
        entries = store->allRecordingPayloads().size();
        cold.push_back(s.ms());
        coldPeak = std::max(coldPeak, peakMiB());
        if (rows != entries) std::fprintf(stderr, "row count differs: %lld vs %lld\n", static_cast<long long>(rows), static_cast<long long>(entries));
    }
    report("bare SQLite read of the list columns", median(bare), 0);
    report("list entries, cold", median(cold), coldPeak);
    Step warm;
    store->allRecordingPayloads();
    report("list entries, warm", warm.ms(), peakMiB());
    // One recording changed and saved before each: the entries of all others stay as built.
    std::vector<double> afterChange;
    for (int round = 0; round < 5; ++round) {
        auto one = store->recording(store->allRecordingPayloads().at(round * 7).id);
        one->setNotes(QStringLiteral("Notiz %1").arg(round));
        store->save();
        Step s;
        store->allRecordingPayloads();
        afterChange.push_back(s.ms());
    }
    report("list entries after one recording was saved", median(afterChange), peakMiB());

    Step search;
    const auto shown = store->displayRecordings(std::nullopt, QStringLiteral("quartal budget"), std::nullopt);
    report("display list with a search text, cold", search.ms(), peakMiB());
    Step searchAgain;
    store->displayRecordings(std::nullopt, QStringLiteral("angebot"), QStringLiteral("title"));
    report("display list with another search text", searchAgain.ms(), peakMiB());

    const QUuid someone = store->allRecordingPayloads().at(entries / 2).id;
    Step detail;
    const auto record = store->recordingDetail(someone);
    report("one detail record, cold", detail.ms(), peakMiB());
    Step detailWarm;
    store->recordingDetail(someone);
    report("one detail record, cached", detailWarm.ms(), peakMiB());

    const double ratio = median(cold) / median(bare);
    std::printf("\n%lld entries, %lld shown for the search; %lld transcripts in the detail record\n", static_cast<long long>(entries),
                static_cast<long long>(shown.size()), static_cast<long long>(record ? record->transcripts.size() : 0));
    std::printf("cold listing / bare read: %.2f (target at most 3.00) %s\n", ratio, ratio <= 3.0 ? "ok" : "TOO SLOW");
    store.reset();
    container = platform::fail(QStringLiteral("closed"));

    const SearchFigures large = measureSearch(folder, count);
    const SearchFigures small = measureSearch(folder + QStringLiteral("/small"), smallCount);
    printSearch(small, large, smallCount, count);
    measureLongRecordingSaves(folder + QStringLiteral("/long"));
    std::printf("\nload average at the end: %s (%d busy programs of the bench)\n", qPrintable(bench::loadAverage()), busy.count());
    if (small.differing || large.differing) return 3;
    return ratio <= 3.0 ? 0 : 2;
}
