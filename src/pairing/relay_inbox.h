#pragma once
// The relay inbox: while a relay pairing lasts, the phone's API requests arrive as sealed messages
// on the relay service; the inbox fetches and opens them, has the application's own server answer
// them on the loopback listener, and sends each answer back sealed. Every answer is written to a
// journal first, keyed by the request's correlation id, so a request the relay delivers again is
// answered from the journal and never runs twice. Between passes one long poll of the relay waits
// for new work. Bound to the main thread.

#include "pairing/records.h"
#include "platform/async.h"
#include "pairing/relay_transport.h"
#include "server/direct/packets.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace server {
class ApiServer;
}

namespace pairing {

using server::direct::DirectRelayRPCEnvelope;

// The local server's answer to a relayed request, as an answer envelope; never fails: a refused
// path, an unreachable server or a broken answer become an error status with a small JSON body.
QCoro::Task<DirectRelayRPCEnvelope> forwardRPCToLocalServer(DirectRelayRPCEnvelope request, DirectPairingConfiguration configuration,
                                                            quint16 port);

// Fetches the audio of a journaled attachment answer into `file` again (reusing a file that still
// has its size): false when the local server no longer gives the same audio (another size, an error
// status), an error when it cannot be asked.
QCoro::Task<RelayResult<bool>> refetchJournaledAttachment(DirectRelayRPCEnvelope request, server::direct::DirectRelayAttachment journaled,
                                                          DirectPairingConfiguration configuration, QString file, quint16 port);

class RelayInbox : public QObject {
    Q_OBJECT
public:
    using PairingSource = std::function<std::optional<DirectPairingConfiguration>()>;
    RelayInbox(PairingSource pairing, QObject* parent = nullptr);
    ~RelayInbox() override;

    // Runs the loop for this server, ending an earlier one.
    void start(server::ApiServer& server);
    void stop();
    bool isRunning() const { return m_loop != nullptr; }

    // One pass: the request messages, then the upload queue. Never fails; failures are logged and
    // followed by a back-off.
    QCoro::Task<void> processRelayOnce();

    // "RelayRPCJournal" in the application data folder, and its entries.
    static QString journalFolder();
    static QString rpcJournalPath(const QUuid& correlationID);
    static QString rpcAttachmentPath(const QUuid& correlationID);
    // Journal entries older than 7 days and attachment files older than 1 day go.
    static void pruneRPCJournal();
    // 60 s after a rate limit, else 2 s (from the pairing timing).
    static std::chrono::milliseconds relayBackoff(const RelayError& error);

    // Seals and sends one answer envelope under a new message id, resuming at the chunk the relay
    // already holds; acknowledges nothing (the caller acknowledges its upload).
    static QCoro::Task<RelayResult<void>> sendRelayResponse(DirectRelayRPCEnvelope envelope, DirectPairingConfiguration configuration);

    // A message that cannot be opened, decoded or is too large is dropped (acknowledged) after this
    // many failed passes, so it does not hold up the queue for ever.
    static constexpr int kFailedPassesBeforeDrop = 3;

    // The first upload of the relay's upload queue: fetched into a "relay-upload-" folder of the
    // server's temporary folder, handed to the API's upload path, answered under its correlation
    // id when it has one, acknowledged. Never fails: what cannot be handled waits on the relay
    // (an upload refused for what it is goes after its third pass), logged, after a back-off.
    QCoro::Task<void> processRelayUploads(QList<DirectRelayUpload> uploads, DirectPairingConfiguration configuration,
                                          QPointer<server::ApiServer> server, platform::CancellationToken cancel = {});

private:
    struct Loop;
    static QCoro::Task<void> runLoop(QPointer<RelayInbox> self, std::shared_ptr<Loop> loop);
    QCoro::Task<void> waitForRelayWork(std::shared_ptr<Loop> loop);
    QCoro::Task<RelayResult<void>> processRPCInbox(DirectPairingConfiguration configuration, QPointer<server::ApiServer> server);

    PairingSource m_pairing;
    QPointer<server::ApiServer> m_server;
    std::shared_ptr<Loop> m_loop;
    QHash<QUuid, int> m_failedPasses;        // by relay message id
    QHash<QUuid, int> m_failedUploadPasses;  // by upload id
};

}  // namespace pairing
