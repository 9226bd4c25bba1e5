#pragma once
// The JSON records of the direct channel: the packets in the HTTP bodies of the six direct routes,
// the records sealed inside them, the request-response envelope and the upload manifest. Every
// listed key is required when a packet is read (a missing key, a null or another JSON type makes
// the whole body undecodable); unknown keys are ignored; a written packet holds exactly its keys.

#include "platform/coding_fields.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>
#include <tuple>

namespace server::direct {

// ---- Phone to Mac -----------------------------------------------------------------------------

// POST "/api/v1/direct/pair/claim".
struct ClaimPacket {
    QString offerID;
    QString ciphertext;  // base64url text of a sealed DirectLocalPairingClaim
    static constexpr auto codingFields() {
        return std::tuple{coding::field("offerID", &ClaimPacket::offerID), coding::field("ciphertext", &ClaimPacket::ciphertext)};
    }
};

// POST "/api/v1/direct/pair/revoke", "/api/v1/direct/rpc" and "/api/v1/direct/upload/start".
struct RequestPacket {
    QString sessionID;
    QString messageID;   // UUID text, either letter case
    QString ciphertext;  // base64url text of the sealed payload
    static constexpr auto codingFields() {
        return std::tuple{coding::field("sessionID", &RequestPacket::sessionID), coding::field("messageID", &RequestPacket::messageID),
                          coding::field("ciphertext", &RequestPacket::ciphertext)};
    }
};

// POST "/api/v1/direct/upload/chunk".
struct UploadChunkPacket {
    QString sessionID;
    QString uploadID;
    qint64 index = 0;
    QString ciphertext;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("sessionID", &UploadChunkPacket::sessionID), coding::field("uploadID", &UploadChunkPacket::uploadID),
                          coding::field("index", &UploadChunkPacket::index), coding::field("ciphertext", &UploadChunkPacket::ciphertext)};
    }
};

// POST "/api/v1/direct/attachment/chunk"; nothing in it is sealed.
struct AttachmentChunkPacket {
    QString sessionID;
    QString attachmentID;
    qint64 index = 0;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("sessionID", &AttachmentChunkPacket::sessionID),
                          coding::field("attachmentID", &AttachmentChunkPacket::attachmentID),
                          coding::field("index", &AttachmentChunkPacket::index)};
    }
};

// ---- Mac to phone -----------------------------------------------------------------------------

// The answer of the RPC, and of the last chunk of an upload.
struct SealedResponsePacket {
    QString messageID;   // a fresh random UUID in lower case
    QString ciphertext;  // base64url text of a sealed DirectRelayRPCEnvelope
    static constexpr auto codingFields() {
        return std::tuple{coding::field("messageID", &SealedResponsePacket::messageID),
                          coding::field("ciphertext", &SealedResponsePacket::ciphertext)};
    }
};

// One sealed chunk of an attachment.
struct AttachmentChunkResponse {
    QString attachmentID;  // lower case
    qint64 index = 0;
    QString ciphertext;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("attachmentID", &AttachmentChunkResponse::attachmentID),
                          coding::field("index", &AttachmentChunkResponse::index),
                          coding::field("ciphertext", &AttachmentChunkResponse::ciphertext)};
    }
};

// ---- Sealed inside ----------------------------------------------------------------------------

struct DirectLocalPairingClaim {
    QString offerID;
    QString deviceName;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("offerID", &DirectLocalPairingClaim::offerID),
                          coding::field("deviceName", &DirectLocalPairingClaim::deviceName)};
    }
};

// What the phone learns when it pairs: the bearer token and the Mac's name.
struct DirectPairingBootstrap {
    int protocolVersion = 0;
    QString accessToken;
    QString serverName;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("protocolVersion", &DirectPairingBootstrap::protocolVersion),
                          coding::field("accessToken", &DirectPairingBootstrap::accessToken),
                          coding::field("serverName", &DirectPairingBootstrap::serverName)};
    }
    bool operator==(const DirectPairingBootstrap& o) const { return coding::fieldsEqual(*this, o); }
};

struct DirectLocalPairingClaimResponse {
    QString sessionID;
    QString serverName;
    QString encryptedBootstrap;  // base64url text of the sealed DirectPairingBootstrap
    static constexpr auto codingFields() {
        return std::tuple{coding::field("sessionID", &DirectLocalPairingClaimResponse::sessionID),
                          coding::field("serverName", &DirectLocalPairingClaimResponse::serverName),
                          coding::field("encryptedBootstrap", &DirectLocalPairingClaimResponse::encryptedBootstrap)};
    }
};

