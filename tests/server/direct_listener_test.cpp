// The server's part of the direct channel that needs no pairing: replay protection and its file,
// the transport mode with the local-network listener, and the sweep of stale upload folders.

#include "common/testing.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "server/api_server.h"
#include "server/raw_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <utime.h>

using server::ApiServer;

using namespace testing_support;

namespace {

// Tests write this setting before start() to choose the mode, and read it back to see what
// applyTransportMode stored.
const QString kModeKey = QStringLiteral("macClient.connectionMode");
const QString kReplayText = QStringLiteral("Der lokale Modus ist deaktiviert, weil der Replay-Schutz nicht verfügbar ist.");

// Gives each test its own data folder, settings file and server, with a clock that stands still
// until the test moves it. Tests also reach into the server's tables directly, to set up states
// that would take too long to bring about by requests.
class DirectListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both redirections come before the server is built, so that it finds the test's folder
        // and settings from the beginning.
        platform::paths::overrideAppDataFolder(data.path());
        platform::Settings::useFile(data.file(QStringLiteral("settings.ini")));
        server = std::make_unique<ApiServer>(&tokens, 0);
        server::direct::ListenerSettings settings;
        // Bound to loopback on port 0, the listener gets a free port from the system, which a test
        // has to ask for. The delay of 150 ms is short enough to wait for and long enough to see
        // the listener still open after a switch.
        settings.address = QHostAddress(QHostAddress::LocalHost);
        settings.port = 0;
        settings.advertise = false;
        settings.stopDelay = std::chrono::milliseconds(150);
        server->setDirectListenerSettings(settings);
        // The server asks this function for the time, so assigning the member clock is all a test
        // does to let time pass.
        server->setClock([this] { return clock; });
    }

    void TearDown() override {
        server->stop();
        server.reset();
    }

    // Creates the folder first, since the file cannot be written without it. A failed ASSERT in
    // here leaves only this helper, not the calling test.
    void writeReplayFile(const QByteArray& content) {
        ASSERT_TRUE(platform::files::makeFolder(data.path() + QStringLiteral("/DirectPairing")));
        ASSERT_TRUE(platform::files::writeAtomically(ApiServer::replayFilePath(), content));
    }

    // Runs one acceptance to its end. Tests that need several under way at once call
    // acceptDirectRequestID themselves and keep the tasks.
    bool accept(const QUuid& id, const QString& session) { return run(server->acceptDirectRequestID(id, session)); }

    QJsonObject replayFile() {
        return QJsonDocument::fromJson(platform::files::readAll(ApiServer::replayFilePath()).value()).object();
    }

    TempFolder data;
    // Declared before the server, which holds a pointer to it: members are destroyed in reverse
    // order, so the tokens outlive the server.
    server::ApiTokens tokens;
    std::unique_ptr<ApiServer> server;
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
};

}  // namespace

