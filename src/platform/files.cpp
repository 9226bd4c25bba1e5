/*
 * Puts files on disk so that a reader finds either the old content or the complete new one, with
 * helpers for folders, permissions, names and cache keys around that. A write runs through
 * createTemporaryBeside, writeAll and a commit: the content is fsynced, the descriptor closed, the
 * temporary name renamed to the target and the folder fsynced, in that order. TemporaryFile
 * carries path and descriptor from step to step, with fd at -1 once it is closed. Many failure
 * texts are worded from errno, so errno has to be read or saved before the next system call can
 * overwrite it. The state that outlasts a call is the descriptor list in lastingDescriptor.
 */
#include "platform/files.h"

#include "platform/crypto.h"
#include "platform/failures.h"
#include "platform/text.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {
// Reads errno at the moment of the call, so it must come directly after the failed system call,
// before any close or unlink.
QString errnoText(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(what, path, failures::systemText(errno));
}

// A temporary file's failure names its folder: the temporary name means nothing to the person.
QString inFolderText(const QString& what, const QString& folder, int error) {
    // Takes the error number as an argument, so callers can clean up first and word the reason
    // afterwards.
    return QStringLiteral("Datei im Ordner %1 nicht %2: %3").arg(folder, what, failures::systemText(error));
}

}  // namespace

ClosingDescriptor::~ClosingDescriptor() {
    if (fd >= 0) ::close(fd);
}

// A short write advances `data` by what was taken and loops for the rest: 2.5 MiB goes out in at
// least three calls, because one call is given at most 1 MiB. A size of 0 succeeds without a call.
bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 20)));
        if (n < 0) {
            // Interrupted before a byte was written, so the same chunk is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

namespace {

// The path is made absolute first, so a bare "a.txt" yields the working directory. The file itself
// need not exist.
QString parentOf(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    return parent.isEmpty() ? QStringLiteral(".") : parent;
}
}  // namespace

// A rename or unlink changes the folder, not the file, so fsync of the file alone does not make
// the new name survive a power loss.
Status syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errnoText(QStringLiteral("Ordner nicht lesbar"), folder));
    const int r = ::fsync(fd);
    // close may overwrite errno, so the value fsync left is put back before it is tested and
    // worded.
    const int error = errno;
    ::close(fd);
    errno = error;
    // EINVAL means that the file system cannot sync this kind of descriptor; that counts as
    // success, or writes there would always be reported as failed.
    if (r != 0 && errno != EINVAL) return fail(errnoText(QStringLiteral("Ordner nicht gesichert"), folder));
    return {};
}

// On failure errno still holds the failed call's number when this returns. createTemporaryBeside
// depends on that to tell a taken name (EEXIST) from a real failure.
Expected<int> createExclusive(const QString& path, int mode) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        const int error = errno;
        Error failed(errnoText(QStringLiteral("Datei nicht angelegt"), path));
        errno = error;  // the caller may look at it
        return failed;
    }
    // The umask may have narrowed the mode; set exactly what was asked.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        // The file exists by now but lacks the asked mode, so it is removed again; errno is saved
        // across close and unlink, then set again after the text is built.
        const int error = errno;
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        errno = error;
        Error failed(errnoText(QStringLiteral("Rechte nicht gesetzt"), path));
        errno = error;
        return failed;
    }
    return fd;
}

// Lies in the target's own folder because rename works only within one file system. The name stays
// within 255 bytes: 64 UTF-16 units are at most 192 bytes of UTF-8, and with the dot, ".tmp-" and
// up to 13 base-36 digits that makes 211. A change to this pattern must be made in moveBeside and
// isTemporaryName too.
Expected<TemporaryFile> createTemporaryBeside(const QString& path, int mode) {
    const QString folder = parentOf(path);
    const QString base = QFileInfo(path).fileName();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString tmp = folder + QStringLiteral("/.") + base.left(64) + QStringLiteral(".tmp-") +
                            QString::number(QRandomGenerator::global()->generate64(), 36);
        auto r = createExclusive(tmp, mode);
        if (r.ok()) return TemporaryFile{tmp, *r};
        // Only a name already taken is worth another random number; a full disk or a missing
        // permission would fail the same way 16 times.
        if (errno != EEXIST) return fail(inFolderText(QStringLiteral("angelegt"), folder, errno));
    }
    return fail(QStringLiteral("Temporäre Datei nicht angelegt: %1").arg(path));
}

