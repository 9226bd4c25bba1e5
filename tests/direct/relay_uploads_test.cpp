// The relay's upload queue against the real library: the phone's sealed upload chunks on the relay
// double, the inbox assembling them, the router's upload path creating recordings and documents in
// a real store, and the answers read back as the phone reads them.

#include "../library/library_fixture.h"
#include "api/router.h"
#include "common/memory_keychain.h"
#include "common/relay_double.h"
#include "common/relay_queues.h"
#include "pairing/keys.h"
#include "pairing/relay_inbox.h"
#include "platform/coding.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "processing/queue.h"
#include "server/api_server.h"
#include "server/relay/timing.h"
#include "pairing/relay_session.h"

#include <QJsonDocument>
#include <QJsonObject>

using server::ApiServer;

using namespace library_testing;
using namespace testing_support;
using namespace pairing;

namespace {

// Drives the relay inbox one pass at a time against a relay double and a real store. A test queues
// a sealed upload, `pass` lets the inbox fetch and assemble it and put it through the API server's
// routes, and the test then compares the store, the relay's queue and acknowledgements, and the
// answers opened with the pairing's configuration. Faults set on the double between passes show
// what is retried and what is done with. No pass runs by itself, so the state between two passes
// can be checked exactly.
const QByteArray kBoundary = QByteArrayLiteral("----relayed5d2c0e1b");
const QString kToken = QStringLiteral("pairing-access-token-0123456789-abcdefghijkl");

// A part with a filename becomes a file with a content type of its own, one without becomes a
// plain field. Each part opens with the boundary, and the closing boundary carries two extra
// dashes. Values are copied as they are, so none may contain the boundary.
QByteArray multipartBody(const QList<std::tuple<QString, QByteArray, std::optional<QString>>>& parts) {
    QByteArray body;
    for (const auto& [name, value, filename] : parts) {
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() + '"';
        if (filename) body += "; filename=\"" + filename->toUtf8() + "\"\r\nContent-Type: application/octet-stream";
        body += "\r\n\r\n" + value + "\r\n";
    }
    return body + "--" + kBoundary + "--\r\n";
}

// Uploads are queued and acknowledged under the lowercase form of their id, so comparisons have to
// use it as well.
QString lower(const QUuid& id) { return platform::uuid::toText(id).toLower(); }

}  // namespace

