#pragma once
// An SQLite file layer over the system's own that hands a main database file's writes on in runs
// of up to 64 KiB instead of one write call per page; everything else goes straight through, and
// every other operation on the file first hands on what is gathered. A snapshot's copy, written
// page after page in order, then takes one call per 64 KiB, and the file system keeps it in large
// pieces (freed again in a fraction of the time). A failed hand-over is reported by every later
// operation on the file.

struct sqlite3;

namespace backup {

// The layer's name for sqlite3_open_v2, registered on first use; nothing when SQLite has no
// file layer of the needed version.
const char* gatheredWritesVfs();

// Hands on what the main database of `db` has gathered; SQLite's result code of the first
// failed hand-over, if any (SQLITE_OK also for a connection on another layer).
int finishGatheredWrites(sqlite3* db);

}  // namespace backup
