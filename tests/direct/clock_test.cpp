// The direct channel's time limits with the server's clock in the test's hand: the local offer's
// expiry instant, and uploads and attachments that expire 900 seconds after they were started;
// and an upload whose body has nowhere to go.

#include "api/router.h"
#include "common/small_disk.h"
#include "common/testing.h"
#include "pairing/keys.h"
#include "pairing/protocol_constants.h"
#include "platform/crypto.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "server/api_server.h"
#include "server/raw_client.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <sys/stat.h>

using server::ApiServer;

using namespace testing_support;

namespace {

// Runs an ApiServer whose direct listener is bound to loopback, and posts to it packets sealed
// with the same pairing configuration that its provider hands out. The server reads its time from
// the `clock` member, so a test moves time by assigning to it between two requests. Tests also
// plant offers and attachments straight in the server's public state and look there afterwards for
// what a request kept or dropped. Requests are exchanged on a client thread, and each reply is
// back before the test moves the clock again.
class DirectClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings go to a file in the test's own folder before the server is built, so nothing
        // the server reads or writes there touches the user's settings.
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        platform::Settings::shared().setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("local"));
        server = std::make_unique<server::ApiServer>(&tokens, 0);
        server::direct::ListenerSettings settings;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        // Port 0 lets the system pick a free port; `post` asks the server for the one it got.
        settings.port = 0;
        settings.advertise = false;
        server->setDirectListenerSettings(settings);
        // The lambda reads the member at each call instead of keeping a copy, which is what makes
        // a later assignment to `clock` reach the running server.
        server->setClock([this] { return clock; });
        api::installRouter(*server, nullptr);
        server->setOfferKeys(pairing::offerKeys());
        configuration.metadata.protocolVersion = 3;
        configuration.metadata.sessionID = platform::uuid::toText(platform::uuid::make()).toLower();
        configuration.pairingSecret = pairing::makePairingSecret().value();
        configuration.accessToken = QStringLiteral("phone-token");
        // The pairing is put together anew from `configuration` at each call, so the server's keys
        // come from the same secret as the packets sealed below.
        server->pairingConfigurationProvider = [this]() -> std::optional<server::direct::Pairing> {
            return server::direct::Pairing{configuration.metadata.sessionID, configuration.accessToken, pairing::channelKeys(configuration)};
        };
        server->start();
        // A fatal failure in SetUp makes gtest skip the test body, so no test posts to a listener
        // that is not there.
        ASSERT_TRUE(server->isDirectListening());
    }

    void TearDown() override {
        server->stop();
        // The condition is never true, so this turns the event loop for its whole limit and lets
        // events left over from `stop` run before the server is destroyed.
        pumpUntil([] { return false; }, 20);
        server.reset();
    }

    // The port is read before the thread starts and captured by value, so the client thread never
    // touches the server object. The exchange blocks for up to ten seconds; done on the test's own
    // thread it would hold up the event loop that has to answer it.
    RawResponse post(const char* path, const QByteArray& body) {
        const quint16 port = server->directListeningPort();
        const QByteArray request = httpRequest("POST", path, {"Content-Type: application/json"}, body);
        return onClientThread([port, request] {
            RawClient client(port);
            return client.exchange(request, 10000);
        });
    }
    RawResponse post(const char* path, const QJsonObject& body) { return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact)); }

    // The offer's id travels twice, in the clear and inside the box sealed with the offer's
    // secret. Claims are sealed with `kClaimSalt`, while the answer is opened with `kOfferSalt`.
    QJsonObject claimPacket(const server::direct::PendingLocalPairing& offer) {
        const QByteArray claim = QJsonDocument(QJsonObject{{"offerID", offer.offerID}, {"deviceName", "Telefon"}}).toJson();
        const QByteArray box = pairing::sealWithBootstrapKey(claim, offer.secret, pairing::protocol::kClaimSalt).value();
        return {{"offerID", offer.offerID}, {"ciphertext", platform::crypto::base64url(box)}};
    }

    // Builds the sealed manifest that starts an upload. `chunkCount` is the byte count divided by
    // the chunk size, rounded up: 10 bytes give 9 / kChunkBytes + 1 = 1 chunk, and kChunkBytes + 1
    // bytes give 2. The message id used for sealing is sent along in the clear, because opening
    // the box needs it too.
    QJsonObject startPacket(const QUuid& uploadID, qint64 byteCount) {
        const QJsonObject manifest{{"uploadID", platform::uuid::toText(uploadID)},
                                   {"correlationID", platform::uuid::toText(platform::uuid::make())},
                                   {"method", "POST"},
                                   {"path", "/api/v1/recordings"},
                                   {"headers", QJsonObject{{"Content-Type", "multipart/form-data; boundary=x"}}},
                                   {"byteCount", byteCount},
                                   {"chunkCount", (byteCount - 1) / server::direct::kChunkBytes + 1}};
        const QUuid messageID = platform::uuid::make();
        const QByteArray box =
            pairing::sealRelayRPC(QJsonDocument(manifest).toJson(), configuration, messageID, QString::fromLatin1(pairing::protocol::kRequestWord))
                .value();
        return {{"sessionID", configuration.metadata.sessionID}, {"messageID", platform::uuid::toText(messageID)},
                {"ciphertext", platform::crypto::base64url(box)}};
    }

    // The box is sealed for this upload id and index, and both are repeated outside it so the
    // receiver can open it.
    QJsonObject chunkPacket(const QUuid& uploadID, int index, const QByteArray& data) {
        const QByteArray box = pairing::sealRelayChunk(data, configuration, uploadID, index).value();
        return {{"sessionID", configuration.metadata.sessionID}, {"uploadID", platform::uuid::toText(uploadID)}, {"index", index},
                {"ciphertext", platform::crypto::base64url(box)}};
    }

    // Carries no ciphertext: the request just names the chunk, and the sealed data comes back in
    // the reply.
    QJsonObject attachmentPacket(const QUuid& attachmentID, int index) {
        return {{"sessionID", configuration.metadata.sessionID}, {"attachmentID", platform::uuid::toText(attachmentID)}, {"index", index}};
    }

    // A body that is not a JSON object gives an empty object, so a comparison with an expected
    // object fails instead of crashing.
    static QJsonObject json(const RawResponse& r) { return QJsonDocument::fromJson(r.body).object(); }

    TempFolder folder;
    server::ApiTokens tokens;
    std::unique_ptr<server::ApiServer> server;
    pairing::DirectPairingConfiguration configuration;
    // A fixed starting instant keeps the expiry arithmetic independent of the day the test runs.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
};

