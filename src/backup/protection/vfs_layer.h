#pragma once
// A file layer of our own over another one: it opens files its own way and hands all else
// (deleting, full names, loading libraries, randomness, sleeping, the clock, the last error) to
// the layer below, which its pAppData names. Its files begin with a `LayeredFile` and start from
// the pass-through methods, replacing only those the layer does something in.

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

// The start of every file of a layer: the methods table SQLite calls and the inner layer's file
// (which lives in the same allocation, right behind the layer's own file).
struct LayeredFile {
    sqlite3_file base;
    sqlite3_file* real;
};

// Version-3 methods that hand every call to the inner layer's file unchanged.
const sqlite3_io_methods& passThroughMethods();

}  // namespace backup