// The content is fsynced before the rename; the other way round, a crash could leave the final
// name pointing at incomplete data.
Status commitTemporary(TemporaryFile& temporary, const QString& path) {
    if (::fsync(temporary.fd) != 0) {
        const int error = errno;
        discardTemporary(temporary);
        errno = error;
        return fail(inFolderText(QStringLiteral("geschrieben"), parentOf(path), error));
    }
    return commitStaged(temporary, path, true);
}

Status syncTemporary(TemporaryFile& temporary) {
    if (::fsync(temporary.fd) != 0) {
        // Worded before discardTemporary, whose close and unlink may change errno.
        const QString message = inFolderText(QStringLiteral("geschrieben"), parentOf(temporary.path), errno);
        discardTemporary(temporary);
        return fail(message);
    }
    return {};
}

// Does not fsync the content, so syncTemporary has to succeed first where that matters. Failures
// up to the rename remove the temporary file; if only the folder's fsync fails, the new content is
// already in place under `path` although the result is an error.
Status commitStaged(TemporaryFile& temporary, const QString& path, bool syncTheFolder) {
    const QByteArray tmpName = QFile::encodeName(temporary.path);
    // The exchange sets fd to -1 even when close fails, so no later discardTemporary closes a
    // number that may by then belong to another file.
    if (temporary.fd >= 0 && ::close(std::exchange(temporary.fd, -1)) != 0) {
        const int error = errno;
        ::unlink(tmpName.constData());
        errno = error;
        return fail(inFolderText(QStringLiteral("geschrieben"), parentOf(path), error));
    }
    if (::rename(tmpName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(tmpName.constData());
        errno = error;
        return fail(errnoText(QStringLiteral("Datei nicht ersetzt"), path));
    }
    return syncTheFolder ? syncFolder(parentOf(path)) : Status();
}

// The descriptor follows the file through the rename, so the result can go to syncTemporary and
// commitStaged like a written temporary file, but it is open for reading only. After success the
// content is found under the temporary name and no longer under `file`: discarding the result, or
// a commit that fails and cleans up, deletes that name as well.
Expected<TemporaryFile> moveBeside(const QString& file, const QString& path) {
    const QByteArray from = QFile::encodeName(file);
    const int fd = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(errnoText(QStringLiteral("Datei nicht lesbar"), file));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("Keine Datei: %1").arg(file));
    }
    const QString folder = parentOf(path);
    const QString base = QFileInfo(path).fileName();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString tmp = folder + QStringLiteral("/.") + base.left(64) + QStringLiteral(".tmp-") +
                            QString::number(QRandomGenerator::global()->generate64(), 36);
        // RENAME_NOREPLACE makes the kernel refuse a taken name in the same step, with no gap
        // between a check and the rename.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(tmp).constData(), RENAME_NOREPLACE) == 0) {
            return TemporaryFile{tmp, fd};
        }
        if (errno == EEXIST) continue;
        const int error = errno;
        ::close(fd);
        errno = error;
        // A rename cannot cross file systems. The separate code lets a caller tell this case from
        // other failures and copy the bytes instead.
        if (error == EXDEV) return fail(errnoText(QStringLiteral("Datei nicht verschoben"), file), QStringLiteral("crossDevice"));
        return fail(errnoText(QStringLiteral("Datei nicht verschoben"), file));
    }
    ::close(fd);
    return fail(QStringLiteral("Temporäre Datei nicht angelegt: %1").arg(path));
}

// May be called with the descriptor already closed (fd -1); the name is removed then too. The
// result of unlink is ignored, and errno may change, so callers save it first.
void discardTemporary(TemporaryFile& temporary) {
    if (temporary.fd >= 0) ::close(std::exchange(temporary.fd, -1));
    ::unlink(QFile::encodeName(temporary.path).constData());
}

bool isTemporaryName(const QString& name) {
    // "." and the final name (at least one character), ".tmp-" and 1 to 13 of [0-9a-z], as made
    // above. Matched by hand: the starts ask in several folders, and compiling a pattern for it
    // cost more than all of their asking.
    const qsizetype dot = name.lastIndexOf(u'.');
    // The last dot must be the one of ".tmp-", as the random part has none. With at least one
    // character between the two dots it sits at index 2 or later: ".a.tmp-7" gives 2, while
    // ".tmp-7" gives 0 and is refused.
    if (dot < 2 || !name.startsWith(u'.')) return false;
    const QStringView tail = QStringView(name).sliced(dot);
    if (!tail.startsWith(u".tmp-")) return false;
    const QStringView suffix = tail.sliced(5);
    // A 64-bit number has at most 13 digits in base 36, since 36^12 is below 2^64 and 36^13 above
    // it.
    if (suffix.isEmpty() || suffix.size() > 13) return false;
    for (const QChar c : suffix) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'))) return false;
    }
    return !QStringView(name).sliced(1, dot - 1).contains(u'\n');
}

