// File downloads: the usual head, then the file in chunks of 1 MiB, each read only after the
// previous one has been taken by the network, so a transfer holds at most one chunk in memory.

#include "server/api_server.h"

#include "platform/files.h"
#include "platform/logging.h"

#include <QFileInfo>
#include <QTimer>

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using server::ApiServer;

void ApiServer::sendFileResponse(int status, const QString& file, const QString& contentType,
                                        const server::ResponseHeaders& extraHeaders, const std::optional<QString>& cleanup,
                                        server::ConnectionID connection) {
    struct stat st;
    const bool readable = ::stat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode);
    if (!readable) {
        if (cleanup) {
            const QFileInfo info(*cleanup);
            if (info.isDir() && !info.isSymLink()) (void)platform::files::removeTree(*cleanup);
            else (void)platform::files::removeFile(*cleanup);
        }
        sendError(404, QStringLiteral("audio_file_missing"), connection);
        return;
    }
    if (!m_connections.contains(connection)) {
        if (cleanup) (void)platform::files::removeTree(*cleanup);
        return;
    }
    if (cleanup) m_responseFileCleanupPaths.insert(connection, *cleanup);
    stopReceptionLimits(connection);
    const qint64 total = st.st_size;
    auto head = server::responseHead(status, contentType, total, extraHeaders);
    if (!head) {
        qCWarning(lcServer) << "File response refused:" << head.errorMessage();
        sendError(500, QStringLiteral("invalid_response_header"), connection);
        return;
    }
    server::Connection* socket = m_connections.value(connection);
    QPointer<ApiServer> self(this);
    socket->send(*head, [self, file, total, connection](const std::optional<QString>& error) {
        if (!self || !self->m_connections.contains(connection)) return;
        if (error) {
            self->closeConnection(connection);
            return;
        }
        self->sendFileChunk(file, 0, total, connection);
    });
}

void ApiServer::sendFileChunk(QString file, qint64 offset, qint64 total, server::ConnectionID connection) {
    server::Connection* socket = m_connections.value(connection);
    if (!socket) return;
    if (offset >= total) {
        closeConnection(connection);
        return;
    }
    // The file is opened afresh for every chunk; no handle stays open between chunks.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        closeConnection(connection);
        return;
    }
    const qint64 wanted = std::min(total - offset, fileChunkBytes);
    QByteArray chunk(wanted, Qt::Uninitialized);
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd, chunk.data() + got, static_cast<size_t>(wanted - got), offset + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    if (got == 0) {
        // Read error or the file shrank: the client sees a body shorter than announced.
        closeConnection(connection);
        return;
    }
    chunk.resize(got);
    ++m_statistics.fileChunksSent;
    m_statistics.largestFileChunk = std::max(m_statistics.largestFileChunk, got);
    QPointer<ApiServer> self(this);
    socket->send(std::move(chunk), [self, file, offset, got, total, connection](const std::optional<QString>& error) {
        if (!self || !self->m_connections.contains(connection)) return;
        if (error) {
            self->closeConnection(connection);
            return;
        }
        self->sendFileChunk(file, offset + got, total, connection);
    });
}