// A file the phone fetches in sealed chunks of 3 MiB.
struct DirectRelayAttachment {
    QUuid id;
    qint64 byteCount = 0;
    int chunkCount = 0;
    QString contentType;
    QString fileExtension;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &DirectRelayAttachment::id), coding::field("byteCount", &DirectRelayAttachment::byteCount),
                          coding::field("chunkCount", &DirectRelayAttachment::chunkCount),
                          coding::field("contentType", &DirectRelayAttachment::contentType),
                          coding::field("fileExtension", &DirectRelayAttachment::fileExtension)};
    }
    bool operator==(const DirectRelayAttachment& o) const { return coding::fieldsEqual(*this, o); }

    static constexpr qint64 kChunkBytes = 3'145'728;
    static constexpr qint64 kMaxByteCount = 524'288'000;
    // The size an attachment is announced with on the relay: its bytes plus 16 per chunk; nothing
    // when the two do not describe an attachment (1 … 500 MiB, chunks of 3 MiB, the last holding
    // the rest).
    static constexpr std::optional<qint64> sealedSize(qint64 byteCount, qint64 chunkCount) {
        if (byteCount - 1 < 0 || byteCount - 1 > kMaxByteCount - 1) return std::nullopt;
        if (chunkCount != (byteCount - 1) / kChunkBytes + 1) return std::nullopt;
        return byteCount + 16 * chunkCount;
    }
};

// An ordinary API request, and its answer. A request carries the first five fields.
struct DirectRelayRPCEnvelope {
    QUuid correlationID;
    QString method;
    QString path;  // path and optional query
    QMap<QString, QString> headers;
    QByteArray body;  // standard base64 in JSON
    std::optional<int> status;
    std::optional<QMap<QString, QString>> responseHeaders;
    std::optional<DirectRelayAttachment> attachment;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("correlationID", &DirectRelayRPCEnvelope::correlationID),
                          coding::field("method", &DirectRelayRPCEnvelope::method), coding::field("path", &DirectRelayRPCEnvelope::path),
                          coding::field("headers", &DirectRelayRPCEnvelope::headers), coding::field("body", &DirectRelayRPCEnvelope::body),
                          coding::field("status", &DirectRelayRPCEnvelope::status),
                          coding::field("responseHeaders", &DirectRelayRPCEnvelope::responseHeaders),
                          coding::field("attachment", &DirectRelayRPCEnvelope::attachment)};
    }
    bool operator==(const DirectRelayRPCEnvelope& o) const { return coding::fieldsEqual(*this, o); }
};

// Describes a chunked upload: the request it will become and how its body arrives.
struct DirectLocalUploadManifest {
    QUuid uploadID;
    QUuid correlationID;
    QString method;
    QString path;
    QMap<QString, QString> headers;
    qint64 byteCount = 0;
    qint64 chunkCount = 0;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("uploadID", &DirectLocalUploadManifest::uploadID),
                          coding::field("correlationID", &DirectLocalUploadManifest::correlationID),
                          coding::field("method", &DirectLocalUploadManifest::method),
                          coding::field("path", &DirectLocalUploadManifest::path),
                          coding::field("headers", &DirectLocalUploadManifest::headers),
                          coding::field("byteCount", &DirectLocalUploadManifest::byteCount),
                          coding::field("chunkCount", &DirectLocalUploadManifest::chunkCount)};
    }
};

// An upload chunk's packet as read from its body: the small fields decoded as usual, the
// ciphertext (3 MiB of sealed chunk as base64url text) left in the text it came in, which is
// decoded on a worker rather than where the request is read.
struct UploadChunkText {
    UploadChunkPacket packet;  // without its ciphertext
    QByteArray source;
    qsizetype from = 0;
    qsizetype length = 0;
    QByteArrayView ciphertext() const { return QByteArrayView(source).sliced(from, length); }
};
std::optional<UploadChunkText> readUploadChunkPacket(const QByteArray& body);

// Message ids enter keys, additional data and replay keys in lower case.
QString lowerUUID(const QUuid& id);

// The JSON text of the two packets that carry whole sealed boxes, written directly with the box's
// base64url text: their values are a UUID made here, a number and base64url text, none of which
// needs escaping, and a general encoder spends more time on a 4 MiB string than the sealing does.
QByteArray sealedResponseJSON(const QUuid& messageID, QByteArrayView box);
// An attachment chunk's answer is this prefix, the box's base64url text and kJSONStringEnd: the
// box is encoded into it as it is sealed.
QByteArray attachmentChunkJSONPrefix(const QUuid& attachmentID, qint64 index);
inline constexpr QByteArrayView kJSONStringEnd = "\"}";

}  // namespace server::direct
