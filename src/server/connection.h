#pragma once
// One accepted TCP connection, over its socket descriptor.
//
// The server needs to read and write the two directions of a connection independently: a client
// may half-close its side after sending a request and still wait for the answer. The connection
// therefore works on the descriptor itself with socket notifiers. Receiving is one request at a
// time (the next piece is only asked for after the previous one was handled); sending queues
// complete messages and reports each one once the kernel has taken all of its bytes, so a sender
// that waits for the report before queueing the next piece gets back-pressure from the network.
//
// Ending a connection is graceful: once everything queued is written, the sending side is shut
// down and whatever the peer still sends is read and dropped for a short while before the
// descriptor is closed. A client that is still uploading when it is refused thus reads the answer
// instead of a reset.
//
// Kept files go out with sendfile, which has no MSG_NOSIGNAL: a process that makes connections
// ignores SIGPIPE from the start of its main (platform::ignoreBrokenPipes), and a peer that has
// gone then fails the send with an error.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace server {

class KeptBody;

using ConnectionID = quint64;

struct ConnectionOptions {
    // How long the peer may keep sending after the connection was ended.
    std::chrono::milliseconds drainTimeout{2000};
    // TCP keep-alive, so that a peer that vanished is noticed on an idle connection.
    bool keepAlive = true;
    int keepAliveIdleSeconds = 30;
    int keepAliveIntervalSeconds = 10;
    int keepAliveProbes = 3;
    // The descriptor has the keep-alive settings above and TCP_NODELAY already: a socket accepted
    // from a listener takes them from the listener.
    bool socketConfigured = false;
    // Buffers of large pieces kept for use again (see streamingBuffer): as many as the receiver
    // may hold at once, so that a steady upload never makes and frees one. Making and freeing
    // them maps and unmaps memory, which takes the process's memory map lock; while the page
    // cache fills with the upload, other threads' page faults hold that lock for long, and the
    // event loop would wait for them.
    int keptPieces = 32;
};

class Connection : public QObject {
    Q_OBJECT
public:
    // data is empty when nothing arrived; isComplete is true when the peer will send nothing more.
    using ReceiveHandler = std::function<void(const QByteArray& data, bool isComplete, const std::optional<QString>& error)>;
    using SendHandler = std::function<void(const std::optional<QString>& error)>;

    Connection(int descriptor, ConnectionID id, const ConnectionOptions& options, QObject* parent = nullptr);
    ~Connection() override;

    // Gives a TCP socket the options above and TCP_NODELAY; false when one could not be set.
    static bool configureSocket(int descriptor, const ConnectionOptions& options);

    ConnectionID id() const { return m_id; }
    // The socket's descriptor while the connection is open, else -1. Whoever reads it elsewhere
    // (after stopReceiving) keeps a duplicate of its own: the connection closes its own at its end.
    int descriptor() const { return m_fd; }
    bool isCancelled() const { return m_cancelled; }

    // Asks for the next piece: at least one byte, at most `maximumLength`. The handler runs once,
    // on this thread, from the event loop.
    void receive(qsizetype maximumLength, ReceiveHandler handler);
    // Forgets a pending receive request; nothing more is read until the next receive.
    void stopReceiving();
    // Reads what already waits in the socket for the pending receive now, as the event loop does
    // once it reports the socket readable (the handler runs from inside this call); false when no
    // receive is pending or nothing waits. For a time limit that comes due in the same turn of the
    // loop as the bytes, or before the loop has looked at the socket at all: bytes that came in
    // time are read before the limit is judged.
    bool readWaiting();
    // Reads at once what waits, with a receive pending, without waiting for the event loop to
    // report it: one read, which finds nothing when nothing came yet.
    void readAtOnce();