// Names are collected first and removed after the listing is closed, because readdir need not give
// a consistent picture of a folder that changes meanwhile. A folder that cannot be opened gives
// the same empty list as one without leftovers.
QStringList removeLeftoverTemporaries(const QString& folder) {
    QStringList removed;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return removed;
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isTemporaryName(name)) names << name;
    }
    ::closedir(dir);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // Only plain files: a link or folder of that name is nothing a write of ours left.
        if (isRegularFileNoFollow(path) && ::unlink(QFile::encodeName(path).constData()) == 0) removed << name;
    }
    // The removals stand even if this flush fails, so its result is dropped.
    if (!removed.isEmpty()) (void)syncFolder(folder);
    return removed;
}

Status writeAtomically(const QString& path, const QByteArray& data, int mode) {
    auto temporary = createTemporaryBeside(path, mode);
    if (!temporary) return temporary.error();
    // The descriptor is still open after a failed write, so discardTemporary closes it and removes
    // the partial file; the target has not been touched.
    if (!writeAll(temporary->fd, data.constData(), data.size())) {
        const int error = errno;
        discardTemporary(*temporary);
        errno = error;
        return fail(inFolderText(QStringLiteral("geschrieben"), parentOf(path), error));
    }
    return commitTemporary(*temporary, path);
}

