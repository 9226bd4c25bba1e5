// Attachment chunks: a file the RPC offered (a recording's audio) is fetched piece by piece, each
// chunk sealed for the pairing on its own, in any order, until its last chunk has been served.

#include "server/api_server.h"

#include "platform/async.h"
#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/uuid.h"

#include <QFile>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes read, sealed and encoded at a time: a multiple of three, so that the pieces' base64url
// texts join into the text of the whole box.
constexpr qsizetype kPieceBytes = 3 * 16384;

// Chunk `index` of `file` (up to `length` bytes from `offset`) as its answer's JSON text. The
// file is read, sealed and encoded piece by piece straight into the answer, so a chunk in flight
// costs one buffer of its encoded size. With the count of the file's bytes in it; nothing when
// the file cannot be read or holds no byte there, or the box cannot be sealed.
std::optional<std::pair<qint64, QByteArray>> sealedChunkAnswer(const QString& file, qint64 offset, qint64 length,
                                                               const server::direct::PairingKeys& keys, const QUuid& id, qint64 index) {
    auto sealer = keys.chunkSealer(id, index);
    if (!sealer) return std::nullopt;
    const platform::files::ClosingDescriptor opened{::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC)};
    const int fd = opened.fd;
    if (fd < 0) return std::nullopt;

    const QByteArray prefix = server::direct::attachmentChunkJSONPrefix(id, index);
    const qsizetype boxBytes = platform::crypto::kSealedOverheadBytes + length;
    QByteArray answer(prefix.size() + platform::crypto::base64urlLength(boxBytes) + server::direct::kJSONStringEnd.size(), Qt::Uninitialized);
    char* at = answer.data();
    std::memcpy(at, prefix.constData(), static_cast<size_t>(prefix.size()));
    at += prefix.size();
    at += platform::crypto::writeBase64url(sealer->nonce(), at);

    QByteArray plain(kPieceBytes, Qt::Uninitialized);
    QByteArray sealed(kPieceBytes + platform::crypto::kChaChaTagBytes, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qsizetype want = static_cast<qsizetype>(std::min<qint64>(kPieceBytes, length - done));
        qsizetype got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, plain.data() + got, static_cast<size_t>(want - got), offset + done + got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;  // the file has shrunk since its size was read: the chunk ends here
            got += n;
        }
        if (got > 0 && !sealer->add(QByteArrayView(plain.constData(), got), sealed.data())) return std::nullopt;
        done += got;
        if (got == want && done < length) {
            at += platform::crypto::writeBase64url(QByteArrayView(sealed.constData(), got), at);
            continue;
        }
        if (done == 0) return std::nullopt;
        const auto tag = sealer->finish();
        if (!tag) return std::nullopt;
        std::memcpy(sealed.data() + got, tag->constData(), static_cast<size_t>(tag->size()));
        at += platform::crypto::writeBase64url(QByteArrayView(sealed.constData(), got + tag->size()), at);
        break;
    }
    std::memcpy(at, server::direct::kJSONStringEnd.data(), static_cast<size_t>(server::direct::kJSONStringEnd.size()));
    at += server::direct::kJSONStringEnd.size();
    answer.truncate(at - answer.constData());
    return std::pair{done, std::move(answer)};
}

}  // namespace

QCoro::Task<void> server::ApiServer::handleAttachmentChunk(server::HTTPRequest request, server::ConnectionID connection) {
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
    const qint64 length = std::min(server::direct::kChunkBytes, *size - offset);
    auto work = [file = attachment.filePath, offset, length, keys = pairing->keys, id = *attachmentID, index = packet->index] {
        return sealedChunkAnswer(file, offset, length, *keys, id, index);
    };
    QPointer<server::ApiServer> self(this);
    const auto answer = co_await platform::runBlocking(work);
    if (!self) co_return;
    if (!answer) {
        directAttachments.remove(*attachmentID);
        co_return sendError(500, QStringLiteral("attachment_read_failed"), connection);
    }
    if (offset + answer->first >= *size) directAttachments.remove(*attachmentID);
    sendResponse(200, answer->second, QString::fromLatin1(server::kJSONContentType), connection);
}
