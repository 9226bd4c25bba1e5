/*
 * Answers the requests a phone leaves on the relay, by running them against the local server. A
 * loop started by start() alternates a working pass, first the request inbox and then the upload
 * queue, with a wait for new work. In the inbox each request is fetched, opened, run or looked up
 * in the journal, answered and only then acknowledged; what fails before the acknowledgement is
 * met again in a later pass. The object may be destroyed while a coroutine is suspended, so
 * members are touched after an await only once a QPointer to it has been checked.
 */
#include "pairing/relay_inbox.h"

#include "pairing/keys.h"
#include "pairing/relay_attachments.h"
#include "platform/async.h"
#include "platform/coding.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "server/api_server.h"
#include "server/direct/loopback_client.h"
#include "server/direct/replay.h"
#include "server/relay/handshake_client.h"
#include "server/relay/timing.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace pairing {

namespace {

using namespace server::direct::replay;

constexpr qint64 kChunkBytes = server::direct::DirectRelayAttachment::kChunkBytes;
// What the relay may announce before anything is fetched: the direct channel's largest request,
// and chunks of at most 3 MiB and their seal.
constexpr qint64 kLargestRequestMessage = 16'777'216;
constexpr qint64 kLargestChunk = kChunkBytes + 28;
constexpr qint64 kMostChunks = 167;
// Seven days for journaled answers and, below, one day for audio files, both counted from the last
// modification.
constexpr qint64 kJournalAgeSeconds = 604'800;
constexpr qint64 kAttachmentAgeSeconds = 86'400;

// Correlation id, method and path are echoed from the request. The headers go into both header
// fields, and the copy has to come before the move, which leaves the parameter without its
// contents.
DirectRelayRPCEnvelope answer(const DirectRelayRPCEnvelope& request, int status, QMap<QString, QString> headers, QByteArray body) {
    DirectRelayRPCEnvelope a;
    a.correlationID = request.correlationID;
    a.method = request.method;
    a.path = request.path;
    a.headers = headers;
    a.responseHeaders = std::move(headers);
    a.body = std::move(body);
    a.status = status;
    return a;
}

QMap<QString, QString> jsonHeaders() { return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}; }

// This 400 and the 502 below are ordinary answers: processRPCInbox journals and sends them like
// those of the local server.
DirectRelayRPCEnvelope refused(const DirectRelayRPCEnvelope& request) {
    return answer(request, 400, jsonHeaders(), QByteArrayLiteral("{\"error\":\"invalid_relay_request\"}"));
}
DirectRelayRPCEnvelope unavailable(const DirectRelayRPCEnvelope& request) {
    return answer(request, 502, jsonHeaders(), QByteArrayLiteral("{\"error\":\"mac_backend_unavailable\"}"));
}

// A poison message: it cannot become a request however often it is fetched.
struct Refusal {
    QString reason;
};

platform::Error asError(const platform::Status& status) { return status.error(); }

}  // namespace

// Always yields an envelope, never an error: a request that cannot be replayed becomes a 400, a
// local server that cannot be reached a 502. The request is checked before the port, so a
// malformed one gets its 400 even while no server is listening.
QCoro::Task<DirectRelayRPCEnvelope> forwardRPCToLocalServer(DirectRelayRPCEnvelope request, DirectPairingConfiguration configuration,
                                                            quint16 port) {
    const auto replayable = replayablePath(request);
    if (!replayable) co_return refused(request);
    const QString& path = *replayable;
    auto replayed = loopbackRequest(request, port, configuration.accessToken);
    if (!replayed) co_return refused(request);
    if (port == 0) co_return unavailable(request);
    server::direct::LoopbackRequest loopback = std::move(*replayed);

    // A recording's audio travels as a chunked attachment, never inside the envelope: it is
    // streamed into the request's attachment file and described in the answer.
    if (request.method == QLatin1String("GET") && isRelayAudioPath(path)) {
        // The size of 0 keeps downloadRelayAttachment from reusing a file, so a fresh run always
        // asks the local server. Of these values only the id lasts into the finished descriptor;
        // the others are replaced after the download.
        DirectRelayAttachment provisional;
        provisional.id = platform::uuid::make();
        provisional.byteCount = 0;
        provisional.chunkCount = 1;
        provisional.contentType = QStringLiteral("application/octet-stream");
        provisional.fileExtension = QStringLiteral("m4a");
        QCoro::Task<RelayResult<AttachmentDownload>> downloading =
            downloadRelayAttachment(std::move(loopback), provisional, RelayInbox::rpcAttachmentPath(request.correlationID));
        const auto download = co_await downloading;
        // A transport failure, an empty body and a file that could not be put in place all end
        // here as the same 502.
        if (!download) co_return unavailable(request);
        if (download->localError) co_return answer(request, download->localError->status, jsonHeaders(), download->localError->body);
        // The body stays empty; the phone learns from the attachment descriptor which message
        // holds the audio and how many chunks it has.
        DirectRelayRPCEnvelope reply = answer(request, download->status, download->headers, {});
        reply.attachment = download->attachment;
        co_return reply;
    }
    QCoro::Task<platform::Expected<server::direct::LoopbackReply>> call = server::direct::sendLoopbackRequest(std::move(loopback));
    const auto reply = co_await call;
    if (!reply) co_return unavailable(request);
    co_return answer(request, reply->status, answerHeaders(reply->headers), reply->body);
}