class RelayUploads : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        keychain = testing_support::useInMemoryKeychain();
        platform::Settings::useFile(temp.file(QStringLiteral("settings.ini")));
        ASSERT_TRUE(relay.start(temp.path()));
        // The double serves with a certificate of its own, so the HTTP client must be told to
        // trust it before the first call. This comes after `start`, once the double is running.
        ASSERT_TRUE(platform::http::trustCertificateAuthorities(relay.certificatePath()).ok());
        server::relay::PairingTiming fast;
        // With the backoff cut to one millisecond, passes that follow a relay failure directly are
        // not held back by the normal wait.
        fast.relayFailureBackoff = std::chrono::milliseconds(1);
        server::relay::setPairingTiming(fast);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const RelayPairing made = addRelayPairing(relay, now.addDays(1), QStringLiteral("q4mI2g6tJm8kC3m9oHk3f4mQbJ2w0m7oCq7n1YtQv1E"), kToken,
                                                  QStringLiteral("6d1e5b9f-2e3c-4d4e-8f9a-1b2c3d4e5f60"));
        session = made.session;
        configuration = made.configuration;

        // The server accepts the same token the pairing was made with, so requests the inbox makes
        // in the phone's name are let through.
        tokens.activeAccessToken = kToken;
        server = std::make_unique<ApiServer>(&tokens, 0);
        router = std::make_unique<api::Router>(*server, store.get());
        router->install();
        server->start();
        ASSERT_TRUE(server->isRunning());
        inbox = std::make_unique<RelayInbox>([this] { return std::optional<DirectPairingConfiguration>(configuration); });
        // Starting hands the inbox its server; single passes can still be run after the `stop`
        // that follows.
        inbox->start(*server);
        inbox->stop();  // the test drives the passes
    }
    // The inbox was started with a reference to the server and the router was built on one, so
    // both go before the server does. The pairing timing is process-wide and has to be put back,
    // or later tests would run with the short backoff.
    void TearDown() override {
        inbox.reset();
        server->stop();
        router.reset();
        server.reset();
        server::relay::setPairingTiming({});
        relay.stop();
        testing_support::useInMemoryKeychain();
    }
    void attachAreas() override {
        queue = new processing::Queue(*store);
        LibraryTest::attachAreas();
    }

    // The phone's upload: the body cut into `pieces` chunks, each sealed for the upload and its index.
    QUuid addUpload(const QByteArray& body, int pieces, QJsonObject extra = {}) {
        const QUuid id = QUuid::createUuid();
        QList<QByteArray> chunks;
        // Rounded up so that `pieces` chunks always cover the body: 10 bytes in 3 pieces give a
        // step of 4 and chunks of 4, 4 and 2 bytes. `pieces` must be at least 1.
        const qsizetype step = (body.size() + pieces - 1) / pieces;
        for (int i = 0; i < pieces; ++i) chunks.append(*sealRelayChunk(body.mid(i * step, step), configuration, id, i));
        // Without `extra` the upload names no method, path or correlation id.
        queues.addUpload(session.id, lower(id), chunks, body.size(), extra);
        return id;
    }
    QList<DirectRelayRPCEnvelope> answers() { return testing_support::relayAnswers(queues, session.id, configuration); }
    void pass() { run(inbox->processRelayOnce()); }
    // Lists the folders in which uploads are assembled, hidden entries included, so that leftovers
    // of a failed or finished pass show up.
    QStringList uploadFolders() const {
        return QDir(ApiServer::temporaryFolder()).entryList({QStringLiteral("relay-upload-*")}, QDir::AllEntries | QDir::Hidden);
    }

    testing_support::TempFolder temp;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    RelayDouble relay;
    RelayQueues queues{relay};
    RelayDouble::Session session;
    DirectPairingConfiguration configuration;
    server::ApiTokens tokens;
    std::unique_ptr<ApiServer> server;
    std::unique_ptr<api::Router> router;
    std::unique_ptr<RelayInbox> inbox;
    processing::Queue* queue = nullptr;  // a child of the store
};

TEST_F(RelayUploads, AMultipartRecordingInThreeChunksIsCreatedOnceAndAcknowledged) {
    const QUuid recording = QUuid::createUuid();
    // The header's length of 16 is given because it contains zero bytes, at which a plain C string
    // would end. The upload itself names no path or method and is still expected to become a
    // recording.
    const QByteArray body = multipartBody({{QStringLiteral("id"), platform::uuid::toText(recording).toUtf8(), std::nullopt},
                                       {QStringLiteral("startedAt"), "2024-05-01T09:30:00Z", std::nullopt},
                                       {QStringLiteral("audio"), QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + QByteArray(4000, 'a'),
                                        QStringLiteral("aufnahme.wav")}});
    const QUuid upload = addUpload(body, 3);
    const auto before = store->allRecordings().size();
    // The relay drops the connection at the second chunk, pass after pass: a failure of the moment
    // never drops the upload, however often it comes.
    queues.dropUploadChunkFetchAt = 1;
    // After each of these passes the first chunk has been fetched for nothing; the empty folder
    // list below shows that a broken assembly is not left on disk.
    for (int i = 0; i < 4; ++i) pass();
    EXPECT_EQ(queues.session(session.id).uploads.size(), 1);
    EXPECT_FALSE(store->recording(recording).has_value());
    EXPECT_TRUE(uploadFolders().isEmpty());
    queues.dropUploadChunkFetchAt.reset();
    pass();
    ASSERT_TRUE(store->recording(recording).has_value());
    EXPECT_EQ(store->allRecordings().size(), before + 1);
    EXPECT_TRUE(queues.session(session.id).uploads.isEmpty());
    // Comparing the whole list also rules out a second acknowledgement of the same upload.
    EXPECT_EQ(queues.session(session.id).acknowledged, QStringList{lower(upload)});
    EXPECT_TRUE(answers().isEmpty());  // nobody waits for an answer
    // One more pass over the emptied queue must not create the recording again.
    pass();
    EXPECT_EQ(store->allRecordings().size(), before + 1);
    EXPECT_TRUE(uploadFolders().isEmpty());
}

