// A disk that cannot read part of the library, for a program under test: loaded with LD_PRELOAD,
// this puts a file layer in front of SQLite's own (as the default one) that fails every read of a
// database file named "default.store" touching a byte range, as SQLite reports a read error of
// the disk (SQLITE_IOERR_READ). The range is in the file that QBC_UNREADABLE_RANGE names, as
// "<first byte> <byte count>"; a missing or empty file fails nothing. It is read again before
// every read of the store, so a test sets or clears it while the program runs.

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const sqlite3_io_methods* g_systemMethods = nullptr;
sqlite3_io_methods g_failingMethods;

bool unreadable(sqlite3_int64 offset, int amount) {
    const char* control = std::getenv("QBC_UNREADABLE_RANGE");
    if (!control) return false;
    FILE* f = std::fopen(control, "r");
    if (!f) return false;
    long long first = 0, count = 0;
    const bool read = std::fscanf(f, "%lld %lld", &first, &count) == 2;
    std::fclose(f);
    return read && offset < first + count && offset + amount > first;
}

int failingRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    if (unreadable(offset, amount)) {
        // As the disk reports it: SQLite takes the reason from the error number.
        errno = EIO;
        return SQLITE_IOERR_READ;
    }
    return g_systemMethods->xRead(file, into, amount, offset);
}

bool isStore(sqlite3_filename name) {
    if (!name) return false;
    const size_t length = std::strlen(name), suffix = std::strlen("/default.store");
    return length >= suffix && std::strcmp(name + length - suffix, "/default.store") == 0;
}

int failingOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* system = static_cast<sqlite3_vfs*>(vfs->pAppData);
    const int rc = system->xOpen(system, name, file, flags, outFlags);
    if (rc != SQLITE_OK || !(flags & SQLITE_OPEN_MAIN_DB) || !file->pMethods || !isStore(name)) return rc;
    if (!g_systemMethods) {
        g_systemMethods = file->pMethods;
        g_failingMethods = *file->pMethods;
        g_failingMethods.xRead = failingRead;
    }
    if (file->pMethods == g_systemMethods) file->pMethods = &g_failingMethods;
    return rc;
}

__attribute__((constructor)) void layOverTheSystemFiles() {
    static sqlite3_vfs vfs;
    sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    if (!system) return;
    vfs = *system;
    vfs.pNext = nullptr;
    vfs.zName = "test-unreadable-store";
    vfs.pAppData = system;
    vfs.xOpen = failingOpen;
    sqlite3_vfs_register(&vfs, 1);
}

}  // namespace
