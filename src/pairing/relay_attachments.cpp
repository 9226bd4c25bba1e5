/*
 * Carries one recording's audio from the local server to a file and from that file to the relay.
 * The download writes to a partial file, turns local failures into a status and body for the
 * phone, and renames the file into place only once its size is known. The descriptor it fills in
 * is what the sender works from: size and chunk count must agree before anything is announced, and
 * the relay's count of received chunks decides where sending starts. A send that stopped halfway
 * can thus go on in a later call with the same attachment id and file.
 */
#include "pairing/relay_attachments.h"

#include "pairing/keys.h"
#include "pairing/relay_transport.h"
#include "platform/errors.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "server/direct/replay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace pairing {

namespace {

constexpr qint64 kChunkBytes = DirectRelayAttachment::kChunkBytes;
constexpr qint64 kLargest = DirectRelayAttachment::kMaxByteCount;
constexpr qint64 kErrorBodyBytes = 1'048'576;

// The first header of that name wins, whatever its letter case. A missing header gives nullopt,
// which callers can tell from one that is present but empty.
std::optional<QString> header(const QList<QPair<QByteArray, QByteArray>>& headers, const char* name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return QString::fromUtf8(value);
    }
    return std::nullopt;
}

}  // namespace

bool isRelayAudioPath(const QString& path) {
    const QStringList parts = path.section(QLatin1Char('?'), 0, 0).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The size test comes first because the later ones index parts[0] to parts[4]; a shorter path
    // such as "/api/v1" would otherwise read past the list.
    return parts.size() == 5 && parts[0] == QLatin1String("api") && parts[1] == QLatin1String("v1") &&
           parts[2] == QLatin1String("recordings") && platform::uuid::parse(parts[3]).has_value() && parts[4] == QLatin1String("audio");
}