TEST_F(RelayUploads, ARelayedDocumentIsAnsweredAndAnsweredAgainFromTheJournal) {
    store::RecordingEntity r = add();
    const QUuid correlation = QUuid::createUuid();
    const QString path = QStringLiteral("/api/v1/recordings/") + platform::uuid::toText(r.id()) + QStringLiteral("/context-documents");
    const QJsonObject extra{{QStringLiteral("method"), QStringLiteral("POST")},
                            {QStringLiteral("path"), path},
                            {QStringLiteral("headers"),
                             QJsonObject{{QStringLiteral("Content-Type"),
                                          QString(QStringLiteral("multipart/form-data; boundary=") + QString::fromLatin1(kBoundary))}}},
                            {QStringLiteral("correlationID"), platform::uuid::toText(correlation)}};
    addUpload(multipartBody({{QStringLiteral("document"), "Agenda: Budget", QStringLiteral("agenda.txt")}}), 2, extra);
    // A journal entry under the same correlation id for another request is not this upload's answer.
    DirectRelayRPCEnvelope stranger;
    // The planted entry differs from the upload in its path, and its status 202 differs from the
    // 201 expected later. Were the journal matched by correlation id alone, the phone would get
    // the 202 and no document would be stored.
    stranger.correlationID = correlation;
    stranger.method = QStringLiteral("POST");
    stranger.path = QStringLiteral("/api/v1/recordings");
    stranger.status = 202;
    QDir().mkpath(RelayInbox::journalFolder());
    // The journal's path is derived from the correlation id alone, so this entry sits exactly
    // where the inbox looks for the upload's answer.
    ASSERT_TRUE(platform::files::writeAtomically(RelayInbox::rpcJournalPath(correlation), *coding::encodeBytes(stranger)).ok());

    // The acknowledgement is refused once: the upload stays, the answer was sent and journaled.
    RelayDouble::Fault refuse;
    refuse.status = 500;
    refuse.body = R"({"error":"busy"})";
    // The fault applies to a single call, so the acknowledgement in the second pass goes through.
    refuse.times = 1;
    relay.setFault(QStringLiteral("POST /api/v1/relay/sessions/{id}/uploads/{uid}/ack"), refuse);
    pass();
    EXPECT_EQ(queues.session(session.id).uploads.size(), 1);
    EXPECT_EQ(store->contextDocuments(r.id()).size(), 1);
    // The upload is still queued, so it is handled again, but the journaled answer is sent in
    // place of a second request: the document count stays at 1.
    pass();
    EXPECT_TRUE(queues.session(session.id).uploads.isEmpty());
    EXPECT_EQ(store->contextDocuments(r.id()).size(), 1);

    const auto replies = answers();
    // One answer for each pass. They must be equal in full, since the second is a repetition and
    // not a new result.
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0], replies[1]);
    EXPECT_EQ(replies[0].correlationID, correlation);
    EXPECT_EQ(replies[0].status, 201);
    EXPECT_EQ(QJsonDocument::fromJson(replies[0].body).object().value(QStringLiteral("originalName")).toString(),
              QStringLiteral("agenda.txt"));

    // A form the library refuses is the phone's 400 answer, and the upload is done with.
    const QUuid other = QUuid::createUuid();
    QJsonObject refused = extra;
    // A correlation id of its own is needed here: method and path are those of the first upload,
    // so under the old id the journal would supply its 201.
    refused.insert(QStringLiteral("correlationID"), platform::uuid::toText(other));
    addUpload(multipartBody({{QStringLiteral("anderes"), "x", QStringLiteral("x.txt")}}), 1, refused);
    pass();
    // A 400 is a final answer and the upload is acknowledged, unlike a dropped connection, after
    // which it stays queued.
    EXPECT_TRUE(queues.session(session.id).uploads.isEmpty());
    const auto all = answers();
    // Answers pile up in the double, so the new one is at index 2, behind the two equal ones.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[2].correlationID, other);
    EXPECT_EQ(all[2].status, 400);
    EXPECT_EQ(QJsonDocument::fromJson(all[2].body).object().value(QStringLiteral("error")).toString(),
              QStringLiteral("Aufnahme oder Dokument fehlt."));
    EXPECT_EQ(store->contextDocuments(r.id()).size(), 1);
    EXPECT_TRUE(uploadFolders().isEmpty());
}