    // Queues one complete message. The handler runs later from the event loop, with an error when
    // the message could not be written in full (also when the connection has been cancelled).
    void send(QByteArray data, SendHandler handler = {});
    // Queues a head and its body as one message without joining them into a copy: the body goes
    // out from its own bytes (written together with the head), or from a kept file with sendfile.
    void send(QByteArray head, QByteArray body, SendHandler handler = {});
    void send(QByteArray head, std::shared_ptr<const KeptBody> body, SendHandler handler = {});
    // As above, for the last message before the connection is ended: its bytes wait in the kernel
    // for the end of the stream, so that the answer and the close leave as one segment (one
    // delivery to the peer instead of two). Once the kernel has taken all of it the connection
    // ends itself, as cancel() does, and runs the handler at once, from inside the call that
    // wrote the last bytes (this one, when the kernel takes them at once): a finished connection
    // posts nothing to the event loop. A message that could not be written in full is reported
    // later from the event loop, as for send(); the caller cancels then.
    void sendLast(QByteArray head, QByteArray body, SendHandler handler);
    void sendLast(QByteArray head, std::shared_ptr<const KeptBody> body, SendHandler handler);
    // Whether the message sent with sendLast has been written in full: the connection has nothing
    // more to do.
    bool hasEnded() const { return m_ended; }

    // Reports once, from the event loop, that the peer has gone (end of its stream or an error on
    // the socket); anything the peer sends meanwhile is dropped. For connections that only send.
    void watchPeer(std::function<void()> handler);

    // Ends the connection (see above). Sends still queued are dropped with an error. Safe to call
    // more than once. The object deletes itself later, from the event loop, once the descriptor
    // is closed, unless it has an owner (see setOwner).
    void cancel();

    // Once ended and closed, the connection hands itself to `closed` instead of deleting itself
    // later: deleteLater posts an event to the thread's loop, which wakes it once more for every
    // connection. The owner deletes it at a point of its own that is outside every call of the
    // connection (the handler runs from inside them: a connection must not be deleted while one
    // of its notifiers is being handled).
    void setOwner(std::function<void(Connection*)> closed) { m_closed = std::move(closed); }

private:
    struct Outgoing {
        QByteArray data;
        QByteArray body;                        // after data, when there is no file
        std::shared_ptr<const KeptBody> file;   // after data
        qint64 written = 0;
        SendHandler handler;
        bool last = false;  // the connection ends after it (see sendLast)
        qint64 size() const;
    };

    void queue(Outgoing message);
    // One write of what is left of the message: bytes taken, or -1 with errno set.
    qint64 writeSome(Outgoing& message);

    void onReadable();
    void onWritable();
    void flush();
    void failQueued(const QString& error);
    void deliverSent(SendHandler handler, std::optional<QString> error);
    // The last message is written: the connection ends and tells the sender at once.
    void endAfterLast(SendHandler handler);
    void startDrain();
    // The descriptor is closed after cancel(): to the owner, or deleted later.
    void release();
    void closeDescriptor();
    void setWriteWatched(bool watched);
    // A buffer of the largest piece to read into, that only this connection holds; none when
    // every kept one is still in use.
    QByteArray* streamingBuffer();

protected:
    void timerEvent(QTimerEvent* event) override;

private:

    int m_fd;
    ConnectionID m_id;
    ConnectionOptions m_options;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    int m_drainTimer = 0;  // while draining
    qsizetype m_lastPiece = 0;  // bytes the last read took
    bool m_streaming = false;   // a large piece has come: pieces go into kept buffers
    std::vector<QByteArray> m_pieces;  // buffers of large pieces, used again once nobody else holds them

    qsizetype m_receiveMaximum = 0;
    ReceiveHandler m_receiveHandler;
    std::function<void()> m_peerHandler;
    std::function<void(Connection*)> m_closed;
    std::deque<Outgoing> m_outgoing;

    bool m_cancelled = false;
    bool m_draining = false;
    bool m_broken = false;  // a write or read failed; nothing more can be sent
    bool m_ended = false;   // the last message is written
    bool m_released = false;
    std::optional<QString> m_brokenReason;
};

}  // namespace server
