#include "server/connection.h"

#include "server/kept_body.h"
#include "platform/failures.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <utility>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <vector>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace server {

namespace {
QString errnoText(int error) { return platform::failures::systemText(error); }

bool setOption(int fd, int level, int name, int value) {
    // Failures are harmless here (a descriptor that is not TCP, say); the connection works without.
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Calls made later, from the event loop, in the order they were asked for. Every connection that
// finishes a send in the same turn shares one posted event (and one wake-up of the loop).
class DeferredCalls : public QObject {
public:
    static DeferredCalls& ofThisThread() {
        // One per thread, kept for the thread's life: a connection may finish a send as late as
        // the thread's last turn.
        static thread_local DeferredCalls* calls = new DeferredCalls;
        return *calls;
    }
    void add(QObject* context, std::function<void()> call) {
        m_calls.push_back({context, std::move(call)});
        if (std::exchange(m_posted, true)) return;
        QMetaObject::invokeMethod(this, &DeferredCalls::run, Qt::QueuedConnection);
    }

private:
    void run() {
        m_posted = false;
        std::vector<std::pair<QPointer<QObject>, std::function<void()>>> calls;
        calls.swap(m_calls);
        for (auto& [context, call] : calls) {
            if (context) call();
        }
    }
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_calls;
    bool m_posted = false;
};
}  // namespace

bool Connection::configureSocket(int fd, const ConnectionOptions& options) {
    bool ok = true;
    if (options.keepAlive) {
        ok = setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) && ok;
        ok = setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, options.keepAliveIdleSeconds) && ok;
        ok = setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, options.keepAliveIntervalSeconds) && ok;
        ok = setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, options.keepAliveProbes) && ok;
    }
    // Event-stream frames are small separate writes; they should not wait for an acknowledgement.
    return setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1) && ok;
}

qint64 Connection::Outgoing::size() const { return data.size() + (file ? file->size() : body.size()); }

Connection::Connection(int descriptor, ConnectionID id, const ConnectionOptions& options, QObject* parent)
    : QObject(parent), m_fd(descriptor), m_id(id), m_options(options) {
    if (!options.socketConfigured) (void)configureSocket(m_fd, options);

    // Each change of what the event loop watches wakes the loop up (one write to its wake-up
    // descriptor): the read notifier stays on while the connection is open and is switched off
    // only when bytes arrive that nobody asked for yet, until the next receive. A request, read
    // and answered in one piece each, thus changes the watched descriptors twice, here and at
    // the close.
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Connection::onReadable);
    // Most answers are taken by the kernel in one write: the write notifier is made on the first
    // write that has to wait.
}

Connection::~Connection() {
    if (m_fd >= 0) {
        m_readNotifier->setEnabled(false);
        setWriteWatched(false);
        ::close(m_fd);
        m_fd = -1;
    }
}

void Connection::setWriteWatched(bool watched) {
    if (!m_writeNotifier) {
        if (!watched) return;
        m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &Connection::onWritable);
    }
    m_writeNotifier->setEnabled(watched);
}

void Connection::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_drainTimer) return QObject::timerEvent(event);
    closeDescriptor();
}

void Connection::receive(qsizetype maximumLength, ReceiveHandler handler) {
    if (m_cancelled || m_fd < 0) return;
    m_receiveMaximum = std::max<qsizetype>(1, maximumLength);
    m_receiveHandler = std::move(handler);
    m_readNotifier->setEnabled(true);
}

void Connection::stopReceiving() {
    // The notifier goes off when bytes arrive (see onReadable).
    m_receiveHandler = nullptr;
}

bool Connection::readWaiting() {
    if (m_cancelled || m_draining || m_fd < 0 || !m_receiveHandler) return false;
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) != 0 || waiting <= 0) return false;
    onReadable();
    return true;
}

void Connection::readAtOnce() {
    if (m_cancelled || m_draining || m_fd < 0 || !m_receiveHandler) return;
    onReadable();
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
    // A piece that fills most of the largest size (an upload's) is read into its own buffer and
    // handed on as it is. Others (a request head, a small body) are read into one buffer of the
    // thread and copied out at their size: a buffer of the largest size for every short request
    // costs more than the copy.
    // Once a connection has sent a large piece it is streaming a body: its later pieces, even a
    // short one, go into kept buffers too, so that the next full read is never copied into new
    // memory.
    m_streaming = m_streaming || m_lastPiece * 2 >= m_receiveMaximum;
    const bool streaming = m_streaming;
    static thread_local QByteArray scratch;
    QByteArray buffer;
    char* into;
    QByteArray* kept = nullptr;
    if (streaming) {
        kept = streamingBuffer();
        if (!kept) buffer = QByteArray(m_receiveMaximum, Qt::Uninitialized);
        into = kept ? kept->data() : buffer.data();
    } else {
        if (scratch.size() < m_receiveMaximum) scratch = QByteArray(m_receiveMaximum, Qt::Uninitialized);
        into = scratch.data();
    }
    ssize_t n;
    do {
        n = ::recv(m_fd, into, static_cast<size_t>(m_receiveMaximum), 0);
    } while (n < 0 && errno == EINTR);
    const int readError = errno;
    if (n < 0 && (readError == EAGAIN || readError == EWOULDBLOCK)) return;
    m_lastPiece = std::max<ssize_t>(n, 0);

    // The notifier stays on: the handler mostly asks for the next piece at once.
    ReceiveHandler handler = std::move(m_receiveHandler);
    m_receiveHandler = nullptr;
    // After the end of the stream or an error nothing more is read.
    if (n <= 0) m_readNotifier->setEnabled(false);
    if (n < 0) {
        m_broken = true;
        m_brokenReason = errnoText(readError);
        handler({}, false, m_brokenReason);
        return;
    }
    if (n == 0) {
        handler({}, true, std::nullopt);
        return;
    }
    if (kept) {
        kept->resize(n);  // still its only holder: no copy
        buffer = *kept;
    } else if (streaming) {
        buffer.resize(n);
    } else {
        buffer = QByteArray(into, n);
    }
    handler(buffer, false, std::nullopt);
}