TEST_F(DirectListenerTest, EveryAcceptedMessageIdIsRememberedForADay) {
    server->start();
    // The same id is used throughout, so the outcomes differ only by session and time.
    const QUuid id = platform::uuid::make();
    EXPECT_TRUE(accept(id, QStringLiteral("Session-A")));
    EXPECT_FALSE(accept(id, QStringLiteral("Session-A")));
    EXPECT_FALSE(accept(id, QStringLiteral("session-a"))) << "the key is written in lower case";
    EXPECT_TRUE(accept(id, QStringLiteral("Session-B"))) << "another session is another key";

    const QJsonObject stored = replayFile();
    // A key is the session and the id, both in lower case, joined by a bar.
    const QString key = QStringLiteral("session-a|") + platform::uuid::toText(id).toLower();
    ASSERT_TRUE(stored.contains(key));
    // The stored value is the expiry, not the time of acceptance: 86,400 seconds, one day, after
    // the clock.
    EXPECT_DOUBLE_EQ(stored.value(key).toDouble(), platform::dates::toReferenceSeconds(clock.addSecs(86400)));
    EXPECT_EQ(QFileInfo(ApiServer::replayFilePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // An entry whose expiry is now no longer blocks its id.
    clock = clock.addSecs(86400);
    // The clock now equals the expiry exactly, which already counts as expired. Session-B's entry
    // runs out at the same moment, so only the key accepted here is left in the file.
    EXPECT_TRUE(accept(id, QStringLiteral("Session-A")));
    EXPECT_EQ(replayFile().size(), 1) << "the expired entries left the file with the next acceptance";
}

TEST_F(DirectListenerTest, TheListHoldsAtMost65536UnexpiredEntries) {
    server->start();
    // Filled directly, because accepting this many would write the file again and again. It leaves
    // one free place below 65,536.
    for (int i = 0; i < 65535; ++i) server->consumedDirectRequestIDs.insert(QStringLiteral("s|%1").arg(i), clock.addSecs(3600));
    EXPECT_TRUE(accept(platform::uuid::make(), QStringLiteral("s"))) << "the 65,536th";
    EXPECT_EQ(server->consumedDirectRequestIDs.size(), 65536);
    EXPECT_FALSE(accept(platform::uuid::make(), QStringLiteral("s"))) << "full";
    // Overwrites an existing entry with an expiry of now, so the number of entries stays the same
    // while the live ones drop to 65,535. The file's count below shows that the expired one was
    // replaced.
    server->consumedDirectRequestIDs.insert(QStringLiteral("s|0"), clock);
    EXPECT_TRUE(accept(platform::uuid::make(), QStringLiteral("s"))) << "one expired, one place";
    EXPECT_EQ(replayFile().size(), 65536);
}

TEST_F(DirectListenerTest, AStateThatCannotBeSavedRefusesTheRequestAndKeepsNothing) {
    server->start();
    // With a folder of that name in the way the write must fail, and removing it later makes the
    // same path writable again.
    ASSERT_TRUE(QDir().mkpath(ApiServer::replayFilePath()));  // a folder where the file belongs
    const QUuid id = platform::uuid::make();
    EXPECT_FALSE(accept(id, QStringLiteral("s")));
    // A key left in memory after the failed write would make the repeated attempt below look like
    // a replay.
    EXPECT_TRUE(server->consumedDirectRequestIDs.isEmpty());
    ASSERT_TRUE(QDir().rmdir(ApiServer::replayFilePath()));
    EXPECT_TRUE(accept(id, QStringLiteral("s"))) << "the id was not kept";
}

TEST_F(DirectListenerTest, AcceptancesDuringAWriteWaitForTheNextAndTheFileEndsWithEveryKey) {
    server->start();
    std::vector<QUuid> ids;
    std::vector<QCoro::Task<bool>> accepting;
    for (int i = 0; i < 6; ++i) {
        ids.push_back(platform::uuid::make());
        // Begun one after the other without the event loop between: the first write is still
        // under way when the others come, so they share the next.
        accepting.push_back(server->acceptDirectRequestID(ids.back(), QStringLiteral("s")));
    }
    // Refused at once although no file contains the key yet; otherwise two copies of one message
    // could both get through while the write is pending.
    EXPECT_FALSE(accept(ids[2], QStringLiteral("s"))) << "a key that waits for its write is no less spent";
    for (auto& task : accepting) EXPECT_TRUE(run(std::move(task)));
    const QJsonObject stored = replayFile();
    // The first write carries one key and the next the five that waited. The second must therefore
    // contain the whole list and not just its own keys, or the first would be lost.
    EXPECT_EQ(stored.size(), 6);
    for (const QUuid& id : ids) EXPECT_TRUE(stored.contains(QStringLiteral("s|") + platform::uuid::toText(id).toLower()));
    EXPECT_TRUE(accept(platform::uuid::make(), QStringLiteral("s"))) << "the writer is free again";
    EXPECT_EQ(replayFile().size(), 7);
}

TEST_F(DirectListenerTest, DuringAWriteTheListIsCheckedAsAWhole) {
    server->start();
    // The sum matters: 65,532 live entries and the first acceptance make 65,533, and the three
    // waiting ones fill the list to 65,536. The expired entry added next takes up no place.
    for (int i = 0; i < 65532; ++i) server->consumedDirectRequestIDs.insert(QStringLiteral("s|%1").arg(i), clock.addSecs(3600));
    server->consumedDirectRequestIDs.insert(QStringLiteral("s|expired"), clock);
    const QUuid first = platform::uuid::make();
    QCoro::Task<bool> writing = server->acceptDirectRequestID(first, QStringLiteral("s"));  // 65,533 live
    // The duplicate check has to cover the keys under way as well as those already saved.
    EXPECT_FALSE(accept(first, QStringLiteral("s"))) << "a key of the list being written";
    std::vector<QCoro::Task<bool>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(server->acceptDirectRequestID(platform::uuid::make(), QStringLiteral("s")));
    // The limit counts saved, writing and waiting keys together. Counting only the saved ones
    // would let this one in and end with 65,537.
    EXPECT_FALSE(accept(platform::uuid::make(), QStringLiteral("s"))) << "65,536 live, the expired entry not among them";
    EXPECT_TRUE(run(std::move(writing)));
    for (auto& task : waiting) EXPECT_TRUE(run(std::move(task)));
    // The expired entry is gone from memory and file, and the four accepted keys have joined the
    // 65,532.
    EXPECT_EQ(server->consumedDirectRequestIDs.size(), 65536);
    EXPECT_FALSE(server->consumedDirectRequestIDs.contains(QStringLiteral("s|expired")));
    EXPECT_EQ(replayFile().size(), 65536);
}

TEST_F(DirectListenerTest, AWriteThatFailsRefusesEveryAcceptanceItCarried) {
    server->start();
    // The folder stays in the way throughout, so both the first write and the one shared by the
    // three waiting acceptances fail.
    ASSERT_TRUE(QDir().mkpath(ApiServer::replayFilePath()));
    std::vector<QUuid> ids;
    std::vector<QCoro::Task<bool>> accepting;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(platform::uuid::make());
        accepting.push_back(server->acceptDirectRequestID(ids.back(), QStringLiteral("s")));
    }
    for (auto& task : accepting) EXPECT_FALSE(run(std::move(task)));
    // Every key has to be taken back, including those that only waited, so that the same messages
    // can be sent again once writing works.
    EXPECT_TRUE(server->consumedDirectRequestIDs.isEmpty());
    ASSERT_TRUE(QDir().rmdir(ApiServer::replayFilePath()));
    for (const QUuid& id : ids) EXPECT_TRUE(accept(id, QStringLiteral("s"))) << "no refused id was kept";
}

TEST_F(DirectListenerTest, AServerGoneDuringTheWriteRefusesWhatWaitedForIt) {
    server->start();
    // One acceptance is writing and one waits behind it when the server is destroyed. Both tasks
    // outlive the server, so they have to finish with a refusal, without hanging or using the
    // object that is gone.
    QCoro::Task<bool> writing = server->acceptDirectRequestID(platform::uuid::make(), QStringLiteral("s"));
    QCoro::Task<bool> waiting = server->acceptDirectRequestID(platform::uuid::make(), QStringLiteral("s"));
    server->stop();
    server.reset();
    EXPECT_FALSE(run(std::move(writing)));
    EXPECT_FALSE(run(std::move(waiting)));
    // TearDown calls stop() through this pointer, so it must not stay null.
    server = std::make_unique<ApiServer>(&tokens, 0);
}

TEST_F(DirectListenerTest, AStoredStateIsLoadedWithoutItsExpiredEntries) {
    // This entry has 60 seconds left, while the other one expires exactly now and must be dropped
    // on loading.
    const QString live = QStringLiteral("s|") + platform::uuid::toText(platform::uuid::make()).toLower();
    writeReplayFile(QJsonDocument(QJsonObject{{live, platform::dates::toReferenceSeconds(clock.addSecs(60))},
                                              {QStringLiteral("s|old"), platform::dates::toReferenceSeconds(clock)}})
                        .toJson());
    // Set before the start, so that the listener opens as part of it, once the stored state has
    // been read.
    platform::Settings::shared().setString(kModeKey, QStringLiteral("local"));
    server->start();
    EXPECT_TRUE(server->directReplayStoreAvailable());
    EXPECT_EQ(server->consumedDirectRequestIDs.keys(), QStringList{live});
    EXPECT_TRUE(server->isDirectListening());
    EXPECT_EQ(server->lastErrorText(), QString());
}

TEST_F(DirectListenerTest, AnUnreadableStateKeepsTheServerToItsLoopbackListener) {
    // Three ways to be unreadable: broken JSON, valid JSON that is no object, and an object whose
    // expiry is text and not a number. None may be taken for an empty list, because that would
    // forget ids that were already used.
    for (const QByteArray& content : {QByteArray("{not json"), QByteArray("[1]"), QByteArray(R"({"s|x":"tomorrow"})")}) {
        server->stop();
        // The state is read at the start, so each content needs a new server.
        server = std::make_unique<ApiServer>(&tokens, 0);
        writeReplayFile(content);
        platform::Settings::shared().setString(kModeKey, QStringLiteral("local"));
        server->start();
        EXPECT_TRUE(server->isRunning()) << content.constData();
        EXPECT_FALSE(server->directReplayStoreAvailable()) << content.constData();
        EXPECT_FALSE(server->isDirectListening()) << content.constData();
        EXPECT_EQ(server->lastErrorText(), kReplayText) << content.constData();

        // The stored value is set to the opposite of the mode asked for next; if the refused
        // switch were written anyway, it would read "local".
        platform::Settings::shared().setString(kModeKey, QStringLiteral("relay"));
        server->applyTransportMode(QStringLiteral("local"));
        EXPECT_EQ(platform::Settings::shared().string(kModeKey), QStringLiteral("relay")) << "the setting keeps its value";
        EXPECT_FALSE(server->isDirectListening());
        // With no usable store the acceptance itself refuses as well, not only the listener.
        EXPECT_FALSE(accept(platform::uuid::make(), QStringLiteral("s")));
    }
}

TEST_F(DirectListenerTest, SwitchingModesStartsTheListenerAndStopsItAMomentLater) {
    server->start();
    EXPECT_FALSE(server->isDirectListening()) << "no mode stored: not local";
    server->applyTransportMode(QStringLiteral("local"));
    EXPECT_EQ(platform::Settings::shared().string(kModeKey), QStringLiteral("local"));
    ASSERT_TRUE(server->isDirectListening());
    const QString folder = data.path() + QStringLiteral("/upload");
    ASSERT_TRUE(QDir().mkpath(folder));
    // An upload and an attachment are entered by hand, both pointing at the same real folder, to
    // see that stopping the listener empties the tables and deletes what lies on disk.
    server->directUploads.insert(platform::uuid::make(), server::direct::UploadState{{}, folder, folder + QStringLiteral("/request-body"), 0, 0, clock});
    server->directAttachments.insert(platform::uuid::make(), {folder, clock});

    server->applyTransportMode(QStringLiteral("relay"));
    EXPECT_EQ(platform::Settings::shared().string(kModeKey), QStringLiteral("relay")) << "written at once";
    EXPECT_TRUE(server->isDirectListening()) << "stopped a moment later";
    // The stop is due after 150 ms; the wait of up to two seconds only allows for a slow machine.
    EXPECT_TRUE(pumpUntil([&] { return !server->isDirectListening(); }, 2000));
    EXPECT_TRUE(server->directUploads.isEmpty());
    EXPECT_TRUE(server->directAttachments.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the uploads' folders go with them";

    // Back to "local" before the stop is due: the listener asked for last stays.
    server->applyTransportMode(QStringLiteral("local"));
    // This schedules a stop that the next line has to call off. The following 400 ms go well past
    // the delay of 150 ms, so a stop still pending would show.
    server->applyTransportMode(QStringLiteral("relay"));
    server->applyTransportMode(QStringLiteral("local"));
    pumpUntil([] { return false; }, 400);
    EXPECT_TRUE(server->isDirectListening());
}

TEST_F(DirectListenerTest, TheStartSweepsStaleDirectUploadFolders) {
    const QString root = ApiServer::temporaryFolder();
    ASSERT_TRUE(platform::files::makeFolder(root));
    // Makes a folder and sets its times back by the given hours, counted from the real time and
    // not from the fixture's clock: 25 hours are 90,000 seconds.
    const auto folderAged = [&](const QString& name, int hours) {
        const QString path = root + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(path));
        const time_t when = QDateTime::currentSecsSinceEpoch() - hours * 3600;
        const utimbuf times{when, when};
        EXPECT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
        return path;
    };
    // No upload runs before the server's first start: every staging folder is a leftover, young
    // or old. Another kind of temporary item keeps its day.
    const QString stale = folderAged(QStringLiteral("macclient-direct-upload-1"), 25);
    const QString recent = folderAged(QStringLiteral("macclient-direct-upload-2"), 23);
    const QString plainUpload = folderAged(QStringLiteral("macclient-upload-3"), 1);
    const QString otherKind = folderAged(QStringLiteral("rec-import-4"), 23);
    server->start();
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(recent));
    EXPECT_FALSE(QFileInfo::exists(plainUpload));
    // At 23 hours it is still short of its day, unlike the upload folders, where even one hour did
    // not help.
    EXPECT_TRUE(QFileInfo::exists(otherKind));
    // The sweep left this folder in place, so the test removes it itself.
    platform::files::removeTree(otherKind);
}

