#pragma once
// An SQLite file layer over the system's own that reads a main database file in runs of 64 KiB
// instead of one read call per page, and serves the pages of a run from memory while the
// connection's lock state stays the same. A full integrity check or a snapshot reads a store of
// a gigabyte and more page after page; in runs it takes a sixteenth of the read calls. A reader
// whose pages lie scattered (most runs would be read several times over) is soon read page by
// page again.
//
// Plain reads only, never a memory map: a read error of the disk reaches SQLite as the read's error
// (a run that fails is read again page by page, so the error belongs to the page SQLite asked
// for) and so reaches the guard as a damaged store, where a page of a map the disk cannot give
// would be a bus error in whichever code touched it, the end of the program.
//
// Every lock change, shared-memory lock, write, truncation and sync forgets the runs, so what is
// served always belongs to the read transaction that read it: another connection's changes are
// seen from the next transaction on, as without this layer.

struct sqlite3;
struct sqlite3_vfs;

namespace backup {

// The layer's name for sqlite3_open_v2, registered on first use over the system's default
// layer; nothing when SQLite has no file layer of the needed version.
const char* readAheadVfs();

// The same layer over `inner`, registered under `name` (which must stay valid); nothing when
// `inner` is too old. For a layer that fails on purpose underneath.
const char* readAheadVfsOver(sqlite3_vfs* inner, const char* name);

}  // namespace backup
