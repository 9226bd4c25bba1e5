#include "platform/zip/watched_file.h"
#include "platform/failures.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace platform::zip {

namespace {

QString errnoText(int error) { return platform::failures::systemText(error); }

}  // namespace

Expected<WatchedFile> WatchedFile::watch(const QString& path) {
    WatchedFile file;
    file.m_path = path;
    if (::lstat(QFile::encodeName(path).constData(), &file.m_seen) != 0) {
        return fail(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(path, errnoText(errno)));
    }
    if (!S_ISREG(file.m_seen.st_mode)) return fail(QStringLiteral("%1 ist keine reguläre Datei.").arg(path));
    return file;
}

WatchedFile::WatchedFile(WatchedFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_seen(other.m_seen), m_fd(std::exchange(other.m_fd, -1)) {}

WatchedFile& WatchedFile::operator=(WatchedFile&& other) noexcept {
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_seen = other.m_seen;
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

WatchedFile::~WatchedFile() { close(); }

QString WatchedFile::changedText() const { return QStringLiteral("%1 hat sich während des Packens verändert.").arg(m_path); }

bool WatchedFile::unchanged(const struct stat& now) const {
    return S_ISREG(now.st_mode) && now.st_size == m_seen.st_size && now.st_mtim.tv_sec == m_seen.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == m_seen.st_mtim.tv_nsec;
}

Status WatchedFile::open() {
    close();
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) return fail(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(m_path, errnoText(errno)));
    struct stat now {};
    if (::fstat(m_fd, &now) != 0 || !unchanged(now)) return fail(changedText());
    return {};
}

Status WatchedFile::read(char* into, qint64 length) {
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::read(m_fd, into + got, static_cast<size_t>(length - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(QStringLiteral("%1 kann nicht gelesen werden: %2").arg(m_path, errnoText(errno)));
        if (n == 0) return fail(changedText());
        got += n;
    }
    return {};
}

Status WatchedFile::finish() {
    char probe;
    ssize_t n;
    do {
        n = ::read(m_fd, &probe, 1);
    } while (n < 0 && errno == EINTR);
    struct stat now {};
    const bool same = n == 0 && ::fstat(m_fd, &now) == 0 && unchanged(now);
    close();
    if (!same) return fail(changedText());
    return {};
}

void WatchedFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace platform::zip
