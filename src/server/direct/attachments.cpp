// Attachment chunks: a file the RPC offered (a recording's audio) is fetched piece by piece, each
// chunk sealed for the pairing on its own, in any order, until its last chunk has been served.

#include "server/api_server.h"

#include "platform/async.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/uuid.h"

#include <QFile>
#include <QPointer>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Up to `length` bytes of the file from `offset`; an error when it cannot be opened or read.
platform::Expected<QByteArray> readChunk(const QString& file, qint64 offset, qint64 length) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return platform::fail(QStringLiteral("open"));
    QByteArray data(length, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, data.data() + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return platform::fail(QStringLiteral("read"));
        }
        if (n == 0) break;
        done += n;
    }
    if (::close(fd) != 0) return platform::fail(QStringLiteral("close"));
    data.truncate(done);
    return data;
}

}  // namespace

QCoro::Task<void> ApiServer::handleAttachmentChunk(HTTPRequest request, server::ConnectionID connection) {
    const auto notFound = [&] { sendError(404, QStringLiteral("attachment_not_found"), connection); };
    const std::optional<server::direct::Pairing> pairing = pairingConfigurationProvider ? pairingConfigurationProvider() : std::nullopt;
    if (!pairing || !pairing->keys) co_return notFound();
    const auto packet = coding::decodeBytes<server::direct::AttachmentChunkPacket>(request.body);
    if (!packet || packet->sessionID != pairing->sessionID) co_return notFound();
    const auto attachmentID = platform::uuid::parse(packet->attachmentID);
    if (!attachmentID || !directAttachments.contains(*attachmentID)) co_return notFound();
    const server::direct::Attachment attachment = directAttachments.value(*attachmentID);
    // An expired entry stays in the table but is never served again.
    if (attachment.expiresAt <= now() || packet->index < 0) co_return notFound();

    // The size is read anew for every chunk: the file may have changed or gone since the offer.
    const auto size = platform::files::fileSize(attachment.filePath);
    if (!size || *size <= 0 || packet->index > (*size - 1) / server::direct::kChunkBytes) {
        directAttachments.remove(*attachmentID);
        co_return sendError(400, QStringLiteral("invalid_attachment_chunk"), connection);
    }
    // Reading, sealing and encoding 3 MiB is the worker's, so the phone's parallel fetches run at once.
    const qint64 offset = packet->index * server::direct::kChunkBytes;
    auto work = [file = attachment.filePath, offset, keys = pairing->keys, id = *attachmentID,
                 index = packet->index]() -> std::optional<std::pair<qint64, QByteArray>> {
        auto chunk = readChunk(file, offset, server::direct::kChunkBytes);
        if (!chunk || chunk->isEmpty()) return std::nullopt;
        const qint64 length = chunk->size();
        const auto sealed = keys->sealChunk(*chunk, id, index);
        // Each of the phone's fetches holds at most two chunks' worth at a time.
        chunk->clear();
        if (!sealed) return std::nullopt;
        return std::pair{length, server::direct::attachmentChunkJSON(id, index, *sealed)};
    };
    QPointer<ApiServer> self(this);
    const auto answer = co_await platform::runBlocking(work);
    if (!self) co_return;
    if (!answer) {
        directAttachments.remove(*attachmentID);
        co_return sendError(500, QStringLiteral("attachment_read_failed"), connection);
    }
    if (offset + answer->first >= *size) directAttachments.remove(*attachmentID);
    sendResponse(200, answer->second, QString::fromLatin1(server::kJSONContentType), connection);
}