// Each start() makes its own Loop. A coroutine still suspended from an earlier run therefore keeps
// seeing its own cancelled source and cannot mistake the new run for its own.
struct RelayInbox::Loop {
    platform::CancellationSource cancel;
};

RelayInbox::RelayInbox(PairingSource pairing, QObject* parent) : QObject(parent), m_pairing(std::move(pairing)) {}

RelayInbox::~RelayInbox() { stop(); }

// Stopping first keeps a second start() from leaving two live loops on the same inbox. Server and
// loop are set before runLoop is called, because a QCoro task runs at once up to its first
// suspension and already reads both.
void RelayInbox::start(server::ApiServer& server) {
    stop();
    m_server = &server;
    m_loop = std::make_shared<Loop>();
    runLoop(QPointer<RelayInbox>(this), m_loop);
}

// Only asks the loop to end: the coroutine leaves at its next check, possibly after this call has
// returned. Calling it again, or before any start(), does nothing.
void RelayInbox::stop() {
    if (m_loop) m_loop->cancel.cancel();
    m_loop.reset();
}

// Holds the inbox weakly and the Loop strongly: the inbox can be destroyed during an await, while
// the cancellation state must outlive it. Hence both are tested again between the pass and the
// wait.
QCoro::Task<void> RelayInbox::runLoop(QPointer<RelayInbox> self, std::shared_ptr<Loop> loop) {
    while (self && !loop->cancel.isCancelled()) {
        QCoro::Task<void> pass = self->processRelayOnce();
        co_await pass;
        if (!self || loop->cancel.isCancelled()) co_return;
        QCoro::Task<void> waiting = self->waitForRelayWork(loop);
        co_await waiting;
    }
}

QString RelayInbox::journalFolder() { return QDir(platform::paths::appDataFolder()).filePath(QStringLiteral("RelayRPCJournal")); }

// The name is built from the parsed UUID alone, so no free text from a request reaches the path,
// and the same correlation id always leads to the same file.
QString RelayInbox::rpcJournalPath(const QUuid& correlationID) {
    return QDir(journalFolder()).filePath(platform::uuid::toText(correlationID).toLower() + QStringLiteral(".json"));
}

// Audio lies in a subfolder because it is pruned at a different age from the answers. The partial
// downloads are written there as well.
QString RelayInbox::rpcAttachmentPath(const QUuid& correlationID) {
    return QDir(journalFolder()).filePath(QStringLiteral("attachments/") + platform::uuid::toText(correlationID).toLower() +
                                          QStringLiteral(".audio"));
}

void RelayInbox::pruneRPCJournal() {
    const QDir journal(journalFolder());
    if (!journal.exists()) return;
    const QDateTime now = server::relay::now();
    const auto prune = [&](const QDir& folder, qint64 ageSeconds) {
        const QDateTime limit = now.addSecs(-ageSeconds);
        // Hidden entries are listed too, since a download that was killed leaves a ".download-"
        // file behind; without the flag those would pile up.
        for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QDateTime modified = entry.lastModified().toUTC();
            // An entry exactly at the limit stays; one whose time cannot be read is removed.
            if (modified.isValid() && modified >= limit) continue;
            // The "attachments" folder is itself an entry of the journal and goes as a whole once
            // it has not changed for a week; the next download makes it again. A link to a folder
            // counts as a directory as well, so the second test makes sure that only the link is
            // removed and not what it points to.
            if (entry.isDir() && !entry.isSymLink()) {
                QDir(entry.filePath()).removeRecursively();
            } else {
                QFile::remove(entry.filePath());
            }
        }
    };
    // Entries are written on this thread only, so no write of one is under way: what a write
    // that was killed left goes (before the ages are looked at, which would keep it a week).
    (void)platform::files::removeLeftoverTemporaries(journal.path());
    prune(journal, kJournalAgeSeconds);
    prune(QDir(journal.filePath(QStringLiteral("attachments"))), kAttachmentAgeSeconds);
}

