#include "backup/protection/gathered_writes.h"

#include "backup/protection/vfs_layer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sqlite3.h>

namespace backup {

namespace {

// The system's layer hands on at most 128 KiB in one write call; runs stay below that.
constexpr sqlite3_int64 kBufferBytes = 64 << 10;

// Our file: the layer's start (over the system's own layer) and, for a main database file, the
// run of writes not yet handed on.
struct GatheringFile {
    LayeredFile layer;
    char* buffer;  // null for every other kind of file
    sqlite3_int64 start;
    sqlite3_int64 length;
    int failed;  // the first failed hand-over; every later one reports it again
};

GatheringFile* self(sqlite3_file* f) { return reinterpret_cast<GatheringFile*>(f); }
const sqlite3_io_methods& passed() { return passThroughMethods(); }

int flush(GatheringFile* f) {
    if (f->failed != SQLITE_OK) return f->failed;
    if (!f->buffer || f->length == 0) return SQLITE_OK;
    const int rc = passed().xWrite(&f->layer.base, f->buffer, static_cast<int>(f->length), f->start);
    f->length = 0;
    f->failed = rc;
    return rc;
}

int gClose(sqlite3_file* file) {
    GatheringFile* f = self(file);
    const int flushed = flush(f);
    const int closed = passed().xClose(file);
    std::free(f->buffer);
    f->buffer = nullptr;
    return flushed != SQLITE_OK ? flushed : closed;
}

int gRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    if (const int rc = flush(self(file)); rc != SQLITE_OK) return rc;
    return passed().xRead(file, into, amount, offset);
}

int gWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    GatheringFile* f = self(file);
    if (!f->buffer) return passed().xWrite(file, data, amount, offset);
    if (f->length > 0 && offset == f->start + f->length && f->length + amount <= kBufferBytes) {
        std::memcpy(f->buffer + f->length, data, static_cast<size_t>(amount));
        f->length += amount;
        return SQLITE_OK;
    }
    if (const int rc = flush(f); rc != SQLITE_OK) return rc;
    if (amount >= kBufferBytes) return passed().xWrite(file, data, amount, offset);
    std::memcpy(f->buffer, data, static_cast<size_t>(amount));
    f->start = offset;
    f->length = amount;
    return SQLITE_OK;
}

int gTruncate(sqlite3_file* file, sqlite3_int64 size) {
    if (const int rc = flush(self(file)); rc != SQLITE_OK) return rc;
    return passed().xTruncate(file, size);
}

int gSync(sqlite3_file* file, int flags) {
    if (const int rc = flush(self(file)); rc != SQLITE_OK) return rc;
    return passed().xSync(file, flags);
}

int gFileSize(sqlite3_file* file, sqlite3_int64* size) {
    if (const int rc = flush(self(file)); rc != SQLITE_OK) return rc;
    return passed().xFileSize(file, size);
}

int gLock(sqlite3_file* file, int level) {
    if (const int rc = flush(self(file)); rc != SQLITE_OK) return rc;
    return passed().xLock(file, level);
}

int gUnlock(sqlite3_file* file, int level) {
    if (const int rc = flush(self(file)); rc != SQLITE_OK) return rc;
    return passed().xUnlock(file, level);
}

int gFileControl(sqlite3_file* file, int op, void* arg) {
    if (const int rc = flush(self(file)); rc != SQLITE_OK) return rc;
    return passed().xFileControl(file, op, arg);
}

int gFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    *out = nullptr;
    if (const int rc = flush(self(file)); rc != SQLITE_OK) return rc;
    return passed().xFetch(file, offset, amount, out);
}

// Everything that looks at or hands on the file's contents or state first hands on what was
// gathered; the shared memory of the write-ahead log, the locks' probe and what only describes
// the file go straight through.
const sqlite3_io_methods kMethods = [] {
    sqlite3_io_methods m = passThroughMethods();
    m.xClose = gClose;
    m.xRead = gRead;
    m.xWrite = gWrite;
    m.xTruncate = gTruncate;
    m.xSync = gSync;
    m.xFileSize = gFileSize;
    m.xLock = gLock;
    m.xUnlock = gUnlock;
    m.xFileControl = gFileControl;
    m.xFetch = gFetch;
    return m;
}();

int vOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    GatheringFile* f = self(file);
    f->layer.real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->buffer = nullptr;
    f->start = 0;
    f->length = 0;
    f->failed = SQLITE_OK;
    if (const int rc = openInner(vfs, name, file, f->layer.real, flags, outFlags); rc != SQLITE_OK) return rc;
    // Without memory for the gathering the file is written page by page, as without this layer.
    if (flags & SQLITE_OPEN_MAIN_DB) f->buffer = static_cast<char*>(std::malloc(static_cast<size_t>(kBufferBytes)));
    file->pMethods = &kMethods;
    return SQLITE_OK;
}

}  // namespace

int finishGatheredWrites(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file) return SQLITE_OK;
    if (file->pMethods != &kMethods) return SQLITE_OK;
    return flush(self(file));
}

const char* gatheredWritesVfs() {
    static std::once_flag once;
    static sqlite3_vfs vfs;
    static const char* name = nullptr;
    std::call_once(once, [] {
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        if (!system || system->iVersion < 2) return;
        layOver(vfs, system, "quillbergcast-gathered-writes", static_cast<int>(sizeof(GatheringFile)), vOpen);
        if (sqlite3_vfs_register(&vfs, 0) == SQLITE_OK) name = vfs.zName;
    });
    return name;
}

}  // namespace backup
