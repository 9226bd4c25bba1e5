/*
 * Builds a SQLite file layer that passes its work on to another one. layOver fills the sqlite3_vfs
 * and stores the inner layer in pAppData, where the v functions look it up on each call. SQLite
 * opens a file through the layer's own open function; that function can leave the inner open to
 * openInner and must then set the file's methods and its `real` pointer itself. From then on the p
 * functions reach the inner file through `real` and call its methods.
 */
#include "backup/protection/vfs_layer.h"

namespace backup {

namespace {

// Valid for a structure filled by layOver, which puts the inner layer into pAppData; another layer
// may keep something else there.
sqlite3_vfs* inner(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// The inner layer gets its own structure as first argument, not ours, because its functions may
// read their own pAppData from it.
int vDelete(sqlite3_vfs* vfs, const char* name, int syncDir) { return inner(vfs)->xDelete(inner(vfs), name, syncDir); }
int vAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) { return inner(vfs)->xAccess(inner(vfs), name, flags, out); }
int vFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) { return inner(vfs)->xFullPathname(inner(vfs), name, n, out); }
void* vDlOpen(sqlite3_vfs* vfs, const char* name) { return inner(vfs)->xDlOpen(inner(vfs), name); }
void vDlError(sqlite3_vfs* vfs, int n, char* out) { inner(vfs)->xDlError(inner(vfs), n, out); }
void (*vDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) { return inner(vfs)->xDlSym(inner(vfs), handle, symbol); }
void vDlClose(sqlite3_vfs* vfs, void* handle) { inner(vfs)->xDlClose(inner(vfs), handle); }
int vRandomness(sqlite3_vfs* vfs, int n, char* out) { return inner(vfs)->xRandomness(inner(vfs), n, out); }
int vSleep(sqlite3_vfs* vfs, int micros) { return inner(vfs)->xSleep(inner(vfs), micros); }
int vCurrentTime(sqlite3_vfs* vfs, double* out) { return inner(vfs)->xCurrentTime(inner(vfs), out); }
// The inner layer may leave this method null; the answer is then 0 and `out` stays untouched.
int vGetLastError(sqlite3_vfs* vfs, int n, char* out) { return inner(vfs)->xGetLastError ? inner(vfs)->xGetLastError(inner(vfs), n, out) : 0; }
int vCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) { return inner(vfs)->xCurrentTimeInt64(inner(vfs), out); }

// The cast works because a layer's file begins with a LayeredFile, whose first member is the
// sqlite3_file that SQLite holds. `real` must be set before the first method call.
sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<LayeredFile*>(file)->real; }

// Closes the inner file but frees no memory: both files lie in the one block SQLite allocated.
int pClose(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }
int pRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) { return real(file)->pMethods->xRead(real(file), into, amount, offset); }
int pWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    return real(file)->pMethods->xWrite(real(file), data, amount, offset);
}
int pTruncate(sqlite3_file* file, sqlite3_int64 size) { return real(file)->pMethods->xTruncate(real(file), size); }
int pSync(sqlite3_file* file, int flags) { return real(file)->pMethods->xSync(real(file), flags); }
int pFileSize(sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); }
int pLock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
int pUnlock(sqlite3_file* file, int level) { return real(file)->pMethods->xUnlock(real(file), level); }
int pCheckReservedLock(sqlite3_file* file, int* out) { return real(file)->pMethods->xCheckReservedLock(real(file), out); }
int pFileControl(sqlite3_file* file, int op, void* arg) { return real(file)->pMethods->xFileControl(real(file), op, arg); }
int pSectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int pDeviceCharacteristics(sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }
// Neither this nor the methods below test for null: shared memory needs version 2 of the methods
// and memory maps need version 3, and openInner turns away inner files below 3.
int pShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int pShmLock(sqlite3_file* file, int offset, int n, int flags) { return real(file)->pMethods->xShmLock(real(file), offset, n, flags); }
void pShmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
int pShmUnmap(sqlite3_file* file, int deleteFlag) { return real(file)->pMethods->xShmUnmap(real(file), deleteFlag); }
int pFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return real(file)->pMethods->xFetch(real(file), offset, amount, out);
}
int pUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) { return real(file)->pMethods->xUnfetch(real(file), offset, page); }

// Values are matched by position, so their order must stay that of sqlite3_io_methods. The leading
// 3 is the version, which tells SQLite that the shared memory and fetch entries may be called.
constexpr sqlite3_io_methods kPassThrough = {3,         pClose,        pRead,          pWrite,      pTruncate,     pSync,
                                             pFileSize, pLock,         pUnlock,        pCheckReservedLock, pFileControl, pSectorSize,
                                             pDeviceCharacteristics,   pShmMap,        pShmLock,    pShmBarrier,   pShmUnmap,
                                             pFetch,    pUnfetch};

}  // namespace

// `name` and `innerVfs` are kept as pointers, so both must live as long as the layer is in use.
void layOver(sqlite3_vfs& vfs, sqlite3_vfs* innerVfs, const char* name, int ownFileBytes,
             int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*)) {
    // This also clears pNext, the link in SQLite's list of registered layers, so the structure
    // must be filled before it is registered.
    vfs = sqlite3_vfs{};
    // Version 2 makes SQLite use xCurrentTimeInt64; the system-call methods of version 3 stay null
    // and are not offered.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: 64 own bytes over an inner 120 give 184, with the
    // inner file at byte 64. `ownFileBytes` must therefore cover a LayeredFile and keep the inner
    // file aligned.
    vfs.szOsFile = ownFileBytes + innerVfs->szOsFile;
    vfs.mxPathname = innerVfs->mxPathname;
    vfs.zName = name;
    vfs.pAppData = innerVfs;
    vfs.xOpen = open;
    vfs.xDelete = vDelete;
    vfs.xAccess = vAccess;
    vfs.xFullPathname = vFullPathname;
    vfs.xDlOpen = vDlOpen;
    vfs.xDlError = vDlError;
    vfs.xDlSym = vDlSym;
    vfs.xDlClose = vDlClose;
    vfs.xRandomness = vRandomness;
    vfs.xSleep = vSleep;
    vfs.xCurrentTime = vCurrentTime;
    vfs.xGetLastError = vGetLastError;
    vfs.xCurrentTimeInt64 = vCurrentTimeInt64;
}

const sqlite3_io_methods& passThroughMethods() { return kPassThrough; }

int openInner(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, sqlite3_file* real, int flags, int* outFlags) {
    const int rc = inner(vfs)->xOpen(inner(vfs), name, real, flags, outFlags);
    if (rc == SQLITE_OK && real->pMethods && real->pMethods->iVersion >= 3) return SQLITE_OK;
    // SQLite calls xClose on a failed open only when pMethods is set: the inner file's own
    // methods decide, so ours stay unset unless the inner file has some.
    file->pMethods = nullptr;
    if (real->pMethods) real->pMethods->xClose(real);
    // An inner file that opened with version 2 methods arrives here with SQLITE_OK; it must become
    // an error, or SQLite would take a file without methods as open.
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
}

}  // namespace backup
