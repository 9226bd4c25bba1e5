#include "backup/protection/vfs_layer.h"

namespace backup {

namespace {

sqlite3_vfs* inner(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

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
int vGetLastError(sqlite3_vfs* vfs, int n, char* out) { return inner(vfs)->xGetLastError ? inner(vfs)->xGetLastError(inner(vfs), n, out) : 0; }
int vCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) { return inner(vfs)->xCurrentTimeInt64(inner(vfs), out); }

}  // namespace

void layOver(sqlite3_vfs& vfs, sqlite3_vfs* innerVfs, const char* name, int ownFileBytes,
             int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*)) {
    vfs = sqlite3_vfs{};
    vfs.iVersion = 2;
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

int openInner(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, sqlite3_file* real, int flags, int* outFlags) {
    const int rc = inner(vfs)->xOpen(inner(vfs), name, real, flags, outFlags);
    if (rc == SQLITE_OK && real->pMethods && real->pMethods->iVersion >= 3) return SQLITE_OK;
    // SQLite calls xClose on a failed open only when pMethods is set: the inner file's own
    // methods decide, so ours stay unset unless the inner file has some.
    file->pMethods = nullptr;
    if (real->pMethods) real->pMethods->xClose(real);
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
}

}  // namespace backup
