// A recording's audio and a phone's upload through the relay double, each against the same bytes
// moved as plain 3 MiB chunks to and from the same double in the same run. Prints the times, their
// ratio and how far the peak memory grew during each relayed transfer.
//
//   relay_bench [MiB]   (default 200)

#include "common/relay_double.h"
#include "common/relay_queues.h"
#include "common/testing.h"
#include "pairing/keys.h"
#include "pairing/relay_inbox.h"
#include "pairing/relay_transport.h"
#include "platform/broken_pipes.h"
#include "platform/coding.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "server/api_server.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

using namespace testing_support;
using namespace pairing;

namespace {

// The file writer, the plain transfers and the chunk count all use this size. The relayed
// attachment is later checked against that count, so it passes only if it too is split into pieces
// of 3 MiB.
constexpr qint64 kChunk = 3'145'728;

// Takes the first line that starts with the key, colon included, and parses what follows: stoll
// skips the blanks and stops at the unit, so "VmRSS:   51200 kB" gives 51200. The result is -1
// when no line matches.
qint64 statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    }
    return -1;
}
// The peak memory is set back to the present, so the next peak is the transfer's own.
qint64 resetPeak() {
    // Writing 5 makes Linux lower VmHWM to the current resident size. The stream is a temporary
    // that closes at the end of this statement, so the write has reached the kernel before the
    // baseline is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKiB("VmRSS:");
}
// With a baseline of 204800 KiB and a peak of 256000 KiB this gives 50.0 MiB. The figure is for
// the whole process, so memory held by the relay double and the API server counts too.
double peakGrowthMiB(qint64 baselineKiB) { return (statusKiB("VmHWM:") - baselineKiB) / 1024.0; }

// Queue entries are added under this form and looked up in the acknowledged list under the same
// form, so both sides have to go through here.
QString lower(const QUuid& id) { return platform::uuid::toText(id).toLower(); }

}  // namespace