// Takes the steps of writeAtomically but does not use commitStaged, whose plain rename would
// replace an existing target.
Status writeNewAtomically(const QString& path, const QByteArray& data, int mode) {
    auto temporary = createTemporaryBeside(path, mode);
    if (!temporary) return temporary.error();
    // fsync runs only if the write succeeded, so errno belongs to whichever of the two failed.
    if (!writeAll(temporary->fd, data.constData(), data.size()) || ::fsync(temporary->fd) != 0) {
        const QString message = inFolderText(QStringLiteral("geschrieben"), parentOf(path), errno);
        discardTemporary(*temporary);
        return fail(message);
    }
    const QByteArray tmpName = QFile::encodeName(temporary->path);
    if (::close(std::exchange(temporary->fd, -1)) != 0) {
        const QString message = inFolderText(QStringLiteral("geschrieben"), parentOf(path), errno);
        ::unlink(tmpName.constData());
        return fail(message);
    }
    // The kernel checks for an existing target and renames in one step, so of two processes
    // creating the same path one wins and the other gets "exists".
    if (::renameat2(AT_FDCWD, tmpName.constData(), AT_FDCWD, QFile::encodeName(path).constData(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        const QString message = errnoText(QStringLiteral("Datei nicht angelegt"), path);
        ::unlink(tmpName.constData());
        return fail(message, error == EEXIST ? QStringLiteral("exists") : QString());
    }
    return syncFolder(parentOf(path));
}

Expected<QByteArray> readAll(const QString& path, qint64 maxBytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return fail(QStringLiteral("Datei nicht lesbar: %1").arg(path));
    // Checked before reading, so a file that is too large is not loaded. Exactly `maxBytes` is
    // still accepted, 0 admits only a file of size 0, and a negative value turns the check off.
    if (maxBytes >= 0 && f.size() > maxBytes) return fail(QStringLiteral("Datei zu groß: %1").arg(path));
    return f.readAll();
}

// Reports nothing: a caller that must know the final mode has to check it itself.
void makeFilePrivate(const QString& path, bool create) {
    const QByteArray native = QFile::encodeName(path);
    if (create) {
        // A file made here and now: nobody holds a lock on it yet, so its descriptor may go.
        const int made = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (made >= 0) {
            struct stat st;
            // The umask can only take bits away from 0600 at creation; fchmod restores them if it
            // did.
            if (::fstat(made, &st) == 0 && (st.st_mode & 07777) != 0600) (void)::fchmod(made, 0600);
            ::close(made);
            return;
        }
        // Only an existing file goes on to the narrowing below; any other failure, such as a
        // missing folder, ends here.
        if (errno != EEXIST) return;
    }
    // An existing file is reached through a path descriptor only, which neither opens the file
    // for reading or writing nor lets go of a lock when it is closed.
    const int fd = ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    // With O_PATH and O_NOFOLLOW a link is opened as the link itself, so the test for a regular
    // file turns it away and its target keeps its mode.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) {
        // fchmod refuses an O_PATH descriptor, so the mode is set through its /proc entry. That
        // still reaches the file just checked, even if the name has been given to another one
        // since.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        (void)::chmod(self.constData(), 0600);
    }
    ::close(fd);
}

void makeDatabaseFilesPrivate(const QString& path) {
    makeFilePrivate(path, true);
    // The side files are narrowed where they exist but not created, as SQLite makes them itself.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) makeFilePrivate(path + QLatin1String(suffix));
}

int lastingDescriptor(const QString& path) {
    static std::mutex* lock = new std::mutex;                                      // lives until the process ends
    static auto* kept = new std::vector<std::pair<std::pair<dev_t, ino_t>, int>>;  // likewise
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Looking up device and inode first lets a known file be answered without opening it again; a
    // second descriptor could not be closed without dropping the process's POSIX locks on that
    // file.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // Held through the open and the push_back, so two threads asking for the same new file cannot
    // both add a descriptor.
    std::lock_guard<std::mutex> guard(*lock);
    for (const auto& [id, fd] : *kept) {
        if (id == std::make_pair(st.st_dev, st.st_ino)) return fd;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return -1;  // kept under no name: never used, never closed
    for (const auto& [id, known] : *kept) {
        if (id == std::make_pair(opened.st_dev, opened.st_ino)) return known;  // replaced between the look and the open: this one stays unused
    }
    // Filed under what fstat reported for the open descriptor, not under the earlier stat, since
    // the name may have changed hands in between.
    kept->push_back({{opened.st_dev, opened.st_ino}, fd});
    return fd;
}

// Walks down from the root: for "/a/b" it looks at "/a", then "/a/b", and creates what is missing.
// On failure the folders made so far stay.
Status makeFolder(const QString& path, int mode, bool enforceMode) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(current);
        struct stat st;
        if (::lstat(name.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            // A link to a folder is accepted as a component; a dangling link or one to a file ends
            // in the error below.
            if (S_ISLNK(st.st_mode) && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            return fail(QStringLiteral("Kein Ordner: %1").arg(current));
        }
        // EEXIST here means that something appeared after the lstat, for instance another process
        // making the same folder, so it is not treated as a failure.
        if (::mkdir(name.constData(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return fail(errnoText(QStringLiteral("Ordner nicht angelegt"), current));
        }
        // mkdir applies the umask; narrow or widen to exactly the asked mode.
        ::chmod(name.constData(), static_cast<mode_t>(mode));
    }
    // Applies to the last folder only; existing parents keep their permissions.
    if (enforceMode && ::chmod(QFile::encodeName(clean).constData(), static_cast<mode_t>(mode)) != 0) {
        return fail(errnoText(QStringLiteral("Rechte nicht gesetzt"), clean));
    }
    return {};
}

// Flushes folder entries, not the file's content, so content that must survive a crash has to be
// fsynced beforehand. An error from a flush comes after the rename has already taken place.
Status replaceByRename(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        return fail(errnoText(QStringLiteral("Datei nicht ersetzt"), to));
    }
    Status s = syncFolder(parentOf(to));
    if (!s) return s;
    // Within one folder a single flush covers both the removed and the new entry.
    if (parentOf(from) != parentOf(to)) return syncFolder(parentOf(from));
    return {};
}

// The backslash is refused unconditionally, although Linux allows it in names. The limit counts
// encoded bytes, not characters: 128 times "ü" is 256 bytes in UTF-8 and is refused.
bool isSafeFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        if (c == QChar(0) || c == QLatin1Char('/') || c == QLatin1Char('\\')) return false;
    }
    return QFile::encodeName(name).size() <= 255;
}

std::optional<QString> safeJoin(const QString& folder, const QString& name) {
    if (!isSafeFileName(name)) return std::nullopt;
    return folder + QLatin1Char('/') + name;
}

std::optional<QString> safeJoinRelative(const QString& folder, const QString& relativePath) {
    if (relativePath.isEmpty() || relativePath.startsWith(QLatin1Char('/'))) return std::nullopt;
    // split keeps empty parts, so "a//b" and "a/" each contain an empty name, which isSafeFileName
    // refuses.
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    for (const QString& p : parts) {
        if (!isSafeFileName(p)) return std::nullopt;
    }
    return folder + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool isInside(const QString& folder, const QString& path) {
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The slash is added before comparing so that "/data/ab" does not count as inside "/data/a".
    // The root already ends in one, and a second would match nothing.
    return p == f || p.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'));
}

bool existsNoFollow(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isRegularFileNoFollow(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Follows links, unlike isRegularFileNoFollow: a link to a regular file gives the target's size.
// Folders and other kinds give no value.
std::optional<qint64> fileSize(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<qint64>(st.st_size);
}

Status removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return fail(errnoText(QStringLiteral("Datei nicht gelöscht"), path));
    }
    return {};
}

// Goes depth first, because rmdir removes only empty folders. The first failure stops it, leaving
// whatever was not yet removed. Each level of nesting keeps one folder open during the recursion.
Status removeTree(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) != 0) return errno == ENOENT ? Status{} : fail(errnoText(QStringLiteral("Nicht lesbar"), path));
    // lstat reports a link as a link, so a link to a folder is unlinked here and its target is not
    // entered.
    if (!S_ISDIR(st.st_mode)) return removeFile(path);
    DIR* dir = ::opendir(name.constData());
    if (!dir) return fail(errnoText(QStringLiteral("Ordner nicht lesbar"), path));
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        Status s = removeTree(path + QLatin1Char('/') + QFile::decodeName(e->d_name));
        if (!s) {
            ::closedir(dir);
            return s;
        }
    }
    ::closedir(dir);
    if (::rmdir(name.constData()) != 0 && errno != ENOENT) return fail(errnoText(QStringLiteral("Ordner nicht gelöscht"), path));
    return {};
}

