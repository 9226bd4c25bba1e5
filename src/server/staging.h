#pragma once
// Staged request bodies: private folders in the server's temporary folder for bodies that arrive
// in pieces, the reading of a large upload's body on a thread of its own (split into its parts
// as it arrives when it is a multipart form), and who is on the other end of a connection.

#include "server/deadlines.h"
#include "server/multipart/streaming_parser.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <limits>
#include <optional>

class QThreadPool;

namespace server {

struct StagedBody {
    QString folder;  // <prefix><UUID>, permissions 0700
    QString file;    // "request-body" inside it, permissions 0600
    int fd = -1;     // open for writing; the caller closes it
};

// A new folder with its empty body file; none when either cannot be made (nothing is left behind),
// with the system's reason in `why` when given.
std::optional<StagedBody> createStagingFolder(const QString& prefix, QString* why = nullptr);
// What a client is told when its body could not be staged: "Die Anfrage konnte nicht
// zwischengespeichert werden: <reason>".
QString stagingFailureText(const QString& reason);

// The numeric address of a connected socket's peer.
QByteArray peerAddress(int descriptor);

// How the reading of a staged body ended.
struct StagedBodyResult {
    // `silence`: no byte for the silence limit, or the body fell below its pace.
    enum class Outcome { complete, stagingFailed, overflow, incomplete, silence, readError };
    Outcome outcome = Outcome::complete;
    QString error;  // of a failed read or of the staging, a German sentence
    qint64 largestPiece = 0;
};

// A multipart body parsed as it arrives. Its first bytes are held until it is known where the
// first large file part starts, so that the body can be laid out with that part on a block
// boundary of the file (see server/multipart/streaming_parser.h); a body that never has one, or
// holds more than kHeldBytes before it, is staged as sent.
struct StagedParts {
    static constexpr qsizetype kHeldBytes = 4 * 1048576;
    static constexpr qint64 kWritebackStep = 8 * 1048576;

    StagedParts(QByteArray delimiter, qint64 blockSize) : parser(std::move(delimiter)), blockSize(blockSize) {}

    // Parses and stages one piece; false when the staged file could not be written.
    bool stage(int fd, const char* data, qsizetype size);
    bool finish(int fd) { return placed || place(fd, 0); }

    multipart::StreamingParser parser;
    qint64 blockSize;
    QByteArray held;
    bool placed = false;
    qint64 shift = 0;
    qint64 written = 0;  // body bytes in the file
    qint64 flushed = 0;  // of which the disk was asked to write

private:
    bool place(int fd, qint64 at);
};

// A staged body read from the socket and written on a thread of its own. While the body of a
// large upload arrives the main thread does nothing for it: every receive call on a socket that
// the client keeps filling contends with the client's side for the socket's lock, and on a
// loaded machine a holder of that lock that loses its processor holds the reader for many
// milliseconds; writing into the page cache waits whenever the kernel throttles a writer that
// runs ahead of the disk. The thread reads into one buffer and writes each piece before it reads
// the next, so the client is held back by the socket's window while the disk is behind, and
// memory stays bounded. It works on a descriptor of its own for the socket (the connection may
// close its own meanwhile) and tells the main thread once, when the body is complete or the
// reading ended otherwise; after abandon() it tells nothing. The body file's descriptor is
// closed when the last owner lets go: a request dropped in the middle never has its file closed
// under a running write.
struct BodyReader : std::enable_shared_from_this<BodyReader> {
    using Result = StagedBodyResult;
    using Outcome = Result::Outcome;
    using Done = std::function<void(const Result&)>;

    // What the reading is held to: the silence allowed between two pieces and the body's pace,
    // counted from `bodyStartedAt` with the bytes that came before the reading started.
    struct Limits {
        std::chrono::milliseconds silence{30000};
        BodyPace pace;
        Deadlines::Clock::time_point bodyStartedAt = Deadlines::Clock::now();
        qsizetype pieceBytes = 131072;
    };

    BodyReader(int descriptor, std::shared_ptr<StagedParts> staged) : fd(descriptor), parts(std::move(staged)) {}
    ~BodyReader();
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // Starts reading `remaining` body bytes from the socket after staging `first`; `done` is
    // called on `context`'s thread, at most once.
    bool start(int socketDescriptor, QByteArray first, qint64 remainingBytes, const Limits& limits, QObject* doneContext, Done whenDone);
    // Stops the reading; nothing is told any more. Safe from the main thread at any time.
    void abandon();

    // At most two large uploads run at once; each has a thread for its whole body.
    static QThreadPool* pool();

    const int fd;
    const std::shared_ptr<StagedParts> parts;

private:
    bool stage(const char* data, qsizetype size);
    void run(const QByteArray& first);
    Outcome read(const QByteArray& first, Result& result);

    int m_socket = -1;
    int m_wake = -1;
    QObject* m_context = nullptr;
    Done m_done;
    qint64 m_remaining = 0;
    Limits m_limits;
    std::mutex m_lock;
    bool m_abandoned = false;
};

}  // namespace server
