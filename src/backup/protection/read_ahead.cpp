#include "backup/protection/read_ahead.h"

#include "backup/protection/vfs_layer.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

namespace backup {

namespace {

// The memory maps of our files that a connection reads through (see read_ahead.h). A page of
// one that cannot be read raises SIGBUS in whichever code touches it; the handler below puts a
// page of zero bytes in its place, marks the map as having met a read error, and lets the read
// go on. Its owner gives the verdict a damaged store gets. A fault anywhere else is not ours: it
// ends the program as it would have without us.
struct MappedRange {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> from{0};  // [from, to): the bytes handed out of the map so far
    std::atomic<std::uintptr_t> to{0};
    std::atomic<bool> unreadable{false};
};
constexpr int kMappedRanges = 64;
MappedRange g_mapped[kMappedRanges];
struct sigaction g_previousBusError;
std::uintptr_t g_pageBytes = 4096;

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_code > 0) {  // raised by the fault itself, not sent by someone
        for (MappedRange& range : g_mapped) {
            if (range.from.load(std::memory_order_acquire) > at || at >= range.to.load(std::memory_order_acquire)) continue;
            void* page = reinterpret_cast<void*>(at & ~(g_pageBytes - 1));
            if (::mmap(page, g_pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
            range.unreadable.store(true, std::memory_order_release);
            return;  // the read is made again, of zero bytes
        }
    }
    if ((g_previousBusError.sa_flags & SA_SIGINFO) && g_previousBusError.sa_sigaction) {
        g_previousBusError.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previousBusError.sa_handler != SIG_DFL && g_previousBusError.sa_handler != SIG_IGN) {
        g_previousBusError.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);  // delivered as the handler returns: the program ends as without us
}

bool catchBusErrors() {
    static const bool installed = [] {
        g_pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction ours {};
        ours.sa_sigaction = onBusError;
        ours.sa_flags = SA_SIGINFO;
        sigemptyset(&ours.sa_mask);
        return ::sigaction(SIGBUS, &ours, &g_previousBusError) == 0;
    }();
    return installed;
}

MappedRange* takeRange() {
    if (!catchBusErrors()) return nullptr;
    for (MappedRange& range : g_mapped) {
        bool expected = false;
        if (range.taken.compare_exchange_strong(expected, true)) {
            range.unreadable.store(false);
            return &range;
        }
    }
    return nullptr;
}

void clearRange(MappedRange* range) {
    if (!range) return;
    range->from.store(0, std::memory_order_release);
    range->to.store(0, std::memory_order_release);
}

constexpr sqlite3_int64 kRunBytes = 64 << 10;
// Runs kept at once, placed by their number: an integrity check walks a table and its indexes
// side by side, so a few places keep each walk's run while the others read theirs.
constexpr int kSlots = 16;

struct Run {
    sqlite3_int64 number;  // -1: empty
    char* bytes;
};


// Our file: the layer's start and, for a main database file, the runs read ahead.
struct ReadAheadFile {
    LayeredFile layer;
    Run* runs;  // null for every other kind of file
    char* memory;
    // A reader whose pages are scattered over the file (an integrity check walking the b-trees of
    // many tables and their side tables) would read most runs several times over and copy the
    // file many times: once the runs of the last 1,024 page reads served fewer than twelve pages
    // each, the file is read page by page from then on. A run copies its pages twice, so only a
    // reader that uses nearly all of each run gains from them.
    sqlite3_int64 pageReads;
    sqlite3_int64 runReads;
    bool scattered;
    // The file's memory map while SQLite reads through one, and whether one of its pages could
    // not be read (which outlives the map: the connection's verdict needs it).
    MappedRange* mapped;
    bool mappedUnreadable;
    sqlite3_int64 pagesOut;  // pages of the map SQLite holds now
};

constexpr sqlite3_int64 kJudgedAfter = 1024;  // the page reads of one look at the pattern
constexpr sqlite3_int64 kPagesPerRunKept = 12;

ReadAheadFile* self(sqlite3_file* f) { return reinterpret_cast<ReadAheadFile*>(f); }
const sqlite3_io_methods& passed() { return passThroughMethods(); }

void forget(sqlite3_file* file) {
    ReadAheadFile* f = self(file);
    if (!f->runs) return;
    for (int i = 0; i < kSlots; ++i) f->runs[i].number = -1;
}

// Ends the file's part in its map before the layer below drops or moves the map.
void letGoOfMap(ReadAheadFile* f) {
    if (!f->mapped) return;
    clearRange(f->mapped);
    f->mappedUnreadable = f->mappedUnreadable || f->mapped->unreadable.load(std::memory_order_acquire);
    f->mapped->taken.store(false, std::memory_order_release);
    f->mapped = nullptr;
}

int rClose(sqlite3_file* file) {
    ReadAheadFile* f = self(file);
    letGoOfMap(f);
    const int rc = passed().xClose(file);
    std::free(f->runs);
    std::free(f->memory);
    f->runs = nullptr;
    f->memory = nullptr;
    return rc;
}

int rRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    ReadAheadFile* f = self(file);
    const sqlite3_int64 number = offset / kRunBytes;
    const sqlite3_int64 within = offset - number * kRunBytes;
    // Reads of a run's size and more, and reads across two runs, go straight through.
    if (!f->runs || f->scattered || amount <= 0 || within + amount > kRunBytes) return passed().xRead(file, into, amount, offset);
    if (++f->pageReads == kJudgedAfter) {
        f->scattered = f->runReads * kPagesPerRunKept > f->pageReads;
        f->pageReads = f->runReads = 0;
        if (f->scattered) return passed().xRead(file, into, amount, offset);
    }
    Run& run = f->runs[number % kSlots];
    if (run.number != number) {
        ++f->runReads;
        run.number = -1;
        // A run that cannot be read whole (the file's end inside it, or a read error) is not
        // kept: the page is read alone, and SQLite gets the inner layer's own answer for it.
        if (passed().xRead(file, run.bytes, static_cast<int>(kRunBytes), number * kRunBytes) != SQLITE_OK) {
            return passed().xRead(file, into, amount, offset);
        }
        run.number = number;
    }
    std::memcpy(into, run.bytes + within, static_cast<size_t>(amount));
    return SQLITE_OK;
}

int rWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    forget(file);
    return passed().xWrite(file, data, amount, offset);
}

