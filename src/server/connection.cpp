#include "server/connection.h"

#include "server/kept_body.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <netinet/in.h>
#include <pthread.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace server {

namespace {
QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void setOption(int fd, int level, int name, int value) {
    // Failures are harmless here (a descriptor that is not TCP, say); the connection works without.
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

// sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE and end the program.
// The signal is blocked on this thread for the call, and one it raised is taken before the
// previous mask returns, so only the EPIPE error remains.
ssize_t sendFileQuietly(int socket, int file, off_t* offset, size_t count) {
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    const ssize_t n = ::sendfile(socket, file, offset, count);
    const int error = errno;
    if (n < 0 && error == EPIPE && !alreadyPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}
}  // namespace

qint64 Connection::Outgoing::size() const { return data.size() + (file ? file->size() : body.size()); }

Connection::Connection(int descriptor, ConnectionID id, const ConnectionOptions& options, QObject* parent)
    : QObject(parent), m_fd(descriptor), m_id(id), m_options(options) {
    if (options.keepAlive) {
        setOption(m_fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        setOption(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, options.keepAliveIdleSeconds);
        setOption(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, options.keepAliveIntervalSeconds);
        setOption(m_fd, IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveProbes);
    }
    // Event-stream frames are small separate writes; they should not wait for an acknowledgement.
    setOption(m_fd, IPPROTO_TCP, TCP_NODELAY, 1);

    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Connection::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &Connection::onWritable);

    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &Connection::closeDescriptor);
}

Connection::~Connection() {
    if (m_fd >= 0) {
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }
}

void Connection::receive(qsizetype maximumLength, ReceiveHandler handler) {
    if (m_cancelled || m_fd < 0) return;
    m_receiveMaximum = std::max<qsizetype>(1, maximumLength);
    m_receiveHandler = std::move(handler);
    m_readNotifier->setEnabled(true);
}

void Connection::stopReceiving() {
    m_receiveHandler = nullptr;
    if (!m_peerHandler && !m_draining && m_fd >= 0) m_readNotifier->setEnabled(false);
}

void Connection::watchPeer(std::function<void()> handler) {
    if (m_cancelled || m_fd < 0) return;
    m_peerHandler = std::move(handler);
    m_readNotifier->setEnabled(true);
}

void Connection::onReadable() {
    if (m_fd < 0) return;
    if (m_draining || (!m_receiveHandler && m_peerHandler)) {
        // Drop what arrives; watch for the end of the peer's stream.
        char scratch[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, 0);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // End of stream or an error: the peer has gone.
            if (m_draining) {
                closeDescriptor();
            } else {
                m_readNotifier->setEnabled(false);
                auto handler = std::move(m_peerHandler);
                m_peerHandler = nullptr;
                if (handler) handler();
            }
            return;
        }
    }
    if (!m_receiveHandler) {
        m_readNotifier->setEnabled(false);
        return;
    }
    QByteArray buffer(m_receiveMaximum, Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::recv(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;

    m_readNotifier->setEnabled(false);
    ReceiveHandler handler = std::move(m_receiveHandler);
    m_receiveHandler = nullptr;
    if (n < 0) {
        const int error = errno;
        m_broken = true;
        m_brokenReason = errnoText(error);
        handler({}, false, m_brokenReason);
        return;
    }
    if (n == 0) {
        handler({}, true, std::nullopt);
        return;
    }
    buffer.resize(n);
    handler(buffer, false, std::nullopt);
}

void Connection::send(QByteArray data, SendHandler handler) { queue(Outgoing{std::move(data), {}, nullptr, 0, std::move(handler)}); }

void Connection::send(QByteArray head, QByteArray body, SendHandler handler) {
    queue(Outgoing{std::move(head), std::move(body), nullptr, 0, std::move(handler)});
}

void Connection::send(QByteArray head, std::shared_ptr<const KeptBody> body, SendHandler handler) {
    queue(Outgoing{std::move(head), {}, std::move(body), 0, std::move(handler)});
}

void Connection::queue(Outgoing message) {
    if (m_cancelled || m_fd < 0 || m_broken) {
        deliverSent(std::move(message.handler), m_brokenReason.value_or(QStringLiteral("Die Verbindung ist geschlossen.")));
        return;
    }
    m_outgoing.push_back(std::move(message));
    flush();
}

qint64 Connection::writeSome(Outgoing& m) {
    const qint64 head = m.data.size();
    if (m.written < head) {
        iovec pieces[2];
        pieces[0] = {const_cast<char*>(m.data.constData()) + m.written, static_cast<size_t>(head - m.written)};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = 1;
        if (!m.file && !m.body.isEmpty()) {
            pieces[1] = {const_cast<char*>(m.body.constData()), static_cast<size_t>(m.body.size())};
            message.msg_iovlen = 2;
        }
        // A head before a file waits for the file's first bytes to share a segment with them.
        return ::sendmsg(m_fd, &message, MSG_NOSIGNAL | (m.file ? MSG_MORE : 0));
    }
    const qint64 at = m.written - head;
    if (m.file) {
        off_t offset = static_cast<off_t>(at);
        const ssize_t n = sendFileQuietly(m_fd, m.file->descriptor(), &offset, static_cast<size_t>(std::min<qint64>(m.file->size() - at, qint64(1) << 30)));
        if (n == 0) errno = EIO;  // the kept file ended early: it cannot, being sealed
        return n == 0 ? -1 : n;
    }
    return ::send(m_fd, m.body.constData() + at, static_cast<size_t>(m.body.size() - at), MSG_NOSIGNAL);
}

void Connection::onWritable() { flush(); }

void Connection::flush() {
    while (!m_outgoing.empty() && m_fd >= 0) {
        Outgoing& front = m_outgoing.front();
        if (front.written < front.size()) {
            const qint64 n = writeSome(front);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    m_writeNotifier->setEnabled(true);
                    return;
                }
                const int error = errno;
                m_broken = true;
                m_brokenReason = errnoText(error);
                m_writeNotifier->setEnabled(false);
                failQueued(*m_brokenReason);
                return;
            }
            front.written += n;
            if (front.written < front.size()) continue;
        }
        SendHandler done = std::move(front.handler);
        m_outgoing.pop_front();
        deliverSent(std::move(done), std::nullopt);
    }
    if (m_fd >= 0) m_writeNotifier->setEnabled(false);
}

