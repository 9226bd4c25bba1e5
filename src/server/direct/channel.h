#pragma once
// What the direct channel (the local-network listener and its six routes) works with: the
// settings of the listener, what it needs of the pairing side, and the state it keeps.
//
// The pairing side knows the pairing's secret and how keys are derived from it; the channel only
// asks it to open and seal, naming the message, upload or attachment and the chunk. That keeps
// the pairing's keys, words and records where they belong while the server owns the channel.

#include "platform/crypto.h"
#include "platform/result.h"
#include "server/direct/packets.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace multipart {
class StagedMultipartForm;
}

namespace server::direct {

// ---- What the channel needs of the pairing side -------------------------------------------------

// Seals and opens the packets of one pairing.
class PairingKeys {
public:
    virtual ~PairingKeys() = default;
    // An envelope of the phone, sealed for `messageID` in the request direction.
    virtual platform::Expected<QByteArray> openRequest(QByteArrayView sealed, const QUuid& messageID) const = 0;
    // An envelope of the Mac, sealed for `messageID` in the response direction.
    virtual platform::Expected<QByteArray> sealResponse(QByteArrayView plaintext, const QUuid& messageID) const = 0;
    // Chunk `index` of the upload or attachment `id`. A chunk is opened where its box lies (the
    // plaintext follows the box's 12-byte nonce; its length is returned) and sealed in pieces as
    // it is encoded.
    virtual platform::Expected<qsizetype> openChunkInPlace(char* sealed, qsizetype size, const QUuid& id, qint64 index) const = 0;
    virtual platform::Expected<platform::crypto::Sealer> chunkSealer(const QUuid& id, qint64 index) const = 0;
};

// The pairing in effect.
struct Pairing {
    QString sessionID;    // compared byte for byte with the session id of every packet
    QString accessToken;  // the bearer token with which sealed requests are replayed
    std::shared_ptr<const PairingKeys> keys;
};
using PairingProvider = std::function<std::optional<Pairing>()>;

// Sealing keyed by the secret of a local offer: the phone's claim, and the bootstrap answer.
class OfferKeys {
public:
    virtual ~OfferKeys() = default;
    virtual platform::Expected<QByteArray> openClaim(QByteArrayView sealed, const QString& secret) const = 0;
    virtual platform::Expected<QByteArray> sealBootstrap(QByteArrayView plaintext, const QString& secret) const = 0;
};

// The base64url text of the Mac's signing public key, advertised as "identity"; an error keeps the
// listener unadvertised.
using IdentityProvider = std::function<QCoro::Task<platform::Expected<QString>>()>;

// ---- Settings -----------------------------------------------------------------------------------

struct ListenerSettings {
    QHostAddress address = QHostAddress(QHostAddress::Any);
    quint16 port = 8788;
    // After a switch to the "relay" mode the listener stops this much later.
    std::chrono::milliseconds stopDelay{750};
    bool advertise = true;
    // A connection's request head must be complete this long after it was accepted.
    std::chrono::milliseconds headDeadline{10000};
    // Connections one peer address may hold at once.
    int connectionsPerPeer = 4;
    // How often expired uploads and attachments are pruned.
    std::chrono::milliseconds pruneInterval{60000};
    // The computer's name for the advertisement (none: "Tavlo Mac").
    std::function<std::optional<QString>()> hostName;
};

// ---- Fixed values ---------------------------------------------------------------------------------

inline constexpr const char* kServiceType = "_tavlobackend._tcp";
inline constexpr const char* kIdentityTxtKey = "identity";
inline constexpr const char* kFallbackServiceName = "Tavlo Mac";
inline constexpr qint64 kChunkBytes = 3145728;
inline constexpr qint64 kLargestTransfer = 524288000;  // an upload or an attachment
inline constexpr qint64 kTransferLifetimeSeconds = 900;
inline constexpr int kMaximumOpenUploads = 2;
inline constexpr qint64 kReplayLifetimeSeconds = 86400;
inline constexpr int kMaximumReplayEntries = 65536;
inline constexpr qint64 kLocalOfferLifetimeSeconds = 300;
inline constexpr int kLongestDeviceName = 120;
inline constexpr int kBootstrapProtocolVersion = 3;
inline constexpr const char* kUploadFolderPrefix = "macclient-direct-upload-";

// ---- State --------------------------------------------------------------------------------------

// The local pairing offer waiting for a claim.
struct PendingLocalPairing {
    QString offerID;
    QString secret;
    QString accessToken;
    QString serverName;
    QDateTime expiresAt;
};

// The accepted claim, picked up by the pairing controller.
struct LocalPairingClaim {
    QString offerID;
    QString sessionID;
    QString deviceName;
    QString serverName;
};

// An upload's body file, open from the start to the end, and what every chunk reuses (uploads.cpp).
struct UploadBody;

struct UploadState {
    DirectLocalUploadManifest manifest;
    QString directory;
    QString filePath;
    qint64 nextChunkIndex = 0;
    qint64 writtenBytes = 0;
    QDateTime expiresAt;
    // A chunk is being opened and written on a worker; another one meanwhile is refused.
    bool chunkInProgress = false;
    std::shared_ptr<UploadBody> body;
};

struct Attachment {
    QString filePath;
    QDateTime expiresAt;
};

// A recording's audio file as the RPC offers it for download.
struct AudioFile {
    QString path;
    std::optional<QUuid> activeAudioVersionID;
};
using AudioLookup = std::function<std::optional<AudioFile>(const QUuid& recordingID)>;

}  // namespace server::direct

namespace server::direct {

// The API's one upload path, which the channel hands a finished chunked upload to.
struct UploadResult {
    int status = 0;
    QByteArray body;
};
struct UploadPath {
    // Whether the request is one of the uploads that may be carried out from a body file.
    std::function<bool(const QString& method, const QString& path, const QMap<QString, QString>& headers)> accepts;
    // Carries the request out from its body file, with the multipart form split off as the body
    // arrived when there is one (null: the body file is parsed): the reply's status and JSON
    // body, or why it was refused or failed.
    std::function<QCoro::Task<platform::Expected<UploadResult>>(QString method, QString path, QMap<QString, QString> headers, QString bodyFile,
                                                                std::shared_ptr<const multipart::StagedMultipartForm> form)>
        finish;
    // A plain recording upload: a multipart body file and its boundary, created as a recording.
    std::function<QCoro::Task<platform::Status>(QString bodyFile, QString boundary)> finishMultipartRecording;
};

}  // namespace server::direct