const QJsonObject kRefusedClaim{{"error", "invalid_or_expired_local_pairing"}};

}  // namespace

// The expiry instant itself already counts as expired: the claim is refused at `expiresAt` and
// accepted one millisecond earlier.
TEST_F(DirectClockTest, AClaimAtTheExpiryInstantIsRefusedOneJustBeforeItPairs) {
    const server::direct::PendingLocalPairing offer{QStringLiteral("0c6f3a1e-9b2d-4f5e-8a7b-6c5d4e3f2a1b"), pairing::makePairingSecret().value(),
                                                    QStringLiteral("offer-token"), QStringLiteral("Mac"), clock.addSecs(300)};
    server->pendingLocalPairing = offer;
    clock = offer.expiresAt;
    RawResponse reply = post("/api/v1/direct/pair/claim", claimPacket(offer));
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(json(reply), kRefusedClaim);
    EXPECT_TRUE(server->pendingLocalPairing.has_value()) << "an expired offer is left for the controller to remove";

    // Stepping back in time works because the refusal left the offer in place; the same offer is
    // claimed again with a freshly sealed packet.
    clock = offer.expiresAt.addMSecs(-1);
    reply = post("/api/v1/direct/pair/claim", claimPacket(offer));
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    const QJsonObject answer = json(reply);
    ASSERT_TRUE(server->localPairingClaim.has_value());
    EXPECT_EQ(answer.value("sessionID").toString(), server->localPairingClaim->sessionID);
    EXPECT_EQ(server->localPairingClaim->deviceName, QStringLiteral("Telefon"));
    const QByteArray bootstrap = pairing::openWithBootstrapKey(platform::crypto::fromBase64url(answer.value("encryptedBootstrap").toString()).value(),
                                                               offer.secret, pairing::protocol::kOfferSalt)
                                     .value();
    // The extra parentheses around the object are needed because the preprocessor would otherwise
    // split the macro's arguments at the commas inside the braces.
    EXPECT_EQ(QJsonDocument::fromJson(bootstrap).object(),
              (QJsonObject{{"protocolVersion", 3}, {"accessToken", "offer-token"}, {"serverName", "Mac"}}));
}