// For "abcdefghij.txt" and 10 bytes, ".txt" takes 4, the budget for the stem is 6, the search ends
// at 6 and the result is "abcdef.txt".
QString fitFileName(const QString& name, int maxBytes) {
    if (name.toUtf8().size() <= maxBytes) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the part from the last dot counts, up to 16 UTF-16 units with the dot: "a.tar.gz" keeps
    // ".gz". A dot at the very start, as in ".profile", begins no extension.
    QString ext = (dot > 0 && name.size() - dot <= 16) ? name.mid(dot) : QString();
    QString stem = ext.isEmpty() ? name : name.left(dot);
    const int budget = maxBytes - static_cast<int>(ext.toUtf8().size());
    // Cut by bytes at a user-perceived character boundary.
    qsizetype lo = 0, hi = stem.size();
    while (lo < hi) {
        // Rounds up so that `lo = mid` always advances; rounding down, lo 5 and hi 6 would give 5
        // again without end.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (stem.left(mid).toUtf8().size() <= budget) lo = mid; else hi = mid - 1;
    }
    // The search may stop inside a surrogate pair or between a letter and its combining mark, so
    // the cut moves back to a whole character.
    const qsizetype cut = text::graphemeBoundaryAtOrBefore(stem, lo);
    return stem.left(cut) + ext;
}

// ---- Helpers of caches and transfers --------------------------------------------------------

Expected<std::unique_ptr<QFile>> openFileHandleForReading(const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) return fail(failures::fileText(*file));
    return file;
}

// Both parameters have the same type, so swapped arguments compile: the prefix comes first.
bool dataHasPrefix(QByteArrayView prefix, QByteArrayView data) { return data.startsWith(prefix); }

std::optional<SizeAndModificationTime> fileSizeAndModificationDate(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return SizeAndModificationTime{static_cast<qint64>(st.st_size),
                                   static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
}

// Works on the text alone: "/a/./b/../c" hashes as "/a/c", but links are not resolved and a
// relative path is not made absolute, so it hashes differently from its absolute form.
QString standardizedPathSHA256(const QString& path) {
    return QString::fromLatin1(crypto::sha256(QDir::cleanPath(path).toUtf8()).toHex());
}

QString fileFingerprint(const QString& path, int variant, qint64 size, double modificationTime) {
    quint64 bits = 0;
    static_assert(sizeof bits == sizeof modificationTime);
    // Copying the bits avoids the rounding of a decimal text. A time of 1.0 becomes
    // 4607182418800017408, so size 10 and variant 2 give "<hash>-10-4607182418800017408-2".
    std::memcpy(&bits, &modificationTime, sizeof bits);
    return standardizedPathSHA256(path) + QLatin1Char('-') + QString::number(size) + QLatin1Char('-') + QString::number(bits) +
           QLatin1Char('-') + QString::number(variant);
}

}  // namespace platform::files