int rTruncate(sqlite3_file* file, sqlite3_int64 size) {
    forget(file);
    return passed().xTruncate(file, size);
}

int rSync(sqlite3_file* file, int flags) {
    forget(file);
    return passed().xSync(file, flags);
}

int rLock(sqlite3_file* file, int level) {
    forget(file);
    return passed().xLock(file, level);
}

int rUnlock(sqlite3_file* file, int level) {
    forget(file);
    return passed().xUnlock(file, level);
}

constexpr int kUnreadableMappedPageControl = 0x51424301;

int rFileControl(sqlite3_file* file, int op, void* arg) {
    ReadAheadFile* f = self(file);
    if (op == kUnreadableMappedPageControl) {
        *static_cast<int*>(arg) = f->mappedUnreadable || (f->mapped && f->mapped->unreadable.load(std::memory_order_acquire));
        return SQLITE_OK;
    }
    forget(file);
    // With no page of it held, the layer below may map the file anew for a new limit.
    if (op == SQLITE_FCNTL_MMAP_SIZE && f->pagesOut == 0) letGoOfMap(f);
    return passed().xFileControl(file, op, arg);
}

// Pages handed out of the layer below's map are first made known to the bus error handler. A
// file without a free place among the maps known to it is read as without a map.
int rFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    ReadAheadFile* f = self(file);
    *out = nullptr;
    if (!f->runs) return SQLITE_OK;
    void* page = nullptr;
    const int rc = passed().xFetch(file, offset, amount, &page);
    if (rc != SQLITE_OK || !page) return rc;
    if (!f->mapped) f->mapped = takeRange();
    if (!f->mapped) {
        passed().xUnfetch(file, offset, page);
        return SQLITE_OK;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(page) - static_cast<std::uintptr_t>(offset);
    const auto end = reinterpret_cast<std::uintptr_t>(page) + static_cast<std::uintptr_t>(amount);
    if (f->mapped->from.load(std::memory_order_relaxed) != start) {
        f->mapped->to.store(0, std::memory_order_release);
        f->mapped->from.store(start, std::memory_order_release);
    }
    if (f->mapped->to.load(std::memory_order_relaxed) < end) f->mapped->to.store(end, std::memory_order_release);
    ++f->pagesOut;
    *out = page;
    return SQLITE_OK;
}

