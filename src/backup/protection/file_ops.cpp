#include "backup/protection/file_ops.h"

#include "platform/files.h"
#include "platform/uuid.h"
#include "platform/failures.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace backup::fileops {

namespace {
QByteArray enc(const QString& path) { return QFile::encodeName(path); }
}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = o.m_fd;
        o.m_fd = -1;
    }
    return *this;
}

void Fd::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

QString errnoMessage(const QString& what, const QString& path) {
    return QStringLiteral("%1 „%2“: %3").arg(what, path, platform::failures::systemText(errno));
}

ProtectionError errnoError(const QString& what, const QString& path) {
    return ProtectionError::fileSystem(errnoMessage(what, path));
}

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

QString parentFolder(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    return parent.isEmpty() ? QStringLiteral(".") : parent;
}

QString extension(const QString& path) {
    const QString name = fileName(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString newUuidText() { return platform::uuid::toText(platform::uuid::make()); }

bool exists(const QString& path) {
    struct stat st;
    return ::lstat(enc(path).constData(), &st) == 0;
}

bool isRegularFile(const QString& path) {
    struct stat st;
    return ::lstat(enc(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const QString& path) {
    struct stat st;
    return ::lstat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<qint64> sizeOf(const QString& path) {
    struct stat st;
    if (::lstat(enc(path).constData(), &st) != 0) return std::nullopt;
    return static_cast<qint64>(st.st_size);
}

std::optional<QDateTime> modificationDate(const QString& path) {
    struct stat st;
    if (::lstat(enc(path).constData(), &st) != 0) return std::nullopt;
    const qint64 ms = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

static Result<Fd> openWith(const QString& path, int flags, const QString& what) {
    const int fd = ::open(enc(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) return errnoError(what, path);
    return Fd(fd);
}

Result<Fd> openRead(const QString& path) {
    return openWith(path, O_RDONLY, QStringLiteral("Datei konnte nicht geöffnet werden"));
}

Result<Fd> openReadWrite(const QString& path) {
    return openWith(path, O_RDWR, QStringLiteral("Datei konnte nicht geöffnet werden"));
}

Result<Fd> createNew(const QString& path, int mode) {
    auto fd = platform::files::createExclusive(path, mode);
    if (!fd) return ProtectionError::fileSystem(fd.errorMessage());
    return Fd(*fd);
}

Status readExactlyAt(int fd, char* into, qint64 size, qint64 offset, const QString& path, bool& endedEarly) {
    endedEarly = false;
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError(QStringLiteral("Datei konnte nicht gelesen werden"), path);
        }
        if (n == 0) {
            endedEarly = true;
            return {};
        }
        into += n;
        size -= n;
        offset += n;
    }
    return {};
}

Status writeAllAt(int fd, const char* data, qint64 size, qint64 offset, const QString& path) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError(QStringLiteral("Datei konnte nicht geschrieben werden"), path);
        }
        data += n;
        size -= n;
        offset += n;
    }
    return {};
}

Status syncFd(int fd, const QString& path) {
    if (::fsync(fd) != 0) return errnoError(QStringLiteral("Datei konnte nicht gesichert werden"), path);
    return {};
}

Status syncFile(const QString& path) {
    auto fd = openRead(path);
    if (!fd) return fd.error();
    return syncFd(fd->get(), path);
}

Status syncFolder(const QString& folder) {
    auto s = platform::files::syncFolder(folder);
    if (!s) return ProtectionError::fileSystem(s.errorMessage());
    return {};
}

Status setPermissions(const QString& path, int mode) {
    if (::chmod(enc(path).constData(), static_cast<mode_t>(mode)) != 0) {
        return errnoError(QStringLiteral("Rechte konnten nicht gesetzt werden"), path);
    }
    return {};
}

Status makePrivateFolder(const QString& path, int mode, bool enforce) {
    auto s = platform::files::makeFolder(path, mode, enforce);
    if (!s) return ProtectionError::fileSystem(s.errorMessage());
    return {};
}

Status makeFolderOnly(const QString& path, int mode) {
    if (::mkdir(enc(path).constData(), static_cast<mode_t>(mode)) != 0) {
        return errnoError(QStringLiteral("Ordner konnte nicht angelegt werden"), path);
    }
    if (auto s = setPermissions(path, mode); !s) return s;
    return syncFolder(parentFolder(path));
}

Status copyFile(const QString& from, const QString& to, int mode) {
    auto in = openRead(from);
    if (!in) return in.error();
    struct stat st;
    if (::fstat(in->get(), &st) != 0) return errnoError(QStringLiteral("Datei konnte nicht gelesen werden"), from);
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return errnoError(QStringLiteral("Datei konnte nicht kopiert werden"), from);
    }
    auto out = createNew(to, mode);
    if (!out) return out.error();
    std::vector<char> buffer(1 << 20);
    qint64 offset = 0;
    for (;;) {
        const ssize_t n = ::pread(in->get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError(QStringLiteral("Datei konnte nicht gelesen werden"), from);
        }
        if (n == 0) break;
        if (auto s = writeAllAt(out->get(), buffer.data(), n, offset, to); !s) return s;
        offset += n;
    }
    return syncFd(out->get(), to);
}

Status copyTree(const QString& from, const QString& to) {
    const QByteArray src = enc(from);
    struct stat st;
    if (::lstat(src.constData(), &st) != 0) return errnoError(QStringLiteral("Objekt nicht lesbar"), from);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1 + 4096);
        const ssize_t n = ::readlink(src.constData(), target.data(), target.size() - 1);
        if (n < 0) return errnoError(QStringLiteral("Verknüpfung nicht lesbar"), from);
        target[static_cast<size_t>(n)] = 0;
        if (::symlink(target.data(), enc(to).constData()) != 0) {
            return errnoError(QStringLiteral("Verknüpfung konnte nicht angelegt werden"), to);
        }
        return {};
    }
    if (S_ISREG(st.st_mode)) return copyFile(from, to, static_cast<int>(st.st_mode & 07777));
    if (!S_ISDIR(st.st_mode)) return {};  // sockets, pipes and devices are not data to carry over
    if (::mkdir(enc(to).constData(), 0700) != 0) return errnoError(QStringLiteral("Ordner konnte nicht angelegt werden"), to);
    auto entries = folderEntries(from);
    if (!entries) return entries.error();
    for (const QString& name : *entries) {
        if (auto s = copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name); !s) return s;
    }
    if (auto s = syncFolder(to); !s) return s;
    ::chmod(enc(to).constData(), st.st_mode & 07777);
    return {};
}

