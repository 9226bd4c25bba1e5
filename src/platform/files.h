#pragma once
// File operations every subsystem uses: atomic replacement, folders and files created with their
// final permissions, and the one safe way to put an outside name under a folder.

#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace platform::files {

// Writes `data` to `path` atomically: a temporary file in the same folder (created with `mode`,
// exclusive, no link followed), fsync, rename over the target, fsync of the folder. A failure
// leaves the failed call's error number in errno, for a caller that words the reason itself.
Status writeAtomically(const QString& path, const QByteArray& data, int mode = 0600);

// The same for a file that must be new: the complete file appears at `path` only while nothing is
// there, never replacing what is (the code "exists" when something is).
Status writeNewAtomically(const QString& path, const QByteArray& data, int mode = 0600);

// A temporary file for a write that reaches `path` only complete: "." + the name + ".tmp-" +
// random letters, in the same folder, created exclusively with `mode`, open for writing.
struct TemporaryFile {
    QString path;
    int fd = -1;
};
Expected<TemporaryFile> createTemporaryBeside(const QString& path, int mode = 0600);
// fsync, close, rename over `path`, fsync of the folder; on failure the temporary file is gone.
Status commitTemporary(TemporaryFile& temporary, const QString& path);
// Closes and removes a temporary file that is not to be used.
void discardTemporary(TemporaryFile& temporary);
// The two halves of commitTemporary, for when the wait for the disk is to happen elsewhere than
// the rename: fsync of the content (on failure the temporary file is gone), then close, rename
// over `path` and, with `syncTheFolder`, fsync of the folder (else the caller does that later).
Status syncTemporary(TemporaryFile& temporary);
Status commitStaged(TemporaryFile& temporary, const QString& path, bool syncTheFolder);
// Renames the plain file `file` to a new temporary name beside `path` (never over anything) and
// keeps it open: a file reaches another folder without its bytes being written again. Fails with
// the code "crossDevice" when the two lie on different file systems; `file` is then unchanged.
Expected<TemporaryFile> moveBeside(const QString& file, const QString& path);
// Whether `name` is the name of such a temporary file.
bool isTemporaryName(const QString& name);
// Removes the temporary files an interrupted write left directly in `folder` (plain files only,
// no link followed); the names removed. Only for times when no write into the folder can run.
QStringList removeLeftoverTemporaries(const QString& folder);

// Reads a whole file (no size limit beyond `maxBytes`, -1 for none).
Expected<QByteArray> readAll(const QString& path, qint64 maxBytes = -1);

// Creates `path` and missing parents; folders created here get `mode` (0700 by default) from the
// start, never a moment at umask permissions. An existing folder keeps its permissions unless
// `enforceMode` is set.
Status makeFolder(const QString& path, int mode = 0700, bool enforceMode = false);

// Narrows an existing regular file to 0600 (files an older build left at the umask's mode);
// links are never followed and a missing file is left missing. With `create`, a missing file is
// created empty at 0600 first, so that writers that keep an existing file's mode (QSaveFile,
// SQLite's side files) keep it private. Neither opens an existing file for reading or writing:
// closing any such descriptor of a file would let go of every POSIX lock this process holds on
// it, those an SQLite connection of this process holds on a database included (another program's
// connection could then take itself for the last one and delete the log under this one).
void makeFilePrivate(const QString& path, bool create = false);

// An SQLite database and its -wal, -shm and -journal files private to the user: a missing
// database file is created 0600 before SQLite opens it (SQLite gives its side files the database
// file's mode), and files at a wider mode are narrowed. Safe while a connection of this process
// has the database open (see makeFilePrivate).
void makeDatabaseFilesPrivate(const QString& path);

// A read-only descriptor of the regular file at `path` that lives as long as the process, one per
// file (kept by device and inode, so a file that replaced another under the same name gets its
// own); -1 when the file cannot be opened. The caller never closes it: for a file that an SQLite
// connection of this process may hold locks on (a database file), reading, syncing or handing its
// pages to the disk through this descriptor keeps those locks, where a descriptor opened and
// closed again would drop them.
int lastingDescriptor(const QString& path);

// Creates a new file exclusively (fails when it exists; never follows a link) with `mode`.
// Returns the open descriptor; the caller closes it.
Expected<int> createExclusive(const QString& path, int mode = 0600);

// Writes all of `data` to `fd`, retrying short writes and interruptions; false with errno set
// on failure.
bool writeAll(int fd, const char* data, qint64 size);

// Closes the descriptor it holds (unless -1) when it goes out of scope.
struct ClosingDescriptor {
    explicit ClosingDescriptor(int descriptor) : fd(descriptor) {}
    ClosingDescriptor(const ClosingDescriptor&) = delete;
    ClosingDescriptor& operator=(const ClosingDescriptor&) = delete;
    ~ClosingDescriptor();
    const int fd;
};

// Flushes a folder's entries (after rename, create or unlink inside it).
Status syncFolder(const QString& folder);
// Renames atomically, replacing the target, then flushes both folders.
Status replaceByRename(const QString& from, const QString& to);

// A single file name from outside: refuses empty, ".", "..", NUL, "/" and (optionally) "\".
bool isSafeFileName(const QString& name);
// `folder` + "/" + `name` when `name` is a safe single file name.
std::optional<QString> safeJoin(const QString& folder, const QString& name);
// For relative paths of several components ("a/b/c"): refuses absolute paths, empty, "." and ".."
// components, backslashes and NUL.
std::optional<QString> safeJoinRelative(const QString& folder, const QString& relativePath);

// True when `path` is `folder` or lies inside it, comparing cleaned absolute paths lexically.
bool isInside(const QString& folder, const QString& path);

// Whether anything (a file, a folder, a link, even a dangling one) is at `path`; links are not
// followed (lstat).
bool existsNoFollow(const QString& path);
// Regular file test that does not follow links (lstat).
bool isRegularFileNoFollow(const QString& path);
std::optional<qint64> fileSize(const QString& path);

// Removes a regular file or a link itself (never what it points to). Missing is not an error.
Status removeFile(const QString& path);
// Removes a folder tree without following links out of it.
Status removeTree(const QString& path);

// Byte length of a file name cut to `maxBytes` of UTF-8 keeping the extension, at a character
// boundary; used for names on disk (Linux allows 255 bytes per name).
QString fitFileName(const QString& name, int maxBytes = 255);

// ---- Helpers of caches and transfers --------------------------------------------------------

// The file open for reading at its start; the system's reason when it cannot be opened.
Expected<std::unique_ptr<QFile>> openFileHandleForReading(const QString& path);

// Whether `data` starts with `prefix` byte for byte (an empty prefix: always).
bool dataHasPrefix(QByteArrayView prefix, QByteArrayView data);

// The size in bytes and the modification time in seconds since 1970 (with its fraction), or none
// when the file's attributes cannot be read.
struct SizeAndModificationTime {
    qint64 size = 0;
    double modificationTime = 0;
};
std::optional<SizeAndModificationTime> fileSizeAndModificationDate(const QString& path);

// SHA-256 of the path with "." and ".." components removed, as 64 lower-case hexadecimal digits.
QString standardizedPathSHA256(const QString& path);

// "<path hash>-<size>-<the modification time's IEEE 754 bit pattern, unsigned>-<variant>": any
// change of path, size or time (to its last bit) names a new cache entry.
QString fileFingerprint(const QString& path, int variant, qint64 size, double modificationTime);

}  // namespace platform::files