// Without a page, SQLite says the whole map is about to go.
int rUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    if (!page) letGoOfMap(self(file));
    else --self(file)->pagesOut;
    return passed().xUnfetch(file, offset, page);
}

// A read transaction on a database in write-ahead-log mode begins and ends with these; the
// runs of one transaction are never served in the next.
int rShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    forget(file);
    return passed().xShmMap(file, region, size, extend, out);
}
int rShmLock(sqlite3_file* file, int offset, int n, int flags) {
    forget(file);
    return passed().xShmLock(file, offset, n, flags);
}
void rShmBarrier(sqlite3_file* file) {
    forget(file);
    passed().xShmBarrier(file);
}
int rShmUnmap(sqlite3_file* file, int deleteFlag) {
    forget(file);
    return passed().xShmUnmap(file, deleteFlag);
}

// Every other call goes straight through.
const sqlite3_io_methods kMethods = [] {
    sqlite3_io_methods m = passThroughMethods();
    m.xClose = rClose;
    m.xRead = rRead;
    m.xWrite = rWrite;
    m.xTruncate = rTruncate;
    m.xSync = rSync;
    m.xLock = rLock;
    m.xUnlock = rUnlock;
    m.xFileControl = rFileControl;
    m.xShmMap = rShmMap;
    m.xShmLock = rShmLock;
    m.xShmBarrier = rShmBarrier;
    m.xShmUnmap = rShmUnmap;
    m.xFetch = rFetch;
    m.xUnfetch = rUnfetch;
    return m;
}();

int vOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    ReadAheadFile* f = self(file);
    f->layer.real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->runs = nullptr;
    f->memory = nullptr;
    f->pageReads = 0;
    f->runReads = 0;
    f->scattered = false;
    f->mapped = nullptr;
    f->mappedUnreadable = false;
    f->pagesOut = 0;
    if (const int rc = openInner(vfs, name, file, f->layer.real, flags, outFlags); rc != SQLITE_OK) return rc;
    // Without memory for the runs the file is read page by page, as without this layer.
    if (flags & SQLITE_OPEN_MAIN_DB) {
        f->runs = static_cast<Run*>(std::malloc(sizeof(Run) * kSlots));
        f->memory = static_cast<char*>(std::malloc(static_cast<size_t>(kRunBytes) * kSlots));
        if (!f->runs || !f->memory) {
            std::free(f->runs);
            std::free(f->memory);
            f->runs = nullptr;
            f->memory = nullptr;
        } else {
            for (int i = 0; i < kSlots; ++i) f->runs[i] = Run{-1, f->memory + kRunBytes * i};
        }
    }
    file->pMethods = &kMethods;
    return SQLITE_OK;
}

}  // namespace

const char* readAheadVfsOver(sqlite3_vfs* innerVfs, const char* name) {
    if (!innerVfs || innerVfs->iVersion < 2) return nullptr;
    if (sqlite3_vfs* known = sqlite3_vfs_find(name); known && known->pAppData == innerVfs && known->xOpen == vOpen) return known->zName;
    auto* vfs = new sqlite3_vfs{};  // registered for the life of the process
    layOver(*vfs, innerVfs, name, static_cast<int>(sizeof(ReadAheadFile)), vOpen);
    if (sqlite3_vfs_register(vfs, 0) != SQLITE_OK) {
        delete vfs;
        return nullptr;
    }
    return vfs->zName;
}

bool unreadableMappedPageMet(sqlite3* db) {
    int met = 0;
    return sqlite3_file_control(db, "main", kUnreadableMappedPageControl, &met) == SQLITE_OK && met != 0;
}

void readThroughMap(sqlite3* db, bool on) {
    // SQLite takes at most its own build's limit (2 GiB short of 64 KiB here); the rest of a
    // larger file is read through plain reads.
    sqlite3_exec(db, on ? "PRAGMA mmap_size = 2147418112" : "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
}

const char* readAheadVfs() {
    static std::once_flag once;
    static const char* name = nullptr;
    std::call_once(once, [] { name = readAheadVfsOver(sqlite3_vfs_find(nullptr), "quillbergcast-read-ahead"); });
    return name;
}

}  // namespace backup
