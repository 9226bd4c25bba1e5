#pragma once
// A file layer of our own over another one: it opens files its own way and hands all else
// (deleting, full names, loading libraries, randomness, sleeping, the clock, the last error) to
// the layer below, which its pAppData names.

#include <sqlite3.h>

namespace backup {

// Fills `vfs` as a version-2 layer named `name` over `inner`: its files take `ownFileBytes` of
// their own before the inner layer's, and `open` opens them.
void layOver(sqlite3_vfs& vfs, sqlite3_vfs* inner, const char* name, int ownFileBytes,
             int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*));

// Opens the inner layer's file `real` for our file `file`. On failure, and for an inner file
// without the methods of version 3 (shared memory, memory maps, which ours pass on), the inner
// file is closed again, ours is left without methods (SQLite then does not close it) and the
// answer is not SQLITE_OK.
int openInner(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, sqlite3_file* real, int flags, int* outFlags);

}  // namespace backup