// A rate limit is recognised by the error itself or by "rate_limited" in its lower-cased
// description, and gets its own pause; every other failure gets the general one.
std::chrono::milliseconds RelayInbox::relayBackoff(const RelayError& error) {
    const auto& timing = server::relay::pairingTiming();
    const QString text = error.description().toLower();
    if (relay::isRateLimited(error) || text.contains(QLatin1String("rate_limited"))) return timing.relayRateLimitBackoff;
    return timing.relayFailureBackoff;
}

namespace {

// Seals an answer under a new message id and puts its chunks from `resumeAtReceived` on.
QCoro::Task<RelayResult<void>> sendSealed(DirectRelayRPCEnvelope envelope, DirectPairingConfiguration configuration, bool resume,
                                          platform::CancellationToken cancel) {
    // The same id goes into the seal, the manifest and every chunk. As it is new on each call, an
    // answer sent again is a new message to the relay; the correlation id inside the envelope is
    // what stays the same.
    const QUuid messageID = platform::uuid::make();
    auto json = coding::encodeBytes(envelope);
    if (!json) co_return RelayError(json.error());
    auto sealed = sealRelayRPC(*json, configuration, messageID, QStringLiteral("response"));
    if (!sealed) co_return RelayError(sealed.error());
    const qint64 total = sealed->size();
    // The answer is sealed as a whole and then cut, unlike an attachment, whose chunks are sealed
    // singly. The division rounds up: 3,145,729 sealed bytes make two chunks, the second of one
    // byte, which mid() returns without reading past the end.
    const qint64 chunkCount = std::max<qint64>(1, (total + kChunkBytes - 1) / kChunkBytes);
    QCoro::Task<RelayResult<DirectRelayMessageManifestResponse>> announcing =
        relay::postMessageManifest(configuration, messageID, QStringLiteral("response"), total, chunkCount);
    auto manifest = co_await announcing;
    if (!manifest) co_return manifest.error();
    qint64 first = 0;
    // Without `resume` the relay's count is ignored and sending starts at chunk 0. With it the
    // count is checked first, because it becomes the loop's start.
    if (resume) {
        if (manifest->received < 0 || manifest->received > chunkCount) co_return RelayError(DirectPairingError::invalidEncryptedPayload());
        first = manifest->received;
    }
    for (qint64 index = first; index < chunkCount; ++index) {
        if (cancel.isCancelled()) co_return RelayError(platform::cancelled());
        QCoro::Task<RelayResult<void>> putting =
            relay::putMessageChunk(configuration, messageID, index, sealed->mid(index * kChunkBytes, kChunkBytes));
        auto put = co_await putting;
        if (!put) co_return put.error();
    }
    co_return {};
}

}  // namespace

// Has three outcomes: true when the file now holds the journaled audio, false when the journaled
// answer can no longer be honoured and the request should run afresh, and an error when a later
// pass may still succeed with the same entry.
QCoro::Task<RelayResult<bool>> refetchJournaledAttachment(DirectRelayRPCEnvelope request, DirectRelayAttachment journaled,
                                                          DirectPairingConfiguration configuration, QString file, quint16 port) {
    const qsizetype questionMark = request.path.indexOf(QLatin1Char('?'));
    server::direct::LoopbackRequest loopback;
    loopback.port = port;
    loopback.method = "GET";
    // Path and query are treated apart: the path is encoded, the query checked, and one that does
    // not pass gives false, which sends the request through the checks of forwardRPCToLocalServer.
    loopback.target = encodePath(questionMark < 0 ? request.path : request.path.left(questionMark));
    if (questionMark >= 0) {
        const auto query = checkedQuery(request.path.mid(questionMark + 1));
        if (!query) co_return false;
        loopback.target += '?' + *query;
    }
    loopback.headers.append({"Authorization", "Bearer " + configuration.accessToken.toUtf8()});
    // A stopped server is an error and not false, so the journaled answer is kept for a later pass
    // instead of being replaced by a 502.
    if (port == 0) co_return RelayError(platform::fail(QStringLiteral("Der lokale Server läuft nicht.")));
    // Passing the journaled descriptor lets a file of the right size be reused without a request;
    // after a new download its size is compared below.
    QCoro::Task<RelayResult<AttachmentDownload>> downloading = downloadRelayAttachment(std::move(loopback), journaled, file);
    const auto download = co_await downloading;
    if (!download) co_return download.error();
    // The journaled answer promised these bytes: anything else is not the same audio any more.
    if (download->localError || download->status < 200 || download->status > 299 ||
        download->attachment.byteCount != journaled.byteCount) {
        QFile::remove(file);
        co_return false;
    }
    co_return true;
}

