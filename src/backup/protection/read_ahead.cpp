#include "backup/protection/read_ahead.h"

#include "backup/protection/vfs_layer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

namespace backup {

namespace {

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

int rClose(sqlite3_file* file) {
    ReadAheadFile* f = self(file);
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

int rFileControl(sqlite3_file* file, int op, void* arg) {
    forget(file);
    return passed().xFileControl(file, op, arg);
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

// Every other call goes straight through. The files have no memory map (the methods of version 2
// have none): SQLite reads every page with xRead, so a page the disk cannot give is a read's error
// and never a bus error in whichever code touches the page.
const sqlite3_io_methods kMethods = [] {
    sqlite3_io_methods m = passThroughMethods();
    m.iVersion = 2;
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

const char* readAheadVfs() {
    static std::once_flag once;
    static const char* name = nullptr;
    std::call_once(once, [] { name = readAheadVfsOver(sqlite3_vfs_find(nullptr), "quillbergcast-read-ahead"); });
    return name;
}

}  // namespace backup