static Status flushAfterRename(const QString& from, const QString& to) {
    const QString a = parentFolder(from), b = parentFolder(to);
    if (auto s = syncFolder(b); !s) return s;
    if (a != b) return syncFolder(a);
    return {};
}

Status moveItem(const QString& from, const QString& to) {
    if (::renameat2(AT_FDCWD, enc(from).constData(), AT_FDCWD, enc(to).constData(), RENAME_NOREPLACE) != 0) {
        return errnoError(QStringLiteral("Objekt konnte nicht verschoben werden"), from);
    }
    return flushAfterRename(from, to);
}

Status replaceItem(const QString& from, const QString& to) {
    if (::rename(enc(from).constData(), enc(to).constData()) != 0) {
        return errnoError(QStringLiteral("Datei konnte nicht ersetzt werden"), to);
    }
    return flushAfterRename(from, to);
}

Status removeItem(const QString& path) {
    auto s = platform::files::removeTree(path);
    if (!s) return ProtectionError::fileSystem(s.errorMessage());
    return {};
}

Result<QStringList> folderEntries(const QString& folder) {
    DIR* dir = ::opendir(enc(folder).constData());
    if (!dir) return errnoError(QStringLiteral("Ordner nicht lesbar"), folder);
    QStringList names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.append(QFile::decodeName(e->d_name));
    }
    ::closedir(dir);
    return names;
}

}  // namespace backup::fileops