QCoro::Task<RelayResult<void>> RelayInbox::sendRelayResponse(DirectRelayRPCEnvelope envelope, DirectPairingConfiguration configuration) {
    // Resumes from the relay's count and gets an empty cancellation token instead of the loop's,
    // so stop() does not interrupt this send.
    QCoro::Task<RelayResult<void>> sending = sendSealed(std::move(envelope), std::move(configuration), true, {});
    co_return co_await sending;
}

// One pass: the request inbox first, then the upload queue, which is not polled when the inbox
// failed. It does nothing in local mode, without a pairing or relay token, or before start() has
// set a server.
QCoro::Task<void> RelayInbox::processRelayOnce() {
    QPointer<RelayInbox> self(this);
    if (server::relay::isLocalConnectionMode()) co_return;
    const auto configuration = m_pairing ? m_pairing() : std::nullopt;
    if (!configuration || !configuration->relayToken) co_return;
    if (!m_server) co_return;
    // Taken before the first await, because stop() resets m_loop while this coroutine may be
    // suspended; the copied token still reports the cancellation.
    const platform::CancellationToken cancel = m_loop ? m_loop->cancel.token() : platform::CancellationToken{};

    QCoro::Task<RelayResult<void>> inbox = processRPCInbox(*configuration, m_server);
    auto handled = co_await inbox;
    if (!self) co_return;
    if (!handled) {
        qCWarning(lcPairing, "HTTPS relay RPC inbox deferred: %s", qUtf8Printable(handled.error().description()));
        // The pause belongs here and not only in waitForRelayWork: with the failed request still
        // queued, the long poll could return at once and the loop would repeat the failure without
        // a break.
        QCoro::Task<bool> sleeping = platform::sleepFor(relayBackoff(handled.error()), cancel);
        co_await sleeping;
        co_return;
    }
    // A wait of 0 asks for what is queued now; the long poll is left to waitForRelayWork.
    QCoro::Task<RelayResult<DirectRelayUploadList>> polling = relay::pollUploadQueue(*configuration, 0);
    auto uploads = co_await polling;
    if (!self) co_return;
    if (!uploads) {
        qCWarning(lcPairing, "HTTPS relay upload queue deferred: %s", qUtf8Printable(uploads.error().description()));
        QCoro::Task<bool> sleeping = platform::sleepFor(relayBackoff(uploads.error()), cancel);
        co_await sleeping;
        co_return;
    }
    QCoro::Task<void> handlingUploads = processRelayUploads(std::move(uploads->uploads), *configuration, m_server, cancel);
    co_await handlingUploads;
}

QCoro::Task<void> RelayInbox::waitForRelayWork(std::shared_ptr<Loop> loop) {
    QPointer<RelayInbox> self(this);
    const auto& timing = server::relay::pairingTiming();
    const platform::CancellationToken cancel = loop->cancel.token();
    if (!m_server || !m_server->isRunning()) {
        QCoro::Task<bool> sleeping = platform::sleepFor(timing.relayServerMissingSleep, cancel);
        co_await sleeping;
        co_return;
    }
    // Asked again and not carried over from the pass, since the pairing or the connection mode may
    // have changed during its awaits.
    const auto configuration = m_pairing ? m_pairing() : std::nullopt;
    if (server::relay::isLocalConnectionMode() || !configuration || !configuration->relayToken) {
        QCoro::Task<bool> sleeping = platform::sleepFor(timing.relayIdleSleep, cancel);
        co_await sleeping;
        co_return;
    }
    // Whatever the long poll answers is dropped: it returns as soon as the relay has work.
    QCoro::Task<RelayResult<DirectRelayUploadList>> polling = relay::pollUploadQueue(*configuration, timing.relayLongPollWait);
    auto polled = co_await polling;
    // Success returns without a pause so that the next pass fetches the work straight away. A
    // cancellation is no failure and is neither logged nor waited on.
    if (!self || cancel.isCancelled() || polled.ok() || polled.error().isCancellation()) co_return;
    qCWarning(lcPairing, "HTTPS relay wait failed; retrying after backoff: %s", qUtf8Printable(polled.error().description()));
    QCoro::Task<bool> sleeping = platform::sleepFor(relayBackoff(polled.error()), cancel);
    co_await sleeping;
}