TEST_F(DirectListenerTest, APeerOnTheNetworkCanNeitherAnnounceABodyWhereNoneIsReadNorTrickleOne) {
    server::ServerTiming timing;
    // Shortened so that the two waits for a timeout below stay brief; it is set before the start.
    timing.bodyPace.grace = std::chrono::milliseconds(600);
    server->setTiming(timing);
    platform::Settings::shared().setString(kModeKey, QStringLiteral("local"));
    server->start();
    ASSERT_TRUE(server->isDirectListening());
    const quint16 port = server->directListeningPort();

    // Only the direct channel's POST routes exist there: a head for any other route is answered
    // "not found" at once, and the body it announces (never sent here) is not waited for: a server
    // that read it would end the request after the body's grace, with 408. A body over the limit
    // is too large wherever it goes.
    struct Case {
        QByteArray method;
        QByteArray target;
        QByteArray extraHeaders;
        // Only announced as Content-Length; the body itself is not sent in any row.
        qint64 length;
        int status;
        QByteArray body;
    };
    const QByteArray notFound = "{\"error\":\"not_found\"}";
    const QByteArray tooLarge = "{\"error\":\"request_body_too_large\"}";
    const QByteArray multipart = "Content-Type: multipart/form-data; boundary=XyZ\r\n";
    const QByteArray recording = "/api/v1/recordings/0F8FAD5B-D9CB-469F-A165-70867728950E";
    // The lengths lie on both sides of the limit: 16,000,000 is still below it, and 16,777,217 is
    // 16 times 1,024 times 1,024 plus one. The rows with an unserved route and the larger length
    // show that size is judged before the route.
    const Case cases[] = {
        {"POST", "/api/v1/recordings", multipart, 100000, 404, notFound},
        {"POST", "/api/v1/recordings", "Content-Type: application/json\r\n", 20, 404, notFound},
        {"POST", "/api/v1/recordings/import", "Content-Type: application/zip\r\n", 100000, 404, notFound},
        {"PUT", recording + "/audio", multipart, 100000, 404, notFound},
        {"POST", recording + "/context-documents", multipart, 100000, 404, notFound},
        {"PATCH", recording, {}, 30, 404, notFound},
        {"PUT", "/api/v1/connection/settings", {}, 20, 404, notFound},
        {"PUT", "/api/v1/relay/account", {}, 20, 404, notFound},
        {"POST", "/api/v1/sync", {}, 20, 404, notFound},
        {"POST", "/api/v1/activities/sync", {}, 20, 404, notFound},
        {"POST", "/api/v1/lists", {}, 20, 404, notFound},
        {"POST", "/api/v1/health", {}, 16000000, 404, notFound},
        {"GET", "/api/v1/health", {}, 5, 404, notFound},
        {"GET", "/api/v1/direct/rpc", {}, 16000000, 404, notFound},
        {"PUT", "/api/v1/direct/upload/chunk", {}, 100, 404, notFound},
        {"POST", "/api/v1/direct/unknown", {}, 100, 404, notFound},
        {"POST", "/api/v1/direct/rpc/", {}, 100, 404, notFound},
        {"POST", "/api/v1/direct/pair/claim/x", {}, 100, 404, notFound},
        // Larger than any body a route takes: too large, served route or not.
        {"POST", "/api/v1/direct/rpc", {}, 16777217, 413, tooLarge},
        {"POST", "/api/v1/recordings", multipart, 16777217, 413, tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QByteArray(c.method + ' ' + c.target).constData());
        const QByteArray head = c.method + ' ' + c.target + " HTTP/1.1\r\nHost: x\r\n" + c.extraHeaders +
                                "Content-Length: " + QByteArray::number(c.length) + "\r\n\r\n";
        bool closed = false;
        // The client blocks while it reads, so it runs on a thread of its own and leaves the
        // test's thread free to serve it.
        const RawResponse r = onClientThread([&] {
            RawClient client(port);
            client.send(head);
            return client.readResponse(3000, &closed);
        });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        // The connection has to close after the refusal, since any body bytes still to come would
        // otherwise be read as the next request.
        EXPECT_TRUE(closed);
    }
    // A served route's head with a small body, sent without it: the body is waited for, within
    // its pace, and a query changes no route.
    const RawResponse servedRoute = onClientThread([&] {
        return RawClient(port).exchange("POST /api/v1/direct/rpc?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", 3000);
    });
    // A 404 here would mean that the query kept the route from being recognised; 408 shows that
    // the server waited for the body.
    EXPECT_EQ(servedRoute.status, 408);
    // Lets the earlier connections go first, so that the count of 0 at the end speaks for the last
    // one.
    ASSERT_TRUE(pumpUntil([&] { return server->directConnectionCount() == 0; }, 3000));

    // A sealed request's body that comes a byte at a time is ended once the grace is over.
    bool closed = false;
    const auto started = std::chrono::steady_clock::now();
    const RawResponse r = onClientThread([&] {
        RawClient client(port);
        client.send("POST /api/v1/direct/rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 16000000\r\n\r\n");
        for (int i = 0; i < 100; ++i) {
            // Looks for an answer before each further byte. Once the first piece arrives, the rest
            // is read until the connection closes and both are parsed together, as a response may
            // come in parts.
            if (auto piece = client.readSome(100)) return parseRawResponse(*piece + client.readUntilClosed(2000, &closed));
            if (!client.send("z")) break;
        }
        // Reached if sending fails or no answer comes in 100 rounds; an empty response then fails
        // the check for 408.
        return RawResponse{};
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 408);
    EXPECT_EQ(r.body, "{\"error\":\"request_timeout\"}");
    EXPECT_TRUE(closed);
    // The lower bound leaves 50 ms of tolerance below the grace of 600 ms. The upper one shows
    // that the trickled bytes did not keep extending the time.
    EXPECT_GE(waited, std::chrono::milliseconds(550));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    EXPECT_EQ(server->directConnectionCount(), 0);
}
