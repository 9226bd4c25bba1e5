#include "server/staging.h"

#include "platform/async.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/uuid.h"

#include <QFile>
#include <QHostAddress>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server {

// ---- Multipart bodies split as they arrive -----------------------------------------------------

bool StagedParts::stage(int fd, const char* data, qsizetype size) {
    parser.feed(data, size);
    if (placed) {
        if (!platform::files::writeAll(fd, data, size)) return false;
        written += size;
        if (written - flushed >= kWritebackStep) {
            // The disk starts on what is there while more arrives, so the wait for the disk
            // once the body is complete is short. Handing the blocks to the disk can itself
            // take a moment: it happens on the work pool, on a descriptor of its own.
            const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0) {
                const qint64 from = shift + flushed, length = written - flushed;
                platform::workPool()->start([copy, from, length] {
                    (void)::sync_file_range(copy, from, length, SYNC_FILE_RANGE_WRITE);
                    ::close(copy);
                });
            }
            flushed = written;
        }
        return true;
    }
    held.append(data, size);
    const auto first = parser.firstLargeContent();
    if (!first && held.size() <= kHeldBytes) return true;
    return place(fd, first && blockSize > 0 ? (blockSize - *first % blockSize) % blockSize : 0);
}

bool StagedParts::place(int fd, qint64 at) {
    placed = true;
    shift = at;
    const bool ok = (at == 0 || ::lseek(fd, at, SEEK_SET) == at) && platform::files::writeAll(fd, held.constData(), held.size());
    written = held.size();
    held = QByteArray();
    return ok;
}

// ---- Reading a staged body ---------------------------------------------------------------------

BodyReader::~BodyReader() {
    if (fd >= 0) ::close(fd);
    if (m_socket >= 0) ::close(m_socket);
    if (m_wake >= 0) ::close(m_wake);
}

bool BodyReader::start(int socketDescriptor, QByteArray first, qint64 remainingBytes, const Limits& limits, QObject* doneContext,
                       Done whenDone) {
    m_socket = ::fcntl(socketDescriptor, F_DUPFD_CLOEXEC, 0);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_socket < 0 || m_wake < 0) return false;
    m_context = doneContext;
    m_done = std::move(whenDone);
    m_remaining = remainingBytes;
    m_limits = limits;
    pool()->start([self = shared_from_this(), first = std::move(first)] { self->run(first); });
    return true;
}

void BodyReader::abandon() {
    std::lock_guard guard(m_lock);
    m_abandoned = true;
    if (m_wake >= 0) {
        const quint64 one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
}

QThreadPool* BodyReader::pool() {
    static QThreadPool* readers = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return readers;
}

bool BodyReader::stage(const char* data, qsizetype size) {
    return parts ? parts->stage(fd, data, size) : platform::files::writeAll(fd, data, size);
}

void BodyReader::run(const QByteArray& first) {
    Result result;
    result.outcome = read(first, result);
    if (result.outcome == Outcome::complete && parts && !parts->finish(fd)) result.outcome = Outcome::stagingFailed;
    // The failed write's reason, before anything else sets the error number.
    if (result.outcome == Outcome::stagingFailed) result.error = platform::failures::systemText(errno);
    ::close(std::exchange(m_socket, -1));
    std::lock_guard guard(m_lock);
    if (m_abandoned) return;
    QMetaObject::invokeMethod(m_context, [done = std::move(m_done), result] { done(result); }, Qt::QueuedConnection);
}

BodyReader::Outcome BodyReader::read(const QByteArray& first, Result& result) {
    using Clock = Deadlines::Clock;
    if (!first.isEmpty() && !stage(first.constData(), first.size())) return Outcome::stagingFailed;
    qint64 received = first.size();
    QByteArray buffer(m_limits.pieceBytes, Qt::Uninitialized);
    while (m_remaining > 0) {
        // The next byte must come within the silence limit, and the body must keep its pace.
        const Clock::time_point now = Clock::now();
        const auto allowance = m_limits.pace.allowance(received);
        const Clock::time_point behind =
            allowance == std::chrono::milliseconds::max() ? Clock::time_point::max() : m_limits.bodyStartedAt + allowance;
        if (behind <= now) return Outcome::silence;
        const auto untilBehind = std::chrono::ceil<std::chrono::milliseconds>(behind - now);
        const auto wait = std::min(m_limits.silence, untilBehind);
        pollfd watched[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(watched, 2, static_cast<int>(std::min<qint64>(wait.count(), std::numeric_limits<int>::max())));
        if (ready < 0 && errno == EINTR) continue;
        if (watched[1].revents) return Outcome::incomplete;  // abandoned: nobody reads the outcome
        if (ready == 0) {
            if (wait == m_limits.silence) return Outcome::silence;
            continue;  // the pace is checked at the top
        }
        const ssize_t n = ::recv(m_socket, buffer.data(), static_cast<size_t>(m_limits.pieceBytes), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) {
            result.error = platform::failures::systemText(errno);
            return Outcome::readError;
        }
        if (n == 0) return Outcome::incomplete;
        result.largestPiece = std::max<qint64>(result.largestPiece, n);
        if (n > m_remaining) return Outcome::overflow;
        if (!stage(buffer.constData(), n)) return Outcome::stagingFailed;
        m_remaining -= n;
        received += n;
    }
    return Outcome::complete;
}

// ---- Folders and peers -------------------------------------------------------------------------

QString stagingFailureText(const QString& reason) {
    return QStringLiteral("Die Anfrage konnte nicht zwischengespeichert werden: %1").arg(reason);
}

std::optional<StagedBody> createStagingFolder(const QString& prefix, QString* why) {
    const QString root = platform::paths::privateTempFolder();
    if (auto made = platform::files::makeFolder(root, 0700, true); !made) {
        if (why) *why = made.errorMessage();
        return std::nullopt;
    }
    StagedBody staged;
    staged.folder = root + QLatin1Char('/') + prefix + platform::uuid::toText(platform::uuid::make());
    const QByteArray folderName = QFile::encodeName(staged.folder);
    // mkdir never follows a link and fails when the name exists; the mode is fixed right after,
    // through the opened folder, before anything is put into it.
    if (::mkdir(folderName.constData(), 0700) != 0) {
        if (why) *why = platform::failures::systemText(errno);
        return std::nullopt;
    }
    const int folderFd = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = folderFd >= 0 && ::fchmod(folderFd, 0700) == 0;
    int fd = -1;
    if (ok) {
        fd = ::openat(folderFd, "request-body", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
    }
    if (folderFd >= 0) ::close(folderFd);
    if (!ok) {
        if (why) *why = platform::failures::systemText(errno);
        if (fd >= 0) ::close(fd);
        (void)platform::files::removeTree(staged.folder);
        return std::nullopt;
    }
    staged.file = staged.folder + QStringLiteral("/request-body");
    staged.fd = fd;
    return staged;
}

QByteArray peerAddress(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    // An IPv4 peer on a dual-stack socket counts as the same host as over IPv4.
    bool mapped = false;
    const quint32 v4 = host.toIPv4Address(&mapped);
    if (mapped) host = QHostAddress(v4);
    return host.toString().toLatin1();
}

}  // namespace server