// Works through the listed requests one after another. A returned error ends the pass and leaves
// the remaining messages on the relay, whereas a message that is itself unusable is only counted
// and skipped, so it cannot block those behind it.
QCoro::Task<RelayResult<void>> RelayInbox::processRPCInbox(DirectPairingConfiguration configuration, QPointer<server::ApiServer> server) {
    QPointer<RelayInbox> self(this);
    if (!server || !server->isRunning()) co_return {};
    pruneRPCJournal();
    // A request runs only where its answer can be kept: without a writable journal it waits on
    // the relay, unrun.
    if (auto made = platform::files::makeFolder(journalFolder(), 0700, true); !made) co_return RelayError(asError(made));
    const platform::CancellationToken cancel = m_loop ? m_loop->cancel.token() : platform::CancellationToken{};

    QCoro::Task<RelayResult<DirectRelayMessageList>> listing = relay::listMessages(configuration, QStringLiteral("request"), 0);
    auto list = co_await listing;
    if (!list) co_return list.error();
    for (const DirectRelayMessage& message : std::as_const(list->messages)) {
        if (!self || cancel.isCancelled()) co_return {};

        // Fetch and open; what cannot become a request is counted, and dropped after its third pass.
        std::optional<Refusal> refusal;
        QByteArray sealed;
        // Checked before anything is reserved or fetched, since both numbers come from the relay
        // and set the buffer size and the number of fetches.
        if (message.size < 0 || message.size > kLargestRequestMessage || message.chunkCount < 0 || message.chunkCount > kMostChunks) {
            refusal = Refusal{QStringLiteral("announced size or chunk count out of range")};
        } else {
            sealed.reserve(message.size);
            for (qint64 index = 0; index < message.chunkCount && !refusal; ++index) {
                QCoro::Task<RelayResult<QByteArray>> fetching = relay::fetchMessageChunk(configuration, message.id, index);
                auto chunk = co_await fetching;
                if (!self) co_return {};
                // Only an invalid payload counts against the message. Any other fetch error, such
                // as a lost connection, ends the pass without raising the count, so a bad network
                // does not get a good request dropped.
                const DirectPairingError* chunkError = chunk ? nullptr : chunk.error().pairingError();
                if (chunkError && chunkError->kind == DirectPairingError::Kind::invalidEncryptedPayload) {
                    refusal = Refusal{QStringLiteral("a chunk larger than any sealed chunk")};
                    break;
                }
                if (!chunk) co_return chunk.error();
                // Tested before appending, so the buffer never outgrows the announced size. With
                // 5,000,000 bytes announced, chunks of 3,145,728 and 2,000,000 would make
                // 5,145,728, and the second is refused.
                if (chunk->size() > kLargestChunk || sealed.size() + chunk->size() > message.size) {
                    refusal = Refusal{QStringLiteral("chunks larger than announced")};
                    break;
                }
                sealed += *chunk;
            }
            if (!refusal && sealed.size() != message.size) refusal = Refusal{QStringLiteral("chunks smaller than announced")};
        }
        std::optional<DirectRelayRPCEnvelope> request;
        if (!refusal) {
            auto opened = openRelayRPC(sealed, configuration, message.id, QStringLiteral("request"));
            if (!opened) {
                refusal = Refusal{QStringLiteral("does not open")};
            } else if (auto decoded = coding::decodeBytes<DirectRelayRPCEnvelope>(*opened); !decoded) {
                refusal = Refusal{QStringLiteral("does not decode")};
            } else {
                request = std::move(*decoded);
            }
        }
        if (refusal) {
            // The count is kept per message id across passes. The first two refusals leave the
            // message on the relay; the third acknowledges it unanswered. If that acknowledgement
            // fails the count stays, so the next pass tries the drop again.
            const int passes = ++m_failedPasses[message.id];
            qCWarning(lcPairing, "HTTPS relay request %s refused (%s), pass %d", qUtf8Printable(platform::uuid::toText(message.id)),
                      qUtf8Printable(refusal->reason), passes);
            if (passes >= kFailedPassesBeforeDrop) {
                QCoro::Task<RelayResult<void>> acking = relay::ackMessage(configuration, message.id);
                auto acked = co_await acking;
                if (!self) co_return {};
                if (!acked) co_return acked.error();
                m_failedPasses.remove(message.id);
                qCWarning(lcPairing, "HTTPS relay request %s dropped", qUtf8Printable(platform::uuid::toText(message.id)));
            }
            continue;
        }

        // The journal answers a request seen before; otherwise the local server does, and the
        // answer is kept before it is sent.
        const QString journalFile = rpcJournalPath(request->correlationID);
        std::optional<DirectRelayRPCEnvelope> response;
        // An entry that is missing, unreadable or does not decode counts as none, and the request
        // is run.
        if (auto bytes = platform::files::readAll(journalFile, kLargestRequestMessage * 2)) {
            if (auto journaled = coding::decodeBytes<DirectRelayRPCEnvelope>(*bytes)) response = std::move(*journaled);
        }
        const QString attachmentFile = rpcAttachmentPath(request->correlationID);
        // A journaled audio answer needs its file: one left from an earlier pass is reused while it
        // has the journaled size, else the audio is fetched again. When the recording's audio is no
        // longer what the answer describes, the GET runs afresh (it changes nothing) instead of
        // holding up the queue until the entry is pruned.
        if (response && response->attachment) {
            // The server may have gone during the awaits; port 0 then makes the refetch return an
            // error, which leaves message and journal entry as they are.
            QCoro::Task<RelayResult<bool>> refetching = refetchJournaledAttachment(
                *request, *response->attachment, configuration, attachmentFile, server ? server->listeningPort() : quint16(0));
            auto refetched = co_await refetching;
            if (!self) co_return {};
            if (!refetched) co_return refetched.error();
            if (!*refetched) response.reset();
        }
        if (!response) {
            if (!server) co_return {};
            QCoro::Task<DirectRelayRPCEnvelope> forwarding = forwardRPCToLocalServer(*request, configuration, server->listeningPort());
            response = co_await forwarding;
            if (!self) co_return {};
            // From here on a failure costs only a repeated send, because the next pass finds the
            // stored answer. If storing fails, nothing is sent and the message stays
            // unacknowledged. An entry whose audio had changed is overwritten here.
            auto json = coding::encodeBytes(*response);
            if (!json) co_return RelayError(json.error());
            if (auto written = platform::files::writeAtomically(journalFile, *json, 0600); !written) co_return RelayError(asError(written));
        }

        // The audio goes first, so the phone finds every chunk once it reads the answer.
        if (response->attachment) {
            // The attachment id comes from the journaled answer and so stays the same over passes,
            // which lets an interrupted upload go on where the relay's count stands.
            QCoro::Task<RelayResult<void>> uploading = sendRelayAttachment(*response->attachment, attachmentFile, configuration, cancel);
            auto uploaded = co_await uploading;
            if (!self) co_return {};
            if (!uploaded) co_return uploaded.error();
        }

        QCoro::Task<RelayResult<void>> sending = sendSealed(*response, configuration, false, cancel);
        auto sent = co_await sending;
        if (!self) co_return {};
        if (!sent) co_return sent.error();
        // Acknowledged last: as long as this has not succeeded the relay still lists the request,
        // and the next pass answers it from the journal.
        QCoro::Task<RelayResult<void>> acking = relay::ackMessage(configuration, message.id);
        auto acked = co_await acking;
        if (!self) co_return {};
        if (!acked) co_return acked.error();
        m_failedPasses.remove(message.id);
        // The journal entry stays until it is pruned, so the same correlation id delivered again
        // is answered from it instead of running a second time.
        if (response->attachment) QFile::remove(rpcAttachmentPath(request->correlationID));
    }
    // Also reached when messages were refused, so the caller goes on to the upload queue instead
    // of backing off.
    co_return {};
}

}  // namespace pairing