// With T as the starting instant, the first two uploads start at T, the third accepted one at T +
// 900 s, and the attachment is offered at T + 900 s as well. The last checks run at T + 1800 s,
// when both of the later ones are due.
TEST_F(DirectClockTest, UploadsAndAttachmentsExpireNineHundredSecondsAfterTheirStart) {
    const QUuid first = platform::uuid::make();
    const QUuid second = platform::uuid::make();
    EXPECT_EQ(json(post("/api/v1/direct/upload/start", startPacket(first, 10))), (QJsonObject{{"accepted", true}}));
    EXPECT_EQ(json(post("/api/v1/direct/upload/start", startPacket(second, 10))), (QJsonObject{{"accepted", true}}));
    const QString firstFolder = server->directUploads.value(first).directory;
    EXPECT_TRUE(QFileInfo(firstFolder).fileName().startsWith(QLatin1String("macclient-direct-upload-")));
    EXPECT_EQ(QFileInfo(firstFolder).absolutePath(), QDir(server::ApiServer::temporaryFolder()).absolutePath());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(firstFolder).constData(), &st), 0);
    // The mask drops the file type bits. What remains must be access for the owner alone, as the
    // folder holds the phone's data.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Two uploads are already held, so a third start is refused although its packet is built
    // exactly like the accepted ones.
    EXPECT_EQ(json(post("/api/v1/direct/upload/start", startPacket(platform::uuid::make(), 10))),
              (QJsonObject{{"error", "invalid_direct_upload_manifest"}}));

    // The clock stood still during the starts, so this is the expiry instant of both uploads. The
    // chunk sent next has the announced ten bytes and index 0; time is all that speaks against it.
    clock = clock.addSecs(900);
    EXPECT_EQ(json(post("/api/v1/direct/upload/chunk", chunkPacket(first, 0, "0123456789"))),
              (QJsonObject{{"error", "invalid_direct_upload_chunk"}}));
    EXPECT_EQ(server->directUploads.size(), 2) << "an expired upload stays until it is pruned";
    EXPECT_TRUE(QFileInfo::exists(firstFolder));
    EXPECT_EQ(json(post("/api/v1/direct/upload/start", startPacket(platform::uuid::make(), 10))), (QJsonObject{{"accepted", true}}));
    // The one left is the upload just started; making room for it also removed the expired ones'
    // folders from disk.
    EXPECT_EQ(server->directUploads.size(), 1) << "the start pruned both";
    EXPECT_FALSE(QFileInfo::exists(firstFolder));

    // An attachment offered now is served until 900 seconds later, then answers 404 and is pruned.
    const QString file = folder.file(QStringLiteral("audio.wav"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // One byte more than a chunk makes two chunks. Index 1 is therefore in range, and the 404 for
    // it below can only come from the expiry; and serving index 0 does not end the offer, since it
    // is not the last chunk.
    out.write(QByteArray(server::direct::kChunkBytes + 1, 'a'));
    out.close();
    const QUuid attachment = platform::uuid::make();
    server->directAttachments.insert(attachment, {file, clock.addSecs(900)});
    clock = clock.addSecs(900).addMSecs(-1);
    RawResponse chunk = post("/api/v1/direct/attachment/chunk", attachmentPacket(attachment, 0));
    ASSERT_EQ(chunk.status, 200);
    // Sealing adds 28 bytes to the plain chunk.
    EXPECT_EQ(platform::crypto::fromBase64url(json(chunk).value("ciphertext").toString())->size(), server::direct::kChunkBytes + 28);
    clock = clock.addMSecs(1);
    EXPECT_EQ(post("/api/v1/direct/attachment/chunk", attachmentPacket(attachment, 1)).status, 404);
    EXPECT_TRUE(server->directAttachments.contains(attachment));
    server->pruneDirectTransfers();
    EXPECT_FALSE(server->directAttachments.contains(attachment));
    // The upload accepted at T + 900 s has reached its own 900 seconds here, so the same pruning
    // takes it along with the attachment.
    EXPECT_TRUE(server->directUploads.isEmpty());
}

// A start whose body cannot be staged (the server's temporary folder on a disk that takes no
// writes) is refused with the system's reason in German, and nothing of it is kept.
TEST_F(DirectClockTest, AStartWhoseBodyCannotBeStagedSaysWhy) {
    // The folder has to exist before a disk can be mounted over it.
    ASSERT_TRUE(QDir().mkpath(server::ApiServer::temporaryFolder()));
    SmallDisk disk(server::ApiServer::temporaryFolder(), 1024 * 1024, true);
    // Mounting can be impossible on the machine running the tests; that skips the test and does
    // not count as a failure.
    if (!disk.mounted()) GTEST_SKIP() << disk.error.toStdString();
    const RawResponse refused = post("/api/v1/direct/upload/start", startPacket(platform::uuid::make(), 10));
    EXPECT_EQ(refused.status, 500) << refused.body.constData();
    EXPECT_EQ(json(refused).value("error"), "direct_upload_staging_failed") << refused.body.constData();
    // The fixed German opening and one word of the system's reason are checked separately, so the
    // rest of the system's wording may vary.
    EXPECT_TRUE(json(refused).value("message").toString().startsWith("Die Anfrage konnte nicht zwischengespeichert werden: "))
        << refused.body.constData();
    EXPECT_TRUE(json(refused).value("message").toString().contains("schreibgeschützt")) << refused.body.constData();
    EXPECT_TRUE(server->directUploads.isEmpty());
}

TEST_F(DirectClockTest, AttachmentChunksOfAFileThatChangedOrWent) {
    // A file of one chunk and a byte: the second chunk holds the byte, and serving it ends the offer.
    const QString longer = folder.file(QStringLiteral("longer.wav"));
    QFile longerFile(longer);
    ASSERT_TRUE(longerFile.open(QIODevice::WriteOnly));
    longerFile.write(QByteArray(server::direct::kChunkBytes + 1, 'c'));
    longerFile.close();
    const QUuid offered = platform::uuid::make();
    server->directAttachments.insert(offered, {longer, clock.addSecs(900)});
    // Index 1 is asked for without index 0 before it: chunks need not be fetched in order, and it
    // is serving the last one that ends the offer.
    const RawResponse last = post("/api/v1/direct/attachment/chunk", attachmentPacket(offered, 1));
    ASSERT_EQ(last.status, 200);
    const QByteArray box = platform::crypto::fromBase64url(json(last).value("ciphertext").toString()).value();
    EXPECT_EQ(box.size(), 29);
    // The box opens with the attachment's id and the chunk's index, the same two values the
    // request named.
    EXPECT_EQ(pairing::openRelayChunk(box, configuration, offered, 1).value(), QByteArray("c"));
    EXPECT_EQ(json(last).value("attachmentID").toString(), platform::uuid::toText(offered).toLower());
    EXPECT_FALSE(server->directAttachments.contains(offered));
    // Chunk 0 was never fetched, yet it is gone too, because the offer is dropped as a whole.
    EXPECT_EQ(post("/api/v1/direct/attachment/chunk", attachmentPacket(offered, 0)).status, 404);

    const QString file = folder.file(QStringLiteral("exact.wav"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Exactly one chunk long: index 0 covers the whole file, and index 1 would begin right at its
    // end.
    out.write(QByteArray(server::direct::kChunkBytes, 'b'));
    out.close();
    const struct {
        const char* what;
        int index;
        int status;
        const char* error;
        bool removeFile;
    } cases[] = {
        {"one chunk past the end of a file of exactly one chunk", 1, 400, "invalid_attachment_chunk", false},
        {"a negative index", -1, 404, "attachment_not_found", false},
        {"a file deleted after the offer", 0, 400, "invalid_attachment_chunk", true},
    };
    // The case that deletes the file has to stay last, since the file is not written again and
    // later cases would find it missing.
    for (const auto& c : cases) {
        const QUuid attachment = platform::uuid::make();
        server->directAttachments.insert(attachment, {file, clock.addSecs(900)});
        if (c.removeFile) QFile::remove(file);
        const RawResponse reply = post("/api/v1/direct/attachment/chunk", attachmentPacket(attachment, c.index));
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(json(reply), (QJsonObject{{"error", c.error}})) << c.what;
        // A 404 leaves the offer standing, so the negative index costs the phone nothing; a 400
        // for a chunk that cannot be read ends the offer.
        EXPECT_EQ(server->directAttachments.contains(attachment), c.status == 404) << c.what;
    }
}