QByteArray* Connection::streamingBuffer() {
    // A body's pieces come back once the receiver has taken their bytes: the next read goes
    // into memory touched before. Fresh memory for every piece costs a page fault for every
    // 4 KiB, and while the page cache fills each fault may wait for the kernel to reclaim memory,
    // which stalls the event loop.
    const size_t kKeptPieces = static_cast<size_t>(std::max(1, m_options.keptPieces));
    for (QByteArray& kept : m_pieces) {
        // Only a buffer that nobody else holds is written into (data() does not copy it then).
        if (kept.isDetached() && kept.capacity() >= m_receiveMaximum) {
            kept.resize(m_receiveMaximum);
            return &kept;
        }
    }
    if (m_pieces.size() >= kKeptPieces) return nullptr;
    m_pieces.emplace_back(m_receiveMaximum, Qt::Uninitialized);
    return &m_pieces.back();
}

void Connection::send(QByteArray data, SendHandler handler) { queue(Outgoing{std::move(data), {}, nullptr, 0, std::move(handler)}); }

void Connection::send(QByteArray head, QByteArray body, SendHandler handler) {
    queue(Outgoing{std::move(head), std::move(body), nullptr, 0, std::move(handler)});
}

void Connection::send(QByteArray head, std::shared_ptr<const KeptBody> body, SendHandler handler) {
    queue(Outgoing{std::move(head), {}, std::move(body), 0, std::move(handler)});
}

void Connection::sendLast(QByteArray head, QByteArray body, SendHandler handler) {
    queue(Outgoing{std::move(head), std::move(body), nullptr, 0, std::move(handler), true});
}

void Connection::sendLast(QByteArray head, std::shared_ptr<const KeptBody> body, SendHandler handler) {
    queue(Outgoing{std::move(head), {}, std::move(body), 0, std::move(handler), true});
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
        // A head before a file waits for the file's first bytes to share a segment with them; the
        // last message waits for the end of the stream (see sendLast).
        return ::sendmsg(m_fd, &message, MSG_NOSIGNAL | (m.file || m.last ? MSG_MORE : 0));
    }
    const qint64 at = m.written - head;
    if (m.file) {
        off_t offset = static_cast<off_t>(at);
        const ssize_t n = ::sendfile(m_fd, m.file->descriptor(), &offset, static_cast<size_t>(std::min<qint64>(m.file->size() - at, qint64(1) << 30)));
        if (n == 0) errno = EIO;  // the kept file ended early: it cannot, being sealed
        return n == 0 ? -1 : n;
    }
    return ::send(m_fd, m.body.constData() + at, static_cast<size_t>(m.body.size() - at), MSG_NOSIGNAL | (m.last ? MSG_MORE : 0));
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
                    setWriteWatched(true);
                    return;
                }
                const int error = errno;
                m_broken = true;
                m_brokenReason = errnoText(error);
                setWriteWatched(false);
                failQueued(*m_brokenReason);
                return;
            }
            front.written += n;
            if (front.written < front.size()) continue;
        }
        SendHandler done = std::move(front.handler);
        const bool last = front.last;
        m_outgoing.pop_front();
        if (last) return endAfterLast(std::move(done));
        deliverSent(std::move(done), std::nullopt);
    }
    if (m_fd >= 0) setWriteWatched(false);
}

void Connection::endAfterLast(SendHandler handler) {
    m_ended = true;
    // Nothing may follow the last message.
    failQueued(QStringLiteral("Die Verbindung wurde beendet."));
    m_cancelled = true;
    m_receiveHandler = nullptr;
    m_peerHandler = nullptr;
    startDrain();
    // Nothing of this connection's runs after the handler: the sender may end its own records of
    // the connection in it (the object stays until it is released, so that is safe).
    if (handler) handler(std::nullopt);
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
    DeferredCalls::ofThisThread().add(this, [handler = std::move(handler), error = std::move(error)] { handler(error); });
}

void Connection::cancel() {
    if (m_cancelled) return;
    m_cancelled = true;
    m_receiveHandler = nullptr;
    m_peerHandler = nullptr;
    if (m_fd < 0) {
        release();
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
    setWriteWatched(false);
    if (::shutdown(m_fd, SHUT_WR) != 0) {
        closeDescriptor();
        return;
    }
    m_readNotifier->setEnabled(true);
    m_drainTimer = startTimer(m_options.drainTimeout);
}

void Connection::closeDescriptor() {
    if (m_drainTimer) killTimer(std::exchange(m_drainTimer, 0));
    if (m_fd >= 0) {
        m_readNotifier->setEnabled(false);
        setWriteWatched(false);
        ::close(m_fd);
        m_fd = -1;
    }
    m_draining = false;
    // Kept buffers are of no use any more; the object itself may wait a while for its owner.
    m_pieces.clear();
    m_pieces.shrink_to_fit();
    if (m_cancelled) release();
}

void Connection::release() {
    if (std::exchange(m_released, true)) return;
    if (m_closed) m_closed(this);
    else deleteLater();
}

}  // namespace server