int main(int argc, char** argv) {
    platform::ignoreBrokenPipes();  // as the program does: it serves the API
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 200;
    const qint64 total = mib * 1'048'576;
    // Division rounded up. For 200 MiB, 209715199 / 3145728 is 66, plus 1 makes 67 chunks, the
    // last of them 2 MiB; exactly 3 MiB gives 1 and not 2.
    const qint64 chunks = (total - 1) / kChunk + 1;
    QTemporaryDir temp;
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QString folder = temp.filePath(QString::fromLatin1(var));
        QDir().mkpath(folder);
        // The XDG rules demand that the runtime folder be open to its owner alone; the other
        // folders get the same mode.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(var, QFile::encodeName(folder));
    }
    platform::paths::overrideAppDataFolder(temp.filePath(QStringLiteral("data")));
    platform::Settings::useFile(temp.filePath(QStringLiteral("settings.ini")));

    RelayDouble relay;
    if (!relay.start(temp.path()) || !platform::http::trustCertificateAuthorities(relay.certificatePath()).ok()) {
        std::fprintf(stderr, "the relay double does not start\n");
        return 1;
    }
    // The double runs in this process, so request bodies kept in its log would show up in the
    // measured peaks.
    relay.setLogBodies(false);
    RelayQueues queues(relay);
    // For the same reason the uploaded bytes are not kept. The list of chunks still has to grow,
    // because its length is what the audio check reads.
    queues.keepMessageChunkBytes = false;
    const RelayDouble::Session session{QStringLiteral("7e2f6c0a-3f4d-4e5f-9a0b-2c3d4e5f6071"), QStringLiteral("s"), QStringLiteral("relay-token"),
                                       QStringLiteral("o"), QDateTime::currentDateTimeUtc().addDays(1)};
    // The session is entered under the id and tokens that the configuration below repeats; the two
    // must agree for the double to recognise the requests.
    relay.sessions().insert(session.id, session);
    DirectPairingConfiguration configuration;
    configuration.metadata.protocolVersion = 2;
    configuration.metadata.rendezvousURL = relay.baseText();
    configuration.metadata.sessionID = session.id;
    configuration.sessionToken = session.sessionToken;
    configuration.pairingSecret = QStringLiteral("q4sT5y1tAn1eJ0u3eLr4j1eMqM6a6v7jUi4n9XbJn2X");
    configuration.accessToken = QStringLiteral("bench-access-token-0123456789-abcdefghijklmn");
    configuration.relayToken = session.relayToken;

    // The audio file, and the upload's plain chunks (all one block, shared; the first starts a form).
    QByteArray block(kChunk, Qt::Uninitialized);
    // The start value is fixed, so each run moves the same bytes. It must not be zero, because a
    // xorshift generator never leaves zero.
    quint32 x = 2463534242u;
    for (char& c : block) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    const QString audio = temp.filePath(QStringLiteral("audio.m4a"));
    {
        // The file is the block over and over, with the last write cut to what is left of the
        // total. Leaving the scope closes it, so everything is flushed before it is read back.
        QFile f(audio);
        f.open(QIODevice::WriteOnly);
        for (qint64 done = 0; done < total; done += kChunk) f.write(block.constData(), std::min(kChunk, total - done));
    }
    const auto plainChunk = [&](qint64 index) {
        const qint64 length = std::min(kChunk, total - index * kChunk);
        QByteArray piece = block.left(length);
        // The marker is nine bytes and replaces nine, so the length and the total stay as
        // announced. Only this piece gets a copy of its own; the other full pieces share the
        // block.
        if (index == 0) piece.replace(0, 9, "--bench\r\n");
        return piece;
    };

    server::ApiTokens tokens;
    tokens.activeAccessToken = configuration.accessToken;
    server::ApiServer server(&tokens, 0);
    // Any request gets the audio file whatever its path, which is why the request below can name a
    // random recording that no library holds.
    server.setRouter([&](server::HTTPRequest request, server::ConnectionID connection) -> QCoro::Task<void> {
        server.sendFileResponse(200, audio, QStringLiteral("audio/mp4"), {{QStringLiteral("X-Audio-File-Extension"), QStringLiteral("m4a")}},
                                std::nullopt, connection);
        server.finishRequest(request);
        co_return;
    });
    // Stays -1 if no body is ever handed over, which no real file size can equal.
    qint64 handedOver = -1;
    server.relayUploadPath.finishMultipartRecording = [&](QString bodyFile, QString) -> QCoro::Task<platform::Status> {
        handedOver = QFileInfo(bodyFile).size();
        // The size is taken in the plain outer call. The coroutine returned here captures nothing,
        // so it does not depend on the temporary lambda that made it.
        return []() -> QCoro::Task<platform::Status> { co_return platform::Status(); }();
    };
    server.start();
    RelayInbox inbox([&] { return std::optional<DirectPairingConfiguration>(configuration); });
    // Starting gives the inbox its server. The two measured passes are then driven by hand with
    // processRelayOnce.
    inbox.start(server);
    inbox.stop();

    // ---- The audio: plain chunks read from the file and put, against the relayed attachment.
    QElapsedTimer timer;
    qint64 plainBaseline = resetPeak();
    timer.start();
    {
        const QUuid id = QUuid::createUuid();
        // The manifest announces the size and number of chunks first; the chunks then go up
        // unsealed, one in memory at a time.
        run(relay::postMessageManifest(configuration, id, QStringLiteral("attachment"), total, chunks));
        QFile f(audio);
        f.open(QIODevice::ReadOnly);
        for (qint64 i = 0; i < chunks; ++i) run(relay::putMessageChunk(configuration, id, i, f.read(kChunk)));
    }
    const double plainAudio = timer.nsecsElapsed() / 1e9;
    const double plainAudioGrowth = peakGrowthMiB(plainBaseline);
    // The plain transfer also left an attachment here. It has to go, or the count after the
    // relayed pass could come from the wrong message.
    queues.session(session.id).messages.clear();

    DirectRelayRPCEnvelope request;
    request.correlationID = QUuid::createUuid();
    request.method = QStringLiteral("GET");
    request.path = QStringLiteral("/api/v1/recordings/") + platform::uuid::toText(QUuid::createUuid()) + QStringLiteral("/audio");
    const QUuid messageID = QUuid::createUuid();
    // The message id is used both for sealing and for the queue entry, so the receiver opens the
    // request with the id it was sealed under.
    queues.addMessage(session.id, lower(messageID), QStringLiteral("request"),
                      {*sealRelayRPC(*coding::encodeBytes(request), configuration, messageID, QStringLiteral("request"))});
    qint64 baseline = resetPeak();
    timer.restart();
    run(inbox.processRelayOnce());
    const double relayedAudio = timer.nsecsElapsed() / 1e9;
    const double audioGrowth = peakGrowthMiB(baseline);
    qint64 attachmentChunks = 0;
    for (const auto& m : queues.session(session.id).messages) {
        if (m.direction == QLatin1String("attachment")) attachmentChunks = m.chunks.size();
    }
    // Checks the number of chunks and that the request was acknowledged, not the content of the
    // chunks.
    const bool audioOK = attachmentChunks == chunks && queues.session(session.id).acknowledged.contains(lower(messageID));
    queues.session(session.id).messages.clear();

    // ---- The upload: plain chunks fetched and appended to a file, against the relayed upload.
    const QUuid plainID = QUuid::createUuid();
    // The double calls plainChunk for each index asked for, so the upload never lies in memory as
    // a whole.
    RelayQueues::Upload plainUpload{lower(plainID), total, {}, {}, plainChunk, chunks};
    queues.session(session.id).uploads.append(plainUpload);
    timer.restart();
    {
        QFile out(temp.filePath(QStringLiteral("plain-upload")));
        out.open(QIODevice::WriteOnly);
        for (qint64 i = 0; i < chunks; ++i) out.write(*run(relay::fetchUploadChunk(configuration, plainID, i)));
    }
    const double plainUploadTime = timer.nsecsElapsed() / 1e9;
    QFile::remove(temp.filePath(QStringLiteral("plain-upload")));
    queues.session(session.id).uploads.clear();

    const QUuid uploadID = QUuid::createUuid();
    QList<QByteArray> sealed;
    // All chunks are sealed before the baseline and the timer, so neither the sealing time nor
    // this list, about as large as the upload, counts against the relayed transfer. Each seal is
    // tied to its upload id and index.
    for (qint64 i = 0; i < chunks; ++i) sealed.append(*sealRelayChunk(plainChunk(i), configuration, uploadID, i));
    RelayQueues::Upload relayedUpload{lower(uploadID), total, {}, {}, [&](qint64 i) { return sealed.at(i); }, chunks};
    queues.session(session.id).uploads.append(relayedUpload);
    baseline = resetPeak();
    timer.restart();
    run(inbox.processRelayOnce());
    const double relayedUploadTime = timer.nsecsElapsed() / 1e9;
    const double uploadGrowth = peakGrowthMiB(baseline);
    // The body must arrive with its full plain size, and the upload must be gone from the queue.
    const bool uploadOK = handedOver == total && queues.session(session.id).uploads.isEmpty();

    std::printf("%lld MiB in %lld chunks\n", static_cast<long long>(mib), static_cast<long long>(chunks));
    std::printf("plain audio peak memory growth %.1f MiB\n", plainAudioGrowth);
    std::printf("audio:  plain %.2f s, relayed %.2f s, ratio %.2f, peak memory growth %.1f MiB%s\n", plainAudio, relayedAudio,
                relayedAudio / plainAudio, audioGrowth, audioOK ? "" : "  (FAILED: not every chunk arrived)");
    std::printf("upload: plain %.2f s, relayed %.2f s, ratio %.2f, peak memory growth %.1f MiB%s\n", plainUploadTime, relayedUploadTime,
                relayedUploadTime / plainUploadTime, uploadGrowth, uploadOK ? "" : "  (FAILED: the body was not handed over)");
    server.stop();
    relay.stop();
    // Only completeness decides the exit code; a slow ratio or a large memory growth does not fail
    // the run.
    return audioOK && uploadOK ? 0 : 1;
}