QCoro::Task<RelayResult<AttachmentDownload>> downloadRelayAttachment(server::direct::LoopbackRequest request,
                                                                     DirectRelayAttachment expected, QString file) {
    // A file left from an earlier pass is the audio when it has the expected size; a provisional
    // descriptor (0 bytes) never matches an empty file.
    if (expected.byteCount >= 1 && platform::files::isRegularFileNoFollow(file) && platform::files::fileSize(file) == expected.byteCount) {
        // A reused file gives back the caller's own descriptor with status 200 and no headers, so
        // a caller must not expect the local answer's headers here.
        co_return AttachmentDownload{expected, {}, 200, std::nullopt};
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (auto made = platform::files::makeFolder(folder, 0700, true); !made) co_return RelayError(made.error());
    // Downloaded next to its place, so putting it there is one rename.
    const QString partial = QDir(folder).filePath(QStringLiteral(".download-") + platform::uuid::toText(platform::uuid::make()).toLower());
    request.bodyFile = partial;
    request.largestBodyFile = kLargest;
    QCoro::Task<platform::Expected<server::direct::LoopbackReply>> call = server::direct::sendLoopbackRequest(std::move(request));
    const auto reply = co_await call;
    if (!reply) {
        QFile::remove(partial);
        co_return RelayError(reply.error());
    }
    AttachmentDownload out;
    out.status = reply->status;
    out.headers = server::direct::replay::answerHeaders(reply->headers);
    // An error body was streamed into the partial file like any other, so it is read back from
    // there. This test stands before the size limit, so an oversized error answer keeps its own
    // status instead of becoming a 413. If the file cannot be opened, the body stays empty.
    if (reply->status < 200 || reply->status > 299) {
        QByteArray body;
        QFile f(partial);
        if (f.open(QIODevice::ReadOnly)) body = f.read(kErrorBodyBytes);
        QFile::remove(partial);
        out.localError = RelayLocalHTTPError{reply->status, body};
        co_return out;
    }
    if (reply->bodyFileOverLimit) {
        QFile::remove(partial);
        const QJsonObject body{{QStringLiteral("error"), QStringLiteral("audio_too_large_for_relay")},
                               {QStringLiteral("message"),
                                QStringLiteral("Die Audiodatei überschreitet das Größenlimit der verschlüsselten Relay-Übertragung (500 MiB).")}};
        out.localError = RelayLocalHTTPError{413, QJsonDocument(body).toJson(QJsonDocument::Compact)};
        co_return out;
    }
    // At least one byte is required: the count below would give an empty file one chunk, and
    // sendRelayAttachment refuses a byteCount under 1.
    const auto size = platform::files::fileSize(partial);
    if (!size || *size < 1) {
        QFile::remove(partial);
        co_return RelayError(DirectPairingError::invalidEncryptedPayload());
    }
    static const QRegularExpression extensionPattern(QStringLiteral("^[a-z0-9]{1,8}$"));
    const auto extension = header(reply->headers, "x-audio-file-extension");
    out.attachment.id = expected.id;
    out.attachment.byteCount = *size;
    // Rounds up: 3,145,728 bytes make one chunk, 3,145,729 make two. sendRelayAttachment checks
    // with the same formula, so the two must change together.
    out.attachment.chunkCount = static_cast<int>((*size - 1) / kChunkBytes + 1);
    out.attachment.contentType = header(reply->headers, "content-type").value_or(QStringLiteral("application/octet-stream"));
    // Only a short lower-case name without a dot is taken over: "mp3" stays, while "MP3", ".mp3"
    // or a missing header becomes "m4a".
    out.attachment.fileExtension =
        extension && extensionPattern.match(*extension).hasMatch() ? *extension : QStringLiteral("m4a");
    if (auto moved = platform::files::replaceByRename(partial, file); !moved) {
        QFile::remove(partial);
        co_return RelayError(moved.error());
    }
    co_return out;
}

QCoro::Task<RelayResult<void>> sendRelayAttachment(DirectRelayAttachment attachment, QString file,
                                                   DirectPairingConfiguration configuration, platform::CancellationToken cancel) {
    // The descriptor may have been read back from the journal, so its numbers are checked against
    // each other before the loop and the offsets rely on them.
    if (attachment.byteCount < 1 || attachment.byteCount > kLargest ||
        attachment.chunkCount != (attachment.byteCount - 1) / kChunkBytes + 1) {
        co_return RelayError(DirectPairingError::server(QStringLiteral("Die Audiodatei ist für den sicheren Relay-Download zu groß.")));
    }
    const auto announced = DirectRelayAttachment::sealedSize(attachment.byteCount, attachment.chunkCount);
    if (!announced) co_return RelayError(DirectPairingError::invalidEncryptedPayload());
    QCoro::Task<RelayResult<DirectRelayMessageManifestResponse>> announcing =
        relay::postMessageManifest(configuration, attachment.id, QStringLiteral("attachment"), *announced, attachment.chunkCount);
    const auto manifest = co_await announcing;
    if (!manifest) co_return manifest.error();

    auto handle = platform::files::openFileHandleForReading(file);
    if (!handle) co_return RelayError(handle.error());
    QFile& audio = **handle;
    const qint64 received = manifest->received;
    // The count comes from the relay and becomes a file offset below, so it must lie between 0 and
    // chunkCount. Equal to chunkCount means that the relay has everything and nothing is left to
    // send.
    if (received < 0 || received > attachment.chunkCount) co_return RelayError(DirectPairingError::invalidEncryptedPayload());
    if (received == attachment.chunkCount) co_return {};
    // With two chunks received, reading starts at byte 6,291,456. The index goes on from there
    // too, since each chunk is sealed and stored under its index.
    if (!audio.seek(received * kChunkBytes)) co_return RelayError(platform::fail(platform::failures::fileText(audio)));
    for (qint64 index = received; index < attachment.chunkCount; ++index) {
        if (cancel.isCancelled()) co_return RelayError(platform::cancelled());
        // The last chunk holds the rest; a file that has grown since it was described sends only
        // what the descriptor announced.
        const qint64 length = std::min(kChunkBytes, attachment.byteCount - index * kChunkBytes);
        // For 7,000,000 bytes the lengths are 3,145,728, 3,145,728 and 708,544. A short read means
        // the file no longer holds what was described, and sending ends with an error.
        QByteArray plain = audio.read(length);
        if (plain.size() != length) co_return RelayError(DirectPairingError::invalidEncryptedPayload());
        auto sealed = sealRelayChunk(plain, configuration, attachment.id, index);
        // Lets go of the plain bytes before the upload is awaited, so that only the sealed copy is
        // held meanwhile.
        plain.clear();
        if (!sealed) co_return RelayError(sealed.error());
        QCoro::Task<RelayResult<void>> putting = relay::putMessageChunk(configuration, attachment.id, index, std::move(*sealed));
        const auto put = co_await putting;
        if (!put) co_return put.error();
    }
    co_return {};
}

}  // namespace pairing