void Connection::failQueued(const QString& error) {
    while (!m_outgoing.empty()) {
        SendHandler done = std::move(m_outgoing.front().handler);
        m_outgoing.pop_front();
        deliverSent(std::move(done), error);
    }
}

void Connection::deliverSent(SendHandler handler, std::optional<QString> error) {
    if (!handler) return;
    // Always later, never from inside send(): the sender may close the connection in its handler.
    QMetaObject::invokeMethod(this, [handler = std::move(handler), error = std::move(error)] { handler(error); },
                              Qt::QueuedConnection);
}

void Connection::cancel() {
    if (m_cancelled) return;
    m_cancelled = true;
    m_receiveHandler = nullptr;
    m_peerHandler = nullptr;
    if (m_fd < 0) {
        deleteLater();
        return;
    }
    if (!m_outgoing.empty() || m_broken) {
        failQueued(m_brokenReason.value_or(QStringLiteral("Die Verbindung wurde beendet.")));
        closeDescriptor();
        return;
    }
    startDrain();
}

void Connection::startDrain() {
    m_draining = true;
    m_writeNotifier->setEnabled(false);
    if (::shutdown(m_fd, SHUT_WR) != 0) {
        closeDescriptor();
        return;
    }
    m_readNotifier->setEnabled(true);
    m_drainTimer.start(m_options.drainTimeout);
}

void Connection::closeDescriptor() {
    m_drainTimer.stop();
    if (m_fd >= 0) {
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
        ::close(m_fd);
        m_fd = -1;
    }
    m_draining = false;
    if (m_cancelled) deleteLater();
}

}  // namespace server
