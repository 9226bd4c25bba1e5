#include "server/direct/packets.h"

#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/uuid.h"

#include <cstring>

namespace server::direct {

QString lowerUUID(const QUuid& id) { return platform::uuid::toText(id).toLower(); }

std::optional<UploadChunkText> readUploadChunkPacket(const QByteArray& body) {
    if (const auto cut = coding::cutStringMember(body, "ciphertext")) {
        auto packet = coding::decodeBytes<UploadChunkPacket>(cut->rest);
        if (packet && packet->ciphertext.isEmpty()) return UploadChunkText{std::move(*packet), body, cut->from, cut->length};
        // Refused: the whole text decides.
    }
    auto packet = coding::decodeBytes<UploadChunkPacket>(body);
    if (!packet) return std::nullopt;
    QByteArray text = packet->ciphertext.toLatin1();
    // A character outside Latin-1 turns into "?", which no base64url text holds either.
    packet->ciphertext.clear();
    const qsizetype length = text.size();
    return UploadChunkText{std::move(*packet), std::move(text), 0, length};
}

namespace {

// `prefix`, the base64url text of `box` and `suffix`, in one allocation of their joint size.
QByteArray withBase64urlBetween(const QByteArray& prefix, QByteArrayView box, QByteArrayView suffix) {
    const qsizetype encoded = platform::crypto::base64urlLength(box.size());
    QByteArray out(prefix.size() + encoded + suffix.size(), Qt::Uninitialized);
    char* at = out.data();
    std::memcpy(at, prefix.constData(), static_cast<size_t>(prefix.size()));
    at += prefix.size();
    at += platform::crypto::writeBase64url(box, at);
    std::memcpy(at, suffix.data(), static_cast<size_t>(suffix.size()));
    return out;
}

}  // namespace

QByteArray sealedResponseJSON(const QUuid& messageID, QByteArrayView box) {
    return withBase64urlBetween("{\"messageID\":\"" + lowerUUID(messageID).toLatin1() + "\",\"ciphertext\":\"", box, kJSONStringEnd);
}

QByteArray attachmentChunkJSONPrefix(const QUuid& attachmentID, qint64 index) {
    return "{\"attachmentID\":\"" + lowerUUID(attachmentID).toLatin1() + "\",\"index\":" + QByteArray::number(index) + ",\"ciphertext\":\"";
}

}  // namespace server::direct
